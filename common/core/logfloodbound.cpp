#include "common/core/logfloodbound.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <pthread.h>
#include <system_error>

#include "common/core/moxerrorlog.h"
#include "common/core/timeclass.h"

namespace {

// Slots a line's kind may take from its home slot on.
constexpr int kKindProbes = 8;

// A line's fixed cost beside its text: the code and time fields and the CR LF.
constexpr size_t kLineOverhead = 31;

constexpr uint64_t kKindPrime = 1099511628211ULL;
constexpr uint64_t kKindBasis = 14695981039346656037ULL;

// Adds a piece of an entry to its kind: its code and its text with each run of digits as one
// mark, so values (a frequency, a count, an address) make no new kinds. FNV-1a.
void MixKind(uint64_t& h, const std::string& message, size_t length, int32_t code)
{
    auto mix = [&h](unsigned char c) { h = (h ^ c) * kKindPrime; };
    for (int shift = 0; shift < 32; shift += 8)
        mix(static_cast<unsigned char>(static_cast<uint32_t>(code) >> shift));
    bool inDigits = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = message[i];
        const bool digit = c >= '0' && c <= '9';
        if (!(digit && inDigits))
            mix(digit ? '#' : static_cast<unsigned char>(c));
        inDigits = digit;
    }
    mix('\n');   // the end of a piece, so two pieces never read as one
}

// The same test as the due time WriteRepeatsDue keeps; a clock that went back ends the window.
bool WindowPassed(double windowStart, double t)
{
    return t >= windowStart + moxerrorlog::RepeatWindowSeconds || t < windowStart;
}

std::string WithinText(double windowSeconds) { return " within " + std::to_string(std::llround(windowSeconds)) + " s]"; }

// A piece of a count entry cut to room bytes: its first line, with "..." where it was cut.
std::string FirstLineCut(const std::string& text, size_t room)
{
    std::string first = text.substr(0, std::min(text.find("\r\n"), text.size()));
    if (first.size() > room)
        first = first.substr(0, room > 3 ? room - 3 : 0) + "...";
    return first;
}

// A notice names the kind by the start of its line, no more.
constexpr size_t kNoticeTextBytes = 80;

}  // namespace

std::string CountNote(const LogCount& count)
{
    const int64_t shown = std::max<int64_t>(count.EntryLines, 1);
    if (count.Lines <= 0 || (count.Shown && count.Lines <= shown))
        return {};
    const std::string within = WithinText(count.WindowSeconds);
    if (!count.Shown) {
        std::string from;
        if (count.Addresses > 0)
            from = std::string(" from ") + (count.MoreAddresses ? "over " : "") + std::to_string(count.Addresses) +
                   (count.Addresses == 1 && !count.MoreAddresses ? " address" : " addresses");
        return " [" + std::to_string(count.Lines) + (count.Lines == 1 ? " line" : " lines") + from + " held back" +
               within;
    }
    if (count.SameText) {
        const int64_t times = count.Lines / shown - 1;
        return " [repeated " + std::to_string(times) + (times == 1 ? " more time" : " more times") + within;
    }
    const int64_t more = count.Lines - shown;
    return " [" + std::to_string(more) + (more == 1 ? " more line like " : " more lines like ") +
           (shown == 1 ? "this" : "these") + " held back" + within;
}

std::string HoldingNotice(const std::string& line)
{
    // Its first line only, whatever ends it: the notice is one line.
    std::string first = line.substr(0, std::min(line.find_first_of("\r\n"), line.size()));
    if (first.size() > kNoticeTextBytes)
        first = first.substr(0, kNoticeTextBytes - 3) + "...";
    return "[holding back and counting lines like \"" + first + "\"]";
}


void moxerrorlog::SetBounds(const Bounds& bounds)
{
    mutex_->lock();
    bounds_ = bounds;
    mutex_->unlock();
}

