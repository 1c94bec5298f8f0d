// The radio panel's entries through a real panel window on the driver library over the card
// model: a tuning typed into the prompt, a custom time constant, the user slope dialog, and a
// setup saved and recalled through the "File" menu. The boxes and prompts answer from hooks.
#include "app/core/progqm48class.h"
#include "app/core/qm48v3host.h"
#include "app/windows/tqm48p3radiommiform.h"
#include "app/windows/tqm48p3radiopanels.h"
#include "app/windows/tqm48v3useragcslopedlg.h"
#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "common/core/messageboxhook.h"
#include "common/core/moxerrorlog.h"
#include "common/gui/moxborfiledialogs.h"
#include "common/gui/nestedloop.h"
#include "sim/modelconfig.h"
#include "support/cardsonmodel.h"
#include "support/testenv.h"
#include "support/qtapp.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Returns the shared test application; calling it first in SetUp makes sure a QApplication exists
// before any panel widget is built.
QApplication& App()
{
    return support::TestApplication();
}

// Answers for the input hook, handed out front first, one per prompt; once the queue is empty the
// hook declines the prompt.
std::deque<std::string> InputAnswers;
// Every message box the panel raised, stored as "caption: text" so a test can compare the exact
// sequence.
std::vector<std::string> Boxes;
// Path the file dialog hook returns; while it is empty the dialog is declined.
std::string FileAnswer;
// Nested loop depth seen by the last prompt, checked after the entry has returned.
int DepthInPrompt = 0;

// Records the depth before anything else, so a declined prompt still reports it; value is left
// untouched when no answer is queued.
bool AnswerInput(const std::string&, const std::string&, std::string& value)
{
    DepthInPrompt = NestedLoopDepth();
    if (InputAnswers.empty()) return false;
    value = InputAnswers.front();
    InputAnswers.pop_front();
    return true;
}

// Logs the box, then answers No to a Yes/No/Cancel box and Ok to any other button set.
BoxResult AnswerBox(const std::string& text, const std::string& caption, BoxIcon, BoxButtons buttons)
{
    Boxes.push_back(caption + ": " + text);
    return buttons == BoxButtons::YesNoCancel ? BoxResult::No : BoxResult::Ok;
}

bool AnswerFile(const FileDialogSetup&, std::string& chosen)
{
    if (FileAnswer.empty()) return false;
    chosen = FileAnswer;
    return true;
}

class PanelEntry : public ::testing::Test {
protected:
    // Everything the panel reaches must be in place before Open(0): the global CardClass, the
    // options and the three hooks.
    void SetUp() override
    {
        App();
        ProgramEnding = false;
        cards = support::CardsOnTheModel();
        // Stops the test here if the card model or its driver API did not load.
        ASSERT_TRUE(cards != nullptr && cards->CardApiLoaded);
        CardClass = cards.get();
        SetRxOptionsDefaults(RxOptions);
        // The prompts and boxes go to the hooks below instead of being skipped.
        ::setenv("QM48_NO_BOXES", "0", 1);
        SetInputBoxHook(AnswerInput);
        SetMessageBoxHook(AnswerBox);
        SetFileDialogHook(AnswerFile);
        InputAnswers.clear();
        Boxes.clear();
        FileAnswer.clear();
        // The panels hold the address of the global CardClass, which is why it is assigned above
        // first.
        panels = std::make_unique<TQm48P3RadioPanels>(&CardClass);
        panels->Open(0);
        panel = panels->Panel(0);
        ASSERT_NE(panel, nullptr);
    }
    // Undoes SetUp in reverse order: the panels go first, while the card object they reach through
    // CardClass still exists.
    void TearDown() override
    {
        panels.reset();
        SetFileDialogHook(nullptr);
        SetMessageBoxHook(nullptr);
        SetInputBoxHook(nullptr);
        ::setenv("QM48_NO_BOXES", "1", 1);
        CardClass = nullptr;
        cards.reset();
    }
    // Setup record of card 0, radio 0, which panel 0 shows and edits.
    RadioSetupRecord& Rec() { return cards->Cards[0].Setup[0]; }

    std::unique_ptr<progqm48class> cards;
    std::unique_ptr<TQm48P3RadioPanels> panels;
    TQm48P3RadioMMIForm* panel = nullptr;
};

