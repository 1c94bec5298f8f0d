// The flasher window's logic without a screen, on the driver-library stand-in: rows and boxes by
// DSP capability, the panels, the flash run over the cards ticked when it starts, the refusals,
// the LED menu, the caption, the settings file and the shut-down.
#include "flasher/core/dspflashermodel.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "support/fakecards.h"
#include "common/core/fileutil.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What the library's flash does in a test: called for each card with the model in the middle
// of its run (the window stays live through the library's wait).
std::function<bool(int32_t card)>& FlashHook()
{
    // A function-local static, because the hook SetUp installs in the fake table is a captureless
    // lambda and can reach per-test behaviour only through here. SetUp resets it so that every
    // card succeeds. A test then swaps it to fail a card, end the program or act in the middle of
    // a run.
    static std::function<bool(int32_t)> hook;
    return hook;
}

// Stands in for the window: it records every call the run makes instead of drawing anything.
// ShowState snapshots View() at the moment it is called, so views keeps the model's state at each
// step of the run, in order.
struct RecordingHost : flasher::FlasherRunHost {
    explicit RecordingHost(flasher::DspFlasherModel& m) : model(m) {}
    void ShowState() override { views.push_back(model.View()); }
    void SetBusyCursor(bool on) override { cursor.push_back(on); }
    void ShowFlashFailed(const std::string& text) override { failures.push_back(text); }
    void TellEnding(const std::string& text) override { ended.push_back(text); }
    void Chime() override { ++chimes; }
    // Held by reference, so a host must not outlive the model it records.
    flasher::DspFlasherModel& model;
    std::vector<flasher::FlasherView> views;
    std::vector<bool> cursor;
    std::vector<std::string> failures;
    std::vector<std::string> ended;
    int chimes = 0;
};

class FlasherModelTest : public CardClassTest {
protected:
    void SetUp() override
    {
        CardClassTest::SetUp();
        // Reset before the table entry is installed, so a hook left by an earlier test cannot
        // decide this test's flashes.
        FlashHook() = [](int32_t) { return true; };
        // Looks up the fake library's hook table by symbol in the loaded module. FlashCardDspFile
        // then goes through Record, so CallsNamed sees "FlashCardDspFile(n)", and through
        // FlashHook for the verdict.
        auto table = reinterpret_cast<FakeCardLibHookTableFn>(::dlsym(module_, FakeCardLibHookTableName));
        table()->FlashCardDspFile = [](int32_t card, const char*) {
            Record("FlashCardDspFile", card);
            return FlashHook()(card);
        };
        // Three cards: rows 0 to 2 are shown and row 3 is hidden, which the first test checks.
        Fake().Count = 3;
        // Cleared on both sides of each test, because an ending refuses every later run and must
        // not carry into the next test.
        ProgramEnding = false;
    }

    void TearDown() override
    {
        ProgramEnding = false;
        CardClassTest::TearDown();
    }

    void Create()
    {
        flasher::FlasherCardPlaces places;
        places.LibraryPath = FakeModulePath("None");
        // The fallback path does not exist, so the model can only have loaded the fake module.
        places.FallbackLibraryPath = MissingPath();
        model.CreateCards(places);
        // Drops the calls made while creating the cards, so assertions see only what the test
        // itself provokes.
        Fake().Calls.clear();
    }

