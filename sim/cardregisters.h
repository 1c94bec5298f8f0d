// The QM48-P3 card's byte registers as the card answers them (base-address slot 3 of a board).
// ModelPciBackend routes every slot-3 byte access of a board to its CardRegisters.
//
// Register map: radio r's register n (n = 1..9) is the number 8 x r + n, so register 9 is both
// radio 0's mode data/reply byte and radio 1's reference register. The model tells them apart as
// the card's DSP does: a write to 9 is radio 0 mode data while a radio 0 sequence is open (from a
// write to register 6 until the command's final W+7 write, a new write to 6 or any access to
// registers 10-17), else radio 1's W+1; a read of 9 gives radio 0's reply byte while a reply is
// latched and not used up (by a read of 7, a write to 6 or any access to 10-17), else radio 1's R+1.
//
// Per-board settings come from the model file, in the board's section "Board<n>" that the bridge
// model shares (ModelBoardSection); the card's keys, all optional:
//   Radios          2     1 makes radio 1's EEPROM page blank (a one-radio card)
//   DspDate         20120315  the DSP date (YYYYMMDD) the page reports in words 49 and 50
//   Serial          0x48000001  serial number, high and low word (words 52, 53)
//   Signature       QM48P3    characters of words 56 to 63
//   ExtRefInputMhz  10    external reference present at the card (word 54); the reference PLL
//                         locks on it when the card is set to that external reference
//   BusyReads       1     reads of R+6 that show BUSY after each command
//   StuckBusy       0     bit r set: radio r's BUSY never clears
//   WrongEcho       0     1: the slope read-back of command 0x58 is off by one
//   BlankEeprom     0     1: every EEPROM word reads 0
//   AgcZeroTakes    1     0: the DSP never confirms AGC zero (R+5 bit 6 stays clear)
//   SignalDbm0/1    -60   antenna signal in band for radio 0/1
//   NoiseDb         1     amplitude of the slow signal noise (0 = steady readings)
//   AuxSwitches     0     the aux configuration switch bits (command 0x48)
//   AmFilterStepHz  125   AM low-pass corner i is (i + 1) x this
//   DigipotDefault  50    the board default of the AM gain digipot (W+4 = 0x84)
//   Radio<r>Word<w>       any EEPROM page word (hex with 0x or decimal), over the built-in page
// Persisted state is the same Radio<r>Word<w> keys, written one key at a time when a word changes
// (a DSP image that carries the text "DSPDATE=YYYYMMDD" sets the DSP date, words 49 and 50, when
// its end marker arrives), so a flash survives a restart and a process never writes back what
// another one changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// The RF bands of the model card's EEPROM page (words 19 to 26), lower and upper edge in MHz;
// band 3 is the C-IF band. The downconverter model lists the same bands as its output bands.
inline constexpr uint16_t ModelCardRfBands[4][2] = {{2200, 2400}, {1710, 1850}, {1435, 1540}, {400, 1150}};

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

class CardRegisters {
public:
    // Reads its settings (radios, DSP date, fault knobs, ...) for board boardIndex from the model
    // file at modelCfgPath and its persisted state beside it; writes back only what it changed.
    // An empty path gives the built-in defaults and persists nothing.
    CardRegisters(const std::string& modelCfgPath, int boardIndex);
    ~CardRegisters();
    CardRegisters(const CardRegisters&) = delete;
    CardRegisters& operator=(const CardRegisters&) = delete;

    uint8_t Read(uint32_t offset);
    void Write(uint32_t offset, uint8_t value);

    // Knobs (the same as the file's; tests and tools change them while running).
    void SetBusyReads(int reads);
    void SetStuckBusy(int radioMask);
    void SetWrongEcho(bool on);
    void SetBlankEeprom(bool on);
    void SetSignalDbm(int radio, double dbm);
    void SetNoiseDb(double db);
    void SetAuxSwitches(int bits);

    // The access log keeps the first entries up to a cap; the counters count everything.
    void SetAccessLogging(bool on);
    std::vector<RegisterAccess> AccessLog() const;
    void ClearAccessLog();
    // Called for every access, under the model's lock (a test uses it to watch two processes).
    using AccessObserver = void (*)(void* context, const RegisterAccess& access);
    void SetAccessObserver(AccessObserver observer, void* context);

    // The instance that serves board boardIndex in this process (the newest one built), or null:
    // tests and tools reach the card behind the PCI layer through it.
    static CardRegisters* Live(int boardIndex);

    CardModelState State() const;
    std::vector<CapturedCommand> Commands() const;
    void ClearCommands();
    uint16_t EepromWord(int radio, int word) const;
    double TunedMhz(int radio) const;  // -1 before any 0x18

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
