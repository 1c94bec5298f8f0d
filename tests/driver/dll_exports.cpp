// The library's exports in-process, after the real attach: the argument check of every card
// export (no result, no out value, no register access, no log line), null pointers, copies of
// the board data byte for byte on the card model and in simulation, the main settings and reads
// against the model, and the downconverter exports on the downconverter model behind a pty.
#include "support/dll_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <vector>

#include "driver/core/libexports.h"
#include "driver/core/qm48c232cardclass.h"
#include "sim/qm48ctransports.h"

using namespace dlltest;
using namespace qm48lib;

namespace {

// Every out value an export may write, all filled with one byte pattern; an export that writes
// nothing leaves the pattern whole.
struct Outs {
    bool b[4];
    int32_t i[4];
    uint16_t u16;
    double d;
    RadioCapabilityRecord cap;
    RadioSetupRecord setup;
    Qm48CBandEdge edges[Qm48ApiMaxBandEdges];

    // Fills every byte, padding included, with 0xA5, so a whole-struct memcmp against another
    // fresh Outs shows whether an export wrote anything at all.
    Outs() { std::memset(static_cast<void*>(this), 0xA5, sizeof *this); }
    bool Untouched() const
    {
        // A second Outs built the same way carries the identical pattern, so any difference in any
        // byte means some out value was written.
        Outs fresh;
        return std::memcmp(this, &fresh, sizeof *this) == 0;
    }
};

// One row of the export table: a name for the trace, two flags that pick which bad cases apply,
// and a call that routes the shared Outs slots into the export.
struct CardExport {
    const char* name;
    // Card-level rows ignore the radio, so the radio-only bad cases are skipped for them; on valid
    // card 0 those calls would succeed.
    bool cardLevel;  // checks the card only (radio 0)
    bool hasOuts;    // takes pointers (a null variant makes sense)
    // The last argument asks for the null-pointer variant; rows without outs ignore it.
    std::function<bool(Outs&, int32_t card, int32_t radio, bool null)> call;
};

template <typename T>
T* P(T* p, bool null)
{
    // Lets one lambda serve both runs: with null set, every out argument becomes nullptr together.
    return null ? nullptr : p;
}

// The table is rebuilt on each call. Each lambda fixes the non-pointer inputs (2300.0 MHz, slope
// 3, and so on), so only card, radio and the pointers vary.
std::vector<CardExport> CardExports()
{
    return {
        {"GetBoardInfo", false, true,
         [](Outs& o, int32_t c, int32_t r, bool n) {
             return Qm48ApiGetBoardInfo(c, r, P(&o.i[0], n), P(&o.i[1], n), P(&o.i[2], n), P(&o.i[3], n),
                                        P(&o.cap, n));
         }},
        {"GetStrength", false, true,
         [](Outs& o, int32_t c, int32_t r, bool n) { return Qm48ApiGetStrength(c, r, P(&o.u16, n), P(&o.d, n)); }},
        {"GetPllLock", false, true,
         [](Outs& o, int32_t c, int32_t r, bool n) {
             return Qm48ApiGetPllLock(c, r, P(&o.b[0], n), P(&o.b[1], n), P(&o.b[2], n));
         }},
        {"GetIntRef", false, true,
         [](Outs& o, int32_t c, int32_t r, bool n) { return Qm48ApiGetIntRef(c, r, P(&o.b[0], n)); }},
        {"GetAmFrequency", false, true,
         [](Outs& o, int32_t c, int32_t r, bool n) { return Qm48ApiGetAmFrequency(c, r, P(&o.i[0], n)); }},
        {"GetAmIndexValue", false, true,
         [](Outs& o, int32_t c, int32_t r, bool n) { return Qm48ApiGetAmIndexValue(c, r, P(&o.d, n)); }},
        {"GetRfInputProtectMode", false, true,
         [](Outs& o, int32_t c, int32_t r, bool n) { return Qm48ApiGetRfInputProtectMode(c, r, P(&o.b[0], n)); }},
        {"GetRfBand", false, true,
         [](Outs& o, int32_t c, int32_t r, bool n) { return Qm48ApiGetRfBand(c, r, 2300.0, P(&o.i[0], n)); }},
        {"GetAgcSlopeSelected", false, true,
         [](Outs& o, int32_t c, int32_t r, bool n) { return Qm48ApiGetAgcSlopeSelected(c, r, P(&o.i[0], n)); }},
        {"GetAuxConfigSwitch", false, true,
         [](Outs& o, int32_t c, int32_t r, bool n) { return Qm48ApiGetAuxConfigSwitch(c, r, P(&o.i[0], n)); }},
        {"SetupQm48", false, true,
         [](Outs& o, int32_t c, int32_t r, bool n) { return Qm48ApiSetupQm48(c, r, P(&o.setup, n)); }},
        {"GetAgcFreezeSetting", false, true,
         [](Outs& o, int32_t c, int32_t r, bool n) { return Qm48ApiGetAgcFreezeSetting(c, r, P(&o.b[0], n)); }},
        {"GetAgcZeroSetting", false, true,
         [](Outs& o, int32_t c, int32_t r, bool n) { return Qm48ApiGetAgcZeroSetting(c, r, P(&o.b[0], n)); }},
        {"SetInternalReference", false, false,
         [](Outs&, int32_t c, int32_t r, bool) { return Qm48ApiSetInternalReference(c, r, true); }},
        {"SetLimitedOutputMode", false, false,
         [](Outs&, int32_t c, int32_t r, bool) { return Qm48ApiSetLimitedOutputMode(c, r, true); }},
        {"SetAgcFreezeEnable", false, false,
         [](Outs&, int32_t c, int32_t r, bool) { return Qm48ApiSetAgcFreezeEnable(c, r, true); }},
        {"SetAgcZeroEnable", false, false,
         [](Outs&, int32_t c, int32_t r, bool) { return Qm48ApiSetAgcZeroEnable(c, r, true); }},
        {"SetAgcSlope", false, false, [](Outs&, int32_t c, int32_t r, bool) { return Qm48ApiSetAgcSlope(c, r, 3); }},
        {"SetDigitalAgcMode", false, false,
         [](Outs&, int32_t c, int32_t r, bool) { return Qm48ApiSetDigitalAgcMode(c, r, 1); }},
        {"SetAmOutputInverted", false, false,
         [](Outs&, int32_t c, int32_t r, bool) { return Qm48ApiSetAmOutputInverted(c, r, true); }},
        {"SetExtDiscretePin4", false, false,
         [](Outs&, int32_t c, int32_t r, bool) { return Qm48ApiSetExtDiscretePin4(c, r, true); }},
        {"SetupAmLoPassFilter", false, false,
         [](Outs&, int32_t c, int32_t r, bool) { return Qm48ApiSetupAmLoPassFilter(c, r, 4); }},
        {"SetupQm48Freq", false, false,
         [](Outs&, int32_t c, int32_t r, bool) { return Qm48ApiSetupQm48Freq(c, r, 2250.0); }},
        {"SetupQm48ExtRefFreq", false, false,
         [](Outs&, int32_t c, int32_t r, bool) { return Qm48ApiSetupQm48ExtRefFreq(c, r, 10.0); }},
        {"SetupQm48Bw", false, false, [](Outs&, int32_t c, int32_t r, bool) { return Qm48ApiSetupQm48Bw(c, r, 2); }},
        {"SetupQm48Tc", false, false, [](Outs&, int32_t c, int32_t r, bool) { return Qm48ApiSetupQm48Tc(c, r, 2); }},
        {"SetCustomTc", false, false,
         [](Outs&, int32_t c, int32_t r, bool) { return Qm48ApiSetCustomTc(c, r, 1, 2500.0); }},
        {"BumpQm48AmGainPot", false, false,
         [](Outs&, int32_t c, int32_t r, bool) { return Qm48ApiBumpQm48AmGainPot(c, r, 1); }},
        {"SetAmGainPotBoardDefault", false, false,
         [](Outs&, int32_t c, int32_t r, bool) { return Qm48ApiSetAmGainPotBoardDefault(c, r); }},
        {"SetupQm48Digipot", false, false,
         [](Outs&, int32_t c, int32_t r, bool) { return Qm48ApiSetupQm48Digipot(c, r, 40); }},
        {"BumpQm48Digipot", false, false,
         [](Outs&, int32_t c, int32_t r, bool) { return Qm48ApiBumpQm48Digipot(c, r, true); }},
        {"CheckValidFreqToBand", false, true,
         [](Outs& o, int32_t c, int32_t r, bool n) {
             return Qm48ApiCheckValidFreqToBand(c, r, P(&o.d, n), P(&o.i[0], n));
         }},
        {"SetUserAgcSlopeMode", false, false,
         [](Outs&, int32_t c, int32_t r, bool) { return Qm48ApiSetUserAgcSlopeMode(c, r, true); }},
        {"SetUserAgcSlopeValues", false, false,
         [](Outs&, int32_t c, int32_t r, bool) {
             // The volts travel as doubles and come back in the model as tenths: 3.0 becomes 30
             // and -2.0 becomes -20, as the settings test checks.
             return Qm48ApiSetUserAgcSlopeValues(c, r, UserAgcSlopeInfo{-20, -100, 3.0, -2.0});
         }},
        {"RadioHasAnQm48C", false, true,
         [](Outs& o, int32_t c, int32_t r, bool n) { return Qm48ApiRadioHasAnQm48C(c, r, P(&o.i[0], n)); }},
        {"GetBoardHasAgcZeroMod", true, true,
         [](Outs& o, int32_t c, int32_t, bool n) { return Qm48ApiGetBoardHasAgcZeroMod(c, P(&o.b[0], n)); }},
        {"SetCardLedsOn", true, false, [](Outs&, int32_t c, int32_t, bool) { return Qm48ApiSetCardLedsOn(c); }},
        {"SetCardLedsOff", true, false, [](Outs&, int32_t c, int32_t, bool) { return Qm48ApiSetCardLedsOff(c); }},
        {"SetCardLedsNormal", true, false,
         [](Outs&, int32_t c, int32_t, bool) { return Qm48ApiSetCardLedsNormal(c); }},
        {"GetBoardHasUserAgcMod", true, true,
         [](Outs& o, int32_t c, int32_t, bool n) { return Qm48ApiGetBoardHasUserAgcMod(c, P(&o.b[0], n)); }},
        {"GetAgcDspSerFlashMod", true, true,
         [](Outs& o, int32_t c, int32_t, bool n) {
             return Qm48ApiGetAgcDspSerFlashMod(c, P(&o.i[0], n), P(&o.i[1], n), P(&o.i[2], n), P(&o.i[3], n),
                                                P(&o.b[0], n));
         }},
        {"FlashCardDspFile", true, true,
         [](Outs&, int32_t c, int32_t, bool n) { return Qm48ApiFlashCardDspFile(c, n ? nullptr : "no.dsp"); }},
        {"GetBoardCanDoQm48C", true, true,
         [](Outs& o, int32_t c, int32_t, bool n) { return Qm48ApiGetBoardCanDoQm48C(c, P(&o.b[0], n)); }},
    };
}

class DllExportsTest : public DllTest {
protected:
    // Returns -1 while no log file exists, so a before/after comparison still matches when nothing
    // has been logged either time.
    long LogSize() const
    {
        struct stat st {};
        return ::stat(LogPath().c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }
};

// Three boards: board 1 has one radio, card 2's board "failed to open" (CardValid cleared after
// the attach, as a board the open refused stays in its slot).
TEST_F(DllExportsTest, FailedArgumentCheckGivesFalseWritesNothingAndTouchesNoRegister)
{
    // Board 1 gets a single radio, so radio 1 on card 1 is out of range while radio 1 on card 0 is
    // not.
    UseModel([&] {
        ModelKey(sim::ModelSection, "Boards", "3");
        ModelKey(sim::ModelBoardSection(1), "Radios", "1");
    });
    Attach();
    ASSERT_EQ(Qm48ApiCountCards(), 3);
    // Card 2 keeps its slot, so the count stays 3, but every call on it must fail the validity
    // check.
    CardObjects[2]->Card.CardValid = false;

    struct Bad {
        int32_t card, radio;
        bool radioCase;
    };
    // Cards 8, -1 and 3 are out of range and card 2 is invalid. Radio 2 and -1 are out of range on
    // two-radio card 0, and radio 1 is out of range on one-radio card 1. The last pair puts both
    // extremes together.
    const Bad bad[] = {{8, 0, false},  {-1, 0, false}, {3, 0, false}, {2, 0, false},
                       {0, 2, true},   {0, -1, true},  {1, 1, true},  {INT32_MIN, INT32_MAX, false}};
    for (const CardExport& e : CardExports()) {
        for (const Bad& b : bad) {
            // A radio-only case passes valid card 0 to a card-level export, which would succeed,
            // so it is skipped.
            if (e.cardLevel && b.radioCase)
                continue;
            SCOPED_TRACE(std::string(e.name) + " card " + std::to_string(b.card) + " radio " + std::to_string(b.radio));
            Outs o;
            // Snapshots of the register access count and the log size taken just before the call.
            // A failed argument check must change neither.
            const uint64_t accesses = CardAccesses();
            const long logSize = LogSize();
            EXPECT_FALSE(e.call(o, b.card, b.radio, false));
            EXPECT_EQ(CardAccesses(), accesses);
            EXPECT_EQ(LogSize(), logSize);
            Outs expected;
            // Two exports write their out value before checking, false and -1 respectively. The
            // expected pattern is adjusted so every other byte must still match.
            if (std::string(e.name) == "GetBoardHasAgcZeroMod")
                expected.b[0] = false;  // written before the check
            if (std::string(e.name) == "RadioHasAnQm48C")
                expected.i[0] = -1;
            EXPECT_EQ(std::memcmp(&o, &expected, sizeof o), 0);
        }
        // Null outs on valid card 0, radio 0: the export must refuse before any register access
        // and write nothing.
        if (e.hasOuts) {
            SCOPED_TRACE(std::string(e.name) + " with null pointers");
            Outs o;
            const uint64_t accesses = CardAccesses();
            // Only the null pointers make this call fail, since card 0 radio 0 is valid.
            EXPECT_FALSE(e.call(o, 0, 0, true));
            EXPECT_EQ(CardAccesses(), accesses);
            EXPECT_TRUE(o.Untouched());
        }
    }
    // Each GetBoardInfo above failed its check, so the first-success bring-up of the
    // downconverters never ran.
    EXPECT_FALSE(Qm48CBroughtUp);  // no failed GetBoardInfo brought the downconverters up
    // On the model the simulate query returns false; a null pointer is passed here.
    EXPECT_FALSE(Qm48ApiGetSimulateMode(nullptr));
}

TEST_F(DllExportsTest, ModelCardsServeReadsAndSettings)
{
    UseModel([&] {
        ModelKey(sim::ModelBoardSection(0), "NoiseDb", "0");
        ModelKey(sim::ModelBoardSection(0), "SignalDbm0", "-60");
        ModelKey(sim::ModelBoardSection(0), "AuxSwitches", "5");
    });
    Attach();
    // A reference into the card object, so later reads compare against the stored record the
    // exports copy from.
    const CardRecord& card = CardObjects[0]->Card;

    // Prefilled with the opposite of the expected answer, so the false proves the export wrote it.
    bool simulated = true;
    EXPECT_FALSE(Qm48ApiGetSimulateMode(&simulated));
    EXPECT_FALSE(simulated);

    int32_t model = -1, radios = -1, extRef = -1, portConfig = -1;
    RadioCapabilityRecord cap;
    // The 0x5A pattern ensures the memcmp below passes only if every byte of the capability record
    // was copied, padding included.
    std::memset(&cap, 0x5A, sizeof cap);
    ASSERT_TRUE(Qm48ApiGetBoardInfo(0, 1, &model, &radios, &extRef, &portConfig, &cap));
    EXPECT_EQ(std::memcmp(&cap, &card.Capability[1], sizeof cap), 0);
    EXPECT_EQ(model, 0);
    EXPECT_EQ(radios, 2);
    EXPECT_EQ(extRef, 10);
    EXPECT_EQ(portConfig, +card.RfIfPortConfig);  // unary plus: copies out of the packed record
    EXPECT_DOUBLE_EQ(+cap.MinFreqMhz, 400.0);
    EXPECT_DOUBLE_EQ(+cap.MaxFreqMhz, 2400.0);

    // Outs start at zero; the expected month-day and year values are the ones the model's board
    // data holds.
    int32_t monthDay = 0, year = 0, high = 0, low = 0;
    bool flash = false;
    ASSERT_TRUE(Qm48ApiGetAgcDspSerFlashMod(0, &monthDay, &year, &high, &low, &flash));
    EXPECT_EQ(monthDay, 0x0315);
    EXPECT_EQ(year, 0x2012);
    // The serial is split into two halves; both sides are recombined the same way, as high times
    // 65536 plus low.
    EXPECT_EQ(high * 65536 + low, static_cast<int32_t>(card.SerialHigh * 65536 + card.SerialLow));
    EXPECT_TRUE(flash);
    bool has = false;
    EXPECT_TRUE(Qm48ApiGetBoardHasAgcZeroMod(0, &has));
    EXPECT_TRUE(has);
    EXPECT_TRUE(Qm48ApiGetBoardCanDoQm48C(0, &has));
    EXPECT_TRUE(has);

    uint16_t raw = 0;
    double dbm = 0;
    ASSERT_TRUE(Qm48ApiGetStrength(0, 0, &raw, &dbm));
    // The dBm value is the raw reading passed through radio 0's first RSSI calibration line: raw
    // times M plus B.
    EXPECT_NEAR(dbm, raw * card.Capability[0].RssiCal[0].M + card.Capability[0].RssiCal[0].B, 1e-9);
    EXPECT_GT(dbm, -130.0);
    EXPECT_LT(dbm, 10.0);
    int32_t bits = -1;
    ASSERT_TRUE(Qm48ApiGetAuxConfigSwitch(0, 0, &bits));
    EXPECT_EQ(bits, 5);

    // Tuning: band lookup, range check with the minimum put back, and the card's set frequency.
    int32_t band = -1;
    // 1500 MHz falls in band 2 of this model's band table.
    ASSERT_TRUE(Qm48ApiGetRfBand(0, 0, 1500.0, &band));
    EXPECT_EQ(band, 2);
    // 100 MHz is below the 400 MHz minimum: the check fails and writes the minimum back into the
    // caller's frequency.
    double freq = 100.0;
    EXPECT_FALSE(Qm48ApiCheckValidFreqToBand(0, 0, &freq, &band));
    EXPECT_DOUBLE_EQ(freq, 400.0);
    // 2300 MHz is inside the 400 to 2400 MHz range, so it is accepted unchanged and maps to band
    // 0.
    freq = 2300.0;
    EXPECT_TRUE(Qm48ApiCheckValidFreqToBand(0, 0, &freq, &band));
    EXPECT_EQ(band, 0);
    EXPECT_DOUBLE_EQ(freq, 2300.0);
    ASSERT_TRUE(Qm48ApiSetupQm48Freq(0, 1, 1450.25));
    // Read from the live register model, so it shows the frequency the card was actually tuned to,
    // not a stored setting.
    EXPECT_NEAR(sim::CardRegisters::Live(0)->TunedMhz(1), 1450.25, 1e-9);

    // SetupQm48 works on the caller's record: freeze wins over zero in place.
    RadioSetupRecord setup = card.Setup[0];
    setup.AgcFreezeEnabled = true;
    setup.AgcZeroEnabled = true;
    setup.FreqMhz = 2250.0;
    EXPECT_TRUE(Qm48ApiSetupQm48(0, 0, &setup));
    // With both enabled, the export clears zero in the caller's record and keeps freeze.
    EXPECT_FALSE(setup.AgcZeroEnabled);
    EXPECT_NEAR(sim::CardRegisters::Live(0)->TunedMhz(0), 2250.0, 1e-9);
    bool freeze = false;
    ASSERT_TRUE(Qm48ApiSetAgcFreezeEnable(0, 0, true));
    EXPECT_TRUE(Qm48ApiGetAgcFreezeSetting(0, 0, &freeze));
    EXPECT_TRUE(freeze);

    // UserAgcSlopeInfo travels by value.
    ASSERT_TRUE(Qm48ApiSetUserAgcSlopeMode(0, 0, true));
    ASSERT_TRUE(Qm48ApiSetUserAgcSlopeValues(0, 0, UserAgcSlopeInfo{-20, -100, 3.0, -2.0}));
    const sim::RadioModelState radio0 = sim::CardRegisters::Live(0)->State().Radio[0];
    EXPECT_EQ(radio0.UserMaxDbm, -20);
    EXPECT_EQ(radio0.UserMinDbm, -100);
    EXPECT_EQ(radio0.UserMaxVolts10, 30);
    EXPECT_EQ(radio0.UserMinVolts10, -20);

    // The LED exports report true and reach the card.
    EXPECT_TRUE(Qm48ApiSetCardLedsOn(1));
    // The LED state as the card model records it after the write; card 1 shows it is not limited
    // to card 0.
    EXPECT_EQ(sim::CardRegisters::Live(1)->State().Leds, 7);
    EXPECT_TRUE(Qm48ApiSetCardLedsNormal(1));
    EXPECT_EQ(sim::CardRegisters::Live(1)->State().Leds, 2);
}

TEST_F(DllExportsTest, DspFlashIsLoggedAroundTheCardsFlash)
{
    UseModel();
    Attach();
    // The file content carries a DSPDATE tag for the flash to read; the second call names a file
    // that does not exist.
    const std::string image = root + "/new.dsp";
    WriteFile(image, "DSP IMAGE DSPDATE=20130101 ....");
    EXPECT_TRUE(Qm48ApiFlashCardDspFile(0, image.c_str()));
    EXPECT_FALSE(Qm48ApiFlashCardDspFile(0, (root + "/missing.dsp").c_str()));
    std::string missing;
    // Both attempts must log their start and end lines in this order, YES for the real image and
    // NO for the missing file. The helper fills in what it failed to find.
    EXPECT_TRUE(InOrder(Log(),
                        {"Calling to flash the DSP for card 1", "  Finished flashing the DSP.  Result was YES",
                         "Calling to flash the DSP for card 1", "  Finished flashing the DSP.  Result was NO"},
                        &missing))
        << missing;
}

// A file far larger than any image (a sparse terabyte, or one byte over the bound) is refused
// with a log line before anything is read into memory or sent to the card.
TEST_F(DllExportsTest, DspFlashRefusesAFileLargerThanAnImage)
{
    // Each file is made to its size with ftruncate, so no data is written and the terabyte costs
    // no disk space.
    UseModel();
    Attach();
    const struct {
        const char* name;
        int64_t size;
    } files[] = {{"sparse.dsp", int64_t(1) << 40}, {"over.dsp", (int64_t(16) << 20) + 1}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = root + "/" + f.name;
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, f.size), 0);
        ::close(fd);
        // An unchanged access count shows the refusal came before anything reached the card.
        const uint64_t accesses = CardAccesses();
        EXPECT_FALSE(Qm48ApiFlashCardDspFile(0, path.c_str()));
        EXPECT_EQ(CardAccesses(), accesses);
        const std::string log = Log();
        EXPECT_NE(log.find("DSP image file " + path + " is too large: " + std::to_string(f.size) +
                           " bytes, at most 16777216"),
                  std::string::npos)
            << log;
        // The refusal still ends with the usual result line, so the flash log keeps its start and
        // end pair.
        EXPECT_NE(log.find("  Finished flashing the DSP.  Result was NO"), std::string::npos);
        ::unlink(path.c_str());
    }
}

