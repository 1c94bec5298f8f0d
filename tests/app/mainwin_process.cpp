// The real Qm48V3 under the server stand-in, on the card model: start-up to running, a second
// start refused, placement, the five mode codes, the data area, and both shut-down codes.
#include "app/core/hwclienttable.h"
#include "receiver/hwdataarea.h"
#include "receiver/hwsharedmemlayout.h"
#include "app/core/programstate.h"
#include "app/core/qm48setupfiles.h"
#include "platform/namedmutex.h"
#include "platform/naming.h"
#include "platform/process.h"
#include "receiver/receiverrecords.h"
#include "sim/modelconfig.h"
#include "sim/vornsim.h"
#include "support/childprocess.h"
#include "support/readfile.h"
#include "support/runningcopy.h"
#include "support/testenv.h"
#include "support/waitfor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using support::WaitFor;

using support::ReadFile;

class Qm48V3UnderServer : public testing::Test {
protected:
    void SetUp() override
    {
        root = testenv::Root();
        fs::create_directories(root + "/SYSTEM/ERLOGS");
        ASSERT_TRUE(sim::CreateDefaultModelConfig(sim::ModelConfigPathForRoot(root)));
        lastState = root + LastStateFolder + LastStateFileName;
        logFile = root + "/SYSTEM/ERLOGS/Qm48V3.Log";
        StartClient();
    }
    // A fresh server, last-state file and client.
    void StartClient()
    {
        std::ofstream(lastState, std::ios::binary) << "[QM48P3_Area]\r\nNumProgCards=0\r\n[Left By Hand]\r\nX=1\r\n";
        ASSERT_TRUE(server.Create());
        seenStates.clear();
        client = server.StartClient(testenv::BinDir() + "/Qm48V3");
        ASSERT_GT(client, 0);
    }
    bool ClientAlive() { return client.Running(); }
    void TearDown() override { client.Kill(); }

    // The state the client reports; the placement code makes it write the state.
    uint32_t ReportedState()
    {
        server.SendCode(1, 2000);
        return server.ProgramState();
    }
    bool WaitState(uint32_t state, int ms = 30000)
    {
        return WaitFor(ms, [&] {
            const uint32_t now = ReportedState();
            if (seenStates.empty() || seenStates.back() != now)
                seenStates.push_back(now);
            return now == state;
        });
    }
    double Parameter(int32_t stream, int32_t slot)
    {
        double v = 0.0;
        EXPECT_TRUE(server.ReadDataArea(hwdata::ParameterOffset(stream, slot), &v, sizeof v));
        return v;
    }

    std::string root;
    std::string lastState;
    std::string logFile;
    VornSim server;
    support::ChildProcess client;
    std::vector<uint32_t> seenStates;
};

