#include "app/windows/tqm48v3servertcpform.h"

#include "app/core/progqm48class.h"
#include "app/core/qm48v3host.h"
#include "app/core/tcpprocessclass.h"
#include "common/core/formatting.h"
#include "common/core/messageboxhook.h"
#include "common/core/ipv4.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"

#include "platform/naming.h"

#include <QApplication>
#include <QHostAddress>
#include <QMessageBox>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

namespace {

std::string PeerText(const QTcpSocket* socket)
{
    const QHostAddress peer = socket->peerAddress();
    bool ok = false;
    const quint32 v4 = peer.toIPv4Address(&ok);  // IPv4-mapped peers too
    return ok ? QHostAddress(v4).toString().toStdString() : peer.toString().toStdString();
}

// The Windows Sockets numbers the log has always shown for these errors.
int WinSockCode(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return 10061;
    case QAbstractSocket::RemoteHostClosedError: return 10054;
    case QAbstractSocket::HostNotFoundError: return 11001;
    case QAbstractSocket::SocketAccessError: return 10013;
    case QAbstractSocket::SocketResourceError: return 10055;
    case QAbstractSocket::SocketTimeoutError: return 10060;
    case QAbstractSocket::NetworkError: return 10050;
    case QAbstractSocket::AddressInUseError: return 10048;
    default: return 10053;
    }
}

}  // namespace

TQm48V3ServerTcpForm::TQm48V3ServerTcpForm(QObject* owner, uint16_t port, const std::string& allowedAddress,
                                           TcpReadEvent readCallback)
    : QObject(owner), readCallback_(std::move(readCallback)), allowedAddress_(allowedAddress), port_(port)
{
    setObjectName(QStringLiteral("Qm48V3ServerTcpForm"));
    // Only the exact wildcard text allows everyone; a setting that does not parse allows nobody.
    allowAll_ = allowedAddress_ == AnyAddress;
    allowedParsed_ = !allowAll_ && ParseIpv4Address(allowedAddress_, allowedValue_);
    ServerSocket1 = new QTcpServer(this);
    ServerSocket1->setObjectName(QStringLiteral("ServerSocket1"));
    connect(ServerSocket1, &QTcpServer::newConnection, this, &TQm48V3ServerTcpForm::ServerSocket1ClientConnect);
    StartListening();
}

TQm48V3ServerTcpForm::~TQm48V3ServerTcpForm()
{
    formClosing_ = true;
    for (QTcpSocket* s : clients_) {
        s->disconnect(this);
        s->abort();
    }
    clients_.clear();
}

bool TQm48V3ServerTcpForm::IsAllowedPeer(uint32_t address) const
{
    return allowAll_ || (allowedParsed_ && address == allowedValue_);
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
}

void TQm48V3ServerTcpForm::StopListening()
{
    ServerSocket1->close();
    listening_ = false;
    LogInfoStr("Closed the Listening Socket", 0, false);
}

void TQm48V3ServerTcpForm::FormCloseQuery()
{
    formClosing_ = true;
    StopListening();
}

void TQm48V3ServerTcpForm::ServerSocket1ClientConnect()
{
    while (QTcpSocket* socket = ServerSocket1->nextPendingConnection()) {
        if (formClosing_) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const std::string peer = PeerText(socket);
        std::string text = "New client connected. IP = " + peer;
        bool ok = false;
        const quint32 v4 = socket->peerAddress().toIPv4Address(&ok);
        if (!ok || !IsAllowedPeer(v4)) {
            // Closed before a single byte it sent is read; it never gets a reply.
            text += "\r\nNOT ALLOWED TO CONNECT.  DISCONNECTING";
            socket->abort();
            socket->deleteLater();
            LogInfo("Disconnecting IP address of " + peer, 0, false);
            SpeakerWarble();
            LogInfo(text, 0, false);
            continue;
        }
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        clients_.push_back(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ServerSocket1ClientRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { ServerSocket1ClientDisconnect(socket); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError e) {
            // A peer that closes is the disconnect handler's business, not an error.
            if (e != QAbstractSocket::RemoteHostClosedError)
                ServerSocket1ClientError(socket, WinSockCode(e));
        });
        LogInfo(text, 0, false);
    }
}

