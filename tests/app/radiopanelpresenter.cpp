// Radio panel presenter: the run-time menus, every text, colour, visibility and check mark of a
// refresh, the per-tick updates, the handlers of the simple settings, and the downconverter
// status read on the slow cadence. The card is a recording fake over one card record.
#include "app/core/radiopanelpresenter.h"

#include "app/core/progqm48class.h"
#include "app/core/programstate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

class FakePanelCard : public RadioPanelCard {
public:
    // InitCardRecord prepares the record before CardValid is set, so every panel starts from a
    // valid card. The tests read its default tables as left there: AM filters in 100 Hz steps from
    // 100 to 3200 Hz, IF bandwidths from 0.20 to 1.60 MHz, and the slope and reference lists. A
    // test that clears CardValid sees the grey INVALID panel.
    FakePanelCard() { InitCardRecord(record, 0, 1); record.CardValid = true; }

    // Every index from 0 to MaxCards-1 maps to the one record, so a presenter's card index matters
    // only for the bounds check. A negative index or MaxCards and above gives nullptr, which is
    // how the outside-card presenter in the caption test gets no record.
    CardRecord* Record(int32_t card) override { return card >= 0 && card < MaxCards ? &record : nullptr; }
    bool SimulateMode() override { return simulate; }
    // The stream number is ignored; the caption takes only the file's stem from this path, for
    // example TRACK1 from ".../TRACK1.QM48P3".
    std::string SetupFileName(int32_t) override { return setupFile; }
    // The stream is recorded as text so tests can check that a handler's last call marks the right
    // stream, which is cardIndex * 2 + radio.
    void MarkStreamFlag(int32_t stream) override { calls.push_back("MarkStreamFlag(" + std::to_string(stream) + ")"); }
    // The radio indexes a two-entry table, so only radios 0 and 1 are valid here. An entry of -1
    // means the radio has no downconverter and the call answers false; any index from 0 up names
    // one.
    bool RadioHasAnQm48C(int32_t, int32_t radio, int32_t& k) override
    {
        k = qm48cOfRadio[radio];
        return k >= 0;
    }
    // statusReads counts every call so the cadence test can tell slow-tick reads from cached ones.
    // bit1 is always reported false. qCallOk makes the call itself fail, which the panel shows as
    // INVALID with a red lamp, the same as a lost link.
    bool GetQm48cStatusData(int32_t, bool& lock, bool& bit1, bool& down, bool& comm) override
    {
        ++statusReads;
        lock = qLock;
        bit1 = false;
        down = qDown;
        comm = qComm;
        return qCallOk;
    }
    // The zero and freeze states the card reports; a refresh copies them into the setup record, as
    // the AGC zero test checks.
    bool GetAgcZeroSetting(int32_t, int32_t) override { return zero; }
    bool GetAgcFreezeSetting(int32_t, int32_t) override { return freeze; }
    // Every setting call is logged through Call, so a bool prints as 0 or 1 through %g. For
    // example SetInternalReference(false) logs "SetInternalReference(0)" and
    // SetupQm48ExtRefFreq(25.0) logs "SetupQm48ExtRefFreq(25)".
    bool SetupQm48Bw(int32_t, int32_t, int32_t i) override { return Call("SetupQm48Bw", i); }
    bool SetupQm48Tc(int32_t, int32_t, int32_t i) override { return Call("SetupQm48Tc", i); }
    bool SetUserAgcSlopeMode(int32_t, int32_t, bool on) override { return Call("SetUserAgcSlopeMode", on); }
    bool SetAgcSlope(int32_t, int32_t, int32_t i) override { return Call("SetAgcSlope", i); }
    bool SetupAmLoPassFilter(int32_t, int32_t, int32_t i) override { return Call("SetupAmLoPassFilter", i); }
    bool SetInternalReference(int32_t, int32_t, bool on) override { return Call("SetInternalReference", on); }
    bool SetupQm48ExtRefFreq(int32_t, int32_t, double mhz) override { return Call("SetupQm48ExtRefFreq", mhz); }
    bool SetLimitedOutputMode(int32_t, int32_t, bool on) override { return Call("SetLimitedOutputMode", on); }
    bool SetDigitalAgcMode(int32_t, int32_t, int32_t m) override { return Call("SetDigitalAgcMode", m); }
    bool SetAgcFreezeEnable(int32_t, int32_t, bool on) override { return Call("SetAgcFreezeEnable", on); }
    bool SetAgcZeroEnable(int32_t, int32_t, bool on) override { return Call("SetAgcZeroEnable", on); }
    bool SetAmOutputInverted(int32_t, int32_t, bool on) override { return Call("SetAmOutputInverted", on); }
    // This call carries no value, so a 0 is logged to keep the "name(value)" form the handler test
    // compares against.
    bool SetAmGainPotBoardDefault(int32_t, int32_t) override { return Call("SetAmGainPotBoardDefault", 0); }
    bool SetupQm48Digipot(int32_t, int32_t, int32_t v) override { return Call("SetupQm48Digipot", v); }
    // The card and radio are ignored; each test scripts one answer for the whole card.
    RadioAnswer Answers(int32_t, int32_t) override { return answer; }