TEST_F(DllExportsTest, SimulatedCardsServeCopiesAndStoredSettings)
{
    // A simulation setup text with CRLF line ends that asks for two simulated cards.
    Simulate("[SIMULATED STREAM INFO]\r\nNumSimulatedCards=2\r\n");
    Attach();
    bool simulated = false;
    EXPECT_TRUE(Qm48ApiGetSimulateMode(&simulated));
    EXPECT_TRUE(simulated);
    ASSERT_EQ(Qm48ApiCountCards(), 2);
    // Every card and radio of the simulated set must copy its capability record byte for byte and
    // report the card's radio count.
    for (int32_t c = 0; c < 2; ++c) {
        for (int32_t r = 0; r < 2; ++r) {
            int32_t model = -1, radios = -1, extRef = -1, portConfig = -1;
            RadioCapabilityRecord cap;
            std::memset(&cap, 0x5A, sizeof cap);
            ASSERT_TRUE(Qm48ApiGetBoardInfo(c, r, &model, &radios, &extRef, &portConfig, &cap));
            EXPECT_EQ(std::memcmp(&cap, &CardObjects[c]->Card.Capability[r], sizeof cap), 0);
            EXPECT_EQ(radios, +CardObjects[c]->Card.NumRadios);
        }
    }
    // In simulation the AGC-zero read is the stored setting, not the card's bit.
    CardObjects[1]->Card.Setup[0].AgcZeroEnabled = true;
    bool zero = false;
    EXPECT_TRUE(Qm48ApiGetAgcZeroSetting(1, 0, &zero));
    EXPECT_TRUE(zero);
    uint16_t raw = 0;
    double dbm = 0;
    // A simulated strength read on radio 1 of card 1 yields a non-zero raw value.
    EXPECT_TRUE(Qm48ApiGetStrength(1, 1, &raw, &dbm));
    EXPECT_GT(raw, 0);
}

