// TestQm48TcpClient: connects to Qm48V3's remote control and exercises it for stream 1.
#include "common/core/fileutil.h"
#include "common/core/messageboxhook.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "common/core/processes.h"
#include "common/gui/qtboxhooks.h"
#include "common/gui/terminationsignals.h"
#include "platform/namedmutex.h"
#include "platform/naming.h"
#include "testclient/core/clientmainmodel.h"
#include "testclient/core/clientsettings.h"
#include "testclient/windows/tclientmainform.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

TClientMainForm* Window = nullptr;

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
    // SIGTERM, SIGINT and SIGHUP close the window as the operator's close does, so the settings are
    // saved and the log ends; at any moment: in the box of a refused start the box ends, and so
    // does the start.
    TerminationSignals terminationSignals([](int) {
        if (Window != nullptr)
            Window->close();
        QApplication::quit();
    });
    std::string refusal;
    switch (platform::AcquireSingleInstance(ClientInstanceMutex, refusal)) {
    case platform::InstanceLock::Held:
        break;
    case platform::InstanceLock::HeldElsewhere:
        ShowMessageBox(MsgClientAlreadyRunning, MsgClientRunFail, BoxIcon::Error, BoxButtons::Ok);
        std::fprintf(stderr, "%s\n", MsgClientAlreadyRunning);
        return 1;
    case platform::InstanceLock::Refused: {
        // Not another copy: the lock folder is to be put right, so say what is wrong with it.
        const std::string text = platform::MsgLockRefused + refusal;
        ShowMessageBox(text, MsgClientRunFail, BoxIcon::Error, BoxButtons::Ok);
        std::fprintf(stderr, "%s\n", text.c_str());
        return 1;
    }
    }
    // No log folder: the log is TestQm48V3Client.Log in the start-up folder.
    StartLogging(false, ClientVersion, nullptr, ClientProgramName, nullptr, ClientProgramName);
    // It has no cards: only its single-instance lock is apart.
    if (const std::string apart = platform::LocksApartNote("a copy started without the same setting is not refused");
        !apart.empty())
        LogMessage(apart, 0);
    CreateSpeaker();
    std::set_terminate(&AbnormalTermination);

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
