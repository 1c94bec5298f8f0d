// A few descriptors held back for the process's last writes: the clean-up's commits (one holds
// its lock file and its temporary file at once) and the log, should it have to open its file
// again. Peers or a leak may use up the descriptor limit; these are given back just before
// those writes, so the session's state is still saved.
#pragma once

namespace platform {

inline constexpr int ReservedDescriptors = 3;

// Takes the reserve (descriptors of /dev/null, closed on exec); a second call keeps the first.
void ReserveDescriptors();
// Gives the reserve back to the process, once; nothing when none is held.
void ReleaseReservedDescriptors();

}  // namespace platform
