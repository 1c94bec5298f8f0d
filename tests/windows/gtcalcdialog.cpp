// The G/T dialog offscreen on the card model, with a shortened averager and a poll timer standing
// in for the main window's: a measurement from the first show to "Finished" gives the radios
// back as they were, a shut-down during a reading ends both modal runs and touches nothing, with
// one, two or four channels nothing is cut and both dialogs stay on their screen, and a disabled
// channel's properties still read.
#include "app/windows/tgtcalcdialogdlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <filesystem>

#include "app/core/progqm48class.h"
#include "app/core/programglobals.h"
#include "app/core/qm48setupfiles.h"
#include "app/core/qm48v3host.h"
#include "app/windows/tgtcalcchpropertiesform.h"
#include "app/windows/tgtcalcchresultsform.h"
#include "app/windows/tgtcalcgetavgdialogdlg.h"
#include "common/core/fileutil.h"
#include "common/core/moxerrorlog.h"
#include "common/gui/moxborprompts.h"
#include "common/gui/nestedloop.h"
#include "sim/modelconfig.h"
#include "support/cardsonmodel.h"
#include "support/testenv.h"
#include "support/contrast.h"
#include "support/logcapture.h"
#include "support/widgetfit.h"
#include "support/qtapp.h"

namespace {

QApplication& App()
{
    return support::TestApplication();
}

bool AnswerDiameter(int32_t, int32_t, const std::string& caption, std::string& text, const std::string&)
{
    if (caption != "Enter the Antenna Diameters, in meters")
        return false;
    text = "2.4384";
    return true;
}

struct RadioState {
    double freq;
    int32_t bw;
    bool freeze;
};

class GTDialogOnTheModel : public testing::Test {
protected:
    GTDialogOnTheModel()
    {
        App();
        std::snprintf(RootDir, sizeof RootDir, "%s", root.c_str());
    }
    void Load()
    {
        cards = support::CardsOnTheModel();
        ASSERT_TRUE(cards != nullptr);
        SetGTCalcDefaults(program);
        // The radios' own settings before the dialog: something to give back.
        for (int32_t s = 0; s < std::min(cards->NumStreams, 4); ++s) {
            const RadioCapabilityRecord& cap = cards->Cards[s / 2].Capability[s % 2];
            const double mhz = std::floor((cap.MinFreqMhz + cap.MaxFreqMhz) * 10.0) / 20.0;
            cards->SetupQm48Freq(s / 2, s % 2, mhz);
            cards->SetupQm48Bw(s / 2, s % 2, 1);
            cards->SetAgcFreezeEnable(s / 2, s % 2, s == 3);
            before[s] = State(s);
            program.ChannelProperties[s].FreqMhz = mhz + 10.0;
        }
        program.ChannelProperties[2].Enabled = false;
        poll.setInterval(2);
        QObject::connect(&poll, &QTimer::timeout, [this] { cards->PollStreamStatus(); });
        poll.start();
    }
    ~GTDialogOnTheModel() override
    {
        SetPromptInputHook(nullptr);
        ProgramEnding = false;
    }
    RadioState State(int32_t s) const
    {
        const RadioSetupRecord& setup = cards->Cards[s / 2].Setup[s % 2];
        return {setup.FreqMhz, setup.IfBwFilterSelected, setup.AgcFreezeEnabled};
    }
    // Presses "Ready" whenever an averaging dialog waits for it (calling onWaiting first); calls
    // onSampling once it samples.
    void DriveReadings(std::function<void()> onSampling = {},
                       std::function<void(TGTCalcGetAvgDialogDlg*)> onWaiting = {})
    {
        ready.setInterval(3);
        QObject::connect(&ready, &QTimer::timeout, [this, onSampling, onWaiting] {
            auto* avg = qobject_cast<TGTCalcGetAvgDialogDlg*>(QApplication::activeModalWidget());
            if (avg == nullptr)
                return;
            if (avg->PanelPrompt->isVisible()) {
                if (onWaiting)
                    onWaiting(avg);
                avg->ButtonReady->click();
            } else if (onSampling && !avg->Averager().Waiting()) {
                onSampling();
            }
        });
        ready.start();
    }

