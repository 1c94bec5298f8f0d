// TestQm48TcpClient: connects to Qm48V3's remote control and exercises it for stream 1.
#include "common/core/fileutil.h"
#include "common/core/messageboxhook.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "common/core/processes.h"
#include "common/gui/qtboxhooks.h"
#include "platform/namedmutex.h"
#include "testclient/core/clientmainmodel.h"
#include "testclient/core/clientsettings.h"
#include "testclient/windows/tclientmainform.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TClientMainForm* Window = nullptr;

// SIGTERM and SIGINT close the window as the operator's close does, so the settings are saved
// and the log ends. The handler only writes to a socket pair; the event loop does the rest.
int SignalPipe[2] = {-1, -1};

void OnTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(SignalPipe[1], &byte, 1);
}

void InstallTerminationSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(SignalPipe[0], &byte, 1);
        if (Window != nullptr)
            Window->close();
        QApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// An abnormal end still saves the settings and ends the log.
[[noreturn]] void AbnormalTermination()
{
    SpeakerAlarm();
    LogInfo("Abnormal Program Termination", 5000, false);
    if (Window != nullptr)
        Window->close();
    EndLogging(false);
    std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv)
{
    IgnoreFileSizeSignal();  // a log past ulimit -f stops, the program runs on
    QApplication app(argc, argv);
    InstallQtBoxHooks();
    if (!platform::AcquireSingleInstance(ClientInstanceMutex)) {
        ShowMessageBox(MsgClientAlreadyRunning, MsgClientRunFail, BoxIcon::Error, BoxButtons::Ok);
        std::fprintf(stderr, "%s\n", MsgClientAlreadyRunning);
        return 1;
    }
    // No log folder: the log is TestQm48V3Client.Log in the start-up folder.
    StartLogging(false, ClientVersion, nullptr, ClientProgramName, nullptr, ClientProgramName);
    CreateSpeaker();
    std::set_terminate(&AbnormalTermination);
    InstallTerminationSignals();

    int result = 0;
    try {
        TClientMainForm form(ClientConfigPath(RootDirOrCurrent()));
        Window = &form;
        form.show();
        result = QApplication::exec();
        Window = nullptr;
    } catch (const std::exception& e) {
        Window = nullptr;
        ShowMessageBox(e.what(), ClientProgramName, BoxIcon::Error, BoxButtons::Ok);
    }
    DeleteSpeaker();
    EndLogging(false);
    return result;
}
