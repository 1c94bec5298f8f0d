#include "common/core/moxerrorlog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <memory>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "common/core/messageboxhook.h"
#include "common/core/timeclass.h"
#include "support/childprocess.h"
#include "support/testenv.h"
#include "support/readfile.h"

namespace {

// A clock the tests set: the local clock reads FakeLocal, the counter FakeCounterNs.
std::atomic<double> FakeLocal{0};
std::atomic<int64_t> FakeCounterNs{1'000'000'000};

double ReadFakeLocal() { return FakeLocal.load(); }
int64_t ReadFakeCounter() { return FakeCounterNs.load(); }

constexpr int64_t kNsPerSecond = 1'000'000'000;

using support::ReadFile;

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t p; (p = text.find("\r\n", start)) != std::string::npos; start = p + 2)
        lines.push_back(text.substr(start, p - start));
    return lines;
}

// Holds a mutex on another thread until released (or, when a limit is given, until that time
// has passed), so this thread's timed waits run out.
class HeldElsewhere {
public:
    template <class Mutex>
    explicit HeldElsewhere(Mutex& m, std::chrono::milliseconds limit = std::chrono::milliseconds::max())
        : Thread([this, m = &m, limit] {
              std::unique_lock hold(*m);
              {
                  std::lock_guard<std::mutex> g(Guard);
                  Holding = true;
              }
              Changed.notify_all();
              std::unique_lock<std::mutex> g(Guard);
              if (limit == std::chrono::milliseconds::max())
                  Changed.wait(g, [this] { return Release; });
              else
                  Changed.wait_for(g, limit, [this] { return Release; });
          })
    {
        std::unique_lock<std::mutex> g(Guard);
        Changed.wait(g, [this] { return Holding; });
    }
    ~HeldElsewhere()
    {
        {
            std::lock_guard<std::mutex> g(Guard);
            Release = true;
        }
        Changed.notify_all();
        Thread.join();
    }

private:
    std::mutex Guard;
    std::condition_variable Changed;
    bool Holding = false;
    bool Release = false;
    std::thread Thread;
};

// A log's writers' lock, as another thread takes it.
struct LogLock {
    moxerrorlog& log;
    void lock()
    {
        while (!log.Lock()) {
        }
    }
    void unlock() { log.Unlock(); }
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeLocal = 86400.0;
        FakeCounterNs = kNsPerSecond;
        SetLocalClockHook(ReadFakeLocal);
        SetCounterHook(ReadFakeCounter);
        ASSERT_EQ(::chdir(testenv::Root().c_str()), 0);
        SaveRootDir();
        Path = testenv::Root() + "/unit.Log";
    }
    void TearDown() override
    {
        if (ErrorLog != nullptr)
            EndLogging(false);
        SetLocalClockHook(nullptr);
        SetCounterHook(nullptr);
        SetMessageBoxHook(nullptr);
        ::setenv("QM48_NO_BOXES", "1", 1);
    }
    // Re-bases the log's stopwatch on the fake clock at time of year t.
    static void SetLogTime(moxerrorlog& log, double t)
    {
        FakeLocal = t;
        log.RestartStopwatch();
    }
    std::string Path;
};

// ---------------------------------------------------------------- line format

TEST_F(LogTest, LineFormatFromCodeTimeAndMessage)
{
    struct Case {
        int32_t code;
        double t;
        std::string message;
        std::string expected;
    } cases[] = {
        {255, 45 * 86400.0 + 13 * 3600 + 5 * 60 + 7.25, "card open", "000255  045:13:05:07.250000  card open\r\n"},
        {5, 86400.5, "", "000005  001:00:00:00.500000  \r\n"},
        {-5, 86400.5, "x", "-00005  001:00:00:00.500000  x\r\n"},
        {1234567, 86400.5, "x", "1234567  001:00:00:00.500000  x\r\n"},
        // Less than half a microsecond before a full minute: the old minute with '60.000000'.
        {0, 86400 + 59.9999996, "edge", "000000  001:00:00:60.000000  edge\r\n"},
        // A report with its own lines is written as is; only the first carries code and time.
        {1, 86400.5, "PC\r\nCPU 8", "000001  001:00:00:00.500000  PC\r\nCPU 8\r\n"},
    };
    for (const Case& c : cases) {
        moxerrorlog log(Path.c_str(), nullptr);
        SetLogTime(log, c.t);
        log.WriteEntry(c.message, c.code);
        log.CloseLogFile();
        EXPECT_EQ(ReadFile(Path), c.expected);
        EXPECT_EQ(std::string(log.LastLine()), c.expected);   // the buffer keeps the last line
    }
}

TEST_F(LogTest, ConstructionEmptiesTheFileAndEntriesFollowInOrder)
{
    WriteFile(Path, "a previous run\r\n");
    auto first = std::make_unique<moxerrorlog>(Path.c_str(), nullptr);
    moxerrorlog& log = *first;
    EXPECT_EQ(ReadFile(Path), "");   // replaced before any entry
    EXPECT_FALSE(log.FileOpen());   // and closed again until the first entry
    SetLogTime(log, 86400.5);
    log.WriteEntry("one", 0);
    FakeCounterNs += 2 * kNsPerSecond;
    log.WriteEntry("two", 1);
    EXPECT_EQ(ReadFile(Path), "000000  001:00:00:00.500000  one\r\n000001  001:00:00:02.500000  two\r\n");

    first.reset();                               // the program ends
    moxerrorlog second(Path.c_str(), nullptr);   // and starts again
    EXPECT_EQ(ReadFile(Path), "");
}

// Two processes that load the library share its log: the later start must neither empty it nor
// write over the other's lines; the next start after both have ended empties it again.
TEST_F(LogTest, AStartKeepsALogAnotherLiveProcessHolds)
{
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    char byte = 0;
    support::ChildProcess child(::fork());
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(20);
        moxerrorlog log(Path.c_str(), nullptr);
        log.WriteEntry("first banner", 0);
        (void)!::write(ready[1], "r", 1);
        (void)!::read(go[0], &byte, 1);
        log.WriteEntry("first again", 0);
        ::_exit(0);
    }
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    {
        moxerrorlog log(Path.c_str(), nullptr);
        log.WriteEntry("second banner", 0);
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        log.WriteEntry("second again", 0);
    }
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    const std::string text = ReadFile(Path);
    EXPECT_EQ(text.find('\0'), std::string::npos) << "a hole left by a truncation";
    std::size_t at = 0;
    for (const char* line : {"first banner\r\n", "second banner\r\n", "first again\r\n", "second again\r\n"}) {
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << " in\n" << text;
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);

    moxerrorlog next(Path.c_str(), nullptr);
    EXPECT_EQ(ReadFile(Path), "");
}

TEST_F(LogTest, NullFileNameMeansErrorLogInTheCurrentFolder)
{
    moxerrorlog log(nullptr, nullptr);
    EXPECT_EQ(log.FileName(), "ErrorLog.Log");
    log.WriteEntry("here", 0);
    EXPECT_NE(ReadFile(testenv::Root() + "/ErrorLog.Log").find("here\r\n"), std::string::npos);
}

TEST_F(LogTest, MutexNameHoldsTheFileTitleAndTheProcessId)
{
    moxerrorlog log((testenv::Root() + "/Qm48V3.Log").c_str(), nullptr);
    EXPECT_EQ(log.MutexName(), "ERRORLOGGING_Qm48V3" + std::to_string(::getpid()));
    EXPECT_EQ(log.Stopwatch()->MutexName.rfind("TIMERCLASS_GETTIME_MUTEX_", 0), 0U);
    EXPECT_EQ(log.Stopwatch()->MutexName.find(' '), std::string::npos);
}

