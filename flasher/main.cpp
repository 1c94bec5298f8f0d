// Qm48V3_DspFlasher: writes a new DSP image into the receiver cards.
#include <QApplication>

#include <cstdio>
#include <exception>
#include <string>

#include "common/core/formatting.h"
#include "common/core/messageboxhook.h"
#include "common/core/moxerrorlog.h"
#include "common/core/processes.h"
#include "common/gui/terminationsignals.h"
#include "common/gui/qtboxhooks.h"
#include "common/gui/windowsystem.h"
#include "flasher/windows/tqm48v3dspflashermainform.h"
#include "platform/namedmutex.h"
#include "receiver/programlocks.h"

namespace {

// Not another copy: the lock folder or file is to be put right, so say what is wrong with it.
int RefuseForLocks(const std::string& refusal)
{
    const std::string text = platform::MsgLockRefused + refusal;
    ShowMessageBox(text, flasher::MsgAlreadyRunningTitle, BoxIcon::Error, BoxButtons::Ok);
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

// Before the library is loaded, whose load would bring the receiver's cards back to their
// defaults behind its back. Not in the log: a start empties it, and the last run's is to be read.
int RefuseBesideReceiver(const platform::LockHolder& receiver)
{
    const std::string text =
        std::string(flasher::MsgReceiverRunning) + "\n(held by " + platform::HolderText(receiver) + ")";
    ShowMessageBox(text, flasher::MsgAlreadyRunningTitle, BoxIcon::Error, BoxButtons::Ok);
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    IgnoreFileSizeSignal();  // a log past ulimit -f stops, the program runs on
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    InstallQtBoxHooks();
    InstallQtScreenSizeHook();

    // SIGTERM, SIGINT and SIGHUP end the program as closing its window does (a flash run first
    // finishes its card in progress), at any moment: in a box of a refused start the box ends and
    // so does the start.
    TQm48V3DspFlasherMainForm* window = nullptr;
    TerminationSignals terminationSignals([&](int signal) {
        LogMessage("Signal " + std::to_string(signal) + " received: shutting down as the window's close does", 0);
        if (window != nullptr)
            window->RequestClose();
    });
    std::string refusal;
    switch (platform::AcquireSingleInstance(flasher::InstanceMutexName, refusal)) {
    case platform::InstanceLock::Held:
        break;
    case platform::InstanceLock::HeldElsewhere:
        ShowMessageBox(flasher::MsgAlreadyRunning, flasher::MsgAlreadyRunningTitle, BoxIcon::Error, BoxButtons::Ok);
        std::fprintf(stderr, "%s\n", flasher::MsgAlreadyRunning);
        return 1;
    case platform::InstanceLock::Refused:
        return RefuseForLocks(refusal);
    }
    // Looked at, not taken, so a receiver that starts now is not told it runs twice; it sees
    // this program's lock and refuses to start beside it.
    platform::LockHolder receiver;
    switch (platform::ProbeSingleInstance(ReceiverInstanceLock, refusal, &receiver)) {
    case platform::InstanceProbe::Free:
        break;
    case platform::InstanceProbe::Held:
        return RefuseBesideReceiver(receiver);
    case platform::InstanceProbe::Refused:
        return RefuseForLocks(refusal);
    }
    try {
        TQm48V3DspFlasherMainForm form;
        window = &form;
        form.show();
        QApplication::exec();
        window = nullptr;
    } catch (const std::exception& e) {
        window = nullptr;
        ShowMessageBox(e.what(), flasher::ProgramName, BoxIcon::Error, BoxButtons::Ok);
    } catch (...) {
        window = nullptr;
        ShowMessageBox("Unknown exception", flasher::ProgramName, BoxIcon::Error, BoxButtons::Ok);
    }
    return 0;
}
