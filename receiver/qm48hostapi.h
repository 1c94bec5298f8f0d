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

// A radio whose BUSY wait gave up is stuck until a read finds BUSY clear (its later mode commands
// give up at once meanwhile). Told once when it sticks (stuck 1, what = the command given up,
// givenUp 0) and once when it clears (stuck 0, what = the command that found it clear, givenUp =
// the commands given up while it was stuck). Card index from 0, radio 0 or 1. Called on whatever
// thread gave the command, with the card's command lock held: the program only records it.
inline constexpr const char* Qm48HostRadioStuckName = "Qm48HostRadioStuck";
using Qm48HostRadioStuckFn = void (*)(int32_t card, int32_t radio, int32_t stuck, int32_t givenUp, const char* what);
