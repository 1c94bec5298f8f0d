/*
 * Checks the receiver record helpers against expectations written out by hand. InitCardRecord must
 * turn a record of any byte content into exactly the reference defaults, byte for byte.
 * RecommendedIfBwHz is checked factor by factor, and each text table at and past both ends. The
 * C-band helpers are checked at the edges of 400..1150 MHz C-IF and 4400..5250 MHz C-band, where
 * translation is 5550 minus the frequency. The settable checks cover the radio's range, its C-band
 * mirror, a closed card, a downconverter's bands and non-finite input.
 */
#include "receiver/receiverrecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// The defaults written out value by value, independent of how InitCardRecord produces them.
CardRecord ReferenceDefaults(int32_t cardIndex, uint8_t cardType)
{
    CardRecord r;
    // Zeroing the whole record first also zeroes padding, so the later memcmp compares every byte.
    // InitCardRecord therefore has to clear padding as well.
    std::memset(&r, 0, sizeof r);
    r.CardType = cardType;
    r.CardIndex = cardIndex;
    r.ExtRefInMHz = 10;
    for (int radio = 0; radio < 2; ++radio) {
        RadioCapabilityRecord& c = r.Capability[radio];
        const double ifBw[8] = {200, 400, 600, 800, 1000, 1200, 1400, 1600};
        const double tc[8] = {5, 10, 20, 40, 80, 160, 320, 640};
        std::memcpy(c.IfBwKhz, ifBw, sizeof ifBw);
        std::memcpy(c.AgcTcMs, tc, sizeof tc);
        // Bands take the high edge first; the brace initializers in later tests use the same
        // order.
        c.RfBands[0].High = 2399.0;
        c.RfBands[0].Low = 2200.0;
        c.RfBands[1].High = 1850.0;
        c.RfBands[1].Low = 1710.0;
        c.RfBands[2].High = 1539.0;
        c.RfBands[2].Low = 1435.0;
        // Band 3 has its high edge below its low edge, so no frequency falls inside it.
        c.RfBands[3].High = 299.0;
        c.RfBands[3].Low = 450.0;
        for (int i = 0; i < 4; ++i) {
            c.RssiCal[i].M = 1.0;
            c.RssiCal[i].B = 0.0;
        }
        c.RfCompressionPoint = 20;
        for (int l = 0; l < 32; ++l)
            c.AmLpfHz[l] = 100 + 100 * l;
        // The range 450..2399 spans from the lowest band low to the highest band high.
        c.MinFreqMhz = 450.0;
        c.MaxFreqMhz = 2399.0;

        RadioSetupRecord& s = r.Setup[radio];
        s.IntRef = true;
        s.LimitedOutputMode = true;
        s.AgcOutputSlopeSelected = 6;
        s.CustomTcSetting_0 = 50.0;
        s.CustomTcSetting_1 = 500.0;
        s.CustomTcSetting_2 = 5000.0;
        s.AmLoPassFilterSelected = 31;
        s.FreqMhz = 1435.0;
        s.ExtRefFreqMhz = 10.0;
        s.Digipot0Value = 75;
        s.DigipotValue = 75;
        s.UserAgcSlopeMode = true;
        s.UserAgcSlopeInfo.MaxDbm = -10;
        s.UserAgcSlopeInfo.MinDbm = -90;
        s.UserAgcSlopeInfo.MaxVolts = 0.0;
        s.UserAgcSlopeInfo.MinVolts = -4.0;
        s.BitRate = 1000000;
        // Modulation 5 at 1000000 bits/s with ratio 1.0 gives a recommended IF bandwidth of
        // 1350000 Hz.
        s.ModulationType = 5;
        s.SignalBwRatioConstant = 1.0;
    }
    return r;
}

}  // namespace

TEST(InitCardRecord, GarbageRecordGetsExactlyTheDefaults)
{
    for (const unsigned char fill : {0x00, 0xA5, 0xFF}) {
        CardRecord record;
        std::memset(&record, fill, sizeof record);
        // Fills of 0x00, 0xA5 and 0xFF make sure no byte left unwritten can match the reference in
        // all three runs.
        InitCardRecord(record, 5, 3);
        const CardRecord expected = ReferenceDefaults(5, 3);
        EXPECT_EQ(0, std::memcmp(&record, &expected, sizeof record)) << "fill " << int(fill);
    }
}

