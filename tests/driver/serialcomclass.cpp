/*
 * Tests the serial port class in two layers. First come its pure helpers: baud index to rate, port
 * config to a DCB-style line record, step results to an open code, and port index to a device
 * path. Then a live port is opened on a pseudo-terminal whose far end, Qm48CPtyServer, answers as
 * the downconverter model. Worker-thread events reach Recorder through one callback, which stores
 * them under a mutex and wakes the waiting test. The fixture routes the global error log into
 * captured lines and starts the server on COM1 before each test. Requests go out one byte per
 * write, and each byte waits for its write-done event.
 */
#include "driver/core/serialcomclass.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/core/fileutil.h"
#include "common/core/moxerrorlog.h"
#include "platform/tty.h"
#include "sim/qm48ctransports.h"
#include "support/testenv.h"

namespace {

using namespace std::chrono_literals;

// Points <root>/SYSTEM/HARDWARECONFIGURATION/ports/<name> at target, replacing an older link.
void LinkPort(const std::string& name, const std::string& target)
{
    // Creates the folder on first use and removes any earlier link, since create_symlink does not
    // replace an existing name.
    const std::string folder = testenv::Root() + "/SYSTEM/HARDWARECONFIGURATION/ports";
    std::filesystem::create_directories(folder);
    std::filesystem::remove(folder + "/" + name);
    std::filesystem::create_symlink(target, folder + "/" + name);
}

// ---------------------------------------------------------------- pure parts

TEST(SerialSettings, BaudTableAndUserRate)
{
    struct Case {
        int32_t Index;
        uint32_t Rate;
    };
    // Indexes 0 to 19 are fixed rates and 20 takes the user rate passed in. Indexes past 20 or
    // below 0 give 0.
    const Case cases[] = {{0, 110},     {6, 9600},     {9, 28750},     {10, 28800}, {12, 56000},
                          {14, 58500},  {15, 115200},  {16, 128000},   {18, 256000}, {19, 2500000},
                          {20, 1234567}, {21, 0},      {25, 0},        {-1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(BaudIndexToRate(c.Index, 1234567), c.Rate) << c.Index;
    // A negative user rate also gives 0 rather than a wrapped unsigned value.
    EXPECT_EQ(BaudIndexToRate(20, -5), 0u);
}

TEST(SerialSettings, LineRecord)
{
    Qm48CPortConfig s = Qm48CDefaultPortConfig();
    s.BaudRate = 20;
    s.UserDefBaudRate = 2500000;
    // Index 20 takes the user rate, so the record carries 2,500,000.
    SerialDcb d = BuildDcb(s);
    EXPECT_EQ(d.DCBlength, 28u);
    EXPECT_EQ(d.BaudRate, 2500000u);
    EXPECT_EQ(d.fBinary, 1);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.fParity, 0);
    EXPECT_EQ(d.XonLim, 2);
    EXPECT_EQ(d.XoffLim, 4);
    EXPECT_EQ(d.XonChar, 0x13);
    EXPECT_EQ(d.XoffChar, 0x19);
    EXPECT_EQ(d.fDtrControl, 0);
    EXPECT_EQ(d.fRtsControl, 0);

    // Index 25 is outside the table, so the record's rate becomes 0.
    s.BaudRate = 25;
    EXPECT_EQ(BuildDcb(s).BaudRate, 0u);

    // Parity 1..4 with fParity, anything else none; data bits index 0..3, else 8.
    const int parities[] = {0, 1, 2, 3, 4, 5, -1};
    for (int p : parities) {
        s.Parity = p;
        d = BuildDcb(s);
        const bool valid = p >= 1 && p <= 4;
        EXPECT_EQ(d.fParity, valid ? 1 : 0) << p;
        EXPECT_EQ(d.Parity, valid ? p : 0) << p;
    }
    // Each pair is a data-bits index and its expected byte size. Indexes outside 0..3 fall back to
    // 8.
    const int bits[][2] = {{0, 5}, {1, 6}, {2, 7}, {3, 8}, {4, 8}, {-1, 8}};
    for (const auto& b : bits) {
        s.DataBits = b[0];
        EXPECT_EQ(BuildDcb(s).ByteSize, b[1]) << b[0];
    }

    struct Flow {
        int Value;
        uint8_t SerialDcb::*Field;
        uint8_t Expect;
    };
    // Flow control 2 sets two fields and 4 sets both XON/XOFF directions, so each field gets its
    // own row.
    const Flow flows[] = {{1, &SerialDcb::fOutxCtsFlow, 1}, {2, &SerialDcb::fOutxDsrFlow, 1},
                          {2, &SerialDcb::fDsrSensitivity, 1}, {3, &SerialDcb::fDtrControl, 2},
                          {4, &SerialDcb::fOutX, 1}, {4, &SerialDcb::fInX, 1}, {5, &SerialDcb::fRtsControl, 2}};
    for (const Flow& f : flows) {
        s.FlowControl = f.Value;
        EXPECT_EQ(BuildDcb(s).*f.Field, f.Expect) << f.Value;
    }
}

TEST(SerialSettings, OpenCodes)
{
    struct Case {
        bool Handle, Mask, Timeouts, Line;
        uint32_t Rate;
        bool Events;
        int32_t Code;
    };
    const Case cases[] = {
        {true, true, true, true, 9600, true, 0},
        {true, false, true, true, 9600, true, 1},
        {true, false, false, true, 9600, true, 2},       // a later step's code replaces an earlier one
        {true, true, false, false, 9600, true, 4},
        {true, true, true, false, 2500000, true, 0},     // refused fast rate: used as it is
        {true, true, true, false, 115000, true, 4},
        {true, true, true, false, 0, true, 4},           // a rate of 0 is refused
        {true, true, false, false, 2500000, true, 2},    // ... but does not hide the time-out failure
        {false, true, true, true, 9600, true, 8},
        {false, true, true, true, 9600, false, 32},
        {true, true, true, true, 9600, false, 32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SerialOpenCode(c.Handle, c.Mask, c.Timeouts, c.Line, c.Rate, c.Events), c.Code);
}

TEST(SerialSettings, DevicePathOfAPort)
{
    const std::string root = testenv::Root();
    // With no link for COM6 in the ports folder, index 5 maps to the kernel device ttyS5.
    EXPECT_EQ(platform::TtyDevicePath(root, 5), "/dev/ttyS5");
    EXPECT_EQ(platform::TtyDevicePath(root, 32), "");
    EXPECT_EQ(platform::TtyDevicePath(root, -1), "");
    LinkPort("COM32", "/nonexistent/tty");
    // A link named COM32 makes index 31 resolve to the link path itself, even though its target
    // does not exist.
    EXPECT_EQ(platform::TtyDevicePath(root, 31), root + "/SYSTEM/HARDWARECONFIGURATION/ports/COM32");
}

// ---------------------------------------------------------------- on a pseudo-terminal

// Records what the port reports; bytes are taken and the next read started, as the message
// control does.
struct Recorder {
    // Guards every field below. The callback writes them on the worker thread while tests read
    // them on the main thread.
    std::mutex Mutex;
    std::condition_variable Changed;
    std::vector<SerialPortEvent> Kinds;
    std::vector<uint8_t> Bytes;
    std::vector<int32_t> ReadSizes;
    // Records whether IsRunning already reported true when the worker announced its start.
    bool RunningAtStart = false;

    // Each received byte is copied out and then ReadDone is called, which starts the next read as
    // the comment above describes.
    static void Callback(void* receiver, serialcomclass* port, SerialPortEvent kind)
    {
        auto* self = static_cast<Recorder*>(receiver);
        std::lock_guard<std::mutex> lock(self->Mutex);
        self->Kinds.push_back(kind);
        if (kind == SerialWorkerStarted)
            self->RunningAtStart = port->IsRunning();
        if (kind == SerialReadDone) {
            const int32_t n = port->RxCount();
            // After SetMaxRx(1) each read adds an entry of 1, which is what the ping test checks.
            self->ReadSizes.push_back(n);
            self->Bytes.insert(self->Bytes.end(), port->RxData(), port->RxData() + n);
            port->ReadDone();
        }
        self->Changed.notify_all();
    }
    // Locks Mutex, so it must not be called from a WaitFor predicate, which already holds it.
    // Those predicates count Kinds by hand instead.
    int Count(SerialPortEvent kind)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        int n = 0;
        for (SerialPortEvent k : Kinds)
            n += k == kind;
        return n;
    }
    template <class Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds limit = 2000ms)
    {
        std::unique_lock<std::mutex> lock(Mutex);
        // Returns false if the limit passes while the predicate is still false. The predicate runs
        // with Mutex held.
        return Changed.wait_for(lock, limit, [&] { return pred(*this); });
    }
};

std::vector<std::string>& CapturedLog()
{
    // Allocated and never freed, so the list outlives static destruction and late log lines still
    // have a place to go.
    static auto* lines = new std::vector<std::string>;
    return *lines;
}
std::mutex& CapturedLogMutex()
{
    static auto* m = new std::mutex;
    return *m;
}
void CaptureLine(const char* line)
{
    // The log calls this for each line, possibly from the worker thread, hence the lock.
    std::lock_guard<std::mutex> lock(CapturedLogMutex());
    CapturedLog().push_back(line);
}

class SerialPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Relative paths used by the code under test resolve against the test root.
        ASSERT_EQ(::chdir(testenv::Root().c_str()), 0);
        SaveRootDir();
        Log = new moxerrorlog("serial.Log", CaptureLine);
        // ErrorLog is the global the port writes to. Pointing it at Log sends its lines into
        // CapturedLog.
        ErrorLog = Log;
        ASSERT_TRUE(Server.Start(testenv::Root(), 0));   // COM1
    }
    void TearDown() override
    {
        // The global is cleared before the object is deleted, so nothing can write through a
        // dangling pointer.
        ErrorLog = nullptr;
        delete Log;
        std::lock_guard<std::mutex> lock(CapturedLogMutex());
        // Clearing the lines keeps one test's log text out of the next test's LogHas.
        CapturedLog().clear();
    }
    bool LogHas(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(CapturedLogMutex());
        for (const std::string& l : CapturedLog())
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Opens COM1 as the message control does: user rate, 8N1, no flow control, one-byte reads.
    int32_t Open(serialcomclass& port, int32_t rate = 2500000, int32_t baudIndex = SerialUserDefinedBaud)
    {
        port.SetCallback(&Recorder::Callback, &Rec);
        // Uses port 0 with the given baud index and rate, parity 0, data-bits index 3 (8 bits),
        // and 0 for the rest.
        const int32_t code = port.OpenSerialPort(0, baudIndex, 0, 0, 3, 0, rate);
        if (code == 0)
            port.SetMaxRx(1);
        return code;
    }
    // Sends a frame one byte per write; the 6 ms pacing is the caller's, as in the message control.
    void SendPaced(serialcomclass& port, const uint8_t* frame, int32_t n)
    {
        for (int32_t i = 0; i < n; ++i) {
            // The count taken before the write lets the wait recognise this byte's completion
            // rather than an earlier one.
            const int before = Rec.Count(SerialWriteDone);
            port.WriteBytes(frame + i, 1);
            ASSERT_TRUE(Rec.WaitFor([&](Recorder& r) {
                int done = 0;
                for (SerialPortEvent k : r.Kinds) done += k == SerialWriteDone;
                return done > before;
            })) << "byte " << i;
            // The pause comes after the write-done event, so each byte takes at least the pacing
            // time.
            std::this_thread::sleep_for(std::chrono::milliseconds(Qm48CTimes.BytePacingMs));
        }
    }

    moxerrorlog* Log = nullptr;
    Qm48CPtyServer Server;
    Recorder Rec;
};

