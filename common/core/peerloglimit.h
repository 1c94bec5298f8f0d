// Log lines that a network peer causes, at a fixed rate whatever the peer sends: each key (a peer
// and what it caused) writes its first lines of a window at once, and the rest are counted and
// written as one line with the count when the window has passed, as system loggers collapse
// repeats. A flood of junk or of refused connects then costs a few lines a minute, not a disk.
// A total for each kind, all peers together, bounds a flood from many peers too: once a window's
// total is used, every further line of that kind (a count included) is only counted, and one
// line says how many, from how many addresses; a flood of one kind never hides the others.
// The first line held back in a window is followed at once by a short notice, so a crash before
// the count still leaves a trace. A count line is one of the lines it stands for with the number
// of the others, and says "repeated" only when every one was the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/core/moxerrorlog.h"

class PeerLogLimiter {
public:
    struct Limits {
        int32_t LinesPerWindow = 5;      // lines a key writes in full in one window
        double WindowSeconds = 60.0;
        size_t MaxKeys = 64;             // keys remembered; the oldest goes (with its count) beyond
        // Lines of one kind written in one window by all peers together; 0: no total. A key that
        // comes back after it was pushed out starts its own budget afresh, never this one.
        int32_t TotalLinesPerWindow = 0;
    };
    // A key names the peer, then after a line end what it caused ("10.0.0.9\nconnect"); the
    // totals are kept by what it caused. A key without a line end is a peer of a kind of its own.
    static constexpr char KindSeparator = '\n';
    // The addresses a total tells apart in a window; beyond, "over" that many.
    static constexpr size_t MaxAddressesCounted = 1024;

    using Clock = std::function<double()>;                                    // seconds, monotonic
    // A text sink gets counts and notices as text, their notes appended. Default: the process
    // log, which gets each count as a value (LogCounted).
    using Sink = std::function<void(const std::string& line, int32_t code)>;
    // Two lines that belong together, written as one entry (default: the process log; with only
    // a Sink given, the Sink twice in order).
    using PairSink =
        std::function<void(const std::string& first, int32_t firstCode, const std::string& second, int32_t secondCode)>;

    PeerLogLimiter();
    explicit PeerLogLimiter(Limits limits, Clock clock = {}, Sink sink = {}, PairSink pairSink = {});
    ~PeerLogLimiter();
    PeerLogLimiter(const PeerLogLimiter&) = delete;
    PeerLogLimiter& operator=(const PeerLogLimiter&) = delete;

    // Writes line now, or counts it when key has used its window's lines. True when written.
    bool Log(const std::string& key, const std::string& line, int32_t code);
    // The same for two lines that are written or held together, never one without the other;
    // they weigh one line in every budget and count as two. A count of them goes on the second
    // line.
    bool LogPair(const std::string& key, const std::string& first, int32_t firstCode, const std::string& second,
                 int32_t secondCode);
    // Writes the count of every key whose window has passed with lines held back.
    void Flush();
    // Writes every count still held back, window passed or not (at the end of a run).
    void FlushAll();

private:
    // One line, or a pair of them.
    struct Lines {
        std::string text;
        int32_t code = 0;
        bool pair = false;
        std::string second;
        int32_t secondCode = 0;
        bool operator==(const Lines&) const = default;
        int64_t Count() const { return pair ? 2 : 1; }
    };
    struct Entry {
        std::string key;
        std::string source;
        std::string kind;
        double windowStart = 0.0;
        int32_t written = 0;
        int64_t held = 0;       // lines, each line of a pair one
        bool sameText = true;   // every line held back was the text of lastHeld
        Lines lastHeld;
    };
    // The lines of one kind, all peers together, in the current window.
    struct Total {
        std::string kind;
        double start = 0.0;
        bool open = false;      // a window has begun
        int32_t written = 0;
        int64_t held = 0;
        int32_t code = 0;       // the last held line's
        std::unordered_set<std::string> sources;
        bool moreSources = false;
    };
    bool LogLines(const std::string& key, const Lines& lines);
    void WriteHeld(Entry& e);
    void Emit(const Lines& lines, const LogCount& count);
    // Every line goes out here: within its kind's total it is written, beyond it counted.
    bool Write(const std::string& source, const std::string& kind, const Lines& lines, const LogCount& count);
    Total& TotalOf(const std::string& kind);
    // Ends a total's window when it has passed (all: at once), writing its count.
    void EndTotalWindow(Total& total, double now, bool all);

    Limits limits_;
    Clock clock_;
    Sink sink_;
    PairSink pairSink_;
    std::vector<Entry> entries_;   // a few keys: a flat table in order of first use
    std::vector<Total> totals_;    // one for each kind seen (the callers' kinds are a fixed few)
};
