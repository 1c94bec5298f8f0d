// Stand-ins for the program behind the library core's host hooks: its answer to "are you
// ending?" and its record of the cards the library reported unopened and the radios it reported
// stuck or clear. Each installs itself into
// the core's hook for its life and takes it out again.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "driver/core/libglobals.h"

namespace hosthooks {

// Answers "no" to the first `answeredNo` questions and "yes" from then on; counts them.
class EndingAfter {
public:
    explicit EndingAfter(int answeredNo)
    {
        no_ = answeredNo;
        calls_ = 0;
        HostProgramEnding = &Query;
    }
    ~EndingAfter() { HostProgramEnding = nullptr; }
    EndingAfter(const EndingAfter&) = delete;
    EndingAfter& operator=(const EndingAfter&) = delete;
    static int Calls() { return calls_.load(); }

private:
    static int Query() { return calls_.fetch_add(1) >= no_.load() ? 1 : 0; }
    static inline std::atomic<int> calls_{0};
    static inline std::atomic<int> no_{0};
};

// What the library told the program: (card index, reason) in order.
class CardReports {
public:
    CardReports()
    {
        {
            const std::lock_guard<std::mutex> hold(Lock());
            Told().clear();
        }
        ReportCardNotOpened = &Record;
    }
    ~CardReports() { ReportCardNotOpened = nullptr; }
    CardReports(const CardReports&) = delete;
    CardReports& operator=(const CardReports&) = delete;
    std::vector<std::pair<int, std::string>> All() const
    {
        const std::lock_guard<std::mutex> hold(Lock());
        return Told();
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<int, std::string>>& Told()
    {
        static std::vector<std::pair<int, std::string>> told;
        return told;
    }
    static void Record(int32_t card, const char* why)
    {
        const std::lock_guard<std::mutex> hold(Lock());
        Told().emplace_back(card, why == nullptr ? "" : why);
    }
};

// What the library told the program of stuck radios: (card, radio, stuck, given up, command).
class RadioReports {
public:
    using Report = std::tuple<int, int, int, int, std::string>;
    RadioReports()
    {
        {
            const std::lock_guard<std::mutex> hold(Lock());
            Told().clear();
        }
        ReportRadioStuck = &Record;
    }
    ~RadioReports() { ReportRadioStuck = nullptr; }
    RadioReports(const RadioReports&) = delete;
    RadioReports& operator=(const RadioReports&) = delete;
    std::vector<Report> All() const
    {
        const std::lock_guard<std::mutex> hold(Lock());
        return Told();
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<Report>& Told()
    {
        static std::vector<Report> told;
        return told;
    }
    static void Record(int32_t card, int32_t radio, int32_t stuck, int32_t givenUp, const char* what)
    {
        const std::lock_guard<std::mutex> hold(Lock());
        Told().emplace_back(card, radio, stuck, givenUp, what == nullptr ? "" : what);
    }
};

}  // namespace hosthooks