TEST_F(Qm48V3UnderServer, RunsTheModesAndTheFullShutdown)
{
    ASSERT_TRUE(server.WaitForClient(20000));
    ASSERT_TRUE(WaitState(StateRunning)) << "state " << server.ProgramState();
    // A placement queued during the first stage is applied by the second, while it is busy.
    EXPECT_NE(std::find(seenStates.begin(), seenStates.end(), uint32_t{StateBusy}), seenStates.end());
    EXPECT_EQ(server.PlaybackMode(), 0);
    const uint32_t beat = server.HeartbeatCounter();
    ASSERT_TRUE(WaitFor(3000, [&] { return server.HeartbeatCounter() > beat; }));

    // A second start is refused and the first goes on.
    support::ChildProcess second(platform::StartProcess({testenv::BinDir() + "/Qm48V3"}, false));
    ASSERT_GT(second, 0);
    EXPECT_EQ(second.WaitExit(20000), 1);
    const uint32_t beatAfter = server.HeartbeatCounter();
    EXPECT_TRUE(WaitFor(3000, [&] { return server.HeartbeatCounter() > beatAfter; }));

    // The working tick publishes the four model cards' streams.
    int32_t streams = 0;
    ASSERT_TRUE(server.ReadDataArea(hwdata::NumStreamsOffset, &streams, sizeof streams));
    EXPECT_EQ(streams, 8);
    EXPECT_TRUE(WaitFor(3000, [&] { return Parameter(7, hwdata::ParamValid) == 1.0; }));

    server.WritePlacement(30, 40, 500, false);
    ASSERT_TRUE(server.SendCode(1));
    const uint32_t liveHeight = server.WindowHeight();
    EXPECT_GT(liveHeight, 0u);

    // Project load: stream 0 has a setup file, stream 1 an empty name.
    fs::create_directories(root + "/USER/SERVERFILES/DDBASE");
    CardRecord card{};
    InitCardRecord(card, 0, 0);
    card.Setup[0].FreqMhz = 2251.5;
    ASSERT_TRUE(SaveSetupFile(root + "/USER/SERVERFILES/DDBASE/Proj1.QM44V2", card.Setup[0]));
    server.WriteProjectName(0, "Proj1");
    server.WriteProjectName(1, "");
    const double stream1Freq = Parameter(1, hwdata::ParamFreqMhz);
    // Stream 2's project file holds a modulation outside its list: refused, the stream keeps its setup.
    const std::string badProject = root + "/USER/SERVERFILES/DDBASE/Bad.QM44V2";
    {
        std::ofstream(badProject, std::ios::binary) << "[QM48-P3 SETUP INFO]\r\nFreqMhz=2252.5\r\nModulationType=55\r\n";
    }
    server.WriteProjectName(2, "Bad");
    const double stream2Freq = Parameter(2, hwdata::ParamFreqMhz);

    const struct {
        int32_t code;
        uint32_t state;
        uint8_t playback;
    } modes[] = {{6, StateRunning, 0}, {7, StateProjectLoaded, 0}, {8, StateRunning, 0},
                 {7, StateProjectLoaded, 0}, {10, StateRunning, 1}, {9, StateRunning, 0}};
    server.WritePlaybackFlag(0, 1);
    server.WritePlaybackFlag(1, 1);
    for (const auto& m : modes) {
        ASSERT_TRUE(server.SendCode(m.code)) << m.code;
        EXPECT_TRUE(WaitFor(5000, [&] { return ReportedState() == m.state && server.PlaybackMode() == m.playback; }))
            << "code " << m.code << " state " << server.ProgramState();
        if (m.code == 7) {
            EXPECT_TRUE(WaitFor(3000, [&] { return Parameter(0, hwdata::ParamFreqMhz) == 2251.5; }));
        }
        if (m.code == 10) {
            EXPECT_LT(server.WindowHeight(), liveHeight);  // two playback rows
        }
    }
    EXPECT_EQ(Parameter(1, hwdata::ParamFreqMhz), stream1Freq);  // no file: the stream keeps its setup
    EXPECT_EQ(Parameter(2, hwdata::ParamFreqMhz), stream2Freq);
    EXPECT_EQ(server.WindowHeight(), liveHeight);
    ASSERT_TRUE(server.SendCode(5));

    ASSERT_TRUE(server.PostCode(3));
    EXPECT_TRUE(WaitFor(20000, [&] { return server.Closing() == 1; }));
    EXPECT_EQ(client.WaitExit(20000), 0);
    EXPECT_EQ(server.Alive(), 0);
    const std::string after = ReadFile(lastState);
    EXPECT_EQ(after.find("[Left By Hand]"), std::string::npos);  // written anew
    EXPECT_NE(after.find("NumProgCards=4"), std::string::npos);
    const std::string log = ReadFile(root + "/SYSTEM/ERLOGS/Qm48V3.Log");
    EXPECT_NE(log.find("Setup file " + badProject + " (stream 3) refused: ModulationType 55 is not in its list"),
              std::string::npos);
    EXPECT_EQ(after.find(badProject), std::string::npos);
    for (const char* line : {"got message to reload options", "got message to load project",
                             "got message to unload project", "got message to set to playback mode",
                             "got message to set to live mode", "PROGRAM END"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// Sets one variable, or unsets it for null, and puts it back as it was when it goes.
class EnvSetting {
public:
    EnvSetting(const char* name, const char* value) : name_(name)
    {
        if (const char* v = std::getenv(name))
            kept_ = v;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~EnvSetting() { kept_ ? ::setenv(name_, kept_->c_str(), 1) : ::unsetenv(name_); }
    EnvSetting(const EnvSetting&) = delete;
    EnvSetting& operator=(const EnvSetting&) = delete;

private:
    const char* name_;
    std::optional<std::string> kept_;
};

// Two starts from sessions whose environments differ (a desktop's runtime folder, then none
// and another temp folder, as from ssh, cron or a service) meet in the machine's lock folder:
// the second is refused as in the same session and the first runs on. The programs use the
// machine's lock folder, not the test's; the test's name prefix keeps their locks its own.
TEST_F(Qm48V3UnderServer, SecondStartFromAnotherEnvironmentIsRefused)
{
    TearDown();
    const std::string desktop = root + "/desktop-runtime";
    const std::string other = root + "/other-tmp";
    fs::create_directories(desktop);
    fs::create_directories(other);
    fs::permissions(desktop, fs::perms::owner_all, fs::perm_options::replace);
    EnvSetting noTestBase("QM48_TEST_LOCK_BASE", nullptr);
    {
        EnvSetting xdg("XDG_RUNTIME_DIR", desktop.c_str());
        StartClient();
    }
    ASSERT_TRUE(server.WaitForClient(20000));
    ASSERT_TRUE(WaitState(StateRunning)) << "state " << server.ProgramState();

    support::ChildProcess second;
    {
        EnvSetting xdg("XDG_RUNTIME_DIR", nullptr);
        EnvSetting tmp("TMPDIR", other.c_str());
        second = platform::StartProcess({testenv::BinDir() + "/Qm48V3"}, false);
    }
    ASSERT_GT(second, 0);
    EXPECT_EQ(second.WaitExit(20000), 1);
    const uint32_t beat = server.HeartbeatCounter();
    EXPECT_TRUE(WaitFor(3000, [&] { return server.HeartbeatCounter() > beat; }));
    EXPECT_TRUE(ClientAlive());
    // The second ended before it started anything: one start in the log.
    const std::string log = ReadFile(logFile);
    const size_t start = log.find("PROGRAM START");
    EXPECT_NE(start, std::string::npos);
    EXPECT_EQ(log.find("PROGRAM START", start + 1), std::string::npos) << log;
    std::error_code ignored;
    EXPECT_FALSE(fs::exists(desktop + "/qm48", ignored));

    ASSERT_EQ(::kill(client, SIGTERM), 0);
    EXPECT_EQ(client.WaitExit(20000), 0);
    // The lock files of this test's prefix are not left in the machine's folder.
    const std::string prefix = std::getenv("QM48_NAME_PREFIX") ? std::getenv("QM48_NAME_PREFIX") : "";
    const std::string folder = platform::LockFolder();
    if (!prefix.empty() && !folder.empty())
        for (const auto& entry : fs::directory_iterator(folder, ignored))
            if (entry.path().filename().string().rfind(prefix, 0) == 0)
                fs::remove(entry.path(), ignored);
}

TEST_F(Qm48V3UnderServer, ImmediateShutdownLeavesTheLastStateFileAsItWas)
{
    // This client stays a while after its clean-up, as one with a slow library unload would:
    // the heartbeat must have stopped while the process is still there.
    TearDown();
    ::setenv("QM48_TEST_EXIT_DELAY_MS", "3000", 1);
    StartClient();
    ::unsetenv("QM48_TEST_EXIT_DELAY_MS");
    ASSERT_TRUE(server.WaitForClient(20000));
    ASSERT_TRUE(WaitState(StateRunning)) << "state " << server.ProgramState();
    const uint32_t running = server.HeartbeatCounter();
    ASSERT_TRUE(WaitFor(3000, [&] { return server.HeartbeatCounter() > running; })) << "beats while running";
    const std::string before = ReadFile(lastState);

    ASSERT_TRUE(server.PostCode(4));
    ASSERT_TRUE(WaitFor(20000, [&] { return ReadFile(logFile).find("PROGRAM END") != std::string::npos; }));
    const uint32_t beat = server.HeartbeatCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(ClientAlive()) << "the check needs the process still there";
    EXPECT_EQ(server.HeartbeatCounter(), beat);
    EXPECT_EQ(server.Closing(), 0) << "no last heartbeat on the short path";
    EXPECT_EQ(client.WaitExit(20000), 0);
    EXPECT_EQ(ReadFile(lastState), before);
}

TEST_F(Qm48V3UnderServer, TerminationSignalsRunTheFullShutdown)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        if (signal != SIGTERM) {
            TearDown();
            StartClient();
        }
        ASSERT_TRUE(server.WaitForClient(20000));
        ASSERT_TRUE(WaitState(StateRunning)) << "state " << server.ProgramState();
        ASSERT_EQ(::kill(client, signal), 0);
        EXPECT_EQ(client.WaitExit(20000), 0);
        EXPECT_EQ(server.Closing(), 1);
        EXPECT_EQ(server.Alive(), 0);
        const std::string after = ReadFile(lastState);
        EXPECT_EQ(after.find("[Left By Hand]"), std::string::npos) << "the last state is saved";
        EXPECT_NE(after.find("NumProgCards=4"), std::string::npos);
        EXPECT_NE(ReadFile(logFile).find("PROGRAM END"), std::string::npos);
    }
}

}  // namespace

namespace {

TEST(Qm48V3Start, RefusedWhileTheConflictingProgramRuns)
{
    // This test process plays the other receiver program of the family.
    const support::RunningCopy other("Protect_VulmVorn");
    ASSERT_TRUE(other.Holds());
    const std::string root = testenv::Root();
    fs::create_directories(root + "/SYSTEM/ERLOGS");
    support::ChildProcess pid(platform::StartProcess({testenv::BinDir() + "/Qm48V3"}, false));
    ASSERT_GT(pid, 0);
    EXPECT_EQ(pid.WaitExit(20000), 1);
    EXPECT_FALSE(fs::exists(root + "/SYSTEM/ERLOGS/Qm48V3.Log"));  // ended before anything started
}

// A lock folder planted open to every user is refused, and the box and the log say so, not
// that another instance runs.
TEST(Qm48V3Start, RefusedLockFolderIsNamedInTheBoxAndTheLog)
{
    const std::string root = testenv::Root();
    fs::create_directories(root + "/SYSTEM/ERLOGS");
    const std::string base = root + "/locks";
    const std::string planted = base + "/qm48-" + std::to_string(::geteuid());
    fs::create_directories(planted);
    fs::permissions(planted, fs::perms::all);
    const std::string keptBase = std::getenv("QM48_TEST_LOCK_BASE") ? std::getenv("QM48_TEST_LOCK_BASE") : "";
    ::setenv("QM48_TEST_LOCK_BASE", base.c_str(), 1);
    support::ChildProcess pid(platform::StartProcess({testenv::BinDir() + "/Qm48V3"}, false));
    ::setenv("QM48_TEST_LOCK_BASE", keptBase.c_str(), 1);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(pid.WaitExit(20000), 1);
    const std::string log = ReadFile(root + "/SYSTEM/ERLOGS/Qm48V3.Log");
    const std::string reason = "lock folder " + planted + " is writable by other users (mode 0777)";
    EXPECT_NE(log.find("CANNOT CHECK FOR A RUNNING PROGRAM: " + reason), std::string::npos) << log;
    EXPECT_NE(log.find("MESSAGE BOX NOT SHOWN [RUN FAIL] CANNOT CHECK FOR A RUNNING PROGRAM: " + reason),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("ALREADY HAVE THE PROGRAM RUNNING"), std::string::npos) << log;
}

}  // namespace
