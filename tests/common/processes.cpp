#include "common/core/processes.h"

#include "common/core/fileutil.h"
#include "common/core/moxerrorlog.h"
#include "platform/process.h"
#include "support/childprocess.h"
#include "support/testenv.h"
#include "support/readfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

bool Exists(pid_t pid)
{
    return ::kill(pid, 0) == 0;
}

char ProcState(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '\0';
}

using support::ReadFile;

}  // namespace

TEST(RunProgram, StartsAndEndProgramEndsAndReaps)
{
    processrecord record;
    ASSERT_TRUE(RunProgram("/bin/sleep", "30", false, record));
    const pid_t pid = record.Handle;
    const support::ChildProcess started(pid);  // ended here should a check stop the case early
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Exists(pid));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, pid), ::getpriority(PRIO_PROCESS, 0));

    EndProgram(record);
    EXPECT_EQ(record.Handle, 0);
    EXPECT_FALSE(Exists(pid)) << "ended and reaped: not even a zombie is left";
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    EndProgram(record);  // an empty record: nothing happens
    EXPECT_EQ(record.Handle, 0);
}

TEST(RunProgram, IdleStartRunsAtLowestPriority)
{
    processrecord record;
    // A Windows path with a drive letter and ".exe" maps to the program here.
    ASSERT_TRUE(RunProgram("C:\\bin\\sleep.exe", "30", true, record));
    const support::ChildProcess started(record.Handle);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, record.Handle), 19);
    const pid_t pid = record.Handle;
    EndProgram(record);
    EXPECT_FALSE(Exists(pid));
}

TEST(RunProgram, ProgramThatEndedAlreadyIsReapedAndCleared)
{
    processrecord record;
    ASSERT_TRUE(RunProgram("/bin/true", "", false, record));
    const pid_t pid = record.Handle;
    for (int i = 0; i < 500 && ProcState(pid) != 'Z'; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ProcState(pid), 'Z');
    EndProgram(record);
    EXPECT_EQ(record.Handle, 0);
    EXPECT_FALSE(Exists(pid));
}

// A record holding a pid that is no child of ours (here our own) must never be signalled: a
// pid reaped elsewhere may already belong to another program.
TEST(RunProgram, EndProgramSignalsOnlyOwnChildren)
{
    processrecord record;
    record.Handle = ::getpid();
    EndProgram(record);  // would end this test with SIGTERM if it signalled
    EXPECT_EQ(record.Handle, 0);
}

