/*
 * Drives the test client's connection and request traffic through two injected interfaces: the
 * link factory opens connections whose read callback lands in OnTcpReply, and EventWait lets
 * events through while a connect or a request waits. A reply sets replyEvent_, which the request
 * wait's predicate watches; sending_ refuses a second request during that wait, and Waiting
 * reports both kinds of wait to the form. StatusTimerTick sends a query-all every QueryAllTicks
 * ticks, or a strength query when statusTimerDown is set, and rests after a failed request.
 * RefreshClient turns the link state and the protocol's counters into the window's texts.
 */
#include "testclient/core/clientmainmodel.h"

#include "common/core/formatting.h"
#include "common/core/messageboxhook.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "common/core/netconfig.h"

std::string ClientCaption() { return std::string(ClientProgramName) + "  Ver " + ClientVersion; }

TClientMainModel::TClientMainModel(ClientLinkFactory& links, EventWait& wait) : links_(links), wait_(wait) {}

TClientMainModel::~TClientMainModel() = default;

void TClientMainModel::LoadClientConfig(const std::string& path) { ::LoadClientConfig(path, Settings); }

bool TClientMainModel::SaveClientConfig(const std::string& path) const { return ::SaveClientConfig(path, Settings); }

// A window shown after the close has begun stays not running, so no tick or reply is acted on.
void TClientMainModel::Shown() { Running = !ProgramEnding; }

void TClientMainModel::Closing()
{
    // Set first because every wait predicate checks it, so a connect or reply wait still running
    // inside events ends, and OnTcpReply ignores blocks from then on.
    ProgramEnding = true;
    Running = false;
    Disconnect();
    // Written last: with ProgramEnding set, no further reply adds to the held counts, so what is
    // flushed is final.
    Protocol.FlushAllReplyLog();
}

// Open is not connected: a link whose connect is still pending counts as open here.
bool TClientMainModel::LinkOpen() const { return link_ != nullptr && link_->IsOpen(); }

bool TClientMainModel::Connect()
{
    // A second "Connect" replaces the connection there is: two open connections to one server
    // would get every reply twice and count it twice.
    Disconnect();
    connectFailed_ = false;
    const std::string& host = Settings.ServerAddress;
    // An empty address, one over 253 characters or an invalid port opens nothing; connected is
    // then false and the failure is logged and sounded below, as for a refused connect.
    const bool usableAddress = !host.empty() && host.size() <= MaxServerAddressChars &&
                               netconfig::IsValidPort(Settings.ServerPort);
    if (usableAddress) {
        link_ = links_.Open(host, static_cast<uint16_t>(Settings.ServerPort),
                            [this](int32_t count, const char* bytes) { OnTcpReply(count, bytes); });
        // Ends early once connected, or once the socket has given up (refused, unreachable).
        connecting_ = true;
        // At most ConnectChecks × ConnectCheckMs = 5 × 1000 ms; the predicate also holds once the
        // link has closed itself, so a refused connect ends at the first check instead of after
        // five seconds.
        for (int i = 0; i < ConnectChecks; ++i) {
            if (wait_.WaitUntil(ConnectCheckMs, [this] { return ProgramEnding || !LinkOpen() || link_->IsConnected(); }))
                break;
        }
        connecting_ = false;
    }
    const bool connected = LinkOpen() && link_->IsConnected();
    // A close during the wait wins over the result: the link goes and false is returned without
    // logging or sound.
    if (ProgramEnding) {
        Disconnect();
        return false;
    }
    if (!connected) {
        // The host is written escaped, so whatever characters the address holds cannot break the
        // log line.
        LogInfo(std::string(TextConnectFailed) + ": " + EscapeNetworkText(host, BackslashInLog::AsSent) + " port " +
                    std::to_string(Settings.ServerPort),
                0, false);
        Disconnect();
        SpeakerAlarm();
        // Set after Disconnect, which clears it, so RefreshClient keeps showing the failure until
        // the next Connect or Disconnect.
        connectFailed_ = true;
    }
    // The counters restart with every attempt, connected or not; after a failure link_ is null, so
    // only a live link's block count is cleared.
    if (link_ != nullptr)
        link_->ClearReceivedBlocks();
    ProcessedCount = 0;
    Protocol.ClearCounters();
    return connected;
}

void TClientMainModel::Disconnect()
{
    link_.reset();
    connectFailed_ = false;
}

bool TClientMainModel::CanSend(bool& releaseStatusTimer) const
{
    // releaseStatusTimer is set only when the program runs but has no open link; an ending or not
    // yet shown program refuses without it.
    releaseStatusTimer = false;
    if (ProgramEnding || !Running)
        return false;
    if (LinkOpen())
        return true;
    releaseStatusTimer = true;
    return false;
}

bool TClientMainModel::SendAndWait(const std::string& text)
{
    // Refusing reentry matters: a tick or control event let through by the wait would otherwise
    // start a second request and both would take the same replyEvent_.
    if (sending_ || link_ == nullptr)
        return false;
    sending_ = true;
    // A block that came before this request (another client's reply, which the server sends to
    // all) must not pass for this request's reply.
    replyEvent_ = false;
    bool answered = false;
    if (link_->SendRequest(text)) {
        // The wait also ends on a close or a dropped link; answered is then false unless a block
        // came first, and only answered requests count in ProcessedCount.
        wait_.WaitUntil(ReplyWaitMs, [this] { return replyEvent_ || ProgramEnding || !LinkOpen(); });
        answered = replyEvent_;
        replyEvent_ = false;
        if (answered)
            ++ProcessedCount;
    }
    sending_ = false;
    return answered;
}

