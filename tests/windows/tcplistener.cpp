// The remote-control listener on loopback with the real processor over a recording card access:
// allowed and refused peers, the broadcast, block sizes, empty replies, a port in use, a
// clean-up that arrives while a request is being processed, slow requests, and the rest after
// an accept that found no descriptor.
#include "app/core/tcpprocessclass.h"
#include "app/windows/tqm48v3servertcpform.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "platform/tonesink.h"
#include "support/logcapture.h"
#include "support/testenv.h"
#include "support/pump.h"
#include "support/tcpcardfake.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "tcplistener";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);  // lives as long as the process
    return *app;
}

// The waits here are for a condition, with the listener's allowance unless a test gives its own.
bool Pump(const std::function<bool()>& done, int ms = 5000) { return support::Pump(ms, done); }

void Settle(int ms) { support::Pump(ms); }

// A client whose received bytes are collected as they come.
struct Client {
    explicit Client(const char* from = nullptr)
    {
        socket.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));  // no system look-up for a loopback peer
        if (from != nullptr)
            socket.bind(QHostAddress(QString::fromLatin1(from)), 0);
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll().toStdString(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        QObject::connect(&socket, &QTcpSocket::connected, [this] { connected = true; });
    }
    bool Connect(uint16_t port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        // A refused peer is connected once, then closed by the listener at once.
        return Pump([&] { return connected; });
    }
    void Send(const std::string& bytes)
    {
        socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket.flush();
    }
    QTcpSocket socket;
    std::string received;
    bool closed = false;
    bool connected = false;
};

class TcpListenerTest : public testing::Test {
protected:
    void SetUp() override
    {
        App();
        ErrorLog = new moxerrorlog((testenv::Root() + "/tcp.Log").c_str(), &logcapture::Echo);
        logcapture::Clear();
        platform::SetCurrentToneSink(&tones);
        CreateSpeaker();
        ProgramEnding = false;
    }
    void TearDown() override
    {
        listener.reset();
        Settle(20);
        DeleteSpeaker();
        platform::SetCurrentToneSink(nullptr);
        delete ErrorLog;
        ErrorLog = nullptr;
    }
    // A listener on a port the system chooses, its blocks going to the processor.
    void Listen(const std::string& allowed)
    {
        listener = std::make_unique<TQm48V3ServerTcpForm>(nullptr, 0, allowed, [this](int32_t n, const uint8_t* b) {
            blocks.push_back(n);
            processor.ProcessTcpMessage(n, b);
        });
        ASSERT_TRUE(listener->Listening());
        port = listener->ListeningPort();
        ASSERT_NE(port, 0);
    }

    platform::RecordingToneSink tones;
    RecordingCardAccess card;
    std::unique_ptr<TQm48V3ServerTcpForm> listener;
    tcpprocessclass processor{card, [this](int32_t n, const uint8_t* b) {
                                  if (listener)
                                      listener->SendToAllClients(n, b);
                              }};
    std::vector<int32_t> blocks;
    uint16_t port = 0;
};

}  // namespace

namespace acceptrest {

using Clock = std::chrono::steady_clock;
Clock::time_point failed{};
Clock::time_point accepted{};
std::vector<int>* spare = nullptr;  // descriptors held so that none is left

// The log's echo, timing the failed accept and the connect that follows it. At the failure one
// descriptor is freed at once, so the next try takes the connection.
void Echo(const char* line)
{
    logcapture::Echo(line);
    const std::string text = line;
    if (failed == Clock::time_point{} && text.find(TcpClientTable::AcceptErrorText) != std::string::npos) {
        failed = Clock::now();
        if (spare != nullptr && !spare->empty()) {
            ::close(spare->back());
            spare->pop_back();
        }
    } else if (failed != Clock::time_point{} && accepted == Clock::time_point{} &&
               text.find("New client connected. IP = 127.0.0.1") != std::string::npos) {
        accepted = Clock::now();
    }
}

}  // namespace acceptrest

