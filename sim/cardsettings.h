// The card model's per-board settings, from the board's section "Board<n>" of the model file (the
// section the bridge model shares, ModelBoardSection). Every key is optional:
//   Radios          2     1 makes radio 1's EEPROM page blank (a one-radio card)
//   DspDate         20120315  the DSP date (YYYYMMDD) the page reports in words 49 and 50
//   Serial          0x48000001  serial number, high and low word (words 52, 53)
//   Signature       QM48P3    characters of words 56 to 63
//   ExtRefInputMhz  10    external reference present at the card (word 54); the reference PLL
//                         locks on it when the card is set to that external reference
//   BusyReads       1     reads of R+6 that show BUSY after each command
//   StuckBusy       0     bit r set: radio r's BUSY never clears
//   StuckBusyAfterMs 0    ... once this many ms have passed since the board model started
//                         (0: from the start), so a card opens whole and then sticks
//   WrongEcho       0     1: the slope read-back of command 0x58 is off by one
//   BlankEeprom     0     1: every EEPROM word reads 0
//   AgcZeroTakes    1     0: the DSP never confirms AGC zero (R+5 bit 6 stays clear)
//   SignalDbm0/1    -60   antenna signal in band for radio 0/1
//   NoiseDb         1     amplitude of the slow signal noise (0 = steady readings)
//   AuxSwitches     0     the aux configuration switch bits (command 0x48)
//   AmFilterStepHz  125   AM low-pass corner i is (i + 1) x this
//   DigipotDefault  50    the board default of the AM gain digipot (W+4 = 0x84)
//   DspCaptureFile  none  a path: each DSP image the card takes is written there whole (an
//                         inspection copy of what reached the card)
//   Radio<r>Word<w>       any EEPROM page word (hex with 0x or decimal), over the built-in page
//                         (read with the persisted state, see cardmodelstore.h)
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class CardModelStore;

struct CardSettings {
    // What the built-in EEPROM page is made of.
    int Radios = 2;
    int64_t DspDate = 20120315;
    uint32_t Serial = 0x48000001u;  // plus the board index when the file gives none
    std::string Signature = "QM48P3";
    double ExtRefInputMhz = 10.0;

    // Fault knobs and the signal; tests and tools also change these while the card runs.
    int BusyReads = 1;
    int StuckBusy = 0;
    int64_t StuckBusyAfterMs = 0;
    bool WrongEcho = false;
    bool BlankEeprom = false;
    bool AgcZeroTakes = true;
    double SignalDbm[2] = {-60.0, -60.0};
    double NoiseDb = 1.0;
    int AuxSwitches = 0;
    int AmFilterStepHz = 125;
    uint8_t DigipotDefault = 50;
    std::string DspCaptureFile;
};

// The settings of board boardIndex; a missing or unreadable key keeps its default, and values out
// of range are bounded as the card would take them.
CardSettings ReadCardSettings(const CardModelStore& store, int boardIndex);

}  // namespace sim
