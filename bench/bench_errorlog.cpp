// One error-log entry's cost: a line written whole with repeats not looked at, the same with
// the first lines of a kind counted, and a repeat held back and counted instead of written (what
// a flood of one request costs per line once its kind has used its minute). Figures only.
#include "common/core/moxerrorlog.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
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
        if (mode == 0)
            log.LinesPerWindow = 0;
        if (mode == 1)
            log.LinesPerWindow = 1 << 30;
        const std::string text = "[Qm48P3Unit:68 qm48class::SetFreq()] SEZ NOT A 48C (freq) =1435.00";
        for (int i = 0; mode == 2 && i < moxerrorlog::RepeatLinesPerWindow; ++i)
            log.WriteEntry(text, 0);
        for (auto _ : state)
            log.WriteEntry(text, 0);
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_WriteEntry)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