// ---------------------------------------------------------------- the stopwatch repairs

TEST_F(LogTest, StopwatchPastTheYearIsRebasedWithItsNote)
{
    moxerrorlog log(Path.c_str(), nullptr);
    SetLogTime(log, 31708000.0);
    FakeCounterNs += 1000 * kNsPerSecond;   // 31,709,000 s: beyond 367 days
    FakeLocal = 86400.0 + 200;               // the new year's clock
    log.WriteEntry("late", 1);
    EXPECT_EQ(std::string(log.LastLine()), "000001  001:00:03:20.000000  late  >>>> HAD TO REINIT ErrorLog TIMER\r\n");
}

TEST_F(LogTest, RebasedStopwatchBelowAMicrosecondCarriesBothNotesInOrder)
{
    moxerrorlog log(Path.c_str(), nullptr);
    SetLogTime(log, 31708000.0);
    FakeCounterNs += 1000 * kNsPerSecond;
    FakeLocal = 0.0;   // the clock then reads nothing usable
    log.WriteEntry("", 7);
    EXPECT_EQ(std::string(log.LastLine()),
              "000007  000:00:00:00.000000    >>>> HAD TO REINIT ErrorLog TIMER  >>>> HAD TO USE THE CPU TIME\r\n");
}

TEST_F(LogTest, StopwatchLockTimeoutReplacesTheStopwatch)
{
    moxerrorlog log(Path.c_str(), nullptr);
    SetLogTime(log, 86400.5);
    const Ctimerclass* before = log.Stopwatch();
    // GetTime gives -1 after its 30 ms; the old stopwatch's deletion then waits for the
    // holder to let go (after a second) instead of freeing a held mutex.
    HeldElsewhere busy(*before->Mutex, std::chrono::milliseconds(1000));
    FakeLocal = 2 * 86400.0;
    log.WriteEntry("m", 0);
    EXPECT_EQ(std::string(log.LastLine()), "000000  002:00:00:00.000000  m  >>>> HAD TO USE THE CPU TIME\r\n");
}

// ---------------------------------------------------------------- the 16,383 cut

TEST_F(LogTest, LongMessagesAreCutSoNotesAndLineEndFit)
{
    const std::string prefix = "000000  001:00:00:00.500000  ";
    const size_t room = 16383 - prefix.size() - 2;
    struct Case {
        size_t messageLength;
        bool withNotes;
        size_t expectedMessage;
    } cases[] = {
        {room, false, room},
        {room + 1, false, room},
        {100000, false, room},
        {100000, true, room - std::strlen(moxerrorlog::CpuTimeNote)},
    };
    for (const Case& c : cases) {
        moxerrorlog log(Path.c_str(), nullptr);
        SetLogTime(log, c.withNotes ? 0.0 : 86400.5);
        if (c.withNotes)
            FakeLocal = 86400.5;   // the replacement stopwatch reads a good time
        log.WriteEntry(std::string(c.messageLength, 'a'), 0);
        log.CloseLogFile();
        std::string line = ReadFile(Path);
        std::string expected = prefix + std::string(c.expectedMessage, 'a') +
                               (c.withNotes ? moxerrorlog::CpuTimeNote : "") + "\r\n";
        EXPECT_EQ(line.size(), std::min<size_t>(16383, expected.size()));
        EXPECT_EQ(line, expected) << c.messageLength;
    }
}

// ---------------------------------------------------------------- lock, file and echo

TEST_F(LogTest, BusyLogDropsTheEntry)
{
    moxerrorlog log(Path.c_str(), nullptr);
    log.WriteEntry("first", 0);
    {
        LogLock writers{log};
        HeldElsewhere busy(writers);
        EXPECT_FALSE(log.Lock());
        log.WriteEntry("dropped", 0);
        EXPECT_EQ(GetLogTime(), -1.0);   // no process log: -1 as well
    }
    log.WriteEntry("third", 0);
    std::vector<std::string> lines = Lines(ReadFile(Path));
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_NE(lines[0].find("first"), std::string::npos);
    EXPECT_NE(lines[1].find("third"), std::string::npos);
}

std::vector<std::string> Echoed;
void RecordEcho(const char* line) { Echoed.push_back(line); }

// A log that cannot be opened says so once on standard error, with the file and the cause,
// and is tried again a minute later, not at every entry: while the minute runs, entries go to
// the echo only and not even an empty file is made.
TEST_F(LogTest, AnUnopenableFileIsSaidOnceAndTriedAgainAMinuteLater)
{
    Echoed.clear();
    const std::string folder = testenv::Root() + "/later";
    const std::string path = folder + "/x.Log";
    testing::internal::CaptureStderr();
    {
        moxerrorlog log(path.c_str(), &RecordEcho);
        log.WriteEntry("lost", 0);
        EXPECT_FALSE(log.FileOpen());
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        log.WriteEntry("lost too", 0);
        EXPECT_FALSE(log.FileOpen());
        EXPECT_FALSE(PathExists(path)) << "tried again within the minute";
        FakeCounterNs += 60 * kNsPerSecond;
        log.WriteEntry("kept", 0);
        EXPECT_TRUE(log.FileOpen());
        EXPECT_EQ(log.Problem(), path + ": cannot open the log file (No such file or directory): its lines are not written");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              path + ": cannot open the log file (No such file or directory): its lines are not written\n");
    std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("kept"), std::string::npos);
    ASSERT_EQ(Echoed.size(), 3U);
    EXPECT_NE(Echoed[1].find("lost too"), std::string::npos);
}

// Under a file-size limit (ulimit -f), with SIGXFSZ ignored as the programs have it, a write
// past the limit fails with EFBIG: the log says so once on standard error and writes nothing
// more, even once the limit is lifted; the echo goes on and the process runs on. The line the
// kernel took only up to the limit is taken back.
int EchoedInChild = 0;
void CountEcho(const char*) { ++EchoedInChild; }

TEST_F(LogTest, AtTheFileSizeLimitTheLogStopsAfterOneLineOnStandardError)
{
    constexpr rlim_t kLimit = 1024;
    const std::string errors = testenv::Root() + "/stderr.txt";
    const support::ChildProcess child(::fork());
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0)
            std::_Exit(10);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t hard = limit.rlim_max;
        limit.rlim_cur = kLimit;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            std::_Exit(11);
        moxerrorlog log(Path.c_str(), &CountEcho);
        for (int i = 0; i < 40; ++i)
            log.WriteEntry("entry " + std::to_string(i) + " " + std::string(40, 'x'), 0);
        limit.rlim_cur = hard;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        log.WriteEntry("after the limit was lifted", 0);
        std::_Exit(EchoedInChild == 41 ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Whole lines only: ten of 79 bytes and two of 80 fit; the thirteenth, which would end at
    // byte 1,030, is not left cut at the limit.
    const std::string text = ReadFile(Path);
    EXPECT_EQ(text.size(), 950U);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 12U);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    const std::regex shape(R"(000000  \d{3}:\d{2}:\d{2}:\d{2}\.\d{6}  entry (\d+) x{40})");
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, shape)) << lines[i];
        EXPECT_EQ(m[1], std::to_string(i));
    }
    EXPECT_EQ(text.find("after the limit"), std::string::npos);
    EXPECT_EQ(ReadFile(errors), Path + ": file size limit reached, no further lines are written to this log\n");
}