// Flags from a C caller may be any non-zero byte for true: after settings made with such bytes
// (as bool arguments and inside a setup record), every bool the exports hand back, prefilled with
// the same byte, is exactly 0 or 1. On the model and in simulation, where most reads are the
// stored settings.
class DllFlagBytesTest : public DllExportsTest, public ::testing::WithParamInterface<bool> {};

using SetFlag = bool (*)(int32_t card, int32_t radio, uint8_t on);
// Recasts an export to a signature taking a uint8_t, through a plain function pointer, so bytes
// such as 2 or 255 reach the bool parameter as written.
template <typename Fn>
SetFlag AsCCaller(Fn* f)
{
    // The byte goes through exactly as a C caller passes it.
    return reinterpret_cast<SetFlag>(reinterpret_cast<void (*)()>(f));
}

// Copies the bool's storage byte, since reading the bool as a value would not reveal a byte other
// than 0 or 1.
uint8_t Byte(const bool& b)
{
    uint8_t v;
    std::memcpy(&v, &b, 1);
    return v;
}

TEST_P(DllFlagBytesTest, BoolsPassedOutAreZeroOrOne)
{
    // The parameter picks simulation with one card (true) or the card model (false); the same
    // checks run on both.
    if (GetParam())
        Simulate("[SIMULATED STREAM INFO]\r\nNumSimulatedCards=1\r\n");
    else
        UseModel();
    Attach();
    // All eight setters take one flag after card and radio; BumpQm48Digipot's flag is its
    // direction.
    const SetFlag setters[] = {AsCCaller(&Qm48ApiSetInternalReference), AsCCaller(&Qm48ApiSetLimitedOutputMode),
                               AsCCaller(&Qm48ApiSetAgcZeroEnable),     AsCCaller(&Qm48ApiSetAgcFreezeEnable),
                               AsCCaller(&Qm48ApiSetUserAgcSlopeMode),  AsCCaller(&Qm48ApiSetAmOutputInverted),
                               AsCCaller(&Qm48ApiSetExtDiscretePin4),   AsCCaller(&Qm48ApiBumpQm48Digipot)};
    // Bytes that are non-zero, so they mean true, but are neither 0 nor 1.
    for (const uint8_t v : {uint8_t{2}, uint8_t{128}, uint8_t{255}}) {
        SCOPED_TRACE("byte " + std::to_string(v));
        for (const int32_t radio : {0, 1}) {
            RadioSetupRecord setup = CardObjects[0]->Card.Setup[radio];
            // A frequency inside the model's range, so the setup is a usable one apart from its
            // flag bytes.
            setup.FreqMhz = 2250.0;
            auto* bytes = reinterpret_cast<unsigned char*>(&setup);
            // Offsets of the eleven bool members that are overwritten with the raw byte, bypassing
            // bool conversion.
            const size_t flags[] = {offsetof(RadioSetupRecord, IntRef),           offsetof(RadioSetupRecord, LimitedOutputMode),
                                    offsetof(RadioSetupRecord, AgcFreezeEnabled), offsetof(RadioSetupRecord, AgcZeroEnabled),
                                    offsetof(RadioSetupRecord, AmOutputInverted), offsetof(RadioSetupRecord, ExtDiscretePin4),
                                    offsetof(RadioSetupRecord, UserAgcSlopeMode), offsetof(RadioSetupRecord, ManGainControl),
                                    offsetof(RadioSetupRecord, DeltaRssiMode),    offsetof(RadioSetupRecord, BiPhaseCode),
                                    offsetof(RadioSetupRecord, AutoInvertSpectrallyInvertedRF)};
            for (const size_t at : flags)
                bytes[at] = v;
            // The result is not checked; what matters is that the record's flag bytes are
            // normalized in place.
            Qm48ApiSetupQm48(0, radio, &setup);
            for (const size_t at : flags)
                EXPECT_LE(bytes[at], 1) << "setup record byte " << at;
            // Each setter gets the raw byte on both radios, so later reads on radio 1 return
            // settings stored from such bytes.
            for (const SetFlag set : setters)
                set(0, radio, v);
        }
        bool b[4];
        int32_t i[4];
        RadioCapabilityRecord cap;
        // Prefills the bool outs and the capability record with the same raw byte, so any byte an
        // export leaves unwritten fails the check.
        const auto fill = [&] {
            std::memset(b, v, sizeof b);
            std::memset(&cap, v, sizeof cap);
        };
        const struct {
            const char* name;
            int count;  // leading entries of b written by the export
            std::function<bool()> call;
        } reads[] = {
            {"GetSimulateMode", 1, [&] { return Qm48ApiGetSimulateMode(&b[0]) || true; }},
            {"GetAgcDspSerFlashMod", 1, [&] { return Qm48ApiGetAgcDspSerFlashMod(0, &i[0], &i[1], &i[2], &i[3], &b[0]); }},
            {"GetBoardHasUserAgcMod", 1, [&] { return Qm48ApiGetBoardHasUserAgcMod(0, &b[0]); }},
            {"GetBoardCanDoQm48C", 1, [&] { return Qm48ApiGetBoardCanDoQm48C(0, &b[0]); }},
            {"GetBoardHasAgcZeroMod", 1, [&] { return Qm48ApiGetBoardHasAgcZeroMod(0, &b[0]); }},
            {"GetIntRef", 1, [&] { return Qm48ApiGetIntRef(0, 1, &b[0]); }},
            {"GetPllLock", 3, [&] { return Qm48ApiGetPllLock(0, 1, &b[0], &b[1], &b[2]); }},
            {"GetRfInputProtectMode", 1, [&] { return Qm48ApiGetRfInputProtectMode(0, 1, &b[0]); }},
            {"GetAgcFreezeSetting", 1, [&] { return Qm48ApiGetAgcFreezeSetting(0, 1, &b[0]); }},
            {"GetAgcZeroSetting", 1, [&] { return Qm48ApiGetAgcZeroSetting(0, 1, &b[0]); }},
            {"GetBoardInfo", 0, [&] { return Qm48ApiGetBoardInfo(0, 1, &i[0], &i[1], &i[2], &i[3], &cap); }},
        };
        for (const auto& r : reads) {
            SCOPED_TRACE(r.name);
            fill();
            ASSERT_TRUE(r.call());
            // Only the first count entries are checked. GetPllLock writes three; GetBoardInfo
            // writes none of b, and its bools live in the capability record instead.
            for (int n = 0; n < r.count; ++n)
                EXPECT_LE(Byte(b[n]), 1) << "out " << n;
            if (std::string(r.name) == "GetBoardInfo") {
                for (const bool& inverted : cap.SpectralInversion)
                    EXPECT_LE(Byte(inverted), 1);
            }
        }
    }
}

