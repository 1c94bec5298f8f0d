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

#include <cstring>

#include <QApplication>
#include <QHostAddress>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>

namespace {

// Hands every accepted descriptor over instead of wrapping it in a socket object.
class DescriptorServer : public QTcpServer {
public:
    DescriptorServer(QObject* parent, std::function<void(int)> onDescriptor)
        : QTcpServer(parent), onDescriptor_(std::move(onDescriptor))
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override { onDescriptor_(static_cast<int>(descriptor)); }

private:
    std::function<void(int)> onDescriptor_;
};

// The peer's IPv4 address (host byte order) and its text; false for anything but IPv4.
bool PeerOf(int fd, uint32_t& address, std::string& text)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        text = "unknown";
        return false;
    }
    char buffer[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
        ::inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer);
        text = buffer;
        address = ntohl(in->sin_addr.s_addr);
        return true;
    }
    if (peer.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            uint32_t v4 = 0;
            std::memcpy(&v4, in6->sin6_addr.s6_addr + 12, sizeof v4);
            in_addr a{v4};
            ::inet_ntop(AF_INET, &a, buffer, sizeof buffer);
            text = buffer;
            address = ntohl(v4);
            return true;
        }
        ::inet_ntop(AF_INET6, &in6->sin6_addr, buffer, sizeof buffer);
        text = buffer;
        return false;
    }
    text = "unknown";
    return false;
}

// The Windows Sockets numbers the log has always shown for these errors.
int WinSockCode(int error)
{
    switch (error) {
    case ECONNREFUSED: return 10061;
    case ECONNRESET:
    case EPIPE: return 10054;
    case EACCES: return 10013;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case ETIMEDOUT: return 10060;
    case ENETDOWN:
    case ENETUNREACH: return 10050;
    default: return 10053;
    }
}

}  // namespace

struct TQm48V3ServerTcpForm::Client {
    int fd = -1;
    std::string peer;
    QSocketNotifier* reader = nullptr;
    QSocketNotifier* writer = nullptr;
    std::string unsent;
    bool open = true;
};

TQm48V3ServerTcpForm::TQm48V3ServerTcpForm(QObject* owner, uint16_t port, const std::string& allowedAddress,
                                           TcpReadEvent readCallback)
    : QObject(owner), readCallback_(std::move(readCallback)), allowedAddress_(allowedAddress), port_(port)
{
    setObjectName(QStringLiteral("Qm48V3ServerTcpForm"));
    // Only the exact wildcard text allows everyone; a setting that does not parse allows nobody.
    allowAll_ = allowedAddress_ == AnyAddress;
    allowedParsed_ = !allowAll_ && ParseIpv4Address(allowedAddress_, allowedValue_);
    ServerSocket1 = new DescriptorServer(this, [this](int fd) { ServerSocket1ClientConnect(fd); });
    ServerSocket1->setObjectName(QStringLiteral("ServerSocket1"));
    StartListening();
}

TQm48V3ServerTcpForm::~TQm48V3ServerTcpForm()
{
    formClosing_ = true;
    const std::vector<ClientPtr> clients = clients_;
    for (const ClientPtr& c : clients)
        ServerSocket1ClientDisconnect(c);
}

bool TQm48V3ServerTcpForm::IsAllowedPeer(uint32_t address) const
{
    return allowAll_ || (allowedParsed_ && address == allowedValue_);
}

size_t TQm48V3ServerTcpForm::UnsentBytes() const
{
    size_t n = 0;
    for (const ClientPtr& c : clients_)
        n += c->unsent.size();
    return n;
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

void TQm48V3ServerTcpForm::ServerSocket1ClientConnect(int fd)
{
    if (formClosing_) {
        ::close(fd);
        return;
    }
    uint32_t address = 0;
    std::string peer;
    const bool v4 = PeerOf(fd, address, peer);
    std::string text = "New client connected. IP = " + peer;
    if (!v4 || !IsAllowedPeer(address)) {
        // Closed before a single byte it sent is read; it never gets a reply.
        text += "\r\nNOT ALLOWED TO CONNECT.  DISCONNECTING";
        ::close(fd);
        LogInfo("Disconnecting IP address of " + peer, 0, false);
        SpeakerWarble();
        LogInfo(text, 0, false);
        return;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        LogInfo("Got Send Buf Error in TCP from " + peer, WinSockCode(errno), false);
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto client = std::make_shared<Client>();
    client->fd = fd;
    client->peer = peer;
    client->reader = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, this);
    client->writer = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Write, this);
    client->writer->setEnabled(false);
    // The notifiers hold the client only weakly: it goes when it is disconnected.
    std::weak_ptr<Client> weak = client;
    connect(client->reader, &QSocketNotifier::activated, this, [this, weak] {
        if (ClientPtr c = weak.lock())
            ServerSocket1ClientRead(c);
    });
    connect(client->writer, &QSocketNotifier::activated, this, [this, weak] {
        if (ClientPtr c = weak.lock())
            ServerSocket1ClientWrite(c);
    });
    clients_.push_back(std::move(client));
    LogInfo(text, 0, false);
}