TEST_F(LogTest, EchoGetsTheFinishedLine)
{
    Echoed.clear();
    moxerrorlog quiet(Path.c_str(), nullptr);
    EXPECT_FALSE(quiet.Echoes());
    moxerrorlog log(Path.c_str(), RecordEcho);
    EXPECT_TRUE(log.Echoes());
    SetLogTime(log, 86400.5);
    log.WriteEntry("seen", 3);
    ASSERT_EQ(Echoed.size(), 1U);
    EXPECT_EQ(Echoed[0], "000003  001:00:00:00.500000  seen\r\n");
}

// A disk that takes `DiskRoom` more bytes (all when negative) and then refuses with ENOSPC.
std::atomic<int> DiskRoom{-1};
ssize_t FillingDisk(int fd, const void* data, size_t size)
{
    const int room = DiskRoom.load();
    if (room < 0)
        return ::write(fd, data, size);
    if (room == 0) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t n = ::write(fd, data, std::min(size, static_cast<size_t>(room)));
    if (n > 0)
        DiskRoom -= static_cast<int>(n);
    return n;
}

TEST_F(LogTest, AFullDiskLeavesNoCutEntryAndTheNextOneStartsItsOwnLine)
{
    moxerrorlog log(Path.c_str(), nullptr);
    SetLogTime(log, 86400.0);
    log.SetWriteFunction(&FillingDisk);
    DiskRoom = -1;
    log.WriteEntry("before the disk filled", 1);
    DiskRoom = 40;   // a part of the next entry, then nothing
    log.WriteEntry("Setting User AGC Slope Values for card  2\r\n  Max dB   -10.00\r\n", 0);
    log.WriteEntry("Agc User Slope Mode is YES", 0);
    DiskRoom = -1;   // room again
    log.WriteEntry("after the disk had room", 1);
    EXPECT_EQ(ReadFile(Path), "000001  001:00:00:00.000000  before the disk filled\r\n"
                              "000001  001:00:00:00.000000  after the disk had room\r\n");
}

// ---------------------------------------------------------------- repeats

// Lines of one kind (the text with its numbers taken as one, and the code) past the first ones of
// a minute are held back and counted; the count is written as one line once the minute has
// passed: the last line held, and how many more there were. The first line held back is told at
// once. The count says "repeated" only when every line held back was the same text: seven
// different frequencies are the last one and six more like it, not repeats of it.
TEST_F(LogTest, RepeatsOfAKindPastTheFirstLinesOfAMinuteAreCountedInOneLine)
{
    moxerrorlog log(Path.c_str(), nullptr);
    log.SetBounds({64});
    SetLogTime(log, 86400.0);
    for (int i = 0; i < 70; ++i) {
        log.WriteEntry("Tuned QM48 to " + std::to_string(1400 + i) + ".00", 2);
        log.WriteEntry("Agc User Slope Mode is NO", 0);
    }
    log.WriteEntry("Tuned QM48 to 1500.00", 3);   // another code, another kind
    log.WriteEntry("Agc User Slope Mode is YES", 0);
    std::vector<std::string> lines = Lines(ReadFile(Path));
    ASSERT_EQ(lines.size(), 132U);
    EXPECT_EQ(lines[126], "000002  001:00:00:00.000000  Tuned QM48 to 1463.00");
    EXPECT_EQ(lines[127], "000000  001:00:00:00.000000  Agc User Slope Mode is NO");
    EXPECT_EQ(lines[128], "000002  001:00:00:00.000000  [holding back and counting lines like \"Tuned QM48 to 1464.00\"]");
    EXPECT_EQ(lines[129], "000000  001:00:00:00.000000  [holding back and counting lines like \"Agc User Slope Mode is NO\"]");
    EXPECT_EQ(lines[130], "000003  001:00:00:00.000000  Tuned QM48 to 1500.00");
    EXPECT_EQ(lines[131], "000000  001:00:00:00.000000  Agc User Slope Mode is YES");

    FakeCounterNs += 59 * kNsPerSecond;   // still the same minute: held as well, told once only
    log.WriteEntry("Tuned QM48 to 1600.00", 2);
    EXPECT_EQ(Lines(ReadFile(Path)).size(), 132U);

    FakeCounterNs += 1 * kNsPerSecond;    // the minute has passed: counts, then a fresh minute
    log.WriteEntry("Tuned QM48 to 1700.00", 2);
    lines = Lines(ReadFile(Path));
    ASSERT_EQ(lines.size(), 135U);
    const std::vector<std::string> counts(lines.begin() + 132, lines.begin() + 134);
    EXPECT_NE(std::find(counts.begin(), counts.end(),
                        "000002  001:00:01:00.000000  Tuned QM48 to 1600.00 [6 more lines like this held back within 60 s]"),
              counts.end());
    EXPECT_NE(std::find(counts.begin(), counts.end(),
                        "000000  001:00:01:00.000000  Agc User Slope Mode is NO [repeated 5 more times within 60 s]"),
              counts.end());
    EXPECT_EQ(lines[134], "000002  001:00:01:00.000000  Tuned QM48 to 1700.00");
}

// A count that a limiter upstream hands on is of the kind of the line it counts and weighs the
// lines it stands for: held back in turn, it is summed, not counted as one. Whether those lines
// were all one text comes with it; held with other texts of its kind, they were not. A text that
// merely looks like a count is a line like any other.
TEST_F(LogTest, ACountHandedOnFromUpstreamWeighsTheLinesItStandsFor)
{
    moxerrorlog log(Path.c_str(), nullptr);
    log.SetBounds({64});
    SetLogTime(log, 86400.0);
    LogCount five;
    five.Lines = 5;
    for (int i = 0; i < 74; ++i)
        log.WriteCounted("NOT ALLOWED TO CONNECT: 127.1.0." + std::to_string(i), 0, five);
    log.WriteEntry("NOT ALLOWED TO CONNECT: 127.1.0.99", 0);
    EXPECT_EQ(Lines(ReadFile(Path)).size(), 65U);   // 64, and the notice
    FakeCounterNs += 60 * kNsPerSecond;
    log.WriteEntry("after the minute", 0);
    const std::vector<std::string> lines = Lines(ReadFile(Path));
    ASSERT_EQ(lines.size(), 67U);
    EXPECT_EQ(lines[63], "000000  001:00:00:00.000000  NOT ALLOWED TO CONNECT: 127.1.0.63 [repeated 4 more times within 60 s]");
    // 10 counts of 5 and one line: 51, the one shown among them.
    EXPECT_EQ(lines[65], "000000  001:00:01:00.000000  NOT ALLOWED TO CONNECT: 127.1.0.99 "
                         "[50 more lines like this held back within 60 s]");

    struct Case {
        LogCount count;
        const char* written;   // the first, as it came
        const char* held;      // the two after it, held and counted
    } cases[] = {
        {{5, true, true, 0, false, 60.0}, "drop [repeated 4 more times within 60 s]",
         "drop [repeated 9 more times within 60 s]"},
        {{5, true, false, 0, false, 60.0}, "drop [4 more lines like this held back within 60 s]",
         "drop [9 more lines like this held back within 60 s]"},
        {{1, true, true, 0, false, 60.0}, "drop", "drop [repeated 1 more time within 60 s]"},
        {{5, false, false, 3, false, 60.0}, "drop [5 lines from 3 addresses held back within 60 s]",
         "drop [10 lines held back within 60 s]"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = Path + std::to_string(++n);
        moxerrorlog other(path.c_str(), nullptr);
        other.SetBounds({1});
        SetLogTime(other, 86400.0);
        for (int i = 0; i < 3; ++i)
            other.WriteCounted("drop", 0, c.count);
        other.WriteHeldRepeats();
        const std::vector<std::string> written = Lines(ReadFile(path));
        ASSERT_EQ(written.size(), 3U) << c.written;
        EXPECT_EQ(written[0], std::string("000000  001:00:00:00.000000  ") + c.written);
        EXPECT_EQ(written[1], "000000  001:00:00:00.000000  [holding back and counting lines like \"drop\"]");
        EXPECT_EQ(written[2], std::string("000000  001:00:00:00.000000  ") + c.held);
    }

    moxerrorlog plain((Path + "p").c_str(), nullptr);
    plain.SetBounds({1});
    SetLogTime(plain, 86400.0);
    for (int i = 0; i < 3; ++i)
        plain.WriteEntry("drop [repeated 4 more times within 60 s]", 0);
    plain.WriteHeldRepeats();
    EXPECT_EQ(Lines(ReadFile(Path + "p")).back(),
              "000000  001:00:00:00.000000  drop [repeated 4 more times within 60 s] [repeated 1 more time within 60 s]");
}

bool IsNotice(const std::string& line) { return line.find("  [holding back and counting lines like \"") == 27; }

// Kinds that find no room in the table share one budget: a peer that makes every line new cannot
// undo the bound, and the lines held back are all counted.
TEST_F(LogTest, KindsBeyondTheTableShareOneBudgetAndEveryLineIsCounted)
{
    moxerrorlog log(Path.c_str(), nullptr);
    log.SetBounds({64, 0.0});   // the lines' budget alone
    SetLogTime(log, 86400.0);
    constexpr int kLines = 3000;
    for (int i = 0; i < kLines; ++i) {
        std::string name;   // letters, so that every line is a kind of its own
        for (int v = i; v > 0 || name.empty(); v /= 26)
            name += static_cast<char>('a' + v % 26);
        log.WriteEntry("TCP Message INVALID Request : " + name, 255);
    }
    FakeCounterNs += 60 * kNsPerSecond;
    log.WriteEntry("after the minute", 0);
    const std::vector<std::string> lines = Lines(ReadFile(Path));
    const std::regex held(R"(000255  001:00:01:00\.000000  TCP Message INVALID Request : [a-z]+ )"
                          R"(\[the last of (\d+) lines of other kinds held back within 60 s\])");
    int64_t whole = 0;
    int64_t counted = 0;
    int counts = 0;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, held)) {
            counted += std::stoll(m[1]);
            ++counts;
        } else if (line.find("INVALID Request") != std::string::npos && !IsNotice(line)) {
            ++whole;
        }
    }
    EXPECT_EQ(counts, 1);
    EXPECT_LE(whole, 128 + 64);
    EXPECT_EQ(whole + counted, kLines);
    EXPECT_EQ(lines.back(), "000000  001:00:01:00.000000  after the minute");
}

