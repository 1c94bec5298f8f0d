// The three built programs with their start-up boxes shown for real (offscreen, boxes on): a
// termination signal that comes while a box is up, in a refused start, in the driver library's
// load or with the card notice, ends the program within moments with its full clean-up, and the
// notice of a card the library did not open no longer holds up the start-up under the server.
#include "app/core/programstate.h"
#include "platform/process.h"
#include "sim/modelconfig.h"
#include "sim/vornsim.h"
#include "support/childprocess.h"
#include "support/readfile.h"
#include "support/refusedlockfolder.h"
#include "support/runningcopy.h"
#include "support/testenv.h"
#include "support/waitfor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <string>
#include <vector>

#include "platform/namedmutex.h"
#include "receiver/cardcommandlock.h"

namespace {

namespace fs = std::filesystem;
using support::ChildProcess;
using support::ReadFile;
using support::WaitFor;
using Clock = std::chrono::steady_clock;

// Long enough for a clean-up on a loaded machine or under a sanitizer; a program held by a box
// never ends by itself at all.
constexpr int ExitDeadlineMs = 20000;
constexpr int StartDeadlineMs = 30000;

bool Holds(const std::string& path, const std::string& text) { return ReadFile(path).find(text) != std::string::npos; }

// The program started with boxes shown (the test environment turns them off for everything else).
ChildProcess StartWithBoxes(const std::vector<std::string>& argv)
{
    const char* kept = std::getenv("QM48_NO_BOXES");
    const std::string value = kept != nullptr ? kept : "";
    ::unsetenv("QM48_NO_BOXES");
    ChildProcess started(platform::StartProcess(argv, false));
    if (kept != nullptr)
        ::setenv("QM48_NO_BOXES", value.c_str(), 1);
    return started;
}


// SIGTERM, then the wait for the end; the time it took goes to the test's output.
int TerminateAndWait(ChildProcess& program, const char* what)
{
    const auto sent = Clock::now();
    if (program <= 0 || ::kill(program, SIGTERM) != 0)
        return -2;
    const int code = program.WaitExit(ExitDeadlineMs);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
    std::printf("%s: SIGTERM to exit %lld ms\n", what, static_cast<long long>(ms));
    return code;
}

std::string Root()
{
    const std::string root = testenv::Root();
    fs::create_directories(root + "/SYSTEM/ERLOGS");
    return root;
}

std::string HardwareConfig(const std::string& root) { return root + "/SYSTEM/HARDWARECONFIGURATION/"; }

// Two downconverters on ports no machine has (COM40, COM41): the library's card scan tries each
// and shows "Failed to connect serial port N" for each, one box after the other.
void MissingDownconverterPorts(const std::string& root)
{
    fs::create_directories(HardwareConfig(root));
    std::ofstream(HardwareConfig(root) + "Qm48C232ComPortCfg.Cfg", std::ios::binary)
        << "[Number of Cards]\r\nNumCards=2\r\n"
           "[PortConfig_Card_1]\r\nPortNum=39\r\nUserDefBaudRate=2500000\r\n"
           "[PortConfig_Card_2]\r\nPortNum=40\r\nUserDefBaudRate=2500000\r\n";
}

// A refused start shows its box before anything else runs; a signal in it ends the box and the
// start, with the refused start's exit code (not the signal's default end).
TEST(StartupBoxes, ASignalInARefusedStartsBoxEndsTheStart)
{
    const struct Case {
        const char* program;
        const char* instanceLock;   // the lock a running copy (here: this test) holds
    } cases[] = {
        {"Qm48V3", "Protect_VulmVorn"},   // the conflicting program of the family
        {"Qm48V3_DspFlasher", "Protect_Qm48V3DspFlash"},
        {"TestQm48TcpClient", "Protect Test 48V3 Client"},
    };
    const std::string root = Root();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const support::RunningCopy running(c.instanceLock);
        ASSERT_TRUE(running.Holds());
        ChildProcess program = StartWithBoxes({testenv::BinDir() + "/" + c.program});
        ASSERT_GT(program, 0);
        // Its handler is there before its box; a signal that comes before the box is up waits
        // in the program for the box's loop, which reads it at once.
        if (!WaitFor(StartDeadlineMs, [&] { return support::Catches(program, SIGTERM); })) {
            ADD_FAILURE() << "no SIGTERM handler before the box";
            continue;
        }
        EXPECT_EQ(TerminateAndWait(program, c.program), 1);
    }
}

