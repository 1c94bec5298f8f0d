// The flasher's window offscreen on the built driver library and the card model (its flash wait
// shortened by the model file): an image flashed into two ticked cards arrives whole in the
// model's capture, the new DSP date shows in a restarted flasher; the restart reaches only
// the recording power control, and its outcome is in the log the program leaves.
#include "flasher/windows/tqm48v3dspflashermainform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <functional>
#include <sstream>

#include "common/core/fileutil.h"
#include "common/core/inifile.h"
#include "common/gui/moxborfiledialogs.h"
#include "common/gui/terminationsignals.h"
#include "common/core/moxerrorlog.h"
#include "flasher/core/flashertiming.h"
#include "platform/powercontrol.h"
#include "sim/modelconfig.h"
#include "support/testenv.h"
#include "support/qtapp.h"
#include "support/pump.h"
#include "support/readfile.h"

namespace {

using ::testing::ElementsAre;

QApplication& App()
{
    return support::TestApplication();
}

using support::Pump;

using support::ReadFile;

class FlasherWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ProgramEnding = false;
        root_ = testenv::Root();
        // The settings file and the log go under RootDir, which a form started by an earlier
        // case in this process left on that case's folder, removed since.
        std::snprintf(RootDir, sizeof RootDir, "%s", root_.c_str());
        const std::string cfg = sim::ModelConfigPathForRoot(root_);
        ASSERT_TRUE(sim::CreateDefaultModelConfig(cfg));
        ASSERT_TRUE(IniWriteString(cfg, "Model", "Boards", "3"));
        ASSERT_TRUE(IniWriteString(cfg, "Model", "FlashWaitStepMs", "5"));
        for (int b = 0; b < 3; ++b)
            ASSERT_TRUE(IniWriteString(cfg, "Board" + std::to_string(b), "DspCaptureFile", Capture(b)));
        places_.LibraryPath = testenv::BinDir() + "/Qm48P3_Dll.so";
        places_.FallbackLibraryPath = root_ + "/missing/Qm48P3_Dll.so";
        flasher::FlasherTimes.ProgressStepMs = 2;
        previousPower_ = &platform::CurrentPowerControl();
        platform::SetCurrentPowerControl(&power_);
    }

    void TearDown() override
    {
        platform::SetCurrentPowerControl(previousPower_);
        flasher::FlasherTimes = flasher::FlasherTiming{};
        ProgramEnding = false;
    }

    std::string Capture(int board) const { return root_ + "/capture" + std::to_string(board) + ".bin"; }

    // A form shown and through its second start-up stage.
    std::unique_ptr<TQm48V3DspFlasherMainForm> Start()
    {
        ProgramEnding = false;
        auto form = std::make_unique<TQm48V3DspFlasherMainForm>(places_);
        form->show();
        Pump(5000, [&] { return form->Model().Started; });
        EXPECT_TRUE(form->Model().Started);
        return form;
    }

    std::string root_;
    flasher::FlasherCardPlaces places_;
    platform::RecordingPowerControl power_;
    platform::PowerControl* previousPower_ = nullptr;
};

