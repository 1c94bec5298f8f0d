// A program's single-instance lock held by the test, as a running copy holds it, for the guard's
// life only: the lock is given back when the guard goes, so the cases after it (in the same test
// program run whole) start that program as usual.
#pragma once

#include "platform/namedmutex.h"
#include "support/childprocess.h"

#include <unistd.h>

#include <string>

namespace support {

class RunningCopy {
public:
    explicit RunningCopy(const std::string& instanceLock) : mutex_(instanceLock), held_(mutex_, 0) {}
    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;

    bool Holds() const { return held_.Owns(); }

private:
    platform::NamedMutex mutex_;
    platform::NamedMutexLock held_;
};

// The same lock held by a process of its own, as another copy of the program holds it, until
// the object goes: the test process never holds it, and a refusal can name the holder's id.
class RunningCopyProcess {
public:
    explicit RunningCopyProcess(const std::string& instanceLock)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(fds[0]);
            std::string refusal;
            const char held = platform::AcquireSingleInstance(instanceLock, refusal) == platform::InstanceLock::Held ? 1 : 0;
            [[maybe_unused]] const ssize_t n = ::write(fds[1], &held, 1);
            ::pause();   // until the guard ends it
            ::_exit(0);
        }
        ::close(fds[1]);
        char held = 0;
        held_ = child_.Pid() > 0 && ::read(fds[0], &held, 1) == 1 && held == 1;
        ::close(fds[0]);
    }
    RunningCopyProcess(const RunningCopyProcess&) = delete;
    RunningCopyProcess& operator=(const RunningCopyProcess&) = delete;

    bool Held() const { return held_; }
    pid_t Pid() const { return child_.Pid(); }

private:
    ChildProcess child_;
    bool held_ = false;
};

}  // namespace support
