// Named mutex shared across processes, recursive for its owner thread, with a timed wait.
// Stands in for the Win32 named mutex of the card, downconverter, bridge and single-instance
// locks. Taking and releasing a free lock makes no system call. See the implementation for the
// fork and dead-holder rules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

enum class WaitResult { Obtained, Timeout, Failed };
inline constexpr uint32_t WaitTimeoutCode = 258;  // what the logs show for a timed-out wait

class NamedMutex {
public:
    explicit NamedMutex(const std::string& logicalName);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    bool Valid() const;
    WaitResult Lock(uint32_t timeoutMs);
    void Unlock();  // releasing a lock the thread does not hold has no effect
    const std::string& Name() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Scoped hold of a NamedMutex.
class NamedMutexLock {
public:
    NamedMutexLock(NamedMutex& mutex, uint32_t timeoutMs) : mutex_(mutex), result_(mutex.Lock(timeoutMs)) {}
    ~NamedMutexLock()
    {
        if (result_ == WaitResult::Obtained)
            mutex_.Unlock();
    }
    NamedMutexLock(const NamedMutexLock&) = delete;
    NamedMutexLock& operator=(const NamedMutexLock&) = delete;
    bool Owns() const { return result_ == WaitResult::Obtained; }
    WaitResult Result() const { return result_; }

private:
    NamedMutex& mutex_;
    WaitResult result_;
};

// Why a lock of this name cannot be had here at all (the lock folder refused for its owner or
// mode, or its lock file a symbolic link, another user's, not a regular file), for the log line
// of a wait that failed.
std::string LockRefusal(const std::string& logicalName);

// The process that holds a lock, as this machine's /proc tells it: pid 0 when that cannot be
// told (a holder in another pid namespace, or one that has just let go). program is the file
// name of the holder's program, without its folder.
struct LockHolder {
    long pid = 0;
    std::string program;
};
// "process 4711 (Qm48V3)", or "another process" when the holder is not known.
std::string HolderText(const LockHolder& holder);

enum class InstanceLock { Held, HeldElsewhere, Refused };
// What a program says when its instance lock is Refused, followed by the refusal: not another
// copy running, but a lock folder to put right.
inline constexpr const char* MsgLockRefused = "CANNOT CHECK FOR A RUNNING PROGRAM: ";
// Held for the process's life ("Protect_Qm48V3", ...); tells another holder from a lock that
// cannot be had here at all (the lock folder refused for its owner or mode, ...): then refusal
// says why. When another process
// holds it, holder (if given) names that process.
InstanceLock AcquireSingleInstance(const std::string& logicalName, std::string& refusal,
                                   LockHolder* holder = nullptr);

// Whether another process holds the lock of this name now, without taking it: a program that
// takes it at the same moment is never refused because of this look. Held stands for "held by
// another process"; a hold of this process counts as free.
enum class InstanceProbe { Free, Held, Refused };
InstanceProbe ProbeSingleInstance(const std::string& logicalName, std::string& refusal, LockHolder* holder = nullptr);

}  // namespace platform
