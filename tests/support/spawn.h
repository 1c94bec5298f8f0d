// Helper programs a test starts beside the one it checks (a display server, a window manager,
// X tools): started quietly, ended by their guard, their output read.
#pragma once

#include "support/childprocess.h"

#include <optional>
#include <string>
#include <vector>

namespace support {

// Starts argv with its output discarded; keepFd, when given, stays open in the child.
inline ChildProcess Spawn(const std::vector<std::string>& argv, int keepFd = -1) { return StartChild(argv, -1, keepFd); }

// What a shell command prints on stdout, when it ends with 0 within ms.
inline std::optional<std::string> RunCommand(const std::string& command, int ms = 60000)
{
    ProgramRun run = RunAndRead({"/bin/sh", "-c", command + " 2>/dev/null"}, ms);
    if (run.exitCode != 0)
        return std::nullopt;
    return std::move(run.output);
}

}  // namespace support
