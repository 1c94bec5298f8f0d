/*
 * Qt implementations of the message-box and input-box hooks, plus a box that does not wait. Each
 * entry point first checks that it runs on the GUI thread of a QApplication; otherwise it hands
 * the request to the core's log-based defaults. QtMessageBox checks for a shut-down before showing
 * and again after its ExecModal run. A shut-down found either time gives EndedBoxAnswer instead of
 * the operator's click. QtInputBox relies on ExecModal alone, which reports any shut-down as
 * Rejected. InstallQtBoxHooks registers the two modal back ends with the core.
 */
#include "common/gui/qtboxhooks.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QThread>

#include "common/core/moxerrorlog.h"
#include "common/gui/nestedloop.h"
#include "common/gui/titlewidth.h"
#include "platform/naming.h"

namespace {

// True only when the application object is a QApplication, not a plain QCoreApplication, and the
// caller runs on that object's thread; both must hold before any widget may be made.
bool OnGuiThread()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

QMessageBox::Icon ToQtIcon(BoxIcon icon)
{
    switch (icon) {
    case BoxIcon::None:
        return QMessageBox::NoIcon;
    case BoxIcon::Information:
        return QMessageBox::Information;
    case BoxIcon::Warning:
        return QMessageBox::Warning;
    case BoxIcon::Error:
        return QMessageBox::Critical;
    case BoxIcon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// YesNo and YesNoDefaultNo show the same buttons; they differ only in the default button that
// QtMessageBox sets.
QMessageBox::StandardButtons ToQtButtons(BoxButtons buttons)
{
    switch (buttons) {
    case BoxButtons::Ok:
        return QMessageBox::Ok;
    case BoxButtons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case BoxButtons::YesNo:
    case BoxButtons::YesNoDefaultNo:
        return QMessageBox::Yes | QMessageBox::No;
    case BoxButtons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    // Reached only for a value outside the enumeration.
    return QMessageBox::Ok;
}

// button is a QMessageBox standard-button value, or -1 when nothing was clicked. Both -1 and any
// unlisted button fall to EndedBoxAnswer; an OkCancel box closed from its frame therefore answers
// Cancel.
BoxResult FromQtButton(int button, BoxButtons buttons)
{
    switch (button) {
    case QMessageBox::Ok:
        return BoxResult::Ok;
    case QMessageBox::Cancel:
        return BoxResult::Cancel;
    case QMessageBox::Yes:
        return BoxResult::Yes;
    case QMessageBox::No:
        return BoxResult::No;
    default:
        return EndedBoxAnswer(buttons);   // closed by the window's close button or a shut-down
    }
}

}  // namespace

BoxResult EndedBoxAnswer(BoxButtons buttons)
{
    switch (buttons) {
    case BoxButtons::Ok:
        return BoxResult::Ok;
    case BoxButtons::YesNo:
    case BoxButtons::YesNoDefaultNo:
        return BoxResult::No;
    case BoxButtons::OkCancel:
    case BoxButtons::YesNoCancel:
        return BoxResult::Cancel;
    }
    // Reached only for a value outside the enumeration.
    return BoxResult::Ok;
}

BoxResult QtMessageBox(const std::string& text, const std::string& caption, BoxIcon icon, BoxButtons buttons)
{
    if (!OnGuiThread())
        return LogMessageBox(text, caption, icon, buttons);
    // Checked before the box is built, so nothing appears once ProgramEnding or the shut-down mark
    // is set.
    if (ProgramEnding.load() || ShutdownUnderWay()) {
        // Still in the log, which is all the operator would have had of it after the end.
        LogMessage("MESSAGE BOX NOT SHOWN, THE PROGRAM IS ENDING [" + caption + "] " + text, 0);
        return EndedBoxAnswer(buttons);
    }
    QMessageBox box(ToQtIcon(icon), QString::fromStdString(caption), QString::fromStdString(text),
                    ToQtButtons(buttons), QApplication::activeWindow());
    // No for YesNoDefaultNo, Yes for YesNo and YesNoCancel, otherwise Ok (OkCancel defaults to
    // Ok).
    box.setDefaultButton(buttons == BoxButtons::YesNoDefaultNo                                ? QMessageBox::No
                         : buttons == BoxButtons::YesNo || buttons == BoxButtons::YesNoCancel ? QMessageBox::Yes
                                                                                              : QMessageBox::Ok);
    // The result of the run is not used: the answer is read from the clicked button. The ending
    // check is repeated because a shut-down may have ended this run without a click.
    ExecModal(box);
    if (ProgramEnding.load() || ShutdownUnderWay())
        return EndedBoxAnswer(buttons);
    QAbstractButton* clicked = box.clickedButton();
    // A null clicked button is passed as -1, which FromQtButton turns into the least-committing
    // answer for these buttons.
    return FromQtButton(clicked != nullptr ? static_cast<int>(box.standardButton(clicked)) : -1, buttons);
}

// value changes only on Accepted. Cancel, closing the dialog, or an ExecModal run refused or ended
// by a shut-down all return false and leave value as it was.
bool QtInputBox(const std::string& caption, const std::string& prompt, std::string& value)
{
    if (!OnGuiThread())
        return LogInputBox(caption, prompt, value);
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(QString::fromStdString(caption));
    dialog.setLabelText(QString::fromStdString(prompt));
    // The current value is shown pre-filled, so accepting it unchanged hands the same text back.
    dialog.setTextValue(QString::fromStdString(value));
    FitWidthToTitle(dialog);   // the numeric prompts' titles carry the allowed range
    if (ExecModal(dialog) != QDialog::Accepted)
        return false;
    value = dialog.textValue().toStdString();
    return true;
}

void ShowModelessBox(QWidget* parent, const std::string& text, const std::string& caption, BoxIcon icon)
{
    if (platform::BoxesDisabled() || !OnGuiThread() || ProgramEnding.load() || ShutdownUnderWay()) {
        LogMessage("MESSAGE BOX NOT SHOWN [" + caption + "] " + text + " -> OK", 0);
        return;
    }
    auto* box = new QMessageBox(ToQtIcon(icon), QString::fromStdString(caption), QString::fromStdString(text),
                                QMessageBox::Ok, parent);
    // The box deletes itself when closed; no pointer to it is kept, so nothing else has to free
    // it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    // Both calls together keep the rest of the program usable while the box is up. show() returns
    // at once, unlike an ExecModal run.
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void InstallQtBoxHooks()
{
    // Both hooks must be set after the QApplication exists, since they build widgets.
    SetMessageBoxHook(&QtMessageBox);
    SetInputBoxHook(&QtInputBox);
}
