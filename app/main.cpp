// Qm48V3: the receiver control program. Runs on its own, or as a hardware client of the
// data-processing server, which starts it with the marker arguments.
#include "app/core/hwclienttable.h"
#include "app/core/programglobals.h"
#include "app/core/qm48v3controller.h"
#include "common/gui/terminationsignals.h"
#include "app/windows/tqm48v3mainform.h"
#include "common/core/formatting.h"
#include "common/core/messageboxhook.h"
#include "common/core/moxerrorlog.h"
#include "common/core/processes.h"
#include "common/gui/qtboxhooks.h"
#include "common/gui/windowsystem.h"
#include "platform/namedmutex.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

namespace {

// Test knob: a process that takes a while to end after its clean-up (a slow library unload),
// so a test can watch what the program still writes once it has shut down.
void LingerForTests()
{
    if (const char* ms = std::getenv("QM48_TEST_EXIT_DELAY_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(ms, nullptr, 10)));
}

// The exit code of a start that another instance or the conflicting program refused.
constexpr int RefusedStartExitCode = 1;

}  // namespace

int main(int argc, char** argv)
{
    IgnoreFileSizeSignal();  // a log past ulimit -f stops, the program runs on
    PreferSocketImageTransfer();
    QApplication app(argc, argv);
    // The main window's close runs the clean-up and ends the loop; closing a radio panel or a
    // dialog as the last visible window must not.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallQtBoxHooks();
    InstallQtScreenSizeHook();

    // From here on a signal ends the program at any moment. One that comes while the first stage
    // still runs (in a box of the library's load, whose loop reads it) ends the box and every later
    // one, and is acted on once the window exists; one that comes in a box of a refused start
    // ends the box, and the start ends as refused.
    TQm48V3MainForm* window = nullptr;
    bool signalPending = false;
    TerminationSignals terminationSignals([&](int signal) {
        LogMessage("Signal " + std::to_string(signal) + " received: shutting down as the window's close does", 0);
        if (window != nullptr)
            window->close();
        else
            signalPending = true;
    });

    std::string refusal;
    platform::LockHolder holder;
    switch (AcquireProgramInstanceLocks(refusal, &holder)) {
    case InstanceCheck::AlreadyRunning:
        ShowMessageBox(MsgAlreadyRunning, MsgAlreadyRunningTitle, BoxIcon::Error, BoxButtons::Ok);
        std::fprintf(stderr, "%s\n(held by %s)\n", MsgAlreadyRunning, platform::HolderText(holder).c_str());
        return RefusedStartExitCode;
    case InstanceCheck::ConflictingProgram:
        ShowMessageBox(MsgConflictingProgram, "", BoxIcon::None, BoxButtons::Ok);
        std::fprintf(stderr, "%s\n(held by %s)\n", MsgConflictingProgram, platform::HolderText(holder).c_str());
        return RefusedStartExitCode;
    case InstanceCheck::FlasherRunning:
        // Not in the log: a start empties it, and the last run's log is still to be read.
        ShowMessageBox(MsgFlasherRunning, MsgAlreadyRunningTitle, BoxIcon::Error, BoxButtons::Ok);
        std::fprintf(stderr, "%s\n(held by %s)\n", MsgFlasherRunning, platform::HolderText(holder).c_str());
        return RefusedStartExitCode;
    case InstanceCheck::LockRefused: {
        // Not another instance: say what is wrong, in the log too, so it can be put right.
        const std::string text = platform::MsgLockRefused + refusal;
        const std::string name = HwClientBaseName();
        StartLogging(false, ProgramVersion, nullptr, name.c_str(), "\\SYSTEM\\ERLOGS\\", name.c_str());
        LogMessage(text, 0);
        ShowMessageBox(text, MsgAlreadyRunningTitle, BoxIcon::Error, BoxButtons::Ok);
        std::fprintf(stderr, "%s\n", text.c_str());
        EndLogging(false);
        return RefusedStartExitCode;
    }
    case InstanceCheck::Ok:
        break;
    }

    try {
        TQm48V3MainForm form;
        window = &form;
        if (signalPending)
            form.close();
        else
            form.show();
        if (!form.QuitRequested())
            QApplication::exec();
        window = nullptr;
        LingerForTests();
    } catch (const std::exception& e) {
        window = nullptr;
        ShowMessageBox(e.what(), "Qm48V3", BoxIcon::Error, BoxButtons::Ok);
    } catch (...) {
        window = nullptr;
        ShowMessageBox("Unknown exception", "Qm48V3", BoxIcon::Error, BoxButtons::Ok);
    }
    return 0;
}
