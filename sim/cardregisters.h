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
// A DSP image (the 0x98 stream) that carries the text "DSPDATE=YYYYMMDD" sets the DSP date, words
// 49 and 50, as the pair that completes the text arrives. The card's settings (model file keys,
// fault knobs) are listed in cardsettings.h; page words changed that way persist in the same file
// (cardmodelstore.h), so a flash survives a restart. A date the file cannot take is not taken:
// that pair's BUSY stays set for a whole BUSY wait, so the flash fails as on a card whose flash
// memory fails, and the library's log says why.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/cardmodelstate.h"

namespace sim {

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
