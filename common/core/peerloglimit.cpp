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

std::string WindowText(double windowSeconds) { return std::to_string(std::llround(windowSeconds)) + " s]"; }

}  // namespace

PeerLogLimiter::PeerLogLimiter() : PeerLogLimiter(Limits{}) {}

PeerLogLimiter::PeerLogLimiter(Limits limits, Clock clock, Sink sink, PairSink pairSink)
    : limits_(limits), clock_(std::move(clock)), sink_(std::move(sink)), pairSink_(std::move(pairSink))
{
    if (!clock_)
        clock_ = &SteadySeconds;
    if (!pairSink_) {
        if (sink_)
            pairSink_ = [this](const std::string& first, int32_t firstCode, const std::string& second,
                               int32_t secondCode) {
                sink_(first, firstCode);
                sink_(second, secondCode);
            };
        else
            pairSink_ = &LogInfoPair;
    }
    if (!sink_)
        sink_ = [](const std::string& line, int32_t code) { LogInfo(line, code, false); };
    limits_.MaxKeys = std::max<size_t>(limits_.MaxKeys, 1);
    entries_.reserve(limits_.MaxKeys);
}

PeerLogLimiter::~PeerLogLimiter() = default;

std::string PeerLogLimiter::RepeatLine(const std::string& last, int64_t held, double windowSeconds)
{
    return last + " [repeated " + std::to_string(held) + " more times within " + WindowText(windowSeconds);
}

std::string PeerLogLimiter::HeldLine(const std::string& last, int64_t held, double windowSeconds)
{
    return last + " [" + std::to_string(held) + " more lines like this held back within " + WindowText(windowSeconds);
}

std::string PeerLogLimiter::TotalLine(const std::string& last, int64_t held, double windowSeconds)
{
    return last + " [" + std::to_string(held) + " more lines held back within " + WindowText(windowSeconds);
}

PeerLogLimiter::Lines PeerLogLimiter::WithCount(Lines lines, int64_t held, bool sameText, bool total) const
{
    std::string& line = lines.pair ? lines.second : lines.text;
    const double w = limits_.WindowSeconds;
    line = total ? TotalLine(line, held, w) : sameText ? RepeatLine(line, held, w) : HeldLine(line, held, w);
    return lines;
}

void PeerLogLimiter::Emit(const Lines& lines)
{
    if (lines.pair)
        pairSink_(lines.text, lines.code, lines.second, lines.secondCode);
    else
        sink_(lines.text, lines.code);
}

bool PeerLogLimiter::Write(const Lines& lines, int64_t count, const Lines& plain)
{
    if (limits_.TotalLinesPerWindow <= 0) {
        Emit(lines);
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
        Emit(lines);
        return true;
    }
    totalHeld_ += count;
    totalLast_ = plain;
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
    Emit(WithCount(totalLast_, held, false, true));
    totalLast_ = Lines{};
}

void PeerLogLimiter::WriteHeld(Entry& e)
{
    if (e.held == 0)
        return;
    const int64_t held = e.held;
    e.held = 0;
    Write(WithCount(e.lastHeld, held, e.sameText, false), held, e.lastHeld);
    e.lastHeld = Lines{};
    e.sameText = true;
}

bool PeerLogLimiter::Log(const std::string& key, const std::string& line, int32_t code)
{
    return LogLines(key, Lines{line, code, false, {}, 0});
}

bool PeerLogLimiter::LogPair(const std::string& key, const std::string& first, int32_t firstCode,
                             const std::string& second, int32_t secondCode)
{
    return LogLines(key, Lines{first, firstCode, true, second, secondCode});
}

bool PeerLogLimiter::LogLines(const std::string& key, const Lines& lines)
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
        entries_.push_back(Entry{key, now, 0, 0, true, {}});
        it = entries_.end() - 1;
    } else if (now - it->windowStart >= limits_.WindowSeconds) {
        WriteHeld(*it);
        it->windowStart = now;
        it->written = 0;
    }
    if (it->written < limits_.LinesPerWindow) {
        ++it->written;
        return Write(lines, 1, lines);
    }
    if (it->held > 0 && !(it->lastHeld == lines))
        it->sameText = false;
    ++it->held;
    it->lastHeld = lines;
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