bool moxerrorlog::AdmitLine(std::vector<Part>& parts, const LogCount& count, double t)
{
    if (bounds_.LinesPerWindow <= 0 || !bounded_)
        return true;
    WriteRepeatsDue(t, false);
    uint64_t key = kKindBasis;
    size_t bytes = CountNote(count).size();
    for (const Part& p : parts) {
        MixKind(key, p.text, p.text.size(), p.code);
        bytes += p.text.size() + kLineOverhead;
    }
    if (!count.Shown)
        MixKind(key, "summary", 7, 0);   // a count of many texts is a kind apart from any line
    bytes = std::min<size_t>(bytes, LineBufferSize - 1);   // what BuildLine writes at most
    if (key == 0)
        key = 1;   // 0 marks a free slot
    const size_t home = key % RepeatKindSlots;
    RepeatKind* kind = nullptr;
    RepeatKind* spare = nullptr;
    for (int i = 0; i < kKindProbes && kind == nullptr; ++i) {
        RepeatKind& k = repeatKinds_[(home + i) % RepeatKindSlots];
        if (k.key == key)
            kind = &k;
        else if (spare == nullptr && (k.key == 0 || (k.held == 0 && WindowPassed(k.windowStart, t))))
            spare = &k;
    }
    if (kind == nullptr && spare != nullptr) {
        spare->key = key;
        spare->windowStart = t;
        spare->written = 0;
        kind = spare;
    }
    if (kind == nullptr)
        kind = &repeatKinds_[RepeatKindSlots];
    // What it held was written just above, unless its count still waits for the budget: then
    // it goes on holding, and the count says how long it took.
    if (WindowPassed(kind->windowStart, t) && kind->held == 0) {
        kind->windowStart = t;
        kind->written = 0;
    }
    if (kind->held == 0 && kind->written < bounds_.LinesPerWindow && TakeBytes(bytes, t, Charge::Line)) {
        ++kind->written;
        return true;
    }
    if (count.Lines <= 0)
        return false;   // a notice from upstream stands for no line: nothing to count
    // Held: a count from upstream adds the lines it stands for.
    const bool same = count.Shown && count.SameText;
    if (kind->held == 0) {
        const double due = kind->windowStart + RepeatWindowSeconds;
        if (repeatsDue_ == 0.0 || due < repeatsDue_)
            repeatsDue_ = due;
        kind->sameText = same;
        kind->entries = 0;
        WriteNotice(parts.back(), t);
        ArmTimer();
    } else if (!same || kind->lastHeld != parts || !kind->lastCount.Shown) {
        kind->sameText = false;
    }
    kind->held += count.Lines;
    ++kind->entries;
    kind->lastHeld = parts;
    kind->lastCount = count;
    kind->lastHeldTime = t;
    return false;
}

// The first line a kind holds back in its window: said at once, so a crash before the count
// still leaves a trace. Once per kind and window; left out when the budget has no room for it.
void moxerrorlog::WriteNotice(const Part& held, double t)
{
    const std::vector<Part> notice{Part{HoldingNotice(held.text), held.code}};
    if (!TakeBytes(notice[0].text.size() + kLineOverhead, t, Charge::Notice))
        return;
    const size_t length = BuildLine(notice, t, false, false);
    if (!sizeLimitReached_ && fileHandle_ >= 0)
        WriteLine(length);
}

// The byte budget fills at BytesPerMinute up to ByteBurst; full at the first line, so a start-up
// has the whole burst. A clock that went back refills nothing. Lines leave the reserve to the
// count entries, notices half of it.
bool moxerrorlog::TakeBytes(size_t bytes, double t, Charge charge)
{
    if (bounds_.BytesPerMinute <= 0.0)
        return true;
    if (bytesTime_ < 0.0) {
        bytesLeft_ = bounds_.ByteBurst;
    } else if (t > bytesTime_) {
        bytesLeft_ = std::min(bounds_.ByteBurst, bytesLeft_ + (t - bytesTime_) * bounds_.BytesPerMinute / 60.0);
    }
    bytesTime_ = t;
    const double keep = charge == Charge::Line     ? CountReserveBytes
                        : charge == Charge::Notice ? CountReserveBytes / 2
                                                   : 0.0;
    if (static_cast<double>(bytes) + keep > bytesLeft_)
        return false;
    bytesLeft_ -= static_cast<double>(bytes);
    return true;
}

// A clock that went back (the stopwatch re-based or replaced) ends every window.
void moxerrorlog::WriteRepeatsDue(double t, bool all)
{
    const bool back = t < lastLineTime_;
    lastLineTime_ = t;
    if (repeatsDue_ == 0.0 || (!all && !back && t < repeatsDue_))
        return;
    repeatsDue_ = 0.0;
    for (int i = 0; i <= RepeatKindSlots; ++i) {
        RepeatKind& k = repeatKinds_[i];
        if (k.held == 0)
            continue;
        double due = k.windowStart + RepeatWindowSeconds;
        // A count the budget cannot take yet is tried again shortly (the next line or tick).
        if ((all || back || t >= due) && !WriteRepeatLine(k, i == RepeatKindSlots, t, all || back))
            due = t + 0.25;
        if (k.held != 0 && (repeatsDue_ == 0.0 || due < repeatsDue_))
            repeatsDue_ = due;
    }
}

