// Radio operations on the model: the whole setup, single settings with clamps, AGC freeze and
// zero, slopes and the user slope, digipots, LEDs, status reads, and the refused lock.
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "busyafterwrite.h"
#include "driver/core/libexports.h"
#include "qm48class_fixture.h"

namespace {

using cardtest::CardModelTest;
using namespace qm48lib;

class Radio : public CardModelTest {
protected:
    std::unique_ptr<qm48class> card;
    std::unique_ptr<cardtest::BusyAfterWrite> busy;   // outlives the card, whose handle uses it
    // pickBusy: the card's registers are reached through `busy`, which can refuse one wait.
    void OpenCard(int index = 0, bool pickBusy = false)
    {
        StartModel();
        if (pickBusy) {
            busy = std::make_unique<cardtest::BusyAfterWrite>(*backend);
            SetPciBackend(busy.get());
        }
        card = Open(index);
        ASSERT_TRUE(card->Card.CardValid);
        Model(index).ClearCommands();
        ClearLog();
    }
    void TearDown() override
    {
        CardObjects[0] = nullptr;  // a test that reaches the card through the exports
        CardObjectCount = 0;
        card.reset();
        CardModelTest::TearDown();
        busy.reset();
    }
    sim::RadioModelState R(int radio, int board = 0) { return Model(board).State().Radio[radio]; }
};

TEST_F(Radio, SetEverythingWithFreezeAndZeroTurnsZeroOffInTheCallersRecord)
{
    OpenCard();
    card->SetAgcZeroEnable(0, true);
    ASSERT_EQ(R(0).W[2] & 0x40, 0x40);
    RadioSetupRecord r = card->Card.Setup[0];
    r.AgcFreezeEnabled = true;
    r.AgcZeroEnabled = true;
    EXPECT_TRUE(card->SetEverything(0, r));
    EXPECT_FALSE(r.AgcZeroEnabled);
    EXPECT_FALSE(card->Card.Setup[0].AgcZeroEnabled);
    EXPECT_EQ(R(0).W[2] & 0x40, 0);  // AGC zero off on the card
    EXPECT_EQ(R(0).W[2] & 0x08, 0);  // freeze is not applied by the whole setup
}

TEST_F(Radio, SetEverythingCorrectsTheUserSlopeInTheCallersRecord)
{
    OpenCard();
    RadioSetupRecord r = card->Card.Setup[1];
    r.UserAgcSlopeMode = true;
    r.UserAgcSlopeInfo = UserAgcSlopeInfo{-100, 5, 7.5, -1.0};
    r.ExtDiscretePin4 = true;
    card->SetEverything(1, r);
    EXPECT_EQ(r.UserAgcSlopeInfo.MaxDbm, 5);
    EXPECT_EQ(r.UserAgcSlopeInfo.MinDbm, -100);
    EXPECT_DOUBLE_EQ(r.UserAgcSlopeInfo.MaxVolts, 4.0);
    const UserAgcSlopeInfo& own = card->Card.Setup[1].UserAgcSlopeInfo;
    EXPECT_EQ(own.MaxDbm, 5);
    EXPECT_EQ(own.MinDbm, -100);
    EXPECT_DOUBLE_EQ(own.MaxVolts, 4.0);
    EXPECT_EQ(R(1).UserMaxDbm, 5);
    EXPECT_EQ(R(1).UserMinDbm, -100);
    EXPECT_EQ(R(1).UserMaxVolts10, 40);
    // Pin 4 is written after the last mode command, so bit 2 ends as the record says.
    EXPECT_EQ(R(1).W[6] & 0x04, 0x04);
}

TEST_F(Radio, SetEverythingReportsAFrequencyTheRadioCannotTake)
{
    OpenCard();
    RadioSetupRecord r = card->Card.Setup[0];
    r.FreqMhz = 3000.0;
    EXPECT_FALSE(card->SetEverything(0, r));
    r.FreqMhz = 1500.0;
    EXPECT_TRUE(card->SetEverything(0, r));
}

TEST_F(Radio, OldDspRefusesUserSlopeAndAgcZero)
{
    Key(0, "DspDate", "20100101");
    OpenCard();
    EXPECT_FALSE(card->SetUserAgcSlopeMode(0, true));
    EXPECT_FALSE(card->Card.Setup[0].UserAgcSlopeMode);
    EXPECT_TRUE(card->SetAgcSlopeSelected(0, 8));
    EXPECT_EQ(R(0).SlopeCode, 10);
    EXPECT_FALSE(card->SetAgcZeroEnable(0, true));
    EXPECT_TRUE(Logged("Cannot SetAgcZeroEnable, DSP Version too old"));
    UserAgcSlopeInfo info{0, -50, 1, 0};
    ClearLog();
    EXPECT_FALSE(card->SetUserAgcSlopeValues(0, info));
    EXPECT_FALSE(Logged("must be in UserAgcSlopeMode"));  // silent without the modification
}

TEST_F(Radio, SlopeIsRefusedInUserModeButKeptForLater)
{
    OpenCard();
    ASSERT_TRUE(card->SetUserAgcSlopeMode(0, true));
    Model(0).ClearCommands();
    EXPECT_FALSE(card->SetAgcSlopeSelected(0, 3));
    EXPECT_TRUE(Logged("Cannot SetAgcSlopeSelected, still in UserAgcSlopeMode"));
    EXPECT_EQ(card->Card.Setup[0].AgcOutputSlopeSelected, 3);
    EXPECT_TRUE(Model(0).Commands().empty());
    // Leaving the user mode applies the kept slope.
    EXPECT_TRUE(card->SetUserAgcSlopeMode(0, false));
    EXPECT_EQ(R(0).SlopeCode, 3);
    int32_t slope = -1;
    EXPECT_TRUE(card->GetAgcSlopeSelected(0, slope));
    EXPECT_EQ(slope, 3);
}

TEST_F(Radio, AgcSlopeReadBackWithoutTouchingTheCard)
{
    OpenCard();
    ASSERT_TRUE(card->SetUserAgcSlopeMode(1, false));  // the default record is in user mode
    ASSERT_TRUE(card->SetAgcSlopeSelected(1, 8));
    Model(0).SetAccessLogging(true);
    Model(0).ClearAccessLog();
    int32_t slope = -1;
    EXPECT_TRUE(card->GetAgcSlopeSelected(1, slope));
    EXPECT_EQ(slope, 8);
    EXPECT_TRUE(Model(0).AccessLog().empty());
}

TEST_F(Radio, FreezeAndZeroExcludeEachOther)
{
    OpenCard();
    EXPECT_TRUE(card->SetAgcFreezeEnable(0, true));
    EXPECT_EQ(R(0).W[2] & 0x08, 0x08);
    EXPECT_TRUE(card->GetAgcFreezeSetting(0));
    EXPECT_TRUE(card->SetAgcZeroEnable(0, true));
    EXPECT_TRUE(Logged("Setting AGC Zero to true so must turn AGC Freeze off"));
    EXPECT_EQ(R(0).W[2] & 0x48, 0x40);
    EXPECT_FALSE(card->Card.Setup[0].AgcFreezeEnabled);
    EXPECT_TRUE(card->ReadAgcZeroBit(0));
    EXPECT_TRUE(card->SetAgcFreezeEnable(0, true));
    EXPECT_TRUE(Logged("Setting AGC Freeze to true so must turn AGC Zero off"));
    EXPECT_EQ(R(0).W[2] & 0x48, 0x08);
}

TEST_F(Radio, AgcZeroThatDoesNotTakeWarns)
{
    Key(0, "AgcZeroTakes", "0");
    OpenCard();
    const size_t before = tones.Events().size();
    EXPECT_TRUE(card->SetAgcZeroEnable(1, true));
    EXPECT_TRUE(Logged("AGC Zero did NOT take.  Contact Korvessa"));
    EXPECT_TRUE(card->Card.Setup[1].AgcZeroEnabled);
    EXPECT_GT(tones.Events().size(), before);  // the warning sound
}

TEST_F(Radio, ClampedSettingsAreStoredAndWritten)
{
    OpenCard();
    EXPECT_TRUE(card->SetTc(0, 12));
    EXPECT_EQ(card->Card.Setup[0].TcSelected, 7);
    EXPECT_EQ(R(0).W[2] & 7, 7);
    EXPECT_TRUE(card->SetTc(0, -3));
    EXPECT_EQ(R(0).W[2] & 7, 0);
    EXPECT_TRUE(card->SetAmLoPassFilter(1, 40));
    EXPECT_EQ(card->Card.Setup[1].AmLoPassFilterSelected, 31);
    EXPECT_EQ(R(1).W[5] & 0x1F, 31);
    EXPECT_TRUE(card->SetIfBw(1, 5));
    EXPECT_EQ((R(1).W[3] >> 4) & 7, 5);
    EXPECT_TRUE(card->SetCustTcValue(1, 1, 50000.0));  // 50 ms
    EXPECT_DOUBLE_EQ(card->Card.Setup[1].CustomTcSetting_1, 50.0);
    EXPECT_EQ(R(1).CustomTcCount[1], 500);
    EXPECT_TRUE(card->SetCustTcValue(1, 2, 10.0));  // clamped to 100 us
    EXPECT_EQ(R(1).CustomTcCount[2], 1);
    EXPECT_TRUE(card->SetDigitalAgcMode(1, 1));
    EXPECT_EQ(R(1).DigitalAgcMode, 1);
    EXPECT_TRUE(card->SetAmOutputInverted(1, true));
    EXPECT_EQ(R(1).W[5] & 0x80, 0x80);
    EXPECT_TRUE(card->SetLimitedOutputMode(1, true));
    EXPECT_EQ(R(1).W[2] & 0x80, 0x80);
    EXPECT_TRUE(card->SetInternalReference(1, true));
    EXPECT_EQ(R(1).W[1] & 0x80, 0x80);
}

TEST_F(Radio, DigipotPositionsAreTheOperatorValueMirrored)
{
    OpenCard();
    EXPECT_TRUE(card->SetDigipotValue(0, 1, 0));
    EXPECT_EQ(R(0).Digipot, 99);
    EXPECT_TRUE(card->BumpTheDigipot(0, 1, true));
    EXPECT_EQ(R(0).Digipot, 99);
    EXPECT_TRUE(card->BumpAmOutputLevelPot(0, -3));
    EXPECT_EQ(R(0).Digipot, 96);
    EXPECT_EQ(card->Card.Setup[0].DigipotValue, 96);
    EXPECT_TRUE(card->BumpAmOutputLevelPot(0, 0));
    EXPECT_EQ(R(0).Digipot, 96);
    Model(0).ClearCommands();
    EXPECT_FALSE(card->SetDigipotValue(0, 2, 10));
    EXPECT_FALSE(card->BumpTheDigipot(0, 2, true));
    EXPECT_TRUE(Model(0).Commands().empty());
    EXPECT_TRUE(card->SetTheAMGainDigipotBoardDefaultValue(0));
    EXPECT_EQ(R(0).Digipot, 50);
}

// The pot stops at its ends, so a delta beyond its range ends there too, and takes no more
// steps than the range: the lock is not held for one step per unit of delta. A regression
// fails on the first row (2,000,000 writes) before it could reach INT_MAX.
TEST_F(Radio, AGainPotBumpBeyondItsRangeEndsAtItsEndWithinItsRange)
{
    OpenCard();
    CardObjects[0] = card.get();
    CardObjectCount = 1;
    const struct {
        int32_t delta;
        int position;
    } cases[] = {{1000000, 99}, {INT32_MAX, 99}, {INT32_MIN, 0}, {-1000000, 0}, {-50, 0}, {100, 99}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta);
        ASSERT_TRUE(card->SetDigipotValue(0, 1, 49));  // position 50, mid-way
        const uint64_t writes = Model(0).State().Writes;
        EXPECT_TRUE(qm48lib::Qm48ApiBumpQm48AmGainPot(0, 0, c.delta));
        // Two register writes a step (W+8 the position, W+4 the command), 99 steps at most.
        ASSERT_LE(Model(0).State().Writes - writes, 2u * 99u);
        EXPECT_EQ(R(0).Digipot, c.position);
        EXPECT_EQ(card->Card.Setup[0].DigipotValue, c.position);
    }
}

