// The card's built-in EEPROM pages, one per radio: IF filter bandwidths, time constants, RF
// bands, calibration pairs, protect level, DSP date, serial number, external reference and
// signature, as the settings give them.
#pragma once

#include <cstdint>

namespace sim {

struct CardSettings;

inline constexpr int CardPageWords = 64;
using CardEepromPages = uint16_t[2][CardPageWords];

// The RF bands of the model card's EEPROM page (words 19 to 26), lower and upper edge in MHz;
// band 3 is the C-IF band. The downconverter model lists the same bands as its output bands.
inline constexpr uint16_t ModelCardRfBands[4][2] = {{2200, 2400}, {1710, 1850}, {1435, 1540}, {400, 1150}};

// Fills both pages; a radio beyond settings.Radios gets a blank page.
void BuildCardEepromPages(const CardSettings& settings, CardEepromPages& pages);

// value's lowest `digits` decimal digits, one per nibble (the page's date words).
uint16_t ToBcd(int value, int digits);

}  // namespace sim
