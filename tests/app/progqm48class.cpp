// Card access object: loading and binding the driver library (stand-in modules with one export
// left out, a file that is no shared object, no library at all) and the wrappers' store-then-call
// rule, their refusals and the two record-only members.
#include "app/core/progqm48class.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>

#include "app/core/rxoptions.h"
#include "support/fakecards.h"
#include "platform/tonesink.h"

namespace {

using ::testing::ElementsAre;

// ---------------------------------------------------------------- binding

TEST_F(CardClassTest, NoLibraryAnywhereLogsTwiceShowsOneBoxAndRunsWithoutCards)
{
    // The tone check needs the recording sink the test set up. The cast gives null for any other
    // sink, and the assert stops the test there. Clearing it first leaves only the tones the
    // constructor plays.
    auto* tones = dynamic_cast<platform::RecordingToneSink*>(&platform::CurrentToneSink());
    ASSERT_NE(tones, nullptr);
    tones->Clear();
    CardClassPlaces places;
    // The constructor makes the whole load attempt: first this root path, then the fallback.
    // Neither place holds a library here, so both attempts fail.
    places.LibraryPath = root_ + "/Qm48P3_Dll.so";
    places.FallbackLibraryPath = MissingPath();
    progqm48class cards(places);

    // Only the fallback's path appears in the failure text, so the reason shown is the one from
    // the last place tried.
    const std::string reason = "The DLL " + MissingPath() + " Does NOT exist.  Ensure It exists!!";
    EXPECT_EQ(CountLogged("Normal Customer DLL Not Loaded..Attempting Debug Dll " + MissingPath()), 1);
    EXPECT_EQ(CountLogged("QM48 DLL FAILED TO LOAD " + reason), 1);
    EXPECT_THAT(Boxes(), ElementsAre("[FATAL ERROR] QM48 DLL FAILED TO LOAD " + reason + " -> OK"));
    // The three captured lines are the fallback attempt, the failure line and the line that
    // records the box.
    EXPECT_EQ(CapturedLogLines().size(), 3u);   // the two lines and the box
    // The alarm (100 Hz chirps) comes before the warble (800 Hz, 700 Hz).
    std::vector<unsigned> heard;
    // Pauses and zero-hertz events carry no pitch, so only audible tones go into the list whose
    // first and last entries are checked.
    for (const auto& e : tones->Events())
        if (!e.pause && e.hz != 0)   // 0: the speaker's silence request
            heard.push_back(e.hz);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), 100u);
    EXPECT_EQ(heard.back(), 700u);

    // After a failed load nothing is bound. The handle and every slot stay null, both counts are
    // zero and simulation stays off.
    EXPECT_FALSE(cards.CardApiLoaded);
    EXPECT_EQ(cards.CardApiHandle, nullptr);
    for (int32_t slot = 0; slot < Qm48ApiBoundSlotCount; ++slot)
        EXPECT_EQ(cards.CardApiSlot(slot), nullptr) << slot;
    EXPECT_EQ(cards.CardCount, 0);
    EXPECT_EQ(cards.NumStreams, 0);
    EXPECT_FALSE(cards.SimulateMode);
    // The data area still gets its header and names.
    EXPECT_EQ(cards.DataArea().LoadI32(5), 19);
    EXPECT_EQ(cards.DataArea().LoadU8(13), 'D');

    // Every later wrapper logs the not-loaded line, returns false and leaves the records alone.
    CapturedLogLines().clear();
    // The value is kept to show that the refused setter stored nothing.
    const double before = cards.Cards[0].Setup[0].FreqMhz;
    EXPECT_FALSE(cards.SetupQm48Freq(0, 0, 2250.0));
    EXPECT_EQ(cards.Cards[0].Setup[0].FreqMhz, before);
    uint16_t raw = 0;
    double dbm = 0.0;
    EXPECT_FALSE(cards.GetStrength(0, 0, raw, dbm));
    EXPECT_FALSE(cards.SetNumQm48C(1));
    // Each of the three wrappers logs the not-loaded line once.
    EXPECT_EQ(CountLogged("QM48 DownConverter DLL not loaded"), 3);
    EXPECT_TRUE(Fake().Calls.empty());
}