TEST(InitCardRecord, DefaultBand3SelectsNoFrequency)
{
    CardRecord record;
    InitCardRecord(record, 0, 0);
    const RfBandRecord& b3 = record.Capability[1].RfBands[3];
    // With low 450 and high 299, neither end, a value between them nor the radio's minimum lies
    // inside the band.
    for (double f : {299.0, 300.0, 400.0, 450.0, record.Capability[1].MinFreqMhz})
        EXPECT_FALSE(b3.Low <= f && f <= b3.High) << f;
}

TEST(InitCardRecord, DefaultsRecommendTheirOwnIfBandwidth)
{
    CardRecord record;
    InitCardRecord(record, 0, 0);
    // The defaults give 1000000 × 1.35 for PCMFM, with no Viterbi factor, no bi-phase and ratio
    // 1.0.
    EXPECT_DOUBLE_EQ(1350000.0, RecommendedIfBwHz(record.Setup[0]));
}

// The result is bit rate × modulation factor × Viterbi factor × 2 when bi-phase is set × ratio. An
// index outside a table gives a factor of 1.
TEST(RecommendedIfBwHz, FactorTable)
{
    struct Case {
        int32_t viterbi;
        bool biPhase;
        int32_t modulation;
        int32_t bitRate;
        double k;
        double expected;
    };
    const Case cases[] = {
        {0, false, 0, 1000000, 1.0, 1500000.0},   // PM
        {0, false, 1, 1000000, 1.0, 1500000.0},   // BPSK
        {0, false, 2, 1000000, 1.0, 750000.0},    // QPSK
        {0, false, 3, 1000000, 1.0, 750000.0},    // OQPSK
        {0, false, 4, 1000000, 1.0, 780000.0},    // SOQPSK
        {0, false, 5, 1000000, 1.0, 1350000.0},   // PCMFM
        {0, false, 6, 1000000, 1.0, 560000.0},    // Multi H
        {0, false, 7, 1000000, 1.0, 1000000.0},   // out of table
        {0, false, -1, 1000000, 1.0, 1000000.0},  // out of table
        {1, false, 7, 1000, 1.0, 3000.0},         // 1/3
        {2, false, 7, 1000, 1.0, 2000.0},         // 1/2
        {3, false, 7, 1000, 1.0, 2500.0},         // 3/4 gives 2.5, not 4/3
        {4, false, 7, 1000, 1.0, 1000.0},         // out of table
        {-1, false, 7, 1000, 1.0, 1000.0},        // out of table
        {0, true, 7, 1000, 1.0, 2000.0},          // non-NRZ doubles
        {3, true, 4, 2000000, 0.5, 3900000.0},    // all factors at once
        {2, true, 5, 0, 1.0, 0.0},                // no bit rate, no bandwidth
    };
    // The combined case works out as 2000000 × 0.78 (SOQPSK) × 2.5 (rate 3/4) × 2 (bi-phase) × 0.5
    // = 3900000. A bit rate of 0 gives 0 whatever the other factors are.
    for (const Case& c : cases) {
        RadioSetupRecord s{};
        s.ViterbiRate = c.viterbi;
        s.BiPhaseCode = c.biPhase;
        s.ModulationType = c.modulation;
        s.BitRate = c.bitRate;
        s.SignalBwRatioConstant = c.k;
        EXPECT_DOUBLE_EQ(c.expected, RecommendedIfBwHz(s))
            << "viterbi " << c.viterbi << " biphase " << c.biPhase << " mod " << c.modulation;
    }
}

