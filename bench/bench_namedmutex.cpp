// The card's command lock: one uncontended acquire and release, as every register operation
// of the status poll makes, alone and nested once (the owner thread taking it again).
#include "platform/namedmutex.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void UsePrivateNames()
{
    if (std::getenv("QM48_NAME_PREFIX") == nullptr)
        ::setenv("QM48_NAME_PREFIX", ("benchlock" + std::to_string(::getpid()) + "_").c_str(), 1);
}

void BM_CommandLockAcquireRelease(benchmark::State& state)
{
    UsePrivateNames();
    platform::NamedMutex m("QM48P3_CARD_0_COMMAND_MUTEX");
    if (!m.Valid()) {
        state.SkipWithError("no usable lock folder");
        return;
    }
    for (auto _ : state) {
        if (m.Lock(300) != platform::WaitResult::Obtained) {
            state.SkipWithError("lock refused");
            break;
        }
        m.Unlock();
    }
}
BENCHMARK(BM_CommandLockAcquireRelease);

void BM_CommandLockNested(benchmark::State& state)
{
    UsePrivateNames();
    platform::NamedMutex m("QM48P3_CARD_1_COMMAND_MUTEX");
    if (!m.Valid()) {
        state.SkipWithError("no usable lock folder");
        return;
    }
    for (auto _ : state) {
        if (m.Lock(300) != platform::WaitResult::Obtained || m.Lock(300) != platform::WaitResult::Obtained) {
            state.SkipWithError("lock refused");
            break;
        }
        m.Unlock();
        m.Unlock();
    }
}
BENCHMARK(BM_CommandLockNested);

}  // namespace