TEST_F(TcpListenerTest, AllowedPeerIsServedAndARefusedPeerGetsNothing)
{
    Listen("127.0.0.1");
    Client allowed;
    ASSERT_TRUE(allowed.Connect(port));
    allowed.Send("FRQ1");
    ASSERT_TRUE(Pump([&] { return allowed.received == "FRQ1=2250.50"; })) << allowed.received;

    // From 127.0.0.2: closed before its setting is read, never answered.
    Client refused("127.0.0.2");
    ASSERT_TRUE(refused.Connect(port));
    refused.Send("ATC1=5");
    EXPECT_TRUE(Pump([&] { return refused.closed; }));
    Settle(100);
    EXPECT_EQ(refused.received, "");
    EXPECT_TRUE(card.calls.empty());
    EXPECT_EQ(blocks.size(), 1u);
    EXPECT_EQ(allowed.received, "FRQ1=2250.50");
    EXPECT_TRUE(logcapture::Contains("New client connected. IP = 127.0.0.2\r\nNOT ALLOWED TO CONNECT.  DISCONNECTING"))
        << logcapture::Dump();
    EXPECT_TRUE(logcapture::Contains("Disconnecting IP address of 127.0.0.2"));
    EXPECT_TRUE(logcapture::Contains("New client connected. IP = 127.0.0.1"));
    EXPECT_FALSE(tones.Events().empty());  // the warning sound
}

TEST_F(TcpListenerTest, AllowedAddressIsOneIpv4NumberOrTheExactWildcard)
{
    const struct {
        const char* setting;
        uint32_t peer;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", 0x7F000001u, true},
        {"127.0.0.1", 0x7F000002u, false},
        {"127.1", 0x7F000001u, false},         // a short form reads as another address: nobody
        {"255.255.255.255", 0x0A000001u, true},
        {" 255.255.255.255", 0x0A000001u, false},
        {"255.255.255.255 ", 0x0A000001u, false},
        {"bogus", 0x7F000001u, false},           // unparsable allows nobody
        {"", 0x7F000001u, false},
        {"127.0.0.1x", 0x7F000001u, false},
    };
    for (const auto& c : cases) {
        TQm48V3ServerTcpForm form(nullptr, 0, c.setting, {});
        EXPECT_EQ(form.IsAllowedPeer(c.peer), c.allowed) << c.setting << " " << c.peer;
    }
    // Over a socket: the wildcard serves 127.0.0.2, a bad setting refuses 127.0.0.1.
    Listen("255.255.255.255");
    Client other("127.0.0.2");
    ASSERT_TRUE(other.Connect(port));
    other.Send("WIN1");
    EXPECT_TRUE(Pump([&] { return other.received == "WIN1=0.00"; }));
    listener.reset();
    Listen("not an address");
    Client local;
    ASSERT_TRUE(local.Connect(port));
    local.Send("FRQ1");
    EXPECT_TRUE(Pump([&] { return local.closed; }));
    EXPECT_EQ(local.received, "");
}

TEST_F(TcpListenerTest, EveryReplyGoesToEveryClient)
{
    Listen("127.0.0.1");
    Client a, b;
    ASSERT_TRUE(a.Connect(port));
    ASSERT_TRUE(b.Connect(port));
    ASSERT_TRUE(Pump([&] { return listener->ClientCount() == 2; }));
    a.Send("FRQ1");
    ASSERT_TRUE(Pump([&] { return a.received.size() == 12 && b.received.size() == 12; }));
    b.Send("ATC1=6");
    ASSERT_TRUE(Pump([&] { return a.received.size() == 13 && b.received.size() == 13; }));
    EXPECT_EQ(a.received, "FRQ1=2250.50\x06");
    EXPECT_EQ(b.received, a.received);
    EXPECT_EQ(card.calls, std::vector<std::string>{"Tc 0/0 6"});
}

