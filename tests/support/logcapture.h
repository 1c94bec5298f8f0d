// Log entries captured through the error log's echo callback, for tests that check what was
// logged. One list per test program; the callback may run on any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/core/formatting.h"

namespace logcapture {

inline std::mutex& LinesLock()
{
    static std::mutex m;
    return m;
}
inline std::vector<std::string>& Lines()
{
    static std::vector<std::string> v;
    return v;
}
// The echo callback to hand to moxerrorlog.
inline void Echo(const char* line)
{
    std::lock_guard<std::mutex> g(LinesLock());
    Lines().emplace_back(line);
}
inline void Clear()
{
    std::lock_guard<std::mutex> g(LinesLock());
    Lines().clear();
}
inline int Count(const std::string& text)
{
    std::lock_guard<std::mutex> g(LinesLock());
    return static_cast<int>(std::count_if(Lines().begin(), Lines().end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}
inline bool Contains(const std::string& text) { return Count(text) > 0; }
// An entry with this code whose text holds `text`.
inline bool ContainsWithCode(const std::string& text, int32_t code)
{
    const std::string field = FormatCodeField(code);
    std::lock_guard<std::mutex> g(LinesLock());
    return std::any_of(Lines().begin(), Lines().end(), [&](const std::string& line) {
        return line.rfind(field, 0) == 0 && line.find(text) != std::string::npos;
    });
}
// Every captured entry, for failure messages.
inline std::string Dump()
{
    std::lock_guard<std::mutex> g(LinesLock());
    std::string all;
    for (const std::string& line : Lines())
        all += line + "\n";
    return all;
}

}  // namespace logcapture
