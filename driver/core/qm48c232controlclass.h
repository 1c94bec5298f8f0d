// Message control of one downconverter link: opens the serial port with the link's fixed line
// settings (8N1, no flow control, one-byte reads), sends a frame one byte per write with a pause
// after each byte, and collects the reply that the port's worker thread delivers, counting bytes
// until the awaited length has arrived. The request cycle of qm48c232cardclass polls the flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "driver/core/qm48cprotocol.h"
#include "driver/core/serialcomclass.h"

class qm48c232controlclass {
public:
    static constexpr int32_t BufferSize = Qm48CFrameBufferSize;   // 16,390

    // Opens the port at once; CommValid() tells whether it worked. Without announceFailure a
    // port that does not open is only logged (no alarm, no box): the owner re-opening a lost
    // link has told the operator once already.
    qm48c232controlclass(int32_t qm48cIndex, bool debug, int32_t portNum, int32_t userDefBaudRate,
                         bool announceFailure = true);
    ~qm48c232controlclass();
    qm48c232controlclass(const qm48c232controlclass&) = delete;
    qm48c232controlclass& operator=(const qm48c232controlclass&) = delete;

    void SetPortSettings();
    bool StartComm();
    void OpenPort();
    void ClosePort();

    // Sends the frame (header + data, its length from header bytes 4 and 5) byte by byte and arms
    // the reply counter for replyLength bytes. False without sending when the link is not open,
    // the previous reply is still outstanding, or the frame or reply length does not fit.
    bool SendMessageData(const uint8_t* frame, int32_t replyLength);

    // The awaited reply did not come in time: the link is made ready again, and the next send
    // first waits for the line to go quiet, so a reply still on its way is not taken for the
    // next request's answer.
    void ReplyTimedOut();

    // Copies the last reply's first count bytes (count bounded by the buffer); false when count
    // is outside 0..BufferSize.
    bool CopyReply(uint8_t* out, int32_t count);

    // The link flags the request cycle polls; written by the worker thread.
    bool CommValid() const { return CommValidFlag.load(); }
    bool Com232Connected() const { return Com232ConnectedFlag.load(); }
    bool OkToSendCommData() const { return OkToSendFlag.load(); }
    void SetOkToSendCommData(bool value) { OkToSendFlag.store(value); }
    bool PortOpen() const { return PortOpenFlag.load(); }

    int32_t ExpectedCount() const { return ExpectedCountValue.load(); }
    int32_t ReceivedCount() const { return ReceivedCountValue.load(); }
    int32_t BytesToSend() const { return BytesToSendValue; }
    int32_t BytesSent() const { return BytesSentValue.load(); }
    int32_t MessagesSent() const { return MessagesSentValue; }
    int32_t ReadyTimeouts() const { return ReadyTimeoutsValue; }
    const Qm48CPortConfig& PortConfig() const { return PortConfigValue; }
    serialcomclass* SerialCom() const { return SerialComPort.get(); }

    // Worker-thread side (public so tests can drive the completion rule without a port).
    void SerialEvent(serialcomclass* port, SerialPortEvent kind);
    void ConnectionChanged(bool running);
    void DataReceived(const uint8_t* bytes, int32_t count);
    void DataSent();
    void LogDataSent();

private:
    static void SerialEventThunk(void* receiver, serialcomclass* port, SerialPortEvent kind);
    void WaitForQuietLine();
    // A frame whose byte could not be written: logged with why (a write not completed in time,
    // the port disconnected, the library ending), no reply awaited, the link ready again. False.
    bool GiveUpFrame(int32_t byteIndex, int32_t frameLength);
    // Drops bytes received during the send and awaits the whole reply again.
    void RearmReply(int32_t replyLength);

    int32_t Qm48CIndex;
    bool Debug;
    bool AnnounceFailure;
    uint8_t TxBuffer[BufferSize] = {};
    uint8_t RxBuffer[BufferSize + 1] = {};   // + 1: room for the zero put after a read
    // RxBuffer and the two counts move together; the worker appends while the caller re-arms.
    std::mutex RxMutex;
    std::atomic<int32_t> ExpectedCountValue{0};
    std::atomic<int32_t> ReceivedCountValue{0};
    int32_t BytesToSendValue = 0;
    std::atomic<int32_t> ChunkSize{1};
    std::mutex TxMutex;   // TxBuffer: filled by the send, read by the sent-bytes log line
    std::atomic<int32_t> BytesSentValue{0};
    std::unique_ptr<serialcomclass> SerialComPort;
    Qm48CPortConfig PortConfigValue{};
    std::atomic<bool> PortOpenFlag{false};
    std::atomic<bool> Com232ConnectedFlag{false};
    int32_t PortNum;
    int32_t UserDefBaudRate;
    std::atomic<bool> OkToSendFlag{false};
    std::atomic<bool> CommValidFlag{false};
    int32_t MessagesSentValue = 0;
    int32_t ReadyTimeoutsValue = 0;
    std::atomic<bool> LineUnsettled{false};     // a reply timed out; the line may still carry it
    std::atomic<int64_t> LastByteAtNs{0};       // steady clock of the last byte received
};
