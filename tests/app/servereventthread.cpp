#include "app/core/hwclientsharebaseclass.h"
#include "app/core/hwclienttable.h"
#include "receiver/hwsharedmemlayout.h"
#include "app/core/programstate.h"
#include "support/serverlinkfixture.h"
#include "platform/sharedmemory.h"
#include "sim/vornsim.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

namespace {

// The link against the stand-in. The wake-up only counts: the test thread is the GUI thread
// and calls the dispatcher itself, so every sweep is under the test's control.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProgramEnding = false;
        ProgramState = StateRunning;
        ASSERT_TRUE(sim.Create());
        link = std::make_unique<hwclientsharebaseclass>(true, HwClientIndex, &window, DataAreaByte,
                                                        [this] { wakes.fetch_add(1); });
        ASSERT_TRUE(link->IsServerLinkReady());
        window.calls.clear();
    }
    void TearDown() override
    {
        link.reset();
        ProgramEnding = false;
        ProgramState = StateClosed;
    }
    // One 10-slot and one 500-slot sweep: every pending code is handled.
    void DispatchAll()
    {
        link->ProcessServerMessages();
        link->ProcessServerMessages();
    }
    void ClearAlive() { hwlayout::StoreU8(sim.CwSizePos(), hwlayout::CwAliveOffset, 0); }

    LogCapture log;
    VornSim sim;
    FakeWindow window;
    std::atomic<int> wakes{0};
    std::unique_ptr<hwclientsharebaseclass> link;
};

}  // namespace

