// The quick-status rows and the downconverter port dialog: what each shows and which links it
// closes and opens, without a screen.
#include "app/core/progqm48class.h"
#include "app/core/programstate.h"
#include "app/core/qm48c232configmodel.h"
#include "app/windows/quickstatusrows.h"
#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "common/core/inifile.h"
#include "common/core/moxerrorlog.h"
#include "common/gui/gauge.h"
#include "receiver/qm48hostapi.h"
#include "sim/modelconfig.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QWidget>

#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

// ---- quick-status rows ----------------------------------------------------------------------------

class FakeSource : public QuickStatusSource {
public:
    FakeSource() { InitCardRecord(card, 0, 0); }
    CardRecord card{};
    double strength = 0.0;
    bool strengthOk = true;
    int copies = 0;

    RadioAnswer answer = RadioAnswer::Answers;
    int strengthReads = 0;

    // Counts the call, then hands out the strength only while strengthOk is set; otherwise dbm is
    // left as the caller had it and the call reports failure.
    bool GetStrength(int32_t, int32_t, double& dbm) override
    {
        ++strengthReads;
        if (strengthOk)
            dbm = strength;
        return strengthOk;
    }
    // Only card 0 has a record; any other card number yields null, which the rows show as
    // "INVALID".
    const CardRecord* Record(int32_t c) override { return c == 0 ? &card : nullptr; }
    // Counts how often a playback refresh asks the card to copy the server's values back.
    void CopyPlaybackValues(int32_t) override { ++copies; }
    RadioAnswer Answers(int32_t, int32_t) override { return answer; }
};

TEST(QuickStatusRow, LiveValuesFromTheCardAndTheSetupRecord)
{
    // Each case pairs a reading with the gauge value and strength text it must give. The gauge is
    // the reading plus 100 with the fraction dropped and no clamping: -65.37 gives 34, -120 gives
    // -20, 5.2 gives 105. The strength keeps one decimal, but a three-digit value keeps only its
    // point.
    struct Case {
        double dbm;
        int32_t progress;
        const char* strength;
    };
    const Case cases[] = {{-65.37, 34, "-65.4"}, {-100.0, 0, "-100."}, {-120.0, -20, "-120."},
                          {0.0, 100, "0.0"},     {5.2, 105, "5.2"}};
    FakeSource source;
    // 2250.125 MHz must show with two decimals as "2250.13".
    source.card.Setup[1].FreqMhz = 2250.125;
    // Filter 3 of radio 1's capability table is selected; its 800 kHz must show in MHz as "0.80".
    source.card.Setup[1].IfBwFilterSelected = 3;
    source.card.Capability[1].IfBwKhz[3] = 800.0;
    // Stream 1, card 0, radio 1: the texts come from Setup[1] of card 0, and the stream is shown
    // one-based as "2".
    const QuickStatusRowModel row(1, 0, 1);
    for (const Case& k : cases) {
        source.strength = k.dbm;
        const QuickStatusTexts t = row.RefreshLive(source);
        EXPECT_EQ(t.GaugeProgress, k.progress) << k.dbm;
        EXPECT_EQ(t.StrengthText, k.strength) << k.dbm;
        EXPECT_EQ(t.FreqText, "2250.13");
        EXPECT_EQ(t.IfBwText, "0.80");
        EXPECT_EQ(t.StreamText, "2");
    }
}