TEST(RunProgram, ProgramIgnoringTermIsKilled)
{
    processrecord record;
    ASSERT_TRUE(RunProgram("/bin/sh", "-c \"trap '' TERM; exec sleep 30\"", false, record));
    const pid_t pid = record.Handle;
    const support::ChildProcess started(pid);
    // Wait until the shell has become sleep, with TERM ignored.
    for (int i = 0; i < 500 && ReadFile("/proc/" + std::to_string(pid) + "/comm") != "sleep\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EndProgram(record);
    EXPECT_FALSE(Exists(pid));
}

TEST(RunProgram, MissingProgramFailsAndLeavesRecord)
{
    for (bool idle : {false, true}) {
        processrecord record;
        record.Handle = 0;
        EXPECT_FALSE(RunProgram("\\nowhere\\Tarrowind.exe", "x.log", idle, record)) << idle;
        EXPECT_EQ(record.Handle, 0);
        EXPECT_FALSE(RunProgram("", "", idle, record));
    }
}

// The started program gets the command line split by the Windows rules, never read by a
// shell; a ".bat" name is the ".sh" script here, run by /bin/sh.
TEST(RunProgram, ScriptSeesSplitArgumentsAndNoShellExpansion)
{
    {
        std::ofstream script("args.sh");
        script << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.out\n";
    }
    processrecord record;
    ASSERT_TRUE(RunProgram("args.bat", "one \"two three\" four\\\"five $HOME;echo", false, record));
    const support::ChildProcess started(record.Handle);
    ASSERT_TRUE(platform::WaitProcess(record.Handle, 10000));
    EXPECT_EQ(ReadFile("args.out"), "one\ntwo three\nfour\"five\n$HOME;echo\n");
}

// Each program under a file-size limit its log soon passes (ulimit -f): the log stops after
// one line on standard error, and the program runs on until a signal ends it as usual. The
// limit is set in the child before the program starts, with SIGXFSZ at its default there;
// standard error is a pipe, which the limit does not reach.
TEST(FileSizeLimit, EachProgramRunsOnPastItWithOneLineOnStandardError)
{
    namespace fs = std::filesystem;
    constexpr rlim_t kLimit = 128;  // inside each log's second line
    const struct {
        const char* program;
        const char* log;
    } cases[] = {
        {"Qm48V3", "Qm48V3.Log"},
        {"Qm48V3_DspFlasher", "Qm48V3DspFlash.Log"},
        {"TestQm48TcpClient", "TestQm48V3Client.Log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string folder = testenv::Root() + "/" + c.program;
        ASSERT_TRUE(fs::create_directory(folder));
        const std::string path = testenv::BinDir() + "/" + c.program;
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        const support::ChildProcess pid(::fork());
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = kLimit;
            if (::dup2(out[1], STDOUT_FILENO) < 0 || ::dup2(out[1], STDERR_FILENO) < 0 ||
                ::chdir(folder.c_str()) != 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                std::_Exit(120);
            ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            std::_Exit(121);
        }
        ::close(out[1]);
        std::string text;
        auto drain = [&](int ms) {
            pollfd p{out[0], POLLIN, 0};
            char buffer[4096];
            if (::poll(&p, 1, ms) <= 0)
                return false;
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0)
                text.append(buffer, static_cast<size_t>(n));
            return n > 0;
        };
        const std::string said = std::string(c.log) + ": file size limit reached";
        int status = 0;
        bool ended = false;
        // Standard error drained until `done` or the program's end, at most ms.
        auto watch = [&](int ms, const std::function<bool()>& done) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (!ended && !done() && std::chrono::steady_clock::now() < end) {
                drain(50);
                ended = ::waitpid(pid, &status, WNOHANG) == pid;
            }
        };
        watch(20000, [&] { return text.find(said) != std::string::npos; });
        watch(300, [] { return false; });
        EXPECT_FALSE(ended) << "the program ended at the limit";
        ::kill(pid, SIGTERM);
        watch(20000, [] { return false; });
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "no end after SIGTERM";
        }
        while (drain(100)) {
        }
        ::close(out[0]);
        if (!WIFEXITED(status)) {
            ADD_FAILURE() << "ended by signal " << WTERMSIG(status);
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const size_t first = text.find(said);
        EXPECT_NE(first, std::string::npos) << text;
        EXPECT_EQ(text.find(said, first + 1), std::string::npos) << text;
        EXPECT_LE(fs::file_size(folder + "/" + c.log), kLimit);
    }
}

