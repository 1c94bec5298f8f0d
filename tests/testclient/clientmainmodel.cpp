// The test client's window logic without a screen or a socket: the settings file, the network
// dialog's checks, connecting, the bounded reply wait, the status timer's cadence, the commands
// and the texts the window shows.
#include "testclient/core/clientmainmodel.h"
#include "testclient/core/clientsettings.h"
#include "testclient/core/netconfigmodel.h"

#include "common/core/messageboxhook.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "platform/tonesink.h"
#include "support/logcapture.h"
#include "support/testenv.h"
#include "support/readfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using support::ReadFile;

// ---- settings file --------------------------------------------------------------------------

TEST(ClientSettingsFile, MissingFileGivesTheDefaults)
{
    ClientSettings s;
    LoadClientConfig(testenv::Root() + "/TestQm48V3Cfg.cfg", s);
    // No settings file has been written under the test root before this point, so the load leaves
    // the ClientSettings defaults checked below in place.
    EXPECT_EQ(s.ServerAddress, "192.168.1.100");
    EXPECT_EQ(s.ServerPort, 13000);
    // ClientConfigPath joins the root and the fixed file name with one slash; that name is also
    // the file the load above looked for.
    EXPECT_EQ(ClientConfigPath("/r"), "/r/TestQm48V3Cfg.cfg");
}

TEST(ClientSettingsFile, WrittenWithCrLfAndReadBack)
{
    const std::string path = ClientConfigPath(testenv::Root());
    // The file is seeded with a comment line and a foreign section in CRLF form, so the save must
    // merge its own section in and not overwrite the file.
    std::ofstream(path, std::ios::binary) << "; station notes\r\n[Other]\r\nKey=1\r\n";
    ClientSettings written;
    written.ServerAddress = "127.0.0.1";
    written.ServerPort = 13555;
    ASSERT_TRUE(SaveClientConfig(path, written));
    const std::string text = ReadFile(path);
    // The saved section must use CRLF endings, with the keys ServerIpAddress and then ServerIpPort
    // directly under the [TCP INFO] header.
    EXPECT_NE(text.find("[TCP INFO]\r\nServerIpAddress=127.0.0.1\r\nServerIpPort=13555\r\n"), std::string::npos) << text;
    // rfind with position 0 is a starts-with check: the seeded lines must still open the file,
    // ahead of the written section.
    EXPECT_EQ(text.rfind("; station notes\r\n[Other]\r\nKey=1\r\n", 0), 0u) << text;  // other lines kept
    ClientSettings read;
    LoadClientConfig(path, read);
    EXPECT_EQ(read.ServerAddress, "127.0.0.1");
    EXPECT_EQ(read.ServerPort, 13555);
}

TEST(ClientSettingsFile, UnusableValuesKeepWhatThereIs)
{
    const std::string path = ClientConfigPath(testenv::Root());
    struct Case {
        const char* body;
        const char* address;
        int32_t port;
    } cases[] = {
        {"[TCP INFO]\r\nServerIpPort=0\r\n", "10.0.0.1", 2000},
        {"[TCP INFO]\r\nServerIpPort=65535\r\n", "10.0.0.1", 2000},
        {"[TCP INFO]\r\nServerIpPort=12x\r\n", "10.0.0.1", 2000},
        {"[TCP INFO]\r\nServerIpPort=65534\n", "10.0.0.1", 65534},
        {"[TCP INFO]\r\nServerIpAddress=\r\n", "10.0.0.1", 2000},
        {"[tcp info]\nServerIpAddress=server-7\n", "server-7", 2000},
    };
    for (const Case& c : cases) {
        // trunc makes each case read only its own body, never what the case before left.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.body;
        ClientSettings s;
        s.ServerAddress = "10.0.0.1";
        s.ServerPort = 2000;
        LoadClientConfig(path, s);
        EXPECT_EQ(s.ServerAddress, c.address) << c.body;
        EXPECT_EQ(s.ServerPort, c.port) << c.body;
    }
    // A host name longer than any resolver takes is not taken.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "[TCP INFO]\r\nServerIpAddress=" << std::string(254, 'a')
                                                           << "\r\n";
    // A fresh ClientSettings is used, so the refused 254-character name leaves the default address
    // 192.168.1.100.
    ClientSettings s;
    LoadClientConfig(path, s);
    EXPECT_EQ(s.ServerAddress, "192.168.1.100");
}

