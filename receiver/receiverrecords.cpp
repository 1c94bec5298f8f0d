/*
 * Implements the record rules declared in the header. InitCardRecord zeroes a card record, then
 * fills each radio's capability and setup with fixed defaults through the two local helpers. The
 * text functions map enumeration values to display strings through bounds-checked tables or
 * switches. The other free functions compute the recommended IF bandwidth and test, translate,
 * clip and snap frequencies. No state is kept between calls: each function reads only its
 * arguments and the header's constants, and IsCBandGap and GetCifBandRanges hand results back
 * through references.
 */
#include "receiver/receiverrecords.h"

#include "common/core/formatting.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Inclusive range test with the bounds in either order; false for not-a-number.
bool InRange(double value, double bound1, double bound2)
{
    // Sorting the bounds lets callers pass a band's edges as Lower/Upper or High/Low without
    // caring which is larger, e.g. InRange(500, 600, 459) is true.
    const double lower = bound1 < bound2 ? bound1 : bound2;
    const double upper = bound1 < bound2 ? bound2 : bound1;
    return value >= lower && value <= upper;
}

// Clamp into the range of the two bounds taken in either order; not-a-number gives the lower bound.
double Clamp(double bound1, double bound2, double value)
{
    const double lower = bound1 < bound2 ? bound1 : bound2;
    const double upper = bound1 < bound2 ? bound2 : bound1;
    // NaN is tested first because both comparisons are false for it, so it would otherwise be
    // returned unchanged.
    if (std::isnan(value) || value < lower)
        return lower;
    if (value > upper)
        return upper;
    return value;
}

constexpr const char* AgcSlopeTexts[AgcSlopeCount] = {
    "-4V to 0V",  "-2V to 0V", "0V to +2V", "0V to +4V",  "-2V to +2V", "-4V to +4V",
    "0V to -4V",  "0V to -2V", "+2V to 0V", "+4V to 0V",  "+2V to -2V", "INVALID",
    "INVALID",    "INVALID",   "INVALID",   "+4V to -4V",
};

constexpr const char* ModulationTexts[ModulationTypeCount] = {
    "PM", "BPSK", "QPSK", "OQPSK", "SOQPSK", "PCMFM", "Multi H",
};

constexpr const char* ViterbiTexts[ViterbiRateCount] = {"None", "1/3", "1/2", "3/4"};

constexpr const char* AuxSwitchTexts[4] = {
    "Auto Setup Enable", "SW Sim Mode Enable", "Disable RF Auto Sense", "SW2-4",
};

// N is deduced from the array, so the bound check always matches the table's own length; a
// negative or too large index, such as 16 for the slope table, gives InvalidEnumText instead of
// reading past the end.
template <int N>
const char* TableText(const char* const (&table)[N], int32_t index)
{
    return index >= 0 && index < N ? table[index] : InvalidEnumText;
}

void InitCapability(RadioCapabilityRecord& cap)
{
    // Defaults: IF bandwidths 200, 400 up to 1600 kHz, AGC time constants doubling from 5 to 640
    // ms, AM low-pass filters 100 to 3200 Hz.
    for (int j = 0; j < IfBwCount; ++j)
        cap.IfBwKhz[j] = (j + 1) * 200.0;
    for (int k = 0; k < AgcTcCount; ++k)
        cap.AgcTcMs[k] = 5.0 * static_cast<double>(1 << k);
    // Band 3 has its upper edge below its lower edge, so no band lookup ever selects it.
    constexpr RfBandRecord bands[RfBandCount] = {
        {2399.0, 2200.0}, {1850.0, 1710.0}, {1539.0, 1435.0}, {299.0, 450.0}};
    for (int b = 0; b < RfBandCount; ++b)
        cap.RfBands[b] = bands[b];
    for (auto& cal : cap.RssiCal)
        cal = {1.0, 0.0};
    cap.RfCompressionPoint = 20;
    for (auto& inverted : cap.SpectralInversion)
        inverted = false;
    for (int l = 0; l < AmLpfCount; ++l)
        cap.AmLpfHz[l] = (l + 1) * 100;
    // MinFreqMhz is band 3's Low (450) and MaxFreqMhz band 0's High (2399); IsSettableFreq checks
    // a valid card against these two values.
    cap.MinFreqMhz = cap.RfBands[3].Low;
    cap.MaxFreqMhz = cap.RfBands[0].High;
}