TEST_F(CardClassTest, LoadsTheWholeLibraryAndAsksCountAndSimulation)
{
    Fake().Simulated = true;
    auto cards = MakeCardClass();
    EXPECT_TRUE(cards->CardApiLoaded);
    EXPECT_NE(cards->CardApiHandle, nullptr);
    for (int32_t slot = 0; slot < Qm48ApiBoundSlotCount; ++slot)
        EXPECT_NE(cards->CardApiSlot(slot), nullptr) << slot;
    EXPECT_EQ(cards->CardCount, 2);
    EXPECT_TRUE(cards->SimulateMode);
    EXPECT_TRUE(Boxes().empty());
    // A bound library never gives the not-loaded line.
    EXPECT_EQ(CountLogged("QM48 DownConverter DLL not loaded"), 0);
}

TEST_F(CardClassTest, FallsBackToTheSecondPlace)
{
    CardClassPlaces places;
    places.LibraryPath = root_ + "/Qm48P3_Dll.so";
    places.FallbackLibraryPath = FakeModulePath("None");
    progqm48class cards(places);
    EXPECT_TRUE(cards.CardApiLoaded);
    EXPECT_EQ(CountLogged("Normal Customer DLL Not Loaded..Attempting Debug Dll " + FakeModulePath("None")), 1);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(CardClassTest, TheProgramsPlacesAreTheRootAndTheFallbackFolder)
{
    // Both places are derived from the same file name: the root folder joined with it, and the
    // compile-time fallback folder joined with it.
    EXPECT_EQ(progqm48class::CardLibraryFileName(), "Qm48P3_Dll.so");
    EXPECT_EQ(progqm48class::RootLibraryPath(), root_ + "/Qm48P3_Dll.so");
    EXPECT_EQ(progqm48class::FallbackLibraryPath(), std::string(QM48_FALLBACK_DIR) + "/Qm48P3_Dll.so");
}

class RequiredExportTest : public CardClassTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RequiredExportTest, ALibraryWithoutItIsRefusedAndUnloaded)
{
    const std::string path = FakeModulePath(GetParam());
    auto cards = MakeCardClass();
    std::string reason;
    // This calls the loader directly on a module missing one required export. It must return false
    // and name the failed lookup.
    EXPECT_FALSE(cards->LoadCardApi(path, reason));
    EXPECT_EQ(reason, "A GetProcAddress Failed.. Unloading Dll");
    EXPECT_EQ(cards->CardApiHandle, nullptr);
    for (int32_t slot = 0; slot < Qm48ApiBoundSlotCount; ++slot)
        EXPECT_EQ(cards->CardApiSlot(slot), nullptr) << slot;
    // With RTLD_NOLOAD, dlopen only returns a handle for a module already in the process. Null
    // therefore shows that the refused library was closed again.
    EXPECT_EQ(::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
}

INSTANTIATE_TEST_SUITE_P(TheTen, RequiredExportTest,
                         ::testing::Values("GetSimulateMode", "CountCards", "GetBoardInfo", "SetUserAgcSlopeMode",
                                           "SetUserAgcSlopeValues", "GetBoardHasUserAgcMod",
                                           "GetBoardHasAgcZeroMod", "GetAgcDspSerFlashMod", "FlashCardDspFile",
                                           "GetStrength"));

// The same refused module at both places gives a single box, no cards, and no export call.
TEST_F(CardClassTest, ARefusedLibraryAtBothPlacesLeavesNoCards)
{
    CardClassPlaces places;
    places.LibraryPath = FakeModulePath("FlashCardDspFile");
    places.FallbackLibraryPath = FakeModulePath("FlashCardDspFile");
    progqm48class cards(places);
    EXPECT_FALSE(cards.CardApiLoaded);
    EXPECT_THAT(Boxes(), ElementsAre("[FATAL ERROR] QM48 DLL FAILED TO LOAD A GetProcAddress Failed.. Unloading Dll -> OK"));
    EXPECT_EQ(cards.CardCount, 0);
    EXPECT_EQ(cards.NumStreams, 0);
    EXPECT_TRUE(Fake().Calls.empty());
}

TEST_F(CardClassTest, AnOptionalExportMayBeMissing)
{
    auto cards = MakeCardClass();
    std::string reason;
    // SetExtDiscretePin4 is optional. Its absence still loads the library with the usual "NO
    // ERROR" reason and leaves only that slot null.
    ASSERT_TRUE(cards->LoadCardApi(FakeModulePath("SetExtDiscretePin4"), reason));
    EXPECT_EQ(reason, "NO ERROR");
    for (int32_t slot = 0; slot < Qm48ApiBoundSlotCount; ++slot) {
        if (slot == Qm48ApiSlot::SetExtDiscretePin4) {
            EXPECT_EQ(cards->CardApiSlot(slot), nullptr);
        } else {
            EXPECT_NE(cards->CardApiSlot(slot), nullptr) << slot;
        }
    }
}

TEST_F(CardClassTest, AFileThatIsNoSharedObjectGivesTheLoadersText)
{
    const std::string path = root_ + "/Qm48P3_Dll.so";
    // A plain text file at the library path makes dlopen fail without the file being missing.
    std::ofstream(path) << "not a library\n";
    auto cards = MakeCardClass();
    std::string reason;
    EXPECT_FALSE(cards->LoadCardApi(path, reason));
    const std::string prefix = "The DLL " + path + " didn't load. ";
    // The reason must start with the fixed prefix and carry more text after it, which is the
    // loader's own message.
    ASSERT_EQ(reason.rfind(prefix, 0), 0u) << reason;
    EXPECT_GT(reason.size(), prefix.size());
    EXPECT_EQ(cards->CardApiHandle, nullptr);
}

TEST_F(CardClassTest, CountCardsTakesTheLowByteCappedAtEight)
{
    auto cards = MakeCardClass();
    // The card count is the low byte of the reported value, capped at 8. So 12 gives 8 and 0x103
    // gives 3, and 0 stays 0.
    const std::pair<int32_t, int32_t> cases[] = {{3, 3}, {8, 8}, {12, 8}, {0x103, 3}, {0, 0}};
    for (auto [reported, expected] : cases) {
        Fake().Count = reported;
        int32_t count = -1;
        EXPECT_TRUE(cards->CountCards(count));
        EXPECT_EQ(count, expected) << reported;
    }
}

// ---------------------------------------------------------------- wrappers

TEST_F(CardClassTest, SettersCallTheExportOfTheSameNameAndKeepOnlyWhatTheCardTook)
{
    auto cards = MakeCardClass();
    RadioSetupRecord& s = cards->Cards[1].Setup[1];
    s.UserAgcSlopeMode = false;   // else the slope is refused
    s.AgcFreezeEnabled = true;    // so that turning each off is a change
    s.AgcZeroEnabled = true;
    struct Case {
        std::function<bool()> call;
        std::string expected;
        std::function<bool()> stored;
    };
    progqm48class& c = *cards;
    const Case cases[] = {
        {[&] { return c.SetInternalReference(1, 1, false); }, "SetInternalReference(1,1,0)",
         [&] { return !s.IntRef; }},
        {[&] { return c.SetLimitedOutputMode(1, 1, false); }, "SetLimitedOutputMode(1,1,0)",
         [&] { return !s.LimitedOutputMode; }},
        {[&] { return c.SetDigitalAgcMode(1, 1, 1); }, "SetDigitalAgcMode(1,1,1)", [&] { return s.DigitalAgcMode == 1; }},
        {[&] { return c.SetAmOutputInverted(1, 1, true); }, "SetAmOutputInverted(1,1,1)",
         [&] { return s.AmOutputInverted; }},
        {[&] { return c.SetupAmLoPassFilter(1, 1, 17); }, "SetupAmLoPassFilter(1,1,17)",
         [&] { return s.AmLoPassFilterSelected == 17; }},
        {[&] { return c.SetupQm48ExtRefFreq(1, 1, 10.5); }, "SetupQm48ExtRefFreq(1,1,10.5)",
         [&] { return s.ExtRefFreqMhz == 10.5; }},
        {[&] { return c.SetupQm48Bw(1, 1, 5); }, "SetupQm48Bw(1,1,5)", [&] { return s.IfBwFilterSelected == 5; }},
        {[&] { return c.SetupQm48Tc(1, 1, 4); }, "SetupQm48Tc(1,1,4)", [&] { return s.TcSelected == 4; }},
        {[&] { return c.SetupQm48Digipot(1, 1, 42); }, "SetupQm48Digipot(1,1,42)", [&] { return s.DigipotValue == 42; }},
        {[&] { return c.SetAgcSlope(1, 1, 9); }, "SetAgcSlope(1,1,9)", [&] { return s.AgcOutputSlopeSelected == 9; }},
        {[&] { return c.BumpQm48AmGainPot(1, 1, -3); }, "BumpQm48AmGainPot(1,1,-3)", [] { return true; }},
        {[&] { return c.SetAmGainPotBoardDefault(1, 1); }, "SetAmGainPotBoardDefault(1,1)", [] { return true; }},
        // Refused, the tuning asks the library for no band: the record keeps the band it had.
        {[&] { return c.SetupQm48Freq(1, 1, 2250.5); }, "SetupQm48Freq(1,1,2250.5)", [&] { return s.FreqMhz == 2250.5; }},
        {[&] { return c.SetCustomTc(1, 1, 2, 2500.0); }, "SetCustomTc(1,1,2,2500)",
         [&] { return s.CustomTcSetting_2 == 2.5; }},
        {[&] { return c.SetAgcFreezeEnable(1, 1, false); }, "SetAgcFreezeEnable(1,1,0)",
         [&] { return !s.AgcFreezeEnabled; }},
        {[&] { return c.SetAgcZeroEnable(1, 1, false); }, "SetAgcZeroEnable(1,1,0)", [&] { return !s.AgcZeroEnabled; }},
    };
    // Each case runs twice: refused first, then accepted. This shows that the record changes only
    // when the card takes the value.
    for (const Case& k : cases) {
        Fake().Calls.clear();
        Fake().SetResult = false;   // refused (a lock not had, BUSY stuck): the card holds the old value
        const RadioSetupRecord before = s;
        EXPECT_FALSE(k.call()) << k.expected;
        EXPECT_THAT(Fake().Calls, ElementsAre(k.expected));
        // Comparing the whole record byte by byte catches a change to any field, not just the one
        // the setter targets.
        EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0) << k.expected << ": the record keeps what the card holds";
        Fake().SetResult = true;
        EXPECT_TRUE(k.call()) << k.expected;
        // For BumpQm48AmGainPot and SetAmGainPotBoardDefault the check is always true, because no
        // record field is compared for them.
        EXPECT_TRUE(k.stored()) << k.expected;
    }
}