TEST_F(SerialPty, OpensAtTheDownconverterRateAndReportsStartAndEnd)
{
    serialcomclass port;
    ASSERT_EQ(Open(port), 0);
    // The first event may arrive after OpenSerialPort returns, so the test waits for it.
    ASSERT_TRUE(Rec.WaitFor([](Recorder& r) { return !r.Kinds.empty(); }));
    EXPECT_EQ(Rec.Kinds.front(), SerialWorkerStarted);
    EXPECT_TRUE(Rec.RunningAtStart);
    EXPECT_TRUE(port.IsRunning());
    EXPECT_EQ(port.LineSettings().BaudRate, 2500000u);
    EXPECT_STREQ(port.PortSettings().PortName, "\\\\.\\COM1");
    EXPECT_EQ(port.PortSettings().MonitorModem, 0);

    // Stopping reports exactly one end event and leaves the port not running.
    port.StopWorker();
    EXPECT_FALSE(port.IsRunning());
    EXPECT_EQ(Rec.Count(SerialWorkerEnded), 1);
    port.StopWorker();   // a second stop reports nothing more
    EXPECT_EQ(Rec.Count(SerialWorkerEnded), 1);
}

TEST_F(SerialPty, PingRoundTripOneReadPerByte)
{
    serialcomclass port;
    ASSERT_EQ(Open(port), 0);
    const uint8_t ping[6] = {0x2C, 0x00, 0x00, 0x00, 0x00, 0x00};
    const auto start = std::chrono::steady_clock::now();
    SendPaced(port, ping, 6);
    // Six bytes with a 6 ms pause after each put a floor of 36 ms on the elapsed time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 36ms);   // six bytes, 6 ms after each
    ASSERT_TRUE(Rec.WaitFor([](Recorder& r) { return r.Bytes.size() >= 6; }));
    EXPECT_EQ(Rec.Bytes, std::vector<uint8_t>(ping, ping + 6));
    EXPECT_EQ(Rec.ReadSizes, std::vector<int32_t>(6, 1));
    EXPECT_EQ(Rec.Count(SerialWriteDone), 6);
    // Received is what the far end read, and it must match the written frame byte for byte.
    EXPECT_EQ(Server.Received(), std::vector<uint8_t>(ping, ping + 6));
    // How many reads the far end needed depends on when it was scheduled (a loaded machine may
    // find two paced bytes waiting), so the pacing is asserted by the elapsed time above.
}

