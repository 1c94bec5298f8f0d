/*
 * Tests the client's link to a server through two shared-memory objects, SizePos and CwSizePos. A
 * fixture resets the global program state and installs a recording tone sink, then builds
 * hwclientsharebaseclass links for the client's own table row against a fake window. Most tests
 * create a VornSim first, so that the server's objects already exist when the link opens them.
 * They then drive heartbeats, placement, playback counts and project names, and read the results
 * back through the simulator. The link is declared after the simulator, so it is destroyed first
 * and its tear-down acknowledge still lands in live memory. ProgramState, ProgramEnding and
 * PlaybackMode are globals shared between the tests and the link.
 */
#include "app/core/alivethread.h"
#include "app/core/hwclientsharebaseclass.h"
#include "app/core/hwclienttable.h"
#include "receiver/hwsharedmemlayout.h"
#include "app/core/programstate.h"
#include "platform/tonesink.h"
#include "support/serverlinkfixture.h"
#include "sim/vornsim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <fcntl.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

// Fixture shared by most link tests; its members outlive the link that each test creates locally.
class ServerLinkTest : public ::testing::Test {
protected:
    // Resets the globals the link reads, so that a state set by one test never reaches the next.
    void SetUp() override
    {
        ProgramEnding = false;
        ProgramState = StateClosed;
        PlaybackMode = false;
        // Clicks go to the recording sink instead of a device, so tests can count them through
        // tones.Events().
        platform::SetCurrentToneSink(&tones);
    }
    // Uninstalls the sink before the tones member is destroyed, so the global never points at a
    // dead object.
    void TearDown() override
    {
        platform::SetCurrentToneSink(nullptr);
        ProgramEnding = false;
        ProgramState = StateClosed;
        PlaybackMode = false;
    }
    // Builds a link for the own row HwClientIndex, writing DataAreaByte on attach; the callback
    // passed is an empty lambda.
    std::unique_ptr<hwclientsharebaseclass> Link(bool enabled = true)
    {
        return std::make_unique<hwclientsharebaseclass>(enabled, HwClientIndex, &window, DataAreaByte, [] {});
    }

    // Captures log lines for the whole test, so Count() totals every message logged since the
    // fixture was built.
    LogCapture log;
    platform::RecordingToneSink tones;
    FakeWindow window;
};

}  // namespace

// Checks the own row's table entries and how the shared-object and event names are derived from a
// row number.
TEST(HwClientTable, OwnRowAndObjectNames)
{
    EXPECT_STREQ(HwClientProgramFile[HwClientIndex], "Qm48V3.exe");
    EXPECT_STREQ(HwClientShortName[HwClientIndex], "Qm48V3");
    EXPECT_STREQ(HwClientFormClass[HwClientIndex], "TQm48V38xMainForm");
    EXPECT_STREQ(HwClientLibraryFile[HwClientIndex], "Qm48P3_Dll.dll");
    // With no argument the base name is the own row's; with a row index it is that row's.
    EXPECT_EQ(HwClientBaseName(), "Qm48V3");
    EXPECT_EQ(HwClientBaseName(0), "Bz386BusMonitor_8x");
    EXPECT_STREQ(HwClientShortName[13], "Qm44V2_N");

    EXPECT_EQ(hwlayout::SizePosName(11), "Client 11 Process");
    EXPECT_EQ(hwlayout::CwSizePosName(11), "ClientWrite 11 Process");
    EXPECT_EQ(hwlayout::ClientEventName(11), "Client 11 ProcessEVENT");
    // Serial and non-serial event names append the row and the stream index to the client event
    // name.
    EXPECT_EQ(hwlayout::SerialEventName(11, 0), "Client 11 ProcessEVENTserial11_0");
    EXPECT_EQ(hwlayout::NonSerialEventName(11, 7), "Client 11 ProcessEVENTnonserial11_7");
}