// A live row of a radio without readings shows no number that could pass for one, and asks the
// card for none: a radio that does not answer keeps its settings on show, an unopened one has
// none. In playback the row shows the server's values whatever the card does.
TEST(QuickStatusRow, ARadioWithoutReadingsShowsNoStrength)
{
    FakeSource source;
    source.card.Setup[1].FreqMhz = 2250.125;
    source.card.Setup[1].IfBwFilterSelected = 3;
    source.card.Capability[1].IfBwKhz[3] = 800.0;
    // The status record's -40 dBm differs from the card's 0.0 reading, so the playback check below
    // can tell which of the two a row shows.
    source.card.Status[1].RssiDbm = -40.0;
    source.strength = 0.0;
    const struct {
        RadioAnswer answer;
        const char *strength, *state, *freq, *ifBw;
    } cases[] = {
        {RadioAnswer::NotAnswering, "---", "no answer", "2250.13", "0.80"},
        {RadioAnswer::NotOpened, "---", "not opened", "---", "---"},
    };
    const QuickStatusRowModel row(1, 0, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        source.answer = c.answer;
        // Reset for each case, so each state is checked on its own for asking no reading.
        source.strengthReads = 0;
        QuickStatusTexts t;
        ASSERT_TRUE(row.Refresh(source, t));
        EXPECT_EQ(source.strengthReads, 0);
        EXPECT_EQ(t.StreamText, "2");
        EXPECT_EQ(t.StrengthText, c.strength);
        EXPECT_EQ(t.StateText, c.state);
        EXPECT_EQ(t.GaugeProgress, 0);
        // A radio that does not answer keeps its frequency and bandwidth on show; an unopened one
        // shows "---" for both.
        EXPECT_EQ(t.FreqText, c.freq);
        EXPECT_EQ(t.IfBwText, c.ifBw);

        // PlaybackMode is process-wide; it is set only around this refresh so the other cases and
        // tests run live.
        PlaybackMode = true;
        ASSERT_TRUE(row.Refresh(source, t));
        PlaybackMode = false;
        EXPECT_EQ(t.StrengthText, "-40.0");
        EXPECT_EQ(t.StateText, "");
    }
    source.answer = RadioAnswer::Answers;
    // Once the radio answers again, the row reads the card once and shows its 0.0 without a state
    // text.
    const QuickStatusTexts live = row.RefreshLive(source);
    EXPECT_EQ(source.strengthReads, 1);
    EXPECT_EQ(live.StrengthText, "0.0");
    EXPECT_EQ(live.StateText, "");
}

TEST(QuickStatusRow, ASelectionOutsideTheFilterTableShowsInvalid)
{
    FakeSource source;
    // -1, 8 and a very large selection all fall outside the filter table.
    for (int32_t bad : {-1, 8, 1000000}) {
        source.card.Setup[0].IfBwFilterSelected = bad;
        EXPECT_EQ(QuickStatusRowModel(0, 0, 0).RefreshLive(source).IfBwText, "INVALID");
    }
    EXPECT_EQ(QuickStatusRowModel(4, 2, 0).RefreshLive(source).FreqText, "INVALID");  // no such record
}

TEST(QuickStatusRow, PlaybackShowsTheCopiedBackRecordAndNothingWhileEnding)
{
    FakeSource source;
    source.card.Status[0].RssiDbm = -50.0;
    source.strength = -90.0;  // the card's own reading is not what playback shows
    PlaybackMode = true;
    QuickStatusTexts t;
    ASSERT_TRUE(QuickStatusRowModel(0, 0, 0).Refresh(source, t));
    // One playback refresh asks the card once to copy the server's values into its record.
    EXPECT_EQ(source.copies, 1);
    EXPECT_EQ(t.StrengthText, "-50.0");
    // The status record's -50 dBm gives gauge 50 by the same plus-100 rule as a live row.
    EXPECT_EQ(t.GaugeProgress, 50);
    // While the program ends, Refresh returns false and copies nothing, so the count stays at one.
    ProgramEnding = true;
    EXPECT_FALSE(QuickStatusRowModel(0, 0, 0).Refresh(source, t));
    ProgramEnding = false;
    PlaybackMode = false;
    EXPECT_EQ(source.copies, 1);
}

