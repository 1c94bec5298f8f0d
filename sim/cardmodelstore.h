// The card model's side of the model file: one board's section, read for the settings and the
// EEPROM page words, written back when page words change (a DSP image that sets the DSP date),
// only those keys, in one commit. A word survives a restart that way, and a process never writes
// back a key that another one changed. With an empty path nothing is read and nothing written.
#pragma once

#include <cstdint>
#include <span>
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
    struct PageWord {
        int Radio;
        int Word;
        uint16_t Value;
    };
    // Writes each as Radio<r>Word<w> with four hex digits ("0x0704"), all in one commit (a
    // temporary file renamed over the file), so the file holds all of them or none. False, with
    // the cause in problem, when the file could not be written (disk full, descriptors used up,
    // a folder or file that refuses the write); true without a path.
    bool WritePageWords(std::span<const PageWord> words, std::string& problem) const;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::string section_;
};

}  // namespace sim