// Runs the flag-byte check once on the card model (false) and once in simulation (true).
INSTANTIATE_TEST_SUITE_P(ModelAndSimulation, DllFlagBytesTest, ::testing::Bool());

// ---------------------------------------------------------------- downconverters

class DllQm48CTest : public DllExportsTest {
protected:
    std::unique_ptr<Qm48CPtyServer> server;

    void StartServer()
    {
        server = std::make_unique<Qm48CPtyServer>();
        ASSERT_TRUE(server->Start(root, 0));  // COM1: downconverter 0's default port
    }
    // The number of frames the pty server has received so far; growth means the library talked to
    // that port.
    size_t Frames() const { return server->Received().size(); }
    // The fixture's teardown runs first, so the pty is still present while the library shuts down
    // its links.
    void TearDown() override
    {
        DllExportsTest::TearDown();
        server.reset();
    }
};

TEST_F(DllQm48CTest, FirstSuccessfulBoardInfoBringsTheDownconvertersUpOnce)
{
    // Writes a port file naming one downconverter with default ports, so the first successful
    // board info has one to bring up.
    Qm48CPortConfig configs[MaxQm48C];
    for (int k = 0; k < MaxQm48C; ++k)
        SetDefaultPortConfig(k, configs[k]);
    ASSERT_TRUE(WritePortConfigFile(PortFile(), 1, configs));
    StartServer();
    UseModel();
    Attach();
    EXPECT_EQ(Frames(), 0u);

    int32_t i[4];
    RadioCapabilityRecord cap;
    // Radio 2 on a two-radio card fails the check, so it sends no frames and creates no object.
    EXPECT_FALSE(Qm48ApiGetBoardInfo(0, 2, &i[0], &i[1], &i[2], &i[3], &cap));
    EXPECT_EQ(Frames(), 0u);
    EXPECT_EQ(Qm48CObjects[0], nullptr);

    ASSERT_TRUE(Qm48ApiGetBoardInfo(0, 0, &i[0], &i[1], &i[2], &i[3], &cap));
    ASSERT_NE(Qm48CObjects[0], nullptr);
    EXPECT_TRUE(Qm48CObjects[0]->CommGood());
    // After the bring-up the requested tuning is the first band's lower edge, 3400 MHz.
    EXPECT_DOUBLE_EQ(Qm48CRecords[0].Tuning.RequestedMhz, 3400.0);  // first band's lower edge
    const size_t afterFirst = Frames();
    EXPECT_GT(afterFirst, 0u);
    qm48c232cardclass* first = Qm48CObjects[0];

    // A later success on another radio sends nothing and keeps the same object, so the bring-up
    // happens once.
    ASSERT_TRUE(Qm48ApiGetBoardInfo(0, 1, &i[0], &i[1], &i[2], &i[3], &cap));
    EXPECT_EQ(Frames(), afterFirst);
    EXPECT_EQ(Qm48CObjects[0], first);
}