    // The call is logged before refuse is consulted, so a refused setting still shows in calls.
    // snprintf cuts any text past 63 characters, which none of the names here reach.
    bool Call(const char* name, double v)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%s(%g)", name, v);
        calls.push_back(text);
        return !refuse;
    }

    // The braces zero the record before the constructor body runs InitCardRecord over it.
    CardRecord record{};
    // With simulate on, the slope text follows the selected slope; with it off it follows the
    // card's readback, as the slope test's cases show.
    bool simulate = true;
    std::string setupFile;
    // Both radios start without a downconverter, so only the downconverter tests see its mode text
    // and lamp.
    int32_t qm48cOfRadio[2] = {-1, -1};
    // The defaults describe a downconverter that answers, has its link, is converting and is
    // locked: "DnCvt" with a lime lamp.
    bool qCallOk = true, qComm = true, qDown = true, qLock = true;
    int statusReads = 0;
    bool zero = false, freeze = false;
    bool refuse = false;   // every setting call answers false (the card did not take it)
    // Answers is a live radio; NotAnswering and NotOpened replace the readings with words and
    // dashes.
    RadioAnswer answer = RadioAnswer::Answers;
    std::vector<std::string> calls;
};

// One fake card is shared by every presenter in a test, so setup and status written through the
// helpers are what the presenter reads.
class RadioPanel : public ::testing::Test {
protected:
    RadioSetupRecord& Setup(int32_t radio = 0) { return card.record.Setup[radio]; }
    RadioStatusRecord& Status(int32_t radio = 0) { return card.record.Status[radio]; }
    // The menus are built before the presenter is returned, because the refresh checks the AM
    // filter against the grouping that BuildRadioPanelMenus leaves in AmLpGroupLast. The stream is
    // cardIndex * 2 + radio; for example Make(1, 1) gives stream 3.
    RadioPanelPresenter& Make(int32_t radio = 0, int32_t cardIndex = 0)
    {
        // Resetting the unique_ptr destroys the previous presenter, so a reference returned by an
        // earlier Make must not be used after the next one.
        presenter = std::make_unique<RadioPanelPresenter>(card, radio, cardIndex, cardIndex * 2 + radio);
        presenter->BuildRadioPanelMenus();
        return *presenter;
    }
    FakePanelCard card;
    std::unique_ptr<RadioPanelPresenter> presenter;
};

// Radio 1 of card index 2 is stream 5, and the caption shows both numbers counted from 1. The
// negative list ends at tag 15 at item 9, so it holds tags 6 to 15, and tags 11 to 14 are the
// hidden ones.
TEST_F(RadioPanel, MenusCarryNamesCaptionsTagsAndHideTheMissingSlopes)
{
    // Without the user AGC modification the User Defined entry is hidden; the rebuild at the end
    // shows that turning it on makes the entry visible again.
    card.record.HasUserAgcMod = false;
    RadioPanelPresenter p(card, 1, 2, 5);
    const RadioPanelMenus m = p.BuildRadioPanelMenus();
    EXPECT_EQ(m.CardRadioCaption, "QM-48 Card 3 Radio 2");
    ASSERT_EQ(m.Modulation.size(), 7u);
    EXPECT_EQ(m.Modulation[6].Name, "SubMenuModulationType6");
    EXPECT_EQ(m.Modulation[6].Caption, "Multi H");
    ASSERT_EQ(m.IfBw.size(), 8u);
    EXPECT_EQ(m.IfBw[0].Name, "SubMenuIfBw0");
    EXPECT_EQ(m.IfBw[0].Caption, "0.20");   // 200 kHz in MHz
    EXPECT_EQ(m.IfBw[7].Caption, "1.60");
    ASSERT_EQ(m.AgcTc.size(), 8u);
    EXPECT_EQ(m.AgcTc[3].Name, "SubMenuAgcTc3");
    EXPECT_EQ(m.AgcTc[3].Caption, "40.0");
    EXPECT_EQ(m.AgcTc[3].Tag, 3);
    ASSERT_EQ(m.PositiveSlopes.size(), 6u);
    ASSERT_EQ(m.NegativeSlopes.size(), 10u);
    EXPECT_EQ(m.PositiveSlopes[0].Caption, "-4V to 0V");
    EXPECT_EQ(m.NegativeSlopes[0].Caption, "0V to -4V");
    EXPECT_EQ(m.NegativeSlopes[9].Name, "SubMenuAgcSlope15");
    EXPECT_EQ(m.NegativeSlopes[9].Caption, "+4V to -4V");
    for (const RadioPanelMenuItem& item : m.NegativeSlopes)
        EXPECT_EQ(item.Hidden, item.Tag >= 11 && item.Tag <= 14) << item.Tag;
    EXPECT_FALSE(m.UserDefinedVisible);
    card.record.HasUserAgcMod = true;
    EXPECT_TRUE(p.BuildRadioPanelMenus().UserDefinedVisible);
}

