// Log lines that a network peer causes, at a fixed rate whatever the peer sends: each key (a peer
// and what it caused) writes its first lines of a window at once, and the rest are counted and
// written as one line with the count when the window has passed, as system loggers collapse
// repeats. A flood of junk or of refused connects then costs a few lines a minute, not a disk.
// A total for all keys together bounds a flood from many peers too: once a window's total is
// used, every further line (a count included) is only counted, and one line says how many.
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

    PeerLogLimiter();
    explicit PeerLogLimiter(Limits limits, Clock clock = {}, Sink sink = {});
    ~PeerLogLimiter();
    PeerLogLimiter(const PeerLogLimiter&) = delete;
    PeerLogLimiter& operator=(const PeerLogLimiter&) = delete;

    // Writes line now, or counts it when key has used its window's lines. True when written.
    bool Log(const std::string& key, const std::string& line, int32_t code);
    // Writes the count of every key whose window has passed with lines held back.
    void Flush();
    // Writes every count still held back, window passed or not (at the end of a run).
    void FlushAll();

    // The line that stands for `held` lines held back, the last of which was `last`.
    static std::string RepeatLine(const std::string& last, int64_t held, double windowSeconds);
    // The line that stands for `held` lines of any key held back by the total, the last `last`.
    static std::string TotalLine(const std::string& last, int64_t held, double windowSeconds);

private:
    struct Entry {
        std::string key;
        double windowStart = 0.0;
        int32_t written = 0;
        int64_t held = 0;
        std::string lastHeld;
        int32_t lastCode = 0;
    };
    void WriteHeld(Entry& e);
    // Every line goes out here: within the total it is written, beyond it counted as `lines`.
    // plain: the line itself, for the total's count line (a count line stands for `lines`).
    bool Write(const std::string& line, int32_t code, int64_t lines, const std::string& plain);
    // Ends the total's window when it has passed (all: at once), writing its count.
    void EndTotalWindow(double now, bool all);

    Limits limits_;
    Clock clock_;
    Sink sink_;
    std::vector<Entry> entries_;   // a few keys: a flat table in order of first use
    double totalStart_ = 0.0;
    bool totalOpen_ = false;       // a total window has begun
    int32_t totalWritten_ = 0;
    int64_t totalHeld_ = 0;
    std::string totalLast_;
    int32_t totalLastCode_ = 0;
};