TEST_F(DllQm48CTest, ConnectQueryAndKillOneDownconverter)
{
    StartServer();
    UseModel();
    Attach();

    // Port and baud equal the stored ones but there is no object yet: it is made and connected.
    ASSERT_TRUE(Qm48ApiInitComQm48C(0, 0, Qm48CDefaultBaud));
    // No port file existed before; a successful connect writes one.
    ASSERT_NE(Qm48CObjects[0], nullptr);
    EXPECT_TRUE(Exists(PortFile()));

    // Again with the same port and baud: true at once, no serial traffic, the file rewritten.
    const size_t frames = Frames();
    // The file is removed first, so its reappearance shows the short-cut path still rewrites it.
    std::remove(PortFile().c_str());
    EXPECT_TRUE(Qm48ApiInitComQm48C(0, 0, Qm48CDefaultBaud));
    EXPECT_EQ(Frames(), frames);
    EXPECT_TRUE(Exists(PortFile()));

    // The link query also rewrites the port file.
    std::remove(PortFile().c_str());
    EXPECT_TRUE(Qm48ApiHasGoodComQm48C(0));
    EXPECT_TRUE(Exists(PortFile()));

    // The status bits as the set-up's own status read saw them (the tuning is still 0 MHz).
    const Qm48CConfiguration& seen = Qm48CRecords[0].Configuration;
    // Each out is prefilled with the opposite of the stored bit, so equality proves the export
    // wrote it.
    bool lock = !seen.LockBit, bit1 = !seen.StatusBit1, down = !seen.DownConvertBit, comm = false;
    ASSERT_TRUE(Qm48ApiGetQm48cStatusData(0, &lock, &bit1, &down, &comm));
    EXPECT_EQ(lock, seen.LockBit);
    EXPECT_EQ(bit1, seen.StatusBit1);
    EXPECT_EQ(down, seen.DownConvertBit);
    EXPECT_TRUE(comm);

    int32_t n = -1;
    Qm48CBandEdge edges[Qm48ApiMaxBandEdges] = {};
    ASSERT_TRUE(Qm48ApiGetQm48cBandEdges(0, &n, edges));
    ASSERT_GT(n, 0);
    // The width is the upper edge minus the lower: 4150 minus 3400 gives 750.
    EXPECT_DOUBLE_EQ(edges[0].Lower, 3400.0);   // the model's first A band
    EXPECT_DOUBLE_EQ(edges[0].Upper, 4150.0);
    EXPECT_DOUBLE_EQ(edges[0].Width, 750.0);

    EXPECT_TRUE(Qm48ApiFlashQm48cLed(0));  // the blink request's own result

    std::remove(PortFile().c_str());
    // Killing deletes the object and rewrites the port file. A second kill, or a link query, then
    // finds no object and returns false.
    EXPECT_TRUE(Qm48ApiKillComQm48C(0));
    EXPECT_EQ(Qm48CObjects[0], nullptr);
    EXPECT_TRUE(Exists(PortFile()));
    EXPECT_FALSE(Qm48ApiKillComQm48C(0));
    EXPECT_FALSE(Qm48ApiHasGoodComQm48C(0));
}