TEST(QuickStatusRow, PlaybackFrequencyOfTheServerLandsInTheSetupRecord)
{
    // The library path leads nowhere, so no card library loads; the class still offers its data
    // area.
    CardClassPlaces places;
    places.LibraryPath = "/nonexistent/Qm48P3_Dll.so";
    places.FallbackLibraryPath = places.LibraryPath;
    auto* cardClass = new progqm48class(places);
    cardClass->Cards[1].Setup[0].FreqMhz = 1500.0;  // the card is tuned elsewhere
    ASSERT_TRUE(cardClass->DataArea());
    // The server's frequency is stored under stream 2, the row's first argument, while the row
    // reads card 1, radio 0.
    cardClass->DataArea().SetParameter(2, hwdata::ParamFreqMhz, 2250.5);
    // The source keeps the address of cardClass rather than its value.
    CardClassQuickStatusSource source(&cardClass);
    PlaybackMode = true;
    QuickStatusTexts t;
    const bool refreshed = QuickStatusRowModel(2, 1, 0).Refresh(source, t);
    PlaybackMode = false;
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(t.FreqText, "2250.50");
    // The playback refresh has written the server's value over the card's own 1500 MHz.
    EXPECT_DOUBLE_EQ(cardClass->Cards[1].Setup[0].FreqMhz, 2250.5);
    // Deleting the class and clearing the variable must leave the source returning null, not a
    // freed record.
    delete cardClass;
    cardClass = nullptr;
    EXPECT_EQ(source.Record(0), nullptr);  // the pointer is read at every call
}

// The strength changes on every tick: its label must not ask the row for a new layout each
// time, as every such request wakes the event loop once more.
TEST(QuickStatusRow, ChangingTextsAskForNoLayout)
{
    // Counts LayoutRequest events reaching the row and returns false, so they still go on to it.
    struct LayoutRequests : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::LayoutRequest) ++count;
            return false;
        }
    } requests;
    // Static because QApplication keeps argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "mainwin_rows";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr)
        new QApplication(argc, argv);   // lives as long as the test process
    FakeSource source;
    QWidget owner;
    owner.resize(320, 40);
    // The row reads its values from the fake source passed last.
    auto* row = new TQm48V3QuickStatusForm(&owner, 0, 0, 0, 0, 0, "", &source);
    owner.show();
    // Events of the first show are handled before the filter goes in, so only requests the
    // refreshes below make are counted.
    QApplication::processEvents();
    row->installEventFilter(&requests);
    auto* strength = row->findChild<QLabel*>(QStringLiteral("LabelStrength"));
    ASSERT_NE(strength, nullptr);
    // The label's place after the first layout, which the refreshes must not change.
    const QRect placed = strength->geometry();
    for (int tick = 0; tick < 5; ++tick) {
        source.strength = -60.0 - tick;
        row->RefreshQuickStatus();
        QApplication::processEvents();
    }
    EXPECT_EQ(strength->text(), QStringLiteral("-64.0"));
    EXPECT_EQ(strength->geometry(), placed);
    EXPECT_EQ(requests.count, 0);
}

