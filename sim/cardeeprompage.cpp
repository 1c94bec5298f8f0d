/*
 * Builds the card's two EEPROM pages from its settings. Each page is zeroed first; a radio within
 * settings.Radios then gets the fixed bandwidth, time-constant, band and calibration tables, plus
 * its date, serial, reference and signature words.
 */
#include "sim/cardeeprompage.h"

#include "sim/cardsettings.h"

namespace sim {

// Puts one decimal digit in each nibble, lowest digit lowest: 1234 with 4 digits gives 0x1234.
// Digits above `digits` are dropped.
uint16_t ToBcd(int value, int digits)
{
    uint16_t r = 0;
    for (int i = 0; i < digits; ++i) {
        r |= static_cast<uint16_t>((value % 10) << (4 * i));
        value /= 10;
    }
    return r;
}

void BuildCardEepromPages(const CardSettings& settings, CardEepromPages& pages)
{
    static constexpr uint16_t IfBw[8] = {250, 500, 1000, 2000, 5000, 10000, 20000, 40000};
    static constexpr uint16_t Tc[8] = {1, 10, 100, 1000, 10000, 50, 500, 5000};
    for (int r = 0; r < 2; ++r) {
        uint16_t* p = pages[r];
        for (int i = 0; i < CardPageWords; ++i)
            p[i] = 0;
        if (r >= settings.Radios)
            continue;
        for (int i = 0; i < 8; ++i) {
            p[i] = IfBw[i];
            p[10 + i] = Tc[i];
            p[19 + i] = ModelCardRfBands[i / 2][i % 2];
        }
        for (int i = 0; i < 4; ++i) {
            p[29 + 2 * i] = 293;
            p[30 + 2 * i] = 0xFBB4;  // -1100: -110.0 dBm offset
        }
        p[41] = static_cast<uint16_t>(-20);
        // DspDate is split at 10000. For example, 12345678 gives year 1234 and month-day 5678,
        // stored as 0x1234 in word 50 and 0x5678 in word 49.
        const int year = static_cast<int>(settings.DspDate / 10000);
        const int monthDay = static_cast<int>(settings.DspDate % 10000);
        p[49] = ToBcd(monthDay, 4);
        p[50] = ToBcd(year, 4);
        p[51] = 0;
        p[52] = static_cast<uint16_t>(settings.Serial >> 16);
        p[53] = static_cast<uint16_t>(settings.Serial & 0xFFFF);
        p[54] = static_cast<uint16_t>(settings.ExtRefInputMhz);
        p[55] = 0x1000;  // band 3 (the C-IF band) spectrally inverted
        const std::string& signature = settings.Signature;
        // Each signature character fills one word from 56 to 63. A shorter signature leaves the
        // rest zero; a longer one is cut at eight.
        for (size_t i = 0; i < 8 && i < signature.size(); ++i)
            p[56 + i] = static_cast<uint8_t>(signature[i]);
    }
}

}  // namespace sim
