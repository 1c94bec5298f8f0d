// Card object: shadows, the command lock's name, register logging, bit writers and the mode
// commands with their encodings, all against the card model through the PCI layer.
#include <functional>
#include <iterator>

#include "hosthooks.h"
#include "qm48class_fixture.h"

namespace {

using cardtest::CardModelTest;

class Registers : public CardModelTest {
protected:
    std::unique_ptr<qm48class> card;
    void SetUp() override
    {
        CardModelTest::SetUp();
        StartModel();
        ASSERT_GE(boards, 1);
        card = Open(0);
        ASSERT_TRUE(card->Card.CardValid);
        Model(0).ClearCommands();
        ClearLog();
    }
    void TearDown() override
    {
        card.reset();
        CardModelTest::TearDown();
    }
    sim::CardModelState S() { return Model(0).State(); }
    sim::CapturedCommand Last()
    {
        auto c = Model(0).Commands();
        EXPECT_FALSE(c.empty());
        return c.empty() ? sim::CapturedCommand{} : c.back();
    }
};

TEST(CardCommandMutex, NameCarriesTheCardIndex)
{
    EXPECT_EQ(CardCommandMutexName(0), "QM48P3_CARD_0_COMMAND_MUTEX");
    EXPECT_EQ(CardCommandMutexName(7), "QM48P3_CARD_7_COMMAND_MUTEX");
}

TEST_F(CardModelTest, SimulationKeepsBothShadowsAndNeverTouchesTheBus)
{
    SimulationMode = true;
    qm48class card(0, 0);
    EXPECT_TRUE(card.Card.CardValid);
    EXPECT_EQ(card.CardHandle, nullptr);
    card.WriteReg(3, 0x5A);
    EXPECT_EQ(card.WriteShadow[3], 0x5A);
    EXPECT_EQ(card.ReadShadow[3], 0x5A);
    EXPECT_EQ(card.ReadReg(3), 0x5A);
    EXPECT_EQ(card.ReadReg(40), 0);  // never written
    EXPECT_FALSE(card.WaitWhileBusy(0));
    EXPECT_FALSE(card.WaitWhileBusy(1));
}

TEST_F(CardModelTest, WithoutACardHandleWritesDoNothingAndReadsGiveZero)
{
    StartModel();  // census of the model, but the card object is for a slot no board fills
    qm48class card(5, 0);
    EXPECT_FALSE(card.Card.CardValid);
    EXPECT_TRUE(Logged("Cannot Open the Qm48 pci card for card 6"));
    EXPECT_TRUE(Logged("Could not open card driver for card 6"));
    card.WriteReg(3, 0x77);
    EXPECT_EQ(card.WriteShadow[3], 0);
    EXPECT_EQ(card.ReadReg(3), 0);
    EXPECT_EQ(card.ReadShadow[3], 0);
}

TEST_F(Registers, DebugLoggingShowsWritesAndOnlyWithBothFlagsReads)
{
    DebugWriteLogging = true;
    card->WriteReg(3, 0x41);
    card->ReadReg(4);
    EXPECT_TRUE(Logged("WriteReg 0x03 = 0x41"));
    EXPECT_FALSE(Logged("ReadReg 0x04"));
    DebugReadLogging = true;
    card->ReadReg(4);
    EXPECT_TRUE(Logged("ReadReg 0x04 = 0x"));
    card->SetTc(0, 2);
    EXPECT_TRUE(Logged("At SetTc -------"));
}

TEST_F(Registers, BitWritersChangeOnlyTheirBits)
{
    struct Case {
        const char* name;
        void (*write)(qm48class&, int32_t);
        int n;           // register within the radio block
        uint8_t before;  // value put there first
        uint8_t after;
    };
    const Case cases[] = {
        {"IntRef", [](qm48class& c, int32_t r) { c.WriteIntRefBit(r, true); }, 1, 0x05, 0x85},
        {"Limited", [](qm48class& c, int32_t r) { c.WriteLimitedOutputBit(r, true); }, 2, 0x4B, 0xCB},
        {"Freeze off", [](qm48class& c, int32_t r) { c.WriteAgcFreezeBit(r, false); }, 2, 0xFF, 0xF7},
        {"Tc", [](qm48class& c, int32_t r) { c.WriteTcBits(r, 13); }, 2, 0xF8, 0xFD},
        {"IfBw", [](qm48class& c, int32_t r) { c.WriteIfBwBits(r, 9); }, 3, 0x8F, 0x9F},
        {"Band", [](qm48class& c, int32_t r) { c.WriteBandBits(r, 6); }, 3, 0xF0, 0xF2},
        {"AmInvert", [](qm48class& c, int32_t r) { c.WriteAmInvertBit(r, true); }, 5, 0x1F, 0x9F},
        {"AmLpf", [](qm48class& c, int32_t r) { c.WriteAmLpfBits(r, 0x25); }, 5, 0xE0, 0xE5},
        {"Pin4", [](qm48class& c, int32_t r) { c.WritePin4Bit(r, true); }, 6, 0x00, 0x04},
    };
    for (const Case& k : cases) {
        for (int32_t radio = 0; radio < 2; ++radio) {
            const uint8_t reg = static_cast<uint8_t>(8 * radio + k.n);
            card->WriteReg(reg, k.before);
            k.write(*card, radio);
            EXPECT_EQ(card->WriteShadow[reg], k.after) << k.name << " radio " << radio;
            EXPECT_EQ(S().Radio[radio].W[k.n], k.after) << k.name << " radio " << radio;
        }
    }
}

TEST_F(Registers, ModeCommandEncodingsReachTheCard)
{
    card->SetModeCmdToSetFreq(0, 2250.5);
    EXPECT_EQ(S().Radio[0].TunedHundredths, 225050);
    EXPECT_EQ(Last().W9, 0x08);
    EXPECT_EQ(Last().W8, 0xCA);
    EXPECT_EQ(Last().W7, 50);
    card->SetModeCmdToSetFreq(1, 1435.05);  // the fraction is held as 0.0499...: still 5 hundredths
    EXPECT_EQ(S().Radio[1].TunedHundredths, 143505);

    const struct {
        double mhz;
        int code;
    } refs[] = {{10.0, 10}, {12.0, 20}, {0.0, 5}, {5.0, 5}, {20.5, 25}};
    for (const auto& r : refs) {
        card->SetModeCmdToSetExtRefFreq(1, r.mhz);
        EXPECT_EQ(S().Radio[1].ExtRefCode, r.code) << r.mhz;
    }

    const struct {
        double ms;
        int count;
    } tcs[] = {{0.05, 1}, {50.0, 500}, {10000.0, 65535}};
    for (int slot = 0; slot < 3; ++slot) {
        card->SetModeCmdToSetCustomTc(0, slot, tcs[slot].ms);
        EXPECT_EQ(S().Radio[0].CustomTcCount[slot], tcs[slot].count) << tcs[slot].ms;
    }

    const struct {
        int maxDbm, minDbm;
        double maxV, minV;
        int maxV10, minV10;
    } slopes[] = {{-10, -90, 4.0, -4.0, 40, -40}, {-110, 10, -3.95, -0.7, -40, -7}};
    for (const auto& s : slopes) {
        card->SetModeCmdToSetUserAgcOutputValues(1, UserAgcSlopeInfo{s.maxDbm, s.minDbm, s.maxV, s.minV});
        const sim::RadioModelState r = S().Radio[1];
        EXPECT_EQ(r.UserMaxDbm, s.maxDbm);
        EXPECT_EQ(r.UserMinDbm, s.minDbm);
        EXPECT_EQ(r.UserMaxVolts10, s.maxV10);
        EXPECT_EQ(r.UserMinVolts10, s.minV10);
    }
    auto commands = Model(0).Commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 4].W8, 0xF6);  // -10 dBm
    EXPECT_EQ(commands[commands.size() - 4].W7, 0xA6);  // -90 dBm

    card->SetModeCmdToSetDigitalAgcMode(0, 1);
    EXPECT_EQ(S().Radio[0].DigitalAgcMode, 1);
    EXPECT_EQ(card->Card.Setup[0].DigitalAgcMode, 1);

    // 0xA0 writes register 9 twice; radio 1's reference register (also 9) must not take them.
    const uint8_t radio1Ref = S().Radio[1].W[1];
    card->SetModeCmdToSetQm48cTuning(0, 0x1234, 0xBEEF);
    EXPECT_EQ(S().Radio[0].TuningValue1, 0x1234);
    EXPECT_EQ(S().Radio[0].TuningValue2, 0xBEEF);
    EXPECT_EQ(S().Radio[1].W[1], radio1Ref);
}