// On the card model with radio 2 of card 1 stuck BUSY from the start, so the library never opens
// it: its row says so in the gauge's place; radio 1's row shows its readings until the library
// reports it stuck (through the function the program exports), and again once it clears.
TEST(QuickStatusRow, OnTheModelAnUnopenedAndAStuckRadioShowNoReading)
{
    static int argc = 1;
    static char name[] = "mainwin_rows";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr)
        new QApplication(argc, argv);   // lives as long as the test process
    const std::string root = testenv::Root();
    // RootDir is a fixed-size buffer; snprintf cuts the test root to fit it and ends it with a
    // terminator.
    std::snprintf(RootDir, sizeof RootDir, "%s", root.c_str());
    const std::string cfg = sim::ModelConfigPathForRoot(root);
    // A fresh default model configuration, then board 0 is told to keep a radio busy before the
    // card class starts.
    ASSERT_TRUE(sim::CreateDefaultModelConfig(cfg));
    ASSERT_TRUE(IniWriteString(cfg, sim::ModelBoardSection(0), "StuckBusy", "2"));
    CardClassPlaces places;
    places.LibraryPath = root + "/Qm48P3_Dll.so";
    // The library is looked for in the test root first, then in the build's binary directory.
    places.FallbackLibraryPath = testenv::BinDir() + "/Qm48P3_Dll.so";
    progqm48class* cardClass = new progqm48class(places);
    ASSERT_TRUE(cardClass->CardApiLoaded);
    // The stuck radio was never opened, so its status is not valid from the start.
    ASSERT_FALSE(cardClass->Cards[0].Status[1].RadioValid);
    CardClassQuickStatusSource source(&cardClass);
    QWidget owner;
    owner.resize(320, 60);
    TQm48V3QuickStatusForm first(&owner, 0, 0, 0, 0, 0, "", &source);
    // This second row belongs to the radio that was never opened, as its "not opened" state below
    // shows.
    TQm48V3QuickStatusForm second(&owner, 0, 20, 1, 0, 1, "", &source);
    owner.show();
    first.RefreshQuickStatus();
    second.RefreshQuickStatus();
    EXPECT_EQ(second.StrengthLabel()->text(), QStringLiteral("---"));
    EXPECT_EQ(second.StateLabel()->text(), QStringLiteral("not opened"));
    EXPECT_TRUE(second.StateLabel()->isVisible());
    // The state label stands in the gauge's place: one of the two shows at a time.
    EXPECT_FALSE(second.StrengthGauge()->isVisible());
    EXPECT_EQ(second.FreqLabel()->text(), QStringLiteral("---"));
    EXPECT_EQ(second.IfBwLabel()->text(), QStringLiteral("---"));
    EXPECT_TRUE(first.StrengthGauge()->isVisible());
    EXPECT_FALSE(first.StateLabel()->isVisible());
    EXPECT_NE(first.StrengthLabel()->text(), QStringLiteral("---"));

    // The host function is looked up by name among the symbols the test program exports.
    const auto tell = reinterpret_cast<Qm48HostRadioStuckFn>(::dlsym(RTLD_DEFAULT, Qm48HostRadioStuckName));
    ASSERT_NE(tell, nullptr);
    // The setup frequency as the row formats it, taken before the radio is reported stuck, since a
    // stuck radio keeps it on show.
    const QString freq = QString::fromStdString(FormatFixed(7, 2, cardClass->Cards[0].Setup[0].FreqMhz));
    // This report marks the first row's radio stuck; the next refresh shows no reading and "no
    // answer".
    tell(0, 0, 1, 0, "SetupQm48Tc");
    first.RefreshQuickStatus();
    EXPECT_EQ(first.StrengthLabel()->text(), QStringLiteral("---"));
    EXPECT_EQ(first.StateLabel()->text(), QStringLiteral("no answer"));
    EXPECT_TRUE(first.StateLabel()->isVisible());
    EXPECT_FALSE(first.StrengthGauge()->isVisible());
    EXPECT_EQ(first.FreqLabel()->text(), freq);
    // A second report with other arguments clears it, and the readings and the gauge return.
    tell(0, 0, 0, 3, "GetAmFrequency");
    first.RefreshQuickStatus();
    EXPECT_NE(first.StrengthLabel()->text(), QStringLiteral("---"));
    EXPECT_TRUE(first.StrengthGauge()->isVisible());
    EXPECT_FALSE(first.StateLabel()->isVisible());
    delete cardClass;
    cardClass = nullptr;
}

// ---- downconverter port dialog ---------------------------------------------------------------------

