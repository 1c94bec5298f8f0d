#include "app/core/hwclientsharebaseclass.h"

#include "receiver/hwsharedmemlayout.h"
#include "app/core/programstate.h"
#include "app/core/windowplacement.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <unistd.h>

namespace {

// Sees every event the GUI thread takes from its queue and gives the link its dispatcher call
// on the ones the server's codes used to ride on: timer ticks, posted and input events.
class ServerMessageHook : public QObject {
public:
    explicit ServerMessageHook(hwclientsharebaseclass* link) : link_(link) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (Relevant(event->type()))
            link_->OnApplicationMessage();
        return QObject::eventFilter(watched, event);
    }

private:
    static bool Relevant(QEvent::Type t)
    {
        switch (t) {
        case QEvent::Timer:
        case QEvent::MetaCall:
        case QEvent::SockAct:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
            return true;
        default:
            return t >= QEvent::User && t <= QEvent::MaxUser;
        }
    }

    hwclientsharebaseclass* link_;
};

// The name comes from the server's shared memory and becomes part of a path under the project
// folder: one that could leave that folder or carries control bytes is refused.
bool SafeProjectName(const std::string& name)
{
    if (name.find("..") != std::string::npos)
        return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

}  // namespace

hwclientsharebaseclass::hwclientsharebaseclass(bool enabled, int32_t row, ServerWindow* mainWindow,
                                               uint8_t dataAreaByte, std::function<void()> wakeGuiThread)
    : MainWindow(mainWindow), Enabled(enabled), ClientRow(row), DataAreaByte(dataAreaByte),
      wakeGuiThread_(std::move(wakeGuiThread))
{
    ShutdownPosted = false;
    SweepPhase = false;
    LinkReady = false;
    PlaybackStreamCount = 0;
    StartServerLink();
}

hwclientsharebaseclass::~hwclientsharebaseclass() { StopServerLink(); }

void hwclientsharebaseclass::StartServerLink()
{
    EventThread.reset();
    SharedMem.reset();
    if (!Enabled)
        return;
    SharedMem = std::make_unique<hwsharedmemclass>(false, ClientRow, static_cast<uint32_t>(::getpid()), DataAreaByte);
    WriteHeartbeat();

    if (QCoreApplication* app = QCoreApplication::instance()) {
        messageHook_ = new ServerMessageHook(this);
        app->installEventFilter(messageHook_);
        if (!wakeGuiThread_) {
            wakeTimer_ = new QTimer;
            wakeTimer_->setSingleShot(true);
            wakeTimer_->setInterval(0);
            QObject::connect(wakeTimer_, &QTimer::timeout, wakeTimer_, [this] { ProcessServerMessages(); });
        }
    }
    if (MainWindow != nullptr)
        MainWindow->MakeToolWindow();

    EventThread = std::make_unique<servereventthread>();
    std::function<void()> wake = wakeGuiThread_;
    if (!wake && wakeTimer_ != nullptr) {
        // Queued by name, the call that crosses to the GUI thread is made inside Qt: a call object
        // of this program's own, handed over through Qt's locks that the thread checker cannot
        // see, reads as a race there. Wake-ups while the GUI thread is busy restart the one
        // timer; its tick is also an event the hook dispatches on, so a tick gives two sweeps,
        // a short and a whole one.
        QTimer* timer = wakeTimer_;
        wake = [timer] { QMetaObject::invokeMethod(timer, "start", Qt::QueuedConnection); };
    }
    // Without a wake-up path (no event loop) the thread still needs a callback to run.
    if (!wake)
        wake = [] {};
    EventThread->SetLinks(&SharedMem->ClientEvent, std::move(wake), SharedMem.get());
}

void hwclientsharebaseclass::StopServerLink()
{
    if (EventThread) {
        EventThread->Terminate();
        EventThread.reset();
    }
    // Only after the worker has ended: no wake-up can be queued any more, and the pending
    // ones are dropped with the timer.
    delete wakeTimer_;
    wakeTimer_ = nullptr;
    if (messageHook_ != nullptr) {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeEventFilter(messageHook_);
        delete messageHook_;
        messageHook_ = nullptr;
    }
    if (SharedMem) {
        uint8_t* cw = SharedMem->CwSizePosView;
        if (cw != nullptr && SharedMem->CheckObjectSizes())
            hwlayout::StoreU32(cw, hwlayout::CwAckCounterOffset, hwlayout::LoadU32(cw, hwlayout::CwAckCounterOffset) + 1);
        SharedMem.reset();
    }
    EventThread.reset();
    SharedMem.reset();
}

bool hwclientsharebaseclass::IsServerLinkReady() const
{
    return !ShutdownPosted && !ProgramEnding.load() && Enabled && SharedMem && SharedMem->SizePosView != nullptr &&
           SharedMem->CwSizePosView != nullptr && !SharedMem->Dropped() && EventThread;
}

bool hwclientsharebaseclass::CheckSharedMem() { return !SharedMem || SharedMem->CheckObjectSizes(); }

