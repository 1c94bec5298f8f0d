// The built programs: a second flasher is refused (the "RUN FAIL" box, not shown with boxes off,
// and its text on stderr) and ends at once with exit code 1, before it touches the cards; the
// flasher and Qm48V3 find each other through the machine's lock folder from two sessions, and
// neither starts beside the other: each is refused before it loads the driver library.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/namedmutex.h"
#include "platform/naming.h"
#include "sim/modelconfig.h"
#include "support/childprocess.h"
#include "support/readfile.h"
#include "support/runningcopy.h"
#include "support/waitfor.h"
#include "support/testenv.h"

namespace {

namespace fs = std::filesystem;
using support::ReadFile;

TEST(FlasherProcess, ASecondCopyIsRefusedAndEnds)
{
    const support::RunningCopy first("Protect_Qm48V3DspFlash");
    ASSERT_TRUE(first.Holds());
    const support::ProgramRun run = support::RunAndRead({testenv::BinDir() + "/Qm48V3_DspFlasher"}, 20000);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("ALREADY HAVE THE PROGRAM RUNNING.  KILL IT FIRST!"), std::string::npos) << run.output;
}

using support::WaitFor;

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Two login sessions of one user: each its own runtime and temporary folder, and no test lock
// base, so the programs meet (or not) in the machine's lock folder, under this test's name prefix.
class TwoSessions : public testing::Test {
protected:
    void SetUp() override
    {
        root = testenv::Root();
        fs::create_directories(root + "/SYSTEM/ERLOGS");
        ASSERT_TRUE(sim::CreateDefaultModelConfig(sim::ModelConfigPathForRoot(root)));
        for (const char* s : {"/a/run", "/a/tmp", "/b/run", "/b/tmp"}) {
            fs::create_directories(root + s);
            fs::permissions(root + s, fs::perms::owner_all);
        }
        if (const char* base = std::getenv("QM48_TEST_LOCK_BASE"))
            testBase = base;
        ::unsetenv("QM48_TEST_LOCK_BASE");
        // Names of their own: locks this process set up under the test's lock base stay there.
        testPrefix = std::getenv("QM48_NAME_PREFIX") ? std::getenv("QM48_NAME_PREFIX") : "";
        ::setenv("QM48_NAME_PREFIX", (testPrefix + "sessions_").c_str(), 1);
    }
    void TearDown() override
    {
        started.clear();   // ends every program a case left running
        // This test's lock files are not left in the machine's folder.
        const std::string folder = platform::LockFolder();
        const std::string prefix = platform::MachineWideName("");
        std::error_code ec;
        if (!folder.empty() && !prefix.empty()) {
            for (const auto& entry : fs::directory_iterator(folder, ec))
                if (entry.path().filename().string().rfind(prefix, 0) == 0)
                    fs::remove(entry.path(), ec);
        }
        if (testBase)
            ::setenv("QM48_TEST_LOCK_BASE", testBase->c_str(), 1);
        ::setenv("QM48_NAME_PREFIX", testPrefix.c_str(), 1);
    }

