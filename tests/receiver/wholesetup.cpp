// Handing a refused whole setup back: each setting brings exactly its own fields from the record
// of what the radio holds, and nothing a whole setup does not apply is touched.
#include "receiver/wholesetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every field of a record as text, by name, for comparing two records field by field.
std::vector<std::pair<std::string, std::string>> Fields(const RadioSetupRecord& r)
{
    // Each field goes through std::to_string as a double, so bools and integers print with six
    // decimals. Two fields count as equal when their texts match.
    const auto t = [](double v) { return std::to_string(v); };
    // The order is fixed, so index i names the same field in any two calls. The four slope members
    // are joined into one entry, so they count as a single field.
    return {{"IntRef", t(r.IntRef)},
            {"LimitedOutputMode", t(r.LimitedOutputMode)},
            {"AgcFreezeEnabled", t(r.AgcFreezeEnabled)},
            {"AgcZeroEnabled", t(r.AgcZeroEnabled)},
            {"AgcOutputSlopeSelected", t(r.AgcOutputSlopeSelected)},
            {"DigitalAgcMode", t(r.DigitalAgcMode)},
            {"TcSelected", t(r.TcSelected)},
            {"CustomTcSetting_0", t(r.CustomTcSetting_0)},
            {"CustomTcSetting_1", t(r.CustomTcSetting_1)},
            {"CustomTcSetting_2", t(r.CustomTcSetting_2)},
            {"IfBwFilterSelected", t(r.IfBwFilterSelected)},
            {"FreqBandSelected", t(r.FreqBandSelected)},
            {"AmOutputInverted", t(r.AmOutputInverted)},
            {"AmLoPassFilterSelected", t(r.AmLoPassFilterSelected)},
            {"ExtDiscretePin4", t(r.ExtDiscretePin4)},
            {"FreqMhz", t(r.FreqMhz)},
            {"ExtRefFreqMhz", t(r.ExtRefFreqMhz)},
            {"Digipot0Value", t(r.Digipot0Value)},
            {"DigipotValue", t(r.DigipotValue)},
            {"UserAgcSlopeMode", t(r.UserAgcSlopeMode)},
            {"UserAgcSlopeInfo", t(r.UserAgcSlopeInfo.MaxDbm) + t(r.UserAgcSlopeInfo.MinDbm) +
                                     t(r.UserAgcSlopeInfo.MaxVolts) + t(r.UserAgcSlopeInfo.MinVolts)},
            {"ManGainControl", t(r.ManGainControl)},
            {"DeltaRssiMode", t(r.DeltaRssiMode)},
            {"HotRssiDbm", t(r.HotRssiDbm)},
            {"BitRate", t(r.BitRate)},
            {"BiPhaseCode", t(r.BiPhaseCode)},
            {"BitsyncInputCode", t(r.BitsyncInputCode)},
            {"ModulationType", t(r.ModulationType)},
            {"ViterbiRate", t(r.ViterbiRate)},
            {"SignalBwRatioConstant", t(r.SignalBwRatioConstant)},
            {"CifTuningMode", t(r.CifTuningMode)},
            {"AutoInvertSpectrallyInvertedRF", t(r.AutoInvertSpectrallyInvertedRF)}};
}

// Two records that differ in every field.
RadioSetupRecord Pattern(int k)
{
    RadioSetupRecord r;
    // Zeroing first gives padding a known value, so the memcmp at the end compares known bytes.
    std::memset(&r, 0, sizeof r);
    // An odd k sets every bool true and an even k sets them false, so Pattern(100) and Pattern(1)
    // differ in each bool.
    const bool b = k % 2 != 0;
    r.IntRef = r.LimitedOutputMode = r.AgcFreezeEnabled = r.AgcZeroEnabled = b;
    r.AmOutputInverted = r.ExtDiscretePin4 = r.UserAgcSlopeMode = r.ManGainControl = b;
    r.DeltaRssiMode = r.BiPhaseCode = r.AutoInvertSpectrallyInvertedRF = b;
    // Each number is a distinct base plus k, so the two patterns differ by 99 in every numeric
    // field. They still differ after the uint8_t casts, giving 111 versus 12 and 112 versus 13.
    r.AgcOutputSlopeSelected = 1 + k;
    r.DigitalAgcMode = 2 + k;
    r.TcSelected = 3 + k;
    r.CustomTcSetting_0 = 4 + k;
    r.CustomTcSetting_1 = 5 + k;
    r.CustomTcSetting_2 = 6 + k;
    r.IfBwFilterSelected = 7 + k;
    r.FreqBandSelected = 8 + k;
    r.AmLoPassFilterSelected = 9 + k;
    r.FreqMhz = 1000.5 + k;
    r.ExtRefFreqMhz = 10 + k;
    r.Digipot0Value = static_cast<uint8_t>(11 + k);
    r.DigipotValue = static_cast<uint8_t>(12 + k);
    r.UserAgcSlopeInfo = {-10 - k, -90 - k, 1.0 + k, -1.0 - k};
    r.HotRssiDbm = 13 + k;
    r.BitRate = 14 + k;
    r.BitsyncInputCode = 15 + k;
    r.ModulationType = 16 + k;
    r.ViterbiRate = 17 + k;
    r.SignalBwRatioConstant = 18 + k;
    r.CifTuningMode = 19 + k;
    return r;
}