TEST_F(PanelEntry, ATypedFrequencyIsGriddedTunedShownAndMarksThePanel)
{
    const RadioCapabilityRecord& cap = cards->Cards[0].Capability[0];
    const double low = cap.RfBands[0].Low;
    // Requires the first band to be wider than 1 MHz, so low + 0.537 lies inside it.
    ASSERT_GT(cap.RfBands[0].High - low, 1.0);
    // Three decimals in a 16-wide field, the form a user might type.
    InputAnswers = {FormatFixed(16, 3, low + 0.537)};
    panel->MenuFrequency->trigger();
    EXPECT_TRUE(InputAnswers.empty());
    // The prompt ran with the depth raised: a shut-down then waits for the entry to return.
    EXPECT_GE(DepthInPrompt, 1);
    EXPECT_EQ(NestedLoopDepth(), 0);
    // The record holds the typed value after SnapToFrequencyGrid, not the raw entry.
    const double tuned = SnapToFrequencyGrid(low + 0.537);
    EXPECT_EQ(+Rec().FreqMhz, tuned);
    // The label shows the tuned value with two decimals and " MHz".
    EXPECT_EQ(panel->LabelFreq->text().toStdString(), FormatFixed(7, 2, tuned) + " MHz");
    // A leading '*' in the title marks unsaved edits.
    EXPECT_TRUE(panel->windowTitle().startsWith('*')) << panel->windowTitle().toStdString();
    EXPECT_TRUE(Boxes.empty());

    // Not a number: the refusal's box, the frequency as it was.
    InputAnswers = {"abc"};
    panel->MenuFrequency->trigger();
    EXPECT_EQ(Boxes, std::vector<std::string>{"INVALID NUMBER: Invalid Number, freq won't change"});
    EXPECT_EQ(+Rec().FreqMhz, tuned);
}

TEST_F(PanelEntry, ACustomTimeConstantGoesToTheSlotOfTheItemsName)
{
    // Slot 0 is saved so the test can show that item 1 wrote only slot 1.
    const double first = Rec().CustomTcSetting_0;
    InputAnswers = {"2.5"};
    panel->MenuCustomTcItems[1]->trigger();
    EXPECT_EQ(+Rec().CustomTcSetting_1, 2.5);
    EXPECT_EQ(+Rec().CustomTcSetting_0, first);
    // The entry raises exactly one box; only the count is checked.
    EXPECT_EQ(Boxes.size(), 1u);
}

TEST_F(PanelEntry, TheUserSlopeMenuRunsTheDialogAndTheAcceptedSlopeReachesTheRecord)
{
    bool seen = false;
    // The dialog runs modally inside trigger(), so this zero-delay callback, queued first, runs
    // within the dialog's own loop, fills it in and presses OK.
    QTimer::singleShot(0, panel, [&seen] {
        auto* dlg = qobject_cast<TQm48V3UserAgcSlopeDlg*>(QApplication::activeModalWidget());
        seen = dlg != nullptr;
        if (dlg == nullptr) return;
        dlg->ScrollBarMinDb->setValue(-100);
        dlg->ScrollBarMaxVolts->setValue(35);
        dlg->OKBtn->click();
    });
    panel->MenuAgcSlopeUserDefined->trigger();
    EXPECT_TRUE(seen);
    EXPECT_EQ(+Rec().UserAgcSlopeInfo.MinDbm, -100);
    // A scroll bar value of 35 arrives as 3.5 V, so each step is a tenth of a volt.
    EXPECT_EQ(+Rec().UserAgcSlopeInfo.MaxVolts, 3.5);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(PanelEntry, ASetupSavedThroughTheFileMenuIsRecalledWithTheSameValues)
{
    // Values unlike those set below, so the recall can only restore them by reading the file.
    Rec().BitRate = 3000000;
    Rec().ModulationType = 1;
    Rec().CustomTcSetting_2 = 77.5;
    FileAnswer = testenv::Root() + "/panel0.QM48P3";
    panel->MenuSave->trigger();   // no file yet: Save As
    ASSERT_TRUE(std::filesystem::exists(FileAnswer));
    // The chosen path becomes panel 0's setup file, the '*' goes away and the title shows the
    // file's name.
    EXPECT_EQ(cards->SetupFileName[0], FileAnswer);
    EXPECT_FALSE(panel->windowTitle().startsWith('*'));
    EXPECT_TRUE(panel->windowTitle().contains(QStringLiteral("panel0"))) << panel->windowTitle().toStdString();

    Rec().BitRate = 9600;
    Rec().ModulationType = 4;
    Rec().CustomTcSetting_2 = 1.0;
    // FileAnswer still names the saved file, so the changes made above are replaced by its
    // contents.
    panel->MenuRecall->trigger();
    EXPECT_EQ(+Rec().BitRate, 3000000);
    EXPECT_EQ(+Rec().ModulationType, 1);
    EXPECT_EQ(+Rec().CustomTcSetting_2, 77.5);
    // Modulation type 1 is shown as "BPSK".
    EXPECT_EQ(panel->LabelModulation->text().toStdString(), "BPSK");
    EXPECT_TRUE(Boxes.empty());

    // A damaged file: refused with its box, the panel keeps its setup and its file.
    const std::string bad = testenv::Root() + "/bad.QM48P3";
    std::FILE* f = std::fopen(bad.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // A setup header followed by a single BitRate line.
    std::fputs("[QM48-P3 SETUP INFO]\r\nBitRate=12\r\n", f);
    std::fclose(f);
    FileAnswer = bad;
    panel->MenuRecall->trigger();
    // Exactly one box, and neither the record nor the remembered file name is touched.
    EXPECT_EQ(Boxes, std::vector<std::string>{"ERROR: INVALID SETUP FILE..ABORT LOAD"});
    EXPECT_EQ(+Rec().BitRate, 3000000);
    EXPECT_EQ(cards->SetupFileName[0], testenv::Root() + "/panel0.QM48P3");
}

}  // namespace
