// Reading a full-size server options file (every key, some 1,400) over the defaults: once
// with the file just replaced (one parse) and once unchanged since the last read (no parse).
// The parse count per read is printed beside the time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "common/core/fileutil.h"
#include "platform/privateprofile.h"
#include "platform/process.h"

#include "app/core/serveroptionclass.h"

namespace fs = std::filesystem;

namespace {

// Shared setup for the three benchmarks: a temporary root holding SYSTEM/OPTIONS, RootDir set to
// that root, the fake priority control installed, and one full options file written before any
// benchmark runs.
struct Fixture {
    Fixture()
    {
        root = (fs::temp_directory_path() / ("qm48bench_options_" + std::to_string(::getpid()))).string();
        fs::create_directories(root + "/SYSTEM/OPTIONS");
        // snprintf stops at RootDir's size, so a longer root path would be cut short.
        std::snprintf(RootDir, sizeof RootDir, "%s", root.c_str());
        // The defaults raise priority and set affinity; the benchmark process keeps its own.
        platform::SetCurrentPriorityControl(&priority);
        path = root + "/SYSTEM/OPTIONS/Server8xOptions.Opt";
        // FullFileText also sets keys, which is why keys is mutable.
        text = FullFileText();
        Write();
    }
    ~Fixture()
    {
        platform::SetCurrentPriorityControl(nullptr);
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Every key of the file with a value of its type, CR LF line ends, as the server writes it.
    std::string FullFileText() const
    {
        srvoptinfo scratch{};
        std::string out;
        const char* section = "";
        int n = 0;
        // Entries with an empty Key are skipped. A header is written whenever the section name
        // differs from the last one, and a blank line comes before every header but the first,
        // because n is still 0 only before the first key.
        for (const OptionKey& k : BuildOptionKeyTable(scratch)) {
            if (k.Key.empty())
                continue;
            if (std::strcmp(section, k.Section) != 0) {
                section = k.Section;
                out += std::string(n ? "\r\n[" : "[") + section + "]\r\n";
            }
            out += k.Key + "=";
            switch (k.Kind) {
            case OptKind::Text:
                out += "C:\\VORN\\USER\\SERVERFILES\\MISCUSER\\";
                break;
            case OptKind::Int:
                // Int values cycle through 100 to 106 by key index, so key 9 gets 100 + 9 % 7 =
                // 102; Bool values alternate NO for even and YES for odd indexes.
                out += std::to_string(100 + n % 7);
                break;
            case OptKind::Mask:
                out += "0000000F";
                break;
            case OptKind::Double:
                out += "5.000000000";
                break;
            case OptKind::Bool:
                out += (n % 2) ? "YES" : "NO";
                break;
            }
            out += "\r\n";
            ++n;
        }
        keys = n;
        return out;
    }

    void Write() const
    {
        // Writing to .new and then renaming replaces the file in one step, so a reader sees either
        // the old file or the whole new one, never a partial write.
        std::ofstream(path + ".new", std::ios::binary) << text;
        fs::rename(path + ".new", path);
    }

    std::string root;
    std::string path;
    std::string text;
    mutable int keys = 0;
    platform::FakePriorityControl priority;
};

// A function-local static is built on first use and shared by every benchmark; its destructor
// removes the root at program exit.
Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_ReadOptionsFileReplaced(benchmark::State& state)
{
    Fixture& f = TheFixture();
    serveroptionclass options(false);
    uint64_t parses = 0;
    for (auto _ : state) {
        // The rewrite stays outside the timed part, and the parse count is read just before
        // ReadOptions, so the difference counts only the parses done by that read.
        state.PauseTiming();
        f.Write();
        const uint64_t before = platform::PrivateProfile::ParseCount();
        state.ResumeTiming();
        options.ReadOptions();
        parses += platform::PrivateProfile::ParseCount() - before;
        benchmark::DoNotOptimize(options.srvoptinfo.BertPrnType[7]);
    }
    state.counters["keys"] = f.keys;
    state.counters["file_bytes"] = static_cast<double>(f.text.size());
    // Averages the parses over all iterations, so the Replaced case is expected to report about
    // one parse per read.
    state.counters["parses_per_read"] = static_cast<double>(parses) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReadOptionsFileReplaced)->Unit(benchmark::kMicrosecond);

void BM_ReadOptionsFileUnchanged(benchmark::State& state)
{
    Fixture& f = TheFixture();
    // The file is written once here and never touched in the loop, so every timed read sees an
    // unchanged file.
    f.Write();
    serveroptionclass options(false);
    const uint64_t before = platform::PrivateProfile::ParseCount();
    for (auto _ : state) {
        options.ReadOptions();
        benchmark::DoNotOptimize(options.srvoptinfo.BertPrnType[7]);
    }
    state.counters["parses_per_read"] = static_cast<double>(platform::PrivateProfile::ParseCount() - before) /
                                        static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReadOptionsFileUnchanged)->Unit(benchmark::kMicrosecond);

void BM_ServerOptionsConstruct(benchmark::State& state)
{
    // Makes sure the file exists before any construction; each iteration then times building and
    // destroying a fresh object.
    TheFixture().Write();
    for (auto _ : state) {
        serveroptionclass options(false);
        benchmark::DoNotOptimize(options.srvoptinfo.RxStatusSampleRateHz);
    }
}
BENCHMARK(BM_ServerOptionsConstruct)->Unit(benchmark::kMicrosecond);

}  // namespace