// The groups split the table at 1000 and 2000 Hz, and AmLpGroupLast holds the index of each
// group's last filter: 8, 18 and 31, with 0 for the empty fourth group.
TEST_F(RadioPanel, AmFiltersFallIntoTheirGroupsAndTheSelectedOneIsChecked)
{
    // The default table has 100 Hz steps from 100 to 3200 Hz.
    RadioPanelPresenter& p = Make();
    RadioPanelMenus m = p.BuildRadioPanelMenus();
    EXPECT_EQ(m.AmLpGroups[0].size(), 9u);    // 100..900
    EXPECT_EQ(m.AmLpGroups[1].size(), 10u);   // 1000..1900
    EXPECT_EQ(m.AmLpGroups[2].size(), 13u);   // 2000..3200
    EXPECT_TRUE(m.AmLpGroups[3].empty());
    EXPECT_EQ(p.AmLpGroupLast, (std::array<int32_t, 4>{8, 18, 31, 0}));
    EXPECT_EQ(m.AmLpGroups[1][0].Name, "SubMenuAmLopassFilter9");
    EXPECT_EQ(m.AmLpGroups[1][0].Caption, "1000");
    // Trace: filter 12 is 1300 Hz; group 0 holds indices 0 to 8, so 12 - 9 = 3 gives item 3 of
    // group 1.
    Setup().AmLoPassFilterSelected = 12;
    const RadioPanelView v = p.RefreshRadioPanel();
    EXPECT_EQ(v.AmLpChecked.Group, 1);
    EXPECT_EQ(v.AmLpChecked.Item, 3);
    EXPECT_EQ(v.AmLpText, "1300");

    // A table without low filters leaves the first group empty: filter 0 is still found in the
    // second group, not in the empty first one.
    for (int32_t i = 0; i < AmLpfCount; ++i)
        card.record.Capability[0].AmLpfHz[i] = 1000 + 100 * i;
    // The table changed, so the menus must be rebuilt before the next refresh. Filters now start
    // at 1000 Hz, so indices 0 to 9 fill group 1 and index 10, at 2000 Hz, opens group 2.
    m = p.BuildRadioPanelMenus();
    EXPECT_TRUE(m.AmLpGroups[0].empty());
    Setup().AmLoPassFilterSelected = 0;
    MenuCheck c = p.RefreshRadioPanel().AmLpChecked;
    EXPECT_EQ(c.Group, 1);
    EXPECT_EQ(c.Item, 0);
    Setup().AmLoPassFilterSelected = 10;   // 2000 Hz
    c = p.RefreshRadioPanel().AmLpChecked;
    EXPECT_EQ(c.Group, 2);
    EXPECT_EQ(c.Item, 0);
}

// The caption is built from the card and radio numbers counted from 1, the setup file's stem, a
// leading "*" once the setup is edited, and " INVALID" after the radio number while the card is
// not valid.
TEST_F(RadioPanel, CaptionNamesCardRadioAndFileAndMarksEditsAndInvalidCards)
{
    card.setupFile = "/root/User/SetupFiles/TRACK1.QM48P3";
    RadioPanelPresenter& p = Make(1, 0);
    const std::string base = "Qm48P3 Card 1 Radio 2  TRACK1";
    EXPECT_EQ(p.UpdateRadioPanelCaption(), base);
    // Marking the setup edited does two things: it sets the caption's "*" and flags stream 1 (card
    // 0, radio 1) through the card.
    p.MarkRadioSetupEdited();
    EXPECT_EQ(p.UpdateRadioPanelCaption(), "*" + base);
    EXPECT_EQ(card.calls.back(), "MarkStreamFlag(1)");
    card.record.CardValid = false;
    EXPECT_EQ(p.UpdateRadioPanelCaption(), "*Qm48P3 Card 1 Radio 2 INVALID  TRACK1");
    EXPECT_EQ(p.RefreshRadioPanel().WindowColor, panelcolor::Grey);
    card.record.CardValid = true;
    RadioPanelColors colors;
    // Any distinctive value serves; once the card is valid again the window takes the background
    // colour set through SetColors.
    colors.Background = 0x00123456u;
    p.SetColors(colors);
    EXPECT_EQ(p.RefreshRadioPanel().WindowColor, 0x00123456u);

    // A card index outside the records: a grey panel that says so, and handlers that do not crash.
    RadioPanelPresenter outside(card, 0, MaxCards, MaxStreams);
    // The fake gives no record for card index MaxCards, so the refresh falls back to grey. The
    // three handlers below are only called to show they return without a record; their results are
    // not checked.
    outside.BuildRadioPanelMenus();
    EXPECT_EQ(outside.RefreshRadioPanel().WindowColor, panelcolor::Grey);
    EXPECT_NE(outside.UpdateRadioPanelCaption().find(" INVALID"), std::string::npos);
    outside.IfBwItemClick(2);
    outside.ScrollBarAmGainChange(5);
    outside.MenuSetHotRSSIClick(0, 100);
}

// Each case gives the shown text and the check mark's group and item. Tags 0 to 5 are items of the
// positive group 0, and tags from 6 are items of group 1 (8 gives item 2, 15 gives item 9). A bad
// readback only spoils the text, while a selection that is missing (12, a hidden tag) or negative
// clears the check mark too.
TEST_F(RadioPanel, SlopeTextFollowsSelectionReadbackAndUserSlope)
{
    RadioPanelPresenter& p = Make();
    Setup().UserAgcSlopeMode = false;
    struct Case {
        bool simulate;
        int32_t selected, readback;
        const char* text;
        int32_t group, item;
    } cases[] = {
        {true, 0, 9, "-4V to 0V", 0, 0},
        {true, 5, 0, "-4V to +4V", 0, 5},
        {true, 8, 0, "+2V to 0V", 1, 2},
        {true, 15, 0, "+4V to -4V", 1, 9},
        {false, 2, 9, "+4V to 0V", 0, 2},    // a real card: what it reports
        {false, 2, 16, "INVALID", 0, 2},     // a report outside the list
        {true, 12, 0, "INVALID", -1, -1},    // a slope that does not exist checks nothing
        {true, -1, 0, "INVALID", -1, -1},
    };
    for (const Case& c : cases) {
        card.simulate = c.simulate;
        Setup().AgcOutputSlopeSelected = c.selected;
        Status().AgcSlopeReadback = c.readback;
        const RadioPanelView v = p.RefreshRadioPanel();
        EXPECT_EQ(v.SlopeText, c.text) << c.selected;
        EXPECT_EQ(v.SlopeChecked.Group, c.group) << c.selected;
        EXPECT_EQ(v.SlopeChecked.Item, c.item) << c.selected;
        EXPECT_FALSE(v.UserDefinedChecked);
    }

    Setup().UserAgcSlopeMode = true;
    // Trace: the dBm values -10 and -70 span 60 dB and the voltages 2.0 and -3.0 span 5 V, and 60
    // / 5 gives the 12.0 dBm/V shown. The text lists the lower voltage first.
    Setup().UserAgcSlopeInfo = {-10, -70, 2.0, -3.0};
    RadioPanelView v = p.RefreshRadioPanel();
    EXPECT_EQ(v.SlopeText, "User -3.0 to 2.0   [12.0 dBm/V]");
    EXPECT_TRUE(v.UserDefinedChecked);
    EXPECT_EQ(v.SlopeChecked.Group, -1);
    // With both voltages equal the slope shows 0.0 rather than dividing by a zero span.
    Setup().UserAgcSlopeInfo = {-10, -70, 1.5, 1.5};
    EXPECT_EQ(p.RefreshRadioPanel().SlopeText, "User 1.5 to 1.5   [0.0 dBm/V]");
}