// The count is one of the lines held, the last, with the number of the others; a single entry
// held is written as it came. A count entry is at most CountEntryBytes of text: a longer one
// keeps the first line of each piece, cut. False when the budget cannot take it yet (force:
// written all the same, at the log's end and when the clock went back). The window it names is
// a minute, or longer for a count that waited.
bool moxerrorlog::WriteRepeatLine(RepeatKind& kind, bool otherKinds, double t, bool force)
{
    std::vector<Part> parts = kind.lastHeld;
    std::string note;
    if (kind.entries == 1) {
        note = CountNote(kind.lastCount);
    } else {
        const double span = std::max(RepeatWindowSeconds, std::ceil(kind.lastHeldTime - kind.windowStart));
        if (!kind.lastCount.Shown)
            note = CountNote(LogCount{kind.held, false, false, 0, false, span});
        else if (otherKinds)
            note = " [the last of " + std::to_string(kind.held) + OtherKindsNote + WithinText(span).substr(8);
        else
            note = CountNote(LogCount{kind.held, true, kind.sameText, 0, false, span,
                                      static_cast<int64_t>(parts.size())});
    }
    size_t bytes = note.size();
    for (const Part& p : parts)
        bytes += p.text.size();
    if (bytes > CountEntryBytes) {
        const size_t room = (CountEntryBytes - std::min(CountEntryBytes, note.size())) / parts.size();
        for (Part& p : parts)
            p.text = FirstLineCut(p.text, room);
    }
    logbound::AddNote(parts.back().text, note);
    size_t cost = 0;
    for (const Part& p : parts)
        cost += p.text.size() + kLineOverhead;
    if (!TakeBytes(cost, t, Charge::Count) && !force)
        return false;
    kind.held = 0;
    kind.entries = 0;
    kind.lastHeld.clear();
    kind.lastCount = LogCount{};
    kind.sameText = true;
    const size_t length = BuildLine(parts, t, false, false);
    if (!sizeLimitReached_ && fileHandle_ >= 0)
        WriteLine(length);
    return true;
}

void moxerrorlog::WriteHeldRepeats()
{
    if (!Lock())
        return;
    if (repeatsDue_ != 0.0) {
        const double t = stopwatch_->GetTime();
        EnsureOpen(t);
        WriteRepeatsDue(t >= logbound::SmallestUsableTime ? t : lastLineTime_, true);
    }
    Unlock();
}

void moxerrorlog::WriteRepeatsDueNow()
{
    if (!Lock())
        return;   // the timer tries again
    if (repeatsDue_ != 0.0) {
        // A clock that needs repair is left to the next entry, which repairs and notes it.
        const double t = stopwatch_->GetTime();
        EnsureOpen(t);
        if (t >= logbound::SmallestUsableTime && t <= MaxTimeOfYear)
            WriteRepeatsDue(t, false);
    }
    if (repeatsDue_ == 0.0)
        timerArmed_ = false;   // under the lock, as a writer arms it
    Unlock();
}

void moxerrorlog::SetBounded(bool bounded)
{
    if (mutex_ != nullptr)
        mutex_->lock();
    bounded_ = bounded;
    if (!bounded && repeatsDue_ != 0.0) {
        const double t = stopwatch_->GetTime();
        EnsureOpen(t);
        WriteRepeatsDue(t >= logbound::SmallestUsableTime ? t : lastLineTime_, true);
    }
    if (mutex_ != nullptr)
        mutex_->unlock();
}

bool moxerrorlog::Bounded()
{
    if (mutex_ != nullptr)
        mutex_->lock();
    const bool bounded = bounded_;
    if (mutex_ != nullptr)
        mutex_->unlock();
    return bounded;
}

// Under the log's lock. The thread starts with the first line held back and blocks every
// signal, so a program's signal handlers keep running on its own threads.
void moxerrorlog::ArmTimer()
{
    if (!timerArmed_.exchange(true)) {
        std::lock_guard<std::mutex> g(timerMutex_);
        timerWake_.notify_one();
    }
    if (timer_ != nullptr)
        return;
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        timer_ = std::make_unique<std::thread>([this] { TimerLoop(); });
        timerOwner_ = ::getpid();
    } catch (const std::system_error&) {
        // No thread to be had: the counts are written at the next line or the log's end.
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void moxerrorlog::TimerLoop()
{
    std::unique_lock<std::mutex> g(timerMutex_);
    while (!timerStop_) {
        if (!timerArmed_) {
            timerWake_.wait(g, [this] { return timerStop_ || timerArmed_; });
            continue;
        }
        timerWake_.wait_for(g, std::chrono::milliseconds(TimerPeriodMs), [this] { return timerStop_; });
        if (timerStop_)
            break;
        g.unlock();
        WriteRepeatsDueNow();
        g.lock();
    }
}

void moxerrorlog::StopTimer()
{
    if (timer_ == nullptr)
        return;
    if (timerOwner_ != ::getpid()) {
        (void)timer_.release();   // a forked child: the thread is the parent's, not ours to join
        return;
    }
    {
        std::lock_guard<std::mutex> g(timerMutex_);
        timerStop_ = true;
    }
    timerWake_.notify_one();
    timer_->join();
    timer_.reset();
}
