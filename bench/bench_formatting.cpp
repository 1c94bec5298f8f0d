// Cost per call of the two conversions every poll and every INI read goes through.
#include <benchmark/benchmark.h>

#include <string>

#include "common/core/formatting.h"

namespace {

void BM_FormatFixed(benchmark::State& state)
{
    // The value grows by 0.001 on each pass, so every call formats a different number.
    double value = 1234.5678;
    for (auto _ : state) {
        std::string text = FormatFixed(12, 3, value);
        benchmark::DoNotOptimize(text);
        value += 0.001;
    }
}
BENCHMARK(BM_FormatFixed);

void BM_FormatFixedNoDecimals(benchmark::State& state)
{
    // Whole numbers stepping by 1, to time the call with 0 as its second argument.
    double value = 412;
    for (auto _ : state) {
        std::string text = FormatFixed(9, 0, value);
        benchmark::DoNotOptimize(text);
        value += 1;
    }
}
BENCHMARK(BM_FormatFixedNoDecimals);

void BM_TextToDouble(benchmark::State& state)
{
    const std::string texts[] = {"1234.5678", " -72.25", "1.5e3", "2250.50"};
    // i++ & 3 cycles through the four texts in turn: plain, a leading space with a sign, an
    // exponent, and two decimals.
    size_t i = 0;
    for (auto _ : state) {
        double value = 0;
        bool ok = TextToDouble(texts[i++ & 3], value);
        // Both the result and the value are kept, so the call is not optimised away.
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_TextToDouble);

}  // namespace
