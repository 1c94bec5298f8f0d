// What a whole setup of a radio applies, one entry per setting in the order the library applies
// them, each with the fields of the setup record it sets (see HandBackSettings). After a setup
// the radio did not take whole, each setting it refused is handed back into the caller's record
// from a record of what the radio holds, so the record never claims a value the card was not
// given; what a whole setup does not apply (AGC freeze, the custom time constants, the signal
// fields) is never touched.
#pragma once

#include <cstdint>

#include "receiver/receiverrecords.h"

enum class SetupSetting : int32_t {
    LimitedOutputMode,   // LimitedOutputMode
    AgcZero,             // AgcZeroEnabled (turned off beside AGC freeze)
    UserAgcSlopeMode,    // UserAgcSlopeMode
    UserAgcSlopeValues,  // UserAgcSlopeInfo (applied in the user slope mode)
    AgcSlope,            // AgcOutputSlopeSelected (applied out of it)
    DigitalAgcMode,      // DigitalAgcMode
    Tc,                  // TcSelected
    IfBw,                // IfBwFilterSelected
    Freq,                // FreqMhz, FreqBandSelected
    ExtRefFreq,          // ExtRefFreqMhz
    AmOutputInverted,    // AmOutputInverted
    AmLoPassFilter,      // AmLoPassFilterSelected
    ExtDiscretePin4,     // ExtDiscretePin4
    Digipot,             // DigipotValue (applied in manual gain)
};
inline constexpr int32_t SetupSettingCount = static_cast<int32_t>(SetupSetting::Digipot) + 1;

// A set of settings of a whole setup.
class SetupSettings {
public:
    static SetupSettings All()
    {
        SetupSettings all;
        all.bits_ = (1u << SetupSettingCount) - 1;
        return all;
    }
    void Add(SetupSetting s) { bits_ |= Bit(s); }
    void Remove(SetupSetting s) { bits_ &= ~Bit(s); }
    bool Has(SetupSetting s) const { return (bits_ & Bit(s)) != 0; }
    bool Empty() const { return bits_ == 0; }

private:
    static uint32_t Bit(SetupSetting s) { return 1u << static_cast<int32_t>(s); }
    uint32_t bits_ = 0;
};

// Copies into `r` the fields of every setting in `settings` from `held`; every other field of `r`
// stays.
void HandBackSettings(const SetupSettings& settings, const RadioSetupRecord& held, RadioSetupRecord& r);