// ---- boxes and sounds -----------------------------------------------------------------------

std::vector<std::string>& Boxes()
{
    // A function-local static lets the free hook function and the fixtures share one list of box
    // texts.
    static std::vector<std::string> v;
    return v;
}
// The answer RecordBox gives to every box; tests set Yes or No before a question is asked.
BoxResult BoxAnswer = BoxResult::Ok;
// Matches the message box hook's signature but records only the text, ignoring caption, icon and
// buttons.
BoxResult RecordBox(const std::string& text, const std::string&, BoxIcon, BoxButtons)
{
    Boxes().push_back(text);
    return BoxAnswer;
}

// The reference dynamic_cast throws std::bad_cast if the current sink is not a RecordingToneSink,
// so a wrong sink fails loudly instead of giving empty results.
platform::RecordingToneSink& Tones() { return dynamic_cast<platform::RecordingToneSink&>(platform::CurrentToneSink()); }
// True if any non-pause tone event has exactly this frequency; pause events are skipped.
bool Played(unsigned hz)
{
    for (const auto& e : Tones().Events())
        if (!e.pause && e.hz == hz)
            return true;
    return false;
}
constexpr unsigned WarbleHz = 800;  // the warning sound starts with 800 Hz
constexpr unsigned AlarmHz = 100;   // the error sound starts with 100 Hz

// Routes boxes to the recorder and gives each test a fresh speaker, a cleared tone record and an
// error log that echoes into logcapture.
class WithBoxesAndLog : public testing::Test {
protected:
    void SetUp() override
    {
        Boxes().clear();
        BoxAnswer = BoxResult::Ok;
        SetMessageBoxHook(&RecordBox);
        ::unsetenv("QM48_NO_BOXES");  // the recording hook answers; nothing is shown
        CreateSpeaker();
        Tones().Clear();
        logcapture::Clear();
        // Every log line is echoed into logcapture, so tests can search the log with Contains and
        // print it with Dump.
        ErrorLog = new moxerrorlog((testenv::Root() + "/client.Log").c_str(), &logcapture::Echo);
        // ProgramEnding is a global that Closing sets; it is reset so no test starts with it left
        // set by another.
        ProgramEnding = false;
    }
    void TearDown() override
    {
        ::setenv("QM48_NO_BOXES", "1", 1);
        SetMessageBoxHook(nullptr);
        DeleteSpeaker();
        delete ErrorLog;
        // Nulled after the delete so nothing later reaches the freed log through the global.
        ErrorLog = nullptr;
        ProgramEnding = false;
    }
};

// ---- network dialog -------------------------------------------------------------------------

using NetConfigChecks = WithBoxesAndLog;

TEST_F(NetConfigChecks, PortsOutsideOneTo65534AreRefused)
{
    struct Case {
        const char* text;
        // 13000 doubles as the refused marker, so no accepted case may use it.
        int32_t port;  // after the check; 13000 when refused
    } cases[] = {{"65534", 65534}, {"1", 1}, {"0", 13000}, {"65535", 13000}, {"123456", 13000},
                 {"12x", 13000},   {"", 13000}, {"-5", 13000}, {"0x10", 13000}};
    for (const Case& c : cases) {
        ClientNetConfigModel m;
        // Begin returns the port as the text the edit is filled with.
        EXPECT_EQ(m.Begin("127.0.0.1", 13000), "13000");
        Boxes().clear();
        // Cleared after Begin so only CheckPort's box and tone are counted.
        Tones().Clear();
        m.CheckPort(c.text);
        EXPECT_EQ(m.Port, c.port) << c.text;
        const bool refused = c.port == 13000;
        EXPECT_EQ(Boxes(), refused ? std::vector<std::string>{"Invalid IP Port, IP Port will not change"}
                                   : std::vector<std::string>{})
            << c.text;
        EXPECT_EQ(Played(WarbleHz), refused) << c.text;
    }
}