TEST_F(FlasherWindowTest, FlashesTwoTickedCardsWithProgressAndTheImageArrivesWhole)
{
    // An odd-sized image: the card gets a 0 after its last byte.
    std::string image = "HEADER DSPDATE=20140102 ";
    for (int i = 0; i < 2001; ++i)
        image += static_cast<char>((i * 37 + 11) & 0xFF);
    const std::string imagePath = root_ + "/newdsp.bin";
    std::ofstream(imagePath, std::ios::binary) << image;
    ASSERT_TRUE(flasher::SaveFlasherSettings({30, 50, imagePath}));

    auto form = Start();
    EXPECT_EQ(form->windowTitle().toStdString(), "Qm48V3DspFlash   Ver 1.30");
    EXPECT_EQ(form->LabelCardCount->text().toStdString(), "3");
    EXPECT_EQ(form->LabelVer[0]->text().toStdString(), "Card 1  2012 0315");
    EXPECT_TRUE(form->CheckBox[2]->isVisibleTo(form.get()));
    EXPECT_FALSE(form->CheckBox[3]->isVisibleTo(form.get()));
    EXPECT_EQ(form->LabelFile->text().toStdString(), "newdsp");
    EXPECT_FALSE(form->PanelFlashDsp->isVisibleTo(form.get()));
    EXPECT_FALSE(form->LabelNeedsReboot->isVisibleTo(form.get()));

    form->CheckBox[0]->click();
    form->CheckBox[2]->click();
    ASSERT_TRUE(form->PanelFlashDsp->isVisibleTo(form.get()));

    // Watched from inside the run (the library pumps events through its wait): the bar moves on
    // the GUI thread, the button is down and disabled.
    std::vector<int> bar;
    bool buttonHeld = false;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!form->Model().Running())
            return;
        bar.push_back(form->ProgressBar1->value());
        buttonHeld = buttonHeld || (form->SpeedButtonFlashDsp->isChecked() && !form->SpeedButtonFlashDsp->isEnabled());
    });
    watch.start();
    form->SpeedButtonFlashDsp->click();
    watch.stop();

    EXPECT_THAT(form->Model().RunCards(), ElementsAre(0, 2));
    EXPECT_TRUE(form->Model().FailedCards().empty());
    EXPECT_TRUE(buttonHeld);
    ASSERT_FALSE(bar.empty());
    EXPECT_GT(*std::max_element(bar.begin(), bar.end()), 0);
    EXPECT_TRUE(form->LabelNeedsReboot->isVisibleTo(form.get()));
    EXPECT_FALSE(form->PanelProgress->isVisibleTo(form.get()));
    EXPECT_TRUE(form->SpeedButtonFlashDsp->isEnabled());
    EXPECT_FALSE(form->SpeedButtonFlashDsp->isChecked());

    const std::string sent = image + std::string(1, '\0');
    EXPECT_EQ(ReadFile(Capture(0)), sent);
    EXPECT_EQ(ReadFile(Capture(2)), sent);
    EXPECT_FALSE(std::ifstream(Capture(1)).good()) << "card 2 was not ticked";

    // The restart: settings saved, the library unloaded, one restart request, nothing else.
    form->move(70, 90);
    form->MenuRestartWindows->trigger();
    Pump(2000, [&] { return !form->isVisible(); });
    EXPECT_FALSE(form->isVisible());
    EXPECT_THAT(power_.Requests(), ElementsAre(platform::RecordingPowerControl::Request::Restart));
    EXPECT_NE(ReadFile(root_ + "/Qm48V3DspFlash.Log").find("Received Message to Restart Windows"), std::string::npos);
    flasher::rxv2options saved;
    ASSERT_TRUE(flasher::LoadFlasherSettings(saved));
    EXPECT_EQ(saved.DspFlashFn, imagePath);
    form.reset();

    // The model keeps the new date in its file, only for the flashed cards' radio 0 pages...
    const std::string cfg = sim::ModelConfigPathForRoot(root_);
    for (int b : {0, 2}) {
        std::string monthDay, year;
        EXPECT_TRUE(IniReadString(cfg, "Board" + std::to_string(b), "Radio0Word49", monthDay));
        EXPECT_TRUE(IniReadString(cfg, "Board" + std::to_string(b), "Radio0Word50", year));
        EXPECT_EQ(monthDay, "0x0102");
        EXPECT_EQ(year, "0x2014");
    }
    std::string untouched;
    EXPECT_FALSE(IniReadString(cfg, "Board1", "Radio0Word49", untouched));

    // ...and a restarted flasher reads it from the cards. (A sanitizer run keeps the unloaded
    // library resident, so its second load would not open the cards again.)
    const bool unloaded = ::dlopen(places_.LibraryPath.c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr;
    auto again = Start();
    if (unloaded) {
        EXPECT_EQ(again->LabelVer[0]->text().toStdString(), "Card 1  2014 0102");
        EXPECT_EQ(again->LabelVer[1]->text().toStdString(), "Card 2  2012 0315");
        EXPECT_EQ(again->LabelVer[2]->text().toStdString(), "Card 3  2014 0102");
    } else {
        std::cout << "the library stayed resident: the restarted window's dates are not checked\n";
    }
    EXPECT_FALSE(again->LabelNeedsReboot->isVisibleTo(again.get()));
    again->close();
    EXPECT_THAT(power_.Requests(), ElementsAre(platform::RecordingPowerControl::Request::Restart));
}

