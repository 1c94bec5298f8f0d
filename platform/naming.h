// One function builds every machine-wide object name (shared memory, events, lock files of
// named mutexes and single-instance locks) from its logical text. QM48_NAME_PREFIX, when set,
// goes in front, so parallel tests and a running program never meet.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The logical name with the prefix in front; characters a file name cannot hold ('/', NUL)
// are replaced, so the result is usable as a file name and as a POSIX shm name body.
std::string MachineWideName(const std::string& logicalName);

// Folder for the lock files of the cross-process locks: one per user on the machine, whatever
// the environment, so programs started from a desktop session, ssh, cron or a service always
// meet: qm48-<uid> under /run/lock, or under /tmp where /run/lock cannot take it (missing, not
// ours to write, open to others without the sticky bit); which of the two depends on the
// machine only. Made 0700 on first use. Empty when the folder is refused (a symlink, not a
// folder, another owner, writable by group or others): then refusal names it and why. A
// refused folder is never replaced by another one.
// QM48_TEST_LOCK_BASE, set by the test launcher only, takes the place of both bases, so each
// test's lock files live and go with its own root and a test can plant a refused folder.
std::string LockFolder(std::string& refusal);
std::string LockFolder();

// The rule above for the given bases, first usable one taken (exposed for its test).
std::string LockFolderUnder(const std::vector<std::string>& bases, std::string& refusal);

// Empty unless QM48_NAME_PREFIX or QM48_TEST_LOCK_BASE sets this process's locks apart from
// those of the copies started without them; else the start-up's log line that says so, since
// such a copy meets none of the others' locks. unguarded says, for the program, what a copy
// started without the same setting may then do.
std::string LocksApartNote(const std::string& unguarded);

// True when QM48_NO_BOXES=1: boxes are logged and answered OK, never shown.
bool BoxesDisabled();

}  // namespace platform
