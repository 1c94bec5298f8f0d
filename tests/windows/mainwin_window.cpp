// The main window on the offscreen platform, with recording program objects: the first show
// posts the second stage once, K closes the program, and a shut-down that arrives while a
// modal dialog runs ends the dialog before anything is freed.
#include "support/mainwinfakes.h"

#include "app/core/programstate.h"
#include "app/windows/serverwindowqt.h"
#include "app/windows/tqm48v3mainform.h"
#include "support/qtapp.h"
#include "support/pump.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QTimer>

namespace {

// Every test uses the one shared test application.
QApplication& App()
{
    return support::TestApplication();
}

using support::Pump;

// Counts the posted start-after-show messages reaching the form, comparing the event type as int
// with the message number, and lets them pass on.
class StartCounter : public QObject {
public:
    int starts = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (static_cast<int>(e->type()) == WM_START_AFTER_SHOW)
            ++starts;
        return false;
    }
};

class MainWindowOffscreen : public testing::Test {
protected:
    // The flags are process-wide, so each test resets them before building its form.
    MainWindowOffscreen()
    {
        App();
        ProgramEnding = false;
        ProgramState = StateClosed;
        PlaybackMode = false;
        UnderServer = false;
        // The factory hands the new host's ownership back to its caller and keeps only a raw
        // pointer in host; the host's calls go into log.
        form = std::make_unique<TQm48V3MainForm>([this](ServerWindow*, void*) {
            auto h = std::make_unique<FakeHost>(log);
            host = h.get();
            return h;
        });
    }
    ~MainWindowOffscreen() override
    {
        // The form goes first, then the ending flag its clean-up may set is cleared for the next
        // test.
        form.reset();
        ProgramEnding = false;
    }

    // Shows the form and pumps events for up to two seconds until the controller reports the
    // second stage started.
    void ShowAndStart()
    {
        form->show();
        Pump(2000, [&] { return form->Controller().Started(); });
        ASSERT_TRUE(form->Controller().Started());
    }

    // log is declared before form, so it is destroyed after it and the host can still log during
    // the form's teardown.
    CallLog log;
    FakeHost* host = nullptr;
    std::unique_ptr<TQm48V3MainForm> form;
};

TEST_F(MainWindowOffscreen, FirstShowPostsOneStartAndTheWindowHoldsTheRows)
{
    StartCounter counter;
    form->installEventFilter(&counter);
    ShowAndStart();
    // Hiding and showing again must not post a second start.
    form->hide();
    form->show();
    Pump(100);
    EXPECT_EQ(counter.starts, 1);
    EXPECT_EQ(ProgramState.load(), StateRunning);
    EXPECT_EQ(form->windowTitle().toStdString(), "Qm48V3 Ver 2.43 (Receiver)");
    // Rows 0 to 3 exist and there is no fifth.
    ASSERT_NE(form->QuickStatusRow(3), nullptr);
    EXPECT_EQ(form->QuickStatusRow(4), nullptr);
    // Row 2 shows its stream one-based.
    EXPECT_EQ(form->QuickStatusRow(2)->StreamLabel()->text().toStdString(), "3");
    // The central area is 16 pixels plus four row heights.
    EXPECT_EQ(form->centralWidget()->height(), 16 + 4 * QuickStatusRowHeight);
    // Menu names and captions the operator (and the documentation) go by.
    EXPECT_EQ(form->MenuSetup->actions().size(), 8);
    EXPECT_EQ(form->MenuSetup->actions()[0]->objectName().toStdString(), "SubMenuSetupStream0");
    EXPECT_EQ(form->MenuFlashBoardIdLeds->actions()[7]->objectName().toStdString(), "SubMenuFlashLedStream7");
    EXPECT_EQ(form->MenuFlashBoardIdLeds->actions()[7]->text().toStdString(), "Stream 8");
    // The fourth setup item shows and the fifth is hidden, matching the four rows.
    EXPECT_TRUE(form->MenuSetup->actions()[3]->isVisible());
    EXPECT_FALSE(form->MenuSetup->actions()[4]->isVisible());
    EXPECT_EQ(form->MenuQm48CConfigure->text().toStdString(), "Qm48C USB Configure");
    EXPECT_FALSE(form->MenuDebug->menuAction()->isVisible());

    // The server's placement sets the width; the rows follow it.
    const int height = form->height();
    ServerWindowQt(form.get()).SetWidth(520);
    Pump(100);
    EXPECT_EQ(form->frameGeometry().width(), 520);
    EXPECT_EQ(form->height(), height);
    // Each row takes the central widget's full width.
    EXPECT_EQ(form->QuickStatusRow(3)->width(), form->centralWidget()->width());
}

