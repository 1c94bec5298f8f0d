// One function builds every machine-wide object name (shared memory, events, lock files of
// named mutexes and single-instance locks) from its logical text. QM48_NAME_PREFIX, when set,
// goes in front, so parallel tests and a running program never meet.
#pragma once

#include <string>

namespace platform {

// The logical name with the prefix in front; characters a file name cannot hold ('/', NUL)
// are replaced, so the result is usable as a file name and as a POSIX shm name body.
std::string MachineWideName(const std::string& logicalName);

// Folder for lock files: $XDG_RUNTIME_DIR/qm48, else a 0700 per-user folder under the temp
// dir whose owner is checked. Created on first use. Empty when no safe folder can be had.
std::string RuntimeDir();
// The same; when it is empty, refusal names the folder and why it was refused (owner, mode).
std::string RuntimeDir(std::string& refusal);

// True when QM48_NO_BOXES=1: boxes are logged and answered OK, never shown.
bool BoxesDisabled();

}  // namespace platform
