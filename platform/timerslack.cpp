#include "platform/timerslack.h"

#include <sys/prctl.h>

namespace platform {

uint64_t ThreadTimerSlackNs()
{
    const int slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    return slack < 0 ? 0 : static_cast<uint64_t>(slack);
}

ExactWakeups::ExactWakeups() : previousNs_(ThreadTimerSlackNs())
{
    // 1 ns is the minimum: 0 would mean "back to the default".
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

ExactWakeups::~ExactWakeups()
{
    if (previousNs_ > 0)
        ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previousNs_), 0, 0, 0);
}

}  // namespace platform
