// Starting and ending programs by argv (never through a shell), and the priority and
// processor affinity of the own process behind an interface that tests replace.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// Starts argv[0] (a path; no PATH search, relative to the current directory as the Windows
// start was) with argv as its arguments, the caller's environment and directory, and no
// descriptor but 0, 1 and 2 inherited. idle: nice 19 from before the program's first
// instruction, so every thread it makes inherits it. Returns the pid, or -1 with errorCode set
// (errno of the failed start: ENOENT for a missing program, EACCES, ...).
pid_t StartProcess(const std::vector<std::string>& argv, bool idle, int* errorCode = nullptr);

// Starts argv[0] (a path, as above) in folder without waiting for it: a grandchild runs it, so
// nothing is left to reap, and the working directory changes in the started program only. True
// once the program runs; false, with errorCode set, when the folder cannot be entered or the
// program cannot be started.
bool StartDetached(const std::vector<std::string>& argv, const std::string& folder, int* errorCode = nullptr);

// Waits up to timeoutMs for pid to end and reaps it. True when it has ended (exitStatus gets
// the waitpid status when given); false when it still runs or is not our child.
bool WaitProcess(pid_t pid, uint32_t timeoutMs, int* exitStatus = nullptr);

// Asks pid to end (SIGTERM), gives it graceMs, then kills it (SIGKILL); always reaps it, so no
// zombie is left. True when the process has ended and was reaped here.
bool EndProcess(pid_t pid, uint32_t graceMs);

// Priority and affinity of the own process. The masks cover CPUs 0 to 31 (the programs'
// affinity options are 32-bit masks); CPUs from 32 up are left as they are.
struct AffinityInfo {
    uint32_t processorCount = 0;  // processors online
    uint32_t systemMask = 0;      // CPUs 0-31 that are online
    uint32_t processMask = 0;     // CPUs 0-31 the process may run on
};

class PriorityControl {
public:
    virtual ~PriorityControl() = default;
    // Nice value of the calling thread (threads it starts later inherit it). False when the
    // system refuses (raising priority needs the right to).
    virtual bool SetOwnNice(int nice) = 0;
    // Nice value of every thread of the process (the Windows priority class is the process's),
    // and of the threads it starts later. False when the system refuses it for any thread.
    virtual bool SetProcessNice(int nice) = 0;
    virtual bool ReadAffinity(AffinityInfo& info) = 0;
    // An empty mask is refused, as the Windows call refuses it.
    virtual bool WriteAffinity(uint32_t mask) = 0;
};

class SystemPriorityControl : public PriorityControl {
public:
    bool SetOwnNice(int nice) override;
    bool SetProcessNice(int nice) override;
    bool ReadAffinity(AffinityInfo& info) override;
    bool WriteAffinity(uint32_t mask) override;
};

// Records what is asked and changes nothing, so no test renices or pins the test runner.
class FakePriorityControl : public PriorityControl {
public:
    bool SetOwnNice(int nice) override;
    bool SetProcessNice(int nice) override;
    bool ReadAffinity(AffinityInfo& info) override;
    bool WriteAffinity(uint32_t mask) override;

    // Settings of the fake.
    AffinityInfo info{4, 0xF, 0xF};
    bool niceAllowed = true;
    bool affinityReadable = true;
    // What was asked. Threads may ask at once (the link's worker threads raise their own
    // priority), so the requests are recorded under a lock.
    std::mutex lock;
    std::vector<int> niceRequests;          // SetOwnNice
    std::vector<int> processNiceRequests;   // SetProcessNice
    std::vector<uint32_t> affinityRequests;
};

// The process-wide instance: the one set last, else a SystemPriorityControl kept for the
// process's life. The caller keeps ownership of an instance it sets.
PriorityControl& CurrentPriorityControl();
void SetCurrentPriorityControl(PriorityControl* control);

}  // namespace platform