TEST(SplitCommandLine, WindowsRules)
{
    struct Case {
        const char* line;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"", {}},
        {" \t ", {}},
        {"  a  b\t c ", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"x\"a b\"y", {"xa by"}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"a\\\\b", {"a\\\\b"}},                // backslashes without a quote are literal
        {"a\\\"b", {"a\"b"}},                  // odd run before a quote: literal quote
        {"a\\\\\"b c\"", {"a\\b c"}},           // even run: half the backslashes, quote groups
        {"a\\\\\\\"b", {"a\\\"b"}},             // three and a quote: one backslash, literal quote
        {"\"a\"\"b\"", {"a\"b"}},               // "" inside quotes is a literal quote
        {"\"open quote", {"open quote"}},
        {"/r\\SYSTEM\\ERLOGS\\\\Qm48V3.log", {"/r\\SYSTEM\\ERLOGS\\\\Qm48V3.log"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << "line: " << c.line;
}

class PriorityTest : public ::testing::Test {
protected:
    static void Capture(const char* line) { Lines() += line; }
    static std::string& Lines()
    {
        static std::string lines;
        return lines;
    }
    void SetUp() override
    {
        SaveRootDir();
        Lines().clear();
        ErrorLog = new moxerrorlog("procs.Log", &Capture);
        previous = &platform::CurrentPriorityControl();
        platform::SetCurrentPriorityControl(&fake);
    }
    void TearDown() override
    {
        // Back to the runner's fake, never the real control: no later test may renice the runner.
        platform::SetCurrentPriorityControl(previous);
        delete ErrorLog;
        ErrorLog = nullptr;
    }
    platform::FakePriorityControl fake;
    platform::PriorityControl* previous = nullptr;
};

TEST_F(PriorityTest, PriorityClassesAndTheirLogLines)
{
    struct Case {
        bool high, realtime, allowed;
        int nice;
        const char* line;
    };
    const Case cases[] = {
        {true, false, true, -10, "SETTING PRIORITY OF APPLICATION TO HIGH"},
        {true, true, true, -10, "SETTING PRIORITY OF APPLICATION TO HIGH"},  // high wins
        {false, true, true, -20, "SETTING PRIORITY OF APPLICATION TO REALTIME"},
        {false, false, true, 0, "SETTING PRIORITY OF APPLICATION TO NORMAL"},
        {true, false, false, -10, "COULD NOT SET PRIORITY OF APPLICATION TO HIGH"},
        {false, true, false, -20, "COULD NOT SET PRIORITY OF APPLICATION TO REALTIME"},
        {false, false, false, 0, "COULD NOT SET PRIORITY OF APPLICATION TO NORMAL"},
    };
    for (const Case& c : cases) {
        Lines().clear();
        fake.processNiceRequests.clear();
        fake.niceAllowed = c.allowed;
        SetProcessPriority(c.high, c.realtime);
        // The class is the process's: every thread, not only the caller's.
        EXPECT_EQ(fake.processNiceRequests, std::vector<int>{c.nice}) << c.line;
        EXPECT_TRUE(fake.niceRequests.empty()) << c.line;
        EXPECT_NE(Lines().find(c.line), std::string::npos) << Lines();
        EXPECT_EQ(Lines().find("COULD NOT") != std::string::npos, !c.allowed) << Lines();
    }
}

// The real control in a child of its own, so the runner keeps its priority: a thread that runs
// already and one started afterwards both get the process's value.
TEST(SystemPriority, ProcessNiceReachesEveryThread)
{
    const int runnerNice = ::getpriority(PRIO_PROCESS, 0);
    support::ChildProcess child(::fork());
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(20);
        const int target = std::min(runnerNice + 3, 19);  // lowering needs no right
        std::atomic<pid_t> tid{0};
        std::atomic<bool> done{false};
        std::thread earlier([&] {
            tid = static_cast<pid_t>(::gettid());
            while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (tid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        platform::SystemPriorityControl control;
        const bool set = control.SetProcessNice(target);
        int later = -100;
        std::thread([&] { later = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }).join();
        const int earlierNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid.load()));
        const int own = ::getpriority(PRIO_PROCESS, 0);
        done = true;
        earlier.join();
        ::_exit(set && earlierNice == target && later == target && own == target ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), runnerNice);
}

TEST_F(PriorityTest, AffinityIsCutToProcessorsAndSystemMask)
{
    struct Case {
        uint32_t count, systemMask, requested;
        bool result;
        uint32_t written;  // 0: nothing accepted
    };
    const Case cases[] = {
        {1, 0x1, 0x3, true, 0x1},
        {2, 0x3, 0x4, false, 0},
        {4, 0xB, 0xF, true, 0xB},  // CPU 2 offline
        {32, 0xFFFFFFFF, 0x80000001, true, 0x80000001},
    };
    for (const Case& c : cases) {
        fake.info = {c.count, c.systemMask, c.systemMask};
        fake.affinityRequests.clear();
        EXPECT_EQ(SetCpuAffinity(c.requested), c.result) << c.requested;
        ASSERT_EQ(fake.affinityRequests.size(), 1u);
        EXPECT_EQ(fake.affinityRequests[0], c.written);
    }

    fake.info = {2, 0x3, 0x2};
    uint32_t systemMask = 0, count = 0, processMask = 0;
    EXPECT_TRUE(GetCpuAffinityInfo(systemMask, count, processMask));
    EXPECT_EQ(systemMask, 0x3u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(processMask, 0x2u);

    fake.affinityReadable = false;
    fake.affinityRequests.clear();
    EXPECT_FALSE(GetCpuAffinityInfo(systemMask, count, processMask));
    EXPECT_FALSE(SetCpuAffinity(0x1));
    EXPECT_TRUE(fake.affinityRequests.empty());
}

// Reading is harmless, so the real affinity read is checked against the system itself.
TEST(SystemPriorityControl, ReadsOwnAffinity)
{
    platform::SystemPriorityControl real;
    platform::AffinityInfo info;
    ASSERT_TRUE(real.ReadAffinity(info));
    EXPECT_EQ(info.processorCount, static_cast<uint32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_NE(info.processMask, 0u);
    EXPECT_EQ(info.processMask & ~info.systemMask, 0u);
    EXPECT_FALSE(real.WriteAffinity(0));  // refused before the system is asked
}