class FakeLinks : public Qm48cLinkControl {
public:
    // Every link call in the order made, so tests can compare whole sequences.
    std::vector<std::string> calls;
    // Downconverter numbers that HasGoodComQm48C reports as linked.
    std::set<int32_t> good;
    void KillComQm48C(int32_t k) override { calls.push_back("kill " + std::to_string(k)); }
    bool InitComQm48C(int32_t k) override
    {
        calls.push_back("init " + std::to_string(k));
        return true;
    }
    bool HasGoodComQm48C(int32_t k) override
    {
        calls.push_back("ping " + std::to_string(k));
        return good.count(k) > 0;
    }
    bool FlashQm48cLed(int32_t k) override
    {
        calls.push_back("flash " + std::to_string(k));
        return true;
    }
    void Click() override { calls.push_back("click"); }
};

class PortDialog : public testing::Test {
protected:
    // The defaults are written into options after the model is built; the tests change options
    // later too, and the model works on those values.
    PortDialog() : model(options, links) { SetRxOptionsDefaults(options); }
    rxv2options options;
    FakeLinks links;
    Qm48cPortDialogModel model;
};

TEST_F(PortDialog, PageShowsTabsPortBaudAndLinkState)
{
    // Two downconverters, the second on port index 6 at 2,500,000 baud, and only link 1 answering
    // a ping.
    options.NumQm48cCards = 2;
    options.PortNum[1] = 6;
    options.BaudRate[1] = 2500000;
    links.good = {1};
    model.Begin();
    Qm48cPortPage page;
    // The first refresh builds one tab per downconverter; tab 0's link is not good, so its status
    // is "Invalid", the lamp red and the flash-LED button hidden.
    ASSERT_TRUE(model.RefreshQm48cPortPage(0, page));
    EXPECT_TRUE(page.TabsRebuilt);
    EXPECT_EQ(page.TabTexts, (std::vector<std::string>{"Card 1", "Card 2"}));
    EXPECT_EQ(page.SelectedTab, 0);
    EXPECT_EQ(page.StatusText, "Invalid");
    EXPECT_EQ(page.Lamp, Qm48cLamp::Red);
    EXPECT_FALSE(page.FlashLedVisible);
    EXPECT_TRUE(page.Baud57600);
    model.TabControl1Change(1);
    ASSERT_TRUE(model.RefreshQm48cPortPage(2, page));
    // A later refresh leaves the tabs as built.
    EXPECT_FALSE(page.TabsRebuilt);
    // PortIndex is the stored port number itself; the port list runs from "Port 1" at index 0 to
    // "Port 32".
    EXPECT_EQ(page.PortIndex, 6);
    EXPECT_TRUE(page.Baud2p5 && !page.Baud57600);
    EXPECT_EQ(page.StatusText, "Valid");
    EXPECT_EQ(page.Lamp, Qm48cLamp::Lime);
    EXPECT_TRUE(page.FlashLedVisible);
    EXPECT_EQ(Qm48cPortDialogModel::PortListTexts().front(), "Port 1");
    EXPECT_EQ(Qm48cPortDialogModel::PortListTexts().back(), "Port 32");
}

TEST_F(PortDialog, EachChangeRelinksTheSelectedDownconverter)
{
    options.NumQm48cCards = 2;
    model.Begin();
    model.TabControl1Change(1);
    model.ComboPortSelectChange(4);  // "Port 5"
    EXPECT_EQ(options.PortNum[1], 4);
    model.RadioBaud2p5Click();
    EXPECT_EQ(options.BaudRate[1], 2500000);
    model.RadioBaud57600Click();
    EXPECT_EQ(options.BaudRate[1], 57600);
    model.SpeedButtonPingClick();
    model.ButtonResetClick();
    model.ButtonFlashLedClick();
    // Switching tabs touches no link, each port or baud change closes and reopens the selected
    // one, and the buttons wrap their calls in clicks: ping as click, init, click; reset as click,
    // kill, click, init, click; flash as click, flash, click.
    EXPECT_EQ(links.calls,
              (std::vector<std::string>{"kill 1", "init 1", "kill 1", "init 1", "kill 1", "init 1", "click", "init 1",
                                        "click", "click", "kill 1", "click", "init 1", "click", "click", "flash 1",
                                        "click"}));
}