TEST_F(Radio, LedsShowTheCardNumberInThreeBits)
{
    StartModel();
    const struct {
        int index;
        uint8_t leds;
    } cases[] = {{0, 1}, {2, 3}};
    for (const auto& k : cases) {
        auto c = Open(k.index);
        EXPECT_EQ(Model(k.index).State().Leds, k.leds);
        c->SetCardLedsOn();
        EXPECT_EQ(Model(k.index).State().Leds, 7);
        c->SetCardLedsOff();
        EXPECT_EQ(Model(k.index).State().Leds, 0);
        c->SetCardLedsNormal();
        EXPECT_EQ(Model(k.index).State().Leds, k.leds);
    }
    // Card 6 shows the same pattern as all LEDs on; card 7 shows none rather than bit 3.
    auto c = Open(0);
    c->Card.CardIndex = 6;
    c->SetCardLedsNormal();
    EXPECT_EQ(Model(0).State().Leds, 7);
    c->Card.CardIndex = 7;
    c->SetCardLedsNormal();
    EXPECT_EQ(Model(0).State().Leds, 0);
    EXPECT_EQ(c->WriteShadow[1] & 0x08, 0);
}

TEST_F(Radio, StatusReadsDecodeTheCard)
{
    Key(0, "NoiseDb", "0");
    Key(0, "AuxSwitches", "9");
    Key(0, "Radio1Word31", "300");   // radio 1 converts with pair 1
    Key(0, "Radio1Word32", "-1000");
    OpenCard();
    uint16_t raw = 0;
    double dbm = 0;
    ASSERT_TRUE(card->SetIfBw(0, 4));  // 5000 kHz: wide enough to take the whole signal
    ASSERT_TRUE(card->SetFreq(0, 2250.0));
    EXPECT_TRUE(card->GetStrength(0, raw, dbm));
    EXPECT_NEAR(dbm, -60.0, 0.03);  // the model's antenna signal, within one raw count
    EXPECT_EQ(card->Card.Status[0].RssiRaw, raw);

    ASSERT_TRUE(card->SetFreq(1, 2250.0));
    EXPECT_TRUE(card->GetStrength(1, raw, dbm));
    EXPECT_DOUBLE_EQ(dbm, raw * 0.03 - 100.0);

    bool ref = false, lo1 = false, lo2 = false;
    EXPECT_TRUE(card->GetPllLock(0, ref, lo1, lo2));
    EXPECT_TRUE(ref && lo1 && lo2);  // external 10 MHz present and set
    EXPECT_TRUE(card->Card.Status[1].Lo1Lock);
    ASSERT_TRUE(card->SetFreq(0, 1600.0));  // in range, in no band: the LOs drop
    EXPECT_TRUE(card->GetPllLock(0, ref, lo1, lo2));
    EXPECT_FALSE(lo1 || lo2);
    EXPECT_FALSE(card->Card.Status[1].Lo2Lock);

    bool intRef = true;
    EXPECT_TRUE(card->GetInternalRefStatus(0, intRef));
    EXPECT_FALSE(intRef);
    card->SetInternalReference(0, true);
    EXPECT_TRUE(card->GetInternalRefStatus(0, intRef));
    EXPECT_TRUE(intRef);

    int32_t bits = 0;
    EXPECT_TRUE(card->GetAuxConfigSwitch(1, bits));
    EXPECT_EQ(bits, 9);
    int32_t hz = 0;
    EXPECT_TRUE(card->GetAmFrequency(1, hz));
    EXPECT_EQ(hz, 1000 + 225000 % 9000);
    double pct = -1;
    EXPECT_TRUE(card->GetAmIndexValue(1, pct));
    EXPECT_DOUBLE_EQ(pct, 20.0);  // 225000 hundredths: 20 + 0
    bool protect = true;
    EXPECT_TRUE(card->GetRfInputProtectMode(1, protect));
    EXPECT_FALSE(protect);
}

