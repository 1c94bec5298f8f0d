// Log lines that a network peer causes, at a fixed rate whatever the peer sends: each key (a peer
// and what it caused) writes its first lines of a window at once, and the rest are counted and
// written as one line with the count when the window has passed, as system loggers collapse
// repeats. A flood of junk or of refused connects then costs a few lines a minute, not a disk.
// A total for all keys together bounds a flood from many peers too: once a window's total is
// used, every further line (a count included) is only counted, and one line says how many.
// A count line says "repeated" only when every line it stands for was the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class PeerLogLimiter {
public:
    struct Limits {
        int32_t LinesPerWindow = 5;      // lines a key writes in full in one window
        double WindowSeconds = 60.0;
        size_t MaxKeys = 64;             // keys remembered; the oldest goes (with its count) beyond
        // Lines written in one window by all keys together; 0: no total. A key that comes back
        // after it was pushed out starts its own budget afresh, never this one.
        int32_t TotalLinesPerWindow = 0;
    };
    using Clock = std::function<double()>;                                    // seconds, monotonic
    using Sink = std::function<void(const std::string& line, int32_t code)>;  // default: LogInfo
    // Two lines that belong together, written as one entry (default: LogInfoPair; with only a
    // Sink given, the Sink twice in order).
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
    // they weigh one line in every budget. A count of them goes on the second line.
    bool LogPair(const std::string& key, const std::string& first, int32_t firstCode, const std::string& second,
                 int32_t secondCode);
    // Writes the count of every key whose window has passed with lines held back.
    void Flush();
    // Writes every count still held back, window passed or not (at the end of a run).
    void FlushAll();

    // The line that stands for `held` lines held back that were all the text `last`.
    static std::string RepeatLine(const std::string& last, int64_t held, double windowSeconds);
    // The line that stands for `held` lines of one kind held back, not all the same text; the
    // last of them was `last`.
    static std::string HeldLine(const std::string& last, int64_t held, double windowSeconds);
    // The line that stands for `held` lines of any key held back by the total, the last `last`.
    static std::string TotalLine(const std::string& last, int64_t held, double windowSeconds);

private:
    // One line, or a pair of them.
    struct Lines {
        std::string text;
        int32_t code = 0;
        bool pair = false;
        std::string second;
        int32_t secondCode = 0;
        bool operator==(const Lines&) const = default;
    };
    struct Entry {
        std::string key;
        double windowStart = 0.0;
        int32_t written = 0;
        int64_t held = 0;
        bool sameText = true;   // every line held back was the text of lastHeld
        Lines lastHeld;
    };
    bool LogLines(const std::string& key, const Lines& lines);
    void WriteHeld(Entry& e);
    void Emit(const Lines& lines);
    // Every line goes out here: within the total it is written, beyond it counted as `count`.
    // plain: the lines themselves, for the total's count line (a count line stands for `count`).
    bool Write(const Lines& lines, int64_t count, const Lines& plain);
    // Ends the total's window when it has passed (all: at once), writing its count.
    void EndTotalWindow(double now, bool all);
    // lines with the count note on its last line.
    Lines WithCount(Lines lines, int64_t held, bool sameText, bool total) const;

    Limits limits_;
    Clock clock_;
    Sink sink_;
    PairSink pairSink_;
    std::vector<Entry> entries_;   // a few keys: a flat table in order of first use
    double totalStart_ = 0.0;
    bool totalOpen_ = false;       // a total window has begun
    int32_t totalWritten_ = 0;
    int64_t totalHeld_ = 0;
    Lines totalLast_;
};