TEST(WholeSetupHandBack, EachSettingBringsItsOwnFieldsAndNothingElse)
{
    const struct {
        SetupSetting setting;
        std::vector<std::string> fields;
    } cases[] = {
        {SetupSetting::LimitedOutputMode, {"LimitedOutputMode"}},
        {SetupSetting::AgcZero, {"AgcZeroEnabled"}},
        {SetupSetting::UserAgcSlopeMode, {"UserAgcSlopeMode"}},
        {SetupSetting::UserAgcSlopeValues, {"UserAgcSlopeInfo"}},
        {SetupSetting::AgcSlope, {"AgcOutputSlopeSelected"}},
        {SetupSetting::DigitalAgcMode, {"DigitalAgcMode"}},
        {SetupSetting::Tc, {"TcSelected"}},
        {SetupSetting::IfBw, {"IfBwFilterSelected"}},
        {SetupSetting::Freq, {"FreqMhz", "FreqBandSelected"}},
        {SetupSetting::ExtRefFreq, {"ExtRefFreqMhz"}},
        {SetupSetting::AmOutputInverted, {"AmOutputInverted"}},
        {SetupSetting::AmLoPassFilter, {"AmLoPassFilterSelected"}},
        {SetupSetting::ExtDiscretePin4, {"ExtDiscretePin4"}},
        {SetupSetting::Digipot, {"DigipotValue"}},
    };
    // held stands for what the radio holds, and asked stands for the refused request that
    // HandBackSettings overwrites.
    const RadioSetupRecord held = Pattern(100);
    const RadioSetupRecord asked = Pattern(1);
    std::vector<std::string> all;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.front());
        SetupSettings one;
        one.Add(c.setting);
        RadioSetupRecord r = asked;
        // A single setting must copy exactly its listed fields from held into r and leave every
        // other field as asked.
        HandBackSettings(one, held, r);
        const auto got = Fields(r), fromHeld = Fields(held), fromAsked = Fields(asked);
        for (size_t i = 0; i < got.size(); ++i) {
            const bool handed = std::find(c.fields.begin(), c.fields.end(), got[i].first) != c.fields.end();
            EXPECT_EQ(got[i].second, handed ? fromHeld[i].second : fromAsked[i].second) << got[i].first;
        }
        // all gathers the fields of every setting for the check that follows.
        all.insert(all.end(), c.fields.begin(), c.fields.end());
    }
    // All of them at once: the whole list, and what a whole setup does not apply stays.
    RadioSetupRecord r = asked;
    // All() must hand back the union of those fields and nothing more. Fields such as IntRef, the
    // custom time constants, Digipot0Value, BitRate and ModulationType must stay as asked.
    HandBackSettings(SetupSettings::All(), held, r);
    const auto got = Fields(r), fromHeld = Fields(held), fromAsked = Fields(asked);
    for (size_t i = 0; i < got.size(); ++i) {
        const bool handed = std::find(all.begin(), all.end(), got[i].first) != all.end();
        EXPECT_EQ(got[i].second, handed ? fromHeld[i].second : fromAsked[i].second) << got[i].first;
    }
    RadioSetupRecord untouched = asked;
    // An empty settings set must leave r byte-identical to asked, which memcmp checks over the
    // whole record.
    HandBackSettings(SetupSettings{}, held, untouched);
    EXPECT_EQ(std::memcmp(&untouched, &asked, sizeof asked), 0);
}

}  // namespace