TEST_F(CardModelTest, SimulatedStatusReadsStayInTheirRanges)
{
    SimulationMode = true;
    qm48class card(0, 0);
    for (int i = 0; i < 50; ++i) {
        uint16_t raw = 0;
        double dbm = 0, pct = 0;
        int32_t hz = 0, slope = 0, bits = 0;
        bool a = false, b = false, c = false;
        EXPECT_TRUE(card.GetStrength(1, raw, dbm));
        EXPECT_TRUE(raw >= 1015 && raw <= 1033);
        EXPECT_TRUE(dbm <= -48 && dbm >= -51);
        EXPECT_TRUE(card.GetPllLock(0, a, b, c));
        EXPECT_TRUE(a == b && b == c && card.Card.Status[1].Lo1Lock == a);
        EXPECT_TRUE(card.GetAmIndexValue(0, pct));
        EXPECT_TRUE(pct >= 0 && pct <= 2.54);
        EXPECT_TRUE(card.GetAmFrequency(0, hz));
        EXPECT_TRUE(hz >= 0 && hz < 255);
        EXPECT_TRUE(card.GetAgcSlopeSelected(0, slope));
        EXPECT_TRUE(slope >= 0 && slope < 11);
        EXPECT_TRUE(card.GetAuxConfigSwitch(0, bits));
        EXPECT_TRUE(bits >= 0 && bits < 15);
    }
}