// The expected call order is the point: user slope mode goes off on the card before the preset
// slope is sent, and marking the stream comes last.
TEST_F(RadioPanel, ChoosingASlopeSwitchesUserSlopeOffFirst)
{
    RadioPanelPresenter& p = Make();
    Setup().UserAgcSlopeMode = true;
    p.AgcSlopeItemClick(3);
    EXPECT_FALSE(Setup().UserAgcSlopeMode);
    EXPECT_EQ(Setup().AgcOutputSlopeSelected, 3);
    EXPECT_EQ(card.calls, (std::vector<std::string>{"SetUserAgcSlopeMode(0)", "SetAgcSlope(3)", "MarkStreamFlag(0)"}));
    EXPECT_EQ(p.Edited, 1);
}

// Each index sits just outside its list: 8 time constants (0 to 7), 7 modulations (0 to 6), AM
// filters 0 to 31, an external reference of 7.0 MHz that is no menu value, and band 9. Band 0's
// inversion flag is set to show that an invalid band lights no lamp at all.
TEST_F(RadioPanel, IndexesOutsideTheirListsShowInvalidAndCheckNothing)
{
    RadioPanelPresenter& p = Make();
    Setup().TcSelected = 8;
    Setup().IfBwFilterSelected = -1;
    Setup().ModulationType = 7;
    Setup().ViterbiRate = 4;
    Setup().AmLoPassFilterSelected = 32;
    Setup().CifTuningMode = 2;
    Setup().ExtRefFreqMhz = 7.0;
    Setup().FreqBandSelected = 9;
    card.record.Capability[0].SpectralInversion[0] = true;
    const RadioPanelView v = p.RefreshRadioPanel();
    EXPECT_EQ(v.AgcTimeText, "INVALID");
    EXPECT_EQ(v.AgcTcChecked, -1);
    EXPECT_EQ(v.IfBwText, "INVALID");
    EXPECT_EQ(v.IfBwChecked, -1);
    EXPECT_EQ(v.ModulationText, "INVALID");
    EXPECT_EQ(v.ModulationChecked, -1);
    EXPECT_EQ(v.ViterbiText, "INVALID");
    EXPECT_EQ(v.ViterbiChecked, -1);
    EXPECT_EQ(v.AmLpText, "INVALID");
    EXPECT_EQ(v.AmLpChecked.Group, -1);
    EXPECT_EQ(v.CifModeText, "INVALID");
    EXPECT_FALSE(v.CifTranslatedChecked || v.CifDirectChecked);
    EXPECT_EQ(v.ExtRefChecked, -1);
    for (bool lamp : v.InversionLampVisible)
        EXPECT_FALSE(lamp);
}

// Worked values: IF filter 4 of 0.20 to 1.60 MHz is 1.00 MHz, time constant 2 is 20.0 ms, and an
// external reference of 20 MHz is menu item 2. The strength -65.4 rounds to -65. Digipot 42 is
// both the scroll position and the level text, but only while gain is manual; automatic gain shows
// "Auto" and hides the scroll bar.
TEST_F(RadioPanel, ValuesOfARefresh)
{
    RadioPanelPresenter& p = Make();
    RadioSetupRecord& s = Setup();
    RadioStatusRecord& st = Status();
    s.BitRate = 2500000;
    s.BiPhaseCode = true;
    s.ModulationType = ModulationSoqpsk;
    s.SignalBwRatioConstant = 1.5;
    s.ViterbiRate = ViterbiOneHalf;
    s.TcSelected = 2;
    s.IfBwFilterSelected = 4;
    s.LimitedOutputMode = false;
    s.DigitalAgcMode = DigitalAgcLinear;
    s.ExtRefFreqMhz = 20.0;
    s.ManGainControl = true;
    s.DigipotValue = 42;
    s.AmLoPassFilterSelected = 0;
    s.AmOutputInverted = true;
    s.FreqMhz = 2250.5;
    s.FreqBandSelected = 2;
    // Inversion is set only for band 2, the selected band, so exactly lamp 2 is visible.
    card.record.Capability[0].SpectralInversion[2] = true;
    st.AuxConfigSwitch = AuxSw2_4;
    st.IntRefReadback = false;
    st.RefPllLock = true;
    st.Lo1Lock = false;
    st.Lo2Lock = true;
    st.AmIndexPct = 33;
    st.AmFreqHz = 9500;
    st.RssiDbm = -65.4;
    const RadioPanelView v = p.RefreshRadioPanel();
    EXPECT_EQ(v.BitRateText, "2500000");
    EXPECT_EQ(v.PcmCodeText, "Non-NRZ");
    EXPECT_TRUE(v.NonNrzChecked);
    EXPECT_FALSE(v.NrzChecked);
    EXPECT_EQ(v.ModulationText, "SOQPSK");
    EXPECT_EQ(v.ModulationChecked, 4);
    EXPECT_EQ(v.RatioConstantText, "1.50");
    EXPECT_EQ(v.ViterbiText, "1/2");
    EXPECT_EQ(v.AgcTimeText, "20.0 msecs");
    EXPECT_EQ(v.IfBwText, "1.00 MHz");
    EXPECT_EQ(v.OutputSelectText, "DAGC Out");
    EXPECT_TRUE(v.DagcOutChecked);
    EXPECT_EQ(v.DagcProfileText, "DAGC Linear");
    EXPECT_EQ(v.ExtRefChecked, 2);
    EXPECT_EQ(v.RefText, "Ext");
    EXPECT_TRUE(v.RefExternalChecked);
    EXPECT_EQ(v.SwitchChecked, (std::array<bool, 4>{false, false, false, true}));   // "SW2-4" is bit 3
    EXPECT_EQ(v.InversionLampVisible, (std::array<bool, 4>{false, false, true, false}));
    EXPECT_EQ(v.RefPllLamp, LampColor::Lime);
    EXPECT_EQ(v.Lo1Lamp, LampColor::Yellow);
    EXPECT_EQ(v.Lo2Lamp, LampColor::Lime);
    EXPECT_EQ(v.FreqText, "2250.50 MHz");
    EXPECT_EQ(v.StrengthText, "-65 dBm");
    EXPECT_EQ(v.AmIndexText, "33.0");
    EXPECT_EQ(v.AmFreqText, "9500");
    EXPECT_EQ(v.AmLpText, "100");
    EXPECT_TRUE(v.InvertAmChecked);
    EXPECT_TRUE(v.ScrollVisible);
    EXPECT_EQ(v.ScrollPosition, 42);
    EXPECT_EQ(v.AmLevelText, "42");
    EXPECT_TRUE(v.GainManualChecked);
    s.ManGainControl = false;
    const RadioPanelView automatic = p.RefreshRadioPanel();
    EXPECT_EQ(automatic.AmLevelText, "Auto");
    EXPECT_FALSE(automatic.ScrollVisible);
    EXPECT_TRUE(automatic.GainAutoChecked);
}

