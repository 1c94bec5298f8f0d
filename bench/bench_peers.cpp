// Remote control of the real Qm48V3 on the card model against many peers at once, over
// loopback: 300 clients that never read, 500 connections reset at once, the descriptors used
// up (a 128-descriptor limit from the start and 200 connections; a limit lowered to what the
// program holds while it runs), refused connects from 300 addresses, and a controller that
// reconnects while idle connections fill the client cap, or while a chatty crowd does. Figures: the
// program's memory growth, the longest reply after the reset, its CPU share while connections
// wait that it cannot take, whether a client is served once they close, whether the last-state
// file is written at SIGTERM, and the log's growth. QM48_BENCH_QM48V3 names another build's
// program, to compare with.
#include "benchprogram.h"
#include "support/peerload.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using peerload::Clock;
using peerload::CloseAll;
using peerload::CpuSeconds;
using peerload::Drain;
using peerload::MsSince;
using peerload::OpenDescriptors;
using peerload::ResidentKb;
using peerload::RoundTrip;

// A client that never reads, with a small receive buffer so replies pile up in the program.
int Silent(uint16_t port) { return peerload::ConnectWaiting(port, "127.0.0.1", 4096); }

std::string ProgramPath()
{
    const char* other = std::getenv("QM48_BENCH_QM48V3");
    return other != nullptr && *other != '\0' ? std::string(other) : benchprogram::Qm48V3Path();
}

uintmax_t LogBytes(const std::string& root)
{
    std::error_code ec;
    const uintmax_t n = fs::file_size(root + "/SYSTEM/ERLOGS/Qm48V3.Log", ec);
    return ec ? 0 : n;
}

// The program in a fresh root, with a served client; the case runs in between.
class Run {
public:
    // limit: the soft descriptor limit the program starts with (0: ours).
    explicit Run(const std::string& tag, rlim_t limit = 0)
        : root_((fs::temp_directory_path() / ("qm48-bench-peers-" + tag + "-" + std::to_string(::getpid()))).string())
    {
        fs::remove_all(root_);
        fs::create_directories(root_);
        fs::current_path(root_);
        port_ = tcploop::FreePort();
        rlimit own{};
        ::getrlimit(RLIMIT_NOFILE, &own);
        if (limit > 0) {
            rlimit lowered = own;
            lowered.rlim_cur = limit;
            ::setrlimit(RLIMIT_NOFILE, &lowered);  // the program takes it at its start
        }
        const bool started = program_.Start(ProgramPath(), root_, port_, "127.0.0.1");
        ::setrlimit(RLIMIT_NOFILE, &own);
        if (!started)
            return;
        tcploop::WaitFor(10000, [&] { return (fd_ = tcploop::Connect(port_)) >= 0; });
        ok_ = RoundTrip(fd_, "ATC1", "ATC1=", 10000) > 0;
        Drain(fd_, 200);
    }
    ~Run()
    {
        if (fd_ >= 0)
            ::close(fd_);
        program_.Stop();
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(root_, ec);
    }
    bool Ok() const { return ok_; }
    pid_t Pid() const { return program_.pid; }
    uint16_t Port() const { return port_; }
    int Fd() const { return fd_; }
    const std::string& Root() const { return root_; }
    std::string LastState() const { return root_ + LastStateFolder + LastStateFileName; }
    // SIGTERM: true when the program ended within 10 s.
    bool Terminate()
    {
        if (program_.pid <= 0 || ::kill(program_.pid, SIGTERM) != 0)
            return false;
        int status = 0;
        const bool ended =
            tcploop::WaitFor(10000, [&] { return ::waitpid(program_.pid, &status, WNOHANG) == program_.pid; });
        if (ended)
            program_.pid = -1;
        return ended;
    }

private:
    std::string root_;
    tcploop::Qm48V3WithRemote program_;
    uint16_t port_ = 0;
    int fd_ = -1;
    bool ok_ = false;
};