TEST_F(CardClassTest, BadCardOrRadioIsALoggedRefusalWithoutACall)
{
    auto cards = MakeCardClass();
    Fake().Calls.clear();
    CapturedLogLines().clear();
    uint16_t raw = 7;
    double dbm = 1.0;
    int32_t k = 0;
    // Card 8, card -1, radio 2 and radio -1 are all out of range. Each is refused before any
    // export is called, and each logs one line, which gives five lines in all.
    EXPECT_FALSE(cards->SetupQm48Freq(8, 0, 2250.0));
    EXPECT_FALSE(cards->SetupQm48Freq(-1, 0, 2250.0));
    EXPECT_FALSE(cards->SetAgcSlope(0, 2, 3));
    EXPECT_FALSE(cards->GetStrength(0, -1, raw, dbm));
    EXPECT_FALSE(cards->RadioHasAnQm48C(9, 0, k));
    EXPECT_TRUE(Fake().Calls.empty());
    // The refused read leaves the caller's out-values untouched.
    EXPECT_EQ(raw, 7);
    EXPECT_EQ(CapturedLogLines().size(), 5u);
}

TEST_F(CardClassTest, AnUnboundOptionalSlotGivesFalseWithoutACall)
{
    auto cards = MakeCardClass();
    // Clearing the bound pointer makes the slot unbound. The wrapper checks for this and returns
    // false instead of calling through null.
    cards->CardApi.SetupQm48Bw = nullptr;
    Fake().Calls.clear();
    const int32_t before = cards->Cards[0].Setup[0].IfBwFilterSelected;
    ASSERT_NE(before, 3);
    EXPECT_FALSE(cards->SetupQm48Bw(0, 0, 3));
    EXPECT_EQ(cards->Cards[0].Setup[0].IfBwFilterSelected, before);   // nothing reached the card
    EXPECT_TRUE(Fake().Calls.empty());
}

