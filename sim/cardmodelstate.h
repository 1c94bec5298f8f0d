// What the card model shows of itself to tests and tools: one access, one captured command, and
// the state the register protocol keeps per radio and per card.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

struct RegisterAccess {
    bool Write;
    uint8_t Reg;
    uint8_t Value;
};

// A write-type mode command (or W+4 digipot command) as the card took it.
struct CapturedCommand {
    int Radio;
    uint8_t Code;  // the mode command code (W+6 & 0xF8), or 0x82 / 0x84 for the digipot
    uint8_t W7, W8, W9;
};

struct RadioModelState {
    uint8_t W[10] = {};            // last value the radio took for W+1 .. W+9 (index n)
    int32_t TunedHundredths = -1;  // whole MHz x 100 + hundredths of the last 0x18; -1 before any
    int32_t ExtRefCode = -1;       // last 0x40 code
    int32_t DigitalAgcMode = -1;
    int32_t CustomTcCount[3] = {-1, -1, -1};
    int32_t SlopeCode = -1;
    int32_t UserMaxDbm = 0, UserMinDbm = 0, UserMaxVolts10 = 0, UserMinVolts10 = 0;  // signed bytes
    int32_t UserSlopeHalves = 0;   // 0x70 and 0x78 commands taken
    uint8_t Digipot = 0;
    int32_t DigipotDefaultCount = 0;
    uint16_t TuningValue1 = 0, TuningValue2 = 0;
    int32_t TuningCount = 0;       // complete 0xA0 pairs
    bool AgcZeroActive = false;
};

struct CardModelState {
    RadioModelState Radio[2];
    uint8_t Leds = 0;                // register 1 bits 0-2
    std::vector<uint8_t> DspImage;   // bytes of the 0x98 stream in arrival order
    int32_t DspEndMarkers = 0;
    uint16_t DspYear = 0, DspMonthDay = 0;
    uint64_t Reads = 0, Writes = 0;
};

}  // namespace sim
