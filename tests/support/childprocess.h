// Programs a test starts, owned by a guard that ends them on every path: once the guard goes (a
// failed ASSERT returns early, an exception), a program that still runs is killed and reaped, so
// no case leaves one behind holding a lock, a display or the test's output pipe.
#pragma once

#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace support {

// One started program, by its id. Converts to that id (-1 once it is no longer running here),
// so it stands where a pid_t did.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ~ChildProcess() { Kill(); }
    ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)), owner_(other.owner_) {}
    ChildProcess& operator=(ChildProcess&& other) noexcept
    {
        if (this != &other) {
            Kill();
            pid_ = std::exchange(other.pid_, -1);
            owner_ = other.owner_;
        }
        return *this;
    }
    // Takes pid in place of the one held (which is ended first when it still runs); -1 only
    // lets go of one that was reaped elsewhere.
    ChildProcess& operator=(pid_t pid)
    {
        Kill();
        pid_ = pid;
        owner_ = ::getpid();
        return *this;
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    operator pid_t() const { return pid_; }
    pid_t Pid() const { return pid_; }

    // Whether it still runs; one that has ended is reaped here.
    bool Running()
    {
        if (!Ours())
            return false;
        if (::waitpid(pid_, nullptr, WNOHANG) == 0)
            return true;
        pid_ = -1;
        return false;
    }

    // Exit code (128 + the signal when a signal ended it), or -1 when it did not end within ms:
    // then it is killed and reaped.
    int WaitExit(int ms)
    {
        if (!Ours())
            return -1;
        int status = 0;
        const pid_t pid = std::exchange(pid_, -1);
        if (!platform::WaitProcess(pid, static_cast<uint32_t>(ms), &status)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // SIGTERM, then up to graceMs for the end: its exit code, or -1 when it had to be killed.
    int Terminate(int graceMs = 5000)
    {
        if (!Ours())
            return -1;
        ::kill(pid_, SIGTERM);
        return WaitExit(graceMs);
    }

    // Killed and reaped when it still runs and is this process's child; a program that has
    // ended is only reaped, and no other process that took its id is touched.
    void Kill()
    {
        if (!Ours()) {
            pid_ = -1;
            return;
        }
        if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    // A forked copy of the test holds a copy of the guard: only the process that started the
    // program ends it.
    bool Ours() const { return pid_ > 0 && ::getpid() == owner_; }

    pid_t pid_ = -1;
    pid_t owner_ = ::getpid();
};

// Starts argv (looked up on PATH) with stdin from /dev/null and stdout and stderr to out (to
// /dev/null when out is -1); keepFd, when given, also stays open in the program.
inline ChildProcess StartChild(const std::vector<std::string>& argv, int out = -1, int keepFd = -1)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0)
        return ChildProcess(pid);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(out >= 0 ? out : null, 1);
    ::dup2(out >= 0 ? out : null, 2);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd)
            ::close(fd);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

// What a program printed (stdout and stderr as one) and how it ended.
struct ProgramRun {
    int exitCode = -1;   // as ChildProcess::WaitExit: -1 when it did not end in time (then killed)
    std::string output;
};

// Runs argv to its end, for at most ms, reading what it prints.
inline ProgramRun RunAndRead(const std::vector<std::string>& argv, int ms = 60000)
{
    ProgramRun run;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return run;
    ChildProcess child = StartChild(argv, pipe[1]);
    ::close(pipe[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{pipe[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;   // out of time: the program is killed below
        char buffer[4096];
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n <= 0)
            break;   // it closed its output: it has ended, or is about to
        run.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipe[0]);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    run.exitCode = child.WaitExit(left.count() > 0 ? static_cast<int>(left.count()) : 0);
    return run;
}

// True once the process catches signal (its own handler is in place): from then on a signal is
// the program's to act on, not the default end.
inline bool Catches(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    return false;
}

}  // namespace support