TEST_F(Registers, SlopeReadBackIsCheckedAgainstTheRequest)
{
    const struct {
        int slope, code, readback;
        bool accepted;
    } cases[] = {{8, 10, 8, true}, {11, 11, 9, false}, {15, 15, 15, true}, {3, 3, 3, true}};
    for (const auto& c : cases) {
        ClearLog();
        card->SetModeCmdToSetAgcOutputSlopeRange(0, c.slope);
        EXPECT_EQ(S().Radio[0].SlopeCode, c.code) << c.slope;
        EXPECT_EQ(card->Card.Status[0].AgcSlopeReadback, c.readback) << c.slope;
        EXPECT_EQ(card->Card.Setup[0].AgcOutputSlopeSelected, c.slope);
        EXPECT_EQ(Logged("SetModeCmdToSetAgcOutputSlopeRange() didn't accept command"), !c.accepted) << c.slope;
    }
    Model(0).SetWrongEcho(true);
    ClearLog();
    card->SetModeCmdToSetAgcOutputSlopeRange(1, 8);
    EXPECT_TRUE(Logged("didn't accept command"));
    EXPECT_EQ(card->Card.Status[1].AgcSlopeReadback, 9);
}

TEST_F(Registers, EveryModeCommandClearsTheUserSlopeBit)
{
    card->WriteUserSlopeModeBit(1, true);
    EXPECT_EQ(S().Radio[1].W[6] & 0x04, 0x04);
    card->SetModeCmdToSetFreq(1, 1500.0);
    EXPECT_EQ(S().Radio[1].W[6] & 0x04, 0);
    EXPECT_EQ(S().Radio[1].W[6] & 0xF8, 0x18);
}

