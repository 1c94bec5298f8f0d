// One error-log entry's cost: a line written whole with repeats not looked at, the same with
// the first lines of a kind counted, and a repeat held back and counted instead of written (what
// a flood of one request costs per line once its kind has used its minute); and the running
// program's logs under a controller's work and under floods (below). Figures only.
#include "benchprogram.h"
#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "support/peerload.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::string BenchLogPath()
{
    return (std::filesystem::temp_directory_path() / ("qm48-bench-errorlog-" + std::to_string(::getpid()) + ".Log"))
        .string();
}

// state.range(0): 0 every line written, repeats not looked at; 1 written, repeats counted;
// 2 held back (the kind has used its lines of the minute).
void BM_WriteEntry(benchmark::State& state)
{
    const std::string path = BenchLogPath();
    {
        moxerrorlog log(path.c_str(), nullptr);
        const int mode = static_cast<int>(state.range(0));
        moxerrorlog::Bounds bounds;
        if (mode == 0)
            bounds.LinesPerWindow = 0;
        if (mode == 1)
            bounds.LinesPerWindow = 1 << 30;
        log.SetBounds(bounds);
        const std::string text = "[Qm48P3Unit:68 qm48class::SetFreq()] SEZ NOT A 48C (freq) =1435.00";
        for (int i = 0; mode == 2 && i < moxerrorlog::RepeatLinesPerWindow; ++i)
            log.WriteEntry(text, 0);
        for (auto _ : state)
            log.WriteEntry(text, 0);
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_WriteEntry)->Arg(0)->Arg(1)->Arg(2);

// ---------------------------------------------------------------- the running program's logs
//
// The real Qm48V3 on the card model with remote control over loopback, its library loaded:
// what its two logs say and how fast they grow. Cases (the argument):
//   0  100 tunes of stream 3 to 100 frequencies: the library's "Tuned QM48 to" lines and counts;
//   1  a controller: streams 3 to 8 tuned twice a second each (12 requests a second, each
//      waiting for its ACK) for QM48_BENCH_SECONDS (default 90): lines kept, growth per minute;
//   2  64-item ALP requests as fast as they are taken, 3 junk items of many kinds, 4 junk items
//      of 1,400 bytes, 5 every address allowed and junk from a new address each time: each for
//      QM48_BENCH_SECONDS (default 60), the growth of each log per minute.
// QM48_BENCH_QM48V3 names another build's program, to compare with.

namespace fs = std::filesystem;

std::string ProgramUnderTest()
{
    const char* other = std::getenv("QM48_BENCH_QM48V3");
    return other != nullptr && *other != '\0' ? std::string(other) : benchprogram::Qm48V3Path();
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

uintmax_t SizeOf(const std::string& path)
{
    std::error_code ec;
    const uintmax_t n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

int CountOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size())
        ++n;
    return n;
}

// Sends a request and waits for its whole reply (up to 1 s of quiet ends it).
std::string Ask(int fd, const std::string& request)
{
    if (!tcploop::SendAll(fd, request))
        return {};
    std::string reply;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, reply.empty() ? 5000 : 0) <= 0)
            return reply;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return reply;
        reply.append(buffer, static_cast<size_t>(n));
    }
}

class ProgramRun {
public:
    explicit ProgramRun(const std::string& tag, const std::string& allowed)
        : root_((fs::temp_directory_path() / ("qm48-bench-log-" + tag + "-" + std::to_string(::getpid()))).string())
    {
        fs::remove_all(root_);
        fs::create_directories(root_);
        fs::current_path(root_);
        port_ = tcploop::FreePort();
        if (!program_.Start(ProgramUnderTest(), root_, port_, allowed))
            return;
        tcploop::WaitFor(10000, [&] { return (fd_ = tcploop::Connect(port_)) >= 0; });
        ok_ = peerload::RoundTrip(fd_, "ATC1", "ATC1=", 10000) > 0;
        peerload::Drain(fd_, 200);
    }
    ~ProgramRun()
    {
        if (fd_ >= 0)
            ::close(fd_);
        program_.Stop();
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(root_, ec);
    }
    bool Ok() const { return ok_; }
    int Fd() const { return fd_; }
    uint16_t Port() const { return port_; }
    std::string ProgramLog() const { return root_ + "/SYSTEM/ERLOGS/Qm48V3.Log"; }
    std::string LibraryLog() const { return root_ + "/SYSTEM/ERLOGS/Qm48P3_DLL.Log"; }

private:
    std::string root_;
    tcploop::Qm48V3WithRemote program_;
    uint16_t port_ = 0;
    int fd_ = -1;
    bool ok_ = false;
};