    const std::string root = testenv::Root();
    std::unique_ptr<progqm48class> cards;
    GTCalcInfo program;
    RadioState before[4] = {};
    QTimer poll;
    QTimer ready;
};

TEST_F(GTDialogOnTheModel, MeasurementFromFirstShowToFinishedGivesTheRadiosBack)
{
    Load();
    ASSERT_EQ(cards->NumStreams, 8);
    CardClassGTAccess access(*cards);
    TGTCalcDialogDlg dialog(nullptr, access, program, GTCalcTiming{1, 5});
    SetPromptInputHook(&AnswerDiameter);
    DriveReadings();
    bool frozenWhileOpen = false;
    bool tunedWhileOpen = false;
    std::string saved;
    QTimer::singleShot(0, &dialog, [&] {
        GTCalcSession& s = dialog.Session();
        EXPECT_EQ(s.ChannelCount(), 4);   // eight streams: four channels
        frozenWhileOpen = State(0).freeze && State(1).freeze && !State(2).freeze;
        tunedWhileOpen = State(0).freq == program.ChannelProperties[0].FreqMhz;
        EXPECT_EQ(dialog.ButtonReset->text(), "Recall");
        EXPECT_FALSE(dialog.ButtonCancel->isVisible());
        dialog.PropertiesPanels[0]->PanelAntDiameter->click();
        EXPECT_EQ(s.Work().ChannelProperties[0].AntDiameter, 2.4384);
        EXPECT_TRUE(dialog.windowTitle().startsWith("* G/T Calculator  "));

        dialog.SpeedButtonHotSky->click();
        EXPECT_FALSE(s.HotPending);
        EXPECT_TRUE(s.ColdPending);
        EXPECT_EQ(dialog.LastAveragingDialog()->Averager().SampleCount(), 100.0);
        EXPECT_EQ(dialog.LastAveragingDialog()->windowTitle(), "Collect Power Readings for Hot Sky");
        dialog.SpeedButtonColdSky->click();
        EXPECT_FALSE(s.ColdPending);
        EXPECT_FALSE(dialog.SpeedButtonColdSky->isChecked());
        dialog.ButtonCalculate->click();
        EXPECT_FALSE(s.ResultsStale);
        EXPECT_EQ(dialog.PanelCalculate->palette().color(QPalette::Window), QColor(0, 128, 0));
        saved = s.Save();
        dialog.ButtonHardcopy->click();
        dialog.ButtonFinished->click();
    });
    dialog.RunGTCalc();

    EXPECT_TRUE(frozenWhileOpen);
    EXPECT_TRUE(tunedWhileOpen);
    for (int32_t s = 0; s < 4; ++s) {
        EXPECT_EQ(State(s).freq, before[s].freq) << s;
        EXPECT_EQ(State(s).bw, before[s].bw) << s;
        EXPECT_EQ(State(s).freeze, before[s].freeze) << s;
    }
    // Copied back: the diameter, and finite readings and results on the enabled channels.
    EXPECT_EQ(program.ChannelProperties[0].AntDiameter, 2.4384);
    for (int32_t c : {0, 1, 3}) {
        const GTChannelResults& r = program.ChannelResults[c];
        EXPECT_TRUE(std::isfinite(r.AvgRssiHot) && std::isfinite(r.YFactor) && std::isfinite(r.GoverTDbK)) << c;
        EXPECT_LT(r.AvgRssiHot, 0.0) << c;
        EXPECT_NE(r.AvgRssiHot, -55.32) << c;
    }
    EXPECT_EQ(program.ChannelResults[2].AvgRssiHot, -55.32);   // disabled: untouched
    EXPECT_TRUE(std::filesystem::exists(saved)) << saved;
    // The hardcopy: a JPEG with the dialog's size (offscreen there is no frame).
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(GetHardcopyDir())) {
        if (entry.path().extension() != ".jpg")
            continue;
        found = true;
        QImageReader reader(QString::fromStdString(entry.path().string()));
        EXPECT_EQ(reader.format(), QByteArray("jpeg"));
        EXPECT_EQ(reader.size(), dialog.size());
    }
    EXPECT_TRUE(found);
}