// In translated mode the shown frequency is 3550 MHz above the stored 1000 MHz; direct mode shows
// the stored value itself.
TEST_F(RadioPanel, CifFrequencyShowsItsCBandValueInTranslatedMode)
{
    RadioPanelPresenter& p = Make();
    Setup().FreqMhz = 1000.0;
    Setup().CifTuningMode = CifTranslatedCBand;
    EXPECT_EQ(p.RefreshRadioPanel().FreqText, "4550.00 MHz");
    Setup().CifTuningMode = CifDirect;
    EXPECT_EQ(p.RefreshRadioPanel().FreqText, "1000.00 MHz");
}

TEST_F(RadioPanel, StrengthAndGauge)
{
    RadioPanelPresenter& p = Make();
    struct Case {
        double dbm;
        const char* text;
        int32_t progress;
    } cases[] = {{-65.4, "-65 dBm", 34}, {-120.0, "-120 dBm", 0}, {-100.5, "-101 dBm", 0},
                 {-0.5, "-1 dBm", 99}, {5.0, "5 dBm", 100}, {-1e300, nullptr, 0}};
    for (const Case& c : cases) {
        Status().RssiDbm = c.dbm;
        const RadioPanelStrengthView v = p.RefreshRadioPanelStrength();
        if (c.text != nullptr) {
            EXPECT_EQ(v.StrengthText, c.text) << c.dbm;
        }
        EXPECT_EQ(v.GaugeProgress, c.progress) << c.dbm;
        EXPECT_EQ(v.StripValue, c.dbm);
    }
}

// A radio without readings shows none that could pass for live, in the full refresh and in the
// per-tick ones alike: its strength gives way to words, the gauge is empty and the strip chart
// gets no point, its lamps are red and its AM readings "---". Its settings stay on show, but an
// unopened radio has no frequency to show.
TEST_F(RadioPanel, ARadioWithoutReadingsShowsNoneThatLooksLive)
{
    // NotAnswering keeps the frequency and IF bandwidth on show, while NotOpened replaces them
    // with "---". The AGC time stays on show in both cases, and every reading, lamp and gauge is
    // blanked in all three refresh kinds.
    RadioPanelPresenter& p = Make();
    Setup().FreqMhz = 2250.5;
    Setup().TcSelected = 2;
    Setup().DeltaRssiMode = true;
    Status().RssiDbm = -40.0;
    Status().RefPllLock = Status().Lo1Lock = Status().Lo2Lock = true;
    Status().AmIndexPct = 33;
    Status().AmFreqHz = 9500;
    const struct {
        RadioAnswer answer;
        const char *strength, *freq, *ifBw;
    } cases[] = {
        {RadioAnswer::NotAnswering, "Not answering", "2250.50 MHz", "0.20 MHz"},
        {RadioAnswer::NotOpened, "Not opened", "---", "---"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strength);
        card.answer = c.answer;
        const RadioPanelView v = p.RefreshRadioPanel();
        EXPECT_EQ(v.StrengthText, c.strength);
        EXPECT_EQ(v.FreqText, c.freq);
        EXPECT_EQ(v.IfBwText, c.ifBw);
        EXPECT_EQ(v.AgcTimeText, "20.0 msecs");
        EXPECT_EQ(v.RefPllLamp, LampColor::Red);
        EXPECT_EQ(v.Lo1Lamp, LampColor::Red);
        EXPECT_EQ(v.Lo2Lamp, LampColor::Red);
        EXPECT_EQ(v.AmIndexText, "---");
        EXPECT_EQ(v.AmFreqText, "---");
        const RadioPanelAmView am = p.RefreshRadioPanelAm();
        EXPECT_EQ(am.StrengthText, c.strength);
        EXPECT_EQ(am.AmIndexText, "---");
        EXPECT_EQ(am.AmFreqText, "---");
        EXPECT_EQ(am.DeltaText, "dRssi ---");
        const RadioPanelStrengthView strength = p.RefreshRadioPanelStrength();
        EXPECT_EQ(strength.StrengthText, c.strength);
        EXPECT_EQ(strength.GaugeProgress, 0);
        EXPECT_FALSE(strength.StripFed);
    }
    // Back to a live radio: -40 dBm gives a gauge of 100 - 40 = 60, and the strip chart is fed
    // again.
    card.answer = RadioAnswer::Answers;
    EXPECT_EQ(p.RefreshRadioPanel().StrengthText, "-40 dBm");
    EXPECT_EQ(p.RefreshRadioPanel().Lo1Lamp, LampColor::Lime);
    const RadioPanelStrengthView live = p.RefreshRadioPanelStrength();
    EXPECT_EQ(live.GaugeProgress, 60);
    EXPECT_TRUE(live.StripFed);
}

