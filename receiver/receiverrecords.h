// Records that describe a receiver card and its two radios, shared by the driver library and the
// programs, with their defaults, the display texts of the setup enumerations, the recommended IF
// bandwidth rule and the C-band / C-IF frequency rules.
//
// Every record is byte-packed. RadioCapabilityRecord, RadioSetupRecord and UserAgcSlopeInfo cross
// the library boundary by pointer (or by value), so their sizes and offsets are a layout contract
// with programs built separately; the static_asserts below pin them. CardRecord and
// RadioStatusRecord never cross whole but both sides keep the same field order and widths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "receiver/qm48cbandedge.h"
#include "receiver/systemlimits.h"

inline constexpr int32_t IfBwCount = 8;
inline constexpr int32_t AgcTcCount = 8;
inline constexpr int32_t RfBandCount = 4;
inline constexpr int32_t RssiCalCount = 4;
inline constexpr int32_t AmLpfCount = 32;
inline constexpr int32_t AgcSlopeCount = 16;
inline constexpr int32_t ModulationTypeCount = 7;
inline constexpr int32_t ViterbiRateCount = 4;
inline constexpr int32_t SignatureSize = 64;
inline constexpr int32_t EepromPageCount = 4;
inline constexpr int32_t EepromPageWords = 64;

// Text shown for any enumeration value outside its table.
inline constexpr const char* InvalidEnumText = "INVALID";

#pragma pack(push, 1)

struct RfBandRecord {
    double High;  // upper edge, MHz
    double Low;   // lower edge, MHz
};

struct RssiCalRecord {
    double M;  // dBm = raw x M + B
    double B;
};

struct RadioCapabilityRecord {
    double IfBwKhz[IfBwCount];
    double AgcTcMs[AgcTcCount];
    RfBandRecord RfBands[RfBandCount];
    RssiCalRecord RssiCal[RssiCalCount];
    int32_t RfCompressionPoint;
    bool SpectralInversion[RfBandCount];
    int32_t AmLpfHz[AmLpfCount];
    double MinFreqMhz;
    double MaxFreqMhz;
};

struct UserAgcSlopeInfo {
    int32_t MaxDbm;   // -110 to 10
    int32_t MinDbm;   // -110 to 10, not above MaxDbm
    double MaxVolts;  // -4.0 to 4.0
    double MinVolts;  // -4.0 to 4.0
};

struct RadioSetupRecord {
    bool IntRef;
    bool LimitedOutputMode;
    bool AgcFreezeEnabled;
    bool AgcZeroEnabled;
    int32_t AgcOutputSlopeSelected;
    int32_t DigitalAgcMode;
    int32_t TcSelected;
    double CustomTcSetting_0;
    double CustomTcSetting_1;
    double CustomTcSetting_2;
    int32_t IfBwFilterSelected;
    int32_t FreqBandSelected;
    bool AmOutputInverted;
    int32_t AmLoPassFilterSelected;
    bool ExtDiscretePin4;
    double FreqMhz;
    double ExtRefFreqMhz;
    uint8_t Digipot0Value;
    uint8_t DigipotValue;
    bool UserAgcSlopeMode;
    ::UserAgcSlopeInfo UserAgcSlopeInfo;
    bool ManGainControl;
    bool DeltaRssiMode;
    double HotRssiDbm;
    int32_t BitRate;
    bool BiPhaseCode;
    int32_t BitsyncInputCode;
    int32_t ModulationType;
    int32_t ViterbiRate;
    double SignalBwRatioConstant;
    int32_t CifTuningMode;
    bool AutoInvertSpectrallyInvertedRF;
};

struct RadioStatusRecord {
    bool RadioValid;
    bool ModeBusy;
    bool IntRefReadback;
    bool RefPllLock;
    bool RfInputProtect;
    int32_t AgcSlopeReadback;
    int32_t RssiRaw;
    int32_t AmIndexPct;
    bool Lo1Lock;
    bool Lo2Lock;
    uint8_t Spare;
    int32_t AmFreqHz;
    int32_t AuxConfigSwitch;
    double RssiDbm;
};

struct CardRecord {
    bool CardValid;
    uint8_t CardType;
    int32_t CardIndex;
    int32_t Model;
    int32_t NumRadios;
    char Signature[SignatureSize];
    int32_t DspMonthDay;
    int32_t DspYear;
    int32_t SerialHigh;
    int32_t SerialLow;
    int32_t ExtRefInMHz;
    int32_t RfIfPortConfig;
    bool HasUserAgcMod;
    bool HasAgcZeroMod;
    bool HasDspFlash;
    bool CanDoQm48C;
    int32_t EepromPages[EepromPageCount][EepromPageWords];
    RadioCapabilityRecord Capability[RadiosPerCard];
    RadioSetupRecord Setup[RadiosPerCard];
    RadioStatusRecord Status[RadiosPerCard];
};

#pragma pack(pop)

// The boundary records: sizes and every offset.
static_assert(sizeof(RfBandRecord) == 16);
static_assert(sizeof(RssiCalRecord) == 16);