// The window's close or RequestClose (what main() calls on a termination signal) in the middle
// of card 1's flash: from then on the window says it ends once card 1 is flashed and that card 3
// will not be; card 1 is flashed whole, card 3 is never started, the log says so by number, and
// the program then ends with its clean-up by itself, with no box to click. A restart asked for
// during the run is refused on the screen.
TEST_F(FlasherWindowTest, AnEndDuringARunFinishesTheCardInProgressAndStartsNoOther)
{
    std::string image = "HEADER DSPDATE=20140102 ";
    for (int i = 0; i < 601; ++i)   // odd: the card gets a 0 after the last byte
        image += static_cast<char>((i * 53 + 7) & 0xFF);
    const std::string imagePath = root_ + "/end.bin";
    std::ofstream(imagePath, std::ios::binary) << image;
    const std::string log = root_ + "/Qm48V3DspFlash.Log";
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "RequestClose" : "window close");
        std::remove(Capture(0).c_str());
        std::remove(Capture(2).c_str());
        std::remove(log.c_str());
        ASSERT_TRUE(flasher::SaveFlasherSettings({30, 50, imagePath}));
        auto form = Start();
        form->CheckBox[0]->click();
        form->CheckBox[2]->click();
        ASSERT_TRUE(form->PanelFlashDsp->isVisibleTo(form.get()));
        bool asked = false, stillUp = false, libraryToldOfEnd = true;
        std::string refusedNote, endingNote;
        QTimer watch;
        watch.setInterval(1);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // Inside card 1's wait: its image is in the card, its 60 steps are running.
            if (asked || !form->Model().Running() || ReadFile(Capture(0)).empty())
                return;
            asked = true;
            // While a card is flashed the library is never told that the program ends, so no
            // wait of its flash gives up half-way.
            ProgramEnding = true;
            libraryToldOfEnd = Qm48HostProgramEnding() != 0;
            ProgramEnding = false;
            form->MenuRestartWindows->trigger();
            if (form->LabelRunNote->isVisibleTo(form.get()))
                refusedNote = form->LabelRunNote->text().toStdString();
            if (bySignal)
                form->RequestClose();
            else
                form->close();
            stillUp = form->isVisible();
            if (form->LabelRunNote->isVisibleTo(form.get()))
                endingNote = form->LabelRunNote->text().toStdString();
        });
        watch.start();
        form->SpeedButtonFlashDsp->click();
        watch.stop();
        ASSERT_TRUE(asked);
        EXPECT_FALSE(libraryToldOfEnd);
        EXPECT_TRUE(stillUp) << "the window waits for the card in progress";
        EXPECT_EQ(refusedNote, "RESTART REFUSED: A DSP FLASH RUN IS IN PROGRESS; ASK AGAIN ONCE IT HAS ENDED");
        EXPECT_EQ(endingNote, "THE PROGRAM ENDS ONCE CARD 1 IS FLASHED; NOT TO BE FLASHED: card 3");
        EXPECT_THAT(form->Model().LeftCards(), ElementsAre(2));
        EXPECT_TRUE(ReadFile(Capture(0)) == image + std::string(1, '\0')) << "card 1 was flashed whole";
        EXPECT_FALSE(std::ifstream(Capture(2)).good()) << "card 3 was never started";
        // Ends by itself: the run's handler has returned, nothing is left to click.
        EXPECT_TRUE(Pump(5000, [&] { return !form->isVisible(); }));
        EXPECT_THAT(power_.Requests(), ::testing::IsEmpty()) << "the refused restart was carried out";
        const std::string text = ReadFile(log);
        const size_t flashed = text.find("Flashed the DSP of card 1");
        const size_t left = text.find("DSP FLASH RUN ENDED, THE PROGRAM IS ENDING: not flashed: card 3");
        ASSERT_NE(flashed, std::string::npos) << text;
        ASSERT_NE(left, std::string::npos) << text;
        EXPECT_LT(flashed, left);
        EXPECT_EQ(text.find("Flashing the DSP of card 3"), std::string::npos) << text;
        EXPECT_NE(text.find("PROGRAM END", left), std::string::npos) << text;
        EXPECT_EQ(text.find("MESSAGE BOX"), std::string::npos) << "a box would wait for a click\n" << text;
        form.reset();
    }
}

