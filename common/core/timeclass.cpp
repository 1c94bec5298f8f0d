#include "common/core/timeclass.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>

#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"

// No timer resolution is raised or lowered around the stopwatch: CLOCK_MONOTONIC already has
// nanosecond resolution.

namespace {

constinit std::atomic<LocalClockHook> LocalClockReader{nullptr};
constinit std::atomic<CounterHook> CounterReader{nullptr};

constexpr double kNanosecondsPerSecond = 1e9;

// The monotonic counter in nanoseconds; -1 when it cannot be read.
int64_t ReadCounter()
{
    if (CounterHook hook = CounterReader.load())
        return hook();
    timespec ts{};
    if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return -1;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

bool LocalTimedMutex::try_lock_for(std::chrono::milliseconds wait)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(Guard);
    if (Depth > 0 && Owner == self) {
        ++Depth;
        return true;
    }
    if (!Released.wait_for(g, wait, [this] { return Depth == 0; }))
        return false;
    Owner = self;
    Depth = 1;
    return true;
}

void LocalTimedMutex::lock()
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(Guard);
    if (Depth > 0 && Owner == self) {
        ++Depth;
        return;
    }
    Released.wait(g, [this] { return Depth == 0; });
    Owner = self;
    Depth = 1;
}

void LocalTimedMutex::unlock()
{
    std::unique_lock<std::mutex> g(Guard);
    if (Depth == 0 || Owner != std::this_thread::get_id())
        return;
    if (--Depth == 0) {
        Owner = std::thread::id();
        // Notified under the guard: a waiter that then deletes the mutex (a stopwatch being
        // replaced) cannot destroy the condition variable while this call is still inside it.
        Released.notify_one();
    }
}

void SetLocalClockHook(LocalClockHook hook) { LocalClockReader.store(hook); }

void SetCounterHook(CounterHook hook) { CounterReader.store(hook); }

double SecondsOfYearOf(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                       int32_t millisecond)
{
    double t = DayOfYear(year, month, day) * 86400.0 + hour * 3600.0 + minute * 60.0 + second + millisecond * 0.001;
    return (t < 0 || t > MaxTimeOfYear) ? 0.0 : t;
}

double SecondsOfYear()
{
    if (LocalClockHook hook = LocalClockReader.load()) {
        double t = hook();
        return (std::isfinite(t) && t >= 0 && t <= MaxTimeOfYear) ? t : 0.0;
    }
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    time_t seconds = ts.tv_sec;
    if (::localtime_r(&seconds, &local) == nullptr)
        return 0.0;
    return SecondsOfYearOf(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                           local.tm_sec, static_cast<int32_t>(ts.tv_nsec / 1000000));
}

Ctimeclass::Ctimeclass()
{
    SetTime(SecondsOfYear());
    PreviousTime = 0;

    time_t now = ::time(nullptr);
    std::tm utc{};
    if (::gmtime_r(&now, &utc) != nullptr) {
        Year = utc.tm_year + 1900;
        Month = utc.tm_mon;
        YearDay = utc.tm_yday;
        Week = YearDay / 7;
        Weekday = utc.tm_wday;
    }
    double seconds = 0;
    SplitSeconds(Time, Day, Hour, Minute, seconds);
    Second = FloorToInt(seconds);
    Millisecond = RoundToInt((seconds - Second) * 1000.0);
}

void Ctimeclass::SetTime(double x)
{
    PreviousTime = Time;
    if (!(x >= 0)) {
        Time = 0;
        TimeValid = false;
    } else if (x > MaxTimeOfYear) {
        Time = MaxTimeOfYear;
        TimeValid = false;
    } else {
        Time = x;
        TimeValid = true;
    }
}

Ctimerclass::Ctimerclass()
{
    MutexName = "TIMERCLASS_GETTIME_MUTEX_" +
                FormatNumber(static_cast<double>(reinterpret_cast<uintptr_t>(this)), 12, 0);
    Mutex = new LocalTimedMutex;
    Mutex->unlock();   // released once after creation; not owned, so no effect
    Start();
    UpdateTime();
}

Ctimerclass::~Ctimerclass()
{
    // A reader may still be inside GetTime (the log replaces a stopwatch whose read timed out):
    // wait for it before the mutex goes, rather than free a mutex that is held.
    Mutex->lock();
    Mutex->unlock();
    delete Mutex;
    Mutex = nullptr;
}

void Ctimerclass::Start()
{
    SecondsPerCount = 1.0 / kNanosecondsPerSecond;
    StartCount = static_cast<double>(ReadCounter());
    BaseTime = SecondsOfYear();
}

double Ctimerclass::Elapsed()
{
    int64_t now = ReadCounter();
    if (now < 0)
        return 1.0;
    return std::fabs(static_cast<double>(now) - StartCount) * SecondsPerCount;
}

double Ctimerclass::GetTime()
{
    if (Mutex == nullptr || !Mutex->try_lock_for(std::chrono::milliseconds(GetTimeWaitMs)))
        return -1.0;
    double t = BaseTime + Elapsed();
    Mutex->unlock();
    return t;
}

void Ctimerclass::UpdateTime() { SetTime(GetTime()); }
