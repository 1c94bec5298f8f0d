// Serial port of one downconverter link: opens COM1..COM32 (a tty, see platform/tty.h), applies
// the line settings of a Qm48CPortConfig and runs one worker thread that does every read and
// write and reports each completion to a single callback. The worker waits in poll() over the
// tty and an eventfd, so an idle link costs no processor time.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "driver/core/qm48cprotocol.h"

class serialcomclass;

// Callback kinds, passed with the port object.
enum SerialPortEvent : int32_t {
    SerialWorkerStarted = 0,
    SerialWorkerEnded = 1,       // the port is closed
    SerialWriteDone = 2,
    SerialReadDone = 3,          // at least one byte: RxData(), RxCount()
    SerialRing = 4,
    SerialCarrierDetected = 5,
    SerialCarrierLost = 6,
};

// Runs on the worker thread at raised priority: it must not block for long and must not stop
// or delete the port from inside.
using SerialCallback = void (*)(void* receiver, serialcomclass* port, SerialPortEvent kind);

// The line settings record, field for field as the port driver is given it; 0 where not set.
struct SerialDcb {
    uint32_t DCBlength;
    uint32_t BaudRate;
    uint8_t fBinary;
    uint8_t fParity;
    uint8_t fOutxCtsFlow;
    uint8_t fOutxDsrFlow;
    uint8_t fDtrControl;        // 0 disabled, 2 handshake
    uint8_t fDsrSensitivity;
    uint8_t fTXContinueOnXoff;
    uint8_t fOutX;
    uint8_t fInX;
    uint8_t fErrorChar;
    uint8_t fNull;
    uint8_t fRtsControl;        // 0 disabled, 2 handshake
    uint8_t fAbortOnError;
    uint16_t XonLim;
    uint16_t XoffLim;
    uint8_t ByteSize;
    uint8_t Parity;             // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t StopBits;           // 0 one, 1 one and a half, 2 two
    uint8_t XonChar;
    uint8_t XoffChar;
    uint8_t EvtChar;
};

inline constexpr uint32_t SerialDcbLength = 28;
inline constexpr int32_t SerialUserDefinedBaud = 20;
inline constexpr uint32_t SerialLineFailureTolerance = 115000;   // above it a refused line is used as is

// Rate of a BaudRate index (0..19), UserDefBaudRate for 20, 0 for anything else.
uint32_t BaudIndexToRate(int32_t baudIndex, int32_t userDefBaudRate);
// 0..3 give 5..8; any other value 8.
int32_t DataBitsIndexToBits(int32_t dataBitsIndex);
SerialDcb BuildDcb(const Qm48CPortConfig& settings);

// The open's error code from the outcome of its steps; a later failing step's code replaces an
// earlier one. A refused line above 115,000 baud is not an error, but it does not wipe out an
// earlier failure either.
int32_t SerialOpenCode(bool handleValid, bool maskOk, bool timeoutsOk, bool lineOk, uint32_t dcbRate,
                       bool eventsOk);

class serialcomclass {
public:
    static constexpr int32_t BufferSize = 256;

    // OpenSerialPort results.
    static constexpr int32_t OpenOk = 0;
    static constexpr int32_t OpenErrorMask = 1;
    static constexpr int32_t OpenErrorTimeouts = 2;
    static constexpr int32_t OpenErrorLine = 4;
    static constexpr int32_t OpenErrorDevice = 8;
    static constexpr int32_t OpenErrorEvents = 32;

    serialcomclass();
    // Stops and joins a worker still running, then closes the port.
    ~serialcomclass();
    serialcomclass(const serialcomclass&) = delete;
    serialcomclass& operator=(const serialcomclass&) = delete;

    // 0 when the port is open and the worker started; else 1, 2, 4, 8 or 32 and nothing runs.
    // A port index outside 0..31 gives 8; a rate of 0 is refused with 4.
    int32_t OpenSerialPort(int32_t portIndex, int32_t baudIndex, int32_t flowControl, int32_t parity,
                           int32_t dataBits, int32_t stopBits, int32_t userBaudRate);
    // Tells the worker to stop and joins it (always: no worker outlives the object). Called on
    // the worker thread itself (from the callback) it only tells it to stop.
    void StopWorker();
    // Queues one write of at most 256 bytes; dropped silently while the worker is not running,
    // while a write is pending, or for a null or oversized buffer.
    void WriteBytes(const uint8_t* bytes, int32_t count);
    void SetMaxRx(int32_t count);   // 1..256
    void ReadDone();                // the consumer took the bytes: start the next read
    uint8_t* RxData() { return RxBuffer; }   // RxCount() bytes and room for a terminating zero
    int32_t RxCount() const { return RxCountValue.load(); }
    bool IsRunning() const { return Running.load(); }
    void SetCallback(SerialCallback callback, void* receiver);

    const Qm48CPortConfig& PortSettings() const { return Settings; }
    const SerialDcb& LineSettings() const { return Dcb; }
    // Device the last open used (the COMn link or /dev/ttyS<n>).
    const char* DevicePath() const { return DevicePathText; }

    // Reads the modem lines and reports ring / carrier changes named in the mask. Comm-event
    // waits are only started with MonitorModem on, which OpenSerialPort always turns off.
    static constexpr uint32_t ModemEventRing = 0x0100;    // EV_RING
    static constexpr uint32_t ModemEventCarrier = 0x0020; // EV_RLSD
    void ModemStatusChanged(uint32_t eventMask);

private:
    void SerialWorker();
    void Fire(SerialPortEvent kind);
    void Signal(uint32_t bit);
    bool FailWorker(const char* stateText, int error);
    void ClosePortHandle();

    // Signals from the owner to the worker (auto-reset: each taken once).
    static constexpr uint32_t SigPowerDown = 1u << 0;
    static constexpr uint32_t SigReadDone = 1u << 2;
    static constexpr uint32_t SigDataToTx = 1u << 4;
    static constexpr uint32_t SigModemChecked = 1u << 6;

    std::atomic<bool> Running{false};
    std::atomic<bool> WorkerEnded{true};
    std::atomic<bool> WritePending{false};
    std::atomic<bool> ReadPending{false};
    std::atomic<bool> ModemWaitPending{false};
    std::atomic<uint32_t> Signals{0};
    int WakeFd = -1;               // eventfd: the owner's signals wake the worker's poll
    uint32_t ThreadId = 0;
    std::atomic<int> PortFd{-1};
    std::thread Worker;
    std::atomic<std::thread::id> WorkerId{};
    uint8_t RxBuffer[BufferSize + 1] = {};
    std::atomic<int32_t> RxCountValue{0};
    uint8_t TxBuffer[BufferSize] = {};
    std::atomic<int32_t> TxCount{0};   // bytes of the pending write
    int32_t TxDone = 0;            // bytes of the pending write already out (worker only)
    bool Writing = false;          // a write has started and not all bytes are out (worker only)
    std::atomic<int32_t> MaxRx{1};
    std::atomic<SerialCallback> Callback{nullptr};
    std::atomic<void*> CallbackReceiver{nullptr};
    Qm48CPortConfig Settings;
    SerialDcb Dcb{};
    char DevicePathText[512] = {};
};