// The file panel opens the dialog in the image's folder with the "bin" filter and takes the
// chosen path; the settings file keeps it.
FileDialogSetup LastDialog;
std::string DialogAnswer;

TEST_F(FlasherWindowTest, TheFilePanelChoosesABinImage)
{
    ::mkdir((root_ + "/images").c_str(), 0755);
    const std::string first = root_ + "/images/old.bin";
    std::ofstream(first, std::ios::binary) << "OLDIMAGE";
    ASSERT_TRUE(flasher::SaveFlasherSettings({30, 50, first}));
    DialogAnswer = root_ + "/images/chosen.bin";
    std::ofstream(DialogAnswer, std::ios::binary) << "NEWIMAGE";
    SetFileDialogHook([](const FileDialogSetup& setup, std::string& chosen) {
        LastDialog = setup;
        chosen = DialogAnswer;
        return true;
    });
    auto form = Start();
    EXPECT_EQ(form->PanelFile->toolTip().toStdString(), "Click to select file");
    EXPECT_EQ(form->LabelFile->text().toStdString(), "old");
    form->PanelFileClick();
    SetFileDialogHook(nullptr);
    EXPECT_FALSE(LastDialog.Save);
    EXPECT_EQ(LastDialog.InitialFolder, root_ + "/images");
    EXPECT_EQ(LastDialog.DefaultExtension, "bin");
    EXPECT_EQ(form->Model().Options.DspFlashFn, DialogAnswer);
    EXPECT_EQ(form->LabelFile->text().toStdString(), "chosen");
    form->close();
    flasher::rxv2options saved;
    ASSERT_TRUE(flasher::LoadFlasherSettings(saved));
    EXPECT_EQ(saved.DspFlashFn, DialogAnswer);
}

// The restart's outcome is logged before the log ends: here the system's power control in its
// dry run (the root holds no AllowPowerOff.txt; its start of systemctl is a stand-in), which the
// operator is told in a box before the program ends (with boxes off, the box's log line).
TEST_F(FlasherWindowTest, TheRestartsOutcomeIsInTheLogAfterTheProgramEnded)
{
    std::vector<std::vector<std::string>> spawned;
    platform::SystemPowerControl dryRun(root_, [&](const std::vector<std::string>& argv) {
        spawned.push_back(argv);
        return true;
    });
    platform::SetCurrentPowerControl(&dryRun);
    places_.LibraryPath = root_ + "/Qm48P3_Dll.so";   // no cards are needed here
    places_.FallbackLibraryPath = places_.LibraryPath;
    auto form = Start();
    form->MenuRestartWindows->trigger();
    Pump(2000, [&] { return !form->isVisible(); });
    EXPECT_FALSE(form->isVisible());
    form.reset();
    platform::SetCurrentPowerControl(&power_);
    EXPECT_TRUE(spawned.empty());
    const std::string log = ReadFile(root_ + "/Qm48V3DspFlash.Log");
    const size_t received = log.find("Received Message to Restart Windows");
    // The box's two paragraphs, however the log writes the break between them.
    const size_t told = log.find("[Restart Windows] THE MACHINE IS NOT RESTARTED: the root folder holds no "
                                 "AllowPowerOff.txt.");
    EXPECT_NE(log.find("The program ends now; restart the machine yourself for the new DSP image to take effect.",
                       told),
              std::string::npos)
        << log;
    const size_t outcome = log.find("RESTART NOT CARRIED OUT: no AllowPowerOff.txt in the root folder");
    const size_t end = log.find("PROGRAM END");
    ASSERT_NE(outcome, std::string::npos) << log;
    ASSERT_NE(told, std::string::npos) << log;
    EXPECT_LT(received, told);
    EXPECT_LT(told, outcome);
    EXPECT_LT(outcome, end);
    EXPECT_NE(end, std::string::npos);
}

