/*
 * Restores chosen fields of a radio setup record from a held copy. For each setting present in the
 * set, the field or fields that setting governs are copied from held into r. Every field whose
 * setting is absent keeps r's current value.
 */
#include "receiver/wholesetup.h"

void HandBackSettings(const SetupSettings& settings, const RadioSetupRecord& held, RadioSetupRecord& r)
{
    // Walks every setting code from 0 to SetupSettingCount - 1, so a new setting needs an
    // enumerator below the count as well as a case.
    for (int32_t i = 0; i < SetupSettingCount; ++i) {
        const auto s = static_cast<SetupSetting>(i);
        if (!settings.Has(s))
            continue;
        // No default: a setting added to the list without its fields does not build.
        switch (s) {
        case SetupSetting::LimitedOutputMode: r.LimitedOutputMode = held.LimitedOutputMode; break;
        case SetupSetting::AgcZero: r.AgcZeroEnabled = held.AgcZeroEnabled; break;
        case SetupSetting::UserAgcSlopeMode: r.UserAgcSlopeMode = held.UserAgcSlopeMode; break;
        case SetupSetting::UserAgcSlopeValues: r.UserAgcSlopeInfo = held.UserAgcSlopeInfo; break;
        case SetupSetting::AgcSlope: r.AgcOutputSlopeSelected = held.AgcOutputSlopeSelected; break;
        case SetupSetting::DigitalAgcMode: r.DigitalAgcMode = held.DigitalAgcMode; break;
        case SetupSetting::Tc: r.TcSelected = held.TcSelected; break;
        case SetupSetting::IfBw: r.IfBwFilterSelected = held.IfBwFilterSelected; break;
        // The frequency and its band selection are always handed back together.
        case SetupSetting::Freq:
            r.FreqMhz = held.FreqMhz;
            r.FreqBandSelected = held.FreqBandSelected;
            break;
        case SetupSetting::ExtRefFreq: r.ExtRefFreqMhz = held.ExtRefFreqMhz; break;
        case SetupSetting::AmOutputInverted: r.AmOutputInverted = held.AmOutputInverted; break;
        case SetupSetting::AmLoPassFilter: r.AmLoPassFilterSelected = held.AmLoPassFilterSelected; break;
        case SetupSetting::ExtDiscretePin4: r.ExtDiscretePin4 = held.ExtDiscretePin4; break;
        // Only DigipotValue is copied; Digipot0Value keeps r's value.
        case SetupSetting::Digipot: r.DigipotValue = held.DigipotValue; break;
        }
    }
}