TEST_F(CardClassTest, TuningAndWholeSetupRefreshTheBandFromTheLibrary)
{
    auto cards = MakeCardClass();
    Fake().Band = 3;
    Fake().Calls.clear();
    EXPECT_TRUE(cards->SetupQm48Freq(0, 1, 2250.5));
    // After the tune, the wrapper asks GetRfBand for the new frequency and stores the band it
    // returns, here 3.
    EXPECT_THAT(Fake().Calls, ElementsAre("SetupQm48Freq(0,1,2250.5)", "GetRfBand(0,1,2250.5)"));
    EXPECT_EQ(cards->Cards[0].Setup[1].FreqMhz, 2250.5);
    EXPECT_EQ(cards->Cards[0].Setup[1].FreqBandSelected, 3);

    // The whole setup goes by pointer to the record itself: the library's corrections stay.
    Fake().ClearZeroInSetup = true;
    Fake().Band = 1;
    Fake().Calls.clear();
    RadioSetupRecord& s = cards->Cards[0].Setup[1];
    s.AgcFreezeEnabled = true;
    s.AgcZeroEnabled = true;
    EXPECT_TRUE(cards->SetupQm48(0, 1));
    EXPECT_THAT(Fake().Calls, ElementsAre("SetupQm48(0,1,2250.5)", "GetRfBand(0,1,2250.5)"));
    EXPECT_FALSE(s.AgcZeroEnabled);
    EXPECT_EQ(s.FreqBandSelected, 1);
}

