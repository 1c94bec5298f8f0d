// The test client's main window without widgets: the connection's life, the request and the
// bounded wait for its reply, the status timer's cadence, the commands of the controls and
// every text the window shows. TClientMainForm only applies what it says.
#pragma once

#include "testclient/core/clientsettings.h"
#include "testclient/core/qm48v3class.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Called with each block the connection reads (byte count, bytes).
using TcpReadEvent = std::function<void(int32_t count, const char* bytes)>;

// The window's connection to the server; TClientTcpForm on a socket is the real one.
class ClientLink {
public:
    virtual ~ClientLink() = default;
    virtual bool IsOpen() const = 0;       // opened and not closed since
    virtual bool IsConnected() const = 0;  // open and the socket is connected
    virtual bool SendRequest(const std::string& bytes) = 0;
    virtual int32_t ReceivedBlocks() const = 0;
    virtual void ClearReceivedBlocks() = 0;
};

// Makes and opens a connection; the connect itself completes later.
class ClientLinkFactory {
public:
    virtual ~ClientLinkFactory() = default;
    virtual std::unique_ptr<ClientLink> Open(const std::string& host, uint16_t port, TcpReadEvent onRead) = 0;
};

// Lets the program's events through for at most ms milliseconds or until done() holds (the
// reply arrives through the socket's read event on this same thread); true when done() held.
class EventWait {
public:
    virtual ~EventWait() = default;
    virtual bool WaitUntil(int ms, const std::function<bool()>& done) = 0;
};

// What the window shows after a refresh.
struct ClientView {
    std::string ReceivedText;
    std::string SocketStateText;
    std::string ProcessedText;
    std::string StrengthText;
    std::string FreqText;
    std::string IfBwText;
    std::string AmLpText;
    std::string TcText;
    std::string InvalidText;
    std::string AckText;
    std::string NakText;
    bool CommandEnabled = false;  // "Command Data": grey when enabled, silver when not
};

inline constexpr char ClientProgramName[] = "TestQm48V3Client";
inline constexpr char ClientVersion[] = "1.20";
inline constexpr char ClientInstanceMutex[] = "Protect Test 48V3 Client";
inline constexpr char MsgClientAlreadyRunning[] = "ALREADY HAVE THE PROGRAM RUNNING.  KILL IT FIRST!";
inline constexpr char MsgClientRunFail[] = "RUN FAIL";
inline constexpr char MsgInvalidFrequency[] = "Invalid Frequency";
inline constexpr char TextConnected[] = "Connected";
inline constexpr char TextConnectFailed[] = "Connect Failed";
inline constexpr char TextNotConnected[] = "NOT Connected";
inline constexpr char MsgConfirmShutdown[] = "Shut down Windows on the receiver PC now?";
inline constexpr char MsgConfirmRestart[] = "Restart Windows on the receiver PC now?";
inline constexpr char CaptionShutdown[] = "Shut Down Windows";
inline constexpr char CaptionRestart[] = "Restart Windows";

inline constexpr int ReplyWaitMs = 500;
inline constexpr int ConnectChecks = 5;
inline constexpr int ConnectCheckMs = 1000;
inline constexpr int FailedSendHoldOffMs = 1000;
inline constexpr int QueryAllTicks = 50;

std::string ClientCaption();

class TClientMainModel {
public:
    TClientMainModel(ClientLinkFactory& links, EventWait& wait);
    ~TClientMainModel();

    // Start: the settings file's values over the defaults.
    void LoadClientConfig(const std::string& path);
    bool SaveClientConfig(const std::string& path) const;

    void Shown();  // Running := not ProgramEnding
    // The close: the program is ending, nothing more is sent or parsed, the connection goes,
    // and the reply lines still held back are written with their counts.
    void Closing();

    // "Connect": any connection there is goes first; then up to five one-second checks with
    // events let through. True when connected; otherwise the error sound and no connection.
    bool Connect();
    void Disconnect();

    bool CanSend(bool& releaseStatusTimer) const;
    // Sends the text and waits up to 500 ms for a reply block; true when one came in time.
    // A call while another one waits (a timer tick inside the wait) is refused at once.
    bool SendAndWait(const std::string& text);
    void OnTcpReply(int32_t count, const char* bytes);
    bool QueryAll();

    // One tick of the 100 ms status timer at nowMs (a steady clock); it also writes the counts
    // of held-back reply lines whose minute has passed.
    void StatusTimerTick(bool statusTimerDown, int64_t nowMs, bool& releaseStatusTimer);
    ClientView RefreshClient() const;

    // The controls. Each does nothing without a connection. A frequency text that does not
    // parse gives false with the text the edit shows again.
    bool RequestAll(const std::string& freqText, int32_t ifBwItem, int32_t amLpItem, int32_t tcItem,
                    std::string& restoreText);
    bool SendFrequency(const std::string& freqText, std::string& restoreText);
    void SelectIfBw(int32_t item);
    void SelectAmLpFilter(int32_t item);
    void SelectTc(int32_t item);
    // Asks the operator first; a yes sends the command and disconnects.
    void WindowsCommand(bool restart);

    // Inside a wait that lets events through (a request's or the connect's): nothing the wait
    // looks at may be freed now.
    bool Waiting() const { return sending_ || connecting_; }
    bool HasLink() const { return link_ != nullptr; }
    const ClientLink* Link() const { return link_.get(); }

    qm48v3class Protocol{0};
    ClientSettings Settings;
    bool Running = false;
    int32_t StreamIndex = 0;
    int32_t TickCount = 0;
    int32_t ProcessedCount = 0;

private:
    bool CheckFrequency(const std::string& freqText, double& freqMhz, std::string& restoreText) const;
    bool LinkOpen() const;

    ClientLinkFactory& links_;
    EventWait& wait_;
    std::unique_ptr<ClientLink> link_;
    bool replyEvent_ = false;
    bool sending_ = false;
    bool connecting_ = false;
    bool connectFailed_ = false;
    int64_t holdOffUntilMs_ = 0;
};