    // The program in session "a" or "b", its output in root/<out>; boxes shown when asked.
    pid_t Start(const std::string& program, char session, const std::string& out, bool boxes = false)
    {
        const std::string s = root + "/" + session;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("XDG_RUNTIME_DIR", (s + "/run").c_str(), 1);
            ::setenv("TMPDIR", (s + "/tmp").c_str(), 1);
            if (boxes)
                ::unsetenv("QM48_NO_BOXES");
            const int fd = ::open((root + "/" + out).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            const std::string path = testenv::BinDir() + "/" + program;
            ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        started.emplace_back(pid);
        return pid;
    }
    // Exit code, the pid forgotten once reaped.
    int Exit(pid_t pid, int ms)
    {
        for (support::ChildProcess& p : started)
            if (p.Pid() == pid)
                return p.WaitExit(ms);
        return -1;
    }
    bool Holds(const char* lock)
    {
        std::string refusal;
        return platform::ProbeSingleInstance(lock, refusal) == platform::InstanceProbe::Held;
    }
    std::string LibraryLog() { return ReadFile(root + "/SYSTEM/ERLOGS/Qm48P3_DLL.Log"); }

    std::string root;
    std::optional<std::string> testBase;
    std::string testPrefix;
    std::vector<support::ChildProcess> started;
};

// The receiver runs with its cards set up; a flasher from another session is refused before it
// loads the library (its load would reset the receiver's cards), naming Qm48V3 and its process:
// with boxes off, and with its box shown and ended by a signal. No question, no Yes path.
TEST_F(TwoSessions, AFlasherBesideARunningReceiverIsRefusedNamingIt)
{
    const pid_t receiver = Start("Qm48V3", 'a', "receiver.out");
    ASSERT_TRUE(WaitFor(30000, [&] { return Holds("Protect_Qm48V3") && Count(LibraryLog(), "DLL START") == 1; }));
    const std::string before = LibraryLog();

    const struct Case {
        const char* name;
        bool boxes;
    } cases[] = {{"boxes off", false}, {"a signal in the box", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t flasher = Start("Qm48V3_DspFlasher", 'b', "flasher.out", c.boxes);
        if (c.boxes) {
            // Its signal handler is up before its box; a signal before the box ends the box at once.
            ASSERT_TRUE(WaitFor(20000, [&] { return support::Catches(flasher, SIGTERM); }));
            ::kill(flasher, SIGTERM);
        }
        EXPECT_EQ(Exit(flasher, 20000), 1);
        const std::string said = ReadFile(root + "/flasher.out");
        EXPECT_NE(said.find("CANNOT START WHILE THE RECEIVER PROGRAM Qm48V3 RUNS: LOADING THE CARD LIBRARY WOULD "
                            "RESET ITS CARDS.  CLOSE IT FIRST!\n(held by process " +
                            std::to_string(receiver) + " (Qm48V3))"),
                  std::string::npos)
            << said;
        EXPECT_EQ(Count(LibraryLog(), "DLL START"), 1u) << "the flasher loaded the library";
        EXPECT_EQ(LibraryLog().substr(0, before.size()), before);
        EXPECT_FALSE(fs::exists(root + "/Qm48V3DspFlash.Log"));
    }
    ::kill(receiver, SIGTERM);
    EXPECT_EQ(Exit(receiver, 20000), 0);
}

// The flasher runs (its library loaded, ready to flash); a receiver from another session is
// refused before it loads the library, naming the flasher.
TEST_F(TwoSessions, AReceiverBesideARunningFlasherIsRefusedNamingIt)
{
    const pid_t flasher = Start("Qm48V3_DspFlasher", 'b', "flasher.out");
    // Started with a name prefix, it says that its locks are apart from other copies' and
    // Qm48V3's, before it touches a card.
    const std::string note = "LOCKS APART FROM OTHER COPIES (name prefix \"" + platform::MachineWideName("") +
                             "\"): a flasher or Qm48V3 started without the same setting is neither refused nor "
                             "kept off the cards";
    const std::string flasherLog = root + "/Qm48V3DspFlash.Log";
    ASSERT_TRUE(WaitFor(30000, [&] {
        return Holds("Protect_Qm48V3DspFlash") && Count(LibraryLog(), "DLL START") == 1 &&
               ReadFile(flasherLog).find("---- Creating Card Class") != std::string::npos;
    }));
    const std::string startLog = ReadFile(flasherLog);
    EXPECT_LT(startLog.find(note), startLog.find("---- Creating Card Class")) << startLog;
    const auto start = std::chrono::steady_clock::now();
    const pid_t receiver = Start("Qm48V3", 'a', "receiver.out");
    EXPECT_EQ(Exit(receiver, 20000), 1);
    std::printf("receiver refused beside the flasher in %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
    const std::string said = ReadFile(root + "/receiver.out");
    EXPECT_NE(said.find("CANNOT START WHILE THE DSP FLASHER Qm48V3_DspFlasher RUNS: IT REPROGRAMS THE CARDS.  "
                        "CLOSE IT FIRST!\n(held by process " +
                        std::to_string(flasher) + " (Qm48V3_DspFlasher))"),
              std::string::npos)
        << said;
    EXPECT_EQ(Count(LibraryLog(), "DLL START"), 1u) << "the receiver loaded the library";
    EXPECT_FALSE(fs::exists(root + "/SYSTEM/ERLOGS/Qm48V3.Log"));
    ::kill(flasher, SIGTERM);
    EXPECT_EQ(Exit(flasher, 20000), 0);
}

}  // namespace