TEST_F(CardClassTest, AgcSlopeIsRefusedWithAnAlarmInUserSlopeMode)
{
    auto cards = MakeCardClass();
    auto* tones = dynamic_cast<platform::RecordingToneSink*>(&platform::CurrentToneSink());
    ASSERT_NE(tones, nullptr);
    RadioSetupRecord& s = cards->Cards[0].Setup[0];
    s.UserAgcSlopeMode = true;
    s.AgcOutputSlopeSelected = 2;
    tones->Clear();
    Fake().Calls.clear();
    // In user-slope mode the slope is refused before any call: the record keeps slope 2 and an
    // alarm plays.
    EXPECT_FALSE(cards->SetAgcSlope(0, 0, 4));
    EXPECT_EQ(s.AgcOutputSlopeSelected, 2);
    EXPECT_TRUE(Fake().Calls.empty());
    EXPECT_FALSE(tones->Events().empty());
}

TEST_F(CardClassTest, AgcZeroOnTurnsFreezeUserSlopeOffAndSlopeSixFirst)
{
    auto cards = MakeCardClass();   // card 0 has the user-slope modification
    RadioSetupRecord& s = cards->Cards[0].Setup[1];
    s.UserAgcSlopeMode = true;
    s.AgcFreezeEnabled = true;
    Fake().Calls.clear();
    EXPECT_TRUE(cards->SetAgcZeroEnable(0, 1, true));
    // Turning zero on first turns freeze off, then user slope off, then sets slope 6, each with
    // its own call. The record follows every step.
    EXPECT_THAT(Fake().Calls, ElementsAre("SetAgcFreezeEnable(0,1,0)", "SetUserAgcSlopeMode(0,1,0)",
                                          "SetAgcSlope(0,1,6)", "SetAgcZeroEnable(0,1,1)"));
    EXPECT_TRUE(s.AgcZeroEnabled);
    EXPECT_FALSE(s.AgcFreezeEnabled);
    EXPECT_FALSE(s.UserAgcSlopeMode);
    EXPECT_EQ(s.AgcOutputSlopeSelected, 6);

    Fake().Calls.clear();
    EXPECT_TRUE(cards->SetAgcZeroEnable(0, 1, false));
    // Turning zero off is a single call, with no side steps.
    EXPECT_THAT(Fake().Calls, ElementsAre("SetAgcZeroEnable(0,1,0)"));
}

