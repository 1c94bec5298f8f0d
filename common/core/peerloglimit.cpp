/*
 * Rate-limits log lines caused by peers in two layers. LogLines keeps a small table of keys, each
 * with a window and a budget of LinesPerWindow calls; past it, one holding notice is written, then
 * lines are only counted, and WriteHeld later turns the count into one line. Every line, notice
 * and count then passes Write, which applies the optional per-kind total the same way before Emit
 * hands it to the sink. Windows end lazily, on a key's next line or on Flush; FlushAll ends them
 * all.
 */
#include "common/core/peerloglimit.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

double SteadySeconds()
{
    // Only differences of these values are used, so the steady clock's epoch does not matter.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What a total's count line and notice name: its kind, on one line, without the separator
// the lines put after it.
std::string KindLabel(const std::string& kind)
{
    std::string label;
    for (size_t i = 0; i < kind.size(); ++i) {
        // "Bad frame:\r\n" becomes "Bad frame" and "a\r\nb" becomes "a b"; a kind that is empty or
        // only trailing marks becomes "Peer lines".
        if (kind.compare(i, 2, "\r\n") == 0) {
            label += ' ';
            ++i;
        } else {
            label += kind[i];
        }
    }
    while (!label.empty() && (label.back() == ' ' || label.back() == ':' || label.back() == '='))
        label.pop_back();
    return label.empty() ? "Peer lines" : label;
}

// What a notice stands for: no line.
LogCount NoticeCount()
{
    LogCount count;
    // Lines of 0 is what Write checks to drop a notice beyond a total, so a notice is never
    // counted as held.
    count.Lines = 0;
    return count;
}

// What lines written as they came stand for: themselves.
LogCount OwnCount(int64_t lines)
{
    LogCount count;
    count.Lines = lines;
    count.EntryLines = lines;
    return count;
}

// Totals beyond this many kinds share the last one.
constexpr size_t kMaxTotals = 64;

}  // namespace

PeerLogLimiter::PeerLogLimiter() : PeerLogLimiter(Limits{}) {}

PeerLogLimiter::PeerLogLimiter(Limits limits, Clock clock, Sink sink, PairSink pairSink)
    : limits_(limits), clock_(std::move(clock)), sink_(std::move(sink)), pairSink_(std::move(pairSink))
{
    if (!clock_)
        clock_ = &SteadySeconds;
    // The lambda captures this and calls sink_ each time; given only a PairSink, single lines go
    // to the process log instead.
    if (!pairSink_ && sink_)
        pairSink_ = [this](const std::string& first, int32_t firstCode, const std::string& second, int32_t secondCode) {
            sink_(first, firstCode);
            sink_(second, secondCode);
        };
    if (!sink_ && pairSink_)
        sink_ = [](const std::string& line, int32_t code) { LogInfo(line, code, false); };
    // At least one key, so the eviction in LogLines always finds an entry to remove.
    limits_.MaxKeys = std::max<size_t>(limits_.MaxKeys, 1);
    entries_.reserve(limits_.MaxKeys);
}

PeerLogLimiter::~PeerLogLimiter() = default;

void PeerLogLimiter::Emit(const Lines& lines, const LogCount& count)
{
    if (!sink_) {   // the process log, which takes the count as a value
        if (lines.pair)
            LogPairCounted(lines.text, lines.code, lines.second, lines.secondCode, count);
        else
            LogCounted(lines.text, lines.code, count);
        return;
    }
    Lines out = lines;
    std::string& last = out.pair ? out.second : out.text;
    // The note goes before the first CR LF of the last line, or at its end when it has none: in
    // "abc\r\nxyz" it follows "abc".
    last.insert(std::min(last.find("\r\n"), last.size()), CountNote(count));
    if (out.pair)
        pairSink_(out.text, out.code, out.second, out.secondCode);
    else
        sink_(out.text, out.code);
}

PeerLogLimiter::Total& PeerLogLimiter::TotalOf(const std::string& kind)
{
    for (Total& t : totals_)
        if (t.kind == kind)
            return t;
    // Beyond kMaxTotals kinds the last total is shared, so their counts merge under that total's
    // kind.
    if (totals_.size() >= kMaxTotals)
        return totals_.back();
    totals_.push_back(Total{});
    totals_.back().kind = kind;
    return totals_.back();
}