TEST_F(Registers, ReadCommandsFillTheStatus)
{
    Model(0).SetAuxSwitches(0x05);
    int32_t bits = -1;
    card->SetModeCmdToReadAuxConfigSwitch(1, bits);
    EXPECT_EQ(bits, 5);
    EXPECT_EQ(card->Card.Status[1].AuxConfigSwitch, 5);
    int32_t corners[AmLpfCount] = {};
    card->SetModeCmdToReadAmFilters(0, corners);
    for (int i = 0; i < AmLpfCount; ++i)
        EXPECT_EQ(corners[i], 125 * (i + 1));
    card->WriteBandBits(0, 0);
    card->SetModeCmdToSetFreq(0, 2250.0);
    int32_t hz = 0;
    card->SetModeCmdToReadAmFrequency(0, hz);
    EXPECT_EQ(hz, 1000 + 225000 % 9000);
    EXPECT_EQ(card->Card.Status[0].AmFreqHz, hz);
}

TEST_F(Registers, DigipotCommandsClampAndStore)
{
    card->WriteDigipotValue(1, 1, 150);
    EXPECT_EQ(S().Radio[1].Digipot, 99);
    EXPECT_EQ(card->Card.Setup[1].DigipotValue, 99);
    card->WriteDigipotValue(1, 0, 12);
    EXPECT_EQ(card->Card.Setup[1].Digipot0Value, 12);
    EXPECT_EQ(S().Radio[1].Digipot, 12);
    card->WriteDigipotDefaultValue(1);
    EXPECT_EQ(S().Radio[1].Digipot, 50);
}