// 300 clients that never read while one client sends 64-item requests as fast as they are
// taken for 5 s (reading its replies): the program's memory growth, and afterwards a round trip.
void BM_SilentClients(benchmark::State& state)
{
    for (auto _ : state) {
        Run run("silent");
        if (!run.Ok()) {
            state.SkipWithError("the program did not start");
            return;
        }
        const long before = ResidentKb(run.Pid());
        std::vector<int> silent;
        for (int i = 0; i < state.range(0); ++i)
            if (const int fd = Silent(run.Port()); fd >= 0)
                silent.push_back(fd);
        Drain(run.Fd(), 500);
        std::string block;
        while (block.size() + 5 <= 1460)
            block += "STR1;";
        long peak = before;
        size_t sent = 0, offset = 0;
        char buffer[65536];
        const auto t0 = Clock::now();
        for (auto sampled = t0; MsSince(t0) < 5000;) {
            pollfd p{run.Fd(), POLLIN | POLLOUT, 0};
            if (::poll(&p, 1, 20) > 0) {
                if ((p.revents & POLLIN) && ::recv(run.Fd(), buffer, sizeof buffer, MSG_DONTWAIT) == 0)
                    break;
                if (p.revents & POLLOUT) {
                    const ssize_t n = ::send(run.Fd(), block.data() + offset, block.size() - offset,
                                             MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n > 0) {
                        sent += static_cast<size_t>(n);
                        offset = (offset + static_cast<size_t>(n)) % block.size();
                    }
                }
            }
            if (MsSince(sampled) > 50) {
                sampled = Clock::now();
                peak = std::max(peak, ResidentKb(run.Pid()));
            }
        }
        Drain(run.Fd(), 2000);
        peak = std::max(peak, ResidentKb(run.Pid()));
        state.counters["connected"] = static_cast<double>(silent.size());
        state.counters["sent_MB"] = static_cast<double>(sent) / (1 << 20);
        state.counters["growth_MB"] = static_cast<double>(peak - before) / 1024.0;
        state.counters["then_reply_ms"] = RoundTrip(run.Fd(), "ATC1", "ATC1=", 5000);
        CloseAll(silent, true);
    }
}

// Many connections that sent requests reset at once, then one client's replies for 3 s: the
// longest wait.
void BM_ResetAtOnce(benchmark::State& state)
{
    for (auto _ : state) {
        Run run("reset");
        if (!run.Ok()) {
            state.SkipWithError("the program did not start");
            return;
        }
        std::vector<int> peers;
        for (int i = 0; i < state.range(0); ++i)
            if (const int fd = tcploop::Connect(run.Port()); fd >= 0)
                peers.push_back(fd);
        Drain(run.Fd(), 1000);  // the program takes them all in
        // Each sends more than its queue holds, so the program reads it no more for a while
        // and learns of the reset only when a reply to it fails.
        std::string requests;
        while (requests.size() < 8192)
            requests += "STR1;";
        for (int fd : peers)
            ::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        CloseAll(peers, true);
        double worst = 0;
        int unanswered = 0;
        const auto t0 = Clock::now();
        while (MsSince(t0) < 3000) {
            const double t = RoundTrip(run.Fd(), "ATC1", "ATC1=", 5000);
            unanswered += t < 0;
            worst = std::max(worst, t < 0 ? 5000.0 : t);
            Drain(run.Fd(), 20);
        }
        state.counters["worst_reply_ms"] = worst;
        state.counters["unanswered"] = unanswered;
    }
}