TEST_F(CardClassTest, AgcFreezeOnTurnsZeroOffFirst)
{
    auto cards = MakeCardClass();
    RadioSetupRecord& s = cards->Cards[1].Setup[0];
    s.AgcZeroEnabled = true;
    Fake().Calls.clear();
    EXPECT_TRUE(cards->SetAgcFreezeEnable(1, 0, true));
    // Turning freeze on first turns zero off with its own call.
    EXPECT_THAT(Fake().Calls, ElementsAre("SetAgcZeroEnable(1,0,0)", "SetAgcFreezeEnable(1,0,1)"));
    EXPECT_FALSE(s.AgcZeroEnabled);
    EXPECT_TRUE(s.AgcFreezeEnabled);

    Fake().Calls.clear();
    EXPECT_TRUE(cards->SetAgcFreezeEnable(1, 0, false));
    EXPECT_THAT(Fake().Calls, ElementsAre("SetAgcFreezeEnable(1,0,0)"));
}

TEST_F(CardClassTest, UserSlopeModeNeedsTheModification)
{
    Fake().Boards[1].HasUserAgcMod = false;
    auto cards = MakeCardClass();
    Fake().Calls.clear();
    cards->SetUserAgcSlopeMode(1, 0, true);
    cards->SetUserAgcSlopeMode(0, 0, true);
    // Card 1 lacks the modification, so its request for on goes to the library as 0 and its record
    // stays off. Card 0 has it, so 1 is sent and stored.
    EXPECT_THAT(Fake().Calls, ElementsAre("SetUserAgcSlopeMode(1,0,0)", "SetUserAgcSlopeMode(0,0,1)"));
    EXPECT_FALSE(cards->Cards[1].Setup[0].UserAgcSlopeMode);
    EXPECT_TRUE(cards->Cards[0].Setup[0].UserAgcSlopeMode);
}

TEST_F(CardClassTest, UserSlopeValuesAreClampedSortedAndSentOnlyInUserSlopeMode)
{
    auto cards = MakeCardClass();
    cards->Cards[0].Setup[0].UserAgcSlopeMode = false;
    UserAgcSlopeInfo info{-120, 20, -5.0, 3.0};
    Fake().Calls.clear();
    // Mode off: normalised and stored all the same, alarm, no call.
    EXPECT_FALSE(cards->SetUserAgcSlopeValues(0, 0, info));
    EXPECT_TRUE(Fake().Calls.empty());
    EXPECT_EQ(info.MaxDbm, 10);
    EXPECT_EQ(info.MinDbm, -110);
    EXPECT_EQ(info.MaxVolts, 3.0);
    EXPECT_EQ(info.MinVolts, -4.0);
    const UserAgcSlopeInfo& stored = cards->Cards[0].Setup[0].UserAgcSlopeInfo;
    EXPECT_EQ(stored.MaxDbm, 10);
    EXPECT_EQ(stored.MinDbm, -110);
    EXPECT_EQ(stored.MaxVolts, 3.0);
    EXPECT_EQ(stored.MinVolts, -4.0);

    ASSERT_TRUE(cards->SetUserAgcSlopeMode(0, 0, true));
    Fake().Calls.clear();
    UserAgcSlopeInfo again{-20, -90, 2.5, -1.5};
    EXPECT_TRUE(cards->SetUserAgcSlopeValues(0, 0, again));
    // Values already in range and in order reach the library exactly as given.
    EXPECT_THAT(Fake().Calls, ElementsAre("SetUserAgcSlopeValues(0,0,-20,-90,2.5,-1.5)"));
}

TEST_F(CardClassTest, CustomTcStoresMillisecondsAndPassesMicroseconds)
{
    auto cards = MakeCardClass();
    Fake().Calls.clear();
    // The library gets microseconds unchanged, while the record holds milliseconds. For example,
    // 2500 becomes 2.5 and 100 becomes 0.1.
    EXPECT_TRUE(cards->SetCustomTc(0, 0, 2, 2500.0));
    EXPECT_EQ(cards->Cards[0].Setup[0].CustomTcSetting_2, 2.5);
    EXPECT_TRUE(cards->SetCustomTc(0, 0, 0, 100.0));
    EXPECT_EQ(cards->Cards[0].Setup[0].CustomTcSetting_0, 0.1);
    EXPECT_THAT(Fake().Calls, ElementsAre("SetCustomTc(0,0,2,2500)", "SetCustomTc(0,0,0,100)"));
}

