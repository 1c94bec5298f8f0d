// The log's flood bound: what an entry held back stands for, and the notes its count lines and
// notices carry. The bound's own work on the log (kinds, windows, the byte budget, the timer
// that writes the counts) is in logfloodbound.cpp, beside these.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

// What an entry written for lines held back stands for, handed from one bound to the next as a
// value: the log adds up what it holds of it and writes the note itself, never reading a count
// back out of a text.
struct LogCount {
    // The lines it stands for, each line of a pair one; 0: a notice that stands for none.
    int64_t Lines = 1;
    // Its text is one of those lines (shown + the others = Lines); false: a summary whose text
    // only names the kind, such as the count of many addresses' lines.
    bool Shown = true;
    bool SameText = true;       // every one of them was the text shown
    int64_t Addresses = 0;      // a summary: how many addresses sent them (0: not said)
    bool MoreAddresses = false; // ... and more than that, which were not told apart
    double WindowSeconds = 60.0;
    int64_t EntryLines = 1;     // the lines of the entry shown: 2 for a pair
};
// The note a count entry carries on its (last) line: " [repeated 3 more times within 60 s]"
// (the entry, a pair too, came that many more times), " [3 more lines like this held back
// within 60 s]", " [12 lines from 5 addresses held back within 60 s]"; empty for an entry that
// stands for itself alone.
std::string CountNote(const LogCount& count);
// The line written when a kind first holds a line back in its window, so that a crash before
// the count still leaves a trace of what was held.
std::string HoldingNotice(const std::string& line);

namespace logbound {

// The smallest stopwatch reading taken as a time; below it the stopwatch is replaced.
inline constexpr double SmallestUsableTime = 0.000001;

// The count's note goes on the first line of the entry's last piece, beside its code and time:
// the first line of a block of lines (a slope block), the second line of a pair.
inline void AddNote(std::string& last, const std::string& note)
{
    last.insert(std::min(last.find("\r\n"), last.size()), note);
}

}  // namespace logbound
