// The receiver program's 8-stream status poll (4 model cards, BUSY lasting one read, the card's
// real waits) through the exports of the dlopen'ed Qm48P3_Dll.so, and the same poll through the
// export bodies of the core linked in-process. Reports time per pass and per export call; the
// difference is what the library boundary costs. A bare call (a stored setting, no register
// access) shows that cost alone.
//
// The library is looked up beside this program's build folder (../bin/Qm48P3_Dll.so) unless
// QM48_DLL_PATH names it.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "driver/core/cardtiming.h"
#include "driver/core/libattach.h"
#include "driver/core/libexports.h"
#include "driver/pcibackendchoice.h"
#include "receiver/qm48apilist.h"
#include "sim/modelconfig.h"

namespace {

#define QM48_BENCH_FN(slot, ordinal, Ret, Name, params, args) using Name##Fn = Ret(*) params;
QM48_API_EXPORTS(QM48_BENCH_FN)
#undef QM48_BENCH_FN

// The exports one poll pass calls, from either side of the boundary.
struct PollApi {
    GetStrengthFn GetStrength;
    GetPllLockFn GetPllLock;
    GetAmIndexValueFn GetAmIndexValue;
    GetRfInputProtectModeFn GetRfInputProtectMode;
    GetAgcSlopeSelectedFn GetAgcSlopeSelected;
    GetAuxConfigSwitchFn GetAuxConfigSwitch;
    GetIntRefFn GetIntRef;
    GetAmFrequencyFn GetAmFrequency;
    CountCardsFn CountCards;
    GetAgcFreezeSettingFn GetAgcFreezeSetting;  // no register access: the bare cost of a call
};

constexpr int Streams = 8;

// A fresh root folder with the default 4-board model, made current (the library's root).
std::string MakeModelRoot()
{
    char templ[] = "/tmp/qm48benchdllXXXXXX";
    const std::string dir = mkdtemp(templ);
    sim::CreateDefaultModelConfig(sim::ModelConfigPathForRoot(dir));
    std::filesystem::create_directories(dir + "/SYSTEM/ERLOGS");
    if (chdir(dir.c_str()) != 0)
        std::perror("chdir");
    return dir;
}

std::string LibraryPath()
{
    if (const char* path = std::getenv("QM48_DLL_PATH"))
        return path;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "bin" / "Qm48P3_Dll.so").string();
}

// The program's poll pass over 8 streams (the slow reads every 5th pass); returns the calls made.
int64_t PollPass(const PollApi& api, int slowCount[Streams])
{
    int64_t calls = 0;
    for (int s = 0; s < Streams; ++s) {
        const int32_t card = s / 2, radio = s % 2;
        uint16_t raw;
        double dbm, pct;
        bool a, b, c;
        int32_t v;
        api.GetStrength(card, radio, &raw, &dbm);
        api.GetPllLock(card, radio, &a, &b, &c);
        api.GetAmIndexValue(card, radio, &pct);
        api.GetRfInputProtectMode(card, radio, &a);
        api.GetAgcSlopeSelected(card, radio, &v);
        api.GetAuxConfigSwitch(card, radio, &v);
        calls += 6;
        if (slowCount[s] >= 5) {
            slowCount[s] = 0;
            api.GetIntRef(card, radio, &a);
            api.GetAmFrequency(card, radio, &v);
            calls += 2;
        }
        ++slowCount[s];
    }
    return calls;
}

void RunPoll(benchmark::State& state, const PollApi& api, bool bareCall)
{
    if (bareCall) {
        bool freeze = false;
        for (auto _ : state) {
            api.GetAgcFreezeSetting(1, 1, &freeze);
            benchmark::DoNotOptimize(freeze);
        }
        return;
    }
    if (api.CountCards() < Streams / 2) {
        state.SkipWithError("fewer than 4 cards behind the exports");
        return;
    }
    int slowCount[Streams] = {};
    int64_t calls = 0;
    for (auto _ : state)
        calls += PollPass(api, slowCount);
    state.counters["calls_per_pass"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
    state.counters["time_per_call"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void ThroughLibrary(benchmark::State& state, bool bareCall)
{
    const std::string cwd = std::filesystem::current_path().string();
    const std::string dir = MakeModelRoot();
    void* handle = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        state.SkipWithError(dlerror());
        return;
    }
    PollApi api{};
#define QM48_BENCH_BIND(field) api.field = reinterpret_cast<field##Fn>(dlsym(handle, QM48_API_NAME_TEXT(field)))
    QM48_BENCH_BIND(GetStrength);
    QM48_BENCH_BIND(GetPllLock);
    QM48_BENCH_BIND(GetAmIndexValue);
    QM48_BENCH_BIND(GetRfInputProtectMode);
    QM48_BENCH_BIND(GetAgcSlopeSelected);
    QM48_BENCH_BIND(GetAuxConfigSwitch);
    QM48_BENCH_BIND(GetIntRef);
    QM48_BENCH_BIND(GetAmFrequency);
    QM48_BENCH_BIND(CountCards);
    QM48_BENCH_BIND(GetAgcFreezeSetting);
#undef QM48_BENCH_BIND
    RunPoll(state, api, bareCall);
    dlclose(handle);
    if (chdir(cwd.c_str()) != 0)
        std::perror("chdir");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void ThroughCore(benchmark::State& state, bool bareCall)
{
    const std::string cwd = std::filesystem::current_path().string();
    const std::string dir = MakeModelRoot();
    CardTimes = CardTiming{};
    // The core names no back end of its own: the library shell installs the chooser that finds the
    // model, and so must this in-process copy, or it looks for real cards and finds none.
    InstallLibraryPciBackendChooser();
    DllEntryPoint(nullptr, ReasonProcessAttach, nullptr);
    PollApi api{};
    api.GetStrength = &qm48lib::Qm48ApiGetStrength;
    api.GetPllLock = &qm48lib::Qm48ApiGetPllLock;
    api.GetAmIndexValue = &qm48lib::Qm48ApiGetAmIndexValue;
    api.GetRfInputProtectMode = &qm48lib::Qm48ApiGetRfInputProtectMode;
    api.GetAgcSlopeSelected = &qm48lib::Qm48ApiGetAgcSlopeSelected;
    api.GetAuxConfigSwitch = &qm48lib::Qm48ApiGetAuxConfigSwitch;
    api.GetIntRef = &qm48lib::Qm48ApiGetIntRef;
    api.GetAmFrequency = &qm48lib::Qm48ApiGetAmFrequency;
    api.CountCards = &qm48lib::Qm48ApiCountCards;
    api.GetAgcFreezeSetting = &qm48lib::Qm48ApiGetAgcFreezeSetting;
    RunPoll(state, api, bareCall);
    DllEntryPoint(nullptr, ReasonProcessDetach, nullptr);
    if (chdir(cwd.c_str()) != 0)
        std::perror("chdir");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void BM_ExportsPollEightStreamsLibrary(benchmark::State& state) { ThroughLibrary(state, false); }
void BM_ExportsPollEightStreamsCore(benchmark::State& state) { ThroughCore(state, false); }
void BM_ExportBareCallLibrary(benchmark::State& state) { ThroughLibrary(state, true); }
void BM_ExportBareCallCore(benchmark::State& state) { ThroughCore(state, true); }

BENCHMARK(BM_ExportsPollEightStreamsLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportsPollEightStreamsCore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportBareCallLibrary)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ExportBareCallCore)->Unit(benchmark::kNanosecond);

}  // namespace
