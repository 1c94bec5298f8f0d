// The Qt message box back end and the modal-run rules of a shut-down: the depth counter, the
// re-check of ProgramEnding after a run, and ending every open run at once.
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <cstdlib>
#include <functional>
#include <thread>

#include "common/core/messageboxhook.h"
#include "common/core/moxerrorlog.h"
#include "common/gui/nestedloop.h"
#include "common/gui/qtboxhooks.h"
#include "support/logcapture.h"
#include "support/testenv.h"

namespace {

QApplication& App()
{
    static int argc = 1;
    static char name[] = "test_gui_boxhooks";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class GuiBoxHooks : public testing::Test {
protected:
    void SetUp() override { App(); }
    void TearDown() override
    {
        ProgramEnding = false;
        // The shut-down mark is the application's property, which the driver library's copy of
        // the modal-run code reads as well; a case that set it takes it back.
        App().setProperty("qm48ShutdownUnderWay", QVariant());
    }

    // Presses the box's button of the given kind once the box is up; ends the run after 5 s.
    void PressWhenShown(QMessageBox::StandardButton button)
    {
        QTimer::singleShot(0, &guard, [this, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seenTitle = box->windowTitle();
            seenText = box->text();
            seenIcon = box->icon();
            seenDepth = NestedLoopDepth();
            QAbstractButton* b = box->button(button);
            ASSERT_NE(b, nullptr);
            b->click();
        });
        QTimer::singleShot(5000, &guard, [] { EndModalRuns(); });
    }

    QObject guard;
    QString seenTitle, seenText;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    int seenDepth = -1;
};

TEST_F(GuiBoxHooks, MessageBoxShowsTextAndReturnsThePressedButton)
{
    PressWhenShown(QMessageBox::No);
    EXPECT_EQ(QtMessageBox("Setup Edited Without Saving.  Save First?", "SAVE", BoxIcon::Question,
                           BoxButtons::YesNoCancel),
              BoxResult::No);
    EXPECT_EQ(seenTitle, "SAVE");
    EXPECT_EQ(seenText, "Setup Edited Without Saving.  Save First?");
    EXPECT_EQ(seenIcon, QMessageBox::Question);
    EXPECT_EQ(seenDepth, 1);
    EXPECT_EQ(NestedLoopDepth(), 0);

    PressWhenShown(QMessageBox::Ok);
    EXPECT_EQ(QtMessageBox("Invalid Number, freq won't change", "INVALID NUMBER", BoxIcon::Error, BoxButtons::Ok),
              BoxResult::Ok);
    EXPECT_EQ(seenIcon, QMessageBox::Critical);
}

TEST_F(GuiBoxHooks, InstalledHooksShowBoxesOnlyWhenBoxesAreAllowed)
{
    InstallQtBoxHooks();
    unsetenv("QM48_NO_BOXES");
    PressWhenShown(QMessageBox::No);
    EXPECT_EQ(ShowMessageBox("shown", "via hook", BoxIcon::Warning, BoxButtons::YesNo), BoxResult::No);
    EXPECT_EQ(seenTitle, "via hook");
    setenv("QM48_NO_BOXES", "1", 1);
    // QM48_NO_BOXES=1: answered with the default button and nothing is shown.
    seenTitle.clear();
    EXPECT_EQ(ShowMessageBox("t", "c", BoxIcon::Warning, BoxButtons::YesNo), BoxResult::Yes);
    EXPECT_TRUE(seenTitle.isEmpty());
    SetMessageBoxHook(nullptr);
    SetInputBoxHook(nullptr);
}

// Enter (the default button) and the answer with boxes off are No; Yes is still there to press.
TEST_F(GuiBoxHooks, AQuestionWhoseSafeAnswerIsNoDefaultsToNo)
{
    QString defaultText;
    QTimer::singleShot(0, &guard, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        ASSERT_NE(box->button(QMessageBox::Yes), nullptr);
        QPushButton* preset = box->defaultButton();
        ASSERT_NE(preset, nullptr);
        defaultText = preset->text();
        preset->click();
    });
    QTimer::singleShot(5000, &guard, [] { EndModalRuns(); });
    EXPECT_EQ(QtMessageBox("Go on?", "c", BoxIcon::Question, BoxButtons::YesNoDefaultNo), BoxResult::No);
    EXPECT_FALSE(defaultText.isEmpty());

    PressWhenShown(QMessageBox::Yes);
    EXPECT_EQ(QtMessageBox("Go on?", "c", BoxIcon::Question, BoxButtons::YesNoDefaultNo), BoxResult::Yes);

    InstallQtBoxHooks();
    setenv("QM48_NO_BOXES", "1", 1);
    seenTitle.clear();
    EXPECT_EQ(ShowMessageBox("Go on?", "c", BoxIcon::Question, BoxButtons::YesNoDefaultNo), BoxResult::No);
    EXPECT_TRUE(seenTitle.isEmpty());
    SetMessageBoxHook(nullptr);
    SetInputBoxHook(nullptr);
}

TEST_F(GuiBoxHooks, AShutDownDuringTheBoxGivesTheAnswerThatGoesOnLeast)
{
    struct Case {
        BoxButtons buttons;
        BoxResult answer;
    } cases[] = {{BoxButtons::Ok, BoxResult::Ok},
                 {BoxButtons::OkCancel, BoxResult::Cancel},
                 {BoxButtons::YesNo, BoxResult::No},
                 {BoxButtons::YesNoCancel, BoxResult::Cancel},
                 {BoxButtons::YesNoDefaultNo, BoxResult::No}};
    for (const Case& c : cases) {
        EXPECT_EQ(EndedBoxAnswer(c.buttons), c.answer);
        // The operator presses the default button, but the program started ending meanwhile.
        QTimer::singleShot(0, &guard, [] {
            ProgramEnding = true;
            EndModalRuns();
        });
        EXPECT_EQ(QtMessageBox("Really?", "c", BoxIcon::Question, c.buttons), c.answer);
        // Once ending, no further box is shown at all.
        EXPECT_EQ(QtMessageBox("again", "c", BoxIcon::Question, c.buttons), c.answer);
        ProgramEnding = false;
    }
}

// Off the GUI thread the box goes the core's default way, with the same log line the driver
// library writes in a process without Qt.
TEST_F(GuiBoxHooks, OffTheGuiThreadNothingIsShown)
{
    logcapture::Clear();
    ErrorLog = new moxerrorlog((testenv::Root() + "/boxes.Log").c_str(), &logcapture::Echo);
    BoxResult answer = BoxResult::Cancel;
    bool accepted = false;
    std::string value = "5";
    std::thread worker([&] {
        answer = QtMessageBox("from a worker", "c", BoxIcon::Information, BoxButtons::YesNo);
        accepted = QtInputBox("c", "p", value);
    });
    worker.join();
    delete ErrorLog;
    ErrorLog = nullptr;
    EXPECT_EQ(answer, BoxResult::Yes);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(value, "5");
    EXPECT_TRUE(logcapture::Contains("MESSAGE BOX [c] from a worker -> YES")) << logcapture::Dump();
    EXPECT_TRUE(logcapture::Contains("INPUT BOX [c] p -> 5")) << logcapture::Dump();
}

TEST_F(GuiBoxHooks, EndModalRunsEndsNestedDialogsInnermostFirst)
{
    QDialog outer;
    QDialog inner(&outer);
    int innerResult = -1;
    int depthInside = -1;
    QTimer::singleShot(0, &guard, [&] {
        QTimer::singleShot(0, &guard, [&] {
            depthInside = NestedLoopDepth();
            EndModalRuns();
        });
        innerResult = ExecModal(inner);
    });
    QTimer::singleShot(5000, &guard, [] { EndModalRuns(); });
    EXPECT_EQ(ExecModal(outer), QDialog::Rejected);
    EXPECT_EQ(innerResult, QDialog::Rejected);
    EXPECT_EQ(depthInside, 2);
    EXPECT_EQ(NestedLoopDepth(), 0);
}

TEST_F(GuiBoxHooks, ExecModalTreatsARunEndedByShutDownAsCancelled)
{
    QDialog dialog;
    QTimer::singleShot(0, &dialog, [&] {
        ProgramEnding = true;
        dialog.accept();   // accepted, but the program is ending: the caller must not go on
    });
    QTimer::singleShot(5000, &dialog, [] { EndModalRuns(); });
    EXPECT_EQ(ExecModal(dialog), QDialog::Rejected);

    // Already ending, by the flag or by the mark a termination signal sets before the flag:
    // the dialog is not even shown.
    const struct {
        const char* what;
        std::function<void()> end;
    } ending[] = {
        {"ProgramEnding", [] { ProgramEnding = true; }},
        {"the shut-down mark", [] {
             ProgramEnding = false;
             EndModalRunsForShutdown();
         }},
    };
    for (const auto& e : ending) {
        e.end();
        bool shown = false;
        QTimer::singleShot(0, &dialog, [&] { shown = dialog.isVisible(); dialog.accept(); });
        EXPECT_EQ(ExecModal(dialog), QDialog::Rejected) << e.what;
        QCoreApplication::processEvents();
        EXPECT_FALSE(shown) << e.what;
    }
    EXPECT_TRUE(App().property("qm48ShutdownUnderWay").toBool()) << "the mark the library's copy reads";
}

}  // namespace
