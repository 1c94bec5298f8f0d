// The single-instance lock names of the receiver program and the DSP flasher, which each look
// for the other before they load the driver library: the library's load brings every card back
// to its defaults, and a flash reprograms a card's DSP while it is written to, so the receiver
// and the flasher each refuse to start beside the other. Qm48V3 takes its lock by this name
// ("Protect_" + its program name), so there is one owner of it.
#pragma once

inline constexpr const char* ReceiverInstanceLock = "Protect_Qm48V3";
inline constexpr const char* FlasherInstanceLock = "Protect_Qm48V3DspFlash";
