// Remote control of the real Qm48V3 on the card model (8 streams) over loopback: one query's
// round trip (median, p99), a 64-item request's round trip, requests per second on one
// connection, and 64 clients x N requests (QM48_BENCH_LOAD_REQUESTS, default 1000) with every
// reply broadcast to every client. In the same run the radio-control daemon rigctld on its
// dummy radio is measured with the same client loop asking its frequency ("f\n"), in turns
// with Qm48V3. Run with no panel and with 8 stream panels open, each against rigctld.
#include "benchprogram.h"
#include "platform/process.h"
#include "receiver/hwdataarea.h"
#include "support/tcpclientloop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>

namespace {

using benchprogram::EnvInt;
using benchprogram::Qm48V3Path;

using Clock = std::chrono::steady_clock;

// Checked for on disk before each run; when absent, rigctld is not started, its samples stay empty
// and its figures print as zero.
constexpr const char* RigctldPath = "/usr/bin/rigctld";

// All zero when no round trip succeeded; a zero median keeps the ratio at the end from being
// computed.
struct Figures {
    double medianUs = 0;
    double p99Us = 0;
    double perSecond = 0;
};

// Reads one reply with blocking reads (a receive time-out bounds a silent server): `size`
// bytes when known, else up to and including a line end. No poll before each read: the loop
// is the same for both servers, and what it costs itself only blurs their difference.
bool ReadReply(int fd, std::string& buffer, size_t size)
{
    // Cleared on entry, so bytes past the reply that came in the same read are lost; the loop
    // depends on one request having exactly one reply in flight.
    buffer.clear();
    char chunk[4096];
    for (;;) {
        // A size of 0 means the reply ends at a line end (rigctld's "f\n" answer); otherwise the
        // reply is complete once that many bytes are buffered.
        if (size > 0 ? buffer.size() >= size : !buffer.empty() && buffer.back() == '\n')
            return true;
        // A blocking read: 0 (peer closed) or -1 (including the SO_RCVTIMEO time-out set by
        // RoundTrips) fails the reply.
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

// Filled across several RoundTrips calls: one entry in us per good trip, seconds summed over the
// calls, and failed stops every later call on it.
struct Samples {
    std::vector<double> us;
    double seconds = 0;
    bool failed = false;
};

// The client loop both servers get: a request, its whole reply, the next request.
void RoundTrips(int fd, const std::string& request, size_t replySize, int count, Samples& into)
{
    // A 10 s receive time-out makes a silent server fail the trip instead of hanging; the zero
    // time-out set afterwards means blocking with no limit again for the later reads on this
    // socket.
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string reply;
    const auto start = Clock::now();
    // The check on failed means a failure in an earlier turn stops this server's later turns,
    // though each call still adds its elapsed time.
    for (int i = 0; i < count && !into.failed; ++i) {
        const auto t0 = Clock::now();
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
            !ReadReply(fd, reply, replySize)) {
            std::fprintf(stderr, "round trip %d failed\n", i);
            into.failed = true;
            break;
        }
        // One sample per trip, from before the send to the last byte of its reply, in
        // microseconds.
        into.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    into.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    const timeval none{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
}

// Taken by value, so sorting leaves the caller's samples in their measured order.
Figures FiguresOf(Samples samples)
{
    Figures f;
    if (samples.us.empty())
        return f;
    std::sort(samples.us.begin(), samples.us.end());
    // The upper middle element: for 5000 samples, index 2500.
    f.medianUs = samples.us[samples.us.size() / 2];
    // For 5000 samples the index is 4950; the min keeps small counts in range, e.g. 50 samples
    // give index 49 and 1 sample gives 0.
    f.p99Us = samples.us[std::min(samples.us.size() - 1, samples.us.size() * 99 / 100)];
    // Good trips divided by the summed time of the calls that took them.
    f.perSecond = static_cast<double>(samples.us.size()) / samples.seconds;
    return f;
}

// Ratios Qm48V3 / rigctld (median round trip, requests/s) by the number of panels open.
std::map<int, std::pair<double, double>>& Ratios()
{
    // A function-local static, so the figures of the 0-panel run are still there when the 8-panel
    // run prints its line of all ratios.
    static std::map<int, std::pair<double, double>> ratios;
    return ratios;
}

void BM_RemoteControl(benchmark::State& state)
{
    const int panels = static_cast<int>(state.range(0));
    const int trips = EnvInt("QM48_BENCH_TRIPS", 5000);
    const int loadRequests = EnvInt("QM48_BENCH_LOAD_REQUESTS", 1000);
    // The pid and panel count keep the folder and the name prefix apart between processes and
    // between the two arguments.
    const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(panels);
    const std::string root = (std::filesystem::temp_directory_path() / ("qm48-bench-remote-" + tag)).string();
    std::filesystem::create_directories(root);
    std::filesystem::current_path(root);
    ::setenv("QM48_NAME_PREFIX", ("benchremote" + tag + "_").c_str(), 1);
    ::setenv("QM48_NO_BOXES", "1", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    for (auto _ : state) {
        tcploop::Qm48V3WithRemote program;
        tcploop::StartOptions options;
        options.panels = panels;
        const uint16_t port = tcploop::FreePort();
        if (!program.Start(Qm48V3Path(), root, port, "127.0.0.1", options)) {
            state.SkipWithError("Qm48V3 did not start");
            break;
        }
        int fd = -1;
        tcploop::WaitFor(10000, [&] { return (fd = tcploop::Connect(port)) >= 0; });
        if (fd < 0) {
            state.SkipWithError("no remote control");
            break;
        }
        std::string reply;
        // The length of an FRQ1 reply is measured once: at least one byte, then one more byte at a
        // time until 200 ms pass with nothing, and that length is then the known reply size for
        // the timed loop.
        tcploop::SendAll(fd, "FRQ1");
        tcploop::ReadTo(fd, reply, 1);
        while (tcploop::ReadTo(fd, reply, reply.size() + 1, 200)) {
        }
        const size_t frqSize = reply.size();

        // rigctld runs beside it and the two are asked in turns, so both meet the same machine.
        const uint16_t rigPort = tcploop::FreePort();
        const bool haveRig = std::filesystem::exists(RigctldPath);
        if (!haveRig)
            std::printf("%s is missing: no comparison (package libhamlib-utils; sh scripts/bench.sh bench_remote "
                        "installs it)\n",
                        RigctldPath);
        // rigctld with model 1, listening on loopback at a free port; a pid of -1 leaves rfd at
        // -1, so every rigctld step below is skipped.
        const pid_t rig = haveRig ? platform::StartProcess(
                                        {RigctldPath, "-m", "1", "-T", "127.0.0.1", "-t", std::to_string(rigPort)}, false)
                                  : -1;
        int rfd = -1;
        if (rig > 0)
            tcploop::WaitFor(10000, [&] { return (rfd = tcploop::Connect(rigPort)) >= 0; });
        Samples ours;
        Samples theirs;
        // The trips are split into 10 alternating turns, 500 per server per turn at the default
        // 5000; a remainder of the division is not run.
        constexpr int Turns = 10;
        for (int turn = 0; turn < Turns; ++turn) {
            RoundTrips(fd, "FRQ1", frqSize, trips / Turns, ours);
            if (rfd >= 0)
                RoundTrips(rfd, "f\n", 0, trips / Turns, theirs);
        }
        if (rfd >= 0)
            ::close(rfd);
        if (rig > 0) {
            ::kill(rig, SIGTERM);
            ::waitpid(rig, nullptr, 0);
        }
        const Figures query = FiguresOf(ours);
        const Figures rigQuery = FiguresOf(theirs);
        std::string all;
        // 64 items, ATC1 to ATC8 eight times over, joined by 63 semicolons; the reply is taken as
        // 6 bytes an item plus 63 separators, 447 bytes.
        for (int i = 0; i < 64; ++i)
            all += std::string(i ? ";" : "") + "ATC" + std::to_string(i % 8 + 1);
        Samples bigSamples;
        RoundTrips(fd, all, 64 * 6 + 63, trips / 5, bigSamples);
        const Figures big = FiguresOf(bigSamples);

        // 64 clients, one request each per round, every reply to every client.
        std::vector<int> clients{fd};
        for (int i = 1; i < 64; ++i)
            clients.push_back(tcploop::Connect(port));
        std::vector<std::string> got(clients.size());
        got.back().clear();
        // One request, then 6 bytes read on every client: since each reply goes to all clients,
        // this checks all 64 receive it before the load is timed.
        tcploop::SendAll(clients.back(), "ATC1");
        for (size_t i = 0; i < clients.size(); ++i)
            tcploop::ReadTo(clients[i], got[i], 6);
        const double pollBefore = [&] {
            double v = 0;
            program.server.ReadDataArea(hwdata::PollTimeOffset(0), &v, sizeof v);
            return v;
        }();
        const auto loadStart = Clock::now();
        bool loadOk = true;
        // Each round all 64 clients send ATC1, then each reads 64 replies of 6 bytes, 384 bytes,
        // within 30 s; the first failure ends the load.
        for (int r = 0; r < loadRequests && loadOk; ++r) {
            for (const int c : clients)
                loadOk = loadOk && tcploop::SendAll(c, "ATC1");
            for (size_t i = 0; i < clients.size() && loadOk; ++i) {
                got[i].clear();
                loadOk = tcploop::ReadTo(clients[i], got[i], 64 * 6, 30000);
            }
        }
        const double loadSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
        double pollAfter = 0;
        // Compared with the value read before the load, to report whether the program kept polling
        // during it.
        program.server.ReadDataArea(hwdata::PollTimeOffset(0), &pollAfter, sizeof pollAfter);
        for (size_t i = 1; i < clients.size(); ++i)
            ::close(clients[i]);
        ::close(fd);
        // The count of visible panels the program recorded, checked against the panel argument at
        // the end.
        const int seen = program.StopCountingVisiblePanels();

        std::printf("\nQm48V3 remote control (8 streams on the card model), %d panel%s open (%d recorded visible by "
                    "the program), %d round trips:\n",
                    panels, panels == 1 ? "" : "s", seen, trips);
        std::printf("  one query FRQ1:        median %8.1f us   p99 %8.1f us   %9.0f requests/s\n", query.medianUs,
                    query.p99Us, query.perSecond);
        std::printf("  64-item request:       median %8.1f us   p99 %8.1f us   %9.0f requests/s\n", big.medianUs,
                    big.p99Us, big.perSecond);
        // Delivered replies count every broadcast copy: 64 x 64 x 1000 = 4,096,000 at the default.
        std::printf("  64 clients x %d requests: %s in %.2f s (%.0f requests/s, %.0f replies delivered/s); poll time %s\n",
                    loadRequests, loadOk ? "every reply received" : "REPLIES MISSING", loadSeconds,
                    64.0 * loadRequests / loadSeconds, 64.0 * 64.0 * loadRequests / loadSeconds,
                    pollAfter > pollBefore ? "advanced" : "DID NOT ADVANCE");
        std::printf("rigctld -m 1 (dummy radio), \"f\\n\":\n");
        std::printf("  one query:             median %8.1f us   p99 %8.1f us   %9.0f requests/s\n",
                    rigQuery.medianUs, rigQuery.p99Us, rigQuery.perSecond);
        // Only when both servers produced samples; otherwise no ratio is stored for this panel
        // count.
        if (rigQuery.medianUs > 0 && query.medianUs > 0) {
            Ratios()[panels] = {query.medianUs / rigQuery.medianUs, query.perSecond / rigQuery.perSecond};
            std::printf("ratio Qm48V3 / rigctld, %d panels: median round trip %.2f (target <= 0.5), requests/s %.2f "
                        "(target >= 2)\n",
                        panels, Ratios()[panels].first, Ratios()[panels].second);
        }
        if (Ratios().size() > 1) {
            std::printf("ratios of this run:");
            for (const auto& [n, r] : Ratios())
                std::printf("  %d panels: round trip %.2f, requests/s %.2f;", n, r.first, r.second);
            std::printf("\n");
        }
        std::printf("\n");
        state.counters["query_median_us"] = query.medianUs;
        state.counters["query_p99_us"] = query.p99Us;
        state.counters["query_per_s"] = query.perSecond;
        state.counters["req64_median_us"] = big.medianUs;
        state.counters["load_s"] = loadSeconds;
        state.counters["rigctld_median_us"] = rigQuery.medianUs;
        state.counters["rigctld_per_s"] = rigQuery.perSecond;
        state.counters["panels_seen"] = seen;
        // Set after the counters, so the figures are still reported with the error.
        if (const std::string mismatch = benchprogram::PanelsMismatch(panels, seen); !mismatch.empty())
            state.SkipWithError(mismatch.c_str());
    }
    std::error_code ec;
    // Leaves the folder before removing it; the error code absorbs failures of either step.
    std::filesystem::current_path("/", ec);
    std::filesystem::remove_all(root, ec);
}

}  // namespace

// One iteration per panel count, since each iteration starts a program and takes seconds.
BENCHMARK(BM_RemoteControl)->ArgName("panels")->Arg(0)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);