TEST_F(GTDialogOnTheModel, ShutDownDuringAReadingEndsBothRunsAndTouchesNothing)
{
    Load();
    CardClassGTAccess access(*cards);
    const GTCalcInfo original = program;
    TGTCalcDialogDlg dialog(nullptr, access, program, GTCalcTiming{5, 5});
    RadioState open[4] = {};
    DriveReadings([&] {
        if (ProgramEnding)
            return;
        for (int32_t s = 0; s < 4; ++s)
            open[s] = State(s);
        // What the main window does when a shut-down arrives inside a nested loop.
        ProgramEnding = true;
        EndModalRuns();
    });
    QTimer::singleShot(0, &dialog, [&] { dialog.SpeedButtonStartTest->click(); });
    dialog.RunGTCalc();
    EXPECT_TRUE(ProgramEnding);
    EXPECT_FALSE(dialog.isVisible());
    for (int32_t s = 0; s < 4; ++s) {   // no restore during a shut-down
        EXPECT_EQ(State(s).freq, open[s].freq) << s;
        EXPECT_EQ(State(s).freeze, open[s].freeze) << s;
    }
    EXPECT_NE(State(0).freq, before[0].freq);
    EXPECT_EQ(program.ChannelResults[0].AvgRssiHot, original.ChannelResults[0].AvgRssiHot);
    EXPECT_EQ(program.ChannelProperties[0].FreqMhz, original.ChannelProperties[0].FreqMhz);
    ProgramEnding = false;
}

}  // namespace

namespace {

// The card model's first streams alone: a receiver of one, two or four streams.
class FirstStreams final : public GTCardAccess {
public:
    FirstStreams(progqm48class& cards, int32_t streams) : cards_(cards), streams_(streams) {}
    int32_t NumStreams() const override { return streams_; }
    CardRecord* Card(int32_t card) override { return card >= 0 && card * 2 < streams_ ? cards_.Card(card) : nullptr; }
    bool SetupQm48Freq(int32_t card, int32_t radio, double mhz) override { return cards_.SetupQm48Freq(card, radio, mhz); }
    bool SetupQm48Bw(int32_t card, int32_t radio, int32_t i) override { return cards_.SetupQm48Bw(card, radio, i); }
    bool SetAgcFreezeEnable(int32_t card, int32_t radio, bool on) override
    {
        return cards_.SetAgcFreezeEnable(card, radio, on);
    }
    bool SetAgcZeroEnable(int32_t card, int32_t radio, bool on) override { return cards_.SetAgcZeroEnable(card, radio, on); }

private:
    CardClassGTAccess cards_;
    int32_t streams_;
};

bool AnswerTuning(int32_t, int32_t, const std::string& caption, std::string& text, const std::string&)
{
    if (caption.rfind("Enter the Tuning Frequency", 0) != 0)
        return false;
    text = "4600";
    return true;
}

TEST_F(GTDialogOnTheModel, EveryTextFitsAndTheDialogFitsItsScreenWithOneTwoAndFourChannels)
{
    Load();
    struct Case {
        int32_t streams;
        bool developer;
    } cases[] = {{1, false}, {1, true}, {2, false}, {4, false}};
    // The averaging dialog of each case, waiting for "Ready" and then sampling.
    std::string where;
    bool waited = false, sampled = false;
    DriveReadings(
        [&] {
            if (sampled)
                return;
            sampled = true;
            auto* avg = qobject_cast<TGTCalcGetAvgDialogDlg*>(QApplication::activeModalWidget());
            support::ExpectNothingCut(avg, where + " sampling");
            support::ExpectInsideItsScreen(avg);
        },
        [&](TGTCalcGetAvgDialogDlg* avg) {
            waited = true;
            support::ExpectNothingCut(avg, where + " waiting");
            support::ExpectInsideItsScreen(avg);
        });
    for (const Case& k : cases) {
        where = std::to_string(k.streams) + (k.developer ? " developer" : "");
        SCOPED_TRACE(where);
        waited = sampled = false;
        DeveloperMode = k.developer;
        FirstStreams access(*cards, k.streams);
        program.ControlAllChannels = true;
        for (GTChannelProperties& p : program.ChannelProperties) {
            p.Enabled = true;
            p.FreqMhz = 2250.5;
        }
        TGTCalcDialogDlg dialog(nullptr, access, program, GTCalcTiming{1, 5});
        SetPromptInputHook(&AnswerTuning);
        QTimer::singleShot(0, &dialog, [&] {
            for (int32_t c = 0; c < GTChannelCount; ++c) {
                // The columns of the channels present, two at least; "No Receiver" only where no
                // channel is.
                for (GTChannelContainer* container : {dialog.PanelProperties[c], dialog.PanelResults[c]}) {
                    EXPECT_EQ(container->isVisible(), c < std::max(2, k.streams)) << c;
                    EXPECT_EQ(container->LabelCaption->text(), QString("No Receiver Ch %1").arg(c + 1));
                    EXPECT_EQ(container->LabelCaption->isVisibleTo(container), c >= k.streams) << c;
                }
                EXPECT_EQ(dialog.PropertiesPanels[c] != nullptr, c < k.streams) << c;
                EXPECT_EQ(dialog.ResultsPanels[c] != nullptr, c < k.streams) << c;
                if (c >= k.streams)
                    continue;
                EXPECT_TRUE(dialog.PropertiesPanels[c]->isVisible() && dialog.ResultsPanels[c]->isVisible()) << c;
                EXPECT_EQ(dialog.PropertiesPanels[c]->PanelFreq->text(), "2250.50 MHz") << c;
            }
            support::ExpectNothingCut(&dialog, where);
            support::ExpectInsideItsScreen(&dialog);

            // 4600 MHz on every channel: its C-IF value, shown as the C-band frequency entered.
            dialog.PropertiesPanels[0]->PanelFreq->click();
            for (int32_t c = 0; c < k.streams; ++c)
                EXPECT_EQ(dialog.PropertiesPanels[c]->PanelFreq->text(), "4600.00 MHz") << c;
            dialog.ButtonCalculate->click();
            support::ExpectNothingCut(&dialog, where);

            dialog.SpeedButtonHotSky->click();
            EXPECT_TRUE(waited && sampled);
            dialog.ButtonFinished->click();
        });
        dialog.RunGTCalc();
        for (int32_t s = 0; s < k.streams; ++s) {   // given back as they were
            EXPECT_EQ(State(s).freq, before[s].freq) << s;
            EXPECT_EQ(State(s).freeze, before[s].freeze) << s;
        }
    }
    DeveloperMode = false;
}

}  // namespace

