// The text-entry dialog: accept and cancel by key, button and close box, its place on the
// screen, the label that grows with a long prompt, and the caption and prompt read whole.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "common/gui/moxborpromptinputdlg.h"
#include "common/gui/moxborprompts.h"
#include "common/gui/nestedloop.h"
#include "support/widgetfit.h"

namespace {

// Builds the one QApplication on the first call and returns it on every later call. argc and argv
// are static because they must stay valid for as long as the application exists, and the
// application is never deleted.
QApplication& App()
{
    static int argc = 1;
    static char name[] = "test_gui_promptinputdlg";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Sends only a key press, with no release, straight to target through sendEvent. The widget
// therefore handles it before SendKey returns, with no wait for the event loop.
void SendKey(QWidget* target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
}

// Runs action on the dialog once its modal run shows it; a run still open after 5 s is ended,
// so a broken test fails instead of hanging.
void WhenShown(TMoxBorPromptInputDlg& dialog, std::function<void(TMoxBorPromptInputDlg&)> action)
{
    // A zero-delay timer fires only once an event loop runs, and here that loop is the modal run
    // that ShowPrompt starts, so the action finds the dialog already shown. Because the dialog is
    // the timer's context, neither timer fires after the dialog is destroyed.
    QTimer::singleShot(0, &dialog, [&dialog, action] {
        // An ASSERT inside a void lambda only returns from the lambda. When it fails, the action
        // is skipped and the 5 s timer ends the run.
        ASSERT_TRUE(dialog.isVisible());
        action(dialog);
    });
    QTimer::singleShot(5000, &dialog, [] { EndModalRuns(); });
}

TEST(GuiPromptInputDlg, LayoutMovesEditAndButtonBelowTheLabel)
{
    // Traced through the expectations: 14 + 45 + 20 puts the edit at 79, the button 40 lower at
    // 119, and the client height 20 + 20 below that at 159.
    const PromptInputLayout l = LayOutPromptInput(14, 45, 20);
    EXPECT_EQ(l.EditTop, 14 + 45 + 20);
    EXPECT_EQ(l.ButtonTop, l.EditTop + 40);
    EXPECT_EQ(l.ClientHeight, l.ButtonTop + 20 + 20);
}

TEST(GuiPromptInputDlg, EnterAcceptsTheEditedTextAtTheGivenPoint)
{
    App();
    TMoxBorPromptInputDlg dialog;
    QPoint placedAt;
    QString caption, prompt;
    bool editHadFocus = false;
    // The action records the position, the texts and the focus while the dialog is shown, because
    // ShowPrompt has already returned by the time the EXPECTs run.
    WhenShown(dialog, [&](TMoxBorPromptInputDlg& d) {
        placedAt = d.pos();
        caption = d.windowTitle();
        prompt = d.LabelPrompt->text();
        editHadFocus = d.focusWidget() == d.Edit1;
        d.Edit1->setText("2301.25");
        SendKey(d.Edit1, Qt::Key_Return);
    });
    std::string text = "2250.00";
    // The arguments run x, y, text, prompt, caption: the prompt comes before the caption here,
    // while PromptInputAt takes them the other way round.
    EXPECT_TRUE(dialog.ShowPrompt(120, 80, text, "Enter the Tuning Frequency in MHz", "Ch 1 Frequency"));
    EXPECT_EQ(text, "2301.25");
    EXPECT_EQ(placedAt, QPoint(120, 80));
    EXPECT_EQ(caption, "Ch 1 Frequency");
    EXPECT_EQ(prompt, "Enter the Tuning Frequency in MHz");
    EXPECT_TRUE(editHadFocus);
    // An accepted run leaves Cancelled at 0, and each of the three cancelling routes below leaves
    // it at 1.
    EXPECT_EQ(dialog.Model().Cancelled, 0);
}

TEST(GuiPromptInputDlg, EscapeAndTheCloseBoxCancelAndLeaveTheText)
{
    App();
    struct Case {
        const char* how;
        std::function<void(TMoxBorPromptInputDlg&)> action;
    } cases[] = {
        {"escape", [](TMoxBorPromptInputDlg& d) { d.Edit1->setText("changed"); SendKey(d.Edit1, Qt::Key_Escape); }},
        {"close box", [](TMoxBorPromptInputDlg& d) { d.Edit1->setText("changed"); d.close(); }},
        {"shut-down", [](TMoxBorPromptInputDlg& d) { d.Edit1->setText("changed"); EndModalRuns(); }},
    };
    for (Case& c : cases) {
        // Each case gets a fresh dialog, so nothing left by one way of cancelling can carry into
        // the next.
        TMoxBorPromptInputDlg dialog;
        WhenShown(dialog, c.action);
        std::string text = "initial";
        EXPECT_FALSE(dialog.ShowPrompt(10, 10, text, "p", "c")) << c.how;
        EXPECT_EQ(text, "initial") << c.how;
        EXPECT_EQ(dialog.Model().Cancelled, 1) << c.how;
    }
}

TEST(GuiPromptInputDlg, OkButtonAcceptsAndASecondRunStartsCancelledAgain)
{
    App();
    TMoxBorPromptInputDlg dialog;
    WhenShown(dialog, [](TMoxBorPromptInputDlg& d) {
        d.Edit1->setText("first");
        d.ButtonAccept->click();
    });
    std::string text = "x";
    EXPECT_TRUE(dialog.ShowPrompt(0, 0, text, "p", "c"));
    EXPECT_EQ(text, "first");
    // The same dialog runs a second time and is closed. The false result shows that the earlier
    // accept does not carry over, and text keeps "first" from the first run.
    WhenShown(dialog, [](TMoxBorPromptInputDlg& d) { d.close(); });
    EXPECT_FALSE(dialog.ShowPrompt(0, 0, text, "p", "c"));
    EXPECT_EQ(text, "first");
}

TEST(GuiPromptInputDlg, LongPromptWrapsAndTheDialogGrows)
{
    App();
    auto measure = [](const std::string& prompt, int& editTop, int& buttonTop, int& height) {
        TMoxBorPromptInputDlg dialog;
        WhenShown(dialog, [&](TMoxBorPromptInputDlg& d) {
            editTop = d.Edit1->y();
            buttonTop = d.ButtonAccept->y();
            height = d.height();
            d.close();
        });
        std::string text;
        // The result is ignored; only the geometry recorded by the action is compared.
        dialog.ShowPrompt(0, 0, text, prompt, "c");
    };
    int shortEdit = 0, shortButton = 0, shortHeight = 0;
    measure("Freq", shortEdit, shortButton, shortHeight);
    int longEdit = 0, longButton = 0, longHeight = 0;
    measure("Enter the Tuning Frequency in MHz for this channel; the value is moved onto the 0.05 MHz grid "
            "and must lie in one of the radio's RF bands",
            longEdit, longButton, longHeight);
    EXPECT_GT(longEdit, shortEdit);
    // The same spacing as LayOutPromptInput: the button sits 40 below the edit and the height ends
    // 40 below the button, whatever the prompt's length.
    EXPECT_EQ(longButton - longEdit, 40);
    EXPECT_EQ(longHeight, longButton + 20 + 20);
    EXPECT_GT(longHeight, shortHeight);
}

TEST(GuiPromptInputDlg, PromptInputAtWithoutBoxesAndWithAHook)
{
    // QM48_NO_BOXES=1 is set for every test: nothing is shown and the text is taken as it stands.
    std::string text = "keep";
    // With no hook and with boxes switched off, PromptInputAt returns true and leaves text as it
    // was.
    EXPECT_TRUE(PromptInputAt(1, 2, "c", text, "p"));
    EXPECT_EQ(text, "keep");

    // A captureless lambda converts to the plain function pointer the hook needs. With x = 1 and y
    // = 2 it writes "c" + "p" + "3", so text becomes "cp3", and its false result is what
    // PromptInputAt returns.
    static bool (*hook)(int32_t, int32_t, const std::string&, std::string&, const std::string&) =
        [](int32_t x, int32_t y, const std::string& caption, std::string& t, const std::string& prompt) {
            t = caption + prompt + std::to_string(x + y);
            return false;
        };
    SetPromptInputHook(hook);
    EXPECT_FALSE(PromptInputAt(1, 2, "c", text, "p"));
    EXPECT_EQ(text, "cp3");
    // Clears the hook so later tests reach the no-boxes path again.
    SetPromptInputHook(nullptr);
}

// The caption names what is asked for and only the title bar shows it: the G/T dialog's
// prompts, the longest captions the dialog is given, read whole, and so does the prompt.
TEST(GuiPromptInputDlg, CaptionAndPromptReadWhole)
{
    App();
    struct Case {
        const char* caption;
        const char* prompt;
    } cases[] = {
        {"Enter the Antenna Diameters, in meters", ""},
        {"Enter the Antenna Beam Width, in degrees", ""},
        {"SOLAR FLUX VALUE", "Enter the Solar Flux Value for reading   6\nin K/dB (SFU)"},
        {"Enter the Tuning Frequency in MHz", "    1435.00 --  1540.00\r\n    1750.00 --  2400.00\r\n"},
        {"c", "p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        TMoxBorPromptInputDlg dialog;
        WhenShown(dialog, [&](TMoxBorPromptInputDlg& d) {
            // However short the caption, the dialog is never narrower than ClientWidth.
            EXPECT_GE(d.width(), TMoxBorPromptInputDlg::ClientWidth);
            support::ExpectTitleReadable(&d);
            support::ExpectNothingCut(&d, c.caption);
            // The label and the edit span the dialog less their margins; OK stays in the middle.
            EXPECT_EQ(d.LabelPrompt->width(), d.width() - 20);
            EXPECT_EQ(d.Edit1->width(), d.width() - 25);
            EXPECT_LE(std::abs(d.ButtonAccept->geometry().center().x() - d.width() / 2), 2);
            // Escape ends each run; the results of ShowPrompt below are not checked.
            SendKey(d.Edit1, Qt::Key_Escape);
        });
        std::string text = "   2800";
        dialog.ShowPrompt(40, 40, text, c.prompt, c.caption);
    }
}

}  // namespace
