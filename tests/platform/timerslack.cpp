#include "platform/timerslack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A card step may follow the one before only after its whole gap: however early the learned
// lateness wakes the thread, no sleep ends short, also when a run of long sleeps taught it a
// lateness larger than the next, shorter sleep.
TEST(SleepAtLeast, NoSleepEndsBeforeItsLength)
{
    const struct {
        uint32_t us;
        int times;
    } runs[] = {{1000, 100}, {2000, 40}, {10, 200}, {1, 200}, {1000, 50}, {25000, 2}};
    for (const auto& run : runs) {
        for (int i = 0; i < run.times; ++i) {
            const auto start = Clock::now();
            platform::SleepAtLeastUs(run.us);
            const auto slept = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
            ASSERT_GE(slept.count(), int64_t{run.us} * 1000) << run.us << " us, sleep " << i;
        }
    }
}

TEST(SleepAtLeast, ZeroReturnsAtOnceAndEachThreadLearnsForItself)
{
    const auto start = Clock::now();
    platform::SleepAtLeastUs(0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
    // Another thread's first sleep, with nothing learned yet, still lasts its length.
    for (int i = 0; i < 50; ++i)
        platform::SleepAtLeastUs(1000);
    std::thread other([] {
        const auto t0 = Clock::now();
        platform::SleepAtLeastUs(500);
        EXPECT_GE(Clock::now() - t0, std::chrono::microseconds(500));
    });
    other.join();
}

}  // namespace
