// One downconverter k (0..3) behind radio k mod 2 of card k div 2: the request cycle over its
// message control (one request at a time, a fixed-length reply whose header must echo the
// request's), the command operations, the link's life cycle and the higher operations of the
// bring-up (configuration, preferred output edges, complete tuning set-up, band edges, log).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "driver/core/qm48c232controlclass.h"
#include "driver/core/qm48cprotocol.h"
#include "platform/namedmutex.h"

class qm48c232cardclass {
public:
    qm48c232cardclass(int32_t k, Qm48CRecord* record);
    ~qm48c232cardclass();
    qm48c232cardclass(const qm48c232cardclass&) = delete;
    qm48c232cardclass& operator=(const qm48c232cardclass&) = delete;

    // "QM48C_CARD_" + k + "_COMMAND_MUTEX", shared by every process that loads the library.
    static std::string CommandMutexName(int32_t k);

    bool GetCommandLock();
    void ReleaseCommandLock();
    bool PollOkToSendCmd();
    // One exchange: frame of dataLength bytes sent, replyLength bytes copied into reply, which
    // holds replyCapacity bytes. Lengths that do not fit the frame, the control's receive buffer
    // or the caller's buffer are refused before anything is sent.
    bool RequestTheMessage(uint16_t command, int32_t replyLength, int32_t dataLength, const uint8_t* data,
                           uint8_t* reply, int32_t replyCapacity);

    bool PingDevice();
    bool SetTuningFreq(double requestedMhz, Qm48CTuning& tuning);
    bool ReadStatusTypeMsg(uint8_t reply[Qm48CReplyBufferSize]);
    bool ReadStatusMsg(uint8_t reply[Qm48CReplyBufferSize], bool& lockBit, bool& statusBit1, bool& downConvertBit);
    bool ReadSecondaryMsg(const uint8_t data[Qm48CSubCommandSize], uint8_t reply[Qm48CReplyBufferSize]);
    bool ReadBlinkMode(uint8_t reply[Qm48CReplyBufferSize]);
    bool ReadEepromPageMsg(uint8_t page, uint8_t reply[Qm48CReplyBufferSize]);
    bool ReadEepromPage(uint16_t words[Qm48CEepromWordCount]);
    // Fills SerialNumber, DspDate, GroupId and ChannelId and returns the identity text; the
    // caller stores the text in Signature.
    bool ReadIdentityMode(Qm48CConfiguration& configuration, std::string& identity);

    bool InitComm();
    bool ReInitComm();
    void KillComm();
    void DoAfterConstructor();
    bool Get48CConfiguration(Qm48CConfiguration& configuration);
    bool Get48CPreferredOutputFreqs(Qm48CConfiguration& configuration);
    bool SendComplete48CSetup(Qm48CTuning& tuning, Qm48CConfiguration& configuration);

    int32_t Qm48CIndex() const { return Index; }
    bool CommGood() const { return CommGoodFlag; }
    qm48c232controlclass* Control() const { return ControlObject; }
    Qm48CRecord* Record() const { return RecordPtr; }

private:
    // The shared pattern of the five commands: request, hex debug line, echo check.
    bool Exchange(const Qm48CCommandFrame& command, const uint8_t* data, uint8_t* reply, const char* function,
                  const char* debugName, uint32_t line);
    void DeleteControl();
    // A port that does not open is announced (alarm, box) only once per lost link.
    void CreateControl();
    void HoldOffReopen();

    uint8_t Index;
    bool CommGoodFlag = false;
    uint8_t RequestHeader[2] = {Qm48CHeaderByte0, Qm48CHeaderByte1};
    qm48c232controlclass* ControlObject = nullptr;
    Qm48CRecord* RecordPtr;
    std::unique_ptr<platform::NamedMutex> CommandMutex;
    // The link stays marked bad until a ping answers; meanwhile the operator has been told once.
    bool OpenFailureAnnounced = false;
    bool Reconnecting = false;   // the re-open's own ping must not re-open again
    std::chrono::steady_clock::time_point NextReopenAt{};
};