// Letters only, so that every number gives a kind of its own.
std::string KindName(int i)
{
    std::string name;
    for (int v = i; v > 0 || name.empty(); v /= 26)
        name += static_cast<char>('a' + v % 26);
    return name;
}

// The lines a file's line stands for: itself and the others its note counts, the lines a
// summary counts, none for a notice.
int64_t LinesItStandsFor(const std::string& line)
{
    static const std::regex note(R"( \[(?:repeated (\d+) more times?|(\d+) more lines? like th(?:is|ese) held back|)"
                                 R"((\d+) lines? (?:from (?:over )?\d+ addresse?s? )?held back|)"
                                 R"(the last of (\d+) lines of other kinds held back))"
                                 R"( within \d+ s\]$)");
    if (IsNotice(line))
        return 0;
    std::smatch m;
    if (!std::regex_search(line, m, note))
        return 1;
    for (int i = 1; i <= 2; ++i)
        if (m[i].matched)
            return 1 + std::stoll(m[i]);
    for (int i = 3; i <= 4; ++i)
        if (m[i].matched)
            return std::stoll(m[i]);
    return 1;
}

// Seconds since day 1 00:00 of a line's time field.
double LineSeconds(const std::string& line)
{
    const int day = std::stoi(line.substr(8, 3)), hour = std::stoi(line.substr(12, 2)),
              minute = std::stoi(line.substr(15, 2));
    return (day - 1) * 86400.0 + hour * 3600.0 + minute * 60.0 + std::stod(line.substr(18, 9));
}

// The most bytes the file took in any 60 s, from its lines' time fields.
size_t MostBytesInAMinute(const std::vector<std::string>& lines)
{
    std::vector<std::pair<double, size_t>> written;
    for (const std::string& line : lines)
        if (line.size() > 29 && line[6] == ' ' && line[7] == ' ')
            written.emplace_back(LineSeconds(line), line.size() + 2);
        else if (!written.empty())
            written.back().second += line.size() + 2;   // a line of a block
    size_t most = 0, inWindow = 0;
    for (size_t from = 0, to = 0; to < written.size(); ++to) {
        inWindow += written[to].second;
        while (written[to].first - written[from].first >= 60.0)
            inWindow -= written[from++].second;
        most = std::max(most, inWindow);
    }
    return most;
}

// The count of a kind reaches the file when its window ends, also when no further line comes:
// a SIGKILL then loses at most a minute of counts, not all of them.
TEST_F(LogTest, ACountIsWrittenWhenItsWindowEndsWithoutAnotherLine)
{
    moxerrorlog log(Path.c_str(), nullptr);
    log.SetBounds({2});
    SetLogTime(log, 86400.0);
    for (int i = 0; i < 5; ++i)
        log.WriteEntry("Tuned QM48 to 1600.00", 2);
    EXPECT_EQ(Lines(ReadFile(Path)).size(), 3U);   // two, and the notice
    FakeCounterNs += 60 * kNsPerSecond;
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((lines = Lines(ReadFile(Path))).size() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[3], "000002  001:00:01:00.000000  Tuned QM48 to 1600.00 [repeated 2 more times within 60 s]");
}

// A clock that went back (the stopwatch re-based or replaced) ends every window: the counts held
// are written at once, before the line that found the clock back, which starts a fresh window.
TEST_F(LogTest, AClockThatWentBackWritesTheCountsAndStartsFreshWindows)
{
    moxerrorlog log(Path.c_str(), nullptr);
    log.SetBounds({2});
    SetLogTime(log, 90000.0);
    for (int i = 0; i < 4; ++i)
        log.WriteEntry("Comm No more carrier ", 6);
    SetLogTime(log, 86400.0);   // an hour back
    log.WriteEntry("Comm No more carrier ", 6);
    const std::vector<std::string> lines = Lines(ReadFile(Path));
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_EQ(lines[1], "000006  001:01:00:00.000000  Comm No more carrier ");
    EXPECT_EQ(lines[3], "000006  001:00:00:00.000000  Comm No more carrier  [repeated 1 more time within 60 s]");
    EXPECT_EQ(lines[4], "000006  001:00:00:00.000000  Comm No more carrier ");
}

// A slot whose kind has had its minute is taken by a new kind, with lines of its own.
TEST_F(LogTest, AKindInAReusedSlotHasItsOwnLines)
{
    moxerrorlog log(Path.c_str(), nullptr);
    log.SetBounds({2, 0.0});   // the lines' budget alone
    SetLogTime(log, 86400.0);
    for (int i = 0; i < 300; ++i)   // every slot taken, each kind at its two lines
        for (int j = 0; j < 2; ++j)
            log.WriteEntry("kind " + KindName(i), 0);
    FakeCounterNs += 61 * kNsPerSecond;
    for (int i = 0; i < 20; ++i)
        log.WriteEntry("fresh " + KindName(i), 1);
    int fresh = 0;
    for (const std::string& line : Lines(ReadFile(Path)))
        fresh += line.find("  fresh ") != std::string::npos;
    EXPECT_EQ(fresh, 20);
}

