#include "driver/core/serialcomclass.h"

#include "platform/process.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "platform/tty.h"

namespace {

constexpr uint32_t BaudTable[20] = {110,   300,   600,   1200,  2400,   4800,   9600,   14400,  19200,  28750,
                                    28800, 38400, 56000, 57600, 58500, 115200, 128000, 230400, 256000, 2500000};

// A hung-up line reads 0 bytes; there is no errno for it, so the log line names an I/O error.
constexpr int HangUpError = EIO;
// Nice value the worker asks for (the reference raised it to the highest priority); without the
// right to raise it the worker runs at normal priority.
constexpr int WorkerNice = -10;

platform::TtyLine LineFromDcb(const SerialDcb& dcb)
{
    platform::TtyLine line;
    line.Baud = dcb.BaudRate;
    line.DataBits = dcb.ByteSize;
    line.Parity = dcb.fParity ? static_cast<platform::TtyParity>(dcb.Parity) : platform::TtyParity::None;
    line.StopBits = dcb.StopBits == 0 ? 1 : 2;
    // DSR and DTR handshakes have no tty equivalent: such a line runs without flow control.
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == 2)
        line.Flow = platform::TtyFlow::RtsCts;
    else if (dcb.fOutX || dcb.fInX)
        line.Flow = platform::TtyFlow::XonXoff;
    line.XonChar = dcb.XonChar;
    line.XoffChar = dcb.XoffChar;
    return line;
}

}  // namespace

uint32_t BaudIndexToRate(int32_t baudIndex, int32_t userDefBaudRate)
{
    if (baudIndex >= 0 && baudIndex < 20)
        return BaudTable[baudIndex];
    if (baudIndex == SerialUserDefinedBaud)
        return userDefBaudRate > 0 ? static_cast<uint32_t>(userDefBaudRate) : 0;
    return 0;
}

int32_t DataBitsIndexToBits(int32_t dataBitsIndex)
{
    return dataBitsIndex >= 0 && dataBitsIndex <= 3 ? 5 + dataBitsIndex : 8;
}

SerialDcb BuildDcb(const Qm48CPortConfig& s)
{
    SerialDcb d{};
    d.DCBlength = SerialDcbLength;
    d.BaudRate = BaudIndexToRate(s.BaudRate, s.UserDefBaudRate);
    d.fBinary = 1;
    if (s.Parity >= 1 && s.Parity <= 4) {
        d.fParity = 1;
        d.Parity = static_cast<uint8_t>(s.Parity);
    }
    d.StopBits = static_cast<uint8_t>(s.StopBits);
    d.ByteSize = static_cast<uint8_t>(DataBitsIndexToBits(s.DataBits));
    switch (s.FlowControl) {
    case 1: d.fOutxCtsFlow = 1; break;
    case 2: d.fOutxDsrFlow = 1; d.fDsrSensitivity = 1; break;
    case 3: d.fDtrControl = 2; break;
    case 4: d.fOutX = 1; d.fInX = 1; break;
    case 5: d.fRtsControl = 2; break;
    default: break;
    }
    d.XonLim = 2;
    d.XoffLim = 4;
    // Not the usual 0x11/0x13: the downconverter firmware was built against these.
    d.XonChar = 0x13;
    d.XoffChar = 0x19;
    return d;
}

int32_t SerialOpenCode(bool handleValid, bool maskOk, bool timeoutsOk, bool lineOk, uint32_t dcbRate,
                       bool eventsOk)
{
    int32_t code = serialcomclass::OpenOk;
    if (handleValid) {
        if (!maskOk) code = serialcomclass::OpenErrorMask;
        if (!timeoutsOk) code = serialcomclass::OpenErrorTimeouts;
        // Drivers refuse fast rates in the line settings and run them all the same; such a
        // refusal is no error. It must not clear an earlier failure, though.
        if (!lineOk && dcbRate <= SerialLineFailureTolerance) code = serialcomclass::OpenErrorLine;
    } else {
        code = serialcomclass::OpenErrorDevice;
    }
    if (!eventsOk) code = serialcomclass::OpenErrorEvents;
    return code;
}