TEST_F(DllQm48CTest, ReconnectOnAnotherPortStoresItAndReportsTheLink)
{
    UseModel();
    Attach();
    // Nothing answers on COM21: the configuration requests still go out and fail, result false.
    EXPECT_FALSE(Qm48ApiInitComQm48C(1, 20, 9600));
    ASSERT_NE(Qm48CObjects[1], nullptr);
    EXPECT_FALSE(Qm48CObjects[1]->CommGood());
    EXPECT_EQ(Qm48CRecords[1].PortConfig.PortNum, 20);
    EXPECT_EQ(Qm48CRecords[1].PortConfig.UserDefBaudRate, 9600);
    int32_t n = -1;
    Qm48CBandEdge edges[Qm48ApiMaxBandEdges];
    // With no configuration received there is no band; the count is written as 0 rather than left
    // at -1.
    EXPECT_FALSE(Qm48ApiGetQm48cBandEdges(1, &n, edges));  // no configuration: no band
    EXPECT_EQ(n, 0);
    bool lock = false, bit1 = false, down = false, comm = true;
    // The comm flag is written false even though the call fails.
    EXPECT_FALSE(Qm48ApiGetQm48cStatusData(1, &lock, &bit1, &down, &comm));
    EXPECT_FALSE(comm);
}