// Covers where the server marker may stand among the arguments, and that the match is
// case-sensitive.
TEST(IsRunningUnderServer, MarkerPositions)
{
    LogCapture log;
    struct Case {
        std::vector<std::string> args;
        bool under;
    };
    const Case cases[] = {
        {{}, false},
        {{"Vorn8x"}, false},
        {{"Vorn8x", "11"}, true},
        {{"x", "Vorn8x"}, false},  // with two arguments only the first counts
        {{"x", "Vorn8x", "y"}, true},
        {{"x", "y", "Vorn8x"}, false},
        {{"vorn8x", "11"}, false},
        {{"VORN8X", "11"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsRunningUnderServer(c.args), c.under) << ::testing::PrintToString(c.args);
    // Each call logs exactly one YES or NO line, so two true cases and six false cases give these
    // counts.
    EXPECT_EQ(log.Count("Running Under VORN 8x is YES"), 2u);
    EXPECT_EQ(log.Count("Running Under VORN 8x is NO"), 6u);
}

// A disabled link maps nothing and touches no window, even though the server's objects exist.
TEST_F(ServerLinkTest, DisabledLinkOpensNothing)
{
    VornSim sim;
    ASSERT_TRUE(sim.Create());
    auto link = Link(false);
    EXPECT_EQ(link->SharedMem, nullptr);
    EXPECT_EQ(link->EventThread, nullptr);
    EXPECT_FALSE(link->IsServerLinkReady());
    EXPECT_TRUE(window.calls.empty());
    // A running state would make a heartbeat count if the disabled link wrote anything at all.
    ProgramState = StateRunning;
    link->WriteHeartbeat();
    link->ProcessServerMessages();
    // The reset comes before the checks, so an acknowledge from the tear-down would also be seen.
    link.reset();
    EXPECT_EQ(sim.ClientProcessId(), 0u);
    EXPECT_EQ(sim.HeartbeatCounter(), 0u);
    EXPECT_EQ(sim.AckCounter(), 0u);
}

// With no simulator, the link logs eight misses of each event kind and one SizePos failure.
TEST_F(ServerLinkTest, WithoutServerLogsAndRunsOn)
{
    auto link = Link();
    EXPECT_EQ(log.Count("missed getting serial handle"), 8u);
    EXPECT_EQ(log.Count("missed getting non serial handle"), 8u);
    EXPECT_EQ(log.Count("Could not create file-mapping object for SizePos."), 1u);
    // CwSizePos is never attempted once SizePos has failed.
    EXPECT_EQ(log.Count("CwSizePos"), 0u);
    EXPECT_FALSE(link->IsServerLinkReady());
    ProgramState = StateRunning;
    link->WriteHeartbeat();  // nothing mapped: must not fault
    // Forcing LinkReady reaches the window path of message processing; it yields a single "tool"
    // call.
    link->LinkReady = true;
    link->ProcessServerMessages();
    EXPECT_EQ(window.calls, std::vector<std::string>{"tool"});
    link.reset();  // the tear-down skips the acknowledge step
}

// Create(4096) makes SizePos smaller than the layout needs, so neither view is kept and no process
// id is written.
TEST_F(ServerLinkTest, RefusesTooSmallSizePos)
{
    VornSim sim;
    ASSERT_TRUE(sim.Create(4096));
    auto link = Link();
    EXPECT_EQ(link->SharedMem->SizePosView, nullptr);
    EXPECT_EQ(link->SharedMem->CwSizePosView, nullptr);
    EXPECT_EQ(log.Count("Could not create file-mapping object for SizePos."), 1u);
    EXPECT_EQ(log.Count("SizePos refused"), 1u);
    EXPECT_EQ(sim.ClientProcessId(), 0u);
    EXPECT_FALSE(link->IsServerLinkReady());
}

// Giving an object to another user needs root, so the test skips otherwise; the link refuses an
// object it does not own.
TEST_F(ServerLinkTest, RefusesSizePosOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give an object to another user";
    VornSim sim;
    ASSERT_TRUE(sim.Create());
    // Opens the simulator's SizePos by its platform object name and changes its owner to user and
    // group 65534.
    int fd = ::shm_open(platform::SharedMemory::ObjectName(hwlayout::SizePosName(11)).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    ::close(fd);
    auto link = Link();
    EXPECT_EQ(link->SharedMem->SizePosView, nullptr);
    EXPECT_EQ(log.Count("owned by another user"), 1u);
    EXPECT_EQ(sim.ClientProcessId(), 0u);
}

// Attaching writes the client's process id and the data byte, and makes the first heartbeat and
// one window call.
TEST_F(ServerLinkTest, AttachWritesProcessIdDataByteAndFirstHeartbeat)
{
    VornSim sim;
    ASSERT_TRUE(sim.Create());
    // Presets the data area to 0xEE, so that only the link's write can make it equal DataAreaByte.
    hwlayout::StoreU8(sim.SizePos(), hwlayout::HwDataAreaOffset, 0xEE);
    auto link = Link();
    ASSERT_TRUE(link->IsServerLinkReady());
    EXPECT_EQ(sim.ClientProcessId(), static_cast<uint32_t>(::getpid()));
    // Preset to 0xFF, so a read that fills nothing cannot pass the check.
    uint8_t first = 0xFF;
    ASSERT_TRUE(sim.ReadDataArea(0, &first, 1));
    EXPECT_EQ(first, DataAreaByte);
    // The first heartbeat comes while the state is still closed.
    EXPECT_EQ(sim.Alive(), 0);
    // A closed state leaves the counter at zero even though the attach has written a heartbeat.
    EXPECT_EQ(sim.HeartbeatCounter(), 0u);
    EXPECT_EQ(sim.Closing(), 0);
    EXPECT_EQ(window.calls, std::vector<std::string>{"tool"});
    EXPECT_EQ(log.Count("Got Client Shared Mem"), 1u);
    EXPECT_EQ(log.Count("Got Client CwHW Shared Mem"), 1u);
    EXPECT_EQ(log.Count("missed getting"), 0u);

    link.reset();
    EXPECT_EQ(sim.AckCounter(), 1u) << "the tear-down adds one acknowledge step";
}

// Busy state sets Alive and counts each beat; closed clears Alive and stops counting; ending also
// sets Closing.
TEST_F(ServerLinkTest, HeartbeatFollowsProgramState)
{
    VornSim sim;
    ASSERT_TRUE(sim.Create());
    auto link = Link();
    ProgramState = StateBusy;
    link->WriteHeartbeat();
    link->WriteHeartbeat();
    EXPECT_EQ(sim.Alive(), 1);
    // Two heartbeats while busy give a count of 2.
    EXPECT_EQ(sim.HeartbeatCounter(), 2u);
    ProgramState = StateClosed;
    link->WriteHeartbeat();  // stopped, not ending
    EXPECT_EQ(sim.Alive(), 0);
    EXPECT_EQ(sim.HeartbeatCounter(), 2u);
    EXPECT_EQ(sim.Closing(), 0);
    ProgramEnding = true;
    link->WriteHeartbeat();  // the last one of the full shut-down
    EXPECT_EQ(sim.Closing(), 1);
    // The ending heartbeat sets Closing but does not add to the count.
    EXPECT_EQ(sim.HeartbeatCounter(), 2u);
}

// The counter is unsigned 32-bit: 0xFFFFFFFF plus one beat wraps to 0.
TEST_F(ServerLinkTest, HeartbeatCounterWraps)
{
    VornSim sim;
    ASSERT_TRUE(sim.Create());
    auto link = Link();
    hwlayout::StoreU32(sim.CwSizePos(), hwlayout::CwHeartbeatCounterOffset, 0xFFFFFFFFu);
    ProgramState = StateRunning;
    link->WriteHeartbeat();
    EXPECT_EQ(sim.HeartbeatCounter(), 0u);
    // The neighbours of the unaligned counter are untouched.
    EXPECT_EQ(sim.Alive(), 1);
    EXPECT_EQ(sim.AckCounter(), 0u);
}

// Placement applies the server's left, top and width, then writes height, state and playback mode
// back to SizePos.
TEST_F(ServerLinkTest, PlacementMovesWindowAndReportsBack)
{
    VornSim sim;
    ASSERT_TRUE(sim.Create());
    auto link = Link();
    window.calls.clear();
    ProgramState = StateProjectLoaded;
    PlaybackMode = true;
    window.height = 321;
    // Left -5, top 60, width 700, not minimized; all three differ from the window, so each is set.
    sim.WritePlacement(-5, 60, 700, false);
    link->ApplyServerPlacement();
    EXPECT_EQ(window.calls, (std::vector<std::string>{"left -5", "top 60", "width 700"}));
    EXPECT_EQ(window.height, 321) << "the height never comes from the server";
    EXPECT_EQ(sim.WindowHeight(), 321u);
    // The state written back is the global ProgramState at the time of the call.
    EXPECT_EQ(sim.ProgramState(), static_cast<uint32_t>(StateProjectLoaded));
    EXPECT_EQ(sim.PlaybackMode(), 1);
    EXPECT_EQ(tones.Events().size(), 1u) << "one click before the move";
}

// Any 32-bit value may stand in SizePos: the window only ever gets what a screen can hold
// (16 bits), and the same far-out placement again moves nothing.
TEST_F(ServerLinkTest, PlacementIsKeptToWhatAScreenCanHold)
{
    // Each coordinate is clamped to the 16-bit signed range and the width to at least 0, e.g.
    // -32769 gives -32768, 32768 gives 32767, and width -1 gives 0.
    VornSim sim;
    ASSERT_TRUE(sim.Create());
    auto link = Link();
    const struct {
        int32_t left, top, width;
        std::vector<std::string> calls;
    } cases[] = {
        {INT32_MIN, INT32_MIN, INT32_MIN, {"left -32768", "top -32768", "width 0"}},
        {INT32_MAX, INT32_MAX, INT32_MAX, {"left 32767", "top 32767", "width 32767"}},
        {-32769, 32768, 32768, {"left -32768", "top 32767", "width 32767"}},
        {-32768, 32767, 32767, {"left -32768", "top 32767", "width 32767"}},
        {-1, 5, -1, {"left -1", "top 5", "width 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + " " + std::to_string(c.top) + " " + std::to_string(c.width));
        // Resets the window to 100, 100, 400 so that the first apply of each case always moves it.
        window.left = window.top = 100;
        window.width = 400;
        window.calls.clear();
        sim.WritePlacement(c.left, c.top, c.width, false);
        link->ApplyServerPlacement();
        EXPECT_EQ(window.calls, c.calls);
        window.calls.clear();
        // The second apply finds the window at the clamped values, so the comparison is made after
        // clamping.
        link->ApplyServerPlacement();
        EXPECT_TRUE(window.calls.empty()) << "moved again to where it already is";
    }
}

// When the position already matches, only the minimized or maximized state is brought in line with
// the server's flag.
TEST_F(ServerLinkTest, SamePlacementOnlyBringsStateInLine)
{
    VornSim sim;
    ASSERT_TRUE(sim.Create());
    auto link = Link();
    window.left = 10;
    window.top = 20;
    window.width = 300;
    struct Case {
        bool minimized, maximized, serverMinimized;
        std::vector<std::string> calls;
    };
    // A window that is maximized or minimized while the server says normal gets "normal"; a server
    // minimize gets "minimize" unless the window is already minimized.
    const Case cases[] = {
        {false, false, false, {}},
        {false, true, false, {"normal"}},
        {true, false, false, {"normal"}},
        {false, false, true, {"minimize"}},
        {true, false, true, {}},
        {false, true, true, {"minimize"}},
    };
    for (const Case& c : cases) {
        window.calls.clear();
        window.minimized = c.minimized;
        window.maximized = c.maximized;
        sim.WritePlacement(10, 20, 300, c.serverMinimized);
        link->ApplyServerPlacement();
        EXPECT_EQ(window.calls, c.calls) << c.minimized << c.maximized << c.serverMinimized;
    }
    // No move happened in any case, so no click is played.
    EXPECT_TRUE(tones.Events().empty());
}

// While ending, placement neither moves the window nor writes the height back, which stays 0.
TEST_F(ServerLinkTest, PlacementDoesNothingWhileEnding)
{
    VornSim sim;
    ASSERT_TRUE(sim.Create());
    auto link = Link();
    window.calls.clear();
    sim.WritePlacement(1, 2, 3, true);
    ProgramEnding = true;
    link->ApplyServerPlacement();
    EXPECT_TRUE(window.calls.empty());
    EXPECT_EQ(sim.WindowHeight(), 0u);
}

// Counts set flags from stream 0 up to the first zero: flags 1, 9, 0, 1 give 2, and any nonzero
// value counts as set.
TEST_F(ServerLinkTest, PlaybackStreamCountIsLeadingFlags)
{
    VornSim sim;
    ASSERT_TRUE(sim.Create());
    auto link = Link();
    EXPECT_EQ(link->CountPlaybackStreams(), 0);
    sim.WritePlaybackFlag(0, 1);
    sim.WritePlaybackFlag(1, 9);
    sim.WritePlaybackFlag(3, 1);
    EXPECT_EQ(link->CountPlaybackStreams(), 2);
    for (int s = 0; s < 8; ++s)
        sim.WritePlaybackFlag(s, 1);
    // The next row's flags follow in memory; the count stops at 8.
    hwlayout::StoreU8(sim.SizePos(), hwlayout::PlaybackFlagOffset(12, 0), 1);
    EXPECT_EQ(link->CountPlaybackStreams(), 8);
}

// Reads a stream's project name from a bounded field and refuses names that could reach outside a
// folder.
TEST_F(ServerLinkTest, ProjectNamesAreBoundedAndChecked)
{
    VornSim sim;
    ASSERT_TRUE(sim.Create());
    auto link = Link();
    std::string name;
    sim.WriteProjectName(0, "Pass 12 setup");
    EXPECT_TRUE(link->ReadProjectSetupName(0, name));
    EXPECT_EQ(name, "Pass 12 setup");

    // Stream 1 was never written, and its empty field still reads as a valid name.
    EXPECT_TRUE(link->ReadProjectSetupName(1, name));
    EXPECT_EQ(name, "") << "an empty name is a name";

    // 64 bytes without a NUL, with the next stream's name right behind it.
    sim.WriteProjectName(2, std::string(64, 'A'));
    sim.WriteProjectName(3, "behind");
    EXPECT_TRUE(link->ReadProjectSetupName(2, name));
    // The read stops at 64 bytes and does not run into "behind".
    EXPECT_EQ(name, std::string(64, 'A'));

    // The literal is split as "a\x01" "b" so that the hex escape does not swallow the b.
    const std::vector<std::string> refused{"../etc", "a/b", "a\\b", "C:x", std::string("a\x01" "b"), "t\x7f"};
    for (const std::string& bad : refused) {
        sim.WriteProjectName(4, bad);
        // Each refused name returns false, clears the output and logs once.
        EXPECT_FALSE(link->ReadProjectSetupName(4, name)) << bad;
        EXPECT_EQ(name, "");
    }
    EXPECT_EQ(log.Count("Project setup name refused"), 6u);
    // Stream indexes outside 0 to 7 return false.
    EXPECT_FALSE(link->ReadProjectSetupName(8, name));
    EXPECT_FALSE(link->ReadProjectSetupName(-1, name));
}

// Creating with true makes both objects and stores the server's id; a second instance created with
// false opens them and writes its own id and data byte into the same memory.
TEST_F(ServerLinkTest, ServerSideCreatesWhatTheClientOpens)
{
    {
        hwsharedmemclass server(true, 11, 4242, 0);
        ASSERT_NE(server.SizePosView, nullptr);
        ASSERT_NE(server.CwSizePosView, nullptr);
        EXPECT_EQ(hwlayout::LoadU32(server.SizePosView, hwlayout::ServerProcessIdOffset), 4242u);
        EXPECT_EQ(log.Count("Got Server HW Shared Mem"), 1u);

        hwsharedmemclass client(false, 11, 77, 0x33);
        ASSERT_NE(client.SizePosView, nullptr);
        EXPECT_EQ(hwlayout::LoadU32(server.SizePosView, hwlayout::ClientProcessIdOffset), 77u);
        EXPECT_EQ(hwlayout::LoadU8(server.SizePosView, hwlayout::HwDataAreaOffset), 0x33);
        EXPECT_TRUE(client.ClientEvent.IsOpen());
        // The client opens the events of its own row only.
        EXPECT_TRUE(client.SerialEvents[11][7].IsOpen());
        EXPECT_FALSE(client.SerialEvents[10][0].IsOpen()) << "only the own row";
        // Unmapping reports success and leaves the view null.
        EXPECT_TRUE(client.UnmapSharedMem());
        EXPECT_EQ(client.SizePosView, nullptr);
    }
    VornSim cleanup;  // removes what the server side left
    cleanup.Create();
}

// Rows run up to 13; row 14 ends the process with code 3 and this message.
TEST(HwSharedMemDeath, RowAbove13Aborts)
{
    // The threadsafe style re-runs the test binary for the child instead of forking the current
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(hwsharedmemclass(false, 14, 1, 0), ::testing::ExitedWithCode(3), "Abnormal program termination");
}

// The alive thread starts suspended, beats only after Resume(), and its destruction stops the
// beats.
TEST_F(ServerLinkTest, AliveThreadBeatsOnlyOnceResumed)
{
    VornSim sim;
    ASSERT_TRUE(sim.Create());
    auto link = Link();
    ProgramState = StateRunning;
    auto alive = std::make_unique<alivethread>(link.get(), true, 5);
    // 40 ms with no beats shows the thread has not run yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(sim.HeartbeatCounter(), 0u) << "created suspended";
    alive->Resume();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls for up to 5 s until three beats have arrived, instead of relying on a fixed sleep.
    while (sim.HeartbeatCounter() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GE(sim.HeartbeatCounter(), 3u);
    EXPECT_EQ(sim.Alive(), 1);
    alive.reset();
    // After destruction the count is frozen; 30 ms later it must not have moved.
    const uint32_t stopped = sim.HeartbeatCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(sim.HeartbeatCounter(), stopped);
}

// With false as the second argument, a resumed thread writes no heartbeat.
TEST_F(ServerLinkTest, AliveThreadNotUnderServerWritesNothing)
{
    VornSim sim;
    ASSERT_TRUE(sim.Create());
    auto link = Link();
    ProgramState = StateRunning;
    alivethread alive(link.get(), false, 2);
    alive.Resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(sim.HeartbeatCounter(), 0u);
}

namespace {

// Shrinks one of the server's objects behind the client's back, as a faulty server would.
void ShrinkObject(const std::string& logicalName, off_t bytes)
{
    // Opens the object by the same platform name that the link uses, so the truncation affects the
    // mapped object.
    const int fd = ::shm_open(platform::SharedMemory::ObjectName(logicalName).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, bytes), 0);
    ::close(fd);
}

}  // namespace

// Three cases: SizePos shrunk to 4096 bytes or to 0, and CwSizePos shrunk to 0, each with a fresh
// simulator and link.
TEST_F(ServerLinkTest, AnObjectShrunkWhileMappedDropsTheLinkInsteadOfFaulting)
{
    const struct {
        std::string name;
        off_t bytes;
    } cases[] = {{hwlayout::SizePosName(11), 4096}, {hwlayout::SizePosName(11), 0}, {hwlayout::CwSizePosName(11), 0}};
    size_t logged = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.bytes));
        VornSim sim;
        ASSERT_TRUE(sim.Create());
        auto link = Link();
        link->LinkReady = true;
        ProgramState = StateRunning;
        // The pointer is taken before the shrink, so the writes below go through the old mapping
        // address.
        uint8_t* dataArea = link->SharedMem->SizePosView + 7318;  // where the poll writes
        ShrinkObject(c.name, c.bytes);

        // The message thread, woken by the server, reads SizePos and acknowledges in CwSizePos.
        ASSERT_TRUE(sim.Signal());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Waits for up to 5 s until the "shrank" total rises above the running count carried over
        // from earlier cases.
        while (log.Count("shrank") == logged && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The log capture spans all cases, so the expected total grows by one per case.
        EXPECT_EQ(log.Count("shrank"), ++logged);
        EXPECT_FALSE(link->IsServerLinkReady());
        EXPECT_FALSE(link->CheckSharedMem());
        // Every path that would touch the objects now keeps off them or lands in private memory.
        dataArea[0] = 1;
        dataArea[17043100] = 1;
        link->ProcessServerMessages();
        link->ApplyServerPlacement();
        EXPECT_EQ(link->CountPlaybackStreams(), 0);
        link->WriteHeartbeat();
        link.reset();
        // Destroying the link does not log the shrink a second time.
        EXPECT_EQ(log.Count("shrank"), logged) << "logged once per link";
    }
}