// The program's panels ask the card access object, read through its pointer; in playback the
// readings are the server's, whatever the cards do.
TEST(RadioPanelCardAccess, AnswersAreTheCardObjectsExceptInPlayback)
{
    // A library path that does not exist keeps every card unopened, so the first answer is
    // NotOpened.
    CardClassPlaces places;
    places.LibraryPath = places.FallbackLibraryPath = "/nonexistent/Qm48P3_Dll.so";
    progqm48class* cards = new progqm48class(places);
    // The access object keeps the address of the local pointer, not the object. Deleting the
    // object and nulling that pointer further down is seen by the access object, which then
    // answers NotOpened.
    CardClassRadioPanelCard access(&cards);
    EXPECT_EQ(access.Answers(0, 0), RadioAnswer::NotOpened);   // no library: no card opened
    // PlaybackMode is program-wide state, so it is cleared again before the test ends; otherwise
    // it would leak into later tests. The EXPECT in between does not abort the test, so the reset
    // always runs.
    PlaybackMode = true;
    EXPECT_EQ(access.Answers(0, 0), RadioAnswer::Answers);
    PlaybackMode = false;
    delete cards;
    cards = nullptr;
    EXPECT_EQ(access.Answers(0, 0), RadioAnswer::NotOpened);
}

// Three distinct colours tell apart which one the view picked: Value for a normal reading,
// StatusData when the AM area is hidden, and GaugeBar for the bar outside delta mode.
TEST_F(RadioPanel, AmIndexTurnsYellowFromSeventyPercentWhileTheAmAreaIsShown)
{
    RadioPanelPresenter& p = Make();
    RadioPanelColors colors;
    colors.Value = 0x00AAAAAAu;
    colors.StatusData = 0x00BBBBBBu;
    colors.GaugeBar = 0x00CCCCCCu;
    p.SetColors(colors);
    Setup().DeltaRssiMode = false;
    Status().AmIndexPct = 70;
    RadioPanelAmView v = p.RefreshRadioPanelAm();
    EXPECT_EQ(v.AmIndexText, "70");
    EXPECT_EQ(v.AmIndexColor, panelcolor::Yellow);
    EXPECT_EQ(v.GaugeBarColor, 0x00CCCCCCu);
    EXPECT_FALSE(v.DeltaShown);
    Status().AmIndexPct = 69;
    EXPECT_EQ(p.RefreshRadioPanelAm().AmIndexColor, 0x00AAAAAAu);
    // With the AM area hidden the index is shown with one decimal and in the status colour, and 69
    // no longer triggers the yellow warning.
    p.AmAreaShown = false;
    v = p.RefreshRadioPanelAm();
    EXPECT_EQ(v.AmIndexText, "69.0");
    EXPECT_EQ(v.AmIndexColor, 0x00BBBBBBu);
}

// The first click both switches delta mode on and counts as an edit. The hot point is stored as
// the current strength, and the marker position is worked out from the gauge's left edge and
// width.
TEST_F(RadioPanel, DeltaModeShowsTheDifferenceToTheHotPointInYellow)
{
    RadioPanelPresenter& p = Make();
    Setup().DeltaRssiMode = false;
    EXPECT_FALSE(p.RefreshRadioPanel().DeltaVisible);
    p.MenuDeltaRSSIModeClick();
    EXPECT_TRUE(Setup().DeltaRssiMode);
    EXPECT_EQ(p.Edited, 1);
    Status().RssiDbm = -70.0;
    // The marker on a gauge at 10 with 200 pixels: 70 of 100 dB below its right end.
    EXPECT_EQ(p.MenuSetHotRSSIClick(10, 200), 10 + 200 - 140);
    EXPECT_EQ(Setup().HotRssiDbm, -70.0);
    Status().RssiDbm = -60.0;
    // Delta is the current strength minus the hot point: -60 - (-70) = 10.0 dBm, and the gauge bar
    // turns yellow in this mode.
    const RadioPanelAmView v = p.RefreshRadioPanelAm();
    EXPECT_TRUE(v.DeltaShown);
    EXPECT_EQ(v.DeltaText, "dRssi 10.0 dBm");
    EXPECT_EQ(v.GaugeBarColor, panelcolor::Yellow);
    EXPECT_TRUE(p.RefreshRadioPanel().DeltaVisible);
    // A strength above 0 dBm clamps the marker to the gauge's right end, 10 + 200 = 210.
    Status().RssiDbm = 20.0;   // held at the gauge's right end
    EXPECT_EQ(p.MenuSetHotRSSIClick(10, 200), 210);
}