TEST_F(DllQm48CTest, BadDownconverterIndexOrPortDoesNothing)
{
    UseModel();
    Attach();
    // -1, 4 and 1000 are rejected indices; 2 is a valid index that has no object.
    for (int32_t k : {-1, 4, 1000, 2 /* valid, but no object */}) {
        SCOPED_TRACE(k);
        Outs o;
        EXPECT_FALSE(Qm48ApiKillComQm48C(k));
        EXPECT_FALSE(Qm48ApiHasGoodComQm48C(k));
        EXPECT_FALSE(Qm48ApiFlashQm48cLed(k));
        EXPECT_FALSE(Qm48ApiGetQm48cStatusData(k, &o.b[0], &o.b[1], &o.b[2], &o.b[3]));
        EXPECT_TRUE(o.Untouched());
        // Preset to 7 so the reset to 0 shows the band-edge export writes the count even on
        // failure, while the edges keep the fresh pattern.
        o.i[0] = 7;
        EXPECT_FALSE(Qm48ApiGetQm48cBandEdges(k, &o.i[0], o.edges));
        EXPECT_EQ(o.i[0], 0);
        Outs fresh;
        EXPECT_EQ(std::memcmp(o.edges, fresh.edges, sizeof o.edges), 0);
    }
    for (int32_t k : {-1, 4})
        EXPECT_FALSE(Qm48ApiInitComQm48C(k, 4, Qm48CDefaultBaud));
    // Ports -1 and 32 are refused, even for valid downconverter 0.
    for (int32_t port : {-1, 32})
        EXPECT_FALSE(Qm48ApiInitComQm48C(0, port, Qm48CDefaultBaud));
    // No refused call may create an object, store a port or write the port file.
    EXPECT_EQ(Qm48CObjects[0], nullptr);
    EXPECT_EQ(Qm48CRecords[0].PortConfig.PortNum, 0);
    EXPECT_FALSE(Exists(PortFile()));
}

