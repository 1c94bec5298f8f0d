// The remote-control listener: one IPv4 server socket, clients from the allowed address only,
// each received block handed to the read callback, replies sent to every connected client. It
// knows nothing of the protocol (tcpprocessclass) nor of the windows.
#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "receiver/remoteprotocol.h"

class QSocketNotifier;
class QTcpServer;

class TQm48V3ServerTcpForm : public QObject {
    Q_OBJECT
public:
    using TcpReadEvent = std::function<void(int32_t count, const uint8_t* bytes)>;
    static constexpr const char* AnyAddress = "255.255.255.255";

    TQm48V3ServerTcpForm(QObject* owner, uint16_t port, const std::string& allowedAddress, TcpReadEvent readCallback);
    ~TQm48V3ServerTcpForm() override;

    void StartListening();
    void StopListening();
    void SendToAllClients(int32_t count, const uint8_t* bytes);
    // True when a peer of this IPv4 address (host byte order) may connect.
    bool IsAllowedPeer(uint32_t address) const;

    bool Listening() const { return listening_; }
    uint16_t Port() const { return port_; }
    // The port the socket listens on (the one the system chose when Port is 0).
    uint16_t ListeningPort() const;
    int32_t ClientCount() const { return static_cast<int32_t>(clients_.size()); }
    // Reply bytes that wait for clients that do not read as fast as replies come.
    size_t UnsentBytes() const;

    // What a client may have waiting unsent (a peer that stops reading) before it is dropped.
    static constexpr size_t MaxUnsentBytes = 1u << 20;

public slots:
    void FormCloseQuery();

private:
    // A connected client on its own descriptor: requests and replies are a few bytes, and the
    // socket classes' buffering and deferred signals cost more than the request itself.
    struct Client;
    using ClientPtr = std::shared_ptr<Client>;

    void ServerSocket1ClientConnect(int descriptor);
    void ServerSocket1ClientRead(const ClientPtr& client);
    void ServerSocket1ClientWrite(const ClientPtr& client);
    void ServerSocket1ClientDisconnect(const ClientPtr& client);
    void ServerSocket1ClientError(const ClientPtr& client, int errorCode);
    // False when the client cannot take the bytes: its connection failed or it stopped reading.
    bool SendTo(Client& client, const uint8_t* bytes, size_t count);
    void DrainPending();

    QTcpServer* ServerSocket1 = nullptr;
    bool formClosing_ = false;
    TcpReadEvent readCallback_;
    uint8_t receiveBuffer_[remoteprotocol::TcpBlockBytes] = {};
    std::string allowedAddress_;
    bool allowAll_ = false;
    bool allowedParsed_ = false;
    uint32_t allowedValue_ = 0;
    uint16_t port_;
    bool listening_ = false;
    std::vector<ClientPtr> clients_;
    // Blocks wait here while an earlier one is being processed: one request at a time, in the
    // order they arrived, whichever client sent them.
    std::deque<std::vector<uint8_t>> pending_;
    bool processing_ = false;
};

class TcpCardAccess;
class tcpprocessclass;

// Remote control as the program runs it: the processor and the listener, made at the second
// start-up stage and freed in the full clean-up. A clean-up that reaches Free while a request
// is being processed frees nothing under it; the objects go when the request returns.
class TcpRemoteControl {
public:
    // onRead: the main window's read callback (it checks the program state and calls Process).
    TcpRemoteControl(QObject* owner, TQm48V3ServerTcpForm::TcpReadEvent onRead);
    ~TcpRemoteControl();
    TcpRemoteControl(const TcpRemoteControl&) = delete;
    TcpRemoteControl& operator=(const TcpRemoteControl&) = delete;

    // port out of 1..65535 takes the default port, with a log line.
    void Start(int32_t port, const std::string& allowedAddress, TcpCardAccess& card);
    bool HasProcessor() const { return processor_ != nullptr; }
    void Process(int32_t count, const uint8_t* bytes);
    void Free();

    TQm48V3ServerTcpForm* Listener() const { return listener_; }
    tcpprocessclass* Processor() const { return processor_.get(); }

private:
    void FreeNow();

    QObject* owner_;
    TQm48V3ServerTcpForm::TcpReadEvent onRead_;
    QPointer<TQm48V3ServerTcpForm> listener_;
    std::unique_ptr<tcpprocessclass> processor_;
    int depth_ = 0;
    bool freeWanted_ = false;
};

struct TcpHooks;
// Fills the program host's remote-control hooks: the processor works on the card access
// object (CardClass) and the settings of RxOptions; onRead is the main window's read callback.
void InstallTcpHooks(TcpHooks& hooks, QObject* owner, TQm48V3ServerTcpForm::TcpReadEvent onRead);

// The frequency notice of the processor, shown without blocking (logged under QM48_NO_BOXES).
void ShowTcpNotice(const std::string& text, const std::string& caption);