// A setting whose write BUSY kept from the card fails, through its export, with the line that
// names the write; the card and the library's copy keep what they held. Freed, the same call
// changes both (the table's values are real changes).
TEST_F(Radio, ASettingThatBusyKeptFromTheCardFailsAndKeepsItsRecord)
{
    OpenCard();
    CardObjects[0] = card.get();
    CardObjectCount = 1;
    CardTimes.BusyPolls = 20;  // the 5 s give-up scaled down
    const RadioCapabilityRecord& cap = card->Card.Capability[0];
    const double mhz = std::floor(cap.MinFreqMhz) + 15.0;
    ASSERT_LE(mhz, cap.MaxFreqMhz);
    ASSERT_NE(std::llround(card->Card.Setup[0].FreqMhz * 100), std::llround(mhz * 100));
    using Card = std::function<int64_t(const sim::RadioModelState&)>;
    using Copy = std::function<int64_t(const RadioSetupRecord&)>;
    struct Case {
        const char* name;
        const char* line;
        std::function<bool()> call;
        Card onCard;
        Copy inCopy;
    };
    const Case cases[] = {
        {"frequency", "BUSY STILL SET. CANNOT WriteBandBits ", [&] { return Qm48ApiSetupQm48Freq(0, 0, mhz); },
         [](const auto& r) { return r.TunedHundredths; }, [](const auto& s) { return std::llround(s.FreqMhz * 100); }},
        {"AGC time constant", "BUSY STILL SET. CANNOT WriteTcBits ", [] { return Qm48ApiSetupQm48Tc(0, 0, 5); },
         [](const auto& r) { return r.W[2] & 0x07; }, [](const auto& s) { return s.TcSelected; }},
        {"IF bandwidth", "BUSY STILL SET. CANNOT WriteIfBwBits ", [] { return Qm48ApiSetupQm48Bw(0, 0, 3); },
         [](const auto& r) { return (r.W[3] >> 4) & 0x07; }, [](const auto& s) { return s.IfBwFilterSelected; }},
        {"AM filter", "BUSY STILL SET. CANNOT WriteAmLpfBits ", [] { return Qm48ApiSetupAmLoPassFilter(0, 0, 3); },
         [](const auto& r) { return r.W[5] & 0x1F; }, [](const auto& s) { return s.AmLoPassFilterSelected; }},
        {"gain pot", "BUSY STILL SET. CANNOT WriteDigipotValue ", [] { return Qm48ApiSetupQm48Digipot(0, 0, 40); },
         [](const auto& r) { return r.Digipot; }, [](const auto& s) { return s.DigipotValue; }},
        {"gain pot bump", "BUSY STILL SET. CANNOT WriteDigipotValue ", [] { return Qm48ApiBumpQm48AmGainPot(0, 0, -3); },
         [](const auto& r) { return r.Digipot; }, [](const auto& s) { return s.DigipotValue; }},
        {"internal reference", "BUSY STILL SET. CANNOT WriteIntRefBit ",
         [] { return Qm48ApiSetInternalReference(0, 0, true); }, [](const auto& r) { return r.W[1] & 0x80; },
         [](const auto& s) { return s.IntRef ? 0x80 : 0; }},
        {"digital AGC", "BUSY STILL SET. CANNOT SetModeCmdToSetDigitalAgcMode ",
         [] { return Qm48ApiSetDigitalAgcMode(0, 0, 1); }, [](const auto& r) { return r.DigitalAgcMode; },
         [](const auto& s) { return s.DigitalAgcMode; }},
        // 50 ms: the card counts tenths of a millisecond, the copy keeps milliseconds.
        {"custom time constant", "BUSY STILL SET. CANNOT SetModeCmdToSetCustomTc ",
         [] { return Qm48ApiSetCustomTc(0, 0, 1, 50000.0); }, [](const auto& r) { return r.CustomTcCount[1]; },
         [](const auto& s) { return std::llround(s.CustomTcSetting_1 * 10); }},
        // AGC zero is on (below): freeze must turn it off first, and that write is the one refused.
        {"AGC freeze over zero", "BUSY STILL SET. CANNOT WriteAgcZeroBit ",
         [] { return Qm48ApiSetAgcFreezeEnable(0, 0, true); }, [](const auto& r) { return r.W[2] & 0x48; },
         [](const auto& s) { return (s.AgcFreezeEnabled ? 0x08 : 0) | (s.AgcZeroEnabled ? 0x40 : 0); }},
    };
    ASSERT_TRUE(card->SetAgcZeroEnable(0, true));
    ASSERT_EQ(R(0).W[2] & 0x48, 0x40);
    Model(0).ClearCommands();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t cardBefore = c.onCard(R(0));
        const int64_t copyBefore = c.inCopy(card->Card.Setup[0]);
        Model(0).SetStuckBusy(1);
        ClearLog();
        EXPECT_FALSE(c.call());
        EXPECT_TRUE(Logged(c.line));
        EXPECT_FALSE(Logged("Tuned QM48 to"));
        EXPECT_EQ(c.onCard(R(0)), cardBefore);
        EXPECT_EQ(c.inCopy(card->Card.Setup[0]), copyBefore);
        EXPECT_TRUE(Model(0).Commands().empty());

        Model(0).SetStuckBusy(0);
        EXPECT_TRUE(c.call());
        EXPECT_NE(c.onCard(R(0)), cardBefore);
        EXPECT_EQ(c.inCopy(card->Card.Setup[0]), c.onCard(R(0)));
        Model(0).ClearCommands();
    }
}