TEST_F(TcpListenerTest, BlocksOfAtMost1460BytesEachOneRequest)
{
    Listen("127.0.0.1");
    Client c;
    ASSERT_TRUE(c.Connect(port));
    std::string block;
    while (block.size() < 1460)
        block += "ATC1;";
    ASSERT_EQ(block.size(), 1460u);
    c.Send(block);
    ASSERT_TRUE(Pump([&] { return !blocks.empty(); }));
    EXPECT_EQ(blocks, std::vector<int32_t>{1460});
    // 64 items are answered out of the 292.
    ASSERT_TRUE(Pump([&] { return c.received.size() == 64 * 6 + 63; }));

    // 2000 bytes in one go are two requests, 1460 then 540 bytes, in order.
    blocks.clear();
    c.received.clear();
    std::string big(1460 - 4, 'x');
    big = "FRQ1" + big.substr(0, 1456) + "ATC1" + std::string(536, 'y');
    ASSERT_EQ(big.size(), 2000u);
    c.Send(big);
    ASSERT_TRUE(Pump([&] { return blocks.size() == 2; }));
    EXPECT_EQ(blocks, (std::vector<int32_t>{1460, 540}));
    ASSERT_TRUE(Pump([&] { return c.received.size() == 12 + 6; }));
    EXPECT_EQ(c.received, "FRQ1=2250.50ATC1=3");
}

// The protocol has no framing: what one read brings is one request.
TEST_F(TcpListenerTest, ARequestSplitAcrossReadsIsTwoRequests)
{
    Listen("127.0.0.1");
    Client c;
    ASSERT_TRUE(c.Connect(port));
    c.Send("AT");
    ASSERT_TRUE(Pump([&] { return c.received == "\x15"; }));
    c.Send("C1=4");
    ASSERT_TRUE(Pump([&] { return c.received.size() == 2; }));
    EXPECT_EQ(c.received, "\x15\x15");  // "C1=4" has no mnemonic
    EXPECT_TRUE(card.calls.empty());
    EXPECT_TRUE(logcapture::Contains("TCP Message Length too short : AT"));
}

// A request without items puts nothing on the wire and no client is taken for dropped.
TEST_F(TcpListenerTest, AnEmptyReplySendsNothingAndLogsNoDropOut)
{
    Listen("127.0.0.1");
    Client a, b;
    ASSERT_TRUE(a.Connect(port));
    ASSERT_TRUE(b.Connect(port));
    ASSERT_TRUE(Pump([&] { return listener->ClientCount() == 2; }));
    a.Send(std::string("\0FRQ1", 5));
    ASSERT_TRUE(Pump([&] { return blocks.size() == 1; }));
    Settle(50);
    EXPECT_EQ(processor.ReplyLength, 0);
    a.Send("STR1");
    ASSERT_TRUE(Pump([&] { return b.received.size() == 11; }));
    EXPECT_EQ(b.received, "STR1=-65.30");
    EXPECT_EQ(a.received, "STR1=-65.30");
    EXPECT_FALSE(logcapture::Contains("Abonormal Client drop out")) << logcapture::Dump();
}

TEST_F(TcpListenerTest, APortInUseIsLoggedWithItsReasonAndNothingIsServed)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, 0));
    TQm48V3ServerTcpForm form(nullptr, holder.serverPort(), "127.0.0.1", {});
    EXPECT_FALSE(form.Listening());
    EXPECT_TRUE(logcapture::ContainsWithCode("Socket could not listen for clients on port " +
                                                 std::to_string(holder.serverPort()) + ": ",
                                             holder.serverPort()))
        << logcapture::Dump();
    EXPECT_FALSE(logcapture::Contains("Socket Listening for Clients."));
    form.SendToAllClients(3, reinterpret_cast<const uint8_t*>("abc"));  // runs on, sends nothing
}

TEST_F(TcpListenerTest, ListeningAndClosingAreLogged)
{
    Listen("127.0.0.1");
    EXPECT_TRUE(logcapture::ContainsWithCode("Socket Listening for Clients.", 0));  // port 0: chosen by the system
    Client c;
    ASSERT_TRUE(c.Connect(port));
    ASSERT_TRUE(Pump([&] { return listener->ClientCount() == 1; }));
    c.socket.disconnectFromHost();
    ASSERT_TRUE(Pump([&] { return listener->ClientCount() == 0; }));
    EXPECT_TRUE(logcapture::Contains("Disconnecting IP address of 127.0.0.1"));
    listener->FormCloseQuery();
    EXPECT_TRUE(logcapture::ContainsWithCode("Closed the Listening Socket", 0));
    EXPECT_FALSE(listener->Listening());
}