static_assert(sizeof(RadioCapabilityRecord) == 408);
static_assert(offsetof(RadioCapabilityRecord, IfBwKhz) == 0);
static_assert(offsetof(RadioCapabilityRecord, AgcTcMs) == 64);
static_assert(offsetof(RadioCapabilityRecord, RfBands) == 128);
static_assert(offsetof(RadioCapabilityRecord, RssiCal) == 192);
static_assert(offsetof(RadioCapabilityRecord, RfCompressionPoint) == 256);
static_assert(offsetof(RadioCapabilityRecord, SpectralInversion) == 260);
static_assert(offsetof(RadioCapabilityRecord, AmLpfHz) == 264);
static_assert(offsetof(RadioCapabilityRecord, MinFreqMhz) == 392);
static_assert(offsetof(RadioCapabilityRecord, MaxFreqMhz) == 400);

static_assert(sizeof(UserAgcSlopeInfo) == 24);
static_assert(offsetof(UserAgcSlopeInfo, MaxDbm) == 0);
static_assert(offsetof(UserAgcSlopeInfo, MinDbm) == 4);
static_assert(offsetof(UserAgcSlopeInfo, MaxVolts) == 8);
static_assert(offsetof(UserAgcSlopeInfo, MinVolts) == 16);

static_assert(sizeof(RadioSetupRecord) == 137);
static_assert(offsetof(RadioSetupRecord, IntRef) == 0);
static_assert(offsetof(RadioSetupRecord, LimitedOutputMode) == 1);
static_assert(offsetof(RadioSetupRecord, AgcFreezeEnabled) == 2);
static_assert(offsetof(RadioSetupRecord, AgcZeroEnabled) == 3);
static_assert(offsetof(RadioSetupRecord, AgcOutputSlopeSelected) == 4);
static_assert(offsetof(RadioSetupRecord, DigitalAgcMode) == 8);
static_assert(offsetof(RadioSetupRecord, TcSelected) == 12);
static_assert(offsetof(RadioSetupRecord, CustomTcSetting_0) == 16);
static_assert(offsetof(RadioSetupRecord, CustomTcSetting_1) == 24);
static_assert(offsetof(RadioSetupRecord, CustomTcSetting_2) == 32);
static_assert(offsetof(RadioSetupRecord, IfBwFilterSelected) == 40);
static_assert(offsetof(RadioSetupRecord, FreqBandSelected) == 44);
static_assert(offsetof(RadioSetupRecord, AmOutputInverted) == 48);
static_assert(offsetof(RadioSetupRecord, AmLoPassFilterSelected) == 49);
static_assert(offsetof(RadioSetupRecord, ExtDiscretePin4) == 53);
static_assert(offsetof(RadioSetupRecord, FreqMhz) == 54);
static_assert(offsetof(RadioSetupRecord, ExtRefFreqMhz) == 62);
static_assert(offsetof(RadioSetupRecord, Digipot0Value) == 70);
static_assert(offsetof(RadioSetupRecord, DigipotValue) == 71);
static_assert(offsetof(RadioSetupRecord, UserAgcSlopeMode) == 72);
static_assert(offsetof(RadioSetupRecord, UserAgcSlopeInfo) == 73);
static_assert(offsetof(RadioSetupRecord, ManGainControl) == 97);
static_assert(offsetof(RadioSetupRecord, DeltaRssiMode) == 98);
static_assert(offsetof(RadioSetupRecord, HotRssiDbm) == 99);
static_assert(offsetof(RadioSetupRecord, BitRate) == 107);
static_assert(offsetof(RadioSetupRecord, BiPhaseCode) == 111);
static_assert(offsetof(RadioSetupRecord, BitsyncInputCode) == 112);
static_assert(offsetof(RadioSetupRecord, ModulationType) == 116);
static_assert(offsetof(RadioSetupRecord, ViterbiRate) == 120);
static_assert(offsetof(RadioSetupRecord, SignalBwRatioConstant) == 124);
static_assert(offsetof(RadioSetupRecord, CifTuningMode) == 132);
static_assert(offsetof(RadioSetupRecord, AutoInvertSpectrallyInvertedRF) == 136);

// The two records each side keeps for itself: same order and widths, no padding.
static_assert(sizeof(RadioStatusRecord) == 5 + 3 * 4 + 3 + 2 * 4 + 8);
static_assert(offsetof(RadioStatusRecord, AgcSlopeReadback) == 5);
static_assert(offsetof(RadioStatusRecord, Lo1Lock) == 17);
static_assert(offsetof(RadioStatusRecord, AmFreqHz) == 20);
static_assert(offsetof(RadioStatusRecord, RssiDbm) == 28);
static_assert(offsetof(CardRecord, CardIndex) == 2);
static_assert(offsetof(CardRecord, Signature) == 14);
static_assert(offsetof(CardRecord, HasUserAgcMod) == 102);
static_assert(offsetof(CardRecord, EepromPages) == 106);
static_assert(offsetof(CardRecord, Capability) == 106 + 4 * 64 * 4);
static_assert(offsetof(CardRecord, Setup) == 1130 + 2 * 408);
static_assert(offsetof(CardRecord, Status) == 1946 + 2 * 137);
static_assert(sizeof(CardRecord) == 2220 + 2 * sizeof(RadioStatusRecord));

