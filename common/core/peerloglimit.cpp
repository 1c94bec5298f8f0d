#include "common/core/peerloglimit.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "common/core/moxerrorlog.h"

namespace {

double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

PeerLogLimiter::PeerLogLimiter() : PeerLogLimiter(Limits{}) {}

PeerLogLimiter::PeerLogLimiter(Limits limits, Clock clock, Sink sink)
    : limits_(limits), clock_(std::move(clock)), sink_(std::move(sink))
{
    if (!clock_)
        clock_ = &SteadySeconds;
    if (!sink_)
        sink_ = [](const std::string& line, int32_t code) { LogInfo(line, code, false); };
    limits_.MaxKeys = std::max<size_t>(limits_.MaxKeys, 1);
    entries_.reserve(limits_.MaxKeys);
}

PeerLogLimiter::~PeerLogLimiter() = default;

std::string PeerLogLimiter::RepeatLine(const std::string& last, int64_t held, double windowSeconds)
{
    return last + " [repeated " + std::to_string(held) + " more times within " +
           std::to_string(std::llround(windowSeconds)) + " s]";
}

std::string PeerLogLimiter::TotalLine(const std::string& last, int64_t held, double windowSeconds)
{
    return last + " [" + std::to_string(held) + " more lines held back within " +
           std::to_string(std::llround(windowSeconds)) + " s]";
}

bool PeerLogLimiter::Write(const std::string& line, int32_t code, int64_t lines, const std::string& plain)
{
    if (limits_.TotalLinesPerWindow <= 0) {
        sink_(line, code);
        return true;
    }
    const double now = clock_();
    EndTotalWindow(now, false);
    if (!totalOpen_) {
        totalOpen_ = true;
        totalStart_ = now;
        totalWritten_ = 0;
    }
    if (totalWritten_ < limits_.TotalLinesPerWindow) {
        ++totalWritten_;
        sink_(line, code);
        return true;
    }
    totalHeld_ += lines;
    totalLast_ = plain;
    totalLastCode_ = code;
    return false;
}

void PeerLogLimiter::EndTotalWindow(double now, bool all)
{
    if (!totalOpen_ || (!all && now - totalStart_ < limits_.WindowSeconds))
        return;
    totalOpen_ = false;
    if (totalHeld_ == 0)
        return;
    const int64_t held = totalHeld_;
    totalHeld_ = 0;
    sink_(TotalLine(totalLast_, held, limits_.WindowSeconds), totalLastCode_);
    totalLast_.clear();
}

void PeerLogLimiter::WriteHeld(Entry& e)
{
    if (e.held == 0)
        return;
    const int64_t held = e.held;
    e.held = 0;
    Write(RepeatLine(e.lastHeld, held, limits_.WindowSeconds), e.lastCode, held, e.lastHeld);
    e.lastHeld.clear();
}

bool PeerLogLimiter::Log(const std::string& key, const std::string& line, int32_t code)
{
    const double now = clock_();
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    if (it == entries_.end()) {
        if (entries_.size() >= limits_.MaxKeys) {
            // The key whose window began longest ago goes; what it held back is not lost.
            auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
                return a.windowStart < b.windowStart;
            });
            WriteHeld(*oldest);
            entries_.erase(oldest);
        }
        entries_.push_back(Entry{key, now, 0, 0, {}, 0});
        it = entries_.end() - 1;
    } else if (now - it->windowStart >= limits_.WindowSeconds) {
        WriteHeld(*it);
        it->windowStart = now;
        it->written = 0;
    }
    if (it->written < limits_.LinesPerWindow) {
        ++it->written;
        return Write(line, code, 1, line);
    }
    ++it->held;
    it->lastHeld = line;
    it->lastCode = code;
    return false;
}

void PeerLogLimiter::Flush()
{
    const double now = clock_();
    for (Entry& e : entries_)
        if (now - e.windowStart >= limits_.WindowSeconds)
            WriteHeld(e);
    // A key whose window has passed holds nothing any more: it starts afresh when it comes back.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return now - e.windowStart >= limits_.WindowSeconds; }),
                   entries_.end());
    EndTotalWindow(now, false);
}

void PeerLogLimiter::FlushAll()
{
    for (Entry& e : entries_)
        WriteHeld(e);
    entries_.clear();
    EndTotalWindow(clock_(), true);
}
