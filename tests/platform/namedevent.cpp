/*
 * Tests a named event shared by threads and processes: a set signal stays until one wait consumes
 * it, Reset clears it, WaitFor ends as Signalled, Timeout or Failed, and a wait given a stop flag
 * can be ended early through WakeWaiters without the event being signalled. Each fixture test
 * creates "test EVENT" as the server side and opens it again as a client by the same name, so both
 * objects work on one shared state. TearDown removes the name, so every test starts from a fresh,
 * unsignalled event.
 */
#include "platform/namedevent.h"
#include "platform/sharedmemory.h"
#include "support/childprocess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using platform::NamedEvent;
using W = NamedEvent::Wait;

namespace {

// SetUp fails the test if the name cannot be created, and TearDown removes it by name, so no
// signal carries over from one test to the next.
class NamedEventTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Create("test EVENT")); }
    void TearDown() override { NamedEvent::Remove("test EVENT"); }
    NamedEvent server;
};

}  // namespace

// Open only finds an existing event and never creates one; an object that is not open fails every
// call, and a second Open of the missing name still fails.
TEST(NamedEventOpen, MissingEventIsNotCreated)
{
    NamedEvent e;
    EXPECT_FALSE(e.Open("no such EVENT"));
    EXPECT_FALSE(e.IsOpen());
    EXPECT_EQ(e.WaitFor(1), W::Failed);
    EXPECT_FALSE(e.Set());
    EXPECT_FALSE(e.Open("no such EVENT"));
}

// A wait that sees the signal also clears it, so the next wait times out.
TEST_F(NamedEventTest, StartsUnsignalledAndResetsOnTheWaitThatSeesIt)
{
    NamedEvent client;
    ASSERT_TRUE(client.Open("test EVENT"));
    EXPECT_EQ(client.WaitFor(10), W::Timeout);
    ASSERT_TRUE(server.Set());
    EXPECT_EQ(client.WaitFor(10), W::Signalled);
    EXPECT_EQ(client.WaitFor(10), W::Timeout);
}

// Set is a flag and not a count: two Sets before one wait still give one wake-up.
TEST_F(NamedEventTest, TwoSignalsBeforeOneWaitGiveOneWakeUp)
{
    NamedEvent client;
    ASSERT_TRUE(client.Open("test EVENT"));
    server.Set();
    server.Set();
    EXPECT_EQ(client.WaitFor(10), W::Signalled);
    EXPECT_EQ(client.WaitFor(10), W::Timeout);
}

TEST_F(NamedEventTest, ResetClearsAPendingSignal)
{
    server.Set();
    server.Reset();
    EXPECT_EQ(server.WaitFor(5), W::Timeout);
}

// The 20 ms pause lets the thread block before Set is called; if Set came first, the signal would
// stay pending and the wait would still return Signalled.
TEST_F(NamedEventTest, SetWakesAWaitingThread)
{
    NamedEvent client;
    ASSERT_TRUE(client.Open("test EVENT"));
    std::atomic<bool> woke{false};
    std::thread waiter([&] { woke = client.WaitFor(5000) == W::Signalled; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server.Set();
    waiter.join();
    EXPECT_TRUE(woke);
}

namespace {

// A thread in a long wait on an event, that the test tells to end.
class StoppableWaiter {
public:
    // The thread starts in the constructor and waits up to 60 s with the stop flag; done is set
    // only after result has been stored.
    explicit StoppableWaiter(NamedEvent& event) : thread_([this, &event] {
        result = event.WaitFor(60000, stop);
        done = true;
    })
    {
    }
    // Raises stop before joining; the wait still has to notice the flag, and at worst its 60 s
    // timeout bounds the join.
    ~StoppableWaiter()
    {
        stop = true;
        thread_.join();
    }
    // Raises the stop flag and wakes the event's waiters until this one has ended (at most 5 s).
    bool EndThrough(NamedEvent& event)
    {
        stop = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The wake-ups repeat, because one wake-up may come before the waiter has blocked again,
        // and the waiter looks at the flag only when woken.
        while (!done && std::chrono::steady_clock::now() < deadline) {
            event.WakeWaiters();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done;
    }

    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    // Starts as Signalled, so a Timeout read afterwards shows that the wait returned through the
    // stop flag.
    std::atomic<W> result{W::Signalled};

private:
    std::thread thread_;
};

}  // namespace

// A wait ended by its flag reports Timeout and does not consume the signal; with the flag already
// raised, a wait returns Timeout even though the event is set, and leaves the signal for the next
// wait.
TEST_F(NamedEventTest, AWaitEndsOnItsStopFlagAndLeavesTheEventAsItWas)
{
    NamedEvent client;
    ASSERT_TRUE(client.Open("test EVENT"));
    {
        StoppableWaiter waiter(client);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        server.WakeWaiters();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(waiter.done) << "a wake-up without the stop flag must not end the wait";
        EXPECT_TRUE(waiter.EndThrough(server));
        EXPECT_EQ(waiter.result, W::Timeout);
    }
    EXPECT_EQ(client.WaitFor(10), W::Timeout) << "the wake-ups did not signal the event";
    ASSERT_TRUE(server.Set());
    const std::atomic<bool> stop{true};
    EXPECT_EQ(client.WaitFor(10, stop), W::Timeout) << "a raised stop flag ends a wait at once";
    EXPECT_EQ(client.WaitFor(10), W::Signalled);
}

// The other side may sit on the event's lock (byte 8 of the block) for any time: a waiter
// that is told to end must not wait for it.
TEST_F(NamedEventTest, AWaitEndsOnItsStopFlagWhileTheOtherSideHoldsTheLock)
{
    platform::SharedMemory raw;
    // Maps the event's shared block directly (8 bytes, then a pthread mutex) and locks that mutex,
    // as another process holding the lock would.
    ASSERT_EQ(raw.Open("test EVENT", 8 + sizeof(pthread_mutex_t)), platform::SharedMemory::Result::Ok);
    ASSERT_TRUE(raw.Map());
    auto* lock = reinterpret_cast<pthread_mutex_t*>(raw.Data() + 8);
    ASSERT_EQ(pthread_mutex_lock(lock), 0);

    NamedEvent client;
    ASSERT_TRUE(client.Open("test EVENT"));
    EXPECT_EQ(client.WaitFor(30), W::Timeout) << "a held lock still ends the wait at its time";
    StoppableWaiter waiter(client);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(waiter.done) << "ended with the lock held and nothing asking it to";
    EXPECT_TRUE(waiter.EndThrough(client)) << "the waiter sat on the held lock past its stop flag";
    // After unlocking, ends the waiter once more in case the first attempt did not, so the
    // destructor's join does not hang.
    pthread_mutex_unlock(lock);
    waiter.EndThrough(client);
    EXPECT_EQ(waiter.result, W::Timeout);
}

TEST_F(NamedEventTest, SetInAnotherProcessWakesTheWaiter)
{
    // The child sets the event from a separate process and exits 0 only if Open and Set both
    // succeed; _exit skips the exit handlers it shares with the parent.
    support::ChildProcess child(::fork());
    ASSERT_GE(child, 0);
    if (child == 0) {
        NamedEvent e;
        _exit(e.Open("test EVENT") && e.Set() ? 0 : 1);
    }
    EXPECT_EQ(server.WaitFor(5000), W::Signalled);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
