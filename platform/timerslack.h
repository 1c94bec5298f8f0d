// The calling thread's timer slack: how late the kernel may wake a sleeping thread so that it
// can batch wake-ups. The default (50 us, and wake-ups later still on a virtual machine) is
// paid on every sleep; a run of 1 ms sleeps that each hold back a card step pays it 1,500 times.
#pragma once

#include <cstdint>

namespace platform {

// The calling thread's slack in nanoseconds, 0 when it cannot be asked.
uint64_t ThreadTimerSlackNs();

// For its lifetime the calling thread is woken as close to each deadline as the kernel can;
// the thread's previous slack is given back at the end. Threads started meanwhile inherit the
// minimum.
class ExactWakeups {
public:
    ExactWakeups();
    ~ExactWakeups();
    ExactWakeups(const ExactWakeups&) = delete;
    ExactWakeups& operator=(const ExactWakeups&) = delete;

private:
    uint64_t previousNs_;
};

// Sleeps at least `us` microseconds and wakes close to their end. A short sleep (up to 20 ms)
// is cut by the lateness the kernel showed on this thread's earlier short sleeps and the rest,
// a few microseconds, is waited out on the clock; a longer one is a plain sleep.
void SleepAtLeastUs(uint32_t us);

}  // namespace platform
