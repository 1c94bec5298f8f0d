// The G/T dialog on an 800 x 600 screen under two window managers (openbox without a panel,
// icewm with its taskbar), clicked and typed into for real: it lies whole in the work area with
// every button on the screen, and "Finished" clicked, Esc typed and the title bar's close each
// end it alike, the radios given back and the work kept.
#include "app/windows/tgtcalcdialogdlg.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QTimer>

#include <cmath>

#include "app/core/progqm48class.h"
#include "app/core/programglobals.h"
#include "app/windows/tgtcalcchpropertiesform.h"
#include "common/core/fileutil.h"
#include "support/cardsonmodel.h"
#include "support/testenv.h"
#include "support/xscreen.h"

namespace {

using Manager = support::ScreenManager;
using support::ScreenManagerName;

support::SmallScreen* const Screen =
    static_cast<support::SmallScreen*>(testing::AddGlobalTestEnvironment(new support::SmallScreen("800x600x24")));

struct RadioState {
    double freq;
    int32_t bw;
    bool freeze;
    bool operator==(const RadioState&) const = default;
};

class GTDialogOnASmallScreen : public testing::TestWithParam<Manager> {
protected:
    void SetUp() override
    {
        if (!Screen->skipReason.empty())
            GTEST_SKIP() << Screen->skipReason;
        if (!Screen->screen.StartManager(GetParam().name, GetParam().hasPanel))
            GTEST_SKIP() << Screen->screen.Failure;
        std::snprintf(RootDir, sizeof RootDir, "%s", testenv::Root().c_str());
        cards = support::CardsOnTheModel();
        ASSERT_TRUE(cards != nullptr);
        ASSERT_GE(cards->NumStreams, 4);
        SetGTCalcDefaults(program);
        // The radios' own settings, which the dialog changes and must give back.
        for (int32_t s = 0; s < 4; ++s) {
            const RadioCapabilityRecord& cap = cards->Cards[s / 2].Capability[s % 2];
            const double mhz = std::floor((cap.MinFreqMhz + cap.MaxFreqMhz) * 10.0) / 20.0;
            cards->SetupQm48Freq(s / 2, s % 2, mhz);
            cards->SetupQm48Bw(s / 2, s % 2, 1);
            cards->SetAgcFreezeEnable(s / 2, s % 2, false);
            before[s] = State(s);
            program.ChannelProperties[s].FreqMhz = mhz + 10.0;
        }
    }
    void TearDown() override { Screen->screen.StopManager(); }

    RadioState State(int32_t s) const
    {
        const RadioSetupRecord& setup = cards->Cards[s / 2].Setup[s % 2];
        return {setup.FreqMhz, setup.IfBwFilterSelected, setup.AgcFreezeEnabled};
    }

    std::unique_ptr<progqm48class> cards;
    GTCalcInfo program;
    RadioState before[4] = {};
};

INSTANTIATE_TEST_SUITE_P(Managers, GTDialogOnASmallScreen,
                         testing::Values(Manager{"openbox", false}, Manager{"icewm", true}), ScreenManagerName);

TEST_P(GTDialogOnASmallScreen, LiesWholeOnTheScreenAndEachWayOutEndsItAsFinished)
{
    using Leave = std::function<bool(TGTCalcDialogDlg&)>;
    const struct {
        const char* name;
        Leave leave;
    } ways[] = {
        {"Finished clicked",
         [](TGTCalcDialogDlg& d) {
             return support::ClickAt(d.ButtonFinished->mapToGlobal(d.ButtonFinished->rect().center()));
         }},
        {"Esc typed", [](TGTCalcDialogDlg& d) { return support::TypeKeyInto(d.winId(), "Escape"); }},
        {"closed by the manager", [](TGTCalcDialogDlg& d) { return support::CloseByManager(d.winId()); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        SetGTCalcDefaults(program);
        for (int32_t s = 0; s < 4; ++s)
            program.ChannelProperties[s].FreqMhz = before[s].freq + 10.0;
        CardClassGTAccess access(*cards);
        TGTCalcDialogDlg dialog(nullptr, access, program, GTCalcTiming{1, 5});
        bool ended = false;
        QTimer::singleShot(0, &dialog, [&] {
            const QRect area = support::WorkArea();
            support::XFrame frame;
            // Framed and placed: the manager may put it in place in a second step.
            support::WaitWithEvents(30000, [&] {
                frame = support::ReadFrame(dialog.winId());
                return frame.Viewable && frame.Framed && area.contains(frame.Frame);
            });
            EXPECT_TRUE(frame.Framed);
            EXPECT_TRUE(area.contains(frame.Frame))
                << support::Describe(frame.Frame) << " on " << support::Describe(area);
            // Every button, the channels' fields among them, on the screen and the one there.
            int buttons = 0;
            for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>()) {
                if (!b->isVisible())
                    continue;
                ++buttons;
                const QRect onScreen(b->mapToGlobal(QPoint(0, 0)), b->size());
                EXPECT_TRUE(area.contains(onScreen))
                    << b->objectName().toStdString() << " at " << support::Describe(onScreen);
                EXPECT_EQ(QApplication::widgetAt(onScreen.center()), b) << b->objectName().toStdString();
            }
            EXPECT_GE(buttons, 4 * 5 + 12 + 4 + 4);   // channel fields, solar fields, readings, file buttons
            dialog.Session().Work().ChannelProperties[0].AntBeamWidth = 4.0;   // the work to keep
            EXPECT_TRUE(way.leave(dialog));
            ended = support::WaitWithEvents(30000, [&] { return !dialog.isVisible(); });
            if (!ended)
                dialog.ButtonFinished->click();   // the run must end whatever failed
        });
        dialog.RunGTCalc();
        EXPECT_TRUE(ended);
        EXPECT_EQ(program.ChannelProperties[0].AntBeamWidth, 4.0);
        for (int32_t s = 0; s < 4; ++s)
            EXPECT_TRUE(State(s) == before[s]) << "stream " << s << " at " << State(s).freq << " MHz";
    }
}

}  // namespace
