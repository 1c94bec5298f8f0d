// The library's Qt back ends. The library carries its own hidden copy of the common code, so the
// programs' installed box back end never reaches it; this one shows a box only where that is
// safe: a QApplication exists in the process and the call comes on its thread. Everywhere else
// (a process without Qt, a worker thread) the box is logged and written to stderr and answered
// with its default button, and QM48_NO_BOXES=1 never shows one. The same rule guards the pump
// the DSP flash calls during its wait.
#include "driver/qtglue.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QThread>

#include <cstdio>
#include <string>

#include "common/core/messageboxhook.h"
#include "common/core/moxerrorlog.h"
#include "driver/core/libglobals.h"
#include "platform/naming.h"

namespace {

bool OnGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return qobject_cast<QApplication*>(app) != nullptr && QThread::currentThread() == app->thread();
}

BoxResult DefaultAnswer(BoxButtons buttons)
{
    return buttons == BoxButtons::YesNo || buttons == BoxButtons::YesNoCancel ? BoxResult::Yes : BoxResult::Ok;
}

const char* AnswerText(BoxResult answer)
{
    switch (answer) {
    case BoxResult::Cancel: return "CANCEL";
    case BoxResult::Yes: return "YES";
    case BoxResult::No: return "NO";
    case BoxResult::Ok: break;
    }
    return "OK";
}

QMessageBox::Icon QtIcon(BoxIcon icon)
{
    switch (icon) {
    case BoxIcon::Information: return QMessageBox::Information;
    case BoxIcon::Warning: return QMessageBox::Warning;
    case BoxIcon::Error: return QMessageBox::Critical;
    case BoxIcon::Question: return QMessageBox::Question;
    case BoxIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons QtButtons(BoxButtons buttons)
{
    switch (buttons) {
    case BoxButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case BoxButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case BoxButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case BoxButtons::Ok: break;
    }
    return QMessageBox::Ok;
}

BoxResult LibraryMessageBox(const std::string& text, const std::string& caption, BoxIcon icon, BoxButtons buttons)
{
    const BoxResult fallback = DefaultAnswer(buttons);
    if (platform::BoxesDisabled()) {
        LogMessage("MESSAGE BOX NOT SHOWN [" + caption + "] " + text + " -> " + AnswerText(fallback), 0);
        return fallback;
    }
    if (!OnGuiThread()) {
        LogMessage("MESSAGE BOX [" + caption + "] " + text + " -> " + AnswerText(fallback), 0);
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return fallback;
    }
    QMessageBox box(QtIcon(icon), QString::fromUtf8(caption.c_str()), QString::fromUtf8(text.c_str()),
                    QtButtons(buttons));
    switch (box.exec()) {
    case QMessageBox::Cancel: return BoxResult::Cancel;
    case QMessageBox::Yes: return BoxResult::Yes;
    case QMessageBox::No: return BoxResult::No;
    case QMessageBox::Ok: return BoxResult::Ok;
    default: break;
    }
    // Closed by the window's close button: the box's escape answer.
    return buttons == BoxButtons::Ok ? BoxResult::Ok : buttons == BoxButtons::YesNo ? BoxResult::No : BoxResult::Cancel;
}

void LibraryPump()
{
    if (OnGuiThread())
        QCoreApplication::processEvents();
}

}  // namespace

void InstallLibraryQtGlue()
{
    SetMessageBoxHook(&LibraryMessageBox);
    ProcessPendingMessages = &LibraryPump;
}
