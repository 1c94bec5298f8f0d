// The remote-control request processor: one received block is split into at most 64 items,
// every item is checked, queries are answered from the records as they were before the
// request, accepted settings go to the card through the card access wrappers, and one reply
// (ACK, NAK or an answer per item, in item order) goes to every connected client. A setting
// the card refuses is answered NAK, logged with what did not take it, and leaves the radio's
// record as it was. Of the settings of one kind for one radio only the last goes to the card (it
// would override the others anyway); every other kind is tried for itself. A strength query of a
// radio without readings is refused rather than answered with a stale value.
#pragma once

#include "cardaccess/cardscan.h"
#include "common/core/peerloglimit.h"
#include "receiver/receiverrecords.h"
#include "receiver/remoteprotocol.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class progqm48class;

// What did not take a setting, as far as the card access can tell.
enum class TcpRefuser { Card, Downconverter, RadioNotAnswering, RadioNotOpened };

// What the processor needs of the card access object; tests hand in a recording one.
class TcpCardAccess {
public:
    virtual ~TcpCardAccess() = default;
    virtual int32_t NumStreams() const = 0;
    // The records of card 0..MaxCards-1.
    virtual CardRecord& Card(int32_t card) = 0;
    virtual bool IsFreqInRadioRange(int32_t card, int32_t radio, double& mhz) = 0;
    virtual bool SetupQm48Freq(int32_t card, int32_t radio, double mhz) = 0;
    virtual bool SetupQm48Tc(int32_t card, int32_t radio, int32_t index) = 0;
    virtual bool SetupQm48Bw(int32_t card, int32_t radio, int32_t index) = 0;
    virtual bool SetupAmLoPassFilter(int32_t card, int32_t radio, int32_t index) = 0;
    virtual bool BumpQm48AmGainPot(int32_t card, int32_t radio, int32_t delta) = 0;
    // Whether the radio's readings mean anything now.
    virtual RadioAnswer Answers(int32_t card, int32_t radio)
    {
        (void)card;
        (void)radio;
        return RadioAnswer::Answers;
    }
    // Asked once a setting of command was not taken.
    virtual TcpRefuser WhoRefused(int32_t card, int32_t radio, int32_t command)
    {
        (void)card;
        (void)radio;
        (void)command;
        return TcpRefuser::Card;
    }
};

// The program's card access object behind that seam.
class ProgQm48TcpCardAccess final : public TcpCardAccess {
public:
    explicit ProgQm48TcpCardAccess(progqm48class& card) : card_(card) {}
    int32_t NumStreams() const override;
    CardRecord& Card(int32_t card) override;
    bool IsFreqInRadioRange(int32_t card, int32_t radio, double& mhz) override;
    bool SetupQm48Freq(int32_t card, int32_t radio, double mhz) override;
    bool SetupQm48Tc(int32_t card, int32_t radio, int32_t index) override;
    bool SetupQm48Bw(int32_t card, int32_t radio, int32_t index) override;
    bool SetupAmLoPassFilter(int32_t card, int32_t radio, int32_t index) override;
    bool BumpQm48AmGainPot(int32_t card, int32_t radio, int32_t delta) override;
    RadioAnswer Answers(int32_t card, int32_t radio) override;
    TcpRefuser WhoRefused(int32_t card, int32_t radio, int32_t command) override;

private:
    progqm48class& card_;
};

struct TcpItem {
    int32_t StreamIndex;   // digit - 1 (the digit 0 gives -1); -1 for a refused item
    int32_t Command;       // remoteprotocol::TcpCommand; TcpNone for a refused item
    double Value;          // a setting's value, a query's answer; -1.0 when refused
    uint8_t IsQuery;       // 1 for a query and for a refused item
    uint8_t Valid[3];      // all 1 for a query or an accepted setting, all 0 when refused
};