serialcomclass::serialcomclass() : Settings(Qm48CDefaultPortConfig())
{
    Dcb = BuildDcb(Settings);
    WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

serialcomclass::~serialcomclass()
{
    StopWorker();
    ClosePortHandle();
    if (WakeFd >= 0)
        ::close(WakeFd);
}

void serialcomclass::SetCallback(SerialCallback callback, void* receiver)
{
    CallbackReceiver.store(receiver);
    Callback.store(callback);
}

void serialcomclass::Fire(SerialPortEvent kind)
{
    SerialCallback cb = Callback.load();
    if (cb != nullptr)
        cb(CallbackReceiver.load(), this, kind);
}

void serialcomclass::Signal(uint32_t bit)
{
    Signals.fetch_or(bit);
    if (WakeFd >= 0) {
        const uint64_t one = 1;
        ssize_t ignored = ::write(WakeFd, &one, sizeof one);
        (void)ignored;
    }
}

void serialcomclass::ClosePortHandle()
{
    const int fd = PortFd.exchange(-1);
    platform::TtyClose(fd);
}

int32_t serialcomclass::OpenSerialPort(int32_t portIndex, int32_t baudIndex, int32_t flowControl, int32_t parity,
                                       int32_t dataBits, int32_t stopBits, int32_t userBaudRate)
{
    // A worker still running uses the handle: it is stopped before the handle goes.
    StopWorker();
    ClosePortHandle();

    Settings.PortNum = portIndex;
    Settings.BaudRate = baudIndex;
    Settings.FlowControl = flowControl;
    Settings.Parity = parity;
    Settings.DataBits = dataBits;
    Settings.StopBits = stopBits;
    Settings.UserDefBaudRate = userBaudRate;
    SetQm48CPortName(Settings, portIndex);
    Settings.MonitorModem = 0;
    Dcb = BuildDcb(Settings);

    // An index outside 0..31 names no port: it opens nothing.
    const std::string path = platform::TtyDevicePath(RootDir, portIndex);
    std::memset(DevicePathText, 0, sizeof DevicePathText);
    std::strncpy(DevicePathText, path.c_str(), sizeof DevicePathText - 1);
    int error = 0;
    const int fd = path.empty() ? -1 : platform::TtyOpen(path, &error);
    const bool handleValid = fd >= 0;
    const bool maskOk = true;   // no modem events are watched: nothing to set
    const bool timeoutsOk = handleValid && platform::TtyMakeRaw(fd, &error);
    const bool lineOk = handleValid && platform::TtySetLine(fd, LineFromDcb(Dcb), &error);
    const int32_t code = SerialOpenCode(handleValid, maskOk, timeoutsOk, lineOk, Dcb.BaudRate, WakeFd >= 0);
    if (code != OpenOk) {
        platform::TtyClose(fd);
        return code;
    }

    PortFd.store(fd);
    Signals.store(0);
    uint64_t drain = 0;
    ssize_t ignored = ::read(WakeFd, &drain, sizeof drain);
    (void)ignored;
    WorkerEnded.store(false);
    // Running from here, not from the worker's first line: a write queued right after the open
    // must not be dropped because the thread has not been scheduled yet.
    WritePending.store(false);
    Running.store(true);
    try {
        Worker = std::thread(&serialcomclass::SerialWorker, this);
    } catch (...) {
        Running.store(false);
        WorkerEnded.store(true);
        ClosePortHandle();
        return OpenErrorEvents;
    }
    return OpenOk;
}

void serialcomclass::StopWorker()
{
    Running.store(false);
    if (!WorkerEnded.load())
        Signal(SigPowerDown);
    if (WorkerId.load() == std::this_thread::get_id())
        return;   // from the callback: the worker leaves its loop when the callback returns
    if (!Worker.joinable())
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Qm48CTimes.StopWorkerWaitMs);
    while (!WorkerEnded.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!WorkerEnded.load())
        LogMessage("SERIAL WORKER DID NOT END WITHIN " + std::to_string(Qm48CTimes.StopWorkerWaitMs) +
                       " MS, WAITING FOR IT",
                   static_cast<int32_t>(Settings.PortNum));
    // Joined, never abandoned: a worker left running would call into a freed object.
    Worker.join();
    WorkerId.store(std::thread::id());
}

void serialcomclass::WriteBytes(const uint8_t* bytes, int32_t count)
{
    if (!Running.load() || bytes == nullptr || count <= 0 || count > BufferSize)
        return;
    bool expected = false;
    if (!WritePending.compare_exchange_strong(expected, true))
        return;
    std::memcpy(TxBuffer, bytes, static_cast<size_t>(count));
    TxCount.store(count);
    Settings.MaxTxBufSize = count;
    Signal(SigDataToTx);
}