namespace {

// The main window's hooks run the dialog on the program's card access object and settings
// record: one dialog at a time, Finished copies back, the full clean-up's cancel copies nothing.
TEST_F(GTDialogOnTheModel, MainWindowHooksRunOneDialogOnTheProgramsObjects)
{
    Load();
    CardClass = cards.get();
    SetGTCalcDefaults(RxOptions.GTCalcInfo);
    EXPECT_FALSE(GTCalcDialogOpen());
    QTimer::singleShot(0, [] {
        ASSERT_TRUE(GTCalcDialogOpen());
        TGTCalcDialogDlg* open = GTCalcDialog;
        RunGTCalcDialog(nullptr);   // a second "G/T" click: still the same one
        EXPECT_EQ(GTCalcDialog, open);
        open->Session().Work().ChannelProperties[0].AntBeamWidth = 4.0;
        RefreshGTCalcDialog();
        open->ButtonFinished->click();
    });
    RunGTCalcDialog(nullptr);
    EXPECT_FALSE(GTCalcDialogOpen());
    EXPECT_EQ(RxOptions.GTCalcInfo.ChannelProperties[0].AntBeamWidth, 4.0);

    QTimer::singleShot(0, [] {
        GTCalcDialog->Session().Work().ChannelProperties[0].AntBeamWidth = 6.0;
        CancelGTCalcDialog();
    });
    RunGTCalcDialog(nullptr);
    EXPECT_FALSE(GTCalcDialogOpen());
    EXPECT_EQ(RxOptions.GTCalcInfo.ChannelProperties[0].AntBeamWidth, 4.0);
    EXPECT_EQ(State(0).freq, before[0].freq);
    CardClass = nullptr;
}

// A disabled channel's receiver and antenna groups are shown greyed but must still read: every
// text in them (the group titles, the captions, the values) stands out 4.5:1 from what it is
// drawn on, as on an enabled channel.
TEST_F(GTDialogOnTheModel, ADisabledChannelsPropertiesStillRead)
{
    Load();
    CardClassGTAccess access(*cards);
    TGTCalcDialogDlg dialog(nullptr, access, program, GTCalcTiming{1, 5});
    bool checked = false;
    QTimer::singleShot(0, &dialog, [&] {
        checked = true;
        for (int32_t c : {2, 0}) {   // channel 3 is disabled, channel 1 enabled
            TGTCalcChPropertiesForm* panel = dialog.PropertiesPanels[c];
            for (QGroupBox* group : {panel->GroupBoxReceiver, panel->GroupBoxAntenna}) {
                ASSERT_EQ(group->isEnabled(), c != 2);
                std::vector<QWidget*> texts{group};
                for (QWidget* w : group->findChildren<QWidget*>())
                    if (qobject_cast<QLabel*>(w) != nullptr || qobject_cast<QPushButton*>(w) != nullptr)
                        texts.push_back(w);
                ASSERT_GE(texts.size(), 5u);   // the title, two captions and two values at least
                for (QWidget* w : texts)
                    EXPECT_GE(support::TextContrast(w), 4.5)
                        << "channel " << c + 1 << " " << group->objectName().toStdString() << " "
                        << w->metaObject()->className() << " '"
                        << (qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text().toStdString() : "") << "'";
            }
        }
        dialog.ButtonFinished->click();
    });
    dialog.RunGTCalc();
    EXPECT_TRUE(checked);
}

// Esc and the title bar's close leave as "Finished" does, except that developer mode keeps Esc
// for its "Cancel"; during a shut-down either cancels and nothing is given back.
TEST_F(GTDialogOnTheModel, EscAndCloseLeaveAsFinishedButNotDevelopersEscNorDuringAShutDown)
{
    Load();
    CardClassGTAccess access(*cards);
    const struct {
        const char* name;
        bool developer;
        bool ending;
        bool esc;
        bool copied;
        bool givenBack;
    } cases[] = {
        {"Esc", false, false, true, true, true},
        {"close", false, false, false, true, true},
        {"developer's Esc", true, false, true, false, true},
        {"developer's close", true, false, false, true, true},
        {"Esc in a shut-down", false, true, true, false, false},
        {"close in a shut-down", false, true, false, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        DeveloperMode = k.developer;
        program.ChannelProperties[0].AntBeamWidth = 5.0;
        TGTCalcDialogDlg dialog(nullptr, access, program, GTCalcTiming{1, 5});
        RadioState open{};
        bool ended = false;
        QTimer::singleShot(0, &dialog, [&] {
            open = State(0);
            dialog.Session().Work().ChannelProperties[0].AntBeamWidth = 4.0;
            ProgramEnding = k.ending;
            if (k.esc) {
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(&dialog, &esc);
            } else {
                dialog.close();
            }
            ended = !dialog.isVisible();
            if (!ended)
                dialog.ButtonFinished->click();   // the run must end whatever failed
        });
        dialog.RunGTCalc();
        ProgramEnding = false;
        EXPECT_TRUE(ended);
        EXPECT_EQ(program.ChannelProperties[0].AntBeamWidth, k.copied ? 4.0 : 5.0);
        const RadioState now = State(0);
        const RadioState& expected = k.givenBack ? before[0] : open;
        EXPECT_EQ(now.freq, expected.freq);
        EXPECT_EQ(now.bw, expected.bw);
        EXPECT_EQ(now.freeze, expected.freeze);
    }
    DeveloperMode = false;
}

// A Save into a folder that cannot be written shows its error box (logged with boxes off).
TEST_F(GTDialogOnTheModel, ASaveThatFailsShowsItsErrorBox)
{
    Load();
    ErrorLog = new moxerrorlog((root + "/gt.Log").c_str(), &logcapture::Echo);
    logcapture::Clear();
    CardClassGTAccess access(*cards);
    TGTCalcDialogDlg dialog(nullptr, access, program, GTCalcTiming{1, 5});
    const std::string gone = root + "/gone";
    QTimer::singleShot(0, &dialog, [&] {
        std::snprintf(RootDir, sizeof RootDir, "%s", gone.c_str());
        dialog.ButtonSave->click();
        std::snprintf(RootDir, sizeof RootDir, "%s", root.c_str());
        dialog.ButtonFinished->click();
    });
    dialog.RunGTCalc();
    EXPECT_TRUE(logcapture::Contains("MESSAGE BOX NOT SHOWN [ERROR] G/T RESULTS NOT SAVED: could not write " + gone +
                                     "/G_T_Calculations_"))
        << logcapture::Dump();
    delete ErrorLog;
    ErrorLog = nullptr;
}

}  // namespace
