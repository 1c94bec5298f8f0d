// Bridge-level work of the card driver: bit-level access to the bridge's serial EEPROM through
// its EEPROM control byte, the DOS-mode check and repair to flat mode, and the census routine
// that counts, reports and checks every board at library load.
#pragma once

#include <cstdint>
#include <string>

#include "driver/core/moxplxgendriverunit.h"

inline constexpr uint32_t EepromControlByteOffset = 0x6F;  // top byte of the bridge's EEPROM/control register
inline constexpr uint32_t BridgeKindOffset = 0x72;         // low byte of the bridge's hard-coded device id
inline constexpr uint8_t BridgeKind9056 = 0x56;

inline constexpr uint16_t EepromCmdWriteEnable = 0x9800;
inline constexpr uint16_t EepromCmdWrite = 0xA000;
inline constexpr uint16_t EepromCmdRead = 0xC000;

// Words 10..12 hold local address space 0's range (upper, lower half) and base (upper half).
inline constexpr int EepromWordRangeHigh = 10;
inline constexpr int EepromWordRangeLow = 11;
inline constexpr int EepromWordBaseHigh = 12;

uint8_t ReadEepromControlByte(WinDriverCardHandle& block);
void WriteEepromControlByte(WinDriverCardHandle& block, uint8_t value);
void EepromDeselect(WinDriverCardHandle& block);
void EepromSelect(WinDriverCardHandle& block);
int EepromCommandBits(WinDriverCardHandle& block);
void EepromShiftOut(WinDriverCardHandle& block, uint16_t value, int bits);
void EepromSendCommand(WinDriverCardHandle& block, uint16_t address, uint16_t command);
void EepromWriteEnable(WinDriverCardHandle& block);
// False when the EEPROM did not report ready within PciTimes.EepromReadyTimeoutMs.
bool EepromWriteWord(WinDriverCardHandle& block, uint16_t data, uint16_t address);
uint16_t EepromReadWord(WinDriverCardHandle& block, uint16_t address);

bool IsCardInFlatMode(WinDriverCardHandle& block, uint8_t& variant);
// False when a write was not acknowledged by the EEPROM (the rest is not written).
bool SetCardFlatMode(WinDriverCardHandle& block, uint8_t variant);

// A board whose flat-mode repair could not finish (the EEPROM stopped reporting ready) is left
// alone by every later census of the same load: a second try would pick its variant from the
// half-written words and leave a setting that is neither DOS nor flat. The attach forgets them.
void ForgetUnfinishedFlatModeRepairs();

void LogPciCensusReport(int32_t count, const PciCensusRecord* records);
int32_t PciCensus(const std::string& cardName, uint32_t vendorId, uint32_t deviceId, uint32_t subsystem,
                  uint8_t& dosModeFound, uint8_t* variants, int32_t maximum, PciCensusRecord* records);
