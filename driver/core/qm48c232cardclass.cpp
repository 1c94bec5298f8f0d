/*
 * Runs one downconverter's request cycle over its message control. Lengths are first checked
 * against the buffers. The cycle then waits until the control reports both ready and connected,
 * takes a command mutex shared across processes by card index, and sends the frame. It waits for
 * readiness again, taking that as the reply's arrival, and copies the reply out. Exchange wraps
 * this cycle for every command with a hex debug line and a check that the reply echoes the
 * request, so the command methods only pick a frame and decode the reply. A successful ping is the
 * only thing in this file that marks the link good.
 */
#include "driver/core/qm48c232cardclass.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "driver/core/libglobals.h"
#include "driver/core/qm48cportconfig.h"

namespace {

void SleepMs(uint32_t ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

const char* YesNo(bool value) { return value ? "YES" : "NO"; }

}  // namespace

// The mutex is created here but not locked; GetCommandLock takes it for each request.
qm48c232cardclass::qm48c232cardclass(int32_t k, Qm48CRecord* record)
    : Index(static_cast<uint8_t>(k)), RecordPtr(record)
{
    QM48C_PROC_CALL("qm48c232cardclass::qm48c232cardclass", Index, "Constructor");
    CommandMutex = std::make_unique<platform::NamedMutex>(CommandMutexName(Index));
}

// The link is marked bad before the control is deleted, and the command mutex is released last.
qm48c232cardclass::~qm48c232cardclass()
{
    QM48C_PROC_CALL("qm48c232cardclass::~qm48c232cardclass", Index, "Destructor");
    CommGoodFlag = false;
    DeleteControl();
    if (CommandMutex != nullptr)
        CommandMutex->Unlock();
}

std::string qm48c232cardclass::CommandMutexName(int32_t k)
{
    return "QM48C_CARD_" + std::to_string(k) + "_COMMAND_MUTEX";
}

// Returns false without logging when no usable mutex exists. On failure to lock, the log code is
// WaitTimeoutCode for a timeout and -1 for any other wait result.
bool qm48c232cardclass::GetCommandLock()
{
    if (CommandMutex == nullptr || !CommandMutex->Valid())
        return false;
    const platform::WaitResult result = CommandMutex->Lock(Qm48CTimes.CommandLockWaitMs);
    if (result == platform::WaitResult::Obtained)
        return true;
    const int32_t code = result == platform::WaitResult::Timeout ? static_cast<int32_t>(platform::WaitTimeoutCode) : -1;
    LogInfo("COULDN'T GET A COMMAND LOCK", code, false);
    return false;
}

void qm48c232cardclass::ReleaseCommandLock()
{
    if (CommandMutex != nullptr)
        CommandMutex->Unlock();
}

// In simulation mode this reports ready at once without touching the control. Otherwise it polls
// up to ReadyPollAttempts times for both OkToSendCommData and Com232Connected, sleeping
// ReadyPollSleepMs after each miss. For example, 10 attempts of 50 ms wait about 500 ms. With
// ReadyPollAttempts at 0 or below, nothing is polled and the reply is declared timed out straight
// away.
bool qm48c232cardclass::PollOkToSendCmd()
{
    static constexpr const char* Function = "qm48c232cardclass::PollOkToSendCmd";
    QM48C_PROC_CALL(Function, Index, " ");
    if (ControlObject == nullptr) {
        LogWithLocation(__FILE__, __LINE__, Function, "At PollOkToSendCmd(), Control is NULL", Index);
        return false;
    }
    if (SimulationMode.load())
        return true;
    for (int32_t attempt = 1; attempt <= Qm48CTimes.ReadyPollAttempts; ++attempt) {
        const bool ok = ControlObject->OkToSendCommData();
        const bool connected = ControlObject->Com232Connected();
        QM48C_PROC_CALL(Function, Index,
                        std::string("At PollOkToSendCmd(), OkToSend and Com232Connected states are ") + YesNo(ok) +
                            "," + YesNo(connected));
        if (ok && connected) {
            QM48C_PROC_CALL(Function, Index,
                            "At PollOkToSendCmd(), Got needed data in " + std::to_string(attempt) + " tries");
            return true;
        }
        SleepMs(Qm48CTimes.ReadyPollSleepMs);
    }
    // Forced back so that the next exchange is not blocked by a reply that never came; the next
    // send lets a reply still on its way pass first.
    ControlObject->ReplyTimedOut();
    return false;
}

bool qm48c232cardclass::RequestTheMessage(uint16_t command, int32_t replyLength, int32_t dataLength,
                                          const uint8_t* data, uint8_t* reply, int32_t replyCapacity)
{
    static constexpr const char* Function = "qm48c232cardclass::RequestTheMessage";
    QM48C_PROC_CALL(Function, Index, " ");
    // Checked before the control is touched. Data must fit Qm48CMaxDataBytes and be present when
    // dataLength is positive, and replyLength must be at least 1 and fit both the control's
    // BufferSize and the caller's replyCapacity.
    if (dataLength < 0 || dataLength > Qm48CMaxDataBytes || (dataLength > 0 && data == nullptr) || reply == nullptr ||
        replyLength < 1 || replyLength > qm48c232controlclass::BufferSize || replyLength > replyCapacity) {
        LogWithLocation(__FILE__, __LINE__, Function,
                        "Request of " + std::to_string(dataLength) + " data bytes or reply of " +
                            std::to_string(replyLength) + " bytes refused: it does not fit the buffers",
                        Index);
        return false;
    }
    // This first poll runs before the command lock is taken. A link that is not ready triggers a
    // re-open unless one is already in progress, since the re-open's own ping comes back through
    // here.
    if (!PollOkToSendCmd()) {
        if (!Reconnecting)
            ReInitComm();
        return false;
    }
    if (!GetCommandLock())
        return false;

    // A frameLength of 0 or below from BuildQm48CRequest counts as a failed send, and nothing is
    // sent.
    uint8_t frame[Qm48CFrameBufferSize] = {};
    const int32_t frameLength =
        BuildQm48CRequest(RequestHeader, command, dataLength, data, frame, Qm48CFrameBufferSize);
    // A send that was refused leaves an old reply in the receive buffer; waiting on it would
    // take that reply for this request's answer.
    const bool sent =
        frameLength > 0 && ControlObject != nullptr && ControlObject->SendMessageData(frame, replyLength);
    // The second poll waits until the control is ready again and treats that as the reply having
    // arrived. When it runs out of attempts it also calls ReplyTimedOut. Every path after
    // GetCommandLock succeeds releases the lock before returning.
    if (!sent || !PollOkToSendCmd()) {
        LogWithLocation(__FILE__, __LINE__, Function, "Couldn't get rsponse for the command ", Index);
        ReleaseCommandLock();
        return false;
    }
    if (!ControlObject->CopyReply(reply, replyLength)) {
        ReleaseCommandLock();
        return false;
    }
    LogQm48CCardEntry(Index, true, "RequestTheMessage rx bytes are " + Qm48CHexBytes(reply, replyLength));
    ReleaseCommandLock();
    return true;
}

bool qm48c232cardclass::Exchange(const Qm48CCommandFrame& command, const uint8_t* data, uint8_t* reply,
                                 const char* function, const char* debugName, uint32_t line)
{
    const bool ping = command.Code == Qm48CCmdPing;
    const std::string card = std::to_string(Index + 1);
    // reply is cleared over Qm48CReplyBufferSize bytes, whatever the command's ReplyLength, so
    // every caller must pass a buffer at least that large.
    std::memset(reply, 0, Qm48CReplyBufferSize);
    // A failed ping is logged with code 0; any other failed command is logged with its DataLength
    // as the code.
    if (!RequestTheMessage(command.Code, command.ReplyLength, command.DataLength, data, reply, Qm48CReplyBufferSize)) {
        if (ping)
            LogWithLocation(__FILE__, line, function, "PING FAILED..CANNOT ESTABLISH COMM WITH CARD " + card, 0);
        else
            LogWithLocation(__FILE__, line, function, "FAILED Cmd Card " + card, command.DataLength);
        return false;
    }
    const std::string hex = Qm48CHexBytes(reply, command.ReplyLength);
    LogQm48CCardEntry(Index, true, std::string(debugName) + hex);
    // A negative result means the header echoed the request. Any value of 0 or above counts as a
    // mismatch and is logged as the code.
    const int32_t wrong = Qm48CEchoMismatch(reply, command.ReplyLength, command);
    if (wrong >= 0) {
        if (ping)
            LogWithLocation(__FILE__, line, function,
                            "PING FAILED..INVALID ECHO..CANNOT ESTABLISH COMM WITH CARD " + card, wrong);
        else
            LogWithLocation(__FILE__, line, function, "FAILED..INVALID ECHO..WITH CARD " + card, wrong);
        return false;
    }
    // Successful commands other than a ping leave CommGoodFlag as it is.
    if (ping) {
        LogWithLocation(__FILE__, line, function, "Ping rx bytes are " + hex + " Valid Echo", Index);
        // An answered ping is what marks the link good again after a loss.
        CommGoodFlag = true;
        OpenFailureAnnounced = false;
    }
    return true;
}

bool qm48c232cardclass::PingDevice()
{
    static constexpr const char* Function = "qm48c232cardclass::PingDevice";
    QM48C_PROC_CALL(Function, Index, " ");
    uint8_t reply[Qm48CReplyBufferSize];
    return Exchange(Qm48CPingFrame, nullptr, reply, Function, "Ping rx bytes are ", __LINE__);
}

bool qm48c232cardclass::SetTuningFreq(double requestedMhz, Qm48CTuning& tuning)
{
    static constexpr const char* Function = "qm48c232cardclass::SetTuningFreq";
    QM48C_PROC_CALL(Function, Index, " ");
    // Cleared before anything is sent, so a failed exchange leaves the output marked invalid.
    tuning.OutputValid = false;
    uint8_t word[4];
    // The requested frequency becomes the four data bytes of the tune frame.
    BuildQm48CTuneWord(requestedMhz, word);
    uint8_t reply[Qm48CReplyBufferSize];
    if (!Exchange(Qm48CTuneFrame, word, reply, Function, "SetTuningFreq rx bytes are ", __LINE__))
        return false;
    return DecodeQm48CTuneReply(reply, Qm48CTuneFrame.ReplyLength, tuning);
}

bool qm48c232cardclass::ReadStatusTypeMsg(uint8_t reply[Qm48CReplyBufferSize])
{
    static constexpr const char* Function = "qm48c232cardclass::ReadStatusTypeMsg";
    QM48C_PROC_CALL(Function, Index, " ");
    return Exchange(Qm48CStatusFrame, nullptr, reply, Function, "ReadStatusTypeMsg rx bytes are ", __LINE__);
}

bool qm48c232cardclass::ReadStatusMsg(uint8_t reply[Qm48CReplyBufferSize], bool& lockBit, bool& statusBit1,
                                      bool& downConvertBit)
{
    if (!ReadStatusTypeMsg(reply))
        return false;
    // The three bits come from the decoder and are only meant to be used when this returns true; a
    // failed exchange never reaches the decoder.
    return DecodeQm48CStatusReply(reply, Qm48CStatusFrame.ReplyLength, lockBit, statusBit1, downConvertBit);
}

bool qm48c232cardclass::ReadSecondaryMsg(const uint8_t data[Qm48CSubCommandSize], uint8_t reply[Qm48CReplyBufferSize])
{
    static constexpr const char* Function = "qm48c232cardclass::ReadSecondaryMsg";
    QM48C_PROC_CALL(Function, Index, " ");
    return Exchange(Qm48CSecondaryFrame, data, reply, Function, "ReadSecondaryMsg rx bytes are ", __LINE__);
}

bool qm48c232cardclass::ReadBlinkMode(uint8_t reply[Qm48CReplyBufferSize])
{
    QM48C_PROC_CALL("qm48c232cardclass::ReadBlinkMode", Index, "");
    return ReadSecondaryMsg(Qm48CBlinkSubCommand, reply);
}

bool qm48c232cardclass::ReadEepromPageMsg(uint8_t page, uint8_t reply[Qm48CReplyBufferSize])
{
    static constexpr const char* Function = "qm48c232cardclass::ReadEepromPageMsg";
    QM48C_PROC_CALL(Function, Index, " ");
    // The page number is the request's single data byte.
    const uint8_t data[1] = {page};
    return Exchange(Qm48CEepromPageFrame, data, reply, Function, "ReadEepromPageMsg rx bytes are ", __LINE__);
}

bool qm48c232cardclass::ReadEepromPage(uint16_t words[Qm48CEepromWordCount])
{
    uint8_t reply[Qm48CReplyBufferSize];
    // Only page 0 is ever requested here, and the result is whatever the decoder reports.
    if (!ReadEepromPageMsg(0, reply))
        return false;
    return DecodeQm48CEepromReply(reply, Qm48CEepromPageFrame.ReplyLength, words);
}

bool qm48c232cardclass::ReadIdentityMode(Qm48CConfiguration& configuration, std::string& identity)
{
    QM48C_PROC_CALL("qm48c232cardclass::ReadIdentityMode", Index, " ");
    uint8_t reply[Qm48CReplyBufferSize];
    if (!ReadSecondaryMsg(Qm48CIdentitySubCommand, reply))
        return false;
    identity.clear();
    DecodeQm48CIdentityReply(reply, Qm48CSecondaryFrame.ReplyLength, identity);
    // Serial number, group and channel are taken from configuration.EepromWords, which this method
    // never reads from the card, so the EEPROM page must already be stored there.
    configuration.SerialNumber = Qm48CSerialNumberOf(configuration.EepromWords);
    configuration.GroupId = configuration.EepromWords[Qm48CGroupIdWord];
    configuration.ChannelId = configuration.EepromWords[Qm48CChannelIdWord];
    // If this second exchange fails, identity, serial number, group and channel have already been
    // updated, yet the method returns false and logs no identity block.
    if (!ReadSecondaryMsg(Qm48CDspDateSubCommand, reply))
        return false;
    DecodeQm48CDspDateReply(reply, Qm48CSecondaryFrame.ReplyLength, configuration.DspDate);
    const std::string text =
        "----QM48C IDENTITY-------\r\n"
        "  Signature  : " + identity + "\r\n"
        "  Serial #   : " + FormatHex(static_cast<uint32_t>(configuration.SerialNumber), 8, false) + "\r\n"
        "  DSP Date   : " + FormatHex(static_cast<uint32_t>(configuration.DspDate), 8, false) + "\r\n"
        "  Group ID   : " + FormatFixed(3, 0, configuration.GroupId) + "\r\n"
        "  Channel ID : " + FormatFixed(3, 0, configuration.ChannelId) + "\r\n";
    LogInfo(text, Index, false);
    return true;
}