void InitSetup(RadioSetupRecord& s)
{
    s.IntRef = true;
    s.LimitedOutputMode = true;
    s.AgcFreezeEnabled = false;
    s.AgcZeroEnabled = false;
    // Slope 6 lies in the falling set that IsNegativeAgcSlope accepts.
    s.AgcOutputSlopeSelected = 6;
    s.DigitalAgcMode = DigitalAgcLimited;
    s.TcSelected = 0;
    s.CustomTcSetting_0 = 50.0;
    s.CustomTcSetting_1 = 500.0;
    s.CustomTcSetting_2 = 5000.0;
    s.IfBwFilterSelected = 0;
    s.FreqBandSelected = 0;
    s.AmOutputInverted = false;
    // 31 is the last AM low-pass index, 3200 Hz in the default capability table.
    s.AmLoPassFilterSelected = 31;
    s.ExtDiscretePin4 = false;
    s.FreqMhz = 1435.0;
    s.ExtRefFreqMhz = 10.0;
    s.Digipot0Value = 75;
    s.DigipotValue = 75;
    s.UserAgcSlopeMode = true;
    // MaxDbm -10, MinDbm -90, MaxVolts 0.0, MinVolts -4.0, all inside the ranges the header gives.
    s.UserAgcSlopeInfo = {-10, -90, 0.0, -4.0};
    s.ManGainControl = false;
    s.DeltaRssiMode = false;
    s.HotRssiDbm = 0.0;
    s.BitRate = 1000000;
    s.BiPhaseCode = false;
    s.BitsyncInputCode = 0;
    s.ModulationType = ModulationPcmfm;
    s.ViterbiRate = ViterbiNone;
    s.SignalBwRatioConstant = 1.0;
    s.CifTuningMode = CifTranslatedCBand;
    s.AutoInvertSpectrallyInvertedRF = false;
}

}  // namespace

void InitCardRecord(CardRecord& record, int32_t cardIndex, uint8_t cardType)
{
    // Zeroing the whole packed record covers the fields not set below, such as Signature, the date
    // and serial words, HasDspFlash, EepromPages and each RadioStatusRecord; the later writes of
    // zero and false only restate what the memset gave.
    std::memset(&record, 0, sizeof record);
    record.CardValid = false;
    record.CardType = cardType;
    record.CardIndex = cardIndex;
    record.Model = 0;
    record.NumRadios = 0;
    record.RfIfPortConfig = 0;
    record.ExtRefInMHz = 10;
    record.HasUserAgcMod = false;
    record.HasAgcZeroMod = false;
    record.CanDoQm48C = false;
    for (int r = 0; r < RadiosPerCard; ++r) {
        InitCapability(record.Capability[r]);
        InitSetup(record.Setup[r]);
        // The status record stays all zero.
    }
}

const char* AgcOutputSlopeText(int32_t slope) { return TableText(AgcSlopeTexts, slope); }
const char* ModulationTypeText(int32_t modulationType) { return TableText(ModulationTexts, modulationType); }
const char* ViterbiRateText(int32_t viterbiRate) { return TableText(ViterbiTexts, viterbiRate); }
// Takes a bit index 0 to 3, not the mask: AuxDisableRfAutoSense (0x04) is index 2.
const char* AuxConfigSwitchText(int32_t bit) { return TableText(AuxSwitchTexts, bit); }

const char* CifTuningModeText(int32_t cifTuningMode)
{
    switch (cifTuningMode) {
    case CifTranslatedCBand: return "Translated C-Band Tuning Mode";
    case CifDirect: return "Direct C-IF Tuning";
    default: return InvalidEnumText;
    }
}

const char* DigitalAgcModeText(int32_t digitalAgcMode)
{
    switch (digitalAgcMode) {
    case DigitalAgcLimited: return "DAGC Limited";
    case DigitalAgcLinear: return "DAGC Linear";
    default: return InvalidEnumText;
    }
}

const char* OutputModeText(bool limitedOutputMode) { return limitedOutputMode ? "HW Limited Out" : "DAGC Out"; }
const char* GainControlText(bool manGainControl) { return manGainControl ? "Manual" : "Auto"; }

bool IsValidAgcSlope(int32_t slope) { return (slope >= 0 && slope <= 10) || slope == 15; }
bool IsPositiveAgcSlope(int32_t slope) { return slope >= 0 && slope <= 5; }
bool IsNegativeAgcSlope(int32_t slope) { return (slope >= 6 && slope <= 10) || slope == 15; }

double ViterbiFactor(const RadioSetupRecord& setup)
{
    // ViterbiNone and any value outside the enumeration count as uncoded, factor 1.
    switch (setup.ViterbiRate) {
    case ViterbiOneThird: return 3.0;
    case ViterbiOneHalf: return 2.0;
    case ViterbiThreeQuarters: return 2.5;  // the card's rule, not 4/3
    default: return 1.0;
    }
}

double CodeFactor(bool biPhaseCode) { return biPhaseCode ? 2.0 : 1.0; }

double ModulationFactor(int32_t modulationType)
{
    // Unknown modulation codes fall back to 1.0 rather than failing, so a bad stored value still
    // yields a bandwidth.
    switch (modulationType) {
    case ModulationPm:
    case ModulationBpsk: return 1.5;
    case ModulationQpsk:
    case ModulationOqpsk: return 0.75;
    case ModulationSoqpsk: return 0.78;
    case ModulationPcmfm: return 1.35;
    case ModulationMultiH: return 0.56;
    default: return 1.0;
    }
}