// The two lines of one refusal (a check's line, then the one naming the item) are one entry:
// both written, or both held and counted, the count on the second line; never one alone.
TEST_F(LogTest, APairIsWrittenOrHeldWhole)
{
    moxerrorlog log(Path.c_str(), nullptr);
    log.SetBounds({2});
    SetLogTime(log, 86400.0);
    for (int i = 0; i < 5; ++i)
        log.WritePair("TCP TC Not In Valid Range", 3,
                      "TCP Message INVALID Command Request For This Receiver : ATC3=" + std::to_string(9 + i), 255);
    log.WriteEntry("TCP TC Not In Valid Range", 3);   // alone, another kind
    log.WriteHeldRepeats();
    const std::vector<std::string> lines = Lines(ReadFile(Path));
    const std::string at = "  001:00:00:00.000000  ";
    const std::vector<std::string> expected = {
        "000003" + at + "TCP TC Not In Valid Range",
        "000255" + at + "TCP Message INVALID Command Request For This Receiver : ATC3=9",
        "000003" + at + "TCP TC Not In Valid Range",
        "000255" + at + "TCP Message INVALID Command Request For This Receiver : ATC3=10",
        "000255" + at + "[holding back and counting lines like \"TCP Message INVALID Command Request For This Receiver : ATC3=11\"]",
        "000003" + at + "TCP TC Not In Valid Range",
        "000003" + at + "TCP TC Not In Valid Range",
        "000255" + at + "TCP Message INVALID Command Request For This Receiver : ATC3=13 "
                        "[4 more lines like these held back within 60 s]",
    };
    EXPECT_EQ(lines, expected);
}

// While a debug switch is on the log holds nothing back, whatever the kind or the bytes; what it
// held is written at once.
TEST_F(LogTest, WithTheBoundOffEveryLineIsWritten)
{
    moxerrorlog log(Path.c_str(), nullptr);
    log.SetBounds({2});
    SetLogTime(log, 86400.0);
    for (int i = 0; i < 5; ++i)
        log.WriteEntry("Windows received a byte 0x2C  ", 0);
    EXPECT_TRUE(log.Bounded());
    log.SetBounded(false);
    EXPECT_FALSE(log.Bounded());
    EXPECT_EQ(Lines(ReadFile(Path)).back(),
              "000000  001:00:00:00.000000  Windows received a byte 0x2C   [repeated 2 more times within 60 s]");
    for (int i = 0; i < 3000; ++i)
        log.WriteEntry("Windows received a byte 0x" + FormatHex(static_cast<uint32_t>(i % 256), 2, false) + "  ", 0);
    EXPECT_EQ(Lines(ReadFile(Path)).size(), 4U + 3000U);
}

// A controller's real work keeps every line: 12 tunes a second (streams 3 to 8, twice each) for
// ten minutes, with the three lines the library writes for each.
TEST_F(LogTest, AControllersTuningKeepsEveryLine)
{
    moxerrorlog log(Path.c_str(), nullptr);
    SetLogTime(log, 86400.0);
    int entries = 0;
    for (int tick = 0; tick < 2 * 600; ++tick) {
        for (int stream = 3; stream <= 8; ++stream, entries += 3) {
            const int card = (stream - 1) / 2, radio = (stream - 1) % 2;
            const std::string mhz = FormatFixed(8, 2, 2200.0 + (tick * 7 + stream) % 400 * 0.05);
            log.WriteEntry("[Qm48P3Unit:       68 qm48class::SetFreq()] SEZ NOT A 48C (freq) = " + mhz, radio);
            log.WriteEntry("[Qm48P3Unit:       70 qm48class::SetFreq()] At SetFreq -------", radio);
            log.WriteEntry("Tuned QM48 to " + mhz, card + 1);
        }
        FakeCounterNs += kNsPerSecond / 2;
    }
    log.WriteHeldRepeats();
    const std::vector<std::string> lines = Lines(ReadFile(Path));
    EXPECT_EQ(lines.size(), static_cast<size_t>(entries));
    for (const std::string& line : lines)
        ASSERT_EQ(LinesItStandsFor(line), 1) << line;
}

// A flood of any shape adds under 256 kB to the file in any minute, and every line is written or
// counted: long lines of one kind, thousands of kinds, pairs, counts from upstream and tunes,
// 200 a second for five minutes.
TEST_F(LogTest, AFloodOfAnyShapeAddsUnder256kBAMinuteAndEveryLineIsCounted)
{
    moxerrorlog log(Path.c_str(), nullptr);
    SetLogTime(log, 86400.0);
    int64_t sent = 0;
    for (int step = 0; step < 3000; ++step) {
        for (int j = 0; j < 20; ++j, ++sent) {
            const std::string name = KindName(static_cast<int>(sent % 5000));
            switch (j % 5) {
            case 0: log.WriteEntry("TCP Message INVALID Request : " + std::string(900, 'x') + name, 255); break;
            case 1: log.WriteEntry("junk " + name + std::string(200, 'y'), 255); break;
            case 2:
                log.WritePair("TCP TC Not In Valid Range", 3,
                              "TCP Message INVALID Command Request For This Receiver : ATC3=" + name, 255);
                ++sent;   // two lines
                break;
            case 3: log.WriteCounted("refused " + name, 0, LogCount{5, true, true, 0, false, 60.0}); sent += 4; break;
            default: log.WriteEntry("Tuned QM48 to " + std::to_string(1400 + sent % 500) + ".00", 2); break;
            }
        }
        FakeCounterNs += kNsPerSecond / 10;
    }
    EXPECT_LT(MostBytesInAMinute(Lines(ReadFile(Path))), 256U * 1024U);
    log.WriteHeldRepeats();   // the log's end writes every count left, budget or not
    const std::vector<std::string> lines = Lines(ReadFile(Path));
    int64_t accounted = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("000003", 0) != 0) {
            accounted += LinesItStandsFor(lines[i]);
            continue;
        }
        // A pair: its second line carries the count, of the pair's repeats, of the lines
        // beside the two shown, or of all the lines held.
        ASSERT_LT(i + 1, lines.size());
        const std::string& second = lines[++i];
        const int64_t n = LinesItStandsFor(second);
        if (second.find(" [repeated ") != std::string::npos)
            accounted += 2 * n;
        else if (second.find(" [the last of ") != std::string::npos || second.find(" lines held back") != std::string::npos)
            accounted += n;
        else
            accounted += 1 + n;
    }
    EXPECT_EQ(accounted, sent);
}