// The library's load (the card scan's first call brings up the downconverters) shows a box for
// each missing port. A signal in the first ends it, the second is logged and not shown, and the
// program ends with its whole clean-up: its log says PROGRAM END.
TEST(StartupBoxes, ASignalInTheLibrarysLoadBoxEndsTheProgramWithItsCleanUp)
{
    const struct Case {
        const char* program;
        const char* log;   // under the root
    } cases[] = {
        {"Qm48V3", "/SYSTEM/ERLOGS/Qm48V3.Log"},
        {"Qm48V3_DspFlasher", "/Qm48V3DspFlash.Log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string root = Root();
        fs::remove_all(root + "/SYSTEM");
        fs::remove(root + c.log);
        fs::create_directories(root + "/SYSTEM/ERLOGS");
        ASSERT_TRUE(sim::CreateDefaultModelConfig(sim::ModelConfigPathForRoot(root)));
        MissingDownconverterPorts(root);
        const std::string libraryLog = root + "/SYSTEM/ERLOGS/Qm48P3_DLL.Log";
        ChildProcess program = StartWithBoxes({testenv::BinDir() + "/" + c.program});
        ASSERT_GT(program, 0);
        // Logged just before its box.
        if (!WaitFor(StartDeadlineMs, [&] { return Holds(libraryLog, "Failed to connect serial port 40"); })) {
            ADD_FAILURE() << "no box of the library's load";
            continue;
        }
        EXPECT_EQ(TerminateAndWait(program, c.program), 0);
        const std::string log = ReadFile(root + c.log);
        EXPECT_NE(log.find("Signal 15 received"), std::string::npos) << log;
        EXPECT_NE(log.find("PROGRAM END"), std::string::npos) << log;
        EXPECT_TRUE(Holds(libraryLog, "MESSAGE BOX NOT SHOWN, THE PROGRAM IS ENDING [ERROR] Failed to connect serial port 41"))
            << ReadFile(libraryLog);
    }
}

// Under the server, the notice that a card was not opened (its lock held by another program)
// comes once the program runs, without a modal run: the heartbeat, the reported state and the server's codes go on while it is up,
// and a signal then still ends the program with its clean-up.
TEST(StartupBoxes, TheCardNoticeWaitsForNoClickAndASignalStillEndsTheProgram)
{
    const std::string root = Root();
    const std::string cfg = sim::ModelConfigPathForRoot(root);
    ASSERT_TRUE(sim::CreateDefaultModelConfig(cfg));
    // Card 2's command lock held here: the library waits for it at load, gives the card up, and
    // the scan stops at it.
    platform::NamedMutex cardLock(CardCommandMutexName(1));
    const platform::NamedMutexLock held(cardLock, 1000);
    ASSERT_TRUE(held.Owns());
    const std::string log = root + "/SYSTEM/ERLOGS/Qm48V3.Log";
    VornSim server;
    ASSERT_TRUE(server.Create());
    ChildProcess program = StartWithBoxes({testenv::BinDir() + "/Qm48V3", "Vorn8x", std::to_string(server.Row())});
    ASSERT_GT(program, 0);
    ASSERT_TRUE(server.WaitForClient(StartDeadlineMs));
    // The placement code makes the client report its state.
    const bool running = WaitFor(StartDeadlineMs, [&] {
        server.SendCode(1, 500);
        return server.ProgramState() == static_cast<uint32_t>(StateRunning);
    });
    EXPECT_TRUE(running) << "state " << server.ProgramState() << "\n" << ReadFile(log);
    if (running) {
        const uint32_t beat = server.HeartbeatCounter();
        EXPECT_TRUE(WaitFor(StartDeadlineMs, [&] { return server.HeartbeatCounter() > beat; })) << "no heartbeat";
        EXPECT_TRUE(WaitFor(StartDeadlineMs, [&] { return Holds(log, "Card 2 was not opened by the driver library"); }))
            << ReadFile(log) << ReadFile(root + "/SYSTEM/ERLOGS/Qm48P3_DLL.Log");
        EXPECT_FALSE(Holds(log, "MESSAGE BOX NOT SHOWN")) << "the notice is shown for real";
    }
    EXPECT_EQ(TerminateAndWait(program, "Qm48V3 with the card notice"), 0);
    EXPECT_TRUE(Holds(log, "PROGRAM END")) << ReadFile(log);
    EXPECT_EQ(server.Closing(), 1);
}

// A lock folder the lock layer refuses (open to every user) is no other copy running: each
// program names the folder and why, and does not start.
TEST(StartupBoxes, ARefusedLockFolderIsNamedNotTakenForARunningCopy)
{
    for (const char* program : {"Qm48V3_DspFlasher", "TestQm48TcpClient"}) {
        SCOPED_TRACE(program);
        const support::RefusedLockFolder refused;
        const support::ProgramRun run = support::RunAndRead({testenv::BinDir() + "/" + program}, ExitDeadlineMs);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.output.find("CANNOT CHECK FOR A RUNNING PROGRAM: " + refused.Reason()), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("ALREADY HAVE THE PROGRAM RUNNING"), std::string::npos) << run.output;
    }
}

}  // namespace