// A radio whose BUSY never clears costs one wait: the command that meets it waits out the poll
// limit, says so once (with the card and radio) and tells the program; every later command on it
// reads R+6 once and gives up at once, with the same result, silently; the other radio is served.
// The first read that finds BUSY clear serves the radio again and says how many were given up.
TEST_F(Registers, AStuckRadioCostsOneWaitAndIsServedAgainOnceBusyClears)
{
    CardTimes.BusyPolls = 200;
    const hosthooks::RadioReports reports;
    Model(0).SetStuckBusy(1);
    Model(0).SetAccessLogging(true);
    Model(0).ClearAccessLog();
    EXPECT_FALSE(card->SetModeCmdToSetAgcOutputSlopeRange(0, 4));
    EXPECT_EQ(Model(0).AccessLog().size(), 200u);
    const std::string stuckLine = "BUSY STILL SET. CANNOT SetModeCmdToSetAgcOutputSlopeRange on card 1 radio 1: "
                                  "its commands give up at once until BUSY clears";
    EXPECT_TRUE(logcapture::ContainsWithCode(stuckLine, 1));
    EXPECT_EQ(Alarms(), 1);
    EXPECT_TRUE(card->RadioStuck(0));
    EXPECT_FALSE(card->RadioStuck(1));
    using Report = hosthooks::RadioReports::Report;
    EXPECT_EQ(reports.All(), (std::vector<Report>{{0, 0, 1, 0, "SetModeCmdToSetAgcOutputSlopeRange"}}));

    int32_t hz = 1234, bits = 77;
    int32_t corners[AmLpfCount];
    std::fill(std::begin(corners), std::end(corners), 9);
    const int32_t digitalAgc = card->Card.Setup[0].DigitalAgcMode;
    const struct {
        const char* name;
        std::function<bool()> givesUp;   // true when the command gave the result of a BUSY still set
    } later[] = {
        {"set frequency", [&] { return !card->SetModeCmdToSetFreq(0, 1500.0); }},
        {"custom time constant", [&] { return !card->SetModeCmdToSetCustomTc(0, 0, 5.0); }},
        {"user slope values", [&] { return !card->SetModeCmdToSetUserAgcOutputValues(0, UserAgcSlopeInfo{0, -50, 1.0, 0.0}); }},
        {"digital AGC", [&] { return !card->SetModeCmdToSetDigitalAgcMode(0, 1 - digitalAgc); }},
        {"slope", [&] { return !card->SetModeCmdToSetAgcOutputSlopeRange(0, 3); }},
        {"digipot", [&] { return !card->WriteDigipotValue(0, 1, 10); }},
        {"digipot default", [&] { return !card->WriteDigipotDefaultValue(0); }},
        {"time constant bits", [&] { return !card->WriteTcBits(0, 3); }},
        {"AM frequency", [&] { card->SetModeCmdToReadAmFrequency(0, hz); return hz == 1234; }},
        {"aux switch", [&] { card->SetModeCmdToReadAuxConfigSwitch(0, bits); return bits == 77; }},
        {"AM filters", [&] { card->SetModeCmdToReadAmFilters(0, corners); return corners[0] == 9; }},
        {"reply", [&] { return card->ReadModeReply(0) == 0; }},
        {"wait", [&] { return card->WaitWhileBusy(0); }},
    };
    const int linesBefore = static_cast<int>(cardtest::Lines().size());
    for (const auto& c : later) {
        SCOPED_TRACE(c.name);
        Model(0).ClearAccessLog();
        EXPECT_TRUE(c.givesUp());
        EXPECT_EQ(Model(0).AccessLog().size(), 1u);   // one read of R+6, nothing written
    }
    EXPECT_EQ(static_cast<int>(cardtest::Lines().size()), linesBefore) << logcapture::Dump();
    EXPECT_EQ(Alarms(), 1);
    EXPECT_TRUE(Model(0).Commands().empty());
    EXPECT_EQ(card->Card.Setup[0].DigitalAgcMode, digitalAgc);
    EXPECT_EQ(reports.All().size(), 1u);

    // Radio 1 is not affected by radio 0's BUSY.
    EXPECT_TRUE(card->SetModeCmdToSetFreq(1, 1500.0));
    EXPECT_EQ(S().Radio[1].TunedHundredths, 150000);

    // Clear again: the next command is taken at once and the line counts what was given up.
    Model(0).SetStuckBusy(0);
    EXPECT_TRUE(card->SetModeCmdToSetDigitalAgcMode(0, 1 - digitalAgc));
    EXPECT_EQ(card->Card.Setup[0].DigitalAgcMode, 1 - digitalAgc);
    EXPECT_FALSE(card->RadioStuck(0));
    const int givenUp = static_cast<int>(std::size(later));
    EXPECT_EQ(CountLogged("BUSY clear again on card 1 radio 1 at SetModeCmdToSetDigitalAgcMode: " +
                          std::to_string(givenUp) + " commands given up while it was set"),
              1);
    EXPECT_EQ(reports.All().back(), (Report{0, 0, 0, givenUp, "SetModeCmdToSetDigitalAgcMode"}));

    // Stuck once more, it is waited for once more: a radio that cleared is a working radio.
    Model(0).SetStuckBusy(1);
    Model(0).ClearAccessLog();
    EXPECT_FALSE(card->SetModeCmdToSetFreq(0, 1600.0));
    EXPECT_EQ(Model(0).AccessLog().size(), 200u);
    EXPECT_EQ(CountLogged("BUSY STILL SET. CANNOT SetModeCmdToSetFreq on card 1 radio 1"), 1);
    EXPECT_EQ(reports.All().size(), 3u);
}

