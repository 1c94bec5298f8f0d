// The remote-control listener: one IPv4 server socket, clients from the allowed address only,
// each received block handed to the read callback, replies sent to every connected client. The
// clients themselves (peer check, reads, queues, sends, drop rules) are the client table of
// app/core; this form owns the server socket and the descriptor watches and runs the table's
// passes from the event loop. It knows nothing of the protocol (tcpprocessclass) nor of the windows.
#pragma once

#include "app/core/tcplistenercore.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

class QSocketNotifier;
class QTcpServer;
class QTimer;

class TQm48V3ServerTcpForm : public QObject, private TcpClientHost {
    Q_OBJECT
public:
    using TcpReadEvent = std::function<void(int32_t count, const uint8_t* bytes)>;
    static constexpr const char* AnyAddress = TcpClientTable::AnyAddress;

    TQm48V3ServerTcpForm(QObject* owner, uint16_t port, const std::string& allowedAddress, TcpReadEvent readCallback);
    ~TQm48V3ServerTcpForm() override;

    void StartListening();
    void StopListening();
    void SendToAllClients(int32_t count, const uint8_t* bytes);
    // True when a peer of this IPv4 address (host byte order) may connect.
    bool IsAllowedPeer(uint32_t address) const { return table_->IsAllowedPeer(address); }

    bool Listening() const { return listening_; }
    uint16_t Port() const { return port_; }
    // The port the socket listens on (the one the system chose when Port is 0).
    uint16_t ListeningPort() const;
    int32_t ClientCount() const { return table_->ClientCount(); }
    // Reply bytes that wait for clients that do not read as fast as replies come.
    size_t UnsentBytes() const { return table_->UnsentBytes(); }
    // Blocks received and not yet handed to the read callback.
    size_t QueuedBlocks() const { return table_->QueuedBlocks(); }
    const std::string& ServingPeer() const { return table_->ServingPeer(); }
    void ServingRequestAccepted() { table_->ServingRequestAccepted(); }
    // The cap on clients in force.
    size_t ClientCap() const { return table_->ClientCap(); }
    PeerLogLimiter& PeerLog() { return table_->PeerLog(); }

    // What a client may have waiting unsent (a peer that stops reading) before it is dropped.
    static constexpr size_t MaxUnsentBytes = TcpClientTable::Budgets{}.MaxUnsentBytes;
    // How often the counts of held-back peer log lines are written once their minute has passed.
    static constexpr int LogFlushMs = 5000;
    // After a failed accept (no descriptor left) the socket rests this long before it tries again.
    static constexpr int AcceptRestMs = 250;
    // Connections taken in one go before the event loop comes round.
    static constexpr int AcceptsPerWake = 16;

public slots:
    void FormCloseQuery();

private:
    void ServerSocket1ClientConnect(int descriptor);
    // Takes the connections waiting on the server socket.
    void AcceptWaiting();
    void ServerSocket1ClientRead(int descriptor);
    void ServerSocket1ClientWrite(int descriptor);

    // TcpClientHost
    void Watch(int fd) override;
    void WatchRead(int fd, bool on) override;
    void WatchWrite(int fd, bool on) override;
    void Unwatch(int fd) override;
    void SchedulePass() override;

    struct Watches {
        QSocketNotifier* reader = nullptr;
        QSocketNotifier* writer = nullptr;
    };

    QTcpServer* ServerSocket1 = nullptr;
    bool formClosing_ = false;
    uint16_t port_;
    bool listening_ = false;
    std::unordered_map<int, Watches> watches_;
    QTimer* passTimer_ = nullptr;
    QTimer* logFlushTimer_ = nullptr;
    QTimer* acceptRestTimer_ = nullptr;
    QSocketNotifier* acceptWatch_ = nullptr;
    std::unique_ptr<TcpClientTable> table_;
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

    // A port the "Net Config" dialog would refuse takes the default port, with a log line.
    void Start(int32_t port, const std::string& allowedAddress, TcpCardAccess& card);
    bool HasProcessor() const { return processor_ != nullptr; }
    bool Process(int32_t count, const uint8_t* bytes);  // true: the request held a setting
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

// The frequency notice of the processor, shown without blocking. One window at most: while it
// is open a later notice only changes its text, with no second warning sound. Under
// QM48_NO_BOXES it is logged instead, a few lines a minute however many requests cause it.
void ShowTcpNotice(const std::string& text, const std::string& caption);
// Writes the count of notices held back from the log once their minute has passed.
void FlushTcpNoticeLog(bool all);
