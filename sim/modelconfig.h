// The card model's configuration and persisted state: "Qm48P3_Model.cfg", an INI file under
// <root>/SYSTEM/HARDWARECONFIGURATION/ that an operator can edit. Section [Model] holds the
// machine-wide knobs, [Board0] .. [Board7] one board each. State (the bridge EEPROM words after a
// repair, and what the card register model keeps) is written back one key at a time, so each
// process writes only the keys it changed and never undoes another program's change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "receiver/systemlimits.h"

namespace sim {

inline constexpr const char* ModelConfigFileName = "Qm48P3_Model.cfg";
inline constexpr const char* ModelSection = "Model";
inline constexpr int ModelMaxBoards = MaxCards;   // the library serves no more
inline constexpr int ModelDefaultBoards = 4;

// "Board" + index (0-based): the section of one board, shared with the card register model.
std::string ModelBoardSection(int boardIndex);

// <root>/SYSTEM/HARDWARECONFIGURATION/Qm48P3_Model.cfg
std::string ModelConfigPathForRoot(const std::string& root);

// The file the process should use: $QM48_MODEL_CFG when it names an existing file, else the file
// under root when it exists, else empty (no model).
std::string FindModelConfig(const std::string& root);

// Writes the default contents (4 boards, flat-mode bridges, no faults) when the file does not
// exist; creates the folders. False when the file cannot be written.
bool CreateDefaultModelConfig(const std::string& path);

enum class EepromStartMode { Flat, Dos };

// One board's bridge and PCI settings as the cfg gives them.
struct ModelBoardConfig {
    uint32_t Bus = 0;
    uint32_t Slot = 0;
    uint32_t Function = 0;
    uint32_t VendorId = 0x10B5;
    uint32_t DeviceId = 0x9056;
    uint32_t Subsystem = 0x0273B00B;  // config offset 44: subsystem id << 16 | subsystem vendor
    uint32_t BridgeKind = 0x56;       // byte 0x72 of slot 1: 0x56 = 11-bit EEPROM commands, else 9-bit
    EepromStartMode Eeprom = EepromStartMode::Flat;
    bool EepromNeverReady = false;
    bool RegisterFailure = false;  // the registration request fails
    bool LockFailure = false;      // registered, but the card handle is 0
    bool NoAddrSpaces = false;     // BAR registers that match no memory item
};

struct ModelConfig {
    std::string Path;
    bool DriverAbsent = false;
    bool NoBoards = false;
    uint32_t DriverVersion = 1020;  // x 100
    int BoardCount = ModelDefaultBoards;
    // The library's DSP flash waits 60 steps of this many ms for the card to take its image; a
    // model run may shorten it (0 = the library's own value).
    uint32_t FlashWaitStepMs = 0;
    ModelBoardConfig Boards[ModelMaxBoards];
};

// Reads the file (missing keys keep the defaults; counts are bounded to 0..8).
ModelConfig ReadModelConfig(const std::string& path);

// Persisted bridge EEPROM words: key "EepromWordNN" (decimal word number, hex value "0xFFFC").
bool ReadModelEepromWord(const std::string& path, int boardIndex, int word, uint16_t& value);
bool WriteModelEepromWord(const std::string& path, int boardIndex, int word, uint16_t value);
// Puts every persisted word of the board over words (one read of the file).
void OverlayModelEepromWords(const std::string& path, int boardIndex, std::vector<uint16_t>& words);

}  // namespace sim