TEST_F(DllQm48CTest, RadioMapsToItsDownconverterByTheCount)
{
    UseModel();
    Attach();
    int32_t k = 0;
    // Card 1 radio 1 maps to downconverter 3; with a count of 3 only 0 to 2 exist, so the export
    // refuses and writes -1.
    Qm48CCount = 3;
    EXPECT_FALSE(Qm48ApiRadioHasAnQm48C(1, 1, &k));  // k would be 3
    EXPECT_EQ(k, -1);
    Qm48CCount = 4;
    EXPECT_TRUE(Qm48ApiRadioHasAnQm48C(1, 1, &k));
    EXPECT_EQ(k, 3);
    EXPECT_EQ(Qm48CObjects[3], nullptr);  // never created: the mapping is the count's alone
    // Card 0 radio 1 maps to downconverter 1.
    EXPECT_TRUE(Qm48ApiRadioHasAnQm48C(0, 1, &k));
    EXPECT_EQ(k, 1);
}

TEST_F(DllQm48CTest, SetNumberReconnectsAllKeepingTheTuning)
{
    StartServer();
    UseModel();
    Attach();
    ASSERT_TRUE(Qm48ApiInitComQm48C(0, 0, Qm48CDefaultBaud));
    // A tuning set by hand, to show the reconnect keeps it rather than choosing the first band
    // again.
    Qm48CRecords[0].Tuning.RequestedMhz = 3500.0;
    const size_t before = Frames();
    ASSERT_TRUE(Qm48ApiSetNumQm48C(1));
    EXPECT_GT(Frames(), before);  // the port chosen before is brought up again
    EXPECT_EQ(Qm48CCount, 1);
    ASSERT_NE(Qm48CObjects[0], nullptr);
    EXPECT_TRUE(Qm48CObjects[0]->CommGood());
    EXPECT_DOUBLE_EQ(Qm48CRecords[0].Tuning.RequestedMhz, 3500.0);  // not chosen again
    EXPECT_TRUE(Qm48CRecords[0].Tuning.OutputValid);
    int32_t count = -1;
    // The new count is written to the port file's NumCards key.
    ASSERT_TRUE(IniReadInt(PortFile(), "Number of Cards", "NumCards", count));
    EXPECT_EQ(count, 1);

    // A negative count is stored as 0 and removes the existing object.
    ASSERT_TRUE(Qm48ApiSetNumQm48C(-2));
    EXPECT_EQ(Qm48CCount, 0);
    EXPECT_EQ(Qm48CObjects[0], nullptr);
}

// A count raised past the configured downconverters: the added one gets no link on the port its
// record holds (here the port an earlier build wrote for it, COM7) nor anywhere else until its
// host names the port; the configured ones come up on theirs.
TEST_F(DllQm48CTest, ARaisedCountOpensNoPortForTheAddedDownconverter)
{
    Qm48CPortConfig configs[MaxQm48C];
    // Each downconverter's port matches its index except downconverter 2, which is put on port 6
    // (COM7). The file names two.
    for (int k = 0; k < MaxQm48C; ++k) {
        SetDefaultPortConfig(k, configs[k]);
        configs[k].PortNum = k == 2 ? 6 : k;
    }
    ASSERT_TRUE(WritePortConfigFile(PortFile(), 2, configs));
    std::unique_ptr<Qm48CPtyServer> servers[4];
    // Servers on COM1, COM2, COM3 and COM7. COM7's server sits in the last slot, since 6 is past
    // the array.
    for (int32_t port : {0, 1, 2, 6}) {
        auto& slot = servers[port == 6 ? 3 : port];
        slot = std::make_unique<Qm48CPtyServer>();
        ASSERT_TRUE(slot->Start(root, port));
    }
    auto& com1 = servers[0];
    auto& com3 = servers[2];
    auto& com7 = servers[3];
    UseModel();
    Attach();
    int32_t i[4];
    RadioCapabilityRecord cap;
    ASSERT_TRUE(Qm48ApiGetBoardInfo(0, 0, &i[0], &i[1], &i[2], &i[3], &cap));
    EXPECT_GT(com1->Received().size(), 0u);  // configured: brought up at the first board information
    const size_t com1Before = com1->Received().size();

    // Raising the count to 3 reconnects the configured one on COM1. Downconverter 2 gets no object
    // and nothing reaches COM3 or COM7.
    ASSERT_TRUE(Qm48ApiSetNumQm48C(3));
    EXPECT_EQ(Qm48CCount, 3);
    EXPECT_GT(com1->Received().size(), com1Before);
    EXPECT_EQ(Qm48CObjects[2], nullptr);
    EXPECT_EQ(com7->Received().size(), 0u);
    EXPECT_EQ(com3->Received().size(), 0u);
    EXPECT_FALSE(Qm48ApiHasGoodComQm48C(2));

    // The host names COM3: only that port hears from downconverter 2, now and after the next count.
    ASSERT_TRUE(Qm48ApiInitComQm48C(2, 2, Qm48CDefaultBaud));
    EXPECT_GT(com3->Received().size(), 0u);
    ASSERT_TRUE(Qm48ApiSetNumQm48C(3));
    ASSERT_NE(Qm48CObjects[2], nullptr);
    EXPECT_TRUE(Qm48CObjects[2]->CommGood());
    EXPECT_EQ(com7->Received().size(), 0u);
    Qm48ApiSetNumQm48C(0);  // links closed before the servers go
}

TEST_F(DllQm48CTest, SetNumberRefusedWhenCardZeroCannotControlOne)
{
    // An early DSP date leaves card 0 unable to control a downconverter, as the assertion below
    // confirms.
    UseModel([&] { ModelKey(sim::ModelBoardSection(0), "DspDate", "20110101"); });
    Attach();
    ASSERT_FALSE(CardObjects[0]->Card.CanDoQm48C);
    // Preset to 2 to show the refusal resets the count to 0 and writes no port file.
    Qm48CCount = 2;
    EXPECT_FALSE(Qm48ApiSetNumQm48C(2));
    EXPECT_EQ(Qm48CCount, 0);
    EXPECT_FALSE(Exists(PortFile()));
}

}  // namespace