void TQm48V3ServerTcpForm::ServerSocket1ClientDisconnect(QTcpSocket* socket)
{
    const auto it = std::find(clients_.begin(), clients_.end(), socket);
    if (it == clients_.end())
        return;
    clients_.erase(it);
    if (!formClosing_)
        LogInfo("Disconnecting IP address of " + PeerText(socket), 0, false);
    socket->deleteLater();
}

void TQm48V3ServerTcpForm::ServerSocket1ClientError(QTcpSocket* socket, int errorCode)
{
    if (formClosing_ || std::find(clients_.begin(), clients_.end(), socket) == clients_.end())
        return;
    LogInfo("Got Send Buf Error in TCP from " + PeerText(socket), errorCode, false);
    socket->abort();
}

void TQm48V3ServerTcpForm::ServerSocket1ClientRead(QTcpSocket* socket)
{
    if (formClosing_)
        return;
    while (socket->bytesAvailable() > 0) {
        std::fill(std::begin(receiveBuffer_), std::end(receiveBuffer_), uint8_t{0});
        const qint64 n = socket->read(reinterpret_cast<char*>(receiveBuffer_), sizeof receiveBuffer_);
        if (n <= 0)
            break;
        pending_.emplace_back(receiveBuffer_, receiveBuffer_ + n);
    }
    DrainPending();
}

void TQm48V3ServerTcpForm::DrainPending()
{
    if (processing_)
        return;  // the outer call takes the block when the request before it is done
    processing_ = true;
    QPointer<TQm48V3ServerTcpForm> self(this);
    while (!pending_.empty() && !formClosing_) {
        const std::vector<uint8_t> block = std::move(pending_.front());
        pending_.pop_front();
        if (readCallback_)
            readCallback_(static_cast<int32_t>(block.size()), block.data());
        if (self.isNull())
            return;
    }
    processing_ = false;
}

void TQm48V3ServerTcpForm::SendToAllClients(int32_t count, const uint8_t* bytes)
{
    if (ProgramEnding || formClosing_ || !listening_)
        return;
    // A copy: a client may drop out while the reply goes round.
    const std::vector<QTcpSocket*> clients = clients_;
    for (QTcpSocket* socket : clients) {
        if (ProgramEnding || formClosing_)
            return;
        if (std::find(clients_.begin(), clients_.end(), socket) == clients_.end() ||
            socket->state() != QAbstractSocket::ConnectedState)
            continue;
        // An empty reply puts nothing on the wire: there is nothing to send and no drop-out.
        if (count <= 0)
            continue;
        try {
            const qint64 sent = socket->write(reinterpret_cast<const char*>(bytes), count);
            if (sent <= 0) {
                LogInfo("Abonormal Client drop out from " + PeerText(socket), 1, false);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            socket->flush();
        } catch (const std::exception& e) {
            LogInfo(std::string("Exception during TServerSocket->SendBuf(): ") + e.what(), 1, false);
            socket->abort();
        }
    }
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
    uint16_t p = remoteprotocol::DefaultTcpPort;
    if (port > 0 && port <= 65535)
        p = static_cast<uint16_t>(port);
    else
        LogInfo("TcpPortNum " + std::to_string(port) + " is no port: listening on " + std::to_string(p), 255, false);
    processor_ = std::make_unique<tcpprocessclass>(
        card, [this](int32_t count, const uint8_t* bytes) {
            if (listener_ != nullptr)
                listener_->SendToAllClients(count, bytes);
        },
        &ShowTcpNotice);
    listener_ = new TQm48V3ServerTcpForm(owner_, p, allowedAddress, onRead_);
}

void TcpRemoteControl::Process(int32_t count, const uint8_t* bytes)
{
    if (processor_ == nullptr)
        return;
    ++depth_;
    processor_->ProcessTcpMessage(count, bytes);
    --depth_;
    if (depth_ == 0 && freeWanted_)
        FreeNow();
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

void ShowTcpNotice(const std::string& text, const std::string& caption)
{
    if (platform::BoxesDisabled() || QApplication::instance() == nullptr) {
        LogMessageBox(text, caption, BoxIcon::Warning, BoxButtons::Ok);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(caption), QString::fromStdString(text),
                                QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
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
    hooks.Process = [remote](int32_t count, const uint8_t* bytes) { remote->Process(count, bytes); };
    hooks.Free = [remote] { remote->Free(); };
}
