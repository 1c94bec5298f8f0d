// The test client's side of the remote-control protocol: the request texts for one stream, and
// the parsing and counting of every reply block that comes back (replies are not matched to
// requests: the server sends every reply to every client). The wire constants are the server's.
#pragma once

#include "common/core/peerloglimit.h"

#include <cstdint>
#include <string>

class qm48v3class {
public:
    // clock: seconds on a steady clock for the reply log's rate (the default is the real one).
    explicit qm48v3class(int32_t streamIndex, PeerLogLimiter::Clock clock = {});

    std::string BuildStrengthQuery() const;
    std::string BuildQueryAll() const;
    std::string BuildSetAll(int32_t ifBwIndex, int32_t amLpIndex, double freqMhz, int32_t tcIndex) const;
    std::string BuildSetFreq(double freqMhz) const;
    std::string BuildSetIfBw(int32_t index) const;
    std::string BuildSetAmLpFilter(int32_t index) const;
    std::string BuildSetTc(int32_t index) const;
    // restart: false shuts the receiver PC down, true restarts it.
    std::string BuildWindowsCommand(bool restart) const;

    // One received block; true when any of its entries was a NAK.
    bool ParseTcpReply(int32_t count, const char* bytes);
    // Classifies and counts one entry; false only for a NAK.
    bool ParseReplyItem(const std::string& entry);
    // Stores the value of a query answer; false when it cannot be used.
    bool StoreReplyValue(const std::string& entry);
    bool ParseReplyCommand(const std::string& entry, int32_t& command, double& value) const;

    // The counters start again at every connect; the stored values stay.
    void ClearCounters();

    // The reply lines are logged at a fixed rate per kind, whatever the server sends; the rest
    // are counted into one line. FlushReplyLog writes the counts whose minute has passed (the
    // window's timer calls it), FlushAllReplyLog every count held (at the close, while the log is open).
    void FlushReplyLog() { replyLog_.Flush(); }
    void FlushAllReplyLog() { replyLog_.FlushAll(); }

    int32_t StreamIndex;
    int32_t InvalidCount = 0;
    int32_t AckCount = 0;
    int32_t NakCount = 0;
    double StrengthDbm = 0.0;
    double FreqMhz = 2200.0;
    int32_t IfBwIndex = 0;
    int32_t AmLpFilterIndex = 0;
    int32_t TcIndex = 0;

private:
    std::string StreamText() const;
    void CountInvalid(const char* text, const std::string& entry);
    void LogReply(const char* text, const std::string& entry);

    PeerLogLimiter replyLog_;
};

// Log texts of the reply checks.
inline constexpr char MsgReplyTooShortForAck[] = "TCP Response Message Length too short for ack or nak: ";
inline constexpr char MsgReplyNak[] = "TCP Response Message Received a NAK: ";
inline constexpr char MsgReplyTooShortForQuery[] = "TCP Response Message Length too short for querry : ";
inline constexpr char MsgReplyInvalidCard[] = "TCP Response Message Invalid Card Number : ";
inline constexpr char MsgReplyOtherStream[] = "TCP Response Message Not For This Stream : ";
inline constexpr char MsgReplyUnknown[] = "TCP Response Message UNKNOWN Querry Response : ";
inline constexpr int32_t ReplyLogCode = 255;