// Only four dotted parts are taken here: "server-7" is refused, though the settings file accepts a
// host name.
TEST_F(NetConfigChecks, AddressesMustBeDottedIpv4)
{
    struct Case {
        const char* text;
        bool taken;
    } cases[] = {{"127.0.0.1", true}, {"255.255.255.255", true}, {"10.1.2.3", true},
                 {"1.2.3.x", false},  {"server-7", false},       {"", false}};
    for (const Case& c : cases) {
        ClientNetConfigModel m;
        m.Begin("192.168.1.100", 13000);
        Boxes().clear();
        m.CheckIpAddress(c.text);
        EXPECT_EQ(m.Address, c.taken ? c.text : "192.168.1.100") << c.text;
        EXPECT_EQ(Boxes().size(), c.taken ? 0u : 1u) << c.text;
        if (!c.taken) {
            EXPECT_EQ(Boxes().front(), "Invalid Net Dot Notation, IP Address will not change");
        }
    }
}

TEST_F(NetConfigChecks, AcceptChecksBothWhileLoadingChecksNothing)
{
    ClientNetConfigModel m;
    m.Begin("192.168.1.100", 13000);
    // While Loading is set both checks are skipped, so filling the edits raises no box.
    m.Loading = true;
    m.CheckPort("0");
    m.CheckIpAddress("x");
    EXPECT_TRUE(Boxes().empty());
    m.Loading = false;
    // Accept runs both checks: the address is taken, "0" is refused with one box, and Cancelled
    // still stays false.
    m.Accept("127.0.0.1", "0");  // the port stays; the dialog still closes accepted
    EXPECT_FALSE(m.Cancelled);
    EXPECT_EQ(m.Address, "127.0.0.1");
    EXPECT_EQ(m.Port, 13000);
    EXPECT_EQ(Boxes().size(), 1u);
    m.Cancel();
    EXPECT_TRUE(m.Cancelled);
}

// ---- main window model ----------------------------------------------------------------------

struct LinkLog {
    std::vector<std::string> sent;
    int opened = 0;
    int closed = 0;
    std::string host;
    uint16_t port = 0;
};

// Tests set its flags directly: open stands for the socket existing and connected for the
// connection being made.
class FakeLink : public ClientLink {
public:
    explicit FakeLink(LinkLog& log) : log_(log) {}
    // Destruction counts as a close, so the counts show when the model drops a link.
    ~FakeLink() override { ++log_.closed; }
    bool IsOpen() const override { return open; }
    bool IsConnected() const override { return open && connected; }
    // Refuses while not connected or while failSends is set; only accepted requests are recorded.
    bool SendRequest(const std::string& bytes) override
    {
        if (!IsConnected() || failSends)
            return false;
        log_.sent.push_back(bytes);
        return true;
    }
    int32_t ReceivedBlocks() const override { return blocks; }
    void ClearReceivedBlocks() override { blocks = 0; }

    bool open = true;
    bool connected = false;
    bool failSends = false;
    int32_t blocks = 0;
    // The model's read callback, kept so tests can deliver replies as the socket would.
    TcpReadEvent onRead;

private:
    LinkLog& log_;
};

class FakeFactory : public ClientLinkFactory {
public:
    explicit FakeFactory(LinkLog& log) : log_(log) {}
    // Records each open and keeps a raw pointer to the newest link, so tests can change its flags
    // while the model owns it.
    std::unique_ptr<ClientLink> Open(const std::string& host, uint16_t port, TcpReadEvent onRead) override
    {
        ++log_.opened;
        log_.host = host;
        log_.port = port;
        auto link = std::make_unique<FakeLink>(log_);
        link->onRead = std::move(onRead);
        last = link.get();
        return link;
    }
    FakeLink* last = nullptr;

private:
    LinkLog& log_;
};

