// What the benchmarks that start the real Qm48V3 share: where the program lies, and their knobs
// from the environment.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace benchprogram {

// A positive whole number from the environment, else fallback.
inline int EnvInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// build/bin/Qm48V3 for a benchmark in build/bench/.
inline std::string Qm48V3Path()
{
    return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin" / "Qm48V3").string();
}

// Figures of a case whose panels are not the ones asked for would mislead: the error to skip
// such a case with, or "" when the program's count matches.
inline std::string PanelsMismatch(int asked, int recorded)
{
    if (asked == recorded)
        return {};
    return "asked for " + std::to_string(asked) + " panels, the program recorded " + std::to_string(recorded) +
           " visible";
}

}  // namespace benchprogram