// A whole setup that BUSY kept from the card reports it (the export the program applies its
// setups with), and hands the caller's record back with what the radio holds: the frequency as
// it was asked for when the radio took it (C-band here), every refused setting as the card has
// it, and what the setup does not apply (custom time constants, signal fields) untouched.
TEST_F(Radio, AWholeSetupWithASettingBusyKeptFromTheCardFails)
{
    OpenCard();
    CardTimes.BusyPolls = 20;
    CardObjects[0] = card.get();
    CardObjectCount = 1;
    RadioSetupRecord r = card->Card.Setup[1];
    r.FreqMhz = 4500.0;   // the card tunes its mirror, 1050 MHz
    r.UserAgcSlopeMode = false;
    r.ManGainControl = true;   // the pot by value (the board default leaves the copy's position)
    r.DigipotValue = 40;
    ASSERT_TRUE(card->SetEverything(1, r));
    ASSERT_EQ(R(1).Digipot, 59);
    ASSERT_EQ(R(1).TunedHundredths, 105000);
    const sim::RadioModelState held = R(1);
    const RadioSetupRecord copy = card->Card.Setup[1];

    Model(0).SetStuckBusy(2);
    RadioSetupRecord asked = r;
    asked.FreqMhz = 2250.0;
    asked.TcSelected = (r.TcSelected + 1) % 8;
    asked.IfBwFilterSelected = (r.IfBwFilterSelected + 1) % 8;
    asked.AmLoPassFilterSelected = (r.AmLoPassFilterSelected + 1) % 32;
    asked.AgcOutputSlopeSelected = r.AgcOutputSlopeSelected == 3 ? 4 : 3;
    asked.DigitalAgcMode = 1 - r.DigitalAgcMode;
    asked.AmOutputInverted = !r.AmOutputInverted;
    asked.ExtDiscretePin4 = !r.ExtDiscretePin4;
    asked.LimitedOutputMode = r.LimitedOutputMode;   // its bit write waits for no BUSY
    asked.ExtRefFreqMhz = r.ExtRefFreqMhz == 10.0 ? 20.0 : 10.0;
    asked.ManGainControl = true;
    asked.DigipotValue = 30;
    asked.CustomTcSetting_2 = 123.0;
    asked.BitRate = 777;
    RadioSetupRecord back = asked;
    ClearLog();
    EXPECT_FALSE(Qm48ApiSetupQm48(0, 1, &back));
    EXPECT_TRUE(Logged("BUSY STILL SET. CANNOT "));
    EXPECT_FALSE(Logged("Tuned QM48 to"));
    EXPECT_EQ(R(1).TunedHundredths, held.TunedHundredths);

    EXPECT_DOUBLE_EQ(back.FreqMhz, 4500.0);
    EXPECT_EQ(back.FreqBandSelected, copy.FreqBandSelected);
    EXPECT_EQ(back.TcSelected, copy.TcSelected);
    EXPECT_EQ(back.TcSelected, R(1).W[2] & 0x07);
    EXPECT_EQ(back.IfBwFilterSelected, copy.IfBwFilterSelected);
    EXPECT_EQ(back.AmLoPassFilterSelected, copy.AmLoPassFilterSelected);
    EXPECT_EQ(back.AgcOutputSlopeSelected, copy.AgcOutputSlopeSelected);
    EXPECT_EQ(back.DigitalAgcMode, copy.DigitalAgcMode);
    EXPECT_EQ(back.AmOutputInverted, copy.AmOutputInverted);
    EXPECT_EQ(back.ExtDiscretePin4, copy.ExtDiscretePin4);
    EXPECT_DOUBLE_EQ(back.ExtRefFreqMhz, copy.ExtRefFreqMhz);
    EXPECT_EQ(back.DigipotValue, 40);   // the operator's value, not the pot's position
    EXPECT_DOUBLE_EQ(back.CustomTcSetting_2, 123.0);
    EXPECT_EQ(back.BitRate, 777);
    EXPECT_TRUE(back.ManGainControl);
    EXPECT_EQ(std::memcmp(&card->Card.Setup[1], &copy, sizeof copy), 0);

    // Freed, the same setup goes through and the caller's record keeps what it asked for.
    Model(0).SetStuckBusy(0);
    back = asked;
    EXPECT_TRUE(Qm48ApiSetupQm48(0, 1, &back));
    EXPECT_DOUBLE_EQ(back.FreqMhz, 2250.0);
    EXPECT_EQ(back.TcSelected, asked.TcSelected);
    EXPECT_EQ(R(1).W[2] & 0x07, asked.TcSelected);
}