class tcpprocessclass {
public:
    using SendFunction = std::function<void(int32_t count, const uint8_t* bytes)>;
    // Shown without blocking, after the reply has gone out.
    using NoticeFunction = std::function<void(const std::string& text, const std::string& caption)>;

    static constexpr const char* FreqNoticeText = "Freq Not In Available Freq Range, freq won't change";
    static constexpr const char* FreqNoticeCaption = "INVALID FREQUENCY";
    static constexpr int32_t RefusedCode = 255;
    static constexpr int32_t GainPotUpSteps = 99;
    static constexpr int32_t GainPotDownSteps = 75;

    // The refusal lines a peer causes go through peerLog (the owner's, shared with its other
    // peer lines), or through a limiter of the processor's own when none is given.
    tcpprocessclass(TcpCardAccess& card, SendFunction send, NoticeFunction notice = {},
                    PeerLogLimiter* peerLog = nullptr);
    ~tcpprocessclass();
    tcpprocessclass(const tcpprocessclass&) = delete;
    tcpprocessclass& operator=(const tcpprocessclass&) = delete;

    // Handles one request completely, its reply included. peer names the sender for the rate of
    // its refusal lines (its address); empty when the caller does not tell. True when the
    // request held a setting the card took, so what the panels show may have changed; queries
    // and refused settings (the card access leaves their record as it was) change nothing on screen.
    bool ProcessTcpMessage(int32_t count, const uint8_t* bytes, const std::string& peer = {});
    // Writes the counts of refusal lines held back whose window has passed (also done at the
    // start of every request); for the owner's timer.
    void FlushRefusalLog();

    // The steps, public for the tests.
    void SplitTcpItems(int32_t count, const uint8_t* bytes);
    void ParseTcpItem(const std::string& item);
    bool ParseTcpCommand(const std::string& item, int32_t& command, double& value, bool& isQuery);
    void ReadTcpQueryValue(int32_t stream, int32_t command, double& value);
    bool ValidateTcpSetting(int32_t stream, int32_t command, double value, const std::string& item);
    void MarkTcpItemInvalid(int32_t index);
    bool ApplyTcpSettings();
    bool ApplyTcpSetting(int32_t index);
    // cardAsked: the card was called (a frequency in no band is refused before it).
    bool ApplyTcpSetting(int32_t index, bool& cardAsked);
    bool SnapTcpFrequency(double& frequency, int32_t stream);
    bool ApplyTcpIfBw(int32_t n, int32_t stream);
    void FormatTcpAnswer(int32_t index);
    void AppendTcpAck();
    void AppendTcpNak();

    int32_t QueryCount = 0;
    int32_t SettingCount = 0;
    int32_t ItemCount = 0;
    TcpItem Queries[remoteprotocol::MaxTcpItems];
    TcpItem Settings[remoteprotocol::MaxTcpItems];
    TcpItem Items[remoteprotocol::MaxTcpItems];
    uint8_t ReplyBuffer[remoteprotocol::TcpBlockBytes];
    int32_t ReplyLength = 0;

private:
    void AppendByte(uint8_t b);
    void Refuse(const char* text, const std::string& item);
    void LogRefusal(const char* kind, const std::string& line, int32_t code);
    RadioSetupRecord& Setup(int32_t stream);
    void LogSettingRefused(const char* text, int32_t index, double value);
    bool IsPendingSetting(int32_t index) const;
    int32_t NextOfKind(int32_t index, int32_t step) const;
    int32_t FrequencyBand(double& frequency, int32_t stream);

    TcpCardAccess& card_;
    SendFunction send_;
    NoticeFunction notice_;
    std::unique_ptr<PeerLogLimiter> ownPeerLog_;
    PeerLogLimiter* peerLog_;
    std::string peer_;
    bool freqNoticeDue_ = false;
    // The line of a failed range check, logged with the refusal of its item.
    const char* checkRefusal_ = nullptr;
    int32_t checkCode_ = 0;
};
