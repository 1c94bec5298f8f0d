#include "app/windows/tqm48v3servertcpform.h"

#include "app/core/netconfigmodel.h"
#include "app/core/progqm48class.h"
#include "app/core/qm48v3host.h"
#include "app/core/tcpprocessclass.h"
#include "common/core/messageboxhook.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "common/core/peerloglimit.h"

#include "platform/naming.h"

#include <QApplication>
#include <QHostAddress>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>


TQm48V3ServerTcpForm::TQm48V3ServerTcpForm(QObject* owner, uint16_t port, const std::string& allowedAddress,
                                           TcpReadEvent readCallback)
    : QObject(owner), port_(port)
{
    setObjectName(QStringLiteral("Qm48V3ServerTcpForm"));
    table_ = std::make_unique<TcpClientTable>(static_cast<TcpClientHost&>(*this), allowedAddress, std::move(readCallback));
    ServerSocket1 = new QTcpServer(this);
    ServerSocket1->setObjectName(QStringLiteral("ServerSocket1"));
    // Clients are on the same network: asking the system for a proxy would only start a
    // look-up thread.
    ServerSocket1->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    // Out of descriptors, the server socket stays readable with a connection it cannot take:
    // its watch rests a moment instead of firing again at once (the server object's own accept
    // would spin on it), and the connection is taken once descriptors are free again.
    acceptRestTimer_ = new QTimer(this);
    acceptRestTimer_->setSingleShot(true);
    acceptRestTimer_->setTimerType(Qt::PreciseTimer);  // a coarse one may end its rest 5 % early
    acceptRestTimer_->setInterval(AcceptRestMs);
    connect(acceptRestTimer_, &QTimer::timeout, this, [this] {
        if (acceptWatch_ != nullptr && listening_ && !formClosing_)
            acceptWatch_->setEnabled(true);
    });
    passTimer_ = new QTimer(this);
    passTimer_->setSingleShot(true);
    passTimer_->setInterval(0);
    connect(passTimer_, &QTimer::timeout, this, [this] { table_->ProcessPass(); });
    logFlushTimer_ = new QTimer(this);
    logFlushTimer_->setInterval(LogFlushMs);
    connect(logFlushTimer_, &QTimer::timeout, this, [this] {
        table_->FlushLog();
        FlushTcpNoticeLog(false);
    });
    logFlushTimer_->start();
    StartListening();
}

TQm48V3ServerTcpForm::~TQm48V3ServerTcpForm()
{
    formClosing_ = true;
    delete acceptWatch_;  // before the server socket takes its descriptor with it
    acceptWatch_ = nullptr;
    table_->Close();
    // The table closes its descriptors and stops their watches while the form is whole.
    table_.reset();
}

uint16_t TQm48V3ServerTcpForm::ListeningPort() const { return listening_ ? ServerSocket1->serverPort() : 0; }

void TQm48V3ServerTcpForm::StartListening()
{
    if (!ServerSocket1->listen(QHostAddress::AnyIPv4, port_)) {
        // The program runs on without remote control.
        LogInfo("Socket could not listen for clients on port " + std::to_string(port_) + ": " +
                    ServerSocket1->errorString().toStdString(),
                port_, false);
        listening_ = false;
        return;
    }
    LogInfoStr("Socket Listening for Clients.", port_, false);
    listening_ = true;
    // The server object listens; the connections are taken here, with the errors handled.
    ServerSocket1->pauseAccepting();
    acceptWatch_ = new QSocketNotifier(ServerSocket1->socketDescriptor(), QSocketNotifier::Read, this);
    connect(acceptWatch_, &QSocketNotifier::activated, this, [this] { AcceptWaiting(); });
}