// The result counts every write BUSY kept from the card, not only the tuning's: here only pin 4,
// written after the frequency, is refused (the wait after the AM filter's write).
TEST_F(Radio, AWholeSetupWhoseOnlyRefusedWriteComesAfterTheTuneFails)
{
    OpenCard(0, true);
    CardTimes.BusyPolls = 20;
    RadioSetupRecord r = card->Card.Setup[1];
    r.UserAgcSlopeMode = false;
    r.ExtDiscretePin4 = false;   // pin 4 and the user slope mode share W+6 bit 2
    ASSERT_TRUE(card->SetEverything(1, r));
    const bool pin4 = card->Card.Setup[1].ExtDiscretePin4;
    r.ExtDiscretePin4 = true;
    r.FreqMhz = 2250.0;
    ClearLog();
    busy->Arm(8 * 1 + 5, 2, 1, CardTimes.BusyPolls);   // W+5: the AM inversion, then the AM filter
    EXPECT_FALSE(card->SetEverything(1, r));
    EXPECT_EQ(busy->BusyLeft(), 0);
    EXPECT_EQ(CountLogged("BUSY STILL SET"), 1);
    EXPECT_TRUE(Logged("BUSY STILL SET. CANNOT WriteUserSlopeModeBit "));   // pin 4 shares the bit's writer
    EXPECT_TRUE(Logged("Tuned QM48 to 2250.00"));
    EXPECT_EQ(R(1).TunedHundredths, 225000);
    EXPECT_EQ(r.ExtDiscretePin4, pin4);   // handed back as the card holds it
    EXPECT_EQ((R(1).W[6] & 0x04) != 0, pin4);
    EXPECT_DOUBLE_EQ(r.FreqMhz, 2250.0);   // taken, so kept as asked
}