TEST_F(SerialPty, TuneThroughTheWholePath)
{
    serialcomclass port;
    ASSERT_EQ(Open(port), 0);
    const uint8_t header[2] = {Qm48CHeaderByte0, Qm48CHeaderByte1};
    uint8_t word[4];
    // 3625.0 MHz is 362500 hundredths, which the model records as its last step count.
    BuildQm48CTuneWord(3625.0, word);
    uint8_t frame[16];
    const int32_t n = BuildQm48CRequest(header, Qm48CCmdTune, 4, word, frame, sizeof frame);
    ASSERT_EQ(n, 10);
    SendPaced(port, frame, n);
    // A tune reply is 14 bytes long, as the command table gives.
    ASSERT_TRUE(Rec.WaitFor([](Recorder& r) { return r.Bytes.size() >= 14; }));
    EXPECT_EQ(Qm48CEchoMismatch(Rec.Bytes.data(), 14, Qm48CTuneFrame), -1);
    Qm48CTuning t{};
    ASSERT_TRUE(DecodeQm48CTuneReply(Rec.Bytes.data(), 14, t));
    EXPECT_TRUE(t.OutputValid);
    // 4550 - 3625 = 925 MHz.
    EXPECT_NEAR(t.OutputMhz, 4550.0 - 3625.0, 1e-9);   // the high-side LO of the model's first band
    int64_t steps = 0;
    Server.WithModel([&](Qm48CModel& m) { steps = m.LastTuneSteps; });
    EXPECT_EQ(steps, 362500);
}