void hwclientsharebaseclass::ApplyServerPlacement(const uint8_t* placementBlock, uint8_t* cwSizePosView)
{
    if (ProgramEnding.load() || placementBlock == nullptr || cwSizePosView == nullptr || MainWindow == nullptr)
        return;
    hwlayout::StoreU32(cwSizePosView, hwlayout::CwWindowHeightOffset, static_cast<uint32_t>(MainWindow->Height()));
    hwlayout::StoreU32(cwSizePosView, hwlayout::CwProgramStateOffset, static_cast<uint32_t>(ProgramState.load()));
    hwlayout::StoreU8(cwSizePosView, hwlayout::CwPlaybackModeOffset, PlaybackMode.load() ? 1 : 0);

    const int32_t width = ToScreenExtent(hwlayout::LoadI32(placementBlock, hwlayout::PlacementWidth));
    const int32_t left = ToScreenPosition(hwlayout::LoadI32(placementBlock, hwlayout::PlacementLeft));
    const int32_t top = ToScreenPosition(hwlayout::LoadI32(placementBlock, hwlayout::PlacementTop));
    const bool minimized = hwlayout::LoadU8(placementBlock, hwlayout::PlacementMinimized) != 0;
    if (MainWindow->Left() != left || MainWindow->Top() != top || MainWindow->Width() != width) {
        SpeakerClick();
        MainWindow->SetLeft(left);
        MainWindow->SetTop(top);
        MainWindow->SetWidth(width);
    }
    if (minimized) {
        if (!MainWindow->IsMinimized())
            MainWindow->Minimize();
    } else if (!MainWindow->IsNormalState()) {
        MainWindow->ShowNormalState();
    }
}

void hwclientsharebaseclass::ApplyServerPlacement()
{
    if (SharedMem && SharedMem->SizePosView != nullptr && SharedMem->CwSizePosView != nullptr &&
        SharedMem->CheckObjectSizes())
        ApplyServerPlacement(SharedMem->SizePosView + hwlayout::PlacementBlockOffset, SharedMem->CwSizePosView);
}

void hwclientsharebaseclass::WriteHeartbeat()
{
    if (!Enabled || !SharedMem || SharedMem->CwSizePosView == nullptr || !SharedMem->CheckObjectSizes())
        return;
    uint8_t* cw = SharedMem->CwSizePosView;
    const bool running = ProgramState.load() != StateClosed;
    hwlayout::StoreU8(cw, hwlayout::CwAliveOffset, running ? 1 : 0);
    if (running)
        hwlayout::StoreU32(cw, hwlayout::CwHeartbeatCounterOffset,
                           hwlayout::LoadU32(cw, hwlayout::CwHeartbeatCounterOffset) + 1);
    else if (ProgramEnding.load())
        hwlayout::StoreU8(cw, hwlayout::CwClosingOffset, 1);
}

void hwclientsharebaseclass::ProcessServerMessages()
{
    // Every event of the program comes through here: with no code in the ring the pass ends
    // before it touches or checks the shared objects. A pass that goes on checks only the
    // object it writes, SizePos when a placement reads it.
    if (inDispatch_ || !EventThread || !EventThread->MessageQueued())
        return;
    if (!IsServerLinkReady() || !SharedMem->CheckCwObjectSize())
        return;
    inDispatch_ = true;
    const int sweep = SweepPhase ? servereventthread::RingSlots : 10;
    SweepPhase = !SweepPhase;
    bool placement = false;
    const bool take = LinkReady.load();
    for (int i = 0; i < sweep; ++i) {
        int32_t code = 0;
        if (!EventThread->TakeServerMessage(take, code))
            continue;
        switch (code) {
        case 1:
            placement = true;
            break;
        case 2:
            break;
        case 3:
        case 4:
            ShutdownPosted = true;
            LogInfoStr(code == 3 ? "Got Shutdown Command From Server" : "Got Immediate Shutdown Command From Server",
                       code, false);
            if (MainWindow != nullptr)
                MainWindow->PostShutdown(code == 4 ? 1 : 0, code);
            inDispatch_ = false;
            return;
        case 5:
            if (MainWindow != nullptr && MainWindow->IsVisible())
                MainWindow->BringToFront();
            break;
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
            LogInfoStr("Received a mode Server Message ", code, false);
            if (MainWindow != nullptr)
                MainWindow->PostMode(code);
            break;
        default:
            if (code < 0)
                LogInfoStr("Received an unknown Server Message, not processed", code, false);
            break;
        }
    }
    if (placement && SharedMem->CheckObjectSizes())
        ApplyServerPlacement(SharedMem->SizePosView + hwlayout::PlacementBlockOffset, SharedMem->CwSizePosView);
    hwlayout::StoreU8(SharedMem->CwSizePosView, hwlayout::CwAliveOffset, 1);
    inDispatch_ = false;
}

bool hwclientsharebaseclass::OnApplicationMessage()
{
    if (!ShutdownPosted && LinkReady.load() && !ProgramEnding.load())
        ProcessServerMessages();
    return false;
}

int32_t hwclientsharebaseclass::CountPlaybackStreams() const
{
    if (!SharedMem || SharedMem->SizePosView == nullptr || !SharedMem->CheckObjectSizes())
        return 0;
    int32_t n = 0;
    while (n < hwlayout::StreamsPerRow &&
           hwlayout::LoadU8(SharedMem->SizePosView, hwlayout::PlaybackFlagOffset(ClientRow, n)) != 0)
        ++n;
    return n;
}

bool hwclientsharebaseclass::ReadProjectSetupName(int32_t stream, std::string& name) const
{
    name.clear();
    if (stream < 0 || stream >= hwlayout::StreamsPerRow || !SharedMem || SharedMem->SizePosView == nullptr ||
        !SharedMem->CheckObjectSizes())
        return false;
    const size_t at = hwlayout::ProjectSetupNameOffset(ClientRow, stream);
    // A name that fills all 64 bytes without a NUL ends there.
    for (size_t i = 0; i < hwlayout::ProjectSetupNameBytes; ++i) {
        const char c = static_cast<char>(hwlayout::LoadU8(SharedMem->SizePosView, at + i));
        if (c == '\0')
            break;
        name.push_back(c);
    }
    if (!SafeProjectName(name)) {
        LogInfoStr("Project setup name refused: it would leave the project folder", stream, false);
        name.clear();
        return false;
    }
    return true;
}