// Enumeration values of the setup fields.
enum : int32_t { DigitalAgcLimited = 0, DigitalAgcLinear = 1 };
enum : int32_t { ModulationPm = 0, ModulationBpsk, ModulationQpsk, ModulationOqpsk, ModulationSoqpsk,
                 ModulationPcmfm, ModulationMultiH };
enum : int32_t { ViterbiNone = 0, ViterbiOneThird = 1, ViterbiOneHalf = 2, ViterbiThreeQuarters = 3 };
enum : int32_t { CifTranslatedCBand = 0, CifDirect = 1 };

// RadioStatusRecord::AuxConfigSwitch bits.
inline constexpr int32_t AuxAutoSetupEnable = 0x01;
inline constexpr int32_t AuxSwSimModeEnable = 0x02;
inline constexpr int32_t AuxDisableRfAutoSense = 0x04;
inline constexpr int32_t AuxSw2_4 = 0x08;

// Defaults of a fresh record. Every byte is written, so a record full of garbage comes out defined.
void InitCardRecord(CardRecord& record, int32_t cardIndex, uint8_t cardType);

// Display texts. Values outside a table give "INVALID" (values may come from files or the wire).
const char* AgcOutputSlopeText(int32_t slope);
const char* ModulationTypeText(int32_t modulationType);
const char* ViterbiRateText(int32_t viterbiRate);
const char* CifTuningModeText(int32_t cifTuningMode);
const char* DigitalAgcModeText(int32_t digitalAgcMode);
const char* OutputModeText(bool limitedOutputMode);   // "HW Limited Out" / "DAGC Out"
const char* GainControlText(bool manGainControl);     // "Manual" / "Auto"
const char* AuxConfigSwitchText(int32_t bit);          // bit 0 to 3

// Slopes 0 to 5 rise, 6 to 10 and 15 fall, 11 to 14 do not exist.
bool IsValidAgcSlope(int32_t slope);
bool IsPositiveAgcSlope(int32_t slope);
bool IsNegativeAgcSlope(int32_t slope);

// Recommended IF bandwidth in Hz: ViterbiFactor x CodeFactor x ModulationFactor x BitRate x K.
double ViterbiFactor(const RadioSetupRecord& setup);
double CodeFactor(bool biPhaseCode);
double ModulationFactor(int32_t modulationType);
double RecommendedIfBwHz(const RadioSetupRecord& setup);

// C-band signals reach a radio through an external downconversion f -> 5550 - f (its own inverse).
inline constexpr double CBandMixMhz = 5550.0;
inline constexpr double CifLowMhz = 400.0;
inline constexpr double CifHighMhz = 1150.0;
inline constexpr double CBandLowMhz = 4400.0;
inline constexpr double CBandHighMhz = 5250.0;
inline constexpr double CifGapLowMhz = 459.0;
inline constexpr double CifGapHighMhz = 600.0;
inline constexpr double CBandGapLowMhz = CBandMixMhz - CifGapHighMhz;   // 4950
inline constexpr double CBandGapHighMhz = CBandMixMhz - CifGapLowMhz;   // 5091

bool CanTranslateCBand(const CardRecord& card, int32_t radio);
bool IsCifFreq(double mhz);
bool IsCBandFreq(double mhz);
double TranslateCifFreq(double mhz);
double TranslateCBand(double mhz);
// A frequency in the gap is moved to just below the gap's upper bound and true returned.
bool IsCBandGap(double& mhz);
bool GetCifBandRanges(const RadioCapabilityRecord& cap, int32_t band, bool direct, double& upperPartHigh,
                      double& upperPartLow, double& lowerPartHigh, double& lowerPartLow, double& bandHigh,
                      double& bandLow);

// The highest frequency any radio of the system can be set to: the card's set-frequency command
// and a downconverter's tune word both carry whole MHz in 16 bits.
inline constexpr double MaxSettableFreqMhz = 65535.99;
// Whether a radio with no downconverter in front can be set to mhz, as far as its records tell:
// within MinFreqMhz..MaxFreqMhz (a C-band value by its C-IF mirror), whatever the card could
// drive; on a card that is not open, anything above 0 up to MaxSettableFreqMhz.
bool IsSettableFreq(const CardRecord& card, int32_t radio, double mhz);
// Whether a radio behind a downconverter can be set to mhz: inside one of the downconverter's
// bands (edges included). No bands, no frequency.
bool IsSettableQm48cFreq(std::span<const Qm48CBandEdge> bands, double mhz);

// A frequency rounded to 0.01 MHz and taken down to the 0.05 MHz grid: 2250.537 gives 2250.50,
// 2250.549 gives 2250.55. The panel's entry and remote control both tune on this grid.
double SnapToFrequencyGrid(double mhz);