bool PeerLogLimiter::Write(const std::string& source, const std::string& kind, const Lines& lines,
                           const LogCount& count)
{
    if (limits_.TotalLinesPerWindow <= 0) {
        Emit(lines, count);
        return true;
    }
    const double now = clock_();
    Total& total = TotalOf(kind);
    EndTotalWindow(total, now, false);
    if (!total.open) {
        total.open = true;
        total.start = now;
        total.written = 0;
    }
    if (total.written < limits_.TotalLinesPerWindow) {
        ++total.written;
        Emit(lines, count);
        return true;
    }
    // Only real lines and counts, whose Lines is above 0, are added to held.
    if (count.Lines <= 0)
        return false;   // a notice: the total's own says it all
    const int32_t code = lines.pair ? lines.secondCode : lines.code;
    // The first line held in a total's window brings one notice naming the kind, written past the
    // budget.
    if (total.held == 0)
        Emit(Lines{HoldingNotice(KindLabel(total.kind)), code, false, {}, 0}, NoticeCount());
    total.held += count.Lines;
    total.code = code;
    // Addresses are kept up to MaxAddressesCounted; beyond, only moreSources is set, so the set's
    // size stays bounded.
    if (!total.moreSources && total.sources.count(source) == 0) {
        if (total.sources.size() < MaxAddressesCounted)
            total.sources.insert(source);
        else
            total.moreSources = true;
    }
    return false;
}

void PeerLogLimiter::EndTotalWindow(Total& total, double now, bool all)
{
    // Checked on each Write of the kind and on Flush, so a window ends only lazily; all ends it at
    // once whatever its age.
    if (!total.open || (!all && now - total.start < limits_.WindowSeconds))
        return;
    total.open = false;
    if (total.held == 0)
        return;
    LogCount count;
    count.Lines = total.held;
    count.Shown = false;
    count.SameText = false;
    count.Addresses = static_cast<int64_t>(total.sources.size());
    count.MoreAddresses = total.moreSources;
    count.WindowSeconds = limits_.WindowSeconds;
    total.held = 0;
    total.sources.clear();
    total.moreSources = false;
    // One line for all of them, naming the kind: no peer's line stands for the others'.
    Emit(Lines{KindLabel(total.kind), total.code, false, {}, 0}, count);
}

void PeerLogLimiter::WriteHeld(Entry& e)
{
    if (e.held == 0)
        return;
    LogCount count;
    count.Lines = e.held;
    count.SameText = e.sameText;
    count.WindowSeconds = limits_.WindowSeconds;
    count.EntryLines = e.lastHeld.Count();
    e.held = 0;
    // The count goes through Write, so past the kind's total it is itself held and folded into the
    // total's count.
    Write(e.source, e.kind, e.lastHeld, count);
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
        const size_t cut = key.find(KindSeparator);
        Entry e;
        e.key = key;
        e.source = key.substr(0, cut);
        e.kind = cut == std::string::npos ? std::string() : key.substr(cut + 1);
        e.windowStart = now;
        entries_.push_back(std::move(e));
        it = entries_.end() - 1;
    } else if (now - it->windowStart >= limits_.WindowSeconds) {
        // The old window's count is written before the budget resets, so no held line is lost.
        WriteHeld(*it);
        it->windowStart = now;
        it->written = 0;
    }
    // The budget counts calls, so a pair uses one like a single line.
    if (it->written < limits_.LinesPerWindow) {
        ++it->written;
        return Write(it->source, it->kind, lines, OwnCount(lines.Count()));
    }
    if (it->held == 0) {
        // The first held back in this window: said at once, in the key's own budget.
        const std::string& line = lines.pair ? lines.second : lines.text;
        Write(it->source, it->kind,
              Lines{HoldingNotice(line), lines.pair ? lines.secondCode : lines.code, false, {}, 0}, NoticeCount());
        it->sameText = true;
    } else if (!(it->lastHeld == lines)) {
        it->sameText = false;
    }
    it->held += lines.Count();
    it->lastHeld = lines;
    return false;
}

void PeerLogLimiter::Flush()
{
    const double now = clock_();
    // Counts are written before expired entries are erased, and entries go before totals so counts
    // held back by a total land in its count.
    for (Entry& e : entries_)
        if (now - e.windowStart >= limits_.WindowSeconds)
            WriteHeld(e);
    // A key whose window has passed holds nothing any more: it starts afresh when it comes back.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return now - e.windowStart >= limits_.WindowSeconds; }),
                   entries_.end());
    for (Total& t : totals_)
        EndTotalWindow(t, now, false);
}

void PeerLogLimiter::FlushAll()
{
    // Entries first, so their counts reach the totals before all=true ends every total window,
    // open or not.
    for (Entry& e : entries_)
        WriteHeld(e);
    entries_.clear();
    const double now = clock_();
    for (Total& t : totals_)
        EndTotalWindow(t, now, true);
}