// The byte budget, on a clock that barely refills it (1 byte in 1,000 s) and a burst of the
// count reserve and 400 bytes: every line is charged its text and the 31 bytes of its code, time
// and line end, so ten lines of 9 characters fill what lines may take; banners are charged
// nothing; and the reserve stays the counts', so a flood's count is written when its minute ends.
TEST_F(LogTest, TheByteBudgetChargesEveryLineWholeAndKeepsItsReserveForCounts)
{
    struct Case {
        const char* what;
        int banners;   // written first
        int lines;     // "line 0001" and on, 9 characters each
        std::vector<std::string> expected;   // the lines of the file, less the time fields
    } cases[] = {
        {"the 31 bytes of a line are charged", 0, 20, {}},
        {"banners are not charged", 5, 20, {}},
        {"the reserve is the counts'", 0, 300, {}},
    };
    for (int i = 1; i <= 10; ++i)
        for (Case& c : cases)
            c.expected.push_back("000000  line 00" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    int n = 0;
    for (Case& c : cases) {
        const std::string path = Path + std::to_string(++n);
        moxerrorlog log(path.c_str(), nullptr);
        log.SetBounds({1000, 0.06, moxerrorlog::CountReserveBytes + 400});
        SetLogTime(log, 86400.0);
        for (int b = 0; b < c.banners; ++b)
            log.WriteBanner("--------------------DLL START----------------------");
        for (int i = 1; i <= c.lines; ++i) {
            char text[16];
            std::snprintf(text, sizeof text, "line %04d", i);
            log.WriteEntry(text, 0);
        }
        FakeCounterNs += 60 * kNsPerSecond;
        log.WriteRepeatsDueNow();
        std::vector<std::string> lines;
        for (const std::string& line : Lines(ReadFile(path)))
            if (line.find("DLL START") == std::string::npos)
                lines.push_back(line.substr(0, 8) + line.substr(29));
        c.expected.push_back("000000  [holding back and counting lines like \"line 0011\"]");
        c.expected.push_back(c.lines == 20 ? "000000  line 0020 [9 more lines like this held back within 60 s]"
                                           : "000000  line 0300 [289 more lines like this held back within 60 s]");
        EXPECT_EQ(lines, c.expected) << c.what;
        EXPECT_EQ(Lines(ReadFile(path)).back().substr(8, 19), "001:00:01:00.000000") << c.what;
    }
}

// A count the budget cannot take when its minute ends waits, its kind holding on; the window it
// then names is as long as it went on holding.
TEST_F(LogTest, ACountThatWaitedNamesTheTimeItHeld)
{
    moxerrorlog log(Path.c_str(), nullptr);
    log.SetBounds({1000, 60.0, 50.0});   // room for no line and no count
    SetLogTime(log, 86400.0);
    for (int i = 0; i < 8; ++i) {
        log.WriteEntry("Comm No more carrier ", 6);
        FakeCounterNs += 10 * kNsPerSecond;
    }
    log.WriteRepeatsDueNow();   // 80 s on: due, and still no room
    EXPECT_EQ(ReadFile(Path), "");
    log.WriteHeldRepeats();     // the log's end writes it all the same
    EXPECT_EQ(Lines(ReadFile(Path)),
              std::vector<std::string>{"000006  001:00:01:20.000000  Comm No more carrier  [repeated 7 more times within 70 s]"});
}

TEST_F(LogTest, ConcurrentWritersNeverInterleaveLines)
{
    SetLocalClockHook(nullptr);   // real clocks for a real race
    SetCounterHook(nullptr);
    moxerrorlog log(Path.c_str(), nullptr);
    log.SetBounds({0});   // 200 lines of a kind each: every one is looked at here
    constexpr int kThreads = 4, kEntries = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kEntries; ++i)
                log.WriteEntry("thread " + std::to_string(t) + " entry " + std::to_string(i), t);
        });
    for (std::thread& t : threads)
        t.join();
    log.CloseLogFile();
    std::vector<std::string> lines = Lines(ReadFile(Path));
    // 100 ms is far longer than any write here, so none is dropped.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEntries));
    std::regex shape(R"(00000([0-3])  \d{3}:\d{2}:\d{2}:\d{2}\.\d{6}  thread ([0-3]) entry \d+)");
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        EXPECT_EQ(m[1], m[2]);
    }
}

// ---------------------------------------------------------------- file names, start and end

TEST_F(LogTest, MakeLogFileNameUsesTheFolderUnderTheRootElseTheFallback)
{
    std::string root = RootDir;
    ASSERT_EQ(::mkdir((root + "/SYSTEM").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root + "/SYSTEM/ERLOGS").c_str(), 0700), 0);
    struct Case {
        const char* name;
        const char* subfolder;
        const char* fallback;
        bool ok;
        std::string expected;
    } cases[] = {
        {"Qm48V3", "\\SYSTEM\\ERLOGS\\", "Qm48V3", true, root + "/SYSTEM/ERLOGS/Qm48V3.Log"},
        {"Qm48V3", "/SYSTEM/ERLOGS/", "Qm48V3", true, root + "/SYSTEM/ERLOGS/Qm48V3.Log"},
        {"Qm48V3", "\\NOSUCH\\", "Fallback", true, "Fallback.Log"},
        {"Qm48V3", "", "Fallback", true, "Fallback.Log"},
        {"Qm48V3", "\\NOSUCH\\", nullptr, true, "LogFile.Log"},
        {nullptr, nullptr, "TestQm48V3Client", true, "TestQm48V3Client.Log"},
        {nullptr, nullptr, nullptr, false, ""},
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(MakeLogFileName(c.name, c.subfolder, c.fallback, out), c.ok);
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(LogTest, StartAndEndWriteTheBannersOfAProgramOrTheLibrary)
{
    std::string root = RootDir;
    ASSERT_EQ(::mkdir((root + "/SYSTEM").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root + "/SYSTEM/ERLOGS").c_str(), 0700), 0);
    struct Case {
        bool library;
        const char* name;
        const char* start;
        const char* version;
        const char* end;
    } cases[] = {
        {false, "Qm48V3", "------------------PROGRAM START--------------------", "Program Version 3.21",
         "------------------PROGRAM END--------------------"},
        {true, "Qm48P3_DLL", "--------------------DLL START----------------------", "DLL Version 3.21",
         "--------------------DLL END----------------------"},
    };
    for (const Case& c : cases) {
        ProgramEnding = true;
        SimulationMode = true;
        StartLogging(c.library, "3.21", nullptr, c.name, "\\SYSTEM\\ERLOGS\\", c.name);
        ASSERT_NE(ErrorLog, nullptr);
        EXPECT_FALSE(ProgramEnding);
        EXPECT_FALSE(SimulationMode);
        std::string file = root + "/SYSTEM/ERLOGS/" + c.name + ".Log";
        EXPECT_EQ(ErrorLog->FileName(), file);
        EndLogging(c.library);
        EXPECT_EQ(ErrorLog, nullptr);
        std::vector<std::string> lines = Lines(ReadFile(file));
        ASSERT_EQ(lines.size(), 3U);
        EXPECT_EQ(lines[0], std::string("000000  001:00:00:00.000000  ") + c.start);
        EXPECT_EQ(lines[1], std::string("000000  001:00:00:00.000000  ") + c.version);
        EXPECT_EQ(lines[2], std::string("000000  001:00:00:00.000000  ") + c.end);
    }
}

// What is held back when the log ends is written before the end banner, whatever the time; the
// count of an entry of several lines goes on its first line.
TEST_F(LogTest, TheEndWritesTheCountsHeldBackBeforeItsBanner)
{
    StartLogging(true, "3.21", nullptr, "Qm48P3_DLL", "\\SYSTEM\\ERLOGS\\", "Qm48P3_DLL");
    ASSERT_NE(ErrorLog, nullptr);
    ErrorLog->SetBounds({64});
    const std::string file = ErrorLog->FileName();
    for (int i = 0; i < 100; ++i)
        LogInfo("Setting User AGC Slope Values for card  2\r\n  Max dB   -10.00\r\n", 0, false);
    FakeCounterNs += 5 * kNsPerSecond;
    EndLogging(true);
    const std::vector<std::string> lines = Lines(ReadFile(file));
    ASSERT_EQ(lines.size(), 2U + 64U * 3U + 1U + 3U + 1U);
    EXPECT_EQ(lines[191], "000000  001:00:00:00.000000  Setting User AGC Slope Values for card  2");
    EXPECT_EQ(lines[192], "  Max dB   -10.00");
    EXPECT_EQ(lines[193], "");
    EXPECT_EQ(lines[194], "000000  001:00:00:00.000000  [holding back and counting lines like "
                          "\"Setting User AGC Slope Values for card  2\"]");
    EXPECT_EQ(lines[195], "000000  001:00:00:05.000000  Setting User AGC Slope Values for card  2 "
                          "[repeated 35 more times within 60 s]");
    EXPECT_EQ(lines[196], "  Max dB   -10.00");
    EXPECT_EQ(lines[197], "");
    EXPECT_EQ(lines[198], "000000  001:00:00:05.000000  --------------------DLL END----------------------");
}

