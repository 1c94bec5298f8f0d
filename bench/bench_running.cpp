// The real Qm48V3 on the card model (8 streams) under the server stand-in, left running for a
// fixed time (QM48_BENCH_SECONDS, default 20, after QM48_BENCH_SETTLE, default 3), with 0 and
// with 8 stream panels open, offscreen and, when /usr/bin/Xvfb exists, under a private Xvfb.
// Reported from /proc: CPU share of one core (utime + stime), wake-ups a second (context
// switches of every thread, and per thread with its name and the call it waits in), read and
// write calls a second (syscr + syscw), and every system call a second where `perf stat` can
// count them (counting adds a little to every call; QM48_BENCH_PERF=0 leaves it out). Also the
// start-up: from the program's start to the state running, and to its remote control listening.
//
// A panel case counts only when the panels are seen open: the program's own view of them
// (the server's load-project message records which panels are visible in the last-state file
// the program writes as it ends) and, under X, the viewable top-level windows.
//
// BM_StuckRadio: the same program with card 1's radio 2 stuck BUSY (see there), beside a healthy
// start in the same run.
#include "benchprogram.h"
#include "platform/process.h"
#include "receiver/hwdataarea.h"
#include "support/tcpclientloop.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using benchprogram::EnvInt;
using benchprogram::Qm48V3Path;

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The number after "key:" in a /proc text of "key: value" lines, 0 when absent.
uint64_t Field(const std::string& text, const std::string& key)
{
    const size_t at = ("\n" + text).find("\n" + key + ":");
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + key.size() + 1, nullptr, 10);
}

struct ThreadSample {
    std::string name;
    uint64_t switches = 0;
    std::string waitsIn;  // the system call it was blocked in when sampled
};

// The x86-64 numbers of the calls a waiting thread is usually found in.
std::string CallName(const std::string& syscallLine)
{
    static const std::map<long, const char*> names{
        {0, "read"},           {1, "write"},         {7, "poll"},          {23, "select"},
        {35, "nanosleep"},     {45, "recvfrom"},     {47, "recvmsg"},      {61, "wait4"},
        {202, "futex"},        {230, "clock_nanosleep"}, {232, "epoll_wait"}, {270, "pselect6"},
        {271, "ppoll"},        {281, "epoll_pwait"}, {441, "epoll_pwait2"}};
    if (syscallLine.empty() || syscallLine[0] < '0' || syscallLine[0] > '9')
        return syscallLine.rfind("running", 0) == 0 ? "running" : "?";
    const long number = std::strtol(syscallLine.c_str(), nullptr, 10);
    const auto it = names.find(number);
    return it != names.end() ? it->second : "call " + std::to_string(number);
}

struct Sample {
    Clock::time_point at;
    uint64_t userTicks = 0;
    uint64_t systemTicks = 0;
    uint64_t reads = 0;
    uint64_t writes = 0;
    std::map<int, ThreadSample> threads;  // by thread id
};