// The card rows stay where they are while the panels below them come and go, so the second
// of two clicks aimed at the boxes meets the box it was aimed at: ticking the first box shows
// "Flash DSP", untick hides it, a flash run shows its progress and then "System Needs Rebooted".
TEST_F(FlasherWindowTest, TheCardRowsStayStillWhilePanelsBelowThemComeAndGo)
{
    const std::string imagePath = root_ + "/rows.bin";
    std::ofstream(imagePath, std::ios::binary) << "HEADER DSPDATE=20140102 0123456789";
    ASSERT_TRUE(flasher::SaveFlasherSettings({30, 50, imagePath}));
    auto form = Start();
    ASSERT_FALSE(form->PanelFlashDsp->isVisibleTo(form.get()));
    ASSERT_FALSE(form->LabelNeedsReboot->isVisibleTo(form.get()));
    Pump(100);
    const auto places = [&] {
        std::string out;  // left,top of each row's label and box in the window
        for (int i = 0; i < 3; ++i)
            for (QWidget* w : {static_cast<QWidget*>(form->LabelVer[i]), static_cast<QWidget*>(form->CheckBox[i])}) {
                const QPoint at = w->mapTo(form.get(), QPoint(0, 0));
                out += std::to_string(at.x()) + "," + std::to_string(at.y()) + " ";
            }
        return out;
    };
    const std::string before = places();
    const auto tick = [&](int i) {
        form->CheckBox[i]->click();
        Pump(100);
    };
    tick(0);
    ASSERT_TRUE(form->PanelFlashDsp->isVisibleTo(form.get()));
    EXPECT_EQ(places(), before) << "after the first box was ticked";
    tick(1);
    EXPECT_EQ(places(), before) << "after the second";
    tick(0);
    tick(1);
    EXPECT_FALSE(form->PanelFlashDsp->isVisibleTo(form.get()));
    EXPECT_EQ(places(), before) << "after both were unticked";
    tick(2);
    form->SpeedButtonFlashDsp->click();
    ASSERT_TRUE(Pump(10000, [&] { return form->Model().NeedsReboot && !form->SpeedButtonFlashDsp->isChecked(); }));
    Pump(100);
    EXPECT_TRUE(form->LabelNeedsReboot->isVisibleTo(form.get()));
    EXPECT_EQ(places(), before) << "after a flash run";
    form->close();
}

// Without the library: the same box as Qm48V3, no rows, nothing to flash.
TEST_F(FlasherWindowTest, WithoutTheLibraryTheWindowSaysNoCards)
{
    places_.LibraryPath = root_ + "/Qm48P3_Dll.so";
    auto form = Start();
    EXPECT_EQ(form->windowTitle().toStdString(), "Qm48V3DspFlash   Ver 1.30 NO CARDS INSTALLED");
    EXPECT_EQ(form->LabelCardCount->text().toStdString(), "0");
    for (QCheckBox* box : form->CheckBox)
        EXPECT_FALSE(box->isVisibleTo(form.get()));
    EXPECT_FALSE(form->PanelFlashDsp->isVisibleTo(form.get()));
    EXPECT_NE(ReadFile(root_ + "/Qm48V3DspFlash.Log").find("QM48 DLL FAILED TO LOAD The DLL " + places_.FallbackLibraryPath),
              std::string::npos);
    form->close();
}

}  // namespace