    // Writes bytes to root_/name and returns the path. The default "DSPIMAGE" is 8 bytes and
    // passes the image check, while "" and "x" are both refused as empty.
    std::string Image(const std::string& name = "new.bin", const std::string& bytes = "DSPIMAGE")
    {
        const std::string path = root_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    flasher::DspFlasherModel model;
};

TEST_F(FlasherModelTest, RowsShowTheDspDateAndOnlyFlashCapableCardsCanBeTicked)
{
    // The date fields are shown with their hex digits as written: 0x2012 and 0x0315 give the label
    // "Card 1  2012 0315".
    Fake().Boards[0].DspYear = 0x2012;
    Fake().Boards[0].DspMonthDay = 0x0315;
    Fake().Boards[1].DspYear = 0x2010;
    Fake().Boards[1].DspMonthDay = 0x0802;
    // The card reports no DSP flash, so its row is disabled and the tick at 101 is ignored
    // (Checked stays false).
    Fake().Boards[1].HasDspFlash = false;   // the library's verdict on a card that old
    Create();
    model.SetTicked(0, true);
    model.SetTicked(1, true);
    const flasher::FlasherView v = model.View();
    EXPECT_EQ(v.CardCountText, "3");
    EXPECT_EQ(v.Rows[0].Label, "Card 1  2012 0315");
    EXPECT_EQ(v.Rows[1].Label, "Card 2  2010 0802");
    EXPECT_TRUE(v.Rows[0].Enabled);
    EXPECT_TRUE(v.Rows[0].Checked);
    EXPECT_FALSE(v.Rows[1].Enabled);
    EXPECT_FALSE(v.Rows[1].Checked);
    EXPECT_TRUE(v.Rows[2].Visible);
    EXPECT_FALSE(v.Rows[3].Visible);
    EXPECT_THAT(v.LedItemVisible, ElementsAre(true, true, true, false));
    EXPECT_EQ(v.Caption, "Qm48V3DspFlash   Ver 1.30");
}

TEST_F(FlasherModelTest, TheFlashPanelNeedsATickedCardAndAnExistingFile)
{
    Create();
    const std::string image = Image();
    // The flash panel shows only when a card is ticked and the file exists. FileText is the file
    // name without folder or extension ("new" for new.bin, "gone" even for a missing file), or the
    // prompt when no file is set.
    const struct {
        const char* what;
        bool tick;
        std::string file;
        bool visible;
        const char* fileText;
    } cases[] = {
        {"nothing", false, "", false, "Click to select DSP Flash file"},
        {"file only", false, image, false, "new"},
        {"tick only", true, "", false, "Click to select DSP Flash file"},
        {"tick and file", true, image, true, "new"},
        {"tick and a file that is gone", true, root_ + "/gone.bin", false, "gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model.SetTicked(0, c.tick);
        model.Options.DspFlashFn = c.file;
        const flasher::FlasherView v = model.View();
        EXPECT_EQ(v.FlashPanelVisible, c.visible);
        // Red whenever no run is going; it turns lime only mid-run (174).
        EXPECT_EQ(v.FlashPanelColour, flasher::RedColour);
        EXPECT_EQ(v.FileText, c.fileText);
        EXPECT_FALSE(v.NeedsRebootVisible);
    }
}

TEST_F(FlasherModelTest, TheRunFlashesTheCardsTickedWhenItStartsAndRestartsTheBarForEach)
{
    Create();
    model.Options.DspFlashFn = Image();
    model.SetTicked(0, true);
    model.SetTicked(2, true);
    RecordingHost host(model);
    // Runs inside RunFlash once per card, with the model mid-run. The run's card list was fixed
    // when it started, so the box changes made here do not alter what is flashed.
    FlashHook() = [this](int32_t card) {
        // Mid-run: the operator changes the boxes; the bar moves; close, restart, the LED menu,
        // the file choice and a second run are all refused.
        model.SetTicked(2, false);
        model.SetTicked(1, true);
        // Two steps move the bar from 0 to 2. The next card's view starts again at 0 (191).
        model.ProgressStep();
        model.ProgressStep();
        EXPECT_EQ(model.View().ProgressPosition, 2);
        EXPECT_TRUE(model.Running());
        // The refusal leaves a note in RunNote, which is cleared once the run ends (194).
        EXPECT_FALSE(model.RequestRestart());
        EXPECT_EQ(model.View().RunNote, "RESTART REFUSED: A DSP FLASH RUN IS IN PROGRESS; ASK AGAIN ONCE IT HAS ENDED");
        const int32_t led = model.Cards()->LedFlashCount[card];
        // The LED click is ignored mid-run: the card's flash count is unchanged.
        model.FlashLedCardClick(card);
        EXPECT_EQ(model.Cards()->LedFlashCount[card], led);
        // The file choice is ignored mid-run: DspFlashFn is still new.bin afterwards (184).
        model.FileChosen(root_ + "/other.bin");
        RecordingHost inner(model);
        std::string refusal;
        EXPECT_FALSE(model.RunFlash(inner, refusal));
        const flasher::FlasherView v = model.View();
        EXPECT_TRUE(v.ButtonDown);
        EXPECT_FALSE(v.ButtonEnabled);
        EXPECT_TRUE(v.FlashPanelVisible);
        EXPECT_EQ(v.FlashPanelColour, flasher::LimeColour);
        // The text uses the 1-based number, so index 2 reads "Flashing Card 3".
        EXPECT_EQ(v.FlashingText, "Flashing Card " + std::to_string(card + 1) + "  ....Stand by (about 60 secs).....");
        return true;
    };
    std::string refusal;
    ASSERT_TRUE(model.RunFlash(host, refusal));
    EXPECT_EQ(refusal, "");
    EXPECT_THAT(CallsNamed("FlashCardDspFile"), ElementsAre("FlashCardDspFile(0)", "FlashCardDspFile(2)"));
    EXPECT_THAT(model.RunCards(), ElementsAre(0, 2));
    EXPECT_TRUE(model.FailedCards().empty());
    EXPECT_EQ(model.Options.DspFlashFn, root_ + "/new.bin");
    // First view: the button down with the label; then one view per card with the bar at 0.
    ASSERT_EQ(host.views.size(), 4u);
    EXPECT_TRUE(host.views[0].LabelFlashingVisible);
    EXPECT_FALSE(host.views[0].ProgressVisible);
    for (int i : {1, 2}) {
        EXPECT_TRUE(host.views[i].ProgressVisible);
        EXPECT_EQ(host.views[i].ProgressPosition, 0);
    }
    const flasher::FlasherView& end = host.views[3];
    EXPECT_EQ(end.RunNote, "") << "the refusal is over with the run";
    EXPECT_FALSE(end.ButtonDown);
    EXPECT_TRUE(end.ButtonEnabled);
    EXPECT_FALSE(end.ProgressVisible);
    EXPECT_TRUE(end.NeedsRebootVisible);
    EXPECT_EQ(host.chimes, 1);
    EXPECT_TRUE(host.failures.empty());
    // The busy cursor goes on and off around each card; two cards give true, false, true, false.
    EXPECT_THAT(host.cursor, ElementsAre(true, false, true, false));
    EXPECT_FALSE(model.Running());
}

TEST_F(FlasherModelTest, AFailedCardIsSaidAndTheNextIsStillFlashed)
{
    Create();
    model.Options.DspFlashFn = Image();
    model.SetTicked(0, true);
    model.SetTicked(1, true);
    // Card 0 fails and card 1 succeeds. The failure does not stop the run, and it still chimes
    // once and sets NeedsReboot.
    FlashHook() = [](int32_t card) { return card != 0; };
    RecordingHost host(model);
    std::string refusal;
    ASSERT_TRUE(model.RunFlash(host, refusal));
    EXPECT_THAT(CallsNamed("FlashCardDspFile"), ElementsAre("FlashCardDspFile(0)", "FlashCardDspFile(1)"));
    EXPECT_THAT(model.FailedCards(), ElementsAre(0));
    // Card index 0 is named "card 1" in the box and the log; the success log names index 1 as
    // "card 2".
    EXPECT_THAT(host.failures, ElementsAre("FLASHING DSP FAILED for card 1 ..see dll error log"));
    EXPECT_EQ(CountLogged("FLASHING DSP FAILED for card 1 ..see dll error log"), 1);
    EXPECT_EQ(CountLogged("Flashed the DSP of card 2"), 1);
    EXPECT_EQ(host.chimes, 1);
    EXPECT_TRUE(model.NeedsReboot);
}

// The program ending during a run (a signal, the window's close): the card being flashed is
// finished, no other is started; from the end on the window says which card it waits for and
// which ticked cards it leaves; the cards left are logged and told by number, and so is a card
// that fails meanwhile, never in a box (nobody may be at the screen); no run starts afterwards.
TEST_F(FlasherModelTest, EndingDuringARunFinishesTheCardInProgressAndNamesTheCardsLeft)
{
    // All three cards are ticked, and each case ends the program during a different one of them.
    const struct Case {
        int32_t endDuring;   // the card whose flash the end comes in
        bool fails;          // that card's flash fails
        std::vector<std::string> flashed;
        std::vector<int32_t> left;
        const char* note;    // what the window says from the end on
        std::vector<std::string> told;   // where the end is watched
        int chimes;
    } cases[] = {
        {0, false, {"FlashCardDspFile(0)"}, {1, 2},
         "THE PROGRAM ENDS ONCE CARD 1 IS FLASHED; NOT TO BE FLASHED: card 2, card 3",
         {"DSP FLASH RUN ENDED, THE PROGRAM IS ENDING: not flashed: card 2, card 3"}, 0},
        {1, true, {"FlashCardDspFile(0)", "FlashCardDspFile(1)"}, {2},
         "THE PROGRAM ENDS ONCE CARD 2 IS FLASHED; NOT TO BE FLASHED: card 3",
         {"FLASHING DSP FAILED for card 2 ..see dll error log",
          "DSP FLASH RUN ENDED, THE PROGRAM IS ENDING: not flashed: card 3"}, 0},
        {2, false, {"FlashCardDspFile(0)", "FlashCardDspFile(1)", "FlashCardDspFile(2)"}, {},
         "THE PROGRAM ENDS ONCE CARD 3 IS FLASHED", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endDuring);
        // Shadows the fixture's model: ending cannot be undone, so each case needs a fresh one.
        flasher::DspFlasherModel model;   // a fresh one per case: ending is for good
        flasher::FlasherCardPlaces places;
        places.LibraryPath = FakeModulePath("None");
        places.FallbackLibraryPath = MissingPath();
        model.CreateCards(places);
        Fake().Calls.clear();
        model.Options.DspFlashFn = Image();
        for (int32_t i = 0; i < 3; ++i)
            model.SetTicked(i, true);
        bool endedInRun = false;
        std::string note;
        // Ends the program only during c.endDuring's flash and captures the note at that moment.
        // The other cards succeed.
        FlashHook() = [&](int32_t card) {
            if (card != c.endDuring)
                return true;
            // With the end during card index 0, that card is finished and indexes 1 and 2 are
            // left, named "card 2, card 3". With the end during the last card nothing is left, no
            // ending message is told, and the run chimes as a normal end.
            endedInRun = model.EndAfterCurrentCard();
            note = model.View().RunNote;
            return !c.fails;
        };
        RecordingHost host(model);
        std::string refusal;
        ASSERT_TRUE(model.RunFlash(host, refusal));
        EXPECT_TRUE(endedInRun);
        EXPECT_EQ(note, c.note);
        EXPECT_THAT(CallsNamed("FlashCardDspFile"), ::testing::ElementsAreArray(c.flashed));
        EXPECT_THAT(model.LeftCards(), ::testing::ElementsAreArray(c.left));
        EXPECT_EQ(CountLogged("The DSP flash of card " + std::to_string(c.endDuring + 1) +
                              " in progress is finished first; no further card is started"),
                  1);
        // Even the failure of case 1 goes to ended and the log, never to a box.
        EXPECT_TRUE(host.failures.empty()) << "no box while the program ends";
        EXPECT_THAT(host.ended, ::testing::ElementsAreArray(c.told));
        // When cards are left, the window's flashing label carries the ending message and stays
        // visible.
        if (!c.left.empty()) {
            EXPECT_EQ(CountLogged(c.told.back()), 1);
            EXPECT_EQ(model.View().FlashingText, c.told.back());
            EXPECT_TRUE(model.View().LabelFlashingVisible);
        }
        EXPECT_EQ(host.chimes, c.chimes);
        EXPECT_TRUE(model.NeedsReboot);
        EXPECT_FALSE(model.Running());
        // The program is ending: no second run.
        Fake().Calls.clear();
        // Once ending, RunFlash refuses and calls the library for no card.
        EXPECT_FALSE(model.RunFlash(host, refusal));
        EXPECT_TRUE(CallsNamed("FlashCardDspFile").empty());
    }
}

TEST_F(FlasherModelTest, AFileThatIsNoImageIsRefusedBeforeAnyCardIsTouched)
{
    Create();
    model.SetTicked(0, true);
    const std::string huge = root_ + "/huge.bin";
    const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // 16 << 20 is 16777216; one more byte gives 16777217, as the refusal text shows. The file is
    // sparse, so it uses no disk space.
    ASSERT_EQ(::ftruncate(fd, (int64_t(16) << 20) + 1), 0);   // sparse: one byte over the bound
    ::close(fd);
    ::mkdir((root_ + "/folder.bin").c_str(), 0755);
    // A one-byte file counts as empty, just like a zero-byte one.
    const struct {
        std::string path;
        std::string refusal;
    } cases[] = {
        {root_ + "/gone.bin", "DSP FLASH FILE NOT FOUND: " + root_ + "/gone.bin"},
        {Image("empty.bin", ""), "DSP FLASH FILE IS EMPTY: " + root_ + "/empty.bin"},
        {Image("one.bin", "x"), "DSP FLASH FILE IS EMPTY: " + root_ + "/one.bin"},
        {root_ + "/folder.bin", "DSP FLASH FILE IS NOT A FILE: " + root_ + "/folder.bin"},
        {huge, "DSP FLASH FILE TOO LARGE: " + huge + " has 16777217 bytes, at most 16777216"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        model.Options.DspFlashFn = c.path;
        RecordingHost host(model);
        std::string refusal;
        EXPECT_FALSE(model.RunFlash(host, refusal));
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(CountLogged(c.refusal), 1);
        // No view and no chime: each refusal comes before the host is told anything.
        EXPECT_TRUE(host.views.empty());
        EXPECT_EQ(host.chimes, 0);
    }
    // Exactly 16 MiB is still an image.
    ASSERT_EQ(::truncate(huge.c_str(), int64_t(16) << 20), 0);
    EXPECT_EQ(flasher::DspFlasherModel::ImageFileProblem(huge), "");
    // Across all five refusals, no library call was made and the reboot flag was never set.
    EXPECT_TRUE(Fake().Calls.empty());
    EXPECT_FALSE(model.NeedsReboot);
}

// A file of mode 0 read on a thread that has given up the capabilities that let root read any
// file (they belong to the thread), so the refusal is the same for root, as CI runs, as for an
// operator.
TEST_F(FlasherModelTest, AnUnreadableFileIsRefused)
{
    const std::string path = Image("locked.bin", "DSPIMAGE");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    std::string problem;
    bool dropped = false;
    std::thread([&] {
        // capget with a version-3 header and pid 0 fills in the calling thread's capability sets.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
        if (::syscall(SYS_capget, &header, caps) != 0)
            return;
        // Clears only the two effective bits that bypass file permission checks. Both are below
        // 32, so they sit in caps[0]; for a non-root user they are already clear.
        caps[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped = ::syscall(SYS_capset, &header, caps) == 0;
        if (dropped)
            problem = flasher::DspFlasherModel::ImageFileProblem(path);
    }).join();
    // If capget or capset failed, the test fails instead of passing without having checked
    // anything.
    ASSERT_TRUE(dropped);
    EXPECT_EQ(problem, "DSP FLASH FILE CANNOT BE READ: " + path);
}

// The only ticked card cannot flash, so the tick is dropped. RunFlash then refuses with an empty
// refusal text and calls nothing.
TEST_F(FlasherModelTest, NoRunWithoutATickedCard)
{
    Fake().Boards[0].HasDspFlash = false;
    Create();
    model.Options.DspFlashFn = Image();
    model.SetTicked(0, true);
    RecordingHost host(model);
    std::string refusal;
    EXPECT_FALSE(model.RunFlash(host, refusal));
    EXPECT_EQ(refusal, "");
    EXPECT_TRUE(Fake().Calls.empty());
}

TEST_F(FlasherModelTest, LedItemClickedTwiceStartsThenStopsAfterOneMoreOffStep)
{
    Create();
    // Started first, because TimerTick does nothing before StartAfterShow (404).
    model.StartAfterShow();
    Fake().Calls.clear();
    model.FlashLedCardClick(1);
    model.TimerTick();
    model.TimerTick();
    model.TimerTick();
    model.FlashLedCardClick(1);
    model.TimerTick();
    model.TimerTick();
    model.TimerTick();
    // Six ticks give five calls: the first three blink off, on, off. After the second click, one
    // more off step comes, then the card returns to normal and further ticks add nothing.
    EXPECT_THAT(Fake().Calls, ElementsAre("SetCardLedsOff(1)", "SetCardLedsOn(1)", "SetCardLedsOff(1)",
                                          "SetCardLedsOff(1)", "SetCardLedsNormal(1)"));
    // Row 5 is past the three cards, so the click is ignored and card 1's count stays LedIdle.
    model.FlashLedCardClick(5);   // no such row: nothing
    EXPECT_EQ(model.Cards()->LedFlashCount[1], flasher::progqm48class::LedIdle);
}

TEST_F(FlasherModelTest, StartAfterShowSetsUpEveryRadioOnce)
{
    Fake().Count = 2;
    Create();
    model.StartAfterShow();
    model.StartAfterShow();
    // Two cards with two radios each give four SetupQm48 calls. The second StartAfterShow adds
    // none.
    EXPECT_THAT(CallsNamed("SetupQm48"), ElementsAre("SetupQm48(0,0,1435)", "SetupQm48(0,1,1435)",
                                                     "SetupQm48(1,0,1435)", "SetupQm48(1,1,1435)"));
    EXPECT_TRUE(model.Started);
}

TEST_F(FlasherModelTest, TheSimulationNoteBlinksEveryFifthTickAndNoCardsIsSaid)
{
    Fake().Simulated = true;
    Create();
    model.TimerTick();   // not started: nothing
    EXPECT_EQ(model.BlinkCounter, 0);
    model.StartAfterShow();
    std::vector<std::string> captions;
    for (int i = 0; i < 10; ++i) {
        model.TimerTick();
        captions.push_back(model.CaptionText());
    }
    // Ticks 1 to 4 show the plain caption, ticks 5 to 9 add SIMULATION and tick 10 drops it again.
    EXPECT_EQ(captions[3], "Qm48V3DspFlash   Ver 1.30");
    EXPECT_EQ(captions[4], "Qm48V3DspFlash   Ver 1.30  SIMULATION");
    EXPECT_EQ(captions[8], "Qm48V3DspFlash   Ver 1.30  SIMULATION");
    EXPECT_EQ(captions[9], "Qm48V3DspFlash   Ver 1.30");

    // Never given cards, this model shows the no-cards caption, a hidden first row and a count of
    // "0".
    flasher::DspFlasherModel none;
    EXPECT_EQ(none.CaptionText(), "Qm48V3DspFlash   Ver 1.30 NO CARDS INSTALLED");
    EXPECT_FALSE(none.View().Rows[0].Visible);
    EXPECT_EQ(none.View().CardCountText, "0");
}

TEST_F(FlasherModelTest, SettingsFileRoundTripAndAVanishedImage)
{
    const std::string path = root_ + "/Qm48V3DspFlash.48Dsp";
    // The settings file sits in root_ under a fixed name.
    EXPECT_EQ(flasher::SettingsFilePath(), path);
    flasher::rxv2options defaults;
    // Returns false when there is no file, and leaves the defaults 20, 40 and an empty file name.
    EXPECT_FALSE(flasher::LoadFlasherSettings(defaults));
    EXPECT_EQ(defaults.MainScreenPosX, 20);
    EXPECT_EQ(defaults.MainScreenPosY, 40);
    EXPECT_EQ(defaults.DspFlashFn, "");

    // An older file with another key: written anew whole.
    std::ofstream(path, std::ios::binary) << "[Main Area]\r\nOldKey=1\r\n";
    const std::string image = Image();
    flasher::rxv2options saved{-5, 300, image};
    ASSERT_TRUE(flasher::SaveFlasherSettings(saved));
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // CRLF line ends and one section with the three keys in this order. OldKey is gone, because
    // the file is written anew whole.
    EXPECT_EQ(text.str(), "[Main Area]\r\nMainScreenPosX=-5\r\nMainScreenPosY=300\r\nDspFlashFn=" + image + "\r\n");
    flasher::rxv2options loaded;
    ASSERT_TRUE(flasher::LoadFlasherSettings(loaded));
    EXPECT_EQ(loaded.MainScreenPosX, -5);
    EXPECT_EQ(loaded.MainScreenPosY, 300);
    EXPECT_EQ(loaded.DspFlashFn, image);

    ::unlink(image.c_str());
    flasher::rxv2options again;
    again.DspFlashFn = "kept?";
    ASSERT_TRUE(flasher::LoadFlasherSettings(again));
    EXPECT_EQ(again.DspFlashFn, "");
    model.Options = again;
    EXPECT_EQ(model.View().FileText, "Click to select DSP Flash file");
    // With no file set, the file choice starts in root_.
    EXPECT_EQ(model.FileStartFolder(), root_);
}

TEST_F(FlasherModelTest, ShutdownSavesThePlaceOnceAndUnloadsTheLibrary)
{
    Create();
    model.Options.DspFlashFn = Image();
    // The first shutdown saves the position and unloads the library. The second returns false and
    // saves nothing, so 111 and 222 remain rather than 1 and 2.
    EXPECT_TRUE(model.ShutdownProgram(111, 222));
    EXPECT_FALSE(model.ShutdownProgram(1, 2));   // already ending
    // The card object is gone after the unload.
    EXPECT_EQ(model.Cards(), nullptr);
    flasher::rxv2options loaded;
    ASSERT_TRUE(flasher::LoadFlasherSettings(loaded));
    EXPECT_EQ(loaded.MainScreenPosX, 111);
    EXPECT_EQ(loaded.MainScreenPosY, 222);
    EXPECT_EQ(loaded.DspFlashFn, root_ + "/new.bin");
}

TEST_F(FlasherModelTest, RestartIsTakenOnceAskedAndLogged)
{
    Create();
    // Nothing is pending before a request; once asked, the take reports it and the request is
    // logged once.
    EXPECT_FALSE(model.TakeRestartRequest());
    EXPECT_TRUE(model.RequestRestart());
    EXPECT_TRUE(model.TakeRestartRequest());
    EXPECT_EQ(CountLogged("=====>>>>>>  Received Message to Restart Windows  <<<<<<====="), 1);
}

}  // namespace