// The clean-up frees the processor and the listener while a request is inside a card call: both
// live until the request has returned, its reply included.
TEST_F(TcpListenerTest, FreeDuringARequestWaitsForItsEnd)
{
    TcpRemoteControl* self = nullptr;
    TcpRemoteControl remote(nullptr, [&self](int32_t n, const uint8_t* b) { self->Process(n, b); });
    self = &remote;
    uint16_t freePort = 0;
    {
        QTcpServer probe;  // a port of its own, never the program's default
        ASSERT_TRUE(probe.listen(QHostAddress::AnyIPv4, 0));
        freePort = probe.serverPort();
    }
    remote.Start(freePort, "127.0.0.1", card);
    ASSERT_TRUE(remote.HasProcessor());
    const uint16_t p = remote.Listener()->ListeningPort();
    int freed = 0;
    card.onCall = [&] {
        remote.Free();
        ++freed;
        EXPECT_TRUE(remote.HasProcessor());  // still there under the running request
    };
    Client c;
    ASSERT_TRUE(c.Connect(p));
    c.Send("ATC1=2;ALP1=3");
    ASSERT_TRUE(Pump([&] { return !remote.HasProcessor(); }));
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(card.calls, (std::vector<std::string>{"Tc 0/0 2", "Alp 0/0 3"}));
    EXPECT_TRUE(Pump([&] { return c.received == "\x06;\x06"; })) << c.received;
    EXPECT_TRUE(Pump([&] { return remote.Listener() == nullptr; }));
    EXPECT_TRUE(logcapture::Contains("Closed the Listening Socket"));
    Settle(20);  // the listener's deferred delete runs here
}

// At the client cap, while every client connected or made an accepted request within the
// minute, a newcomer is closed at connect: clients that only sent junk (or nothing) keep their
// places beside the controller and still get every reply.
TEST_F(TcpListenerTest, AtTheCapANewcomerIsClosedWhileEveryClientIsRecent)
{
    TcpRemoteControl* self = nullptr;
    TcpRemoteControl remote(nullptr, [&self](int32_t n, const uint8_t* b) { self->Process(n, b); });
    self = &remote;
    uint16_t freePort = 0;
    {
        QTcpServer probe;  // a port of its own, never the program's default
        ASSERT_TRUE(probe.listen(QHostAddress::AnyIPv4, 0));
        freePort = probe.serverPort();
    }
    remote.Start(freePort, "127.0.0.1", card);
    ASSERT_NE(remote.Listener(), nullptr);
    const uint16_t p = remote.Listener()->ListeningPort();
    ASSERT_NE(p, 0);
    const int cap = static_cast<int>(remote.Listener()->ClientCap());
    ASSERT_GE(cap, 2);
    Client controller;
    ASSERT_TRUE(controller.Connect(p));
    controller.Send("FRQ1");
    ASSERT_TRUE(Pump([&] { return controller.received == "FRQ1=2250.50"; })) << controller.received;
    std::vector<std::unique_ptr<Client>> junk;
    for (int i = 1; i < cap; ++i) {
        junk.push_back(std::make_unique<Client>());
        ASSERT_TRUE(junk.back()->Connect(p)) << i;
        ASSERT_TRUE(Pump([&] { return remote.Listener()->ClientCount() == i + 1; })) << i;
        const size_t before = controller.received.size();
        junk.back()->Send(";");  // refused, answered NAK to everyone
        ASSERT_TRUE(Pump([&] { return controller.received.size() > before; })) << i;
    }
    Client newcomer;
    ASSERT_TRUE(newcomer.Connect(p));
    EXPECT_TRUE(Pump([&] { return newcomer.closed; })) << "the newcomer is closed" << logcapture::Dump();
    EXPECT_TRUE(Pump([&] { return logcapture::Contains("TOO MANY CLIENTS.  DISCONNECTING"); }));
    const size_t before = junk.front()->received.size();
    controller.Send("FRQ1");
    EXPECT_TRUE(Pump([&] { return junk.front()->received.size() >= before + 12; })) << "the junk sender is served";
    EXPECT_FALSE(controller.closed);
    for (size_t i = 0; i < junk.size(); ++i)
        EXPECT_FALSE(junk[i]->closed) << i;
    EXPECT_EQ(remote.Listener()->ClientCount(), cap);
    remote.Free();
    Settle(20);
}

