// The library's Qt back ends. The library carries its own hidden copy of the common code, so the
// programs' installed box back end never reaches it: it installs the same common Qt back end
// into its own copy. That back end shows a box only where it is safe (a QApplication exists in
// the process and the call comes on its thread) and otherwise logs it, writes it to stderr and
// answers with its default button; QM48_NO_BOXES=1 never shows one. The same rule guards the
// pump the DSP flash calls during its wait.
#include "driver/qtglue.h"

#include <QApplication>
#include <QThread>

#include "common/core/messageboxhook.h"
#include "common/gui/qtboxhooks.h"
#include "driver/core/libglobals.h"

namespace {

void LibraryPump()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (qobject_cast<QApplication*>(app) != nullptr && QThread::currentThread() == app->thread())
        QCoreApplication::processEvents();
}

}  // namespace

void InstallLibraryQtGlue()
{
    SetMessageBoxHook(&QtMessageBox);
    ProcessPendingMessages = &LibraryPump;
}
