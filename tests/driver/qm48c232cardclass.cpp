// Request cycle, command frames, reply faults and link recovery of one downconverter, over a
// real serial port (a pty) to the downconverter model.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "qm48clinktest.h"

#include "driver/core/qm48cbringup.h"
#include "platform/namedmutex.h"

using namespace qm48ctest;

namespace {

using Bytes = std::vector<uint8_t>;
const Bytes PingFrame = {0x2C, 0x00, 0x00, 0x00, 0x00, 0x00};

class Qm48CCardTest : public Qm48CLinkTest {
protected:
    std::unique_ptr<qm48c232cardclass> card;

    // Server on COM5 and an open, pinged link.
    void OpenLink()
    {
        StartServer(4);
        card = std::make_unique<qm48c232cardclass>(0, &record);
        ASSERT_TRUE(card->InitComm());
        ASSERT_TRUE(card->CommGood());
        ClearLines();
    }

    size_t ReceivedBytes() { return server->Received().size(); }

    void WaitDisconnected()
    {
        ASSERT_TRUE(WaitFor(LinkWaitMs, [&] { return card->Control() == nullptr || !card->Control()->Com232Connected(); }));
    }

    void TearDown() override
    {
        card.reset();
        Qm48CLinkTest::TearDown();
    }
};

TEST_F(Qm48CCardTest, EveryCommandSendsItsFrameAndAcceptsTheEchoedReply)
{
    OpenLink();
    uint8_t reply[Qm48CReplyBufferSize];
    Qm48CTuning tuning{};
    uint16_t words[Qm48CEepromWordCount] = {};
    struct Case {
        const char* name;
        std::function<bool()> run;
        Bytes frame;
    };
    const Case cases[] = {
        {"ping", [&] { return card->PingDevice(); }, {0x2C, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"tune 4000.07", [&] { return card->SetTuningFreq(4000.07, tuning); },
         {0x2C, 0x00, 0x00, 0x10, 0x04, 0x00, 0x00, 0x07, 0xA0, 0x0F}},
        {"tune 4199.99", [&] { return card->SetTuningFreq(4199.99, tuning); },
         {0x2C, 0x00, 0x00, 0x10, 0x04, 0x00, 0x00, 0x63, 0x67, 0x10}},
        {"tune 3625", [&] { return card->SetTuningFreq(3625.0, tuning); },
         {0x2C, 0x00, 0x00, 0x10, 0x04, 0x00, 0x00, 0x00, 0x29, 0x0E}},
        {"status", [&] { return card->ReadStatusTypeMsg(reply); }, {0x2C, 0x00, 0x00, 0x20, 0x00, 0x00}},
        {"blink", [&] { return card->ReadBlinkMode(reply); },
         {0x2C, 0x00, 0x01, 0x10, 0x06, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"EEPROM page 0", [&] { return card->ReadEepromPage(words); }, {0x2C, 0x00, 0x09, 0x20, 0x01, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = SentFrames().size();
        EXPECT_TRUE(c.run());
        const auto frames = SentFrames();
        ASSERT_EQ(frames.size(), before + 1);
        EXPECT_EQ(frames.back(), c.frame);
    }
    EXPECT_EQ(words[0], 3400);
    EXPECT_EQ(words[1], 4200);
    int32_t blinks = 0;
    Model([&](Qm48CModel& m) { blinks = m.BlinkCount; });
    EXPECT_EQ(blinks, 1);
    EXPECT_TRUE(Logged("Ping rx bytes are 2C 00 00 00 00 00  Valid Echo", 0));
}

TEST_F(Qm48CCardTest, TuneReplyFillsTheTuningRecord)
{
    OpenLink();
    Qm48CTuning tuning{};
    // High-side LO 5150 MHz: 3985.5 MHz in comes out at 1164.50 MHz.
    ASSERT_TRUE(card->SetTuningFreq(3985.5, tuning));
    EXPECT_TRUE(tuning.OutputValid);
    EXPECT_DOUBLE_EQ(tuning.OutputMhz, 1164.50);
    EXPECT_EQ(tuning.OutHundredths, 0x32);
    EXPECT_EQ(tuning.OutMhzLow, 0x8C);
    EXPECT_EQ(tuning.OutMhzHigh, 0x04);
    EXPECT_EQ(tuning.ReplyWord1, -200);
    EXPECT_DOUBLE_EQ(tuning.ReplyValue1, -20.0);
    EXPECT_EQ(tuning.ReplyWord2, 10);
    EXPECT_DOUBLE_EQ(tuning.ReplyValue2, 1.0);

    // Outside every band the unit reports no output: a good exchange, but no output frequency.
    ASSERT_TRUE(card->SetTuningFreq(5000.0, tuning));
    EXPECT_FALSE(tuning.OutputValid);
    EXPECT_DOUBLE_EQ(tuning.OutputMhz, 0.0);
}

TEST_F(Qm48CCardTest, StatusBitsComeFromReplyByteSix)
{
    OpenLink();
    Model([](Qm48CModel& m) {
        m.LockBit = true;   // only reported while tuned inside a band
        m.StatusBit1 = false;
        m.DownConvertBit = true;
    });
    Qm48CTuning tuning{};
    ASSERT_TRUE(card->SetTuningFreq(3625.0, tuning));
    uint8_t reply[Qm48CReplyBufferSize];
    bool lock = false, bit1 = true, down = false;
    ASSERT_TRUE(card->ReadStatusMsg(reply, lock, bit1, down));
    EXPECT_EQ(reply[6], 0x05);
    EXPECT_TRUE(lock);
    EXPECT_FALSE(bit1);
    EXPECT_TRUE(down);

    // A failed read leaves the flags as they were.
    Model([](Qm48CModel& m) { m.Knobs.WrongEchoIndex = 3; });
    lock = false;
    bit1 = true;
    down = false;
    EXPECT_FALSE(card->ReadStatusMsg(reply, lock, bit1, down));
    EXPECT_FALSE(lock);
    EXPECT_TRUE(bit1);
    EXPECT_FALSE(down);
}

// Each fault takes its own path (text and code) and the next request, with the fault gone,
// succeeds on the same link.
TEST_F(Qm48CCardTest, ReplyFaultsFailWithTheirTextsAndTheLinkRecovers)
{
    OpenLink();
    struct Case {
        const char* name;
        std::function<void(Qm48CModelKnobs&)> fault;
        std::vector<std::pair<std::string, int32_t>> logged;
        bool answers;   // some reply leaves the model (at once, or once the fault is gone)
    };
    const Case cases[] = {
        {"silent", [](Qm48CModelKnobs& k) { k.Silent = true; },
         {{"Couldn't get rsponse for the command ", 0}, {"PING FAILED..CANNOT ESTABLISH COMM WITH CARD 1", 0}}, false},
        {"truncated", [](Qm48CModelKnobs& k) { k.TruncateTo = 4; },
         {{"Couldn't get rsponse for the command ", 0}, {"PING FAILED..CANNOT ESTABLISH COMM WITH CARD 1", 0}}, true},
        // Held until the request has given up, so it is late however long the wait stretches.
        {"late", [](Qm48CModelKnobs& k) { k.HoldReply = true; },
         {{"Couldn't get rsponse for the command ", 0}, {"PING FAILED..CANNOT ESTABLISH COMM WITH CARD 1", 0}}, true},
        {"wrong echo byte 5", [](Qm48CModelKnobs& k) { k.WrongEchoIndex = 5; },
         {{"PING FAILED..INVALID ECHO..CANNOT ESTABLISH COMM WITH CARD 1", 5}}, true},
        {"wrong echo byte 2", [](Qm48CModelKnobs& k) { k.WrongEchoIndex = 2; },
         {{"PING FAILED..INVALID ECHO..CANNOT ESTABLISH COMM WITH CARD 1", 2}}, true},
        {"junk ahead", [](Qm48CModelKnobs& k) { k.JunkBytes = 2; },
         {{"PING FAILED..INVALID ECHO..CANNOT ESTABLISH COMM WITH CARD 1", 0}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLines();
        const int32_t replies = server->RepliesWritten();
        Model([&](Qm48CModel& m) { c.fault(m.Knobs); });
        EXPECT_FALSE(card->PingDevice());
        for (const auto& [text, code] : c.logged)
            EXPECT_TRUE(Logged(text, code)) << text;
        EXPECT_FALSE(LoggedAny("Valid Echo"));
        Model([](Qm48CModel& m) { m.Knobs = Qm48CModelKnobs{}; });
        // The faulty reply is on the line before the next request goes, whatever its timing.
        if (c.answers) {
            ASSERT_TRUE(WaitFor(LinkWaitMs, [&] { return server->RepliesWritten() > replies; }));
        }
        EXPECT_TRUE(card->PingDevice());
        EXPECT_TRUE(Logged("Ping rx bytes are 2C 00 00 00 00 00  Valid Echo", 0)) << Dump();
    }
}

TEST_F(Qm48CCardTest, OtherCommandsReportFailureWithTheirDataLength)
{
    OpenLink();
    uint8_t reply[Qm48CReplyBufferSize];
    Qm48CTuning tuning{};
    tuning.OutputValid = true;
    Model([](Qm48CModel& m) { m.Knobs.Silent = true; });
    EXPECT_FALSE(card->SetTuningFreq(3625.0, tuning));
    EXPECT_FALSE(tuning.OutputValid);   // a failed tune leaves no output
    EXPECT_TRUE(Logged("FAILED Cmd Card 1", 4));
    EXPECT_FALSE(card->ReadEepromPageMsg(0, reply));
    EXPECT_TRUE(Logged("FAILED Cmd Card 1", 1));
    EXPECT_FALSE(card->ReadBlinkMode(reply));
    EXPECT_TRUE(Logged("FAILED Cmd Card 1", 6));

    Model([](Qm48CModel& m) { m.Knobs = Qm48CModelKnobs{}; m.Knobs.WrongEchoIndex = 4; });
    EXPECT_FALSE(card->ReadStatusTypeMsg(reply));
    EXPECT_TRUE(Logged("FAILED..INVALID ECHO..WITH CARD 1", 4));
}

// A hang-up ends the port's worker: the next request finds the link not ready and re-opens it;
// the link counts as good again only because the re-open's ping answered.
TEST_F(Qm48CCardTest, HangUpIsRecoveredByReopeningThePortAndPinging)
{
    OpenLink();
    Model([](Qm48CModel& m) { m.Knobs.HangUp = true; });
    EXPECT_FALSE(card->PingDevice());
    WaitDisconnected();
    EXPECT_TRUE(LoggedAny("Disconnected RS-232 "));

    // The unit is back on a fresh line; the request that finds the dead link re-opens it.
    StartServer(4);
    EXPECT_FALSE(card->PingDevice());
    EXPECT_TRUE(card->CommGood());
    ASSERT_NE(card->Control(), nullptr);
    EXPECT_TRUE(card->Control()->CommValid());
    EXPECT_EQ(SentFrames(), std::vector<Bytes>{PingFrame});   // the re-open's ping
    EXPECT_TRUE(card->PingDevice());
    EXPECT_EQ(SentFrames().size(), 2u);
}

// A port that opens again in front of a unit that does not answer is no good link: it is closed
// again, and no request re-opens it before the re-open interval has passed; after the interval an
// answering unit makes it good. Each interval lies far from the steps it is held against: 100 ms
// against a sleep of 300, 60 s against a few requests. A re-opened port is usable once its worker
// runs, which a busy machine can hold off past the 400 ms a request waits for readiness (here the
// worker keeps the test's priority): the wait is 5 s in this test.
TEST_F(Qm48CCardTest, ReopenedPortWithoutAnAnswerStaysBad)
{
    AllowSlowAnswers();
    const auto replugSilent = [&] {
        server.reset();   // unplugged
        WaitDisconnected();
        StartServer(4);
        Model([](Qm48CModel& m) { m.Knobs.Silent = true; });
    };
    const auto answer = [&] { Model([](Qm48CModel& m) { m.Knobs = Qm48CModelKnobs{}; }); };

    Qm48CTimes.ReopenIntervalMs = 100;
    OpenLink();
    replugSilent();
    EXPECT_FALSE(card->PingDevice());
    EXPECT_FALSE(card->CommGood());
    EXPECT_EQ(card->Control(), nullptr);
    EXPECT_EQ(SentFrames(), std::vector<Bytes>{PingFrame});
    EXPECT_TRUE(LoggedAny("PING FAILED..CANNOT ESTABLISH COMM WITH CARD 1"));
    answer();
    SleepMs(300);
    EXPECT_FALSE(card->PingDevice());   // the request that re-opens
    EXPECT_TRUE(card->CommGood());
    EXPECT_TRUE(card->PingDevice());

    Qm48CTimes.ReopenIntervalMs = 60000;
    OpenLink();   // a link of its own, unplugged and back without an answer
    replugSilent();
    EXPECT_FALSE(card->PingDevice());   // the lost link is re-opened, and closed again unanswered
    EXPECT_FALSE(card->CommGood());
    EXPECT_EQ(card->Control(), nullptr);
    EXPECT_EQ(SentFrames(), std::vector<Bytes>{PingFrame});
    answer();
    EXPECT_FALSE(card->PingDevice());   // within the interval: not re-opened, nothing sent
    EXPECT_FALSE(card->CommGood());
    EXPECT_EQ(card->Control(), nullptr);
    EXPECT_EQ(SentFrames().size(), 1u);
}

// The port goes away after bring-up while a panel keeps polling: the operator is told once
// (alarm and box), requests in between fail at once, later re-opens are only logged, and a link
// that came back and is lost again is announced again.
TEST_F(Qm48CCardTest, LostPortIsAnnouncedOnceAndReopenedOnlyEverySoOften)
{
    constexpr int Interval = 1500;
    Qm48CTimes.ReopenIntervalMs = Interval;
    OpenLink();
    uint8_t reply[Qm48CReplyBufferSize];
    bool lock = false, bit1 = false, down = false;
    auto poll = [&] { return card->ReadStatusMsg(reply, lock, bit1, down); };
    // Tests show no boxes: each one is logged as not shown.
    auto boxes = [] { return logcapture::Count("MESSAGE BOX NOT SHOWN [ERROR] Failed to connect serial port 5"); };
    auto reopens = [&] { return logcapture::Count("Failed to connect serial port 5") - boxes(); };

    server.reset();   // adapter unplugged
    WaitDisconnected();
    tones.Clear();
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE(poll());
    EXPECT_EQ(boxes(), 1);
    EXPECT_EQ(reopens(), 1);
    EXPECT_FALSE(tones.Events().empty());   // the alarm, with the box
    EXPECT_FALSE(card->CommGood());
    EXPECT_TRUE(Logged("At PollOkToSendCmd(), Control is NULL", 0));

    tones.Clear();
    SleepMs(Interval + 100);
    EXPECT_FALSE(poll());
    EXPECT_EQ(reopens(), 2);   // tried again, logged only
    EXPECT_EQ(boxes(), 1);
    EXPECT_TRUE(tones.Events().empty());

    // Plugged in again: the next re-open pings and the link is good.
    StartServer(4);
    SleepMs(Interval + 100);
    EXPECT_FALSE(poll());
    EXPECT_TRUE(card->CommGood());
    EXPECT_TRUE(poll());

    // Lost a second time: one more box.
    server.reset();
    WaitDisconnected();
    EXPECT_FALSE(poll());
    SleepMs(Interval + 100);
    EXPECT_FALSE(poll());
    EXPECT_FALSE(poll());
    EXPECT_EQ(boxes(), 2);
}

// A reply that comes after the wait gave up must not answer the next request: the same command
// sent again at once gets its own reply, and so does the one after it. The model holds the late
// reply until the next request starts to arrive, however long a loaded machine stretches the wait.
TEST_F(Qm48CCardTest, LateReplyIsNotTakenForTheNextRequestsAnswer)
{
    OpenLink();
    Qm48CTuning tuning{};
    Model([](Qm48CModel& m) { m.Knobs.HoldReply = true; });
    EXPECT_FALSE(card->SetTuningFreq(3400.0, tuning));   // its 1750 MHz reply is held back
    ASSERT_TRUE(card->SetTuningFreq(3625.0, tuning));
    EXPECT_DOUBLE_EQ(tuning.OutputMhz, 1525.0);
    ASSERT_TRUE(card->SetTuningFreq(4000.0, tuning));
    EXPECT_DOUBLE_EQ(tuning.OutputMhz, 1150.0);
    EXPECT_TRUE(card->PingDevice());
}

TEST_F(Qm48CCardTest, RequestWithoutControlIsRefusedAndReopens)
{
    StartServer(4);
    card = std::make_unique<qm48c232cardclass>(0, &record);
    EXPECT_FALSE(card->PingDevice());
    EXPECT_TRUE(Logged("At PollOkToSendCmd(), Control is NULL", 0));
    ASSERT_NE(card->Control(), nullptr);   // ReInitComm made one
    EXPECT_TRUE(card->PingDevice());
}

TEST_F(Qm48CCardTest, LengthsThatDoNotFitAreRefusedBeforeSending)
{
    OpenLink();
    const size_t before = ReceivedBytes();
    static uint8_t data[Qm48CMaxDataBytes + 1] = {};
    uint8_t reply[Qm48CReplyBufferSize];
    EXPECT_FALSE(card->RequestTheMessage(Qm48CCmdPing, 6, Qm48CMaxDataBytes + 1, data, reply, sizeof reply));
    EXPECT_FALSE(card->RequestTheMessage(Qm48CCmdPing, Qm48CReplyBufferSize + 1, 0, nullptr, reply, sizeof reply));
    EXPECT_FALSE(card->RequestTheMessage(Qm48CCmdPing, 0, 0, nullptr, reply, sizeof reply));
    EXPECT_FALSE(card->RequestTheMessage(Qm48CCmdPing, 6, 4, nullptr, reply, sizeof reply));
    EXPECT_FALSE(card->RequestTheMessage(Qm48CCmdPing, 6, -1, nullptr, reply, sizeof reply));
    SleepMs(20);
    EXPECT_EQ(ReceivedBytes(), before);
    EXPECT_TRUE(card->PingDevice());
}

// The command lock is named and shared: while another holder has it, the exchange waits 500 ms
// and gives up without sending.
TEST_F(Qm48CCardTest, CommandLockHeldElsewhereRefusesTheExchange)
{
    OpenLink();
    EXPECT_EQ(qm48c232cardclass::CommandMutexName(3), "QM48C_CARD_3_COMMAND_MUTEX");
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        platform::NamedMutex other(qm48c232cardclass::CommandMutexName(0));
        const bool obtained = other.Lock(100) == platform::WaitResult::Obtained;
        EXPECT_TRUE(obtained);
        held = true;
        while (!release)
            SleepMs(2);
        if (obtained)
            other.Unlock();
    });
    while (!held)
        SleepMs(1);
    const size_t before = ReceivedBytes();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(card->PingDevice());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(450));
    EXPECT_TRUE(Logged("COULDN'T GET A COMMAND LOCK", 258));
    EXPECT_EQ(ReceivedBytes(), before);
    release = true;
    holder.join();
    EXPECT_TRUE(card->PingDevice());
}

TEST_F(Qm48CCardTest, DebugSwitchesAddTheReplyBytesAndProcedureEntries)
{
    Qm48CDebugEnabled = true;
    Qm48CDebugProcCalls = true;
    OpenLink();
    EXPECT_TRUE(card->PingDevice());
    EXPECT_TRUE(Logged("RequestTheMessage rx bytes are 2C 00 00 00 00 00 ", 0));
    EXPECT_TRUE(Logged("Windows received a byte 0x2C  ", 0));
    EXPECT_TRUE(LoggedAny("qm48c232cardclass::PingDevice()] --  Function for Card #1 :  --"));
    EXPECT_TRUE(LoggedAny("At PollOkToSendCmd(), Got needed data in 1 tries"));
    EXPECT_TRUE(Logged("Windows Says Data has been sent out, numbytes of 1\r\n2C ", 1));
    EXPECT_TRUE(Logged("Windows Says Data has been sent out, numbytes of 1\r\n00 ", 6));

    // Downconverter 0's entries switched off: the byte lines go, the plain lines stay.
    Qm48CDebugCard[0] = false;
    ClearLines();
    EXPECT_TRUE(card->PingDevice());
    EXPECT_FALSE(LoggedAny("RequestTheMessage rx bytes are"));
    EXPECT_FALSE(LoggedAny("Function for"));
    EXPECT_TRUE(Logged("Ping rx bytes are 2C 00 00 00 00 00  Valid Echo", 0));
}

// ---------------------------------------------------------------- message control

class Qm48CControlTest : public Qm48CLinkTest {};

TEST_F(Qm48CControlTest, OpensWithTheLinksFixedLineSettings)
{
    StartServer(6);
    qm48c232controlclass control(2, false, 6, 57600);
    ASSERT_TRUE(control.CommValid());
    EXPECT_TRUE(control.PortOpen());
    EXPECT_TRUE(control.OkToSendCommData());
    const Qm48CPortConfig& config = control.PortConfig();
    EXPECT_EQ(config.PortNum, 6);
    EXPECT_EQ(config.BaudRate, 20);
    EXPECT_EQ(config.UserDefBaudRate, 57600);
    EXPECT_EQ(config.FlowControl, 0);
    EXPECT_EQ(config.DataBits, 3);
    EXPECT_EQ(config.Parity, 0);
    EXPECT_EQ(config.StopBits, 0);
    EXPECT_EQ(config.MonitorModem, 0);
    EXPECT_EQ(config.MaxRxBufSize, 1);
    EXPECT_EQ(config.MaxTxBufSize, 1);
    // What the port was opened with: the rate given, 8N1, no flow control.
    ASSERT_NE(control.SerialCom(), nullptr);
    const SerialDcb& line = control.SerialCom()->LineSettings();
    EXPECT_EQ(line.BaudRate, 57600u);
    EXPECT_EQ(line.ByteSize, 8);
    EXPECT_EQ(line.Parity, 0);
    EXPECT_EQ(line.StopBits, 0);
    EXPECT_EQ(line.fOutxCtsFlow, 0);
    EXPECT_EQ(line.fOutX, 0);
    WaitFor(LinkWaitMs, [&] { return control.Com232Connected() && Logged("Connected RS-232 ", 0); });
    EXPECT_TRUE(control.Com232Connected());
    EXPECT_TRUE(Logged("Connected RS-232 ", 0));
}

TEST_F(Qm48CControlTest, PortsThatCannotOpenAreReportedAndLeaveNoPort)
{
    StartServer(4);
    struct Case {
        int32_t port;
        int32_t baud;
        const char* text;
    };
    const Case cases[] = {
        {40, 2500000, "Failed to connect serial port 41"},
        {-1, 2500000, "Failed to connect serial port 0"},
        {4, 0, "Failed to connect serial port 5"},   // a rate of 0 would hang the line up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ClearLines();
        tones.Clear();
        qm48c232controlclass control(0, false, c.port, c.baud);
        EXPECT_FALSE(control.CommValid());
        EXPECT_EQ(control.SerialCom(), nullptr);
        EXPECT_TRUE(LoggedAny(c.text));
        EXPECT_TRUE(Logged("Could Not Start Serial Communications, Shut Down Comm", 0));
        EXPECT_FALSE(tones.Events().empty());   // the alarm
        const uint8_t ping[6] = {0x2C, 0, 0, 0, 0, 0};
        EXPECT_FALSE(control.SendMessageData(ping, 6));
        EXPECT_TRUE(Logged("CommValid is FALSE", 1));
    }
    EXPECT_TRUE(server->Received().empty());
}

TEST_F(Qm48CControlTest, FrameLeavesOneBytePerWriteAndTheReplyCompletesAtItsLength)
{
    StartServer(4);
    Model([](Qm48CModel& m) { m.Knobs.Silent = true; });
    qm48c232controlclass control(0, false, 4, 2500000);
    ASSERT_TRUE(WaitFor(LinkWaitMs, [&] { return control.Com232Connected(); }));
    const uint8_t tune[10] = {0x2C, 0x00, 0x00, 0x10, 0x04, 0x00, 0x00, 0x00, 0x29, 0x0E};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(control.SendMessageData(tune, 14));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    EXPECT_EQ(control.BytesToSend(), 10);
    EXPECT_EQ(control.MessagesSent(), 1);
    WaitFor(LinkWaitMs, [&] { return control.BytesSent() >= 10; });
    EXPECT_EQ(control.BytesSent(), 10);
    WaitFor(LinkWaitMs, [&] { return server->Received().size() >= 10; });
    EXPECT_EQ(server->Received(), Bytes(tune, tune + 10));
    EXPECT_EQ(control.ExpectedCount(), 14);

    // The awaited 14 bytes arrive one at a time; a 15th is dropped and leaves the reply alone.
    const uint8_t reply[15] = {0x2C, 0x00, 0x00, 0x10, 0x08, 0x00, 0x00, 0x32,
                               0x8C, 0x04, 0xFF, 0x38, 0x00, 0x0A, 0x77};
    for (int i = 0; i < 13; ++i)
        control.DataReceived(&reply[i], 1);
    EXPECT_FALSE(control.OkToSendCommData());
    EXPECT_EQ(control.ReceivedCount(), 13);
    control.DataReceived(&reply[13], 1);
    EXPECT_TRUE(control.OkToSendCommData());
    EXPECT_EQ(control.ExpectedCount(), 0);
    EXPECT_EQ(control.ReceivedCount(), 0);
    control.DataReceived(&reply[14], 1);
    uint8_t copy[14];
    ASSERT_TRUE(control.CopyReply(copy, 14));
    EXPECT_EQ(Bytes(copy, copy + 14), Bytes(reply, reply + 14));
    EXPECT_FALSE(control.CopyReply(copy, qm48c232controlclass::BufferSize + 1));
}

TEST_F(Qm48CControlTest, SendWhileAReplyIsOutstandingGivesUpAndMakesTheLinkReady)
{
    Qm48CTimes.SendReadyChecks = 10;   // the 1 s wait scaled down
    Qm48CTimes.SendReadySleepMs = 2;
    Qm48CTimes.ReadyTimeoutSleepMs = 10;
    StartServer(4);
    Model([](Qm48CModel& m) { m.Knobs.Silent = true; });
    qm48c232controlclass control(0, false, 4, 2500000);
    ASSERT_TRUE(WaitFor(LinkWaitMs, [&] { return control.Com232Connected(); }));
    const uint8_t ping[6] = {0x2C, 0, 0, 0, 0, 0};
    ASSERT_TRUE(control.SendMessageData(ping, 6));
    WaitFor(LinkWaitMs, [&] { return server->Received().size() >= 6; });
    const size_t sent = server->Received().size();
    EXPECT_EQ(sent, 6u);
    EXPECT_FALSE(control.SendMessageData(ping, 6));
    EXPECT_TRUE(Logged("OkToSendCommData is FALSE", 1));
    EXPECT_EQ(control.ReadyTimeouts(), 1);
    EXPECT_TRUE(control.OkToSendCommData());
    EXPECT_EQ(control.ExpectedCount(), 0);
    SleepMs(20);
    EXPECT_EQ(server->Received().size(), sent);
}

// A frame whose bytes the port never writes (a line whose far end takes nothing more) is given
// up within one allowance for the whole frame, says why, and leaves no reply awaited; the same
// for a port that goes away and for the library ending meanwhile.
TEST_F(Qm48CControlTest, AFrameThePortNeverWritesFailsWithinItsDeadlineAndAwaitsNoReply)
{
    StartServer(4);
    qm48c232controlclass control(0, false, 4, 2500000);
    ASSERT_TRUE(WaitFor(LinkWaitMs, [&] { return control.Com232Connected(); }));
    ASSERT_TRUE(server->StallLine());
    const uint8_t tune[10] = {0x2C, 0x00, 0x00, 0x10, 0x04, 0x00, 0x00, 0x00, 0x29, 0x0E};
    const auto allowance = std::chrono::milliseconds(Qm48CTimes.FrameWriteWaitMs + 10 * Qm48CTimes.BytePacingMs);
    struct Case {
        const char* why;
        std::function<void()> meanwhile;   // on a thread of its own, while the frame waits
        bool fullWait;                     // the whole allowance is waited out
    };
    const Case cases[] = {
        {"the port did not complete its write in time", [] {}, true},
        {"the library is ending", [] { LibraryEnding.store(true); }, false},
        {"the port was disconnected",
         [&] {
             SleepMs(100);
             server->HangUp();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ClearLines();
        std::thread other(c.meanwhile);
        const auto start = std::chrono::steady_clock::now();
        const bool sent = control.SendMessageData(tune, 14);
        const auto took = std::chrono::steady_clock::now() - start;
        other.join();
        LibraryEnding.store(false);
        EXPECT_FALSE(sent);
        EXPECT_TRUE(Logged(std::string("Byte 1 of 10 was not written (") + c.why + ")", 1)) << Dump();
        EXPECT_EQ(control.ExpectedCount(), 0);   // no reply armed: a late byte is no answer
        EXPECT_TRUE(control.OkToSendCommData());
        EXPECT_EQ(control.MessagesSent(), 0);
        if (c.fullWait) {
            EXPECT_GE(took, allowance);
        }
        // One allowance for the frame, not one per byte (ten bytes, ten seconds before).
        EXPECT_LT(took, allowance + std::chrono::seconds(3));
    }
}

// A port that completes each write, but slowly: the frame is given up when its one allowance is
// spent, not after one allowance per byte (which a port taking 0.25 s a byte would never reach).
TEST_F(Qm48CControlTest, AFrameWhoseWritesAreSlowIsGivenUpWhenItsAllowanceIsSpent)
{
    Qm48CTimes.FrameWriteWaitMs = 200;
    StartServer(4);
    qm48c232controlclass control(0, false, 4, 2500000);
    ASSERT_TRUE(WaitFor(LinkWaitMs, [&] { return control.Com232Connected(); }));
    ASSERT_TRUE(server->StallLine());
    std::atomic<bool> done{false};
    std::thread completer([&] {
        // Each pending byte counts as written a quarter of a second after the last one.
        while (!done.load()) {
            SleepMs(250);
            control.DataSent();
        }
    });
    const uint8_t tune[10] = {0x2C, 0x00, 0x00, 0x10, 0x04, 0x00, 0x00, 0x00, 0x29, 0x0E};
    const bool sent = control.SendMessageData(tune, 14);
    done.store(true);
    completer.join();
    EXPECT_FALSE(sent);
    EXPECT_TRUE(LoggedAny("was not written (the port did not complete its write in time)")) << Dump();
    EXPECT_LT(control.BytesSent(), 10);
    EXPECT_EQ(control.ExpectedCount(), 0);
}

TEST_F(Qm48CControlTest, OversizedFrameLengthIsRefused)
{
    StartServer(4);
    qm48c232controlclass control(0, false, 4, 2500000);
    ASSERT_TRUE(WaitFor(LinkWaitMs, [&] { return control.Com232Connected(); }));
    uint8_t frame[6] = {0x2C, 0x00, 0x00, 0x00, 0xFF, 0xFF};   // names 65,535 data bytes
    EXPECT_FALSE(control.SendMessageData(frame, 6));
    EXPECT_TRUE(control.OkToSendCommData());
    EXPECT_FALSE(control.SendMessageData(Qm48CPingFrame.ExpectedHeader, 0));
    SleepMs(20);
    EXPECT_TRUE(server->Received().empty());
}

TEST_F(Qm48CControlTest, EventsDuringUnloadChangeNothing)
{
    StartServer(4);
    qm48c232controlclass control(0, false, 4, 2500000);
    ASSERT_TRUE(WaitFor(LinkWaitMs, [&] { return control.Com232Connected(); }));
    ASSERT_TRUE(control.Com232Connected());
    LibraryEnding.store(true);
    control.SerialEvent(control.SerialCom(), SerialWorkerEnded);
    EXPECT_TRUE(control.Com232Connected());
    LibraryEnding.store(false);
    control.SerialEvent(nullptr, SerialWorkerEnded);
    EXPECT_TRUE(control.Com232Connected());
}

}  // namespace