// The user slope mode goes with its slope values: the mode bit the card took but the values
// BUSY kept from it (the card stays busy after their first command) make the call fail, and the
// copy says the mode the card is in.
TEST_F(Radio, AUserSlopeModeWhoseSlopeValuesBusyKeptFromTheCardFails)
{
    OpenCard();
    CardTimes.BusyPolls = 20;
    ASSERT_TRUE(card->SetUserAgcSlopeMode(0, false));
    ASSERT_FALSE(card->Card.Setup[0].UserAgcSlopeMode);
    Model(0).SetBusyReads(100);
    ClearLog();
    EXPECT_FALSE(card->SetUserAgcSlopeMode(0, true));
    EXPECT_TRUE(Logged("BUSY STILL SET between mode cmds. CANNOT SetModeCmdToSetUserAgcOutputValues"));
    EXPECT_EQ(CountLogged("BUSY STILL SET"), 1);   // the mode bit went out
    EXPECT_TRUE(card->Card.Setup[0].UserAgcSlopeMode);
    Model(0).SetBusyReads(1);
    for (int i = 0; i < 200 && card->WaitWhileBusy(0); ++i) {   // the stuck radio reads once a wait
    }
    ASSERT_FALSE(card->RadioStuck(0));
    EXPECT_TRUE(card->SetUserAgcSlopeMode(0, true));
}

