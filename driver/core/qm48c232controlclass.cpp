/*
 * Drives one serial link to a downconverter. The constructor applies fixed port settings and opens
 * the port. SendMessageData writes a frame one byte at a time and arms the reply counters, while
 * the port's worker thread reports completed writes and arrived bytes through SerialEventThunk
 * into SerialEvent. OkToSendFlag is the handshake between the two sides: the send clears it, and
 * DataReceived sets it again once ExpectedCountValue bytes have come in; GiveUpFrame,
 * ReplyTimedOut and the ready time-out set it directly. In the shown code RxBuffer and the two
 * counts change only under RxMutex, and TxBuffer under TxMutex.
 */
#include "driver/core/qm48c232controlclass.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "common/core/formatting.h"
#include "common/core/messageboxhook.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "driver/core/libglobals.h"
#include "driver/core/qm48cportconfig.h"
#include "driver/core/qm48ctiming.h"

namespace {

// A timing value of 0 skips the sleep call entirely, so any pause in Qm48CTimes can be switched
// off by setting it to zero.
void SleepMs(uint32_t ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Monotonic nanoseconds, used for the send deadline and for LastByteAtNs; the steady clock is not
// moved by wall-clock changes, so differences between two readings stay meaningful.
int64_t SteadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr const char* SendFunction = "qm48c232controlclass::SendMessageData";

}  // namespace

qm48c232controlclass::qm48c232controlclass(int32_t qm48cIndex, bool debug, int32_t portNum, int32_t userDefBaudRate,
                                           bool announceFailure)
    : Qm48CIndex(qm48cIndex), Debug(debug), AnnounceFailure(announceFailure), PortNum(portNum),
      UserDefBaudRate(userDefBaudRate)
{
    // SetPortSettings marks CommValid true and resets buffers and counters; StartComm may then
    // turn CommValid false again.
    SetPortSettings();
    OkToSendFlag.store(true);
    // On failure the port object is dropped, so SerialCom() returns null and CommValid() reports
    // the failure to the owner.
    if (!StartComm()) {
        CommValidFlag.store(false);
        SerialComPort.reset();
        LogInfo("Could Not Start Serial Communications, Shut Down Comm", 0, false);
    }
}

qm48c232controlclass::~qm48c232controlclass()
{
    // ClosePort with no port only clears the flags, so destroying an object that was already
    // closed is harmless.
    ClosePort();
}

void qm48c232controlclass::SetPortSettings()
{
    // Sending is blocked while the buffers and counters are reset, and allowed again at the end.
    OkToSendFlag.store(false);
    PortConfigValue = Qm48CPortConfig{};
    PortConfigValue.PortNum = PortNum;
    // BaudRate is always SerialUserDefinedBaud here; the rate itself is passed alongside it as
    // UserDefBaudRate.
    PortConfigValue.BaudRate = SerialUserDefinedBaud;
    PortConfigValue.UserDefBaudRate = UserDefBaudRate;
    PortConfigValue.FlowControl = 0;
    PortConfigValue.DataBits = 3;
    PortConfigValue.Parity = 0;
    PortConfigValue.StopBits = 0;
    PortConfigValue.MonitorModem = 0;
    PortConfigValue.MaxRxBufSize = 1;
    PortConfigValue.MaxTxBufSize = 1;
    {
        std::lock_guard<std::mutex> guard(TxMutex);
        std::memset(TxBuffer, 0, sizeof TxBuffer);
    }
    {
        std::lock_guard<std::mutex> guard(RxMutex);
        std::memset(RxBuffer, 0, sizeof RxBuffer);
        ExpectedCountValue.store(0);
        ReceivedCountValue.store(0);
    }
    // Set true regardless of the port; OpenPort clears it again when opening fails.
    CommValidFlag.store(true);
    MessagesSentValue = 0;
    ReadyTimeoutsValue = 0;
    OkToSendFlag.store(true);
}

bool qm48c232controlclass::StartComm()
{
    OpenPort();
    // True only when OpenPort kept the port object and marked it open; a failed open has already
    // reset the port and left PortOpen false.
    return SerialComPort != nullptr && PortOpenFlag.load();
}

void qm48c232controlclass::OpenPort()
{
    // Any earlier port is stopped and released first, so a re-open always starts from no port.
    ClosePort();
    // PortNum is zero-based and the message shows it one-based: port 0 is reported as 1.
    const std::string text = "Failed to connect serial port " + std::to_string(PortConfigValue.PortNum + 1);
    int32_t error = 0;
    bool caught = false;
    try {
        SerialComPort = std::make_unique<serialcomclass>();
        // The receiver pointer is this object; SerialEventThunk casts it back to deliver the
        // event.
        SerialComPort->SetCallback(&SerialEventThunk, this);
        error = SerialComPort->OpenSerialPort(PortConfigValue.PortNum, PortConfigValue.BaudRate,
                                              PortConfigValue.FlowControl, PortConfigValue.Parity,
                                              PortConfigValue.DataBits, PortConfigValue.StopBits,
                                              PortConfigValue.UserDefBaudRate);
    } catch (const std::exception&) {
        caught = true;
    } catch (...) {
        caught = true;
    }
    // An exception and a non-zero error code take the same path; only an exception adds the CATCH
    // prefix, and error stays 0 when the throw came before OpenSerialPort returned.
    if (caught || error != 0) {
        if (AnnounceFailure)
            SpeakerAlarm();
        const std::string logged = caught ? "CATCH " + text : text;
        LogInfo(logged, error, false);
        // The failed port is stopped and released, so SerialCom() is null afterwards and StartComm
        // reports false.
        ClosePort();
        CommValidFlag.store(false);
        if (AnnounceFailure)
            ShowMessageBox(logged, "ERROR", BoxIcon::Error, BoxButtons::Ok);
        return;
    }
    // The receive limit matches MaxRxBufSize of the configuration; PortOpen and OkToSend become
    // true only on this successful path.
    SerialComPort->SetMaxRx(1);
    PortOpenFlag.store(true);
    OkToSendFlag.store(true);
}

void qm48c232controlclass::ClosePort()
{
    // With no port there is no worker to stop, so only the connection flags are cleared; unlike
    // the path below, OkToSend keeps its value.
    if (SerialComPort == nullptr) {
        Com232ConnectedFlag.store(false);
        PortOpenFlag.store(false);
        return;
    }
    // The worker is joined before the object goes, so no callback can reach a deleted port.
    SerialComPort->StopWorker();
    // The pause comes after the worker stop and before the port object is destroyed.
    SleepMs(Qm48CTimes.ClosePortPauseMs);
    SerialComPort.reset();
    Com232ConnectedFlag.store(false);
    PortOpenFlag.store(false);
    OkToSendFlag.store(false);
}

bool qm48c232controlclass::SendMessageData(const uint8_t* frame, int32_t replyLength)
{
    if (!CommValidFlag.load()) {
        LogWithLocation(__FILE__, __LINE__, SendFunction, "CommValid is FALSE", 1);
        return false;
    }
    if (!Com232ConnectedFlag.load()) {
        LogWithLocation(__FILE__, __LINE__, SendFunction, "Com232Connected is FALSE", 1);
        return false;
    }
    // Lengths come from the caller's frame: a frame or reply that cannot fit the buffers is
    // refused before anything is armed or copied.
    const int32_t frameLength = frame == nullptr ? -1 : Qm48CHeaderSize + frame[4] + 256 * frame[5];
    if (frameLength < 0 || frameLength > BufferSize || replyLength < 1 || replyLength > BufferSize) {
        LogWithLocation(__FILE__, __LINE__, SendFunction,
                        "Frame of " + std::to_string(frameLength) + " bytes or reply of " +
                            std::to_string(replyLength) + " bytes does not fit the buffers",
                        1);
        return false;
    }
    // Waits up to SendReadyChecks times SendReadySleepMs for the previous exchange to finish.
    for (int32_t i = 0; i < Qm48CTimes.SendReadyChecks && !OkToSendFlag.load(); ++i)
        SleepMs(Qm48CTimes.SendReadySleepMs);
    // The previous reply is treated as lost: the counts are cleared and sending is re-enabled so
    // the next call can go out, but this call still fails without writing anything.
    if (!OkToSendFlag.load()) {
        LogWithLocation(__FILE__, __LINE__, SendFunction, "OkToSendCommData is FALSE", 1);
        ++ReadyTimeoutsValue;
        SleepMs(Qm48CTimes.ReadyTimeoutSleepMs);
        {
            std::lock_guard<std::mutex> guard(RxMutex);
            ExpectedCountValue.store(0);
            ReceivedCountValue.store(0);
        }
        OkToSendFlag.store(true);
        return false;
    }
    // The exchange clears the mark in the same step, so only one send waits for the quiet line
    // after each time-out or given-up frame.
    if (LineUnsettled.exchange(false))
        WaitForQuietLine();
    // From here, DataReceived sets OkToSend again once replyLength bytes have come; the reply is
    // armed before the first byte is written.
    OkToSendFlag.store(false);
    {
        std::lock_guard<std::mutex> guard(RxMutex);
        ReceivedCountValue.store(0);
        std::memset(RxBuffer, 0, sizeof RxBuffer);
        ExpectedCountValue.store(replyLength);
    }
    {
        std::lock_guard<std::mutex> guard(TxMutex);
        std::memcpy(TxBuffer, frame, static_cast<size_t>(frameLength));
    }
    BytesToSendValue = frameLength;
    // Each write carries one byte, so each completed write adds 1 to BytesSentValue through
    // DataSent.
    ChunkSize.store(1);
    BytesSentValue.store(0);
    // One deadline for the whole frame: its pacing plus one allowance for the port's writes.
    const int64_t deadline =
        SteadyNowNs() +
        (int64_t{frameLength} * Qm48CTimes.BytePacingMs + int64_t{Qm48CTimes.FrameWriteWaitMs}) * 1000000;
    // Example: a 10-byte frame with BytePacingMs 2 and FrameWriteWaitMs 100 gets 10×2+100 = 120 ms
    // in all. The deadline is fixed before the loop, so slow early bytes leave less time for later
    // ones.
    for (int32_t i = 0; i < frameLength; ++i) {
        // The unit answers only a whole frame: whatever came in before the last byte goes out
        // belongs to an earlier exchange.
        if (i == frameLength - 1)
            RearmReply(replyLength);
        // With the port gone mid-frame the write is skipped; the wait below then ends on the
        // disconnect or the deadline, and the frame is given up.
        if (SerialComPort != nullptr)
            SerialComPort->WriteBytes(&TxBuffer[i], 1);
        SleepMs(Qm48CTimes.BytePacingMs);
        // The port takes a new write only once the last one completed: a worker that fell
        // behind the pacing (a loaded machine) would drop the next byte and garble the frame.
        while (BytesSentValue.load() <= i && SteadyNowNs() < deadline && Com232ConnectedFlag.load() &&
               !LibraryEnding.load())
            SleepMs(1);
        // A count still at or below i means byte i's write never completed.
        if (BytesSentValue.load() <= i)
            return GiveUpFrame(i, frameLength);
    }
    ++MessagesSentValue;
    return true;
}

bool qm48c232controlclass::GiveUpFrame(int32_t byteIndex, int32_t frameLength)
{
    // A frame with a byte missing would be answered by nothing, or by a later frame's reply:
    // the request fails here instead, as one that could not be sent, and awaits no reply.
    const std::string why = LibraryEnding.load()        ? "the library is ending"
                            : !Com232ConnectedFlag.load() ? "the port was disconnected"
                                                          : "the port did not complete its write in time";
    // The reason is chosen in priority order: ending, then disconnected, then the write time-out.
    // byteIndex is shown one-based.
    LogWithLocation(__FILE__, __LINE__, SendFunction,
                    "Byte " + std::to_string(byteIndex + 1) + " of " + std::to_string(frameLength) +
                        " was not written (" + why + "): the rest of the frame is not sent",
                    1);
    {
        std::lock_guard<std::mutex> guard(RxMutex);
        ExpectedCountValue.store(0);
        ReceivedCountValue.store(0);
    }
    LineUnsettled.store(true);   // the unit holds a part frame: let the line go quiet first
    // Sending is re-enabled at once; the wait for the line to go quiet happens at the start of the
    // next SendMessageData.
    OkToSendFlag.store(true);
    return false;
}

void qm48c232controlclass::ReplyTimedOut()
{
    // Only marks the line as unsettled; the waiting itself is done by the next send.
    LineUnsettled.store(true);
    OkToSendFlag.store(true);
}

void qm48c232controlclass::WaitForQuietLine()
{
    const int64_t quietNs = int64_t{Qm48CTimes.LineQuietMs} * 1000000;
    const int64_t start = SteadyNowNs();
    // Quiet is measured from the later of the call and the last received byte, so the wait always
    // lasts at least LineQuietMs. With no byte ever received it still waits that long.
    const int64_t deadline = start + int64_t{Qm48CTimes.LineQuietMaxWaitMs} * 1000000;
    for (;;) {
        const int64_t now = SteadyNowNs();
        const int64_t quietSince = std::max(start, LastByteAtNs.load());
        if (now - quietSince >= quietNs || LibraryEnding.load() || !Com232ConnectedFlag.load())
            return;
        // After LineQuietMaxWaitMs the wait gives up even while bytes keep coming, and the send
        // goes ahead.
        if (now >= deadline) {
            LogWithLocation(__FILE__, __LINE__, SendFunction, "Line did not go quiet after a reply time-out",
                            Qm48CIndex);
            return;
        }
        // Polls at a tenth of the quiet time, clamped to 1..10 ms: a 50 ms quiet time polls every
        // 5 ms, 200 ms every 10 ms, and 5 ms every 1 ms.
        SleepMs(std::max<uint32_t>(1, std::min<uint32_t>(Qm48CTimes.LineQuietMs / 10, 10)));
    }
}

void qm48c232controlclass::RearmReply(int32_t replyLength)
{
    std::lock_guard<std::mutex> guard(RxMutex);
    // Runs just before the last byte goes out. If the counts are still as armed, nothing arrived
    // during the frame. Otherwise the early bytes are discarded, and any OkToSend they set by
    // completing the count is taken back.
    if (ReceivedCountValue.load() == 0 && ExpectedCountValue.load() == replyLength)
        return;   // nothing came in meanwhile
    ReceivedCountValue.store(0);
    std::memset(RxBuffer, 0, sizeof RxBuffer);
    ExpectedCountValue.store(replyLength);
    OkToSendFlag.store(false);
}

bool qm48c232controlclass::CopyReply(uint8_t* out, int32_t count)
{
    // A count of 0 copies nothing and still returns true; the copy is not tied to whether a reply
    // completed.
    if (out == nullptr || count < 0 || count > BufferSize)
        return false;
    std::lock_guard<std::mutex> guard(RxMutex);
    std::memcpy(out, RxBuffer, static_cast<size_t>(count));
    return true;
}

void qm48c232controlclass::SerialEventThunk(void* receiver, serialcomclass* port, SerialPortEvent kind)
{
    // receiver is the this pointer given to SetCallback in OpenPort.
    if (receiver != nullptr)
        static_cast<qm48c232controlclass*>(receiver)->SerialEvent(port, kind);
}

void qm48c232controlclass::SerialEvent(serialcomclass* port, SerialPortEvent kind)
{
    // While the library is ending, every event is ignored, including the worker-ended one, so
    // Com232Connected keeps its last value.
    if (port == nullptr || LibraryEnding.load())
        return;
    switch (kind) {
    case SerialWorkerStarted:
    case SerialWorkerEnded:
        // The event itself says whether the worker now runs; the port's running flag may
        // still be changing while the event is delivered.
        ConnectionChanged(kind == SerialWorkerStarted);
        break;
    case SerialWriteDone:
        DataSent();
        break;
    case SerialReadDone: {
        // The count is clamped to the port's buffer so that both the copy and the terminator stay
        // inside bytes, which has one extra slot.
        const int32_t n = std::clamp<int32_t>(port->RxCount(), 0, serialcomclass::BufferSize);
        uint8_t bytes[serialcomclass::BufferSize + 1];
        std::memcpy(bytes, port->RxData(), static_cast<size_t>(n));
        bytes[n] = 0;
        // ReadDone comes after the copy, so DataReceived works only on the local copy.
        port->ReadDone();
        DataReceived(bytes, n);
        break;
    }
    case SerialRing:
        LogInfo("Comm DRING ", 4, false);
        break;
    case SerialCarrierDetected:
        LogInfo("Comm Carrier Detected ", 5, false);
        break;
    case SerialCarrierLost:
        LogInfo("Comm No more carrier ", 6, false);
        break;
    }
}

void qm48c232controlclass::ConnectionChanged(bool running)
{
    Com232ConnectedFlag.store(running);
    LogInfo(std::string(running ? "Connected " : "Disconnected ") + "RS-232 ", 0, false);
}

void qm48c232controlclass::DataReceived(const uint8_t* bytes, int32_t count)
{
    if (bytes == nullptr || count <= 0)
        return;
    // The time is stamped for every delivery, even one dropped below as unawaited, so
    // WaitForQuietLine sees stray bytes too.
    LastByteAtNs.store(SteadyNowNs());
    // One line for each byte: the port hands over the bytes that have come, often several.
    for (int32_t i = 0; i < count; ++i)
        LogQm48CCardEntry(Qm48CIndex, true, "Windows received a byte 0x" + FormatHex(bytes[i], 2, false) + "  ");
    std::lock_guard<std::mutex> guard(RxMutex);
    const int32_t expected = ExpectedCountValue.load();
    // Bytes that arrive while no reply is awaited are dropped without touching the buffer, so a
    // stray byte behind a complete reply cannot overwrite that reply before it is copied.
    if (expected <= 0) {
        ReceivedCountValue.store(0);
        return;
    }
    const int32_t received = ReceivedCountValue.load();
    // Bytes that would run past BufferSize are not stored, but they still count toward completion
    // below.
    const int32_t room = std::max<int32_t>(0, BufferSize - received);
    const int32_t kept = std::min(count, room);
    if (kept > 0)
        std::memcpy(RxBuffer + received, bytes, static_cast<size_t>(kept));
    // Example: with expected 10 and received 6, a delivery of 7 bytes gives total 13 ≥ 10, so the
    // reply completes and the extra bytes are ignored. received is always below expected ≤
    // BufferSize, so the sum cannot overflow.
    const int32_t total = received + std::min(count, BufferSize);   // bounded, cannot wrap
    // Completion clears both counts and re-enables sending; RxBuffer keeps the reply for CopyReply
    // until the next send clears it.
    if (total >= expected) {
        ExpectedCountValue.store(0);
        ReceivedCountValue.store(0);
        OkToSendFlag.store(true);
    } else {
        ReceivedCountValue.store(total);
    }
}

void qm48c232controlclass::DataSent()
{
    if (Debug)
        LogDataSent();
    // Each completed write adds the chunk size, which SendMessageData always sets to 1; the send
    // loop waits on this count byte by byte.
    BytesSentValue.fetch_add(ChunkSize.load());
}

void qm48c232controlclass::LogDataSent()
{
    // Read before DataSent bumps the count, so sent is the index of the byte just written.
    const int32_t sent = BytesSentValue.load();
    const int32_t chunk = ChunkSize.load();
    std::string text = "Windows Says Data has been sent out, numbytes of " + std::to_string(chunk) + "\r\n";
    std::lock_guard<std::mutex> guard(TxMutex);
    for (int32_t i = 0; i < chunk; ++i) {
        const int32_t at = sent + i;
        if (at >= 0 && at < BufferSize)
            text += FormatHex(TxBuffer[at], 2, false) + " ";
    }
    // The log code is the one-based number of that byte.
    LogInfo(text, sent + 1, false);
}