// Stands in for the local event loop: runs what "arrives" during the wait, then answers.
class FakeWait : public EventWait {
public:
    // One call stands for the whole wait: the timeout is recorded, during runs once, and done()'s
    // value is returned, so false means a timeout.
    bool WaitUntil(int ms, const std::function<bool()>& done) override
    {
        waits.push_back(ms);
        if (during)
            during();
        return done();
    }
    std::vector<int> waits;
    std::function<void()> during;
};

class ClientModel : public WithBoxesAndLog {
protected:
    void SetUp() override
    {
        WithBoxesAndLog::SetUp();
        model.Settings.ServerAddress = "127.0.0.1";
        model.Settings.ServerPort = 13555;
        // Shown must come before the status timer sends anything.
        model.Shown();
    }
    // Connects, the socket reporting the connection during the first check.
    void ConnectUp()
    {
        // The link becomes connected only inside the wait, as a socket would after the connect
        // call has returned.
        wait.during = [this] { factory.last->connected = true; };
        ASSERT_TRUE(model.Connect());
        wait.during = nullptr;
        // Cleared so each test's wait record starts with its own requests.
        wait.waits.clear();
    }
    // The server answers each request with this block during the wait.
    void Answer(const std::string& reply)
    {
        // The reply is captured by value, so it outlives the caller's string; the block is counted
        // before delivery, as a socket would count it.
        wait.during = [this, reply] {
            ++factory.last->blocks;
            factory.last->onRead(static_cast<int32_t>(reply.size()), reply.data());
        };
    }

    LinkLog links;
    FakeFactory factory{links};
    FakeWait wait;
    TClientMainModel model{factory, wait};
};

TEST_F(ClientModel, ConnectOpensToTheSettingsAndClearsTheCounters)
{
    model.Protocol.AckCount = 4;
    model.Protocol.NakCount = 2;
    model.Protocol.InvalidCount = 1;
    model.ProcessedCount = 9;
    ConnectUp();
    EXPECT_EQ(links.host, "127.0.0.1");
    EXPECT_EQ(links.port, 13555);
    // Connect must zero all four counters set before it.
    EXPECT_EQ(model.Protocol.AckCount + model.Protocol.NakCount + model.Protocol.InvalidCount + model.ProcessedCount, 0);
    const ClientView v = model.RefreshClient();
    EXPECT_EQ(v.SocketStateText, "Socket State : Connected");
    EXPECT_EQ(v.ReceivedText, "TCP Msgs Rxd :: 0");
    EXPECT_TRUE(v.CommandEnabled);
}

TEST_F(ClientModel, AFailedConnectIsSaidInTheWindowAndTheLogWithTheErrorSound)
{
    // Silent server: five one-second checks, then no connection kept.
    EXPECT_FALSE(model.Connect());
    // Five one-second waits, each false because connected never turns true.
    EXPECT_EQ(wait.waits, (std::vector<int>{1000, 1000, 1000, 1000, 1000}));
    EXPECT_FALSE(model.HasLink());
    // The failed link is destroyed, not kept for a later try.
    EXPECT_EQ(links.closed, 1);
    EXPECT_TRUE(Played(AlarmHz));
    EXPECT_TRUE(logcapture::Contains("Connect Failed: 127.0.0.1 port 13555")) << logcapture::Dump();
    ClientView v = model.RefreshClient();
    EXPECT_EQ(v.SocketStateText, "Socket State : Connect Failed");
    EXPECT_EQ(v.ReceivedText, "TCP Msgs Rxd :: NOT Connected");
    EXPECT_FALSE(v.CommandEnabled);
    model.Disconnect();
    // After Disconnect the state text goes from Connect Failed back to NOT Connected.
    EXPECT_EQ(model.RefreshClient().SocketStateText, "Socket State : NOT Connected");

    // Refused at once: the socket has given up, so the checks end early.
    wait.waits.clear();
    // Closing the socket during the first wait makes Connect give up after that one wait.
    wait.during = [this] { factory.last->open = false; };
    EXPECT_FALSE(model.Connect());
    EXPECT_EQ(wait.waits.size(), 1u);
}