// The last-state port follows the dialog's rule, 1 to 65534: an edge is taken (listened on, or
// tried when the system refuses it), a value beyond is not and the default port is taken.
TEST_F(TcpListenerTest, TheListenerTakesThePortsTheDialogTakes)
{
    const struct {
        int32_t setting;
        uint16_t taken;
    } cases[] = {{1, 1}, {65534, 65534}, {0, 13000}, {65535, 13000}, {-1, 13000}};
    for (const auto& c : cases) {
        logcapture::Clear();
        TcpRemoteControl remote(nullptr, {});
        remote.Start(c.setting, "127.0.0.1", card);
        ASSERT_NE(remote.Listener(), nullptr);
        EXPECT_EQ(remote.Listener()->Port(), c.taken) << c.setting;
        const std::string refused = "TcpPortNum " + std::to_string(c.setting) + " is no port: listening on 13000";
        EXPECT_EQ(logcapture::ContainsWithCode(refused, 255), c.taken != c.setting) << c.setting << logcapture::Dump();
        // Listening there, or the reason why not (in use, or a port below 1024 without the right).
        EXPECT_TRUE(remote.Listener()->ListeningPort() == c.taken ||
                    logcapture::Contains("Socket could not listen for clients on port " + std::to_string(c.taken)))
            << c.setting << logcapture::Dump();
        remote.Free();
        Settle(5);
    }
}

// Many clients at once, every one of them sending: every client gets every reply.
TEST_F(TcpListenerTest, SixtyFourClientsEachGetEveryReply)
{
    Listen("127.0.0.1");
    constexpr int Clients = 64;
    constexpr int Requests = 10;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < Clients; ++i) {
        clients.push_back(std::make_unique<Client>());
        clients.back()->socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // The waits last while connections and replies keep coming (a busy machine, the thread
    // checker): one that never comes fails once the rest have stood still for 10 s. Each client
    // sends once its own socket has seen the connection, not only the listener: a request
    // written before that is lost.
    auto connectedBoth = [&] {
        uint64_t n = uint64_t(listener->ClientCount());
        for (auto& c : clients)
            n += c->connected;
        return n;
    };
    ASSERT_TRUE(support::PumpWhileMoving(10000, connectedBoth, [&] { return connectedBoth() == 2 * Clients; }));
    auto receivedBytes = [&] {
        uint64_t sum = 0;
        for (auto& c : clients)
            sum += c->received.size();
        return sum;
    };
    // One request per client per round: two requests in one read would be one request.
    for (int r = 0; r < Requests; ++r) {
        for (auto& c : clients)
            c->Send("FRQ1");
        const size_t expected = size_t{Clients} * (r + 1) * 12;
        ASSERT_TRUE(support::PumpWhileMoving(10000, receivedBytes, [&] {
            for (auto& c : clients)
                if (c->received.size() < expected)
                    return false;
            return true;
        })) << "round " << r;
    }
    const size_t expected = size_t{Clients} * Requests * 12;
    for (auto& c : clients) {
        ASSERT_EQ(c->received.size(), expected);
        EXPECT_EQ(c->received.substr(0, 12), "FRQ1=2250.50");
    }
}