TEST_F(Radio, ARefusedLockGivesUpWithoutTouchingTheCard)
{
    OpenCard();
    std::atomic<bool> held{false}, release{false};
    std::thread other([&] {
        platform::NamedMutex m(CardCommandMutexName(0));
        ASSERT_EQ(m.Lock(1000), platform::WaitResult::Obtained);
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m.Unlock();
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint64_t writes = Model(0).State().Writes;
    const int32_t tcBefore = card->Card.Setup[0].TcSelected;
    ASSERT_NE(tcBefore, 3);
    EXPECT_FALSE(card->SetTc(0, 3));  // the real 300 ms wait
    EXPECT_EQ(card->Card.Setup[0].TcSelected, tcBefore);  // the copy keeps what the card holds
    const bool limited = card->Card.Setup[0].LimitedOutputMode;
    EXPECT_FALSE(card->SetLimitedOutputMode(0, !limited));
    EXPECT_EQ(card->Card.Setup[0].LimitedOutputMode, limited);
    EXPECT_FALSE(card->SetFreq(0, 1500.0));
    uint16_t raw = 0;
    double dbm = 0;
    EXPECT_FALSE(card->GetStrength(0, raw, dbm));
    EXPECT_EQ(Model(0).State().Writes, writes);
    EXPECT_GE(CountLogged("COULDN'T GET A COMMAND LOCK"), 4);
    EXPECT_TRUE(Logged("(258)") || Logged("258"));
    release = true;
    other.join();
    EXPECT_TRUE(card->SetTc(0, 3));
    EXPECT_EQ(R(0).W[2] & 7, 3);
}

}  // namespace
