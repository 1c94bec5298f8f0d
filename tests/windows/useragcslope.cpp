// "AGC Output Edit" offscreen: the scroll bars and labels it opens with, dragging, and how each
// way of ending the run (Accept, Cancel, Escape, the close box, a shut-down) answers.
#include "app/windows/tqm48v3useragcslopedlg.h"
#include "common/core/moxerrorlog.h"
#include "common/gui/nestedloop.h"
#include "support/qtapp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <functional>

namespace {

QApplication& App()
{
    return support::TestApplication();
}

// Runs the dialog on info, doing `act` once it is shown.
bool RunDialog(TQm48V3UserAgcSlopeDlg& dlg, UserAgcSlopeInfo& info, std::function<void()> act)
{
    // The zero-delay timer is queued before EditUserAgcSlope starts its own run, so `act` fires
    // from inside that run with the dialog already shown; `act` is copied into the lambda because
    // RunDialog's parameter is gone by the time the timer fires.
    QTimer::singleShot(0, &dlg, [&dlg, act] {
        EXPECT_TRUE(dlg.isVisible());
        act();
    });
    // The result is whether the run ended accepted; the cases below check that `info` changes only
    // when it did.
    return dlg.EditUserAgcSlope(info);
}

TEST(UserAgcSlopeDialog, OpensWithTheNormalisedSlopeAndAcceptsTheDraggedOne)
{
    App();
    TQm48V3UserAgcSlopeDlg dlg(nullptr);
    EXPECT_EQ(dlg.windowTitle(), "AGC Output Edit");
    EXPECT_EQ(dlg.LabelHeading->text(), "User Programable AGC Output");
    EXPECT_EQ(dlg.OKBtn->text(), "Accept");
    EXPECT_TRUE(dlg.OKBtn->isDefault());
    EXPECT_EQ(dlg.CancelBtn->text(), "Cancel");
    EXPECT_EQ(dlg.ScrollBarMinDb->minimum(), -110);
    EXPECT_EQ(dlg.ScrollBarMaxDb->maximum(), 10);
    EXPECT_EQ(dlg.ScrollBarMinVolts->minimum(), -40);
    EXPECT_EQ(dlg.ScrollBarMaxVolts->maximum(), 40);
    EXPECT_EQ(dlg.ScrollBarMaxVolts->pageStep(), 10);

    // Equal limits open one step apart: MaxDb shows -49, and the volts bars count tenths (-0.7 is
    // -7, MaxVolts -6). The slope label is (-49 - -50) / (-0.6 - -0.7) = 10.0.
    UserAgcSlopeInfo info{-50, -50, -0.7, -0.7};
    const bool accepted = RunDialog(dlg, info, [&dlg] {
        EXPECT_EQ(dlg.ScrollBarMinDb->value(), -50);
        EXPECT_EQ(dlg.ScrollBarMaxDb->value(), -49);
        EXPECT_EQ(dlg.ScrollBarMinVolts->value(), -7);
        EXPECT_EQ(dlg.ScrollBarMaxVolts->value(), -6);
        EXPECT_EQ(dlg.LabelMaxDb->text(), "-49");
        EXPECT_EQ(dlg.LabelMinVolts->text(), "-0.7");
        EXPECT_EQ(dlg.LabelDbPerVolt->text(), "10.0");
        dlg.ScrollBarMaxDb->setValue(-90);   // below the lower limit: swapped on Accept
        dlg.ScrollBarMaxVolts->setValue(25);
        EXPECT_EQ(dlg.LabelMaxDb->text(), "-90");
        EXPECT_EQ(dlg.LabelMaxVolts->text(), "2.5");
        // After the drag: (-90 - -50) / (2.5 - -0.7) = -40 / 3.2 = -12.5.
        EXPECT_EQ(dlg.LabelDbPerVolt->text(), "-12.5");
        dlg.OKBtn->click();
    });
    EXPECT_TRUE(accepted);
    // The unary plus passes each field to EXPECT_EQ as a plain value instead of binding a
    // reference to the member.
    EXPECT_EQ(+info.MaxDbm, -50);
    EXPECT_EQ(+info.MinDbm, -90);
    EXPECT_EQ(+info.MaxVolts, 2.5);
    EXPECT_EQ(+info.MinVolts, -0.7);
}

TEST(UserAgcSlopeDialog, CancelAndEscapeKeepTheSlopeTheCloseBoxAccepts)
{
    App();
    // Each case drags MinDb from this -90 to -100, so the final MinDbm shows whether the drag was
    // kept.
    const UserAgcSlopeInfo in{-10, -90, 0.0, -4.0};
    const struct {
        const char* name;
        std::function<void(TQm48V3UserAgcSlopeDlg&)> end;
        bool accepted;
    } cases[] = {
        {"Cancel", [](TQm48V3UserAgcSlopeDlg& d) { d.CancelBtn->click(); }, false},
        {"Escape",
         [](TQm48V3UserAgcSlopeDlg& d) {
             QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&d, &key);
         },
         false},
        {"close box", [](TQm48V3UserAgcSlopeDlg& d) { d.close(); }, true},
    };
    for (const auto& c : cases) {
        // A fresh dialog and a fresh copy of `in` for each case, so no end state carries into the
        // next one.
        TQm48V3UserAgcSlopeDlg dlg(nullptr);
        UserAgcSlopeInfo info = in;
        const bool accepted = RunDialog(dlg, info, [&dlg, &c] {
            dlg.ScrollBarMinDb->setValue(-100);
            c.end(dlg);
        });
        EXPECT_EQ(accepted, c.accepted) << c.name;
        EXPECT_EQ(+info.MinDbm, c.accepted ? -100 : -90) << c.name;
        EXPECT_FALSE(dlg.isVisible()) << c.name;
    }
}

TEST(UserAgcSlopeDialog, AShutDownDuringTheRunGivesNothing)
{
    App();
    TQm48V3UserAgcSlopeDlg dlg(nullptr);
    UserAgcSlopeInfo info{-10, -90, 0.0, -4.0};
    const bool accepted = RunDialog(dlg, info, [&dlg] {
        dlg.ScrollBarMinDb->setValue(-100);
        // With the flag set before the runs are ended, the run reports not accepted and leaves the
        // dragged -100 unwritten.
        ProgramEnding.store(true);
        EndModalRuns();
    });
    // The flag is global, so it is cleared again before the checks and before any later case in
    // this process.
    ProgramEnding.store(false);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(+info.MinDbm, -90);
    // The ended run must leave no nested loop open behind it.
    EXPECT_EQ(NestedLoopDepth(), 0);
}

}  // namespace