TEST_F(MainWindowOffscreen, ColumnTitlesShowWholeAndLineUpWithTheRows)
{
    ShowAndStart();
    TQm48V3QuickStatusForm* row = form->QuickStatusRow(0);
    ASSERT_NE(row, nullptr);
    QWidget* gauge = row->findChild<QWidget*>(QStringLiteral("GaugeStrength"));
    ASSERT_NE(gauge, nullptr);
    const struct {
        QLabel* title;
        const char* text;
        QWidget* cell;
    } columns[] = {{form->LabelCard, "Stream", row->StreamLabel()},
                   {form->LabelRssi, "Rssi", row->StrengthLabel()},
                   {form->LabelPostDetect, "PD", gauge},
                   {form->LabelFreq, "Freq", row->FreqLabel()},
                   {form->LabelIfBw, "IF BW", row->IfBwLabel()}};
    // Where the previous title ended; right() is its last pixel, hence the plus one below.
    int previousRight = 0;
    for (const auto& c : columns) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.title->text().toStdString(), c.text);
        // The title's text must fit its contents width, or it is cut.
        const int textWidth = c.title->fontMetrics().horizontalAdvance(c.title->text());
        EXPECT_LE(textWidth, c.title->contentsRect().width()) << "the title is cut";
        EXPECT_GE(c.title->x(), previousRight) << "the titles overlap";
        previousRight = c.title->geometry().right() + 1;
        // Each row cell starts where its title starts and is as wide.
        EXPECT_EQ(c.cell->x(), c.title->x());
        EXPECT_EQ(c.cell->width(), c.title->width());
    }
    // The last title ends within the title panel and within a row.
    EXPECT_LE(previousRight, form->PanelQuickStatusLabels->width());
    EXPECT_LE(previousRight, row->width());
}

TEST_F(MainWindowOffscreen, TheTimerPollsOnceStarted)
{
    ShowAndStart();
    // Waits up to two seconds for at least three "poll" entries in the log.
    Pump(2000, [&] { return log.Count("poll") >= 3; });
    EXPECT_GE(log.Count("poll"), 3u);
}

TEST_F(MainWindowOffscreen, KeyKWithAnyModifierRunsTheCleanUpAndCloses)
{
    ShowAndStart();
    // Released K with Control and Shift, standing for any modifier.
    QKeyEvent key(QEvent::KeyRelease, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    QApplication::sendEvent(form.get(), &key);
    // The clean-up saves the last state and frees the card before the window hides and its rows
    // go.
    EXPECT_TRUE(log.Has("savelast"));
    EXPECT_TRUE(log.Has("card free"));
    EXPECT_TRUE(form->QuitRequested());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->QuickStatusRow(0) == nullptr);
}

TEST_F(MainWindowOffscreen, ShutdownWhileAModalDialogRunsEndsItFirst)
{
    ShowAndStart();
    log.Clear();
    bool dialogSeen = false;
    // Fires inside the dialog's modal loop: it notes that a modal dialog is up, then posts the
    // server's shut-down to the form.
    QTimer::singleShot(100, form.get(), [&] {
        dialogSeen = QApplication::activeModalWidget() != nullptr;
        QCoreApplication::postEvent(form.get(), new WindowMessageEvent(WM_SERVER_SHUTDOWN, 0, 3));
    });
    form->MenuQm48CConfigureClick();  // returns once the shut-down has ended the dialog's run
    EXPECT_TRUE(dialogSeen);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(log.Has("card free"));  // not under the handler that ran the dialog
    // The card is freed only once events run after the click handler has returned.
    Pump(2000, [&] { return form->QuitRequested(); });
    EXPECT_TRUE(log.Has("card free"));
    EXPECT_EQ(log.Count("savelast"), 2u);  // before the dialog, and the clean-up's; not an accepted save
    EXPECT_EQ(ProgramState.load(), StateClosed);
    EXPECT_TRUE(form->QuitRequested());
}

TEST(MainWindowPlacement, APositionOffEveryScreenIsBroughtBackAndSavedSo)
{
    App();
    ProgramEnding = false;
    ProgramState = StateClosed;
    UnderServer = false;
    CallLog log;
    auto form = std::make_unique<TQm48V3MainForm>([&](ServerWindow*, void*) {
        auto h = std::make_unique<FakeHost>(log);
        // The loaded last state puts the window far off every screen.
        h->onLoadLastState = [] {
            MainScreenPosX = -5000;
            MainScreenPosY = 99999;
        };
        return h;
    });
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Already when built, before any show, the window is brought back on screen.
    EXPECT_TRUE(screen.contains(form->frameGeometry().topLeft())) << form->frameGeometry().x() << ","
                                                                   << form->frameGeometry().y();
    form->show();
    Pump(2000, [&] { return form->Controller().Started(); });
    EXPECT_TRUE(screen.contains(form->frameGeometry().topLeft()));
    form->close();
    // Closing saves the corrected position, so the globals hold a point on screen.
    EXPECT_TRUE(screen.contains(QPoint(MainScreenPosX, MainScreenPosY))) << MainScreenPosX << "," << MainScreenPosY;

    // A position on the screen stays as the file has it.
    auto kept = std::make_unique<TQm48V3MainForm>([&](ServerWindow*, void*) {
        auto h = std::make_unique<FakeHost>(log);
        h->onLoadLastState = [] {
            MainScreenPosX = 30;
            MainScreenPosY = 50;
        };
        return h;
    });
    // A position on screen is kept exactly.
    EXPECT_EQ(kept->frameGeometry().topLeft(), QPoint(30, 50));
    ProgramEnding = false;
}

}  // namespace