// A BUSY that never clears is waited out no longer once the program says it is ending, or the
// library's own unload has begun: a few reads more (a working card's grace) and the wait gives
// up, with one line per radio saying why. Without that a stuck radio holds the program's end for
// 5 s a wait.
TEST_F(Registers, AStuckBusyIsGivenUpWithinTheGraceOnceTheProgramEnds)
{
    CardTimes.BusyPolls = 20000;  // a second or more of reads if the wait never gave up
    CardTimes.EndingBusyPolls = 5;
    Model(0).SetStuckBusy(3);
    Model(0).SetAccessLogging(true);
    const struct {
        bool hostSaysSo;
        int32_t radio;
        size_t firstWaitReads;
    } cases[] = {
        {true, 0, 3 + 5},   // "no" at the first two busy reads, "yes" at the third
        {false, 1, 1 + 5},  // ending from the first read on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostSaysSo ? "the program says it is ending" : "the library's unload");
        ClearLog();
        Model(0).ClearAccessLog();
        std::unique_ptr<hosthooks::EndingAfter> host;
        if (c.hostSaysSo)
            host = std::make_unique<hosthooks::EndingAfter>(2);
        else
            LibraryEnding = true;
        EXPECT_TRUE(card->WaitWhileBusy(c.radio));
        EXPECT_EQ(Model(0).AccessLog().size(), c.firstWaitReads);
        const std::string line = "BUSY STILL SET on card 1 radio " + std::to_string(c.radio + 1) +
                                 ": wait given up, the program is ending";
        EXPECT_EQ(CountLogged(line), 1);
        // The radio is stuck from there on: a later command reads once and says nothing more.
        Model(0).ClearAccessLog();
        EXPECT_FALSE(card->SetModeCmdToSetDigitalAgcMode(c.radio, 1));
        EXPECT_EQ(Model(0).AccessLog().size(), 1u);
        EXPECT_EQ(CountLogged("BUSY STILL SET"), 1);
        EXPECT_TRUE(Model(0).Commands().empty());
        LibraryEnding = false;
    }
}

// The grace is what keeps an ending program's own card work whole: a working card that shows
// BUSY for a few reads after each command still takes every command, and nothing says BUSY.
TEST_F(Registers, AWorkingCardTakesItsCommandsWhileTheProgramEnds)
{
    Model(0).SetBusyReads(8);
    const hosthooks::EndingAfter host(0);
    EXPECT_TRUE(card->SetModeCmdToSetFreq(0, 1500.0));
    EXPECT_TRUE(card->SetModeCmdToSetDigitalAgcMode(0, 2));
    EXPECT_TRUE(card->WriteDigipotValue(1, 1, 33));
    EXPECT_EQ(S().Radio[0].TunedHundredths, 150000);
    EXPECT_EQ(card->Card.Setup[0].DigitalAgcMode, 2);
    EXPECT_EQ(S().Radio[1].Digipot, 33);
    EXPECT_GT(hosthooks::EndingAfter::Calls(), 0);  // it was asked, and waited all the same
    EXPECT_FALSE(Logged("BUSY STILL SET"));
}

}  // namespace
