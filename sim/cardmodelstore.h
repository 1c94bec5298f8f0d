// The card model's side of the model file: one board's section, read for the settings and the
// EEPROM page words, written back one key at a time when a page word changes (a flash, or a DSP
// image that sets the DSP date). A word survives a restart that way, and a process never writes
// back a key that another one changed. With an empty path nothing is read and nothing written.
#pragma once

#include <cstdint>
#include <string>

#include "sim/cardeeprompage.h"

namespace sim {

class CardModelStore {
public:
    CardModelStore(std::string cfgPath, int boardIndex);

    bool ReadText(const std::string& key, std::string& value) const;
    // Decimal or 0x hex, optionally negative, within 31 bits.
    bool ReadNumber(const std::string& key, int64_t& value) const;
    bool ReadDouble(const std::string& key, double& value) const;

    // Puts the words the file gives as Radio<r>Word<w> (by the operator, or persisted) over pages.
    void OverlayPageWords(CardEepromPages& pages) const;
    // Writes Radio<r>Word<w> as four hex digits ("0x0704").
    void WritePageWord(int radio, int word, uint16_t value) const;

private:
    std::string path_;
    std::string section_;
};

}  // namespace sim