TEST_F(CardClassTest, ReadsStoreOnSuccessAndKeepTheLastValueOnFailure)
{
    auto cards = MakeCardClass();
    RadioStatusRecord& st = cards->Cards[1].Status[0];
    uint16_t raw = 0;
    double dbm = 0.0, am = 0.0;
    bool ref = false, lo1 = false, lo2 = true, on = false, protect = false;
    int32_t hz = 0, slope = 0, bits = 0, band = 0;
    ASSERT_TRUE(cards->GetStrength(1, 0, raw, dbm));
    ASSERT_TRUE(cards->GetPllLock(1, 0, ref, lo1, lo2));
    ASSERT_TRUE(cards->GetIntRef(1, 0, on));
    ASSERT_TRUE(cards->GetAmFrequency(1, 0, hz));
    ASSERT_TRUE(cards->GetAmIndexValue(1, 0, am));
    ASSERT_TRUE(cards->GetRfInputProtectMode(1, 0, protect));
    ASSERT_TRUE(cards->GetAgcSlopeSelected(1, 0, slope));
    ASSERT_TRUE(cards->GetAuxConfigSwitch(1, 0, bits));
    ASSERT_TRUE(cards->GetRfBand(1, 0, band, 2300.0));
    EXPECT_EQ(raw, 1234);
    EXPECT_EQ(am, 42.5);
    EXPECT_EQ(st.RssiRaw, 1234);
    EXPECT_EQ(st.RssiDbm, -65.5);
    EXPECT_TRUE(st.RefPllLock);
    EXPECT_TRUE(st.Lo1Lock);
    EXPECT_FALSE(st.Lo2Lock);
    EXPECT_TRUE(st.IntRefReadback);
    EXPECT_EQ(st.AmFreqHz, 1000);
    EXPECT_TRUE(st.RfInputProtect);
    EXPECT_EQ(st.AgcSlopeReadback, 3);
    EXPECT_EQ(st.AuxConfigSwitch, 5);
    EXPECT_EQ(cards->Cards[1].Setup[0].FreqBandSelected, 2);

    Fake().ReadsOk = false;
    // A changed raw value would show up if a failed read still stored. Both the record and the
    // out-value must keep 1234.
    Fake().RssiRaw = 1;
    EXPECT_FALSE(cards->GetStrength(1, 0, raw, dbm));
    EXPECT_FALSE(cards->GetAmFrequency(1, 0, hz));
    EXPECT_EQ(st.RssiRaw, 1234);
    EXPECT_EQ(st.AmFreqHz, 1000);
    EXPECT_EQ(raw, 1234);
}

TEST_F(CardClassTest, AgcZeroAndFreezeQueriesGiveTheSettingRead)
{
    Fake().Boards[0].AgcZero = true;
    Fake().Boards[1].AgcZero = true;
    Fake().Boards[1].HasAgcZeroMod = false;
    auto cards = MakeCardClass();
    EXPECT_TRUE(cards->GetAgcZeroSetting(0, 1));
    Fake().Calls.clear();
    // Without the modification the query returns false and the library is not asked at all.
    EXPECT_FALSE(cards->GetAgcZeroSetting(1, 1));   // no modification: not even asked
    EXPECT_TRUE(Fake().Calls.empty());
    EXPECT_TRUE(cards->GetAgcFreezeSetting(1, 1));
}