TEST_F(SerialPty, SecondOpenOfTheSamePortIsRefused)
{
    serialcomclass first;
    ASSERT_EQ(Open(first), 0);
    serialcomclass second;
    // The first port still holds COM1, so the second open fails at the device step and starts no
    // worker.
    EXPECT_EQ(second.OpenSerialPort(0, SerialUserDefinedBaud, 0, 0, 3, 0, 2500000), serialcomclass::OpenErrorDevice);
    EXPECT_FALSE(second.IsRunning());
    first.StopWorker();
    // Closed by the first: free again.
    EXPECT_EQ(second.OpenSerialPort(0, SerialUserDefinedBaud, 0, 0, 3, 0, 2500000), 0);
}

TEST_F(SerialPty, AbsentPortsAndBadIndexesOpenNothing)
{
    LinkPort("COM32", "/nonexistent/tty");
    serialcomclass port;
    port.SetCallback(&Recorder::Callback, &Rec);
    // Index 31 resolves to the COM32 link, whose absent target fails the open. The name is still
    // stored in the settings.
    EXPECT_EQ(port.OpenSerialPort(31, 19, 0, 0, 3, 0, 0), serialcomclass::OpenErrorDevice);
    EXPECT_STREQ(port.PortSettings().PortName, "\\\\.\\COM32");
    // 32 and -1 fall outside 0..31 and fail at the same step.
    EXPECT_EQ(port.OpenSerialPort(32, 19, 0, 0, 3, 0, 0), serialcomclass::OpenErrorDevice);
    EXPECT_EQ(port.OpenSerialPort(-1, 19, 0, 0, 3, 0, 0), serialcomclass::OpenErrorDevice);
    EXPECT_FALSE(port.IsRunning());
    // Gives any stray worker time to report before the event list is checked.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(Rec.Kinds.empty());   // no worker ever ran
}