void TQm48V3ServerTcpForm::AcceptWaiting()
{
    for (int i = 0; i < AcceptsPerWake && listening_ && !formClosing_; ++i) {
        const int fd = ::accept4(static_cast<int>(ServerSocket1->socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            ServerSocket1ClientConnect(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
            continue;  // that one is gone; the next may be waiting
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        acceptWatch_->setEnabled(false);
        table_->AcceptFailed(std::strerror(errno));
        acceptRestTimer_->start();
        return;
    }
}

void TQm48V3ServerTcpForm::StopListening()
{
    delete acceptWatch_;
    acceptWatch_ = nullptr;
    acceptRestTimer_->stop();
    ServerSocket1->close();
    listening_ = false;
    LogInfoStr("Closed the Listening Socket", 0, false);
}

void TQm48V3ServerTcpForm::FormCloseQuery()
{
    formClosing_ = true;
    // The counts of held-back lines are written while the log is still open.
    table_->Close();
    FlushTcpNoticeLog(true);
    StopListening();
}

void TQm48V3ServerTcpForm::ServerSocket1ClientConnect(int fd)
{
    if (formClosing_) {
        ::close(fd);
        return;
    }
    table_->Accept(fd);
}

void TQm48V3ServerTcpForm::ServerSocket1ClientRead(int fd)
{
    if (!formClosing_)
        table_->OnReadable(fd);
}

void TQm48V3ServerTcpForm::ServerSocket1ClientWrite(int fd) { table_->OnWritable(fd); }

void TQm48V3ServerTcpForm::Watch(int fd)
{
    Watches w;
    w.reader = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, this);
    w.writer = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Write, this);
    w.writer->setEnabled(false);
    connect(w.reader, &QSocketNotifier::activated, this, [this, fd] { ServerSocket1ClientRead(fd); });
    connect(w.writer, &QSocketNotifier::activated, this, [this, fd] { ServerSocket1ClientWrite(fd); });
    watches_[fd] = w;
}

void TQm48V3ServerTcpForm::WatchRead(int fd, bool on)
{
    if (auto it = watches_.find(fd); it != watches_.end())
        it->second.reader->setEnabled(on);
}

void TQm48V3ServerTcpForm::WatchWrite(int fd, bool on)
{
    if (auto it = watches_.find(fd); it != watches_.end())
        it->second.writer->setEnabled(on);
}

void TQm48V3ServerTcpForm::Unwatch(int fd)
{
    auto it = watches_.find(fd);
    if (it == watches_.end())
        return;
    // One of them may be running this very call.
    for (QSocketNotifier* n : {it->second.reader, it->second.writer}) {
        n->setEnabled(false);
        n->disconnect(this);
        n->deleteLater();
    }
    watches_.erase(it);
}

void TQm48V3ServerTcpForm::SchedulePass()
{
    // A zero-time timer: the event loop comes round (window, other clients, a termination
    // signal) before the next few blocks are handed on.
    if (!passTimer_->isActive())
        passTimer_->start();
}

void TQm48V3ServerTcpForm::SendToAllClients(int32_t count, const uint8_t* bytes)
{
    if (ProgramEnding || formClosing_ || !listening_)
        return;
    if (count <= 0)
        return;
    table_->SendToAll(bytes, static_cast<size_t>(count));
}

// ---- remote control -----------------------------------------------------------------------------

TcpRemoteControl::TcpRemoteControl(QObject* owner, TQm48V3ServerTcpForm::TcpReadEvent onRead)
    : owner_(owner), onRead_(std::move(onRead))
{
}

TcpRemoteControl::~TcpRemoteControl()
{
    processor_.reset();
    delete listener_.data();
}

void TcpRemoteControl::Start(int32_t port, const std::string& allowedAddress, TcpCardAccess& card)
{
    if (listener_ != nullptr)
        return;
    // One rule for the port, the dialog's: a last-state value it would refuse is not taken either.
    uint16_t p = remoteprotocol::DefaultTcpPort;
    if (NetConfigModel::IsValidPort(port))
        p = static_cast<uint16_t>(port);
    else
        LogInfo("TcpPortNum " + std::to_string(port) + " is no port: listening on " + std::to_string(p), 255, false);
    listener_ = new TQm48V3ServerTcpForm(owner_, p, allowedAddress, onRead_);
    // The processor's refusals share the listener's per-peer limiter and its flush timer, so a
    // count held back is written within a minute even when the peer goes quiet.
    processor_ = std::make_unique<tcpprocessclass>(
        card, [this](int32_t count, const uint8_t* bytes) {
            if (listener_ != nullptr)
                listener_->SendToAllClients(count, bytes);
        },
        &ShowTcpNotice, &listener_->PeerLog());
}

bool TcpRemoteControl::Process(int32_t count, const uint8_t* bytes)
{
    if (processor_ == nullptr)
        return false;
    ++depth_;
    const bool setting =
        processor_->ProcessTcpMessage(count, bytes, listener_ != nullptr ? listener_->ServingPeer() : std::string());
    // A request with an item the processor understood keeps its sender's place at the client
    // cap; junk does not.
    if (listener_ != nullptr && processor_->QueryCount + processor_->SettingCount > 0)
        listener_->ServingRequestAccepted();
    --depth_;
    if (depth_ == 0 && freeWanted_)
        FreeNow();
    return setting;
}

void TcpRemoteControl::Free()
{
    if (depth_ > 0) {
        freeWanted_ = true;
        return;
    }
    FreeNow();
}

void TcpRemoteControl::FreeNow()
{
    freeWanted_ = false;
    processor_.reset();
    if (listener_ != nullptr) {
        listener_->FormCloseQuery();
        // Its read handler may be on the stack below us.
        listener_->deleteLater();
        listener_ = nullptr;
    }
}

namespace {

struct TcpNotice {
    QPointer<QMessageBox> box;
    // Under QM48_NO_BOXES: the caption travels in the line, before its first line end.
    PeerLogLimiter log{PeerLogLimiter::Limits{}, {}, [](const std::string& line, int32_t code) {
                           const size_t cut = line.find('\n');
                           if (cut == std::string::npos)
                               return LogMessage(line, code);   // the limiter's notice: no box
                           LogMessageBox(line.substr(cut + 1), line.substr(0, cut), BoxIcon::Warning, BoxButtons::Ok);
                       }};
};

TcpNotice& Notice()
{
    static TcpNotice* notice = new TcpNotice;  // used up to the very end of a run
    return *notice;
}

}  // namespace

void ShowTcpNotice(const std::string& text, const std::string& caption)
{
    TcpNotice& notice = Notice();
    if (platform::BoxesDisabled() || QApplication::instance() == nullptr) {
        const std::string line = caption + "\n" + text;
        if (notice.log.Log(line, line, 0))
            SpeakerWarble();
        return;
    }
    // Requests may come faster than the operator reads: one window, its text the latest.
    if (notice.box != nullptr && notice.box->isVisible()) {
        notice.box->setWindowTitle(QString::fromStdString(caption));
        notice.box->setText(QString::fromStdString(text));
        return;
    }
    if (notice.box != nullptr)
        notice.box->deleteLater();  // hidden some other way than its button
    SpeakerWarble();
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(caption), QString::fromStdString(text),
                                QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    notice.box = box;
}

void FlushTcpNoticeLog(bool all)
{
    if (all)
        Notice().log.FlushAll();
    else
        Notice().log.Flush();
}

void InstallTcpHooks(TcpHooks& hooks, QObject* owner, TQm48V3ServerTcpForm::TcpReadEvent onRead)
{
    auto remote = std::make_shared<TcpRemoteControl>(owner, std::move(onRead));
    auto access = std::make_shared<std::unique_ptr<ProgQm48TcpCardAccess>>();
    hooks.Start = [remote, access] {
        if (CardClass == nullptr)
            return;
        *access = std::make_unique<ProgQm48TcpCardAccess>(*CardClass);
        remote->Start(RxOptions.TcpPortNum, RxOptions.TcpRemoteAddress, **access);
    };
    hooks.HasProcessor = [remote] { return remote->HasProcessor(); };
    hooks.Process = [remote](int32_t count, const uint8_t* bytes) { return remote->Process(count, bytes); };
    hooks.Free = [remote] { remote->Free(); };
}
