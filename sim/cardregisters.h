// The QM48-P3 card's byte registers as the card answers them (base-address slot 3 of a board).
// ModelPciBackend routes every slot-3 byte access of a board to its CardRegisters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sim {

class CardRegisters {
public:
    // Reads its settings (radios, DSP date, fault knobs, ...) for board boardIndex from the model
    // file at modelCfgPath and its persisted state beside it; writes back only what it changed.
    CardRegisters(const std::string& modelCfgPath, int boardIndex);
    ~CardRegisters();
    CardRegisters(const CardRegisters&) = delete;
    CardRegisters& operator=(const CardRegisters&) = delete;

    uint8_t Read(uint32_t offset);
    void Write(uint32_t offset, uint8_t value);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