void serialcomclass::SetMaxRx(int32_t count)
{
    if (count < 1) count = 1;
    if (count > BufferSize) count = BufferSize;
    MaxRx.store(count);
    Settings.MaxRxBufSize = count;
}

void serialcomclass::ReadDone() { Signal(SigReadDone); }

void serialcomclass::ModemStatusChanged(uint32_t eventMask)
{
    bool ring = false;
    bool carrier = false;
    if (!platform::TtyModemLines(PortFd.load(), &ring, &carrier))
        return;
    if ((eventMask & ModemEventRing) && ring)
        Fire(SerialRing);
    if (eventMask & ModemEventCarrier)
        Fire(carrier ? SerialCarrierDetected : SerialCarrierLost);
}

bool serialcomclass::FailWorker(const char* stateText, int error)
{
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
        return false;   // still in progress: carry on
    std::string text;
    GetSystemErrorText(error, text);
    LogMessage(std::string(stateText) + "  " + text, error);
    return true;
}

void serialcomclass::SerialWorker()
{
    WorkerId.store(std::this_thread::get_id());
    ThreadId = static_cast<uint32_t>(::syscall(SYS_gettid));
    ReadPending.store(false);
    ModemWaitPending.store(false);
    Writing = false;
    Fire(SerialWorkerStarted);
    Signals.fetch_or(SigReadDone);   // the first read
    // Through the process's priority control, so tests record it instead of renicing the runner.
    (void)platform::CurrentPriorityControl().SetOwnNice(WorkerNice);

    const int fd = PortFd.load();
    bool stop = false;
    while (!stop) {
        uint32_t sig = Signals.exchange(0);
        if (sig & SigPowerDown)
            break;

        if (sig & SigReadDone) {
            if (!ReadPending.load())
                ReadPending.store(true);
        }
        bool tryWrite = false;
        if (sig & SigDataToTx) {
            TxDone = 0;
            Writing = true;
            tryWrite = true;   // goes out at once, as a started overlapped write would
        }

        pollfd fds[2];
        fds[0] = {WakeFd, POLLIN, 0};
        const short want = static_cast<short>((ReadPending.load() ? POLLIN : 0) | (Writing ? POLLOUT : 0));
        // Nothing asked of the line: leave it out, so a hang-up does not spin the loop before
        // the consumer starts the next read.
        fds[1] = {want ? fd : -1, want, 0};
        int ready = tryWrite ? 0 : ::poll(fds, 2, -1);
        if (ready < 0) {
            if (FailWorker("WAIT", errno))
                break;
            continue;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            ssize_t ignored = ::read(WakeFd, &count, sizeof count);
            (void)ignored;
        }
        const short rev = ready > 0 ? fds[1].revents : 0;

        if (ReadPending.load() && (rev & (POLLIN | POLLHUP | POLLERR))) {
            int error = 0;
            const long n = platform::TtyRead(fd, RxBuffer, static_cast<size_t>(MaxRx.load()), &error);
            if (n > 0) {
                RxBuffer[n] = 0;
                RxCountValue.store(static_cast<int32_t>(n));
                ReadPending.store(false);
                Fire(SerialReadDone);
            } else if (n == 0) {
                // Hang-up: the line is gone; ends the worker as a failed read.
                RxCountValue.store(0);
                stop = FailWorker("SIG_READER", HangUpError);
            } else {
                stop = FailWorker("SIG_READER", error);
            }
            if (stop)
                break;
        }

        if (Writing && (tryWrite || (rev & (POLLOUT | POLLHUP | POLLERR)))) {
            const int32_t total = TxCount.load();
            int error = 0;
            const long n = platform::TtyWrite(fd, TxBuffer + TxDone, static_cast<size_t>(total - TxDone), &error);
            if (n > 0)
                TxDone += static_cast<int32_t>(n);
            if (n < 0 && FailWorker("SIG_WRITER", error))
                break;
            if (TxDone >= total) {
                Writing = false;
                TxDone = 0;
                WritePending.store(false);
                Fire(SerialWriteDone);
            }   // else the rest goes when the line has room (POLLOUT)
        }
    }

    Running.store(false);
    ReadPending.store(false);
    WritePending.store(false);
    Writing = false;
    ClosePortHandle();
    Fire(SerialWorkerEnded);
    WorkerEnded.store(true);
}