TEST_F(SerialPty, RateOfZeroIsRefusedOtherRatesAreSet)
{
    serialcomclass port;
    // Index 25 maps to rate 0, which the line step refuses, so no worker starts.
    EXPECT_EQ(Open(port, 0, 25), serialcomclass::OpenErrorLine);
    EXPECT_FALSE(port.IsRunning());
    // The same refusal applies when the user rate itself is 0.
    EXPECT_EQ(Open(port, 0, SerialUserDefinedBaud), serialcomclass::OpenErrorLine);

    // 2,500,000 has a B-constant; 28,750 and 56,000 go through termios2.
    for (int32_t rate : {2500000, 57600, 28750, 56000}) {
        // The same port object is reopened for each rate after StopWorker.
        ASSERT_EQ(Open(port, rate), 0) << rate;
        // Reads the rate back through a fresh descriptor on the terminal's slave side. O_NONBLOCK
        // keeps the open from waiting, and O_NOCTTY keeps the terminal from becoming the
        // controlling one.
        int fd = ::open(Server.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(platform::TtyGetBaud(fd), static_cast<uint32_t>(rate));
        ::close(fd);
        port.StopWorker();
    }
}

TEST_F(SerialPty, WritesThatCannotBeTakenAreDropped)
{
    serialcomclass port;
    const uint8_t byte = 0x2C;
    // A write before any open is dropped without an event.
    port.WriteBytes(&byte, 1);   // not running
    ASSERT_EQ(Open(port), 0);
    std::vector<uint8_t> big(257, 0x2C);
    // 257 bytes is one more than a single write accepts here.
    port.WriteBytes(big.data(), 257);
    port.WriteBytes(nullptr, 1);
    port.WriteBytes(&byte, 0);
    // Allows 50 ms for any wrongly accepted write to show up before checking that none did.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Rec.Count(SerialWriteDone), 0);
    EXPECT_TRUE(Server.Received().empty());

    std::vector<uint8_t> full(256, 0x11);
    // 256 bytes are the most a single write takes, and they are sent.
    port.WriteBytes(full.data(), 256);
    ASSERT_TRUE(Rec.WaitFor([](Recorder& r) {
        for (SerialPortEvent k : r.Kinds)
            if (k == SerialWriteDone) return true;
        return false;
    }));
    // Polls up to 100 times, 5 ms apart, for all 256 bytes to reach the far end.
    for (int i = 0; i < 100 && Server.Received().size() < 256; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(Server.Received(), full);
}

TEST_F(SerialPty, HangUpEndsTheWorkerAsAFailedRead)
{
    serialcomclass port;
    ASSERT_EQ(Open(port), 0);
    ASSERT_TRUE(Rec.WaitFor([](Recorder& r) { return !r.Kinds.empty(); }));
    // With the far end gone, the worker's read fails with an I/O error, which ends the worker and
    // is logged.
    Server.HangUp();
    ASSERT_TRUE(Rec.WaitFor([](Recorder& r) {
        for (SerialPortEvent k : r.Kinds)
            if (k == SerialWorkerEnded) return true;
        return false;
    }));
    EXPECT_FALSE(port.IsRunning());
    EXPECT_TRUE(LogHas("SIG_READER  Input/output error"));
    // StopWorker after the worker ended on its own only joins the thread, and the end count stays
    // 1.
    port.StopWorker();   // joins the ended worker; nothing more is reported
    EXPECT_EQ(Rec.Count(SerialWorkerEnded), 1);
}

TEST_F(SerialPty, HangUpKnobEndsTheWorkerOnTheFirstRequest)
{
    // The knob makes the model hang up once it has a whole request.
    Server.WithModel([](Qm48CModel& m) { m.Knobs.HangUp = true; });
    serialcomclass port;
    ASSERT_EQ(Open(port), 0);
    const uint8_t ping[6] = {0x2C, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Each byte waits for its write to complete: a byte offered while one is pending is dropped,
    // and the model would never see a whole request.
    SendPaced(port, ping, 6);
    EXPECT_TRUE(Rec.WaitFor([](Recorder& r) {
        for (SerialPortEvent k : r.Kinds)
            if (k == SerialWorkerEnded) return true;
        return false;
    }));
    EXPECT_FALSE(port.IsRunning());
}

TEST_F(SerialPty, DeletingARunningPortJoinsItsWorker)
{
    auto* port = new serialcomclass;
    ASSERT_EQ(Open(*port), 0);
    ASSERT_TRUE(Rec.WaitFor([](Recorder& r) { return !r.Kinds.empty(); }));
    // The destructor stops and joins the worker before returning.
    delete port;
    // The worker reported its end before the destructor returned, and nothing after.
    EXPECT_EQ(Rec.Count(SerialWorkerEnded), 1);
    std::this_thread::sleep_for(20ms);
    // Only the start and end events were reported.
    EXPECT_EQ(Rec.Kinds.size(), 2u);
}

TEST_F(SerialPty, StopFromTheCallbackDoesNotDeadlock)
{
    struct Stopper {
        std::atomic<int> Ended{0};
        // StopWorker is called from inside the worker's own callback. The worker cannot join
        // itself, so this call must return without blocking.
        static void Callback(void* receiver, serialcomclass* port, SerialPortEvent kind)
        {
            auto* self = static_cast<Stopper*>(receiver);
            if (kind == SerialWorkerStarted)
                port->StopWorker();
            if (kind == SerialWorkerEnded)
                self->Ended.fetch_add(1);
        }
    } stopper;
    serialcomclass port;
    port.SetCallback(&Stopper::Callback, &stopper);
    ASSERT_EQ(port.OpenSerialPort(0, SerialUserDefinedBaud, 0, 0, 3, 0, 2500000), 0);
    // Waits up to 200 times, 5 ms apart, for the end event.
    for (int i = 0; i < 200 && stopper.Ended.load() == 0; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(stopper.Ended.load(), 1);
    // The owner's later StopWorker, on its own thread, completes the join.
    port.StopWorker();   // the owner joins it
    EXPECT_FALSE(port.IsRunning());
}

}  // namespace