// The refresh reads zero and freeze from the card and writes them into the setup record. With zero
// active, the freeze button is released and disabled, its caption turns black, and the slope menu
// is disabled.
TEST_F(RadioPanel, AgcZeroReleasesAndDisablesFreezeAndTheSlopeMenu)
{
    RadioPanelPresenter& p = Make();
    card.freeze = true;
    RadioPanelView v = p.RefreshRadioPanel();
    EXPECT_TRUE(v.FreezeDown);
    EXPECT_TRUE(v.FreezeEnabled);
    EXPECT_EQ(v.FreezeCaptionColor, panelcolor::Red);
    EXPECT_FALSE(v.ZeroDown);
    EXPECT_TRUE(v.SlopeMenuEnabled);
    EXPECT_TRUE(Setup().AgcFreezeEnabled);
    card.zero = true;
    v = p.RefreshRadioPanel();
    EXPECT_FALSE(v.FreezeDown);
    EXPECT_FALSE(v.FreezeEnabled);
    EXPECT_EQ(v.FreezeCaptionColor, panelcolor::Black);
    EXPECT_TRUE(v.ZeroDown);
    EXPECT_EQ(v.ZeroCaptionColor, panelcolor::Red);
    EXPECT_FALSE(v.SlopeMenuEnabled);
    EXPECT_TRUE(Setup().AgcZeroEnabled);
}

// Each handler stores the new value, calls the card, then marks stream 3, and each click raises
// Edited from 0 to 1. Menu item 3 of the external references is 25 MHz, one item after the 20 MHz
// checked in the refresh test.
TEST_F(RadioPanel, HandlersStoreCallTheCardAndMarkTheStream)
{
    RadioPanelPresenter& p = Make(1, 1);   // stream 3
    struct Case {
        std::function<void()> click;
        std::string call;
        std::function<bool()> stored;
    } cases[] = {
        {[&] { p.IfBwItemClick(5); }, "SetupQm48Bw(5)", [&] { return Setup(1).IfBwFilterSelected == 5; }},
        {[&] { p.AgcTcItemClick(6); }, "SetupQm48Tc(6)", [&] { return Setup(1).TcSelected == 6; }},
        {[&] { p.AmLpItemClick(20); }, "SetupAmLoPassFilter(20)", [&] { return Setup(1).AmLoPassFilterSelected == 20; }},
        {[&] { p.MenuRefClick(false); }, "SetInternalReference(0)", [&] { return !Setup(1).IntRef; }},
        {[&] { p.MenuExtRefClick(3); }, "SetupQm48ExtRefFreq(25)", [&] { return Setup(1).ExtRefFreqMhz == 25.0; }},
        {[&] { p.OutputSelectClick(true); }, "SetLimitedOutputMode(1)", [&] { return Setup(1).LimitedOutputMode; }},
        {[&] { p.DagcProfileClick(1); }, "SetDigitalAgcMode(1)", [&] { return Setup(1).DigitalAgcMode == 1; }},
        {[&] { p.SpeedButtonAgcFreezeClick(true); }, "SetAgcFreezeEnable(1)", [&] { return Setup(1).AgcFreezeEnabled; }},
        {[&] { p.SpeedButtonAgcZeroClick(true); }, "SetAgcZeroEnable(1)", [&] { return Setup(1).AgcZeroEnabled; }},
        {[&] { p.CheckBoxAmOutInvertedClick(true); }, "SetAmOutputInverted(1)", [&] { return Setup(1).AmOutputInverted; }},
        {[&] { p.MenuOutputGainAutoClick(); }, "SetAmGainPotBoardDefault(0)", [&] { return !Setup(1).ManGainControl; }},
    };
    for (const Case& c : cases) {
        card.calls.clear();
        p.Edited = 0;
        c.click();
        EXPECT_EQ(card.calls, (std::vector<std::string>{c.call, "MarkStreamFlag(3)"})) << c.call;
        EXPECT_TRUE(c.stored()) << c.call;
        EXPECT_EQ(p.Edited, 1) << c.call;
    }
    card.calls.clear();
    // The AM data view starts shown and the click hides it. It changes only the panel, so the card
    // gets no setting call, but the stream is still marked.
    p.MenuViewAMDataClick();
    EXPECT_FALSE(p.AmAreaShown);
    EXPECT_FALSE(p.RefreshRadioPanel().ViewAmChecked);
    EXPECT_EQ(card.calls, (std::vector<std::string>{"MarkStreamFlag(3)"}));
}

// A setting the card did not take leaves the record, and with it the panel, the data area and the
// setup files, as it was; the stream is still marked, so the panel shows the old value again.
TEST_F(RadioPanel, ASettingTheCardRefusesLeavesTheRecordAsItWas)
{
    // Shown is set because the gain scroll bar ignores changes before the first show; without it
    // that click would make no card call. Each toggle click flips the current value, so every
    // handler asks the card for a change.
    RadioPanelPresenter& p = Make(1, 1);
    p.Shown = 1;
    const std::function<void()> clicks[] = {
        [&] { p.IfBwItemClick(5); },       [&] { p.AgcTcItemClick(6); },
        [&] { p.AmLpItemClick(20); },      [&] { p.MenuRefClick(!Setup(1).IntRef); },
        [&] { p.MenuExtRefClick(3); },     [&] { p.OutputSelectClick(!Setup(1).LimitedOutputMode); },
        [&] { p.DagcProfileClick(1); },    [&] { p.CheckBoxAmOutInvertedClick(!Setup(1).AmOutputInverted); },
        [&] { p.AgcSlopeItemClick(9); },   [&] { p.ScrollBarAmGainChange(37); },
    };
    // With user slope already off, the slope click's only setting call is SetAgcSlope, so the
    // comparison covers that refused call alone.
    Setup(1).UserAgcSlopeMode = false;   // the slope menu turns it off on its own
    card.refuse = true;
    for (size_t i = 0; i < std::size(clicks); ++i) {
        SCOPED_TRACE(i);
        const RadioSetupRecord before = Setup(1);
        card.calls.clear();
        clicks[i]();
        // The whole setup record must match, byte for byte, the copy taken before the click.
        EXPECT_EQ(std::memcmp(&before, &Setup(1), sizeof before), 0);
        ASSERT_FALSE(card.calls.empty());
        EXPECT_EQ(card.calls.back(), "MarkStreamFlag(3)");
    }
}

