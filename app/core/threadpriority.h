// "Highest thread priority" of the link's worker threads: a nice value of the calling thread
// only (on Linux a nice value belongs to a thread), through the process's priority control so
// tests record it instead of renicing the runner. Without the right to raise it the thread
// runs on at its normal priority; nothing else depends on it.
#pragma once

#include "platform/process.h"

inline void RaiseOwnThreadPriority()
{
    (void)platform::CurrentPriorityControl().SetOwnNice(-10);
}
