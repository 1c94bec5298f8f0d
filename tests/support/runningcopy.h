// A program's single-instance lock held by the test, as a running copy holds it, for the guard's
// life only: the lock is given back when the guard goes, so the cases after it (in the same test
// program run whole) start that program as usual.
#pragma once

#include "platform/namedmutex.h"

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

}  // namespace support