TEST_F(PortDialog, WhileUpdatingOrWithoutDownconvertersNothingChanges)
{
    // Without downconverters there are no tabs and none selected (-1), and every control leaves
    // links and options alone.
    options.NumQm48cCards = 0;
    model.Begin();
    Qm48cPortPage page;
    ASSERT_TRUE(model.RefreshQm48cPortPage(0, page));
    EXPECT_TRUE(page.TabTexts.empty());
    EXPECT_EQ(page.SelectedTab, -1);
    model.ComboPortSelectChange(3);
    model.RadioBaud2p5Click();
    model.SpeedButtonPingClick();
    model.ButtonResetClick();
    model.ButtonFlashLedClick();
    EXPECT_TRUE(links.calls.empty());
    EXPECT_EQ(options.PortNum[0], 0);
    // The defaults stay: port 0 and 57600 baud.
    EXPECT_EQ(options.BaudRate[0], 57600);

    options.NumQm48cCards = 1;
    model.Begin();
    // While updating, changes are ignored and the refresh reports false.
    model.SetUpdating(true);
    model.ComboPortSelectChange(3);
    model.RadioBaud2p5Click();
    EXPECT_FALSE(model.RefreshQm48cPortPage(1, page));
    EXPECT_TRUE(links.calls.empty());
    EXPECT_EQ(options.PortNum[0], 0);
}

TEST_F(PortDialog, CancelRestoresEveryPairAndRelinksWithThem)
{
    options.NumQm48cCards = 3;
    options.PortNum[3] = 9;  // never selected below
    model.Begin();
    // Tabs 0 and 2 get ports 20 and 22 and the faster baud; tab 1 is left alone.
    for (int32_t tab : {0, 2}) {
        model.TabControl1Change(tab);
        model.ComboPortSelectChange(20 + tab);
        model.RadioBaud2p5Click();
    }
    options.PortNum[3] = 11;  // changed behind the dialog's back, still restored
    links.calls.clear();
    // Cancel returns false and restores every pair to what Begin saw, including slot 3, whose port
    // changed after Begin.
    EXPECT_FALSE(model.Finish(true));
    EXPECT_EQ((std::vector<int32_t>(options.PortNum, options.PortNum + 4)), (std::vector<int32_t>{0, 1, 2, 9}));
    EXPECT_EQ((std::vector<int32_t>(options.BaudRate, options.BaudRate + 4)),
              (std::vector<int32_t>{57600, 57600, 57600, 57600}));
    // Links are closed on all four slots, then reopened only for the three configured
    // downconverters.
    EXPECT_EQ(links.calls, (std::vector<std::string>{"kill 0", "kill 1", "kill 2", "kill 3", "init 0", "init 1",
                                                     "init 2"}));
}

TEST_F(PortDialog, AcceptKeepsTheChangesAndClosesTheConfiguredLinks)
{
    options.NumQm48cCards = 2;
    model.Begin();
    model.ComboPortSelectChange(7);
    links.calls.clear();
    // Accept returns true, keeps port 7 and closes the two configured links without reopening any.
    EXPECT_TRUE(model.Finish(false));
    EXPECT_EQ(options.PortNum[0], 7);
    EXPECT_EQ(links.calls, (std::vector<std::string>{"kill 0", "kill 1"}));
}

TEST_F(PortDialog, ACancelThatAShutDownCausedRestoresWithoutReopening)
{
    options.NumQm48cCards = 1;
    model.Begin();
    model.ComboPortSelectChange(7);
    links.calls.clear();
    // A cancel while the program ends restores the port and closes all four slots but opens none.
    ProgramEnding = true;
    EXPECT_FALSE(model.Finish(true));
    ProgramEnding = false;
    EXPECT_EQ(options.PortNum[0], 0);
    EXPECT_EQ(links.calls, (std::vector<std::string>{"kill 0", "kill 1", "kill 2", "kill 3"}));
}

}  // namespace
