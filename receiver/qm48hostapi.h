// What the driver library asks of the program that loads it. The library carries its own hidden
// copy of the common code, so it cannot see the program's flags or records; the program's
// executable exports these functions, and the library looks them up by name when it loads. A
// program that does not export one is never asked it.
#pragma once

#include <cstdint>

// Nonzero once the program is ending (a termination signal arrived, or its clean-up began):
// the library's waits then give up. Called from any thread the library waits on.
inline constexpr const char* Qm48HostProgramEndingName = "Qm48HostProgramEnding";
using Qm48HostProgramEndingFn = int (*)(void);

// The library's reason for leaving a card unopened (card index from 0, text as its log gives
// it), told during its load, so the program's notice names what the library found.
inline constexpr const char* Qm48HostCardNotOpenedName = "Qm48HostCardNotOpened";
using Qm48HostCardNotOpenedFn = void (*)(int32_t card, const char* why);