double RecommendedIfBwHz(const RadioSetupRecord& setup)
{
    // With the InitSetup defaults (no Viterbi, no bi-phase, PCMFM, 1,000,000 bit/s, K 1.0) this
    // gives 1.35 x 1,000,000 = 1,350,000 Hz.
    return ViterbiFactor(setup) * CodeFactor(setup.BiPhaseCode) * ModulationFactor(setup.ModulationType) *
           static_cast<double>(setup.BitRate) * setup.SignalBwRatioConstant;
}

bool IsCifFreq(double mhz) { return mhz >= CifLowMhz && mhz <= CifHighMhz; }
bool IsCBandFreq(double mhz) { return mhz >= CBandLowMhz && mhz <= CBandHighMhz; }
double TranslateCBand(double mhz) { return CBandMixMhz - mhz; }
// Only C-IF values are mirrored: 1000 gives 4550, but 4550 lies outside 400..1150 and comes back
// unchanged, so unlike TranslateCBand this is not its own inverse.
double TranslateCifFreq(double mhz) { return IsCifFreq(mhz) ? CBandMixMhz - mhz : mhz; }

bool CanTranslateCBand(const CardRecord& card, int32_t radio)
{
    if (radio < 0 || radio >= RadiosPerCard)
        return false;
    // True as soon as any band's upper edge lies in the C-IF range 400..1150; lower edges are not
    // looked at.
    for (const auto& band : card.Capability[radio].RfBands)
        if (IsCifFreq(band.High))
            return true;
    return false;
}

bool IsSettableFreq(const CardRecord& card, int32_t radio, double mhz)
{
    if (!std::isfinite(mhz) || radio < 0 || radio >= RadiosPerCard)
        return false;
    // On a card not marked valid only the 16-bit MHz limit applies, so 3000 passes here even
    // though it lies outside every default band.
    if (!card.CardValid)
        return mhz > 0.0 && mhz <= MaxSettableFreqMhz;
    const RadioCapabilityRecord& cap = card.Capability[radio];
    // A C-band value is checked by its C-IF mirror: 4500 becomes 1050 before the range test.
    return InRange(IsCBandFreq(mhz) ? TranslateCBand(mhz) : mhz, cap.MinFreqMhz, cap.MaxFreqMhz);
}

bool IsSettableQm48cFreq(std::span<const Qm48CBandEdge> bands, double mhz)
{
    return std::isfinite(mhz) && std::any_of(bands.begin(), bands.end(), [mhz](const Qm48CBandEdge& band) {
               return InRange(mhz, band.Lower, band.Upper);
           });
}

bool IsCBandGap(double& mhz)
{
    // A C-IF value inside 459..600, e.g. 500, becomes 599. The C-band test is reached only for
    // values outside the C-IF range, e.g. 5000 inside 4950..5091 becomes 5090.
    if (IsCifFreq(mhz) && InRange(mhz, CifGapLowMhz, CifGapHighMhz)) {
        mhz = CifGapHighMhz - 1.0;
        return true;
    }
    if (IsCBandFreq(mhz) && InRange(mhz, CBandGapLowMhz, CBandGapHighMhz)) {
        mhz = CBandGapHighMhz - 1.0;
        return true;
    }
    return false;
}

bool GetCifBandRanges(const RadioCapabilityRecord& cap, int32_t band, bool direct, double& upperPartHigh,
                      double& upperPartLow, double& lowerPartHigh, double& lowerPartLow, double& bandHigh,
                      double& bandLow)
{
    if (band < 0 || band >= RfBandCount)
        return false;
    const double high = cap.RfBands[band].High;
    const double low = cap.RfBands[band].Low;
    if (!IsCifFreq(high))
        return false;
    // For a band with High 1000 and Low 450 the six values are 1000, 600, 459, 450, 1000, 450;
    // each clamp keeps the part edges inside the band.
    double values[6] = {
        Clamp(low, high, CifHighMhz),    // upper part, high end
        Clamp(low, high, CifGapHighMhz), // upper part, low end
        Clamp(low, high, CifGapLowMhz),  // lower part, high end
        Clamp(low, high, CifLowMhz),     // lower part, low end
        high,
        low,
    };
    // Translation mirrors every value, so the same band becomes 4550, 4950, 5091, 5100, 4550,
    // 5100, and each high output is then numerically below its low partner.
    if (!direct)
        for (double& v : values)
            v = TranslateCifFreq(v);
    upperPartHigh = values[0];
    upperPartLow = values[1];
    lowerPartHigh = values[2];
    lowerPartLow = values[3];
    bandHigh = values[4];
    bandLow = values[5];
    return true;
}

double SnapToFrequencyGrid(double mhz)
{
    // Working in whole hundredths keeps the digit test exact and carries correctly: 2250.996
    // rounds to 100 hundredths, digit 0, giving 2250 + 1.00 = 2251.00.
    const int32_t whole = FloorToInt(mhz);
    int32_t hundredths = RoundToInt((mhz - whole) * 100.0);
    const int32_t digit = hundredths % 10;
    hundredths -= digit;
    // A last digit of 5 to 9 becomes 5 and 0 to 4 becomes 0: 78 hundredths become 75, 54 become
    // 50.
    if (digit >= 5) hundredths += 5;
    return whole + hundredths * 0.01;
}
