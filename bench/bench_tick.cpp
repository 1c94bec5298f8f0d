// The receiver program's main loop on the card model with 4 boards (8 streams): the time of
// one working tick (status poll through the driver library, data area, status rows, LED
// steps; with the argument 8 also the eight radio panels' refreshes), the process's CPU share and resident memory while its own 50 ms timer runs at 10 Hz
// (QM48_BENCH_SECONDS, default 60), and the time from creating the main window to
// StateRunning. Figures only.
#include "app/core/programstate.h"
#include "app/core/serveroptionclass.h"
#include "app/windows/tqm48v3mainform.h"
#include "common/core/moxerrorlog.h"
#include "sim/modelconfig.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <sys/resource.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// A private root folder with the model's configuration, made current, and an offscreen
// application; set up once per process.
QApplication& BenchApp()
{
    static QApplication* app = [] {
        std::string root = (std::filesystem::temp_directory_path() / ("qm48-bench-tick-" + std::to_string(::getpid())))
                               .string();
        std::filesystem::create_directories(root + "/SYSTEM/ERLOGS");
        sim::CreateDefaultModelConfig(sim::ModelConfigPathForRoot(root));
        std::filesystem::current_path(root);
        ::setenv("QM48_NAME_PREFIX", ("bench" + std::to_string(::getpid()) + "_").c_str(), 1);
        ::setenv("QM48_NO_BOXES", "1", 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "bench_tick";
        static char* argv[] = {name, nullptr};
        auto* a = new QApplication(argc, argv);  // kept for the process's life
        QApplication::setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *app;
}

std::unique_ptr<TQm48V3MainForm> StartProgram()
{
    auto form = std::make_unique<TQm48V3MainForm>();
    form->show();
    QElapsedTimer t;
    t.start();
    while (ProgramState.load() != StateRunning && t.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return form;
}

double ProcessCpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmRSS:") {
            double kb = 0;
            status >> kb;
            return kb;
        }
    return 0;
}

// Opens the radio panels of the first n streams, as the stream menus do.
void OpenPanels(TQm48V3MainForm& form, int64_t n)
{
    for (int32_t s = 0; s < n; ++s)
        form.Panels.Open(s);
    QApplication::processEvents();
}

void StopProgram(std::unique_ptr<TQm48V3MainForm>& form)
{
    form->close();
    form.reset();
}

void BM_WorkingTick(benchmark::State& state)
{
    BenchApp();
    auto form = StartProgram();
    if (ProgramState.load() != StateRunning) {
        state.SkipWithError("the program did not reach StateRunning");
        return;
    }
    form->Timer20->stop();
    OpenPanels(*form, state.range(0));
    ServerOptions->srvoptinfo.RxStatusSampleRateHz = 20;  // every call is a working tick
    for (auto _ : state)
        form->Controller().Timer20Timer();
    state.counters["streams"] = static_cast<double>(form->Controller().ShownStreams());
    state.counters["panels"] = static_cast<double>(state.range(0));
    StopProgram(form);
}
BENCHMARK(BM_WorkingTick)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(8);

// The whole process (GUI thread, library, every thread) with the program's own timer at 10 Hz.
void BM_TenHzCpuShare(benchmark::State& state)
{
    BenchApp();
    auto form = StartProgram();
    if (ProgramState.load() != StateRunning) {
        state.SkipWithError("the program did not reach StateRunning");
        return;
    }
    OpenPanels(*form, state.range(0));
    ServerOptions->srvoptinfo.RxStatusSampleRateHz = 10;
    const char* env = std::getenv("QM48_BENCH_SECONDS");
    const int seconds = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 60;
    double cpu = 0;
    for (auto _ : state) {
        const double before = ProcessCpuSeconds();
        QEventLoop loop;  // the program's own loop, idle between its timer's ticks
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        cpu = ProcessCpuSeconds() - before;
    }
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / seconds;
    state.counters["rss_kb"] = ResidentKb();
    state.counters["panels"] = static_cast<double>(state.range(0));
    StopProgram(form);
}
BENCHMARK(BM_TenHzCpuShare)->Unit(benchmark::kSecond)->Iterations(1)->Arg(0)->Arg(8);

void BM_StartupToRunning(benchmark::State& state)
{
    BenchApp();
    for (auto _ : state) {
        auto form = StartProgram();
        state.PauseTiming();
        if (ProgramState.load() != StateRunning)
            state.SkipWithError("the program did not reach StateRunning");
        StopProgram(form);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartupToRunning)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