// A client that stops reading: replies wait for it in order while it is slow, and once a
// megabyte waits it is dropped; the others are served all along.
TEST_F(TcpListenerTest, AClientThatStopsReadingGetsItsRepliesLaterOrIsDropped)
{
    Listen("127.0.0.1");
    const int slow = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(slow, 0);
    const int small = 4096;
    ::setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    Client fast;
    ASSERT_TRUE(fast.Connect(port));
    ASSERT_TRUE(Pump([&] { return listener->ClientCount() == 2; }));

    std::string request;
    for (int i = 0; i < 64; ++i)
        request += std::string(i ? ";" : "") + "FRQ1";
    constexpr size_t ReplyBytes = 64 * 12 + 63;
    auto oneRequest = [&] {
        const size_t before = fast.received.size();
        fast.Send(request);
        return Pump([&] { return fast.received.size() == before + ReplyBytes; });
    };
    // Until the system's buffers are full and replies wait in the listener, then some more.
    size_t requests = 0;
    while (listener->UnsentBytes() == 0 && requests < 40000) {
        ASSERT_TRUE(oneRequest());
        ++requests;
    }
    ASSERT_GT(listener->UnsentBytes(), 0u);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(oneRequest());
    EXPECT_EQ(listener->ClientCount(), 2);

    // The slow client reads everything: the same bytes as the fast one, in the same order.
    std::string got;
    char buffer[65536];
    while (got.size() < fast.received.size()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        pollfd p{slow, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) {
            const ssize_t n = ::recv(slow, buffer, sizeof buffer, 0);
            ASSERT_GT(n, 0);
            got.append(buffer, static_cast<size_t>(n));
        }
    }
    EXPECT_TRUE(got == fast.received) << got.size() << " bytes against " << fast.received.size();
    EXPECT_EQ(listener->UnsentBytes(), 0u);

    // It stops again and stays stopped: dropped at a megabyte waiting, the fast one served on.
    requests = 0;
    while (listener->ClientCount() == 2 && requests < 40000) {
        ASSERT_TRUE(oneRequest());
        ++requests;
    }
    EXPECT_EQ(listener->ClientCount(), 1);
    EXPECT_TRUE(logcapture::Contains("Abonormal Client drop out from 127.0.0.1"));
    EXPECT_TRUE(logcapture::Contains("Disconnecting IP address of 127.0.0.1"));
    EXPECT_TRUE(oneRequest());
    ::close(slow);
}

// Requests that take 60 ms each, three read at once: the event loop comes round between them
// (a zero-time timer started by one request fires before the next is handed on), so the
// window and the status poll run between slow requests.
TEST_F(TcpListenerTest, TheEventLoopRunsBetweenSlowRequests)
{
    int loopRuns = 0;
    std::vector<int> runsSeen;
    listener = std::make_unique<TQm48V3ServerTcpForm>(nullptr, 0, "127.0.0.1", [&](int32_t, const uint8_t*) {
        runsSeen.push_back(loopRuns);
        QTimer::singleShot(0, [&] { ++loopRuns; });
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    });
    ASSERT_TRUE(listener->Listening());
    Client client;
    ASSERT_TRUE(client.Connect(listener->ListeningPort()));
    client.Send(std::string(3 * 1460, 'S'));
    ASSERT_TRUE(Pump([&] { return runsSeen.size() == 3; }));
    EXPECT_EQ(runsSeen, (std::vector<int>{0, 1, 2}));
}

// Out of descriptors, a failed accept rests the server socket's watch for a quarter of a second
// (fired again at once it would spin on the connection it cannot take), then it tries again:
// a connection that waits is taken at the first try after descriptors are free.
TEST_F(TcpListenerTest, AFailedAcceptRestsAQuarterSecondBeforeTheNextTry)
{
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checker tests an object's type through a pipe of its own, which it
    // cannot make while no descriptor is left. The normal build runs this case.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
    delete ErrorLog;
    ErrorLog = new moxerrorlog((testenv::Root() + "/tcp.Log").c_str(), &acceptrest::Echo);
    Listen("127.0.0.1");  // its line opens the log file, which then stays open
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    rlimit lowered = own;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> spare;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        spare.push_back(fd);
    ::close(spare.back());  // for the client's own end
    spare.pop_back();
    acceptrest::spare = &spare;
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = client >= 0 && ::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    const bool taken = connected && Pump([&] { return listener->ClientCount() == 1; }, 20000);
    acceptrest::spare = nullptr;
    ::setrlimit(RLIMIT_NOFILE, &own);
    for (const int fd : spare)
        ::close(fd);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(taken) << logcapture::Dump();
    ASSERT_NE(acceptrest::failed, acceptrest::Clock::time_point{}) << "no accept failed" << logcapture::Dump();
    const double ms = std::chrono::duration<double, std::milli>(acceptrest::accepted - acceptrest::failed).count();
    EXPECT_GE(ms, 249.0);
    EXPECT_LT(ms, 750.0);
    ::close(client);
}