// A change is ignored while Shown is 0 or Refreshing is set, so a refresh that moves the controls
// sends nothing to the card. Switching to manual gain returns the stored digipot value, 17, for
// the scroll bar, and only then is a change accepted.
TEST_F(RadioPanel, GainScrollBarAndCheckBoxIgnoreTheEventsARefreshCauses)
{
    RadioPanelPresenter& p = Make();
    Setup().DigipotValue = 17;
    EXPECT_FALSE(p.ScrollBarAmGainChange(30));   // before the first show
    p.Shown = 1;
    p.Refreshing = 1;
    EXPECT_FALSE(p.ScrollBarAmGainChange(30));
    EXPECT_FALSE(p.CheckBoxAmOutInvertedClick(true));
    EXPECT_TRUE(card.calls.empty());
    EXPECT_EQ(Setup().DigipotValue, 17);
    p.Refreshing = 0;
    EXPECT_EQ(p.MenuOutputGainManualClick(), 17);
    EXPECT_TRUE(Setup().ManGainControl);
    EXPECT_TRUE(p.ScrollBarAmGainChange(30));
    EXPECT_EQ(Setup().DigipotValue, 30);
    EXPECT_EQ(card.calls, (std::vector<std::string>{"SetupQm48Digipot(30)", "MarkStreamFlag(0)"}));
}

// Radio 0 is given downconverter index 1, and 1000 MHz is a C-IF frequency, so the mode and lamp
// are shown. Each case builds a fresh presenter because status is kept between slow reads, and a
// presenter reused across cases could show an earlier case's status.
TEST_F(RadioPanel, DownconverterModeAndLampFromItsStatus)
{
    card.qm48cOfRadio[0] = 1;
    RadioPanelPresenter& p = Make();
    Setup().FreqMhz = 1000.0;   // a C-IF value
    struct Case {
        bool callOk, comm, down, lock;
        const char* text;
        LampColor lamp;
        bool lampVisible;
    } cases[] = {
        {true, true, true, true, "DnCvt", LampColor::Lime, true},
        {true, true, true, false, "DnCvt", LampColor::Yellow, true},
        {true, true, false, true, "Bypass", LampColor::Lime, false},
        {true, false, true, true, "INVALID", LampColor::Red, true},
        {false, true, true, true, "INVALID", LampColor::Red, true},
    };
    for (const Case& c : cases) {
        card.qCallOk = c.callOk;
        card.qComm = c.comm;
        card.qDown = c.down;
        card.qLock = c.lock;
        RadioPanelPresenter fresh(card, 0, 0, 0);
        fresh.BuildRadioPanelMenus();
        const RadioPanelView v = fresh.RefreshRadioPanel();
        EXPECT_TRUE(v.Qm48cModeVisible);
        EXPECT_EQ(v.Qm48cModeText, c.text);
        EXPECT_EQ(v.Qm48cLamp, c.lamp);
        EXPECT_EQ(v.Qm48cLampVisible, c.lampVisible);
    }
    // Outside C-IF frequencies neither the downconverter mode nor the CIF tuning mode is shown.
    Setup().FreqMhz = 2250.0;   // not C-IF: no downconverter display
    EXPECT_FALSE(p.RefreshRadioPanel().Qm48cModeVisible);
    EXPECT_FALSE(p.RefreshRadioPanel().CifModeVisible);
}

// Together with the next check the count fixes the cadence: 100 ticks giving 20 reads means a read
// every 5 ticks. A refresh without a tick reads nothing, so the 10 handler refreshes leave the
// count at 20.
TEST_F(RadioPanel, DownconverterStatusIsReadOnTheSlowCadenceOnly)
{
    card.qm48cOfRadio[0] = 0;
    RadioPanelPresenter& p = Make();
    Setup().FreqMhz = 1000.0;
    for (int tick = 0; tick < 100; ++tick)
        p.RefreshRadioPanel(true);
    EXPECT_EQ(card.statusReads, 100 / RadioPanelPresenter::Qm48cStatusTicks);
    // Handlers refresh from what is known.
    for (int i = 0; i < 10; ++i)
        p.RefreshRadioPanel(false);
    EXPECT_EQ(card.statusReads, 20);
    card.qComm = false;   // the next slow read shows the lost link
    // Five more ticks reach the next slow read, which picks up the lost link; the refresh after it
    // shows INVALID.
    for (int tick = 0; tick < 5; ++tick)
        p.RefreshRadioPanel(true);
    EXPECT_EQ(p.RefreshRadioPanel().Qm48cModeText, "INVALID");
}

// Make(1) replaces the radio 0 presenter, so the AGC zero checks run against radio 1. Their result
// follows HasAgcZeroMod alone.
TEST_F(RadioPanel, OnlyRadioZeroShowsTheReferenceAndAgcZeroNeedsTheModification)
{
    card.record.HasAgcZeroMod = false;
    EXPECT_TRUE(Make(0).ReferenceVisible());
    EXPECT_FALSE(Make(1).ReferenceVisible());
    EXPECT_FALSE(presenter->AgcZeroButtonVisible());
    card.record.HasAgcZeroMod = true;
    EXPECT_TRUE(presenter->AgcZeroButtonVisible());
}

}  // namespace