TEST_F(CardClassTest, DownconverterWrappers)
{
    auto cards = MakeCardClass();
    rxv2options options;
    SetRxOptionsDefaults(options);
    options.PortNum[2] = 5;
    options.BaudRate[2] = 2500000;
    Fake().Calls.clear();
    // The port and baud rate for downconverter 2 are taken from the options at index 2. Indexes 4
    // and -1 are refused without a call.
    EXPECT_TRUE(cards->InitComQm48C(2, options));
    EXPECT_FALSE(cards->InitComQm48C(4, options));
    EXPECT_FALSE(cards->InitComQm48C(-1, options));
    EXPECT_TRUE(cards->SetNumQm48C(2));
    EXPECT_TRUE(cards->KillComQm48C(1));
    EXPECT_TRUE(cards->HasGoodComQm48C(0));
    EXPECT_TRUE(cards->FlashQm48cLed(3));
    EXPECT_THAT(Fake().Calls, ElementsAre("InitComQm48C(2,5,2500000)", "SetNumQm48C(2)", "KillComQm48C(1)",
                                          "HasGoodComQm48C(0)", "FlashQm48cLed(3)"));

    int32_t k = 0;
    EXPECT_FALSE(cards->RadioHasAnQm48C(0, 1, k));
    EXPECT_EQ(k, -1);
    Fake().QmIndex = 1;
    EXPECT_TRUE(cards->RadioHasAnQm48C(0, 1, k));
    EXPECT_EQ(k, 1);

    // bit1 starts true, so its false result shows that the status call overwrote it.
    bool lock = false, bit1 = true, down = false, comm = false;
    EXPECT_TRUE(cards->GetQm48cStatusData(0, lock, bit1, down, comm));
    EXPECT_TRUE(lock);
    EXPECT_FALSE(bit1);
    EXPECT_TRUE(down);
    EXPECT_TRUE(comm);

    // A count beyond the caller's 9 entries is cut to them.
    Qm48CBandEdge edges[Qm48ApiMaxBandEdges] = {};
    int32_t n = -1;
    Fake().BandEdgeCount = 50;
    EXPECT_TRUE(cards->GetQm48cBandEdges(0, n, edges));
    EXPECT_EQ(n, 9);
    EXPECT_EQ(edges[8].Lower, 1008.0);
    Fake().BandEdgeCount = 0;
    EXPECT_FALSE(cards->GetQm48cBandEdges(0, n, edges));
    EXPECT_EQ(n, 0);
}

// ---------------------------------------------------------------- record-only members

TEST_F(CardClassTest, FrequencyOutsideTheRadiosRangeBecomesItsMinimum)
{
    auto cards = MakeCardClass();   // 2200..2400 MHz
    // Both ends of the range count as inside. Values outside, and NaN (every comparison with it is
    // false), return false and are replaced by the minimum, 2200.
    const std::pair<double, bool> cases[] = {{2200.0, true}, {2400.0, true}, {2300.5, true},
                                             {2199.99, false}, {2400.01, false}, {NAN, false}};
    for (auto [mhz, inside] : cases) {
        double v = mhz;
        EXPECT_EQ(cards->IsFreqInRadioRange(0, 1, v), inside) << mhz;
        EXPECT_EQ(v == mhz, inside) << mhz;
        if (!inside) {
            EXPECT_EQ(v, 2200.0);
        }
    }
    double v = 1.0;
    // Card 8 is beyond the counted cards and gives false.
    EXPECT_FALSE(cards->IsFreqInRadioRange(8, 0, v));
}

TEST_F(CardClassTest, AutoSelectIfBwTakesTheUpperFilterOfTheBracket)
{
    auto cards = MakeCardClass();   // filters 200, 400, ..., 1600 kHz
    RadioSetupRecord& s = cards->Cards[0].Setup[0];
    s.ViterbiRate = ViterbiNone;
    s.BiPhaseCode = false;
    s.ModulationType = ModulationPm;   // factor 1.5
    s.BitRate = 100000;
    const std::pair<double, int32_t> cases[] = {{500.0, 2}, {1500.0, 6}, {100.0, 0}, {1300.0, 6},
                                                {1600.0, 6}, {2000.0, 0}};
    for (auto [khz, expected] : cases) {
        // The ratio is chosen so that the width the code works out equals khz. For 500 kHz it is
        // 500000 / (1.5 × 100000) ≈ 3.33. Both 100 kHz and 2000 kHz end at filter 0, and each
        // choice goes to the card through SetupQm48Bw.
        s.SignalBwRatioConstant = khz * 1000.0 / (1.5 * s.BitRate);
        Fake().Calls.clear();
        cards->AutoSelectIfBw(0, 0);
        EXPECT_EQ(s.IfBwFilterSelected, expected) << khz;
        EXPECT_THAT(Fake().Calls, ElementsAre(CallText("SetupQm48Bw", 0, 0, expected))) << khz;
    }
    // Beyond the counted cards nothing happens.
    Fake().Calls.clear();
    // With two counted cards, card 2 and card -1 are out of range and produce no call.
    cards->AutoSelectIfBw(2, 0);
    cards->AutoSelectIfBw(-1, 0);
    EXPECT_TRUE(Fake().Calls.empty());
}

}  // namespace