TEST(EnumerationTexts, EveryTableAndItsOutOfRangeValues)
{
    // Slope codes 11 to 14 lie inside the table but still read INVALID.
    const char* const slopes[16] = {"-4V to 0V", "-2V to 0V", "0V to +2V", "0V to +4V", "-2V to +2V",
                                    "-4V to +4V", "0V to -4V", "0V to -2V", "+2V to 0V", "+4V to 0V",
                                    "+2V to -2V", "INVALID", "INVALID", "INVALID", "INVALID",
                                    "+4V to -4V"};
    for (int i = 0; i < 16; ++i)
        EXPECT_STREQ(slopes[i], AgcOutputSlopeText(i)) << i;
    const char* const modulations[7] = {"PM", "BPSK", "QPSK", "OQPSK", "SOQPSK", "PCMFM", "Multi H"};
    for (int i = 0; i < 7; ++i)
        EXPECT_STREQ(modulations[i], ModulationTypeText(i)) << i;
    const char* const viterbi[4] = {"None", "1/3", "1/2", "3/4"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(viterbi[i], ViterbiRateText(i)) << i;
    EXPECT_STREQ("Translated C-Band Tuning Mode", CifTuningModeText(0));
    EXPECT_STREQ("Direct C-IF Tuning", CifTuningModeText(1));
    EXPECT_STREQ("DAGC Limited", DigitalAgcModeText(0));
    EXPECT_STREQ("DAGC Linear", DigitalAgcModeText(1));
    EXPECT_STREQ("HW Limited Out", OutputModeText(true));
    EXPECT_STREQ("DAGC Out", OutputModeText(false));
    EXPECT_STREQ("Manual", GainControlText(true));
    EXPECT_STREQ("Auto", GainControlText(false));
    const char* const aux[4] = {"Auto Setup Enable", "SW Sim Mode Enable", "Disable RF Auto Sense", "SW2-4"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(aux[i], AuxConfigSwitchText(i)) << i;

    // Indexes read from files or the wire must never index past a table.
    const int32_t bad[] = {-1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    // Negative values and both int32 extremes must all give INVALID, never an entry.
    for (int32_t v : bad) {
        EXPECT_STREQ("INVALID", AgcOutputSlopeText(v));
        EXPECT_STREQ("INVALID", ModulationTypeText(v));
        EXPECT_STREQ("INVALID", ViterbiRateText(v));
        EXPECT_STREQ("INVALID", CifTuningModeText(v));
        EXPECT_STREQ("INVALID", DigitalAgcModeText(v));
        EXPECT_STREQ("INVALID", AuxConfigSwitchText(v));
    }
    // One past each table's last entry is the first index out of range.
    EXPECT_STREQ("INVALID", AgcOutputSlopeText(16));
    EXPECT_STREQ("INVALID", ModulationTypeText(7));
    EXPECT_STREQ("INVALID", ViterbiRateText(4));
    EXPECT_STREQ("INVALID", CifTuningModeText(2));
    EXPECT_STREQ("INVALID", DigitalAgcModeText(2));
    EXPECT_STREQ("INVALID", AuxConfigSwitchText(4));
}

TEST(EnumerationTexts, SlopeDirections)
{
    // The loop runs from -1 to 16 to cover both ends. Positive codes are 0..5, negative codes are
    // 6..10 and 15, and a code is valid exactly when it is one of these and its text is not
    // INVALID.
    for (int32_t s = -1; s <= 16; ++s) {
        const bool positive = s >= 0 && s <= 5;
        const bool negative = (s >= 6 && s <= 10) || s == 15;
        EXPECT_EQ(positive, IsPositiveAgcSlope(s)) << s;
        EXPECT_EQ(negative, IsNegativeAgcSlope(s)) << s;
        EXPECT_EQ(positive || negative, IsValidAgcSlope(s)) << s;
        EXPECT_EQ(positive || negative, std::string(AgcOutputSlopeText(s)) != "INVALID") << s;
    }
}

TEST(CBand, RangeBounds)
{
    struct Case {
        double mhz;
        bool cif;
        bool cband;
    };
    // Both ranges include each end, 400..1150 for C-IF and 4400..5250 for C-band, and NaN lies in
    // neither.
    const Case cases[] = {
        {399.99, false, false}, {400.0, true, false},   {459.0, true, false},  {1150.0, true, false},
        {1150.01, false, false}, {4399.99, false, false}, {4400.0, false, true}, {5250.0, false, true},
        {5250.01, false, false}, {std::nan(""), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.cif, IsCifFreq(c.mhz)) << c.mhz;
        EXPECT_EQ(c.cband, IsCBandFreq(c.mhz)) << c.mhz;
    }
}

TEST(CBand, Translation)
{
    // A C-IF value maps to 5550 minus itself, so 1000 gives 4550 and 400 gives 5150. Any value
    // outside 400..1150 comes back unchanged.
    EXPECT_DOUBLE_EQ(1200.0, TranslateCifFreq(1200.0));
    EXPECT_DOUBLE_EQ(4550.0, TranslateCifFreq(1000.0));
    EXPECT_DOUBLE_EQ(5150.0, TranslateCifFreq(400.0));
    EXPECT_DOUBLE_EQ(399.0, TranslateCifFreq(399.0));
    // TranslateCBand is 5550 minus the value, with no range check: 4400 gives 1150, 5250 gives 300
    // and 0 gives 5550.
    EXPECT_DOUBLE_EQ(1150.0, TranslateCBand(4400.0));
    EXPECT_DOUBLE_EQ(300.0, TranslateCBand(5250.0));
    // 300 is below 400, so the top C-band edge lands outside C-IF.
    EXPECT_FALSE(IsCifFreq(TranslateCBand(5250.0)));
    EXPECT_DOUBLE_EQ(5550.0, TranslateCBand(0.0));  // whatever the value
}

TEST(CBand, Gap)
{
    struct Case {
        double in;
        bool gap;
        double out;
    };
    // IsCBandGap rewrites its argument. Any value in 459..600 becomes 599 and any value in
    // 4950..5091 becomes 5090, and the call returns true. Outside both ranges it leaves the value
    // and returns false.
    const Case cases[] = {
        {459.0, true, 599.0},    {600.0, true, 599.0},    {530.0, true, 599.0},   {458.99, false, 458.99},
        {600.01, false, 600.01}, {4950.0, true, 5090.0},  {5091.0, true, 5090.0}, {4949.99, false, 4949.99},
        {5091.01, false, 5091.01}, {1000.0, false, 1000.0}, {300.0, false, 300.0},
    };
    for (const Case& c : cases) {
        double f = c.in;
        EXPECT_EQ(c.gap, IsCBandGap(f)) << c.in;
        EXPECT_DOUBLE_EQ(c.out, f) << c.in;
    }
}

TEST(CBand, CanTranslateNeedsACifUpperEdge)
{
    CardRecord card;
    InitCardRecord(card, 0, 0);
    // Translation needs a band on that radio whose high edge is a C-IF value. The default highs
    // are 2399, 1850, 1539 and 299.
    EXPECT_FALSE(CanTranslateCBand(card, 0));  // default bands: none with a C-IF upper edge
    // A high edge of 1150 on radio 1 qualifies radio 1 only.
    card.Capability[1].RfBands[3] = {1150.0, 950.0};
    EXPECT_FALSE(CanTranslateCBand(card, 0));
    EXPECT_TRUE(CanTranslateCBand(card, 1));
    // 1150.01 is just above the top of C-IF, so radio 0 still has no qualifying band.
    card.Capability[0].RfBands[2] = {1150.01, 400.0};
    EXPECT_FALSE(CanTranslateCBand(card, 0));
    // Radio indexes other than 0 and 1 are refused.
    EXPECT_FALSE(CanTranslateCBand(card, 2));
    EXPECT_FALSE(CanTranslateCBand(card, -1));
}

TEST(CBand, CifBandRanges)
{
    struct Case {
        double high, low;
        bool direct;
        double expected[6];  // upper part high/low, lower part high/low, band high/low
    };
    // With direct tuning, the band splits around the gap into 1150..600 and 459..400. Without it,
    // each edge is translated: 5550 − 1150 = 4400, 5550 − 600 = 4950, 5550 − 459 = 5091 and 5550 −
    // 400 = 5150.
    const Case cases[] = {
        {1150.0, 400.0, true, {1150.0, 600.0, 459.0, 400.0, 1150.0, 400.0}},
        {1150.0, 400.0, false, {4400.0, 4950.0, 5091.0, 5150.0, 4400.0, 5150.0}},
        {1150.0, 600.0, true, {1150.0, 600.0, 600.0, 600.0, 1150.0, 600.0}},  // lower part collapses
        {1000.0, 300.0, true, {1000.0, 600.0, 459.0, 400.0, 1000.0, 300.0}},
        // Outside 400..1150 the translation leaves a value as it is.
        {1000.0, 300.0, false, {4550.0, 4950.0, 5091.0, 5150.0, 4550.0, 300.0}},
    };
    for (const Case& c : cases) {
        RadioCapabilityRecord cap{};
        cap.RfBands[2] = {c.high, c.low};
        // -1 marks any output the call left unwritten.
        double v[6] = {-1, -1, -1, -1, -1, -1};
        ASSERT_TRUE(GetCifBandRanges(cap, 2, c.direct, v[0], v[1], v[2], v[3], v[4], v[5]));
        for (int i = 0; i < 6; ++i)
            EXPECT_DOUBLE_EQ(c.expected[i], v[i]) << c.high << ".." << c.low << " direct " << c.direct << " #" << i;
    }
}

TEST(CBand, CifBandRangesRefusesWithoutWriting)
{
    CardRecord card;
    InitCardRecord(card, 0, 0);
    // Bands 0 and 3 have no C-IF high edge in the defaults, and -1, 4 and 1000 are not band
    // indexes. On each refusal the -7 markers must survive.
    for (int32_t band : {0, 3, -1, 4, 1000}) {
        double v[6] = {-7, -7, -7, -7, -7, -7};
        EXPECT_FALSE(GetCifBandRanges(card.Capability[0], band, true, v[0], v[1], v[2], v[3], v[4], v[5])) << band;
        for (double x : v)
            EXPECT_EQ(-7.0, x);
    }
}

// What a radio can be set to as it is configured: with no downconverter in front, the card's
// range (a C-band value by its C-IF mirror), also on a card that could drive one; with no open
// card, anything the 16-bit whole MHz of the tune commands carry; behind a downconverter, its
// bands.
TEST(SettableFreq, TheRadiosRangeOrTheDownconvertersBands)
{
    CardRecord plain;
    InitCardRecord(plain, 0, 0);
    plain.CardValid = true;
    // Radio 1's default range of 450..2399 becomes 400..2400 here.
    plain.Capability[1].MinFreqMhz = 400.0;
    plain.Capability[1].MaxFreqMhz = 2400.0;
    CardRecord couldDriveOne = plain;
    couldDriveOne.CanDoQm48C = true;
    // With CardValid false, the radio's range is not used. Any value above 0 and below 65536
    // passes.
    CardRecord notOpen = plain;
    notOpen.CardValid = false;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const CardRecord& card;
        double mhz;
        bool settable;
    } cases[] = {
        {plain, 400.0, true},          {plain, 2400.0, true},      {plain, 399.99, false},
        {plain, 2400.01, false},       {plain, 4600.0, true},      // C-band: 950 MHz on the card
        {plain, 5150.0, true},         {plain, 5250.0, false},     // mirror 300 MHz, below the range
        {plain, 3700.0, false},        {plain, 1e308, false},
        {plain, nan, false},           {couldDriveOne, 3700.0, false},
        {couldDriveOne, 65535.99, false},                           {couldDriveOne, 2400.0, true},
        {couldDriveOne, 4600.0, true}, {couldDriveOne, 0.0, false}, {notOpen, 3700.0, true},
        {notOpen, 65535.99, true},     {notOpen, 65536.0, false},   {notOpen, 0.0, false},
        {notOpen, -1.0, false},        {notOpen, 1e308, false},
        {notOpen, std::numeric_limits<double>::infinity(), false},
    };
    // 4600 passes because 5550 − 4600 = 950 lies in 400..2400, while 5250 fails because its
    // mirror, 300, does not. 3700 is neither in range nor in C-band, and setting CanDoQm48C
    // changes none of these results.
    for (const auto& c : cases)
        EXPECT_EQ(IsSettableFreq(c.card, 1, c.mhz), c.settable) << c.mhz << " open " << c.card.CardValid
                                                                 << " can drive a downconverter " << c.card.CanDoQm48C;
    // Only radio indexes 0 and 1 are accepted.
    EXPECT_FALSE(IsSettableFreq(plain, 2, 1000.0));
    EXPECT_FALSE(IsSettableFreq(plain, -1, 1000.0));

    // The first two values of each entry bound a band, including both ends; only these two are
    // checked here.
    const Qm48CBandEdge bands[] = {{3400.0, 4200.0, 800.0}, {1435.0, 1540.0, 105.0}};
    const struct {
        double mhz;
        bool settable;
    } downconverted[] = {
        {3400.0, true}, {3700.0, true},  {4200.0, true},   {4200.01, false}, {3399.99, false},
        {1435.0, true}, {1540.0, true},  {2000.0, false},  {0.0, false},     {nan, false},
    };
    for (const auto& c : downconverted)
        EXPECT_EQ(IsSettableQm48cFreq(bands, c.mhz), c.settable) << c.mhz;
    EXPECT_FALSE(IsSettableQm48cFreq({}, 3700.0));   // a downconverter without bands takes nothing
}
