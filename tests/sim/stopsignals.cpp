// The stand-in programs end on SIGTERM, SIGINT and SIGHUP as on their normal end: vorn-sim ends
// the client it started and removes its shared objects, qm48c-sim removes its COMn link.
#include "platform/naming.h"
#include "receiver/hwsharedmemlayout.h"
#include "support/childprocess.h"
#include "support/readfile.h"
#include "support/testenv.h"
#include "support/waitfor.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>

namespace {

// One bound of 20 s for every wait here, both for a condition to come true and for a child to
// exit. WaitExit gives -1 after it and kills the child, so a program that hangs fails an
// expectation instead of stalling the run.
constexpr int DeadlineMs = 20000;
// The looping tests run their whole start, signal and check cycle once per entry, so each of the
// three signals meets a freshly started program.
constexpr int StopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Objects in /dev/shm under this test's name prefix.
int SharedObjectsLeft()
{
    // The name made from an empty string serves as the prefix, and rfind(prefix, 0) == 0 counts an
    // entry only when its name starts with it.
    const std::string prefix = platform::MachineWideName("");
    int n = 0;
    // When /dev/shm cannot be opened the count stays 0, which the tests read as nothing left.
    if (DIR* d = ::opendir("/dev/shm")) {
        while (const dirent* e = ::readdir(d))
            n += std::string(e->d_name).rfind(prefix, 0) == 0 ? 1 : 0;
        ::closedir(d);
    }
    return n;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    // lstat looks at the entry itself, so a link still counts as present when its target is gone.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string FirstLine(const std::string& path)
{
    // A missing or empty file gives an empty string, which the WaitFor loop reads as not written
    // yet.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Whether signal is in one of the masks of /proc/<pid>/status ("SigIgn", ...).
bool InMask(pid_t pid, const std::string& mask, int signal)
{
    // A missing process or a missing mask line gives false. The mask is hexadecimal with bit n-1
    // for signal n: SIGHUP (1) is bit 0, so a SigIgn value ending in 1 gives true.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(mask + ":", 0) == 0)
            return (std::stoull(line.substr(mask.size() + 1), nullptr, 16) >> (signal - 1) & 1) != 0;
    return false;
}

}  // namespace

TEST(StopSignals, VornSimEndsItsClientAndRemovesEveryObject)
{
    // A client that says when it was asked to end.
    const std::string script = testenv::Root() + "/client.sh";
    {
        std::ofstream s(script);
        // $0 is the script's own path. The client writes its pid to client.sh.pid so it can be
        // probed after vorn-sim is gone, and on TERM it writes "term" to client.sh.term and exits
        // 0.
        s << "#!/bin/sh\ntrap 'echo term > \"$0.term\"; exit 0' TERM\necho $$ > \"$0.pid\"\n"
             "while :; do sleep 0.05; done\n";
    }
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    // Starting from no objects means the counts of 19 and 0 below belong to this run alone.
    ASSERT_EQ(SharedObjectsLeft(), 0);
    for (const int signal : StopSignals) {
        SCOPED_TRACE(strsignal(signal));
        ::unlink((script + ".pid").c_str());
        ::unlink((script + ".term").c_str());
        const std::string out = testenv::Root() + "/vorn-sim.txt";
        support::ChildProcess vorn = support::StartChild(
            {testenv::BinDir() + "/vorn-sim", "--out", out, "create", "start", script, "sleep", "600000"});
        // A non-empty pid file means the client has started, so the objects and the client can be
        // checked from here on.
        ASSERT_TRUE(support::WaitFor(DeadlineMs, [&] { return !FirstLine(script + ".pid").empty(); }));
        const pid_t client = std::stoi(FirstLine(script + ".pid"));
        // SizePos, CwSizePos, the client event and 16 stream events.
        EXPECT_EQ(SharedObjectsLeft(), 19);

        ASSERT_EQ(::kill(vorn.Pid(), signal), 0);
        // 128 + signal, e.g. 143 for SIGTERM (15), comes either from a program ended by the signal
        // or from one that exits with that code.
        EXPECT_EQ(vorn.WaitExit(DeadlineMs), 128 + signal);
        EXPECT_EQ(SharedObjectsLeft(), 0);
        EXPECT_EQ(FirstLine(script + ".term"), "term");
        // Signal 0 only probes. ESRCH means no process has that id, so the client was both ended
        // and reaped, not left behind as a zombie.
        EXPECT_TRUE(::kill(client, 0) != 0 && errno == ESRCH) << "the client was not reaped";
        EXPECT_NE(support::ReadFile(out).find("stopped by signal " + std::to_string(signal)), std::string::npos)
            << support::ReadFile(out);
    }
}

// The signal comes while vorn-sim is inside wait-client, so the cleanup must also run from within
// that wait.
TEST(StopSignals, VornSimStopsInsideAWait)
{
    const std::string out = testenv::Root() + "/vorn-sim.txt";
    support::ChildProcess vorn =
        support::StartChild({testenv::BinDir() + "/vorn-sim", "--out", out, "create", "wait-client", "600000"});
    // No pid file marks readiness here, so readiness is the object count reaching 19.
    ASSERT_TRUE(support::WaitFor(DeadlineMs, [&] { return SharedObjectsLeft() == 19; }));
    ASSERT_EQ(::kill(vorn.Pid(), SIGTERM), 0);
    EXPECT_EQ(vorn.WaitExit(DeadlineMs), 128 + SIGTERM);
    EXPECT_EQ(SharedObjectsLeft(), 0);
}

TEST(StopSignals, Qm48cSimRemovesItsPortLink)
{
    const std::string link = testenv::Root() + "/SYSTEM/HARDWARECONFIGURATION/ports/COM3";
    for (const int signal : StopSignals) {
        SCOPED_TRACE(strsignal(signal));
        support::ChildProcess server =
            support::StartChild({testenv::BinDir() + "/qm48c-sim", "--root", testenv::Root(), "--port", "3"});
        ASSERT_TRUE(support::WaitFor(DeadlineMs, [&] { return Exists(link); }));
        ASSERT_EQ(::kill(server.Pid(), signal), 0);
        // Unlike vorn-sim, qm48c-sim exits with 0 on each of the stop signals.
        EXPECT_EQ(server.WaitExit(DeadlineMs), 0);
        EXPECT_FALSE(Exists(link));
    }
}

// Under nohup a closed terminal must not end the server.
TEST(StopSignals, Qm48cSimStartedWithHangUpIgnoredKeepsServing)
{
    const std::string link = testenv::Root() + "/SYSTEM/HARDWARECONFIGURATION/ports/COM4";
    // trap '' HUP makes the shell ignore SIGHUP, and an ignored signal stays ignored across exec.
    // exec puts qm48c-sim in the shell's place, so server.Pid() is the server itself.
    const std::string command = "trap '' HUP; exec '" + testenv::BinDir() + "/qm48c-sim' --root '" + testenv::Root() +
                                "' --port 4";
    const std::string out = testenv::Root() + "/qm48c-sim.txt";
    // O_CLOEXEC keeps this descriptor out of other programs. The copies StartChild makes with dup2
    // on stdout and stderr do not carry the flag.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    support::ChildProcess server = support::StartChild({"/bin/sh", "-c", command}, fd);
    ::close(fd);
    ASSERT_TRUE(support::WaitFor(DeadlineMs, [&] { return Exists(link); }));
    // A handler installed by the server would replace the ignore, and the SIGHUP below would then
    // test nothing.
    EXPECT_TRUE(InMask(server.Pid(), "SigIgn", SIGHUP));
    // A hang-up that were waited for would end it first (the lowest signal is taken first).
    ASSERT_EQ(::kill(server.Pid(), SIGHUP), 0);
    // SIGTERM follows at once. Exit code 0 and the "stopped by signal 15" line show that the
    // server outlived the hang-up and ended on SIGTERM.
    ASSERT_EQ(::kill(server.Pid(), SIGTERM), 0);
    EXPECT_EQ(server.WaitExit(DeadlineMs), 0);
    EXPECT_NE(support::ReadFile(out).find("stopped by signal 15"), std::string::npos) << support::ReadFile(out);
    EXPECT_FALSE(Exists(link));
}
