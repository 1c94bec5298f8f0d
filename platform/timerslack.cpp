#include "platform/timerslack.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <sys/prctl.h>
#include <time.h>

namespace platform {

namespace {

constexpr int64_t ShortSleepNs = 20'000'000;

// How late the kernel wakes this thread from a short sleep at least, as its recent sleeps showed.
constinit thread_local int64_t LatenessNs = 0;

int64_t MonotonicNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

void SleepAtLeastUs(uint32_t us)
{
    if (us == 0)
        return;
    const int64_t lengthNs = int64_t{us} * 1000;
    if (lengthNs > ShortSleepNs) {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        return;
    }
    const int64_t end = MonotonicNs() + lengthNs;
    const int64_t wake = end - std::min(LatenessNs, lengthNs / 2);
    const timespec at{static_cast<time_t>(wake / 1'000'000'000), static_cast<long>(wake % 1'000'000'000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    // The estimate follows the lower edge of the lateness: it drops at once to an early wake and
    // climbs slowly, so a loaded machine's scattered wakes do not turn into long waits on the clock.
    const int64_t late = std::max<int64_t>(0, MonotonicNs() - wake);
    LatenessNs = late < LatenessNs ? late : LatenessNs + (late - LatenessNs) / 16;
    // What is left is tens of microseconds at most: read the clock rather than give the
    // processor away, which on a loaded machine can cost a whole time slice.
    while (MonotonicNs() < end) {
    }
}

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