TEST_F(ClientModel, ASecondConnectReplacesTheFirstConnection)
{
    ConnectUp();
    ConnectUp();
    EXPECT_EQ(links.opened, 2);
    // One close after two opens: the first link was dropped before the second was opened.
    EXPECT_EQ(links.closed, 1);  // the first one went before the second was made
    model.Disconnect();
    EXPECT_EQ(links.closed, 2);
    EXPECT_EQ(model.RefreshClient().SocketStateText, "Socket State : NOT Connected");
}

TEST_F(ClientModel, AnAddressNoResolverTakesIsNotTried)
{
    model.Settings.ServerAddress = std::string(300, 'a');
    // The name is refused before any link is opened, yet the error sound still plays.
    EXPECT_FALSE(model.Connect());
    EXPECT_EQ(links.opened, 0);
    EXPECT_TRUE(Played(AlarmHz));
}

TEST_F(ClientModel, SendAndWaitCountsARepliedRequest)
{
    ConnectUp();
    Answer("STR1=-65.30");
    EXPECT_TRUE(model.SendAndWait("STR1"));
    EXPECT_EQ(links.sent, std::vector<std::string>{"STR1"});
    // One request gets one 500 ms wait.
    EXPECT_EQ(wait.waits, std::vector<int>{500});
    EXPECT_EQ(model.ProcessedCount, 1);
    // "-65.30" parses to the double -65.3, so an exact compare holds.
    EXPECT_EQ(model.Protocol.StrengthDbm, -65.3);
    ClientView v = model.RefreshClient();
    EXPECT_EQ(v.ProcessedText, "Processed Msgs = 1");
    EXPECT_EQ(v.ReceivedText, "TCP Msgs Rxd :: 1");
    EXPECT_EQ(v.StrengthText, "-65.30");

    // No reply within the wait: false, nothing counted.
    wait.during = nullptr;
    // With nothing delivered the block count never rises, so the wait ends false.
    EXPECT_FALSE(model.SendAndWait("STR1"));
    EXPECT_EQ(model.ProcessedCount, 1);
}

TEST_F(ClientModel, AReplyThatCameBeforeTheRequestIsNotTakenForItsReply)
{
    ConnectUp();
    // Another client's reply, sent to every client, arrives between two requests.
    const std::string other = "FRQ1=2250.50";
    // Delivered before any request: it is parsed, but does not count as a reply to the next one.
    factory.last->onRead(static_cast<int32_t>(other.size()), other.data());
    EXPECT_FALSE(model.SendAndWait("STR1"));
    EXPECT_EQ(model.ProcessedCount, 0);
    EXPECT_EQ(model.Protocol.FreqMhz, 2250.5);  // still parsed and stored
}

TEST_F(ClientModel, ARequestInsideAnotherOnesWaitIsRefusedAtOnce)
{
    ConnectUp();
    bool inner = true;
    // The inner request runs inside the outer wait; during is cleared first so the inner wait does
    // not run it again.
    wait.during = [&] {
        wait.during = nullptr;
        inner = model.SendAndWait("STR1");
    };
    model.SendAndWait("FRQ1;ATC1;IFB1;ALP1");
    EXPECT_FALSE(inner);
    // Only the outer request went out; the inner one was refused before sending.
    EXPECT_EQ(links.sent.size(), 1u);
}