void TClientMainModel::OnTcpReply(int32_t count, const char* bytes)
{
    if (ProgramEnding || !Running)
        return;
    // A NAK anywhere in the block warbles; any block, even one holding only invalid entries, ends
    // the waiting request.
    if (Protocol.ParseTcpReply(count, bytes))
        SpeakerWarble();
    replyEvent_ = true;
}

bool TClientMainModel::QueryAll() { return SendAndWait(Protocol.BuildQueryAll()); }

void TClientMainModel::StatusTimerTick(bool statusTimerDown, int64_t nowMs, bool& releaseStatusTimer)
{
    releaseStatusTimer = false;
    // Runs on every tick, also when nothing is sent, so held-back reply counts are written on
    // time.
    Protocol.FlushReplyLog();
    // A tick inside a reply wait sends nothing; after a failed request the timer rests a second
    // (without stopping the window, which a plain sleep would).
    if (ProgramEnding || !Running || sending_ || nowMs < holdOffUntilMs_)
        return;
    if (!CanSend(releaseStatusTimer))
        return;
    bool ok = true;
    // TickCount counts only ticks that passed the checks above; with statusTimerDown false, only
    // each 50th of them sends anything.
    if (++TickCount >= QueryAllTicks) {
        TickCount = 0;
        ok = QueryAll();
    } else if (statusTimerDown) {
        ok = SendAndWait(Protocol.BuildStrengthQuery());
    }
    if (!ok)
        holdOffUntilMs_ = nowMs + FailedSendHoldOffMs;
}

ClientView TClientMainModel::RefreshClient() const
{
    ClientView v;
    v.ReceivedText = "TCP Msgs Rxd :: " +
                     (link_ != nullptr ? FormatFixed(8, 0, link_->ReceivedBlocks()) : std::string(TextNotConnected));
    // A failed connect is shown until the next Connect or Disconnect, not overwritten at the next tick.
    const char* state = LinkOpen() ? TextConnected : connectFailed_ ? TextConnectFailed : TextNotConnected;
    v.SocketStateText = std::string("Socket State : ") + state;
    v.ProcessedText = "Processed Msgs = " + FormatFixed(12, 0, ProcessedCount);
    v.StrengthText = FormatFixed(7, 2, Protocol.StrengthDbm);
    v.FreqText = FormatFixed(7, 2, Protocol.FreqMhz);
    v.IfBwText = FormatFixed(7, 0, Protocol.IfBwIndex);
    v.AmLpText = FormatFixed(7, 0, Protocol.AmLpFilterIndex);
    v.TcText = FormatFixed(7, 0, Protocol.TcIndex);
    v.InvalidText = "Invalid Responses " + FormatFixed(9, 0, Protocol.InvalidCount);
    v.AckText = "ACK Counter " + FormatFixed(9, 0, Protocol.AckCount);
    v.NakText = "NAK Counter " + FormatFixed(9, 0, Protocol.NakCount);
    // Commands need a connected socket, not just an open link.
    v.CommandEnabled = LinkOpen() && link_->IsConnected();
    return v;
}

bool TClientMainModel::CheckFrequency(const std::string& freqText, double& freqMhz, std::string& restoreText) const
{
    if (TextToDouble(freqText, freqMhz))
        return true;
    SpeakerWarble();
    ShowMessageBox(MsgInvalidFrequency, "", BoxIcon::Warning);
    // On a bad text the edit is refilled with the last frequency the server reported, in the
    // display's 7.2 format.
    restoreText = FormatFixed(7, 2, Protocol.FreqMhz);
    return false;
}

bool TClientMainModel::RequestAll(const std::string& freqText, int32_t ifBwItem, int32_t amLpItem, int32_t tcItem,
                                  std::string& restoreText)
{
    bool release = false;
    if (!CanSend(release))
        return false;
    double freq = 0.0;
    if (!CheckFrequency(freqText, freq, restoreText))
        return false;
    // True means the frequency parsed and a send was tried, whether or not the server answered.
    SendAndWait(Protocol.BuildSetAll(ifBwItem, amLpItem, freq, tcItem));
    return true;
}

bool TClientMainModel::SendFrequency(const std::string& freqText, std::string& restoreText)
{
    bool release = false;
    if (!CanSend(release))
        return false;
    double freq = 0.0;
    if (!CheckFrequency(freqText, freq, restoreText))
        return false;
    SendAndWait(Protocol.BuildSetFreq(freq));
    return true;
}

void TClientMainModel::SelectIfBw(int32_t item)
{
    bool release = false;
    if (CanSend(release))
        SendAndWait(Protocol.BuildSetIfBw(item));
}

void TClientMainModel::SelectAmLpFilter(int32_t item)
{
    bool release = false;
    if (CanSend(release))
        SendAndWait(Protocol.BuildSetAmLpFilter(item));
}

void TClientMainModel::SelectTc(int32_t item)
{
    bool release = false;
    if (CanSend(release))
        SendAndWait(Protocol.BuildSetTc(item));
}

void TClientMainModel::WindowsCommand(bool restart)
{
    bool release = false;
    if (!CanSend(release))
        return;
    // One click must not switch off a station by accident.
    if (ShowMessageBox(restart ? MsgConfirmRestart : MsgConfirmShutdown, restart ? CaptionRestart : CaptionShutdown,
                       BoxIcon::Question, BoxButtons::YesNo) != BoxResult::Yes)
        return;
    SendAndWait(Protocol.BuildWindowsCommand(restart));
    // The link is dropped after the request even when no reply came, so no later tick sends to the
    // receiver PC.
    Disconnect();
}
