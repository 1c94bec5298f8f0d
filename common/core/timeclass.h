// The clock snapshot Ctimeclass and the stopwatch Ctimerclass, which runs on the monotonic
// counter from a time-of-year base read from the local clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// The process-local stand-in for the log's and the stopwatch's named mutexes: recursive for its
// owner thread, with a timed wait, and a release by a thread that does not own it has no effect
// (the log and the stopwatch release theirs once right after creating it). Built on a condition variable rather
// than std::recursive_timed_mutex, whose timed lock the thread sanitizer cannot follow.
class LocalTimedMutex {
public:
    bool try_lock_for(std::chrono::milliseconds wait);
    bool try_lock() { return try_lock_for(std::chrono::milliseconds(0)); }
    void lock();
    void unlock();

private:
    std::mutex Guard;
    std::condition_variable Released;
    std::thread::id Owner;
    unsigned Depth = 0;
};

class Ctimeclass {
public:
    Ctimeclass();
    ~Ctimeclass() = default;

    // x below 0 (or not a number) stores 0, above 367 days stores the limit; both mark the
    // time not valid. PreviousTime keeps the value Time had before.
    void SetTime(double x);

    double Time = 0;           // time of year at construction (SecondsOfYear)
    double PreviousTime = 0;   // the value of Time before the last SetTime
    bool TimeValid = false;
    int32_t Year = 0;          // system clock read as UTC
    int32_t Day = 0;
    int32_t Month = 0;         // 0 to 11, UTC calendar
    int32_t Week = 0;          // YearDay div 7
    int32_t YearDay = 0;       // counted from 0, UTC calendar
    int32_t Weekday = 0;       // 0 = Sunday, UTC calendar
    int32_t Hour = 0;
    int32_t Minute = 0;
    int32_t Second = 0;
    int32_t Millisecond = 0;
};

class Ctimerclass : public Ctimeclass {
public:
    Ctimerclass();
    ~Ctimerclass();
    Ctimerclass(const Ctimerclass&) = delete;
    Ctimerclass& operator=(const Ctimerclass&) = delete;

    void Start();          // re-base on the local clock now
    double Elapsed();      // seconds since Start
    double GetTime();      // BaseTime + Elapsed; -1 when the mutex is not had within 30 ms
    void UpdateTime();     // SetTime(GetTime())

    static constexpr int GetTimeWaitMs = 30;

    double BaseTime = 0;
    double SecondsPerCount = 0;
    double StartCount = 0;
    // Serialises reads of this one stopwatch; process-local, so an in-process timed mutex.
    LocalTimedMutex* Mutex = nullptr;
    std::string MutexName;   // "TIMERCLASS_GETTIME_MUTEX_" + the object's address in decimal
};

// Time of year of a local calendar reading (month and day from 1): DayOfYear x 86,400 + the time
// of day; 0 when the result lies outside 0 to 31,708,800.
double SecondsOfYearOf(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                       int32_t millisecond);

// Test seams. The local-clock hook replaces the reading of the local clock by SecondsOfYear
// (its value still passes the range check); the counter hook replaces the monotonic counter
// (nanoseconds; a negative value counts as a failed read). Null restores the system's clocks.
using LocalClockHook = double (*)();
using CounterHook = int64_t (*)();
void SetLocalClockHook(LocalClockHook hook);
void SetCounterHook(CounterHook hook);