bool TakeSample(pid_t pid, Sample& s)
{
    const std::string base = "/proc/" + std::to_string(pid);
    s.at = Clock::now();
    // Fields after the name in parentheses: state is field 3, utime 14 and stime 15.
    const std::string stat = ReadFile(base + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f;
    for (std::string v; fields >> v;)
        f.push_back(v);
    if (f.size() < 13)
        return false;
    s.userTicks = std::stoull(f[11]);
    s.systemTicks = std::stoull(f[12]);
    const std::string io = ReadFile(base + "/io");
    s.reads = Field(io, "syscr");
    s.writes = Field(io, "syscw");
    s.threads.clear();
    DIR* tasks = ::opendir((base + "/task").c_str());
    if (tasks == nullptr)
        return false;
    while (const dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        const std::string task = base + "/task/" + e->d_name;
        const std::string status = ReadFile(task + "/status");
        ThreadSample t;
        t.name = ReadFile(task + "/comm");
        while (!t.name.empty() && t.name.back() == '\n')
            t.name.pop_back();
        t.switches = Field(status, "voluntary_ctxt_switches") + Field(status, "nonvoluntary_ctxt_switches");
        t.waitsIn = CallName(ReadFile(task + "/syscall"));
        s.threads[std::atoi(e->d_name)] = t;
    }
    ::closedir(tasks);
    return true;
}

// Runs argv (no shell) and returns what it wrote on its standard output; "" when it failed.
std::string Capture(const std::vector<std::string>& args)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int rc = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; rc == 0 && (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (rc == 0)
        ::waitpid(child, &status, 0);
    return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

// A private X server on the first free display from :90, ended by its id.
class PrivateX {
public:
    bool Start()
    {
        for (int n = 90; n < 200 && pid_ < 0; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            pid_ = platform::StartProcess(
                {"/usr/bin/Xvfb", ":" + std::to_string(n), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"}, false);
            if (pid_ <= 0)
                return false;
            if (tcploop::WaitFor(10000, [&] { return Accepts(socket) || platform::WaitProcess(pid_, 0); })
                && ::kill(pid_, 0) == 0 && Accepts(socket)) {
                display_ = ":" + std::to_string(n);
                return true;
            }
            End();  // lost the display to another server starting at the same time: next one
        }
        return false;
    }
    void End()
    {
        if (pid_ > 0)
            platform::EndProcess(pid_, 5000);
        pid_ = -1;
    }
    ~PrivateX() { End(); }
    const std::string& Display() const { return display_; }
    pid_t Pid() const { return pid_; }

private:
    static bool Accepts(const std::string& path)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }
    pid_t pid_ = -1;
    std::string display_;
};

// Viewable top-level windows on the X display in DISPLAY, by title.
std::vector<std::string> ViewableWindows()
{
    std::vector<std::string> titles;
    std::istringstream children(Capture({"/usr/bin/xwininfo", "-root", "-children"}));
    for (std::string line; std::getline(children, line);) {
        const size_t id = line.find("0x");
        if (id == std::string::npos || line.find("children") != std::string::npos ||
            line.find("Root window") != std::string::npos || line.find("Parent window") != std::string::npos)
            continue;
        const std::string window = line.substr(id, line.find(' ', id) - id);
        const std::string info = Capture({"/usr/bin/xwininfo", "-id", window});
        if (info.find("Map State: IsViewable") == std::string::npos)
            continue;
        const size_t open = line.find('"');
        const size_t end = open == std::string::npos ? open : line.find('"', open + 1);
        const bool named = open != std::string::npos && end != std::string::npos;
        titles.push_back(named ? line.substr(open + 1, end - open - 1) : "(no name)");
    }
    return titles;
}

// Every system call of the process while `seconds` pass, counted by perf; -1 where perf
// cannot count here.
class SyscallCount {
public:
    void Start(pid_t pid, int seconds, const std::string& outFile)
    {
        out_ = outFile;
        if (fs::exists("/usr/bin/perf"))
            pid_ = platform::StartProcess({"/usr/bin/perf", "stat", "-x", ",", "-e", "raw_syscalls:sys_enter", "-o",
                                           out_, "-p", std::to_string(pid), "--", "/bin/sleep",
                                           std::to_string(seconds)},
                                          false);
    }
    long long Finish()
    {
        if (pid_ <= 0)
            return -1;
        int status = 0;
        if (!platform::WaitProcess(pid_, 30000, &status))
            platform::EndProcess(pid_, 1000);
        pid_ = -1;
        std::istringstream lines(ReadFile(out_));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("raw_syscalls:sys_enter") != std::string::npos && !line.empty() &&
                line[0] >= '0' && line[0] <= '9')
                return std::atoll(line.c_str());
        }
        return -1;
    }
    ~SyscallCount()
    {
        if (pid_ > 0)
            platform::EndProcess(pid_, 1000);
    }

private:
    pid_t pid_ = -1;
    std::string out_;
};

void BM_Running(benchmark::State& state)
{
    const bool underX = state.range(0) != 0;
    const int panels = static_cast<int>(state.range(1));
    const int seconds = EnvInt("QM48_BENCH_SECONDS", 20);
    const int settle = EnvInt("QM48_BENCH_SETTLE", 3);
    const std::string where = underX ? "under Xvfb" : "offscreen";
    const std::string tag = std::to_string(::getpid()) + "_" + (underX ? "x" : "o") + std::to_string(panels);
    const std::string root = (fs::temp_directory_path() / ("qm48-bench-running-" + tag)).string();

    for (auto _ : state) {
        PrivateX x;
        if (underX) {
            if (!fs::exists("/usr/bin/Xvfb")) {
                state.SkipWithError("no /usr/bin/Xvfb");
                break;
            }
            if (!x.Start()) {
                state.SkipWithError("Xvfb did not start");
                break;
            }
            ::setenv("DISPLAY", x.Display().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        } else {
            ::unsetenv("DISPLAY");
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        fs::remove_all(root);
        fs::create_directories(root);
        fs::current_path(root);
        ::setenv("QM48_NAME_PREFIX", ("benchrun" + tag + "_").c_str(), 1);
        ::setenv("QM48_NO_BOXES", "1", 1);

        tcploop::Qm48V3WithRemote program;
        tcploop::StartOptions options;
        options.panels = panels;
        options.pollMs = 1;
        const uint16_t port = tcploop::FreePort();
        if (!program.Start(Qm48V3Path(), root, port, "127.0.0.1", options)) {
            state.SkipWithError("Qm48V3 did not start");
            break;
        }
        // Where start-up goes: the process's processor time until the state turned to running,
        // and the main thread's time on a processor and waiting for one (the rest of its wall
        // time it slept or waited for another thread, a file or the server link).
        Sample started;
        TakeSample(program.pid, started);
        const std::string mainSchedule = ReadFile("/proc/" + std::to_string(program.pid) + "/task/" +
                                                  std::to_string(program.pid) + "/schedstat");
        double mainRunS = 0;
        double mainQueueS = 0;
        std::sscanf(mainSchedule.c_str(), "%lf %lf", &mainRunS, &mainQueueS);
        const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
        const double startCpuS = static_cast<double>(started.userTicks + started.systemTicks) / tick;
        std::this_thread::sleep_for(std::chrono::seconds(settle));
        const std::vector<std::string> windowsBefore = underX ? ViewableWindows() : std::vector<std::string>{};

        Sample before;
        Sample after;
        Sample serverBefore;
        Sample serverAfter;
        SyscallCount perf;
        const char* perfWanted = std::getenv("QM48_BENCH_PERF");
        if (perfWanted == nullptr || std::string(perfWanted) != "0")
            perf.Start(program.pid, seconds, root + "/perf.txt");
        const bool sampled = TakeSample(program.pid, before);
        const bool serverSampled = underX && TakeSample(x.Pid(), serverBefore);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const bool sampledAfter = sampled && TakeSample(program.pid, after);
        const bool serverSampledAfter = serverSampled && TakeSample(x.Pid(), serverAfter);
        const long long allCalls = perf.Finish();
        const std::vector<std::string> windows = underX ? ViewableWindows() : std::vector<std::string>{};
        const bool alive = program.Alive();

        const pid_t pid = program.pid;
        const int recorded = program.StopCountingVisiblePanels();
        x.End();

        if (!sampledAfter || !alive) {
            state.SkipWithError("Qm48V3 ended during the measurement");
            break;
        }
        const double wall = std::chrono::duration<double>(after.at - before.at).count();
        const double userPct = 100.0 * static_cast<double>(after.userTicks - before.userTicks) / tick / wall;
        const double systemPct = 100.0 * static_cast<double>(after.systemTicks - before.systemTicks) / tick / wall;
        struct PerThread {
            int tid;
            std::string label;
            uint64_t switches;
        };
        std::vector<PerThread> threads;
        uint64_t switches = 0;
        for (const auto& [tid, t] : after.threads) {
            const auto was = before.threads.find(tid);
            // A thread started during the run counts from zero.
            const uint64_t d = t.switches - (was != before.threads.end() ? was->second.switches : 0);
            threads.push_back({tid, t.name + (tid == pid ? " (main)" : "") + ", in " + t.waitsIn, d});
            switches += d;
        }
        std::sort(threads.begin(), threads.end(), [](const auto& a, const auto& b) { return a.switches > b.switches; });
        const double rwPerS = static_cast<double>((after.reads - before.reads) + (after.writes - before.writes)) / wall;

        std::printf("\nQm48V3 %s, %d panel%s asked (8 streams on the card model), %d s after %d s settle; "
                    "load average at the end %s",
                    where.c_str(), panels, panels == 1 ? "" : "s", seconds, settle,
                    ReadFile("/proc/loadavg").substr(0, 14).c_str());
        std::printf("\n  start-up: state running after %.3f s, remote control listening after %.3f s; by then %.3f s "
                    "of processor time, the main thread %.3f s on a processor and %.3f s waiting for one\n",
                    program.runningAfterS, program.listeningAfterS, startCpuS, mainRunS / 1e9, mainQueueS / 1e9);
        std::printf("  panels: %d recorded visible by the program", recorded);
        if (underX) {
            std::printf("; %zu viewable top-level windows before, %zu after:", windowsBefore.size(), windows.size());
            for (const std::string& w : windows)
                std::printf(" \"%s\"", w.c_str());
        }
        std::printf("\n");
        // The table's targets: offscreen without panels, and with 8 panels under X.
        const char* cpuTarget = !underX && panels == 0   ? " (target <= 1 %)"
                                : underX && panels == 8 ? " (target <= 2 %)"
                                                        : "";
        std::printf("  CPU: %.2f %% of one core%s (user %.2f %%, system %.2f %%)\n", userPct + systemPct, cpuTarget,
                    userPct, systemPct);
        std::printf("  wake-ups: %.1f /s%s (context switches, voluntary + involuntary, of every thread), by thread:\n",
                    static_cast<double>(switches) / wall, underX && panels == 8 ? " (target <= 60)" : "");
        for (const PerThread& t : threads)
            std::printf("      %7d %-40s %9.1f /s\n", t.tid, t.label.c_str(), static_cast<double>(t.switches) / wall);
        if (serverSampledAfter)
            std::printf("  the X server meanwhile: %.2f %% of one core\n",
                        100.0 *
                            static_cast<double>(serverAfter.userTicks + serverAfter.systemTicks -
                                                serverBefore.userTicks - serverBefore.systemTicks) /
                            tick / std::chrono::duration<double>(serverAfter.at - serverBefore.at).count());
        std::printf("  read and write calls (syscr + syscw of /proc/PID/io): %.1f /s\n", rwPerS);
        if (allCalls >= 0)
            std::printf("  every system call (perf raw_syscalls:sys_enter): %.1f /s\n",
                        static_cast<double>(allCalls) / seconds);
        else
            std::printf("  every system call: not counted (perf missing, refused, or QM48_BENCH_PERF=0)\n");

        state.counters["cpu_pct"] = userPct + systemPct;
        state.counters["wakeups_per_s"] = static_cast<double>(switches) / wall;
        state.counters["rw_calls_per_s"] = rwPerS;
        state.counters["syscalls_per_s"] = allCalls >= 0 ? static_cast<double>(allCalls) / seconds : -1;
        state.counters["running_s"] = program.runningAfterS;
        state.counters["start_cpu_s"] = startCpuS;
        state.counters["listening_s"] = program.listeningAfterS;
        state.counters["panels_seen"] = recorded;

        const int expectedWindows = static_cast<int>(windowsBefore.size());
        if (const std::string mismatch = benchprogram::PanelsMismatch(panels, recorded); !mismatch.empty())
            state.SkipWithError(mismatch.c_str());
        else if (underX && static_cast<int>(windows.size()) != expectedWindows)
            state.SkipWithError("the viewable windows changed during the measurement");
        else if (underX && std::count_if(windows.begin(), windows.end(), [](const std::string& w) {
                               return w.rfind("Qm48P3 Card ", 0) == 0;
                           }) != panels)
            state.SkipWithError("the panel windows under X are not the panels asked for");
    }
    std::error_code ec;
    fs::current_path("/", ec);
    fs::remove_all(root, ec);
}

// One stuck radio against a healthy start, offscreen, no panel: card 1's radio 2 sticks BUSY
// (the card model's StuckBusy=2) QM48_BENCH_STUCK_AFTER_MS after the library's load began
// (default 1500: card 1 has opened whole, the scan and the start-up's setups are still to come). For each
// start: the time to the remote control listening, then for QM48_BENCH_STUCK_SECONDS (default 10)
// after QM48_BENCH_SETTLE requests on healthy streams every 10 ms (a query of stream 1 and a
// setting of stream 3, in turns): their round trips from when each fell due, and the longest gap between two status
// polls the program publishes (the poll runs every 100 ms on the GUI thread, so a longer gap is
// that thread held). QM48_BENCH_PROGRAM names another Qm48V3 to measure (an older build: it
// loads the driver library beside it). QM48_BENCH_KEEP_ROOT keeps the run's folder and its logs.
void BM_StuckRadio(benchmark::State& state)
{
    const bool stuck = state.range(0) != 0;
    const int seconds = EnvInt("QM48_BENCH_STUCK_SECONDS", 10);
    const int settle = EnvInt("QM48_BENCH_SETTLE", 3);
    const int stuckAfterMs = EnvInt("QM48_BENCH_STUCK_AFTER_MS", 1500);
    const char* other = std::getenv("QM48_BENCH_PROGRAM");
    const std::string program = other != nullptr && *other != '\0' ? std::string(other) : Qm48V3Path();
    const std::string tag = std::to_string(::getpid()) + (stuck ? "_stuck" : "_healthy");
    const std::string root = (fs::temp_directory_path() / ("qm48-bench-stuck-" + tag)).string();

    for (auto _ : state) {
        ::unsetenv("DISPLAY");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        fs::remove_all(root);
        fs::create_directories(root);
        fs::current_path(root);
        ::setenv("QM48_NAME_PREFIX", ("benchstuck" + tag + "_").c_str(), 1);
        ::setenv("QM48_NO_BOXES", "1", 1);

        tcploop::Qm48V3WithRemote qm48;
        tcploop::StartOptions options;
        options.pollMs = 1;
        options.startLimitS = 240;   // an old build sits out every wait of the setups
        if (stuck)
            options.modelKeys = {{"Board0", "StuckBusy", "2"}, {"Board0", "StuckBusyAfterMs", std::to_string(stuckAfterMs)}};
        const uint16_t port = tcploop::FreePort();
        if (!qm48.Start(program, root, port, "127.0.0.1", options)) {
            state.SkipWithError("Qm48V3 did not start");
            break;
        }
        int fd = -1;
        tcploop::WaitFor(10000, [&] { return (fd = tcploop::Connect(port)) >= 0; });
        if (fd < 0) {
            state.SkipWithError("no remote control");
            break;
        }
        // The query's reply size, learned once (the reply holds the frequency as text).
        std::string reply;
        const timeval limit{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        tcploop::SendAll(fd, "FRQ1");
        tcploop::ReadTo(fd, reply, 1, 30000);
        while (tcploop::ReadTo(fd, reply, reply.size() + 1, 300)) {
        }
        const size_t querySize = reply.size();
        std::this_thread::sleep_for(std::chrono::seconds(settle));

        // Paced as a controller asks, one request every 10 ms, each timed from when it was due:
        // a request held behind a stall counts all of its wait, and so does every one that fell
        // due meanwhile (a loop that only times what it sends sees one slow request per stall).
        std::vector<double> trips;
        double lastPoll = 0;
        qm48.server.ReadDataArea(hwdata::PollTimeOffset(0), &lastPoll, sizeof lastPoll);
        Clock::time_point lastPollSeen = Clock::now();
        double longestGapS = 0;
        bool failed = false;
        const auto pace = std::chrono::milliseconds(10);
        const auto first = Clock::now();
        const auto end = first + std::chrono::seconds(seconds);
        for (int i = 0; !failed; ++i) {
            const auto due = first + i * pace;
            if (due >= end)
                break;
            std::this_thread::sleep_until(due);
            const bool query = i % 2 == 0;
            const std::string request = query ? "FRQ1" : (i % 4 == 1 ? "ATC3=2" : "ATC3=3");
            const size_t size = query ? querySize : 1;
            reply.clear();
            failed = !tcploop::SendAll(fd, request) || !tcploop::ReadTo(fd, reply, size, 30000);
            const auto t1 = Clock::now();
            trips.push_back(std::chrono::duration<double, std::milli>(t1 - due).count());
            double poll = 0;
            qm48.server.ReadDataArea(hwdata::PollTimeOffset(0), &poll, sizeof poll);
            if (poll != lastPoll) {
                longestGapS = std::max(longestGapS, std::chrono::duration<double>(t1 - lastPollSeen).count());
                lastPoll = poll;
                lastPollSeen = t1;
            }
        }
        longestGapS = std::max(longestGapS, std::chrono::duration<double>(Clock::now() - lastPollSeen).count());
        ::close(fd);
        const bool alive = qm48.Alive();
        qm48.Stop();

        // What the library's log says of BUSY (its file lies in the root's log folder), and how
        // long the first BUSY wait that gave up took here: nothing is logged while it runs, so
        // from the entry before its line to its line.
        int busyLines = 0;
        double firstWaitS = -1;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root + "/SYSTEM/ERLOGS", ec)) {
            if (e.path().filename().string().rfind("Qm48P3_DLL", 0) != 0)
                continue;
            std::istringstream lines(ReadFile(e.path().string()));
            double previousAt = -1;
            for (std::string line; std::getline(lines, line);) {
                // An entry starts "CODE  DDD:HH:MM:SS.ffffff  "; continuation lines do not.
                int day = 0, hour = 0, minute = 0;
                double second = 0;
                const bool entry = std::sscanf(line.c_str(), "%*d %d:%d:%d:%lf", &day, &hour, &minute, &second) == 4;
                const double at = ((day * 24.0 + hour) * 60.0 + minute) * 60.0 + second;
                if (line.find("BUSY") != std::string::npos) {
                    ++busyLines;
                    if (firstWaitS < 0 && entry && previousAt >= 0)
                        firstWaitS = at - previousAt;
                }
                if (entry)
                    previousAt = at;
            }
        }

        if (failed || !alive || trips.empty()) {
            state.SkipWithError(failed ? "a request went unanswered" : "Qm48V3 ended during the measurement");
            break;
        }
        std::sort(trips.begin(), trips.end());
        const double median = trips[trips.size() / 2];
        const double p99 = trips[std::min(trips.size() - 1, trips.size() * 99 / 100)];
        std::printf("\nQm48V3 (%s) offscreen, %s, %d s after %d s settle:\n", program.c_str(),
                    stuck ? ("card 1 radio 2 stuck BUSY after " + std::to_string(stuckAfterMs) + " ms").c_str()
                          : "every radio healthy",
                    seconds, settle);
        std::printf("  start-up: state running after %.3f s, remote control listening after %.3f s\n", qm48.runningAfterS,
                    qm48.listeningAfterS);
        std::printf("  %zu requests on healthy streams, one due every 10 ms: round trip from due median %.2f ms, p99 %.2f ms (target <= 50), "
                    "longest %.2f ms\n",
                    trips.size(), median, p99, trips.back());
        std::printf("  longest gap between two published status polls: %.3f s (every 0.1 s when nothing holds the "
                    "GUI thread)\n",
                    longestGapS);
        std::printf("  lines of the library's log that say BUSY: %d", busyLines);
        if (firstWaitS >= 0)
            std::printf("; the first BUSY wait that gave up took %.3f s", firstWaitS);
        std::printf("\n");
        state.counters["listening_s"] = qm48.listeningAfterS;
        state.counters["running_s"] = qm48.runningAfterS;
        state.counters["trip_median_ms"] = median;
        state.counters["trip_p99_ms"] = p99;
        state.counters["trip_max_ms"] = trips.back();
        state.counters["poll_gap_max_s"] = longestGapS;
        state.counters["busy_lines"] = busyLines;
        state.counters["first_wait_s"] = firstWaitS;
    }
    std::error_code ec;
    fs::current_path("/", ec);
    if (std::getenv("QM48_BENCH_KEEP_ROOT") == nullptr)
        fs::remove_all(root, ec);
    else
        std::printf("  the run's root folder is kept: %s\n", root.c_str());
}

}  // namespace

BENCHMARK(BM_StuckRadio)->ArgName("stuck")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK(BM_Running)
    ->ArgNames({"xvfb", "panels"})
    ->Args({0, 0})
    ->Args({0, 8})
    ->Args({1, 0})
    ->Args({1, 8})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