TEST_F(LogTest, WithoutAnyNameThereIsNoLogAndLoggingOnlyRestoresTheRoot)
{
    StartLogging(false, "1", nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(ErrorLog, nullptr);
    LogMessage("nowhere", 0);
    EXPECT_EQ(GetLogTime(), -1.0);
    EndLogging(false);
    EXPECT_EQ(ErrorLog, nullptr);
}

// A program whose log cannot be opened at its start (a read-only root, say) runs on: the
// reason is said once on standard error, however many lines follow, and the program can read
// it for its start-up notice. A log that opens has no reason to give.
TEST_F(LogTest, ALogThatCannotBeOpenedAtTheStartIsSaidOnceAndTheProgramCanReadWhy)
{
    testing::internal::CaptureStderr();
    StartLogging(false, "1", nullptr, "gone/x", nullptr, "gone/x");
    ASSERT_NE(ErrorLog, nullptr);
    for (int i = 0; i < 50; ++i)
        LogInfo("line " + std::to_string(i), 0, false);
    const std::string problem = LogFileProblem();
    EndLogging(false);
    const std::string said = "gone/x.Log: cannot open the log file (No such file or directory): its lines are not written";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), said + "\n");
    EXPECT_EQ(problem, said);
    EXPECT_EQ(LogFileProblem(), "") << "no log, no problem of it";

    StartLogging(false, "1", nullptr, "fine", nullptr, "fine");
    LogInfo("line", 0, false);
    EXPECT_EQ(LogFileProblem(), "");
    EndLogging(false);
}

TEST_F(LogTest, EveryLogCallMakesTheRootCurrent)
{
    StartLogging(false, "1", nullptr, "x", nullptr, "unit");
    std::string root = RootDir;
    ASSERT_EQ(::mkdir((root + "/elsewhere").c_str(), 0700), 0);
    auto calls = {+[] { LogMessage("m", 0); }, +[] { LogInfo("i", 0, false); }, +[] { LogInfoStr("s", 0, false); },
                  +[] { GetLogTime(); }};
    for (auto call : calls) {
        ASSERT_EQ(::chdir((root + "/elsewhere").c_str()), 0);
        call();
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        EXPECT_EQ(std::string(cwd), root);
    }
}

TEST_F(LogTest, GetLogTimeReadsTheLogsStopwatch)
{
    StartLogging(false, "1", nullptr, "x", nullptr, "unit");
    SetLogTime(*ErrorLog, 5000.0);
    FakeCounterNs += kNsPerSecond / 4;
    EXPECT_DOUBLE_EQ(GetLogTime(), 5000.25);
    LogLock writers{*ErrorLog};
    HeldElsewhere busy(writers);
    EXPECT_EQ(GetLogTime(), -1.0);
    EXPECT_EQ(LogStopwatchTime(), -1.0);
}

TEST_F(LogTest, StopwatchTimeAloneLeavesTheCurrentFolder)
{
    StartLogging(false, "1", nullptr, "x", nullptr, "unit");
    SetLogTime(*ErrorLog, 7000.0);
    const std::string elsewhere = std::string(RootDir) + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::chdir(elsewhere.c_str()), 0);
    EXPECT_DOUBLE_EQ(LogStopwatchTime(), 7000.0);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), elsewhere);
}

TEST_F(LogTest, LocationAndTextLineEntries)
{
    StartLogging(true, "1", nullptr, "x", nullptr, "unit");
    SetLogTime(*ErrorLog, 86400.5);
    LogWithLocation("driver/core\\qm48class.cpp", 412, "SetFreq", "BUSY stuck", 255);
    EXPECT_STREQ(ErrorLog->LastLine(), "000255  001:00:00:00.500000  [qm48class.cpp:412 SetFreq()] BUSY stuck\r\n");
    LogWithLocation(nullptr, 4000000000U, nullptr, "m", 0);
    EXPECT_STREQ(ErrorLog->LastLine(), "000000  001:00:00:00.500000  [:400000000 ()] m\r\n");   // width 9 cuts
    LogTextLine("report", 0, false);
    EXPECT_STREQ(ErrorLog->LastLine(), "000000  001:00:00:00.500000  report\r\n\r\n");
}

// ---------------------------------------------------------------- boxes and sounds

struct BoxCall {
    std::string text, caption;
    BoxIcon icon;
};
std::vector<BoxCall> Boxes;
BoxResult RecordBox(const std::string& text, const std::string& caption, BoxIcon icon, BoxButtons)
{
    Boxes.push_back({text, caption, icon});
    return BoxResult::Ok;
}

TEST_F(LogTest, BoxesOfTheLogFunctionsWithAndWithoutALog)
{
    ::unsetenv("QM48_NO_BOXES");   // reach the hook; it records and returns at once
    SetMessageBoxHook(RecordBox);
    Boxes.clear();

    LogInfo("no log: no box", 0, true);
    EXPECT_TRUE(Boxes.empty());
    LogWarning("warned", 1, true);
    LogError("failed", 255, true);
    LogTextLine("text", 0, true);
    ASSERT_EQ(Boxes.size(), 3U);
    EXPECT_EQ(Boxes[0].caption, "WARNING");
    EXPECT_EQ(Boxes[0].icon, BoxIcon::Warning);
    EXPECT_EQ(Boxes[1].caption, "ERROR");
    EXPECT_EQ(Boxes[1].icon, BoxIcon::Error);
    EXPECT_EQ(Boxes[2].caption, "INFO");

    Boxes.clear();
    StartLogging(false, "1", nullptr, "x", nullptr, "unit");
    LogInfo("with log", 0, true);
    LogWarning("quiet warning", 1, false);
    ASSERT_EQ(Boxes.size(), 1U);
    EXPECT_EQ(Boxes[0].text, "with log");
    EXPECT_EQ(Boxes[0].caption, "INFO");
    EXPECT_EQ(Boxes[0].icon, BoxIcon::Information);
    std::string log = ReadFile(ErrorLog->FileName());
    EXPECT_NE(log.find("000000  001:00:00:00.000000  with log\r\n"), std::string::npos);
    EXPECT_NE(log.find("000001  001:00:00:00.000000  quiet warning\r\n"), std::string::npos);
}

// ---------------------------------------------------------------- Ctimeclass and Ctimerclass

TEST_F(LogTest, SetTimeClampsAndMarksValidity)
{
    Ctimerclass w;
    struct Case {
        double x;
        double stored;
        bool valid;
    } cases[] = {
        {5.0, 5.0, true},       {0.0, 0.0, true},  {31708800.0, 31708800.0, true},
        {31708801.0, 31708800.0, false}, {-1.0, 0.0, false}, {std::nan(""), 0.0, false},
    };
    double previous = w.Time;
    for (const Case& c : cases) {
        w.SetTime(c.x);
        EXPECT_EQ(w.Time, c.stored) << c.x;
        EXPECT_EQ(w.TimeValid, c.valid) << c.x;
        EXPECT_EQ(w.PreviousTime, previous) << c.x;
        previous = w.Time;
    }
}