TEST_F(ClientModel, ALostConnectionEndsTheWaitAndSendingStops)
{
    ConnectUp();
    wait.during = [this] { factory.last->open = false; };  // the server closed
    EXPECT_FALSE(model.SendAndWait("STR1"));
    bool release = false;
    EXPECT_FALSE(model.CanSend(release));
    // CanSend sets release when the connection is gone, so the caller can let go of the button.
    EXPECT_TRUE(release);  // "Status Timer" is released
    EXPECT_EQ(model.RefreshClient().SocketStateText, "Socket State : NOT Connected");
    EXPECT_FALSE(model.RefreshClient().CommandEnabled);
    // Reconnecting works.
    ConnectUp();
    Answer("STR1=-70.00");
    EXPECT_TRUE(model.SendAndWait("STR1"));
}

// With a reply to each tick, ticks 50 and 100 send the settings query in place of the strength
// query.
TEST_F(ClientModel, StatusTimerPollsStrengthAndEveryFiftiethTickTheSettings)
{
    ConnectUp();
    Answer("STR1=-65.30");
    bool release = false;
    int64_t now = 0;
    // Each tick is 100 ms after the one before.
    for (int tick = 1; tick <= 100; ++tick)
        model.StatusTimerTick(true, now += 100, release);
    ASSERT_EQ(links.sent.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(links.sent[i], (i == 49 || i == 99) ? "FRQ1;ATC1;IFB1;ALP1" : "STR1") << i;

    // Without "Status Timer" down only the settings are asked for.
    links.sent.clear();
    // The tick count goes on from 100, so tick 150 sends the one settings query.
    for (int tick = 1; tick <= 50; ++tick)
        model.StatusTimerTick(false, now += 100, release);
    EXPECT_EQ(links.sent, std::vector<std::string>{"FRQ1;ATC1;IFB1;ALP1"});
}

TEST_F(ClientModel, AfterAnUnansweredRequestTheTimerRestsOneSecond)
{
    ConnectUp();
    bool release = false;
    model.StatusTimerTick(true, 1000, release);  // no answer
    ASSERT_EQ(links.sent.size(), 1u);
    for (int64_t t = 1100; t < 2000; t += 100)
        model.StatusTimerTick(true, t, release);
    EXPECT_EQ(links.sent.size(), 1u);
    // After an unanswered request nothing is sent for one second: ticks up to 1900 send nothing,
    // 2000 sends again.
    model.StatusTimerTick(true, 2000, release);
    EXPECT_EQ(links.sent.size(), 2u);
}

TEST_F(ClientModel, NothingIsSentBeforeShownOrOnceClosing)
{
    TClientMainModel fresh(factory, wait);
    fresh.Settings.ServerAddress = "127.0.0.1";
    wait.during = [this] { factory.last->connected = true; };
    fresh.Connect();
    bool release = false;
    // Not yet Shown: the tick neither sends nor sets release.
    fresh.StatusTimerTick(true, 100, release);
    EXPECT_FALSE(release);
    EXPECT_TRUE(links.sent.empty());
    fresh.Shown();
    fresh.StatusTimerTick(true, 200, release);
    EXPECT_EQ(links.sent.size(), 1u);
    fresh.Closing();
    EXPECT_TRUE(ProgramEnding);
    EXPECT_FALSE(fresh.HasLink());
    const std::string late = "STR1=-1.00";
    fresh.OnTcpReply(static_cast<int32_t>(late.size()), late.data());
    // After Closing, a late reply is ignored and StrengthDbm keeps its initial 0.
    EXPECT_EQ(fresh.Protocol.StrengthDbm, 0.0);
}

TEST_F(ClientModel, ListChoicesSendTheirIndexAndARefusalSoundsTheWarning)
{
    ConnectUp();
    // The ASCII ACK and NAK bytes: the first choice gets ACK, and the three after it get NAK
    // because Answer is not changed back.
    Answer("\x06");
    model.SelectIfBw(5);
    Answer("\x15");
    model.SelectIfBw(9);
    model.SelectAmLpFilter(3);
    model.SelectTc(2);
    // Each choice is sent as its key followed by "=" and the index.
    EXPECT_EQ(links.sent, (std::vector<std::string>{"IFB1=5", "IFB1=9", "ALP1=3", "ATC1=2"}));
    EXPECT_EQ(model.Protocol.AckCount, 1);
    EXPECT_EQ(model.Protocol.NakCount, 3);
    EXPECT_TRUE(Played(WarbleHz));
    EXPECT_EQ(model.RefreshClient().NakText, "NAK Counter 3");
    EXPECT_EQ(model.RefreshClient().AckText, "ACK Counter 1");
    EXPECT_EQ(model.RefreshClient().InvalidText, "Invalid Responses 0");
}

TEST_F(ClientModel, FrequencyEntriesAreCheckedBeforeAnythingIsSent)
{
    ConnectUp();
    Answer("FRQ1=2250.50");
    model.QueryAll();
    std::string restore;
    // The bad text is refused before sending, and restore gets the last answered frequency for the
    // edit.
    EXPECT_FALSE(model.SendFrequency("22x0", restore));
    EXPECT_EQ(restore, "2250.50");  // the last answered frequency
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Invalid Frequency"});
    EXPECT_TRUE(Played(WarbleHz));
    restore.clear();
    EXPECT_FALSE(model.RequestAll("abc", 1, 2, 3, restore));
    EXPECT_EQ(restore, "2250.50");
    // Only the QueryAll request went out; neither refused entry sent anything.
    EXPECT_EQ(links.sent.size(), 1u);

    EXPECT_TRUE(model.SendFrequency("2260.25", restore));
    EXPECT_TRUE(model.SendFrequency("", restore));  // an empty text reads as 0
    EXPECT_TRUE(model.RequestAll("2200", 3, 0, 2, restore));
    // Frequencies go out with two decimals; RequestAll sends frequency, IF bandwidth, AM filter
    // and time constant in that order.
    EXPECT_EQ(links.sent, (std::vector<std::string>{"FRQ1;ATC1;IFB1;ALP1", "FRQ1=2260.25", "FRQ1=0.00",
                                                    "FRQ1=2200.00;IFB1=3;ALP1=0;ATC1=2"}));
}

TEST_F(ClientModel, CommandsDoNothingWithoutAConnection)
{
    std::string restore;
    // Without a connection even a bad frequency raises no box and sends nothing.
    EXPECT_FALSE(model.SendFrequency("22x0", restore));
    model.SelectIfBw(1);
    model.WindowsCommand(false);
    EXPECT_TRUE(links.sent.empty());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ClientModel, WindowsCommandsAskFirstThenSendAndDisconnect)
{
    ConnectUp();
    BoxAnswer = BoxResult::No;
    model.WindowsCommand(false);
    // Answered No: nothing is sent and the link is kept.
    EXPECT_TRUE(links.sent.empty());
    EXPECT_TRUE(model.HasLink());
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Shut down Windows on the receiver PC now?"});

    BoxAnswer = BoxResult::Yes;
    Answer("\x06");
    // true sends WIN1=1 and false WIN1=0; the link is dropped after each send.
    model.WindowsCommand(true);
    EXPECT_EQ(links.sent, std::vector<std::string>{"WIN1=1"});
    EXPECT_FALSE(model.HasLink());
    ConnectUp();
    model.WindowsCommand(false);
    EXPECT_EQ(links.sent.back(), "WIN1=0");
    EXPECT_FALSE(model.HasLink());
}

TEST_F(ClientModel, TheWindowShowsTheValuesWithTheirWidths)
{
    ConnectUp();
    Answer("FRQ1=2250.50;ATC1=3;IFB1=2;ALP1=31");
    model.QueryAll();
    const ClientView v = model.RefreshClient();
    EXPECT_EQ(v.FreqText, "2250.50");
    EXPECT_EQ(v.TcText, "3");
    EXPECT_EQ(v.IfBwText, "2");
    EXPECT_EQ(v.AmLpText, "31");
    // No strength reply has arrived, so the strength shows "0.00".
    EXPECT_EQ(v.StrengthText, "0.00");
    EXPECT_EQ(ClientCaption(), "TestQm48V3Client  Ver 1.20");
}

}  // namespace