void TQm48V3ServerTcpForm::ServerSocket1ClientDisconnect(const ClientPtr& client)
{
    if (!client->open)
        return;
    client->open = false;
    // The notifiers stop watching before the descriptor goes; one may be running this very call.
    for (QSocketNotifier* n : {client->reader, client->writer}) {
        n->setEnabled(false);
        n->deleteLater();
    }
    client->reader = client->writer = nullptr;
    ::close(client->fd);
    client->fd = -1;
    client->unsent.clear();
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
    if (!formClosing_)
        LogInfo("Disconnecting IP address of " + client->peer, 0, false);
}

void TQm48V3ServerTcpForm::ServerSocket1ClientError(const ClientPtr& client, int errorCode)
{
    if (formClosing_ || !client->open)
        return;
    LogInfo("Got Send Buf Error in TCP from " + client->peer, errorCode, false);
    ServerSocket1ClientDisconnect(client);
}

void TQm48V3ServerTcpForm::ServerSocket1ClientRead(const ClientPtr& client)
{
    if (formClosing_ || !client->open)
        return;
    for (;;) {
        std::fill(std::begin(receiveBuffer_), std::end(receiveBuffer_), uint8_t{0});
        const ssize_t n = ::recv(client->fd, receiveBuffer_, sizeof receiveBuffer_, 0);
        if (n > 0) {
            pending_.emplace_back(receiveBuffer_, receiveBuffer_ + n);
            // A short read took all there was; the notifier calls again when more comes.
            if (static_cast<size_t>(n) < sizeof receiveBuffer_)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // A peer that closes or resets is the disconnect's business, not an error.
        if (n < 0 && errno != ECONNRESET)
            ServerSocket1ClientError(client, WinSockCode(errno));
        ServerSocket1ClientDisconnect(client);
        break;
    }
    // What came before a close is still a request.
    DrainPending();
}

void TQm48V3ServerTcpForm::ServerSocket1ClientWrite(const ClientPtr& client)
{
    if (!client->open)
        return;
    while (!client->unsent.empty()) {
        const ssize_t n = ::send(client->fd, client->unsent.data(), client->unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            client->unsent.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        ServerSocket1ClientError(client, WinSockCode(n < 0 ? errno : EPIPE));
        return;
    }
    client->writer->setEnabled(false);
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

bool TQm48V3ServerTcpForm::SendTo(Client& client, const uint8_t* bytes, size_t count)
{
    size_t done = 0;
    // Bytes still waiting go first: replies reach every client in the order they were made.
    while (client.unsent.empty() && done < count) {
        const ssize_t n = ::send(client.fd, bytes + done, count - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        return false;
    }
    if (done == count)
        return true;
    if (client.unsent.size() + (count - done) > MaxUnsentBytes)
        return false;
    client.unsent.append(reinterpret_cast<const char*>(bytes) + done, count - done);
    client.writer->setEnabled(true);
    return true;
}

void TQm48V3ServerTcpForm::SendToAllClients(int32_t count, const uint8_t* bytes)
{
    if (ProgramEnding || formClosing_ || !listening_)
        return;
    // An empty reply puts nothing on the wire: there is nothing to send and no drop-out.
    if (count <= 0)
        return;
    // A copy: a client may drop out while the reply goes round.
    const std::vector<ClientPtr> clients = clients_;
    for (const ClientPtr& client : clients) {
        if (ProgramEnding || formClosing_)
            return;
        if (!client->open)
            continue;
        try {
            if (!SendTo(*client, bytes, static_cast<size_t>(count))) {
                LogInfo("Abonormal Client drop out from " + client->peer, 1, false);
                ServerSocket1ClientDisconnect(client);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } catch (const std::exception& e) {
            LogInfo(std::string("Exception during TServerSocket->SendBuf(): ") + e.what(), 1, false);
            ServerSocket1ClientDisconnect(client);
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