std::string Frequency(int i) { return FormatFixed(8, 2, 2200.0 + (i % 1000) * 0.05); }

void BM_ProgramLogs(benchmark::State& state)
{
    const int shape = static_cast<int>(state.range(0));
    for (auto _ : state) {
        ProgramRun run("s" + std::to_string(shape), shape == 5 ? "255.255.255.255" : "127.0.0.1");
        if (!run.Ok()) {
            state.SkipWithError("the program did not start");
            return;
        }
        const uintmax_t program0 = SizeOf(run.ProgramLog()), library0 = SizeOf(run.LibraryLog());
        const int tunedBefore = CountOf(ReadAll(run.LibraryLog()), "Tuned QM48 to");
        const double seconds = shape == 0 ? 0.0 : benchprogram::EnvInt("QM48_BENCH_SECONDS", shape == 1 ? 90 : 60);
        int acked = 0, requests = 0;
        const auto t0 = peerload::Clock::now();
        if (shape == 0) {
            for (int i = 0; i < 100; ++i)
                acked += Ask(run.Fd(), "FRQ3=" + Frequency(i * 7)) == "\x06";
        } else if (shape == 1) {
            for (int tick = 0; peerload::MsSince(t0) < seconds * 1000; ++tick) {
                const auto next = t0 + std::chrono::milliseconds(500 * (tick + 1));
                for (int stream = 3; stream <= 8; ++stream, ++requests)
                    acked += Ask(run.Fd(), "FRQ" + std::to_string(stream) + "=" + Frequency(tick * 6 + stream)) ==
                             "\x06";
                std::this_thread::sleep_until(next);
            }
        } else {
            std::string block;
            for (int i = 0; block.size() < 1400 && i < 64; ++i) {
                const std::string n = std::to_string(i);
                switch (shape) {
                case 2: block += "ALP1=" + std::to_string(i % 32) + ";"; break;
                case 3: {
                    static const char* kinds[] = {"XYZ1", "FRQx", "FRQ9", "ATC1=8", "WIN1=5", "IFB1=5",
                                                  "ALP1=99", "FRQ1=1", "AB", "STR1=5", "FRQ1="};
                    block += std::string(kinds[i % 11]) + n + ";";
                    break;
                }
                case 4: block = "XYZ1" + std::string(1390, 'j') + ";"; break;
                default: block += "XYZ1" + n + ";"; break;
                }
            }
            int address = 0;
            while (peerload::MsSince(t0) < seconds * 1000) {
                ++requests;
                if (shape == 5) {
                    ++address;
                    const std::string from = "127.3." + std::to_string(address / 250 % 250) + "." +
                                             std::to_string(address % 250 + 1);
                    const int fd = tcploop::Connect(run.Port(), from.c_str());
                    if (fd >= 0) {
                        Ask(fd, block);
                        ::close(fd);
                    }
                } else {
                    Ask(run.Fd(), block);
                }
            }
        }
        const double minutes = std::max(peerload::MsSince(t0) / 60000.0, 1e-9);
        // A minute for a count held back to come out on its own: the figures then hold them.
        if (shape <= 1)
            std::this_thread::sleep_for(std::chrono::seconds(benchprogram::EnvInt("QM48_BENCH_SETTLE_S", 62)));
        const std::string library = ReadAll(run.LibraryLog());
        state.counters["requests"] = requests;
        state.counters["acked"] = acked;
        state.counters["tuned_lines"] = CountOf(library, "Tuned QM48 to") - tunedBefore;
        state.counters["count_lines"] = CountOf(library, " [repeated ") + CountOf(library, " more lines like this") +
                                        CountOf(library, " lines of other kinds");
        state.counters["program_kB_min"] = static_cast<double>(SizeOf(run.ProgramLog()) - program0) / 1024.0 / minutes;
        state.counters["library_kB_min"] = static_cast<double>(SizeOf(run.LibraryLog()) - library0) / 1024.0 / minutes;
        if (shape == 0)
            for (size_t p = 0; (p = library.find("Tuned QM48 to", p)) != std::string::npos; ++p)
                if (library.find('\r', p) > library.find(" [", p))
                    std::fprintf(stderr, "library: %s\n", library.substr(p, library.find('\r', p) - p).c_str());
    }
}
BENCHMARK(BM_ProgramLogs)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