TEST_F(LogTest, StopwatchFollowsTheCounterNotTheWallClock)
{
    FakeLocal = 1000.0;
    FakeCounterNs = 100 * kNsPerSecond;
    Ctimerclass w;
    EXPECT_EQ(w.Time, 1000.0);   // UpdateTime at construction
    FakeCounterNs += 2500 * kNsPerSecond / 1000;
    FakeLocal = 9999.0;   // a manual clock change after the start
    EXPECT_DOUBLE_EQ(w.GetTime(), 1002.5);
    EXPECT_DOUBLE_EQ(w.Elapsed(), 2.5);
    FakeCounterNs -= 5 * kNsPerSecond;   // the absolute difference is taken
    EXPECT_DOUBLE_EQ(w.Elapsed(), 2.5);
    w.UpdateTime();
    EXPECT_DOUBLE_EQ(w.Time, 1002.5);
    w.Start();
    EXPECT_DOUBLE_EQ(w.GetTime(), 9999.0);
    FakeCounterNs = -1;   // a failed counter read counts one second
    EXPECT_DOUBLE_EQ(w.Elapsed(), 1.0);
}

TEST_F(LogTest, SnapshotSplitsTheTimeOfYear)
{
    FakeLocal = 45 * 86400.0 + 13 * 3600 + 5 * 60 + 7.25;
    Ctimeclass snap;
    EXPECT_TRUE(snap.TimeValid);
    EXPECT_EQ(snap.Day, 45);
    EXPECT_EQ(snap.Hour, 13);
    EXPECT_EQ(snap.Minute, 5);
    EXPECT_EQ(snap.Second, 7);
    EXPECT_EQ(snap.Millisecond, 250);
    EXPECT_GE(snap.Year, 2024);
    EXPECT_TRUE(snap.Month >= 0 && snap.Month <= 11);
    EXPECT_EQ(snap.Week, snap.YearDay / 7);
    EXPECT_TRUE(snap.Weekday >= 0 && snap.Weekday <= 6);
}

TEST(SecondsOfYear, FromTheLocalCalendar)
{
    EXPECT_EQ(SecondsOfYearOf(2013, 1, 1, 0, 0, 0, 0), 86400.0);
    EXPECT_DOUBLE_EQ(SecondsOfYearOf(2012, 12, 31, 23, 59, 59, 999), 366 * 86400.0 + 86399.999);
    EXPECT_DOUBLE_EQ(SecondsOfYearOf(2013, 3, 1, 1, 0, 0, 500), 60 * 86400.0 + 3600.5);
    EXPECT_EQ(SecondsOfYearOf(2013, 1, 1, -48, 0, 0, 0), 0.0);   // below 0
    double now = SecondsOfYear();   // the real local clock
    EXPECT_GE(now, 86400.0);
    EXPECT_LE(now, 367 * 86400.0);
    SetLocalClockHook(+[] { return 4e7; });
    EXPECT_EQ(SecondsOfYear(), 0.0);
    SetLocalClockHook(nullptr);
}

// The test machines run in UTC, where a mix-up of local and UTC readings cannot show: fixed zones
// east and west of it (POSIX rules, no time-zone data needed), with a half-hour offset.
TEST(SecondsOfYear, FollowsTheLocalZoneWhileTheSnapshotsCalendarIsUtc)
{
    const char* saved = std::getenv("TZ");
    const std::string previous = saved != nullptr ? saved : "";
    const struct {
        const char* tz;
        long offsetSeconds;  // local time minus UTC
    } zones[] = {{"QMT-5:30", 5 * 3600 + 1800}, {"QWT+9:30", -(9 * 3600 + 1800)}};
    for (const auto& zone : zones) {
        ::setenv("TZ", zone.tz, 1);
        ::tzset();
        bool checked = false;
        for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
            // The precise clock, as the log reads it: time() follows the coarse clock, which may
            // still show the last second when the precise one has passed into the next.
            const auto now = [] {
                timespec t{};
                ::clock_gettime(CLOCK_REALTIME, &t);
                return static_cast<time_t>(t.tv_sec);
            };
            const time_t before = now();
            const double seconds = SecondsOfYear();
            Ctimeclass snap;
            if (now() != before) continue;  // a second boundary passed: again
            const time_t shifted = before + zone.offsetSeconds;
            std::tm local{};
            std::tm utc{};
            ASSERT_NE(::gmtime_r(&shifted, &local), nullptr);
            ASSERT_NE(::gmtime_r(&before, &utc), nullptr);
            const double expected = SecondsOfYearOf(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                                    local.tm_hour, local.tm_min, local.tm_sec, 0);
            EXPECT_GE(seconds, expected) << zone.tz;
            EXPECT_LT(seconds, expected + 1.0) << zone.tz;
            EXPECT_EQ(snap.Hour, local.tm_hour) << zone.tz;
            EXPECT_EQ(snap.Minute, local.tm_min) << zone.tz;
            EXPECT_EQ(snap.Year, utc.tm_year + 1900) << zone.tz;
            EXPECT_EQ(snap.Month, utc.tm_mon) << zone.tz;
            EXPECT_EQ(snap.YearDay, utc.tm_yday) << zone.tz;
            EXPECT_EQ(snap.Weekday, utc.tm_wday) << zone.tz;
            checked = true;
        }
        EXPECT_TRUE(checked) << zone.tz;
    }
    if (saved != nullptr)
        ::setenv("TZ", previous.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(MessageBoxes, DisabledBoxesAreLoggedAndAnsweredWithoutTheHook)
{
    ASSERT_STREQ(std::getenv("QM48_NO_BOXES"), "1");
    SetMessageBoxHook(+[](const std::string&, const std::string&, BoxIcon, BoxButtons) -> BoxResult {
        ADD_FAILURE() << "a disabled box reached its back end";
        return BoxResult::Cancel;
    });
    EXPECT_EQ(ShowMessageBox("t", "c", BoxIcon::Question, BoxButtons::YesNo), BoxResult::Yes);
    EXPECT_EQ(ShowMessageBox("t", "c", BoxIcon::Warning, BoxButtons::OkCancel), BoxResult::Ok);
    std::string value = "initial";
    EXPECT_TRUE(ShowInputBox("c", "p", value));
    EXPECT_EQ(value, "initial");
    SetMessageBoxHook(nullptr);
}

TEST(MessageBoxes, DefaultBackEndAnswersAtOnce)
{
    ::unsetenv("QM48_NO_BOXES");
    EXPECT_EQ(ShowMessageBox("t", "c", BoxIcon::None, BoxButtons::YesNoCancel), BoxResult::Yes);
    EXPECT_EQ(ShowMessageBox("t", "c", BoxIcon::None, BoxButtons::Ok), BoxResult::Ok);
    ::setenv("QM48_NO_BOXES", "1", 1);
}

}  // namespace

namespace {

TEST(LocalTimedMutex, RecursiveForItsOwnerAndDeafToOtherThreadsReleases)
{
    LocalTimedMutex m;
    m.unlock();   // not owned: no effect, as after creation
    ASSERT_TRUE(m.try_lock_for(std::chrono::milliseconds(0)));
    ASSERT_TRUE(m.try_lock_for(std::chrono::milliseconds(0)));   // recursive
    auto otherThreadGets = [&m] {
        bool got = false;
        std::thread([&] {
            m.unlock();   // a release by a non-owner must not free it
            got = m.try_lock_for(std::chrono::milliseconds(20));
            if (got)
                m.unlock();
        }).join();
        return got;
    };
    EXPECT_FALSE(otherThreadGets());
    m.unlock();
    EXPECT_FALSE(otherThreadGets());   // still held once
    m.unlock();
    EXPECT_TRUE(otherThreadGets());
}

}  // namespace