// Out of descriptors: with a 128 limit from the start (arg 0) or a limit lowered to what the
// program holds plus 8 once it runs (arg 1), 200 connections wait. The program's CPU share for
// 3 s, a new client served once they have closed, and the last-state file at SIGTERM with 200
// connections holding the descriptors again.
void BM_DescriptorsUsedUp(benchmark::State& state)
{
    const bool lowered = state.range(0) == 1;
    for (auto _ : state) {
        Run run(lowered ? "fdlow" : "fd128", lowered ? 0 : 128);
        if (!run.Ok()) {
            state.SkipWithError("the program did not start");
            return;
        }
        if (lowered) {
            const rlimit l{OpenDescriptors(run.Pid()) + 8, OpenDescriptors(run.Pid()) + 8};
            ::prlimit(run.Pid(), RLIMIT_NOFILE, &l, nullptr);
        }
        std::vector<int> peers;
        for (int i = 0; i < 200; ++i)
            if (const int fd = Silent(run.Port()); fd >= 0)
                peers.push_back(fd);
        const double cpu0 = CpuSeconds(run.Pid());
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double share = (CpuSeconds(run.Pid()) - cpu0) / (MsSince(t0) / 1000.0);
        CloseAll(peers, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the program sees them go
        const int fresh = tcploop::Connect(run.Port());
        const double served = RoundTrip(fresh, "ATC1", "ATC1=", 5000);
        if (fresh >= 0)
            ::close(fresh);
        for (int i = 0; i < 200; ++i)
            if (const int fd = Silent(run.Port()); fd >= 0)
                peers.push_back(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::error_code ec;
        fs::remove(run.LastState(), ec);
        const bool ended = run.Terminate();
        state.counters["cpu_share"] = share;
        state.counters["served_again_ms"] = served;
        state.counters["ended"] = ended;
        state.counters["last_state_written"] = fs::exists(run.LastState());
        CloseAll(peers, true);
    }
}

// The client cap filled: 63 idle connections beside a controller's, all silent for just over a
// minute (a controller PC that lost power leaves its connection behind), then the controller
// connects again: milliseconds to its first reply (negative: never served), and whether the
// idle ones are still connected (one of them, which never made a request, gave way; the
// controller's old connection is left to keepalive).
void BM_IdleClientsGiveWay(benchmark::State& state)
{
    for (auto _ : state) {
        Run run("idle");
        if (!run.Ok()) {
            state.SkipWithError("the program did not start");
            return;
        }
        std::vector<int> idle;
        for (int i = 0; i < state.range(0); ++i)
            if (const int fd = tcploop::Connect(run.Port()); fd >= 0)
                idle.push_back(fd);
        std::this_thread::sleep_for(std::chrono::seconds(61));
        const int again = tcploop::Connect(run.Port());
        const double served = RoundTrip(again, "ATC1", "ATC1=", 5000);
        int stillOpen = 0;
        for (const int fd : idle) {
            pollfd p{fd, POLLIN, 0};
            char byte;
            stillOpen += ::poll(&p, 1, 0) == 0 || ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) > 0;
        }
        state.counters["reconnect_reply_ms"] = served;
        state.counters["idle_still_connected"] = stillOpen;
        if (again >= 0)
            ::close(again);
        CloseAll(idle, false);
    }
}

// Whether a connection is still open: the replies that wait on it are read, and no close
// follows them.
bool StillOpen(int fd)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = fd >= 0 ? ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) : 0;
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// The client cap filled by a crowd that talks without pause (each connection sends ";", which
// is refused, every 20 s) beside a controller that polls every 90 s; 75 s after the controller's
// last poll a newcomer connects. Figures: the newcomer's first reply (negative: never served),
// whether the controller's own connection was kept and its next poll answered, and, when it
// lost its place, whether its reconnect is served; the crowd members that gave way.
void BM_ChattyCrowdKeepsAController(benchmark::State& state)
{
    for (auto _ : state) {
        Run run("chatty");
        if (!run.Ok()) {
            state.SkipWithError("the program did not start");
            return;
        }
        const auto start = Clock::now();  // the controller's request at the start
        std::vector<int> crowd;
        for (int i = 0; i < state.range(0); ++i)
            if (const int fd = tcploop::Connect(run.Port()); fd >= 0)
                crowd.push_back(fd);
        const auto chatter = [&] {
            for (const int fd : crowd)
                tcploop::SendAll(fd, ";");
        };
        // The replies to the crowd are a byte each: they fit in every client's buffer unread.
        for (int second = 0; second <= 60; second += 20) {
            std::this_thread::sleep_until(start + std::chrono::seconds(second));
            chatter();
        }
        std::this_thread::sleep_until(start + std::chrono::seconds(75));
        const int newcomer = tcploop::Connect(run.Port());
        const double newcomerMs = RoundTrip(newcomer, "ATC1", "ATC1=", 5000);
        std::this_thread::sleep_until(start + std::chrono::seconds(80));
        chatter();
        std::this_thread::sleep_until(start + std::chrono::seconds(90));
        const bool kept = StillOpen(run.Fd());
        const double pollMs = kept ? RoundTrip(run.Fd(), "ATC1", "ATC1=", 5000) : -1.0;
        double reconnectMs = 0.0;
        if (!kept) {
            const int again = tcploop::Connect(run.Port());
            reconnectMs = RoundTrip(again, "ATC1", "ATC1=", 5000);
            if (again >= 0)
                ::close(again);
        }
        int gone = 0;
        for (const int fd : crowd)
            gone += !StillOpen(fd);
        state.counters["newcomer_reply_ms"] = newcomerMs;
        state.counters["controller_kept"] = kept;
        state.counters["controller_poll_ms"] = pollMs;
        state.counters["reconnect_reply_ms"] = reconnectMs;
        state.counters["crowd_gave_way"] = gone;
        if (newcomer >= 0)
            ::close(newcomer);
        CloseAll(crowd, false);
    }
}

// Refused connects from 300 addresses (127.1.x.y), three rounds: the log's growth, and with
// the counts the end of the run writes.
void BM_RefusedAddresses(benchmark::State& state)
{
    for (auto _ : state) {
        Run run("refused");
        if (!run.Ok()) {
            state.SkipWithError("the program did not start");
            return;
        }
        const uintmax_t before = LogBytes(run.Root());
        int refused = 0;
        for (int round = 0; round < 3; ++round)
            for (int a = 0; a < 300; ++a) {
                const std::string from = "127.1." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1);
                const int fd = tcploop::Connect(run.Port(), from.c_str());
                std::string got;
                refused += fd >= 0 && tcploop::ReadUntilClosed(fd, got, 2000);
                if (fd >= 0)
                    ::close(fd);
            }
        Drain(run.Fd(), 1000);
        const uintmax_t after = LogBytes(run.Root());
        run.Terminate();
        state.counters["refused"] = refused;
        state.counters["log_kB"] = static_cast<double>(after - before) / 1024.0;
        state.counters["log_kB_with_end"] = static_cast<double>(LogBytes(run.Root()) - before) / 1024.0;
    }
}

}  // namespace

BENCHMARK(BM_SilentClients)->ArgName("clients")->Arg(300)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ResetAtOnce)->ArgName("connections")->Arg(500)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_DescriptorsUsedUp)->ArgName("lowered")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RefusedAddresses)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleClientsGiveWay)->ArgName("idle")->Arg(63)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ChattyCrowdKeepsAController)->ArgName("crowd")->Arg(63)->Iterations(1)->Unit(benchmark::kSecond);
