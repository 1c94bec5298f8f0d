// The remote-control listener's clients on their descriptors, without a window: the peer check
// at connect, reads into a small fixed queue per client, requests handed on a few at a time with
// the clients in turn, replies sent to every client and held in order for a slow reader, and the
// drop rules. A peer reaches only fixed budgets: whatever it sends, the program's memory, the
// time between two event-loop passes and the log's growth stay bounded. The window (or a test)
// owns the server socket and the descriptor watches, calls in when a watch fires and does what
// the host interface asks.
#pragma once

#include "common/core/peerloglimit.h"
#include "receiver/remoteprotocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the client table needs of its owner's event loop.
class TcpClientHost {
public:
    virtual ~TcpClientHost() = default;
    // A new client: watch its descriptor, for reading at once, for writing when asked.
    virtual void Watch(int fd) = 0;
    virtual void WatchRead(int fd, bool on) = 0;
    virtual void WatchWrite(int fd, bool on) = 0;
    // Before the descriptor is closed: stop watching it.
    virtual void Unwatch(int fd) = 0;
    // Call ProcessPass once the event loop has come round (a zero-time timer).
    virtual void SchedulePass() = 0;
    // The pause after a reply that some client could not take.
    virtual void FailedSendPause();
};

class TcpClientTable {
public:
    using ReadEvent = std::function<void(int32_t count, const uint8_t* bytes)>;
    using Clock = std::function<double()>;  // seconds, monotonic

    struct Budgets {
        // Blocks read but not yet handed on, per client; beyond them its descriptor is not read
        // (the data waits in the system and TCP slows the sender) until they have been handed on.
        size_t QueuedBlocks = 4;
        // Blocks handed on in one pass of the event loop, the clients taking turns.
        size_t BlocksPerPass = 8;
        // Reply bytes a client may have waiting unsent (a peer that stops reading) before it is dropped.
        size_t MaxUnsentBytes = size_t{1} << 20;
        // At most one warning sound for refused peers in this time, whatever their number.
        double RefusalWarningSeconds = 5.0;
        // Allowed clients served at once. Never more than a quarter of the descriptor limit, so
        // the program keeps descriptors for its own files. At the cap a client gives way to a
        // newcomer (a controller that lost its connection must get back in) only once it has
        // made no accepted request for SecondsWithoutAcceptedRequestToGiveWay, counted from its
        // connect when it never made one: a client that only listens to the replies keeps its
        // place that long. Of those, one that never made an accepted request goes first, then
        // the one without one the longest. Bytes the processor refused do not count: a chatty
        // crowd cannot keep a slow controller's place. Without such a client the newcomer is
        // closed at connect.
        size_t MaxClients = 64;
        double SecondsWithoutAcceptedRequestToGiveWay = 60.0;
        // Reply bytes waiting unsent for all clients together; beyond it the client furthest
        // behind is dropped first.
        size_t MaxUnsentBytesTotal = size_t{16} << 20;
        // A pass that has spent this long in requests leaves the rest to the next one, so the
        // window and the timers run between slow requests.
        double PassSeconds = 0.05;
        // Refusal lines of refused addresses written in a minute for each kind, all addresses
        // together; the rest are counted.
        int32_t RefusalLinesPerMinute = 20;
        // Lines of allowed peers and of the program's decisions about them (connects,
        // disconnects, drop-outs, clients given way or refused at the cap, the processor's
        // refusals) written in a minute for each kind, all addresses together. A kind is the
        // text its lines carry, so a flood of one kind never hides the lines of another.
        int32_t PeerLinesPerMinute = 40;
    };

    static constexpr const char* AnyAddress = "255.255.255.255";
    static constexpr int FailedSendPauseMs = 10;
    static constexpr const char* ConnectedText = "New client connected. IP = ";
    static constexpr const char* NotAllowedText = "\r\nNOT ALLOWED TO CONNECT.  DISCONNECTING";
    static constexpr const char* AcceptErrorText = "Socket could not accept a client: ";
    static constexpr const char* TooManyText = "\r\nTOO MANY CLIENTS.  DISCONNECTING";
    static constexpr const char* GaveWayText = ", gives way to a new client";
    // A peer that lost power or its network never closes: the system probes a connection that
    // has been quiet this long and ends it when every probe goes unanswered, so a dead peer is
    // found within two minutes.
    static constexpr int KeepAliveIdleSeconds = 60;
    static constexpr int KeepAliveIntervalSeconds = 10;
    static constexpr int KeepAliveProbes = 6;
    static constexpr const char* DisconnectText = "Disconnecting IP address of ";
    static constexpr const char* ErrorText = "Got Send Buf Error in TCP from ";
    static constexpr const char* DropOutText = "Abonormal Client drop out from ";
    static constexpr const char* UnsentText = ": its replies left unsent are over the budget";
    static constexpr const char* SendExceptionText = "Exception during TServerSocket->SendBuf(): ";