TEST_F(DispatchTest, CodeAcceptance)
{
    struct Case {
        int32_t code, copy;
        bool acked;
    };
    const Case cases[] = {
        {2, 2, true},     {1, 1, true},       {10, 10, true},   {-1, -1, true}, {-2147483647 - 1, -2147483647 - 1, true},
        {0, 0, false},    {11, 11, false},    {100, 100, false}, {5, 6, false}, {6, 5, false},
        {2147483647, 2147483647, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sim.SendRaw(c.code, c.copy, c.acked ? 2000 : 150), c.acked) << c.code << " / " << c.copy;
    EXPECT_EQ(sim.AckCounter(), 5u) << "each accepted code exactly once";
    link->LinkReady = true;
    DispatchAll();
    EXPECT_EQ(window.Count("mode 10"), 1u);
    EXPECT_EQ(window.Count("mode 5"), 0u);
    EXPECT_EQ(window.Count("front"), 0u);
    EXPECT_EQ(log.Count("Received an unknown Server Message, not processed"), 2u);
}

TEST_F(DispatchTest, SameCodeSignalledTwiceIsActedOnTwice)
{
    ASSERT_TRUE(sim.SendCode(6));
    ASSERT_TRUE(sim.SendCode(6));
    EXPECT_EQ(sim.AckCounter(), 2u);
    EXPECT_GE(wakes.load(), 1);
    link->LinkReady = true;
    DispatchAll();
    EXPECT_EQ(window.Count("mode 6"), 2u);
    EXPECT_EQ(log.Count("Received a mode Server Message"), 2u);
}

TEST_F(DispatchTest, MismatchThenGoodCopyIsAccepted)
{
    EXPECT_FALSE(sim.SendRaw(7, 8, 150));
    EXPECT_TRUE(sim.SendCode(7));
    link->LinkReady = true;
    DispatchAll();
    EXPECT_EQ(window.calls, std::vector<std::string>{"mode 7"});
}

TEST_F(DispatchTest, RingOrderWithPlacementOnceAfterTheSweep)
{
    sim.WritePlacement(50, 60, 640, false);
    for (int32_t code : {1, 5, 9, 1})
        ASSERT_TRUE(sim.SendCode(code));
    link->LinkReady = true;
    ClearAlive();
    link->ProcessServerMessages();  // ten slots from slot 0 hold all four
    EXPECT_EQ(window.calls, (std::vector<std::string>{"front", "mode 9", "left 50", "top 60", "width 640"}));
    EXPECT_EQ(sim.Alive(), 1);
    EXPECT_EQ(sim.ProgramState(), static_cast<uint32_t>(StateRunning));
}

// A dispatch pass checks only CwSizePos, which it writes; a placement taken from the ring
// after the server shrank SizePos must not read it.
TEST_F(DispatchTest, APlacementAfterSizePosShrankDropsTheLinkInsteadOfFaulting)
{
    sim.WritePlacement(50, 60, 640, false);
    ASSERT_TRUE(sim.SendCode(1));
    const int fd = ::shm_open(platform::SharedMemory::ObjectName(hwlayout::SizePosName(sim.Row())).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ::close(fd);
    link->LinkReady = true;
    link->ProcessServerMessages();
    EXPECT_TRUE(window.calls.empty());
    EXPECT_EQ(log.Count("SizePos shrank to 0 bytes"), 1);
    EXPECT_FALSE(link->CheckSharedMem());
}

// The pass runs on every event of the program: with no code waiting it neither checks nor
// writes the shared objects, and a code that comes is still handled by the next pass, which
// checks the object it writes first.
TEST_F(DispatchTest, APassWithNoCodeWaitingLeavesTheObjectsAlone)
{
    link->LinkReady = true;
    ClearAlive();
    for (int i = 0; i < 4; ++i)
        link->ProcessServerMessages();
    EXPECT_EQ(sim.Alive(), 0) << "a pass with nothing to do wrote CwSizePos";

    ASSERT_TRUE(sim.SendCode(6));
    link->ProcessServerMessages();
    EXPECT_EQ(window.calls, std::vector<std::string>{"mode 6"});
    EXPECT_EQ(sim.Alive(), 1);
    EXPECT_FALSE(link->EventThread->MessageQueued());

    // More codes than the ring holds: those overwritten are not counted as waiting.
    window.calls.clear();
    for (int i = 0; i < servereventthread::RingSlots + 5; ++i)
        ASSERT_TRUE(sim.SendCode(8));
    DispatchAll();
    DispatchAll();
    EXPECT_EQ(window.Count("mode 8"), static_cast<size_t>(servereventthread::RingSlots));
    EXPECT_FALSE(link->EventThread->MessageQueued());

    // CwSizePos shrunk: passes with nothing waiting do not look; one with a code does, and
    // drops the link instead of faulting.
    const int fd = ::shm_open(platform::SharedMemory::ObjectName(hwlayout::CwSizePosName(sim.Row())).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    DispatchAll();
    EXPECT_EQ(log.Count("shrank"), 0) << "checked with no code waiting";
    EXPECT_TRUE(link->IsServerLinkReady());
    ASSERT_EQ(::ftruncate(fd, st.st_size), 0);  // back to its size: the worker takes a code again
    window.calls.clear();
    ASSERT_TRUE(sim.SendCode(7));
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ::close(fd);
    link->ProcessServerMessages();
    EXPECT_EQ(log.Count("CwSizePos shrank to 0 bytes"), 1);
    EXPECT_TRUE(window.calls.empty());
    EXPECT_FALSE(link->IsServerLinkReady());
}

TEST_F(DispatchTest, BringToFrontOnlyWhenVisible)
{
    window.visible = false;
    ASSERT_TRUE(sim.SendCode(5));
    link->LinkReady = true;
    DispatchAll();
    EXPECT_TRUE(window.calls.empty());
}

TEST_F(DispatchTest, SweepsAlternateTenAndFiveHundred)
{
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(sim.SendCode(8));
    link->LinkReady = true;
    link->ProcessServerMessages();
    EXPECT_EQ(window.Count("mode 8"), 10u);
    link->ProcessServerMessages();
    EXPECT_EQ(window.Count("mode 8"), 25u);
    // ReadIndex now stands at 10 (510 slots visited): the next code lands in slot 25, behind
    // the short sweep and inside the long one after it.
    ASSERT_TRUE(sim.SendCode(6));
    link->ProcessServerMessages();  // slots 10..19: nothing there
    link->ProcessServerMessages();  // 500 from slot 20
    EXPECT_EQ(window.Count("mode 6"), 1u);
}

TEST_F(DispatchTest, CodesBeforeLinkReadyWaitAndAliveIsSet)
{
    sim.WritePlacement(5, 6, 500, false);
    ASSERT_TRUE(sim.SendCode(1));
    ASSERT_TRUE(sim.SendCode(9));
    EXPECT_EQ(sim.AckCounter(), 2u) << "acknowledged at once";
    ClearAlive();
    DispatchAll();  // the wake-up calls before the second start-up stage
    EXPECT_TRUE(window.calls.empty());
    EXPECT_EQ(sim.Alive(), 1);
    link->LinkReady = true;
    DispatchAll();
    EXPECT_EQ(window.calls, (std::vector<std::string>{"mode 9", "left 5", "top 6", "width 500"}));
}

TEST_F(DispatchTest, ShutdownOvertakesPendingCodesAndEndsDispatch)
{
    ASSERT_TRUE(sim.SendCode(6));
    ASSERT_TRUE(sim.SendCode(7));
    ASSERT_TRUE(sim.PostCode(3));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (wakes.load() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(sim.SendRaw(4, 4, 150)) << "nothing is read after a shutdown code";
    EXPECT_FALSE(sim.SendRaw(2, 2, 150));
    EXPECT_EQ(sim.AckCounter(), 2u);

    link->LinkReady = true;
    ClearAlive();
    link->ProcessServerMessages();
    EXPECT_EQ(window.calls, std::vector<std::string>{"shutdown 0 3"});
    EXPECT_EQ(sim.Alive(), 0) << "a sweep that posts the shutdown does not set Alive";
    EXPECT_TRUE(link->ShutdownPosted);
    EXPECT_FALSE(link->IsServerLinkReady());
    EXPECT_EQ(log.Count("Got Shutdown Command From Server"), 1u);
    DispatchAll();
    EXPECT_EQ(window.calls.size(), 1u);
}

TEST_F(DispatchTest, ImmediateShutdown)
{
    ASSERT_TRUE(sim.PostCode(4));
    EXPECT_FALSE(sim.WaitAck(1, 150));
    link->LinkReady = true;
    link->ProcessServerMessages();
    EXPECT_EQ(window.calls, std::vector<std::string>{"shutdown 1 4"});
    EXPECT_EQ(log.Count("Got Immediate Shutdown Command From Server"), 1u);
}

TEST_F(DispatchTest, NothingIsDispatchedWhileEnding)
{
    ASSERT_TRUE(sim.SendCode(6));
    link->LinkReady = true;
    ProgramEnding = true;
    DispatchAll();
    EXPECT_FALSE(link->OnApplicationMessage());
    EXPECT_TRUE(window.calls.empty());
    ProgramEnding = false;
    DispatchAll();
    EXPECT_EQ(window.calls, std::vector<std::string>{"mode 6"});
}

TEST_F(DispatchTest, WindowOperationCannotReenterTheDispatcher)
{
    window.onFront = [this] { link->OnApplicationMessage(); };
    ASSERT_TRUE(sim.SendCode(5));
    ASSERT_TRUE(sim.SendCode(6));
    link->LinkReady = true;
    link->ProcessServerMessages();
    EXPECT_EQ(window.calls, (std::vector<std::string>{"front", "mode 6"}));
    EXPECT_TRUE(link->SweepPhase) << "only the outer call toggled the phase";
}

TEST_F(DispatchTest, TearDownStopsTheThreadAndAcknowledges)
{
    ASSERT_TRUE(sim.SendCode(2));
    link->StopServerLink();
    EXPECT_EQ(link->EventThread, nullptr);
    EXPECT_EQ(link->SharedMem, nullptr);
    EXPECT_EQ(sim.AckCounter(), 2u);
    EXPECT_FALSE(sim.SendRaw(2, 2, 100)) << "no worker left to read";
}

TEST_F(DispatchTest, TheWorkerSleepsUntilItsEventComesAndEndsAtOnce)
{
    using Clock = std::chrono::steady_clock;
    ASSERT_TRUE(sim.SendCode(2));
    const uint32_t before = link->EventThread->WaitCallsForTest();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(link->EventThread->WaitCallsForTest() - before, 1u) << "the worker woke without a signal";

    // Well under the worker's own time-out: only the signal can have woken it.
    const auto sent = Clock::now();
    ASSERT_TRUE(sim.SendCode(2, 1000));
    EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(1000));

    const auto told = Clock::now();
    link->StopServerLink();
    EXPECT_LT(Clock::now() - told, std::chrono::milliseconds(1000));
    EXPECT_EQ(link->EventThread, nullptr);
    EXPECT_EQ(sim.AckCounter(), 3u);
}

TEST(ServerEventThread, TakeWithoutFlagLeavesTheRing)
{
    servereventthread t;  // no links: it idles
    int32_t code = -1;
    EXPECT_FALSE(t.TakeServerMessage(false, code));
    EXPECT_EQ(t.ReadIndexForTest(), 0);
    for (int i = 0; i < 499; ++i)
        EXPECT_FALSE(t.TakeServerMessage(true, code));
    EXPECT_EQ(t.ReadIndexForTest(), 499);
    EXPECT_FALSE(t.TakeServerMessage(true, code));
    EXPECT_EQ(t.ReadIndexForTest(), 0) << "wraps from 499 to 0";
    EXPECT_EQ(t.WriteIndexForTest(), 500);
}

// The worker looks at its links, finds them missing and goes to idle: links set between the
// two steps must still reach it, or no server code is read for the whole run.
TEST(ServerEventThread, LinksSetJustBeforeTheWorkerIdlesAreNotMissed)
{
    LogCapture log;
    VornSim sim;
    ASSERT_TRUE(sim.Create());
    hwsharedmemclass mem(false, HwClientIndex, static_cast<uint32_t>(::getpid()), DataAreaByte);
    ASSERT_TRUE(mem.ClientEvent.IsOpen());
    std::promise<void> lookedAtLinks;
    std::promise<void> linksSet;
    std::shared_future<void> linksSetDone = linksSet.get_future().share();
    std::atomic<bool> first{true};
    servereventthread worker([&] {
        if (first.exchange(false)) {
            lookedAtLinks.set_value();
            linksSetDone.wait();
        }
    });
    lookedAtLinks.get_future().wait();
    worker.SetLinks(&mem.ClientEvent, [] {}, &mem);
    linksSet.set_value();
    EXPECT_TRUE(sim.SendCode(2, 5000)) << "the worker never waited on the client event";
    worker.Terminate();
}

namespace {

// Overwrites the client event's shared block from a byte on, as a stray writer in the server would.
void GarbleClientEvent(size_t from, uint8_t fill)
{
    platform::SharedMemory raw;
    ASSERT_EQ(raw.Open(hwlayout::ClientEventName(HwClientIndex), 8), platform::SharedMemory::Result::Ok);
    ASSERT_TRUE(raw.Map());
    std::memset(raw.Data() + from, fill, raw.Size() - from);
}

}  // namespace

TEST_F(DispatchTest, ADamagedEventIsLoggedOnceAndTheWorkerStopsListening)
{
    const struct {
        size_t from;
        uint8_t fill;
    } damages[] = {{8, 0xFF}, {0, 0x00}};  // the lock bytes; everything, the ready mark included
    size_t logged = 0;
    for (const auto& d : damages) {
        SCOPED_TRACE(d.from);
        ASSERT_TRUE(sim.SendCode(2));
        const uint32_t before = link->EventThread->WaitCallsForTest();
        GarbleClientEvent(d.from, d.fill);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!link->EventThread->StoppedListening() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(link->EventThread->StoppedListening());
        // No busy loop: a few failed waits, then none at all.
        const uint32_t waits = link->EventThread->WaitCallsForTest();
        EXPECT_LE(waits - before, 20u);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(link->EventThread->WaitCallsForTest(), waits);
        EXPECT_EQ(log.Count("Server event cannot be used"), ++logged);
        link.reset();  // the worker still ends when told
        sim.Destroy();
        ASSERT_TRUE(sim.Create());
        link = std::make_unique<hwclientsharebaseclass>(true, HwClientIndex, &window, DataAreaByte, [] {});
    }
}