    // clock and the log sink default to the steady clock and LogInfo.
    TcpClientTable(TcpClientHost& host, const std::string& allowedAddress, ReadEvent onRead);
    TcpClientTable(TcpClientHost& host, const std::string& allowedAddress, ReadEvent onRead, Budgets budgets,
                   Clock clock, PeerLogLimiter::Sink logSink = {});
    // Closes every client without a log line.
    ~TcpClientTable();
    TcpClientTable(const TcpClientTable&) = delete;
    TcpClientTable& operator=(const TcpClientTable&) = delete;

    // True when a peer of this IPv4 address (host byte order) may connect.
    bool IsAllowedPeer(uint32_t address) const;

    // An accepted connection: refused peers are closed before a byte is read; at the cap a
    // client gives way (see Budgets::MaxClients), or the newcomer is closed.
    void Accept(int fd);
    // The server socket could not take a connection (out of descriptors, say): logged a few
    // times a minute with a count, the owner stops accepting for a moment.
    void AcceptFailed(const std::string& why);
    // The watches' events.
    void OnReadable(int fd);
    void OnWritable(int fd);
    // Hands on at most BlocksPerPass queued blocks, one client after the other; asks for another
    // pass while blocks are left. A call from inside a request it handed on does nothing.
    void ProcessPass();
    void SendToAll(const uint8_t* bytes, size_t count);
    // The listener closes: every client's connection is closed, nothing more is read or sent.
    void Close();
    // Writes the counts of log lines held back whose window has passed (from a timer).
    void FlushLog();

    // The address of the peer whose block is being handed on, empty between requests: what a
    // request causes in the log is limited per peer.
    const std::string& ServingPeer() const { return servingPeer_; }
    // Called while a block is being handed on, when the request processor has taken it (some
    // item of it understood): the sender's silence at the cap counts from now. Nothing between
    // requests.
    void ServingRequestAccepted();
    // The limiter of the lines allowed peers cause and of the decisions about them, flushed by
    // FlushLog: the request processor writes its refusals through it.
    PeerLogLimiter& PeerLog() { return peerLog_; }

    int32_t ClientCount() const;
    // The cap on clients in force (MaxClients bounded by the descriptor limit).
    size_t ClientCap() const { return clientCap_; }
    size_t UnsentBytes() const;
    size_t QueuedBlocks() const;
    const Budgets& Limits() const { return budgets_; }

private:
    using Block = std::array<uint8_t, remoteprotocol::TcpBlockBytes>;
    struct Client {
        uint64_t serial = 0;  // the order of arrival, for the turns
        int fd = -1;
        std::string peer;
        double connected = 0;
        bool accepted = false;    // it has made an accepted request
        double lastAccepted = 0;  // when its last accepted request was handed on
        bool open = true;
        bool reading = true;  // its read watch is on
        std::vector<Block> blocks;          // a ring of QueuedBlocks
        std::vector<int32_t> counts;
        size_t head = 0;
        size_t queued = 0;
        std::string unsent;
    };
    using ClientPtr = std::shared_ptr<Client>;

    ClientPtr Find(int fd) const;
    // quiet: no disconnect line (the caller writes its own).
    void ClientDisconnect(const ClientPtr& client, bool quiet = false);
    // At the cap: closes the client that gives way to a newcomer (see Budgets::MaxClients).
    // False when none may.
    bool GiveWay();
    void ClientError(const ClientPtr& client, int winSockCode);
    void Refuse(int fd, const std::string& peer);
    // A failed send, or a client dropped for the replies it left unsent (overBudget): logged, the
    // client closed, and the broadcast pauses once at its end.
    void DropOut(const ClientPtr& client, bool overBudget);
    // False when the client cannot take the bytes: its connection failed, or it stopped reading
    // (overBudget set).
    bool SendTo(const ClientPtr& client, const uint8_t* bytes, size_t count, bool& overBudget);
    void PeerLine(const std::string& peer, const std::string& kind, const std::string& line, int32_t code);
    bool AnyQueued() const;
    void AskForPass();

    TcpClientHost& host_;
    ReadEvent onRead_;
    Budgets budgets_;
    Clock clock_;
    bool allowAll_ = false;
    bool allowedParsed_ = false;
    uint32_t allowedValue_ = 0;
    bool closing_ = false;
    size_t clientCap_ = 0;
    bool pauseOwed_ = false;
    std::vector<ClientPtr> clients_;  // in order of arrival; closed ones stay until their blocks are handed on
    uint64_t nextSerial_ = 1;
    uint64_t lastServed_ = 0;
    bool processing_ = false;
    std::string servingPeer_;
    std::weak_ptr<Client> serving_;
    bool passAsked_ = false;
    double lastWarning_ = -1e300;
    // Lines an allowed peer causes (connects, drop-outs, errors) and the decisions about it: a
    // few a minute per peer and kind, all peers together a few dozen.
    PeerLogLimiter peerLog_;
    // A refused address: its lines once a minute, then one line with the count of the refusals;
    // all addresses together a few lines a minute.
    PeerLogLimiter refusalLog_;
    // Gone when the table is: a pass checks it after each request it hands on.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
