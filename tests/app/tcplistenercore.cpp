// The listener's client table without a window, on real loopback connections: a client's
// queue and the read stop beyond it, the clients' turns within a pass, a peer that closes with
// blocks still queued, the refused peers' warning and log lines at a fixed rate, the client cap
// (a quarter of the descriptors at most, a client without a recent accepted request giving
// way), keepalive, the unsent-bytes budgets and the pause after failed sends.
#include "app/core/tcplistenercore.h"
#include "common/core/ipv4.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "platform/tonesink.h"
#include "support/dottedipv4cases.h"
#include "support/tcpclientloop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace {

// The event loop as the table sees it: which watches are on, and whether a pass was asked for.
struct RecordingHost : TcpClientHost {
    void Watch(int fd) override { reading[fd] = true; }
    void WatchRead(int fd, bool on) override { reading[fd] = on; }
    void WatchWrite(int fd, bool on) override { writing[fd] = on; }
    void Unwatch(int fd) override
    {
        reading.erase(fd);
        writing.erase(fd);
    }
    void SchedulePass() override { ++passes; }
    void FailedSendPause() override { ++pauses; }
    std::map<int, bool> reading;
    std::map<int, bool> writing;
    int passes = 0;
    int pauses = 0;
};

struct Line {
    std::string text;
    int32_t code;
};

class ClientTableTest : public testing::Test {
protected:
    void SetUp() override
    {
        platform::SetCurrentToneSink(&tones);
        CreateSpeaker();
        ProgramEnding = false;
        server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof a;
        ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(server, 64), 0);
        ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port = ntohs(a.sin_port);
    }
    void TearDown() override
    {
        table.reset();
        for (int fd : peers)
            ::close(fd);
        ::close(server);
        DeleteSpeaker();
        platform::SetCurrentToneSink(nullptr);
    }
    void Make(TcpClientTable::Budgets budgets = {}, const std::string& allowed = "127.0.0.1")
    {
        table = std::make_unique<TcpClientTable>(
            host, allowed, [this](int32_t n, const uint8_t* b) { OnBlock(n, b); }, budgets, [this] { return now; },
            [this](const std::string& text, int32_t code) { lines.push_back({text, code}); });
    }
    // Stands for the request processor: a block that starts with ';' is junk it refuses, any
    // other it takes.
    virtual void OnBlock(int32_t n, const uint8_t* b)
    {
        blocks.emplace_back(reinterpret_cast<const char*>(b), n);
        if (blocks.back().rfind(';', 0) != 0)
            table->ServingRequestAccepted();
    }

    // A client from `from`, accepted by the table; its end of the connection and the table's.
    std::pair<int, int> Connect(const char* from = "127.0.0.1")
    {
        const int c = tcploop::Connect(port, from);
        EXPECT_GE(c, 0);
        peers.push_back(c);
        const int s = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        table->Accept(s);
        return {c, s};
    }
    static void Send(int fd, const std::string& bytes)
    {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Waits until the table's end has bytes (or the close) to read.
    static void Arrived(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
    }
    // True when the other end closed the connection within a few seconds, with no byte before
    // the close (a reset, from an end that had bytes left unread, is a close too).
    static bool ClosedByOther(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        char byte;
        if (::poll(&p, 1, 5000) != 1)
            return false;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
    // True when the other end closes the connection within ms, the bytes before the close read
    // and dropped; false while it stays open.
    static bool ClosedAfterItsBytes(int fd, int ms = 5000)
    {
        std::string bytes;
        return tcploop::ReadUntilClosed(fd, bytes, ms);
    }
    // Small system buffers on both ends, so replies pile up in the table after a few kB.
    static void SmallBuffers(int client, int server)
    {
        const int small = 4096;
        ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ::setsockopt(server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    // Reads whatever has arrived, without waiting.
    static size_t ReadAvailable(int fd)
    {
        char buffer[65536];
        size_t total = 0;
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            total += static_cast<size_t>(n);
        return total;
    }
    void Broadcast(size_t bytes)
    {
        const std::string reply(bytes, 'r');
        table->SendToAll(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
    }
    // Warning sounds played: each begins with its 800 Hz tone.
    int Warbles() const
    {
        int n = 0;
        for (const auto& e : tones.Events())
            n += !e.pause && e.hz == 800;
        return n;
    }
    // Lines equal to text.
    int Exactly(const std::string& text) const
    {
        int n = 0;
        for (const Line& l : lines)
            n += l.text == text;
        return n;
    }
    // The lines sent that the lines written stand for: a line itself and the others its count
    // says, a summary the lines it counts, a notice none.
    int64_t Accounted() const
    {
        int64_t n = 0;
        for (const Line& l : lines) {
            const std::string& t = l.text;
            const size_t open = t.rfind(" [");
            if (t.rfind("[holding back and counting", 0) == 0)
                continue;
            if (open == std::string::npos || t.find(" held back within ", open) == std::string::npos) {
                n += t.find(" [repeated ") != std::string::npos ? 1 + std::stoll(t.substr(t.find(" [repeated ") + 11)) : 1;
                continue;
            }
            const int64_t count = std::stoll(t.substr(open + 2));
            n += t.find(" more lines like this", open) != std::string::npos ? 1 + count : count;
        }
        return n;
    }
    int Count(const std::string& text) const
    {
        int n = 0;
        for (const Line& l : lines)
            n += l.text.find(text) != std::string::npos;
        return n;
    }

    platform::RecordingToneSink tones;
    RecordingHost host;
    std::unique_ptr<TcpClientTable> table;
    std::vector<std::string> blocks;
    std::vector<Line> lines;
    std::vector<int> peers;
    double now = 1000.0;
    int server = -1;
    uint16_t port = 0;
};

}  // namespace

// A client that sends far more than its queue holds: four blocks are read, then its watch is
// off and the rest waits in the system; each pass that empties the queue turns it on again.
// Every byte arrives, in order, in blocks of at most 1460.
TEST_F(ClientTableTest, AFullQueueStopsReadingUntilItIsHandedOn)
{
    Make();
    auto [c, s] = Connect();
    std::string sent;
    for (int i = 0; sent.size() < 40000; ++i)
        sent += "STR1;" + std::to_string(i) + ";";
    Send(c, sent);
    Arrived(s);
    size_t rounds = 0;
    std::string got;
    while (got.size() < sent.size() && rounds < 1000) {
        ++rounds;
        if (host.reading[s]) {
            table->OnReadable(s);
            EXPECT_LE(table->QueuedBlocks(), 4u);
        }
        if (table->QueuedBlocks() == 4u) {
            EXPECT_FALSE(host.reading[s]) << "a full queue is still read";
        }
        table->ProcessPass();
        EXPECT_EQ(table->QueuedBlocks(), 0u);
        EXPECT_TRUE(host.reading[s]);
        for (const std::string& b : blocks) {
            EXPECT_LE(b.size(), 1460u);
            got += b;
        }
        blocks.clear();
        if (got.size() < sent.size()) {
            pollfd p{s, POLLIN, 0};
            ::poll(&p, 1, 100);
        }
    }
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size();
    EXPECT_GE(rounds, sent.size() / (4 * 1460));  // never more than a queue at a time
}

// Three clients with blocks waiting, a pass of three: one block of each in turn, then the next
// pass goes on where this one stopped. Within a client the order is kept.
TEST_F(ClientTableTest, ClientsTakeTurnsAndAPassHandsOnAFewBlocks)
{
    Make(TcpClientTable::Budgets{4, 3});
    auto [a, as] = Connect();
    auto [b, bs] = Connect();
    auto [c, cs] = Connect();
    // One read each: the queue takes what a read brings, a block of at most 1460 bytes.
    const std::string big(1460, 'a');
    Send(a, big + big + big + "A4");
    Send(b, "B1");
    Send(c, "C1");
    for (int fd : {as, bs, cs}) {
        Arrived(fd);
        table->OnReadable(fd);
    }
    ASSERT_EQ(table->QueuedBlocks(), 6u) << "four blocks from a, one each from b and c";
    EXPECT_EQ(host.passes, 1);
    table->ProcessPass();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0], big);
    EXPECT_EQ(blocks[1], "B1");
    EXPECT_EQ(blocks[2], "C1");
    EXPECT_EQ(host.passes, 2) << "blocks are left: another pass is asked for";
    Send(c, "C2");
    Arrived(cs);
    table->OnReadable(cs);
    table->ProcessPass();
    ASSERT_EQ(blocks.size(), 6u);
    EXPECT_EQ(blocks[3], big);
    EXPECT_EQ(blocks[4], "C2");
    EXPECT_EQ(blocks[5], big);
    table->ProcessPass();
    ASSERT_EQ(blocks.size(), 7u);
    EXPECT_EQ(blocks[6], "A4");
    EXPECT_EQ(host.passes, 3);
}

// What a peer sent before it closed is still a request; the table forgets it once handed on.
TEST_F(ClientTableTest, BlocksOfAPeerThatClosedAreStillHandedOn)
{
    Make();
    auto [c, s] = Connect();
    Send(c, "FRQ1");
    ::shutdown(c, SHUT_WR);
    Arrived(s);
    table->OnReadable(s);
    if (table->ClientCount() == 1) {  // the close came after the read: the next read sees it
        Arrived(s);
        table->OnReadable(s);
    }
    EXPECT_EQ(table->ClientCount(), 0);
    EXPECT_EQ(host.reading.count(s), 0u) << "no watch on a closed descriptor";
    EXPECT_EQ(Count("Disconnecting IP address of 127.0.0.1"), 1);
    table->ProcessPass();
    EXPECT_EQ(blocks, std::vector<std::string>{"FRQ1"});
    EXPECT_EQ(table->QueuedBlocks(), 0u);
}

// Each request is handed on with the address of the peer that sent it, and none between
// requests: the processor limits what a request puts in the log per peer.
class ServingPeerTest : public ClientTableTest {
protected:
    void OnBlock(int32_t n, const uint8_t* b) override
    {
        ClientTableTest::OnBlock(n, b);
        servedBy.push_back(table->ServingPeer());
    }
    std::vector<std::string> servedBy;
};

TEST_F(ServingPeerTest, EachBlockIsHandedOnWithThePeerThatSentIt)
{
    Make({}, TcpClientTable::AnyAddress);
    auto [a, as] = Connect("127.0.0.1");
    auto [b, bs] = Connect("127.0.0.2");
    Send(a, "FRQ1");
    Send(b, "FRQ2");
    for (int fd : {as, bs}) {
        Arrived(fd);
        table->OnReadable(fd);
    }
    table->ProcessPass();
    EXPECT_EQ(blocks, (std::vector<std::string>{"FRQ1", "FRQ2"}));
    EXPECT_EQ(servedBy, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(table->ServingPeer(), "");
}

// 50 connects from a refused address: one warning sound, its two lines once, and when the
// minute has passed one line each with the count; a refusal 5 s later warns again.
TEST_F(ClientTableTest, RefusalsWarnOnceEveryFewSecondsAndAreLoggedOnceAMinute)
{
    Make();
    for (int i = 0; i < 50; ++i) {
        auto [c, s] = Connect("127.0.0.2");
        EXPECT_TRUE(ClosedByOther(c)) << "closed at once";
        now += 0.01;
    }
    EXPECT_EQ(table->ClientCount(), 0);
    EXPECT_TRUE(host.reading.empty());
    EXPECT_EQ(Warbles(), 1);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "Disconnecting IP address of 127.0.0.2");
    EXPECT_EQ(lines[1].text, "New client connected. IP = 127.0.0.2\r\nNOT ALLOWED TO CONNECT.  DISCONNECTING");
    EXPECT_EQ(lines[2].text, "[holding back and counting lines like \"Disconnecting IP address of 127.0.0.2\"]");
    EXPECT_EQ(lines[3].text, "[holding back and counting lines like \"New client connected. IP = 127.0.0.2\"]");

    now += 5.0;
    Connect("127.0.0.2");
    EXPECT_EQ(Warbles(), 2);
    EXPECT_EQ(lines.size(), 4u);

    now += 60.0;
    table->FlushLog();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4].text, "Disconnecting IP address of 127.0.0.2 [repeated 49 more times within 60 s]");
    EXPECT_EQ(lines[5].text,
              "New client connected. IP = 127.0.0.2 [repeated 49 more times within 60 s]\r\nNOT ALLOWED TO CONNECT.  "
              "DISCONNECTING");
    EXPECT_EQ(Accounted(), 2 * 51);
}

// An allowed peer that connects and goes again and again: a few lines a minute, then the count.
TEST_F(ClientTableTest, AnAllowedPeerThatReconnectsWritesAFewLinesAMinute)
{
    Make();
    for (int i = 0; i < 30; ++i) {
        auto [c, s] = Connect();
        ::close(c);
        peers.pop_back();
        Arrived(s);
        table->OnReadable(s);
    }
    EXPECT_EQ(table->ClientCount(), 0);
    EXPECT_EQ(Exactly("New client connected. IP = 127.0.0.1"), 5);
    EXPECT_EQ(Exactly("Disconnecting IP address of 127.0.0.1"), 5);
    table->Close();  // the end of the run writes what was held back
    EXPECT_EQ(Exactly("New client connected. IP = 127.0.0.1 [repeated 24 more times within 60 s]"), 1);
    EXPECT_EQ(Exactly("Disconnecting IP address of 127.0.0.1 [repeated 24 more times within 60 s]"), 1);
    EXPECT_EQ(Accounted(), 60);
}

namespace {

// A request that runs a pass of its own, as a nested event loop would, and one that ends the table.
class NestedPassTest : public ClientTableTest {
protected:
    void OnBlock(int32_t n, const uint8_t* b) override
    {
        ClientTableTest::OnBlock(n, b);
        if (nested)
            table->ProcessPass();
        if (endTable)
            table.reset();
    }
    bool nested = false;
    bool endTable = false;
};

}  // namespace

TEST_F(NestedPassTest, APassFromInsideARequestWaitsForTheOneUnderIt)
{
    Make(TcpClientTable::Budgets{4, 2});
    auto [c, s] = Connect();
    const std::string big(1460, 'x');
    Send(c, big + big + "END");
    Arrived(s);
    table->OnReadable(s);
    ASSERT_EQ(table->QueuedBlocks(), 3u);
    nested = true;
    table->ProcessPass();
    EXPECT_EQ(blocks.size(), 2u) << "one request at a time, two a pass";
    EXPECT_EQ(host.passes, 2);
    nested = false;
    endTable = true;
    table->ProcessPass();  // the table goes under its own pass
    EXPECT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks.back(), "END");
}

// 900 refused connects from 300 addresses: the refusal lines of all addresses share one budget
// a minute for each of their two kinds, however many addresses push each other out of the
// limiter; the counts written when the minute has passed, with the lines written, account for
// every refusal (two lines each), and say how many addresses sent them.
TEST_F(ClientTableTest, RefusalsFromManyAddressesShareOneBudget)
{
    Make();
    for (int round = 0; round < 3; ++round)
        for (int a = 0; a < 300; ++a) {
            const std::string from = "127.1." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1);
            auto [c, s] = Connect(from.c_str());
            ASSERT_TRUE(ClosedByOther(c)) << from;
            ::close(c);
            peers.pop_back();
        }
    EXPECT_LE(lines.size(), 2u * 20u + 2u);   // and the totals' notices
    now += 60.0;
    table->FlushLog();
    EXPECT_LE(lines.size(), 2u * 20u + 4u);
    EXPECT_EQ(Count(" lines from 300 addresses held back within 60 s]"), 2);
    // Each count names its kind by the text its lines carry.
    EXPECT_EQ(Count("New client connected. IP = ... NOT ALLOWED TO CONNECT.  DISCONNECTING ["), 1);
    EXPECT_EQ(Count("Disconnecting IP address of ... ["), 1);
    EXPECT_EQ(Accounted(), 1800);
}

// Every address allowed, 300 of them connecting and leaving: the lines allowed peers cause share
// one budget a minute for all addresses and each kind, like the refused ones, and the counts
// account for every connect and disconnect without showing one peer's line for all.
TEST_F(ClientTableTest, AllowedPeersFromManyAddressesShareOneBudget)
{
    Make({}, "255.255.255.255");
    for (int a = 0; a < 300; ++a) {
        const std::string from = "127.2." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1);
        auto [c, s] = Connect(from.c_str());
        ::close(c);
        peers.pop_back();
        Arrived(s);
        table->OnReadable(s);
    }
    EXPECT_EQ(table->ClientCount(), 0);
    EXPECT_LE(lines.size(), 2u * 40u + 2u);
    now += 60.0;
    table->FlushLog();
    EXPECT_LE(lines.size(), 2u * 40u + 4u);
    EXPECT_EQ(Exactly("New client connected. IP = ... [260 lines from 260 addresses held back within 60 s]"), 1);
    EXPECT_EQ(Exactly("[holding back and counting lines like \"Disconnecting IP address of ...\"]"), 1);
    EXPECT_EQ(Accounted(), 600);
}

// The allowed address is the text the operator reads: four plain decimal numbers let in that
// one peer; the forms the classic conversion also reads (octal, hexadecimal, short) let in
// nobody, not even the peer the classic reading names, with one line that says why; only the
// exact wildcard text lets in everyone. Such a peer gets the usual refusal.
TEST_F(ClientTableTest, OnlyThePlainDottedDecimalAddressLetsAPeerIn)
{
    for (const dottedipv4::Case& c : dottedipv4::Cases) {
        const std::string text = c.text;
        lines.clear();
        Make({}, text);
        const bool wildcard = text == "255.255.255.255";
        if (c.ok) {
            EXPECT_TRUE(table->IsAllowedPeer(c.value)) << '"' << text << '"';
            EXPECT_EQ(table->IsAllowedPeer(c.value ^ 1u), wildcard) << '"' << text << '"';
        } else {
            uint32_t classic = 0x7F000001u;
            ParseIpv4Address(text, classic);
            EXPECT_FALSE(table->IsAllowedPeer(classic)) << '"' << text << '"';
            EXPECT_FALSE(table->IsAllowedPeer(0x7F000001u)) << '"' << text << '"';
        }
        EXPECT_EQ(Count("\"" + text + "\" is no dotted-decimal address"), c.ok ? 0 : 1) << '"' << text << '"';
    }
    lines.clear();
    Make({}, "0177.0.0.1");
    auto [c, s] = Connect("127.0.0.1");
    EXPECT_TRUE(ClosedByOther(c));
    EXPECT_EQ(table->ClientCount(), 0);
    EXPECT_EQ(Count("New client connected. IP = 127.0.0.1\r\nNOT ALLOWED TO CONNECT.  DISCONNECTING"), 1);
}

// Allowed clients beyond the cap are closed at connect with one line a minute for all of
// them, while every client there has made an accepted request within the minute; once a
// client has gone, the next one is served.
TEST_F(ClientTableTest, ClientsBeyondTheCapAreClosedAtConnect)
{
    TcpClientTable::Budgets budgets;
    budgets.MaxClients = 3;
    Make(budgets);
    ASSERT_EQ(table->ClientCap(), 3u);
    std::vector<std::pair<int, int>> served;
    for (int i = 0; i < 3; ++i) {
        served.push_back(Connect());
        Send(served.back().first, "STR1");
        Arrived(served.back().second);
        table->OnReadable(served.back().second);
        table->ProcessPass();
    }
    EXPECT_EQ(table->ClientCount(), 3);
    blocks.clear();
    for (int i = 0; i < 4; ++i) {
        auto [c, s] = Connect("127.0.0.1");
        ASSERT_TRUE(ClosedByOther(c)) << i;
    }
    EXPECT_EQ(table->ClientCount(), 3);
    // The program's own decision: bounded by its own kind, a few lines a minute for an address.
    EXPECT_EQ(Exactly("New client connected. IP = 127.0.0.1\r\nTOO MANY CLIENTS.  DISCONNECTING"), 4);
    ::shutdown(served[0].first, SHUT_WR);
    Arrived(served[0].second);
    table->OnReadable(served[0].second);
    EXPECT_EQ(table->ClientCount(), 2);
    auto [c, s] = Connect();
    EXPECT_EQ(table->ClientCount(), 3);
    Send(c, "ATC1");
    Arrived(s);
    table->OnReadable(s);
    table->ProcessPass();
    EXPECT_EQ(blocks, std::vector<std::string>{"ATC1"});
}

// At the cap a client gives way only once it has made no accepted request for a minute,
// counted from its connect when it never made one: a client that only listens to the replies
// is a client too. Of those, one that never made an accepted request goes first, even before
// one silent for longer, then the one silent the longest. Refused bytes are not a request:
// they keep no client its place. Without such a client the newcomer is closed at connect (a
// controller whose PC lost power leaves such a connection behind, and it goes in time).
TEST_F(ClientTableTest, AtTheCapAClientGivesWayOnlyAfterAMinuteWithoutAnAcceptedRequest)
{
    TcpClientTable::Budgets budgets;
    budgets.MaxClients = 3;
    Make(budgets);
    const auto request = [&](int peer, int end, const char* text) {
        Send(peer, text);
        Arrived(end);
        table->OnReadable(end);
        table->ProcessPass();
    };
    auto [a, as] = Connect();
    now += 10.0;
    auto [b, bs] = Connect();
    now += 10.0;
    auto [c, cs] = Connect();  // 1020, never makes a request
    now += 10.0;
    request(a, as, "ATC1");  // 1030
    now += 1.0;
    request(b, bs, "ATC1");  // 1031
    request(c, cs, ";");     // refused: c has still made none
    ASSERT_EQ(blocks.size(), 3u);

    now = 1075.0;  // c: 55 s since its connect
    lines.clear();
    auto [early, earlys] = Connect();
    EXPECT_TRUE(ClosedByOther(early)) << "no client is a minute without an accepted request";
    EXPECT_EQ(table->ClientCount(), 3);
    EXPECT_EQ(host.reading.count(cs), 1u) << "the client that only listens keeps its place";
    EXPECT_EQ(Exactly("New client connected. IP = 127.0.0.1\r\nTOO MANY CLIENTS.  DISCONNECTING"), 1);
    Broadcast(7);
    std::string heard;
    EXPECT_TRUE(tcploop::ReadTo(c, heard, 7)) << "and gets every reply";

    now = 1080.0;  // c: 60 s since its connect; a and b: accepted requests 50 and 49 s ago
    lines.clear();
    auto [d, ds] = Connect();
    EXPECT_TRUE(ClosedAfterItsBytes(c)) << "c made no accepted request in the minute since its connect";
    EXPECT_FALSE(ClosedAfterItsBytes(a, 100));
    EXPECT_FALSE(ClosedAfterItsBytes(b, 100));
    EXPECT_EQ(table->ClientCount(), 3);
    EXPECT_EQ(host.reading.count(cs), 0u);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Disconnecting IP address of 127.0.0.1: no accepted request in the 60 s since its connect, "
                             "gives way to a new client");
    EXPECT_EQ(lines[1].text, "New client connected. IP = 127.0.0.1");
    request(d, ds, "FRQ1");  // 1080
    EXPECT_EQ(blocks.back(), "FRQ1");
    Broadcast(12);
    std::string reply;
    EXPECT_TRUE(tcploop::ReadTo(d, reply, 12)) << "the newcomer is served";

    now = 1090.0;
    request(a, as, ";");   // junk after its last request: a still counts from 1030
    request(a, as, "ATC"); // too short for the processor here too, but taken by this stand-in
    request(b, bs, ";");   // b still counts from 1031
    now = 1095.0;          // b: 64 s since its last accepted request; a: 5 s; d: 15 s
    lines.clear();
    auto [f, fs] = Connect();  // 1095, never makes a request
    EXPECT_TRUE(ClosedAfterItsBytes(b)) << "b gave way";
    EXPECT_FALSE(ClosedAfterItsBytes(a, 100));
    EXPECT_FALSE(ClosedAfterItsBytes(d, 100));
    EXPECT_EQ(table->ClientCount(), 3);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Disconnecting IP address of 127.0.0.1: no accepted request for 64 s, gives way to a new client");

    now = 1170.0;  // a: 80 s since its last accepted request; f: 75 s since its connect; d: 90 s
    request(d, ds, "FRQ1");
    lines.clear();
    auto [g, gs] = Connect();
    EXPECT_TRUE(ClosedAfterItsBytes(f)) << "one that never made an accepted request goes first";
    EXPECT_FALSE(ClosedAfterItsBytes(a, 100));
    EXPECT_FALSE(ClosedAfterItsBytes(d, 100));
    EXPECT_EQ(host.reading.count(gs), 1u);
    (void)earlys;
}

// A crowd that talks without pause (a refused ";" every 20 s each) beside a controller that
// polls every 90 s: newcomers at the cap take the crowd's places, never the controller's, and a
// controller that reconnects gets in; a crowd of idle clients gives way alike.
TEST_F(ClientTableTest, AChattyCrowdNeverTakesASlowControllersPlace)
{
    TcpClientTable::Budgets budgets;
    budgets.MaxClients = 8;
    Make(budgets);
    const auto drain = [&] {
        while (table->QueuedBlocks() > 0)
            table->ProcessPass();
    };
    auto [controller, cs] = Connect();
    Send(controller, "STR1");
    Arrived(cs);
    table->OnReadable(cs);
    drain();
    std::vector<std::pair<int, int>> crowd;
    for (int i = 0; i < 7; ++i)
        crowd.push_back(Connect());
    ASSERT_EQ(table->ClientCount(), 8);
    int newcomers = 0;
    for (int t = 10; t <= 360; t += 10) {
        now = 1000.0 + t;
        if (t % 20 == 0) {
            for (const auto& [peer, end] : crowd) {
                Send(peer, ";");
                Arrived(end);
                table->OnReadable(end);
            }
            drain();
        }
        if (t % 90 == 0) {
            Send(controller, "STR1");
            Arrived(cs);
            table->OnReadable(cs);
            drain();
        }
        if (t % 90 == 80) {  // the controller's last poll 80 s ago, the crowd's 0 to 20 s
            auto [n, ns] = Connect();
            ++newcomers;
            EXPECT_EQ(host.reading.count(ns), 1u) << "the newcomer at " << t << " s is served";
            EXPECT_EQ(table->ClientCount(), 8) << t;
            EXPECT_FALSE(ClosedAfterItsBytes(controller, 50)) << "the controller gave way at " << t << " s";
            // The newcomer joins the crowd.
            crowd.push_back({n, ns});
            crowd.erase(std::remove_if(crowd.begin(), crowd.end(),
                                       [&](const std::pair<int, int>& p) { return host.reading.count(p.second) == 0; }),
                        crowd.end());
            ASSERT_EQ(crowd.size(), 7u) << t;
        }
    }
    EXPECT_EQ(newcomers, 4);
    EXPECT_EQ(Count("s since its connect, gives way to a new client"), newcomers);
    EXPECT_EQ(Count("TOO MANY CLIENTS"), 0);
    Broadcast(5);
    std::string reply;
    EXPECT_TRUE(tcploop::ReadTo(controller, reply, 5)) << "the controller is served";

    // The controller's PC restarted with its old connection left behind: it connects again, and
    // a crowd member makes room.
    auto [back, bs] = Connect();
    ASSERT_EQ(table->ClientCount(), 8);
    Send(back, "STR1");
    Arrived(bs);
    table->OnReadable(bs);
    drain();
    EXPECT_EQ(blocks.back(), "STR1");
    EXPECT_EQ(host.reading.count(bs), 1u);
}

// Clients that come and go at the cap cannot fill the log: the lines of those that give way
// share the allowed peers' budget.
TEST_F(ClientTableTest, ClientsGivingWayWriteAFewLinesAMinute)
{
    TcpClientTable::Budgets budgets;
    budgets.MaxClients = 40;
    Make(budgets);
    for (int i = 0; i < 40; ++i)
        Connect();
    now += 61.0;
    for (int i = 0; i < 40; ++i)
        Connect();
    EXPECT_EQ(table->ClientCount(), 40);
    const int written = Count("gives way to a new client");
    EXPECT_GE(written, 1);
    EXPECT_LE(written, 5);
}

// The program's own decisions about clients are bounded by their own kind, the text of their
// lines: with the budget of the connects for the minute used, the line of the client that gave
// way is still written, and the connects' count says how many lines from how many addresses it
// held, showing no peer's line as if it stood for all.
TEST_F(ClientTableTest, TheProgramsDecisionsAreWrittenWhenThePeersBudgetIsUsed)
{
    TcpClientTable::Budgets budgets;
    budgets.MaxClients = 2;
    budgets.PeerLinesPerMinute = 1;
    Make(budgets, TcpClientTable::AnyAddress);
    auto [a, as] = Connect("127.0.0.1");
    auto [b, bs] = Connect("127.0.0.2");  // its connect line held: the minute's one was a's

    now += 65.0;  // a fresh minute for the peers' lines, used up by b going and another coming
    ::shutdown(b, SHUT_WR);
    Arrived(bs);
    table->OnReadable(bs);
    auto [e, es] = Connect("127.0.0.5");
    auto [d, ds] = Connect("127.0.0.6");  // at the cap: a, silent since its connect, gives way
    EXPECT_TRUE(ClosedAfterItsBytes(a));
    int gaveWay = 0;
    for (const Line& l : lines)
        gaveWay += l.text.rfind("Disconnecting IP address of 127.0.0.1: ", 0) == 0 &&
                   l.text.find(", gives way to a new client") != std::string::npos;
    EXPECT_EQ(gaveWay, 1);
    EXPECT_EQ(Count("127.0.0.6"), 0) << "held by the peers' budget";
    table->Close();
    // b's connect in the first minute, d's in the second.
    EXPECT_EQ(Exactly("New client connected. IP = ... [1 line from 1 address held back within 60 s]"), 2);
    // a, b, e and d connected, b went, a gave way.
    EXPECT_EQ(Accounted(), 6);
    (void)as, (void)es, (void)ds, (void)e, (void)d;
}

// Every connection the table takes is probed by the system once quiet, so a peer that is gone
// without a close (power or network lost) is found dead within two minutes.
TEST_F(ClientTableTest, EveryClientIsProbedSoADeadPeerIsFoundWithinTwoMinutes)
{
    Make();
    auto [c, s] = Connect();
    int on = 0, idle = 0, interval = 0, probes = 0;
    socklen_t n = sizeof(int);
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, &n), 0);
    ASSERT_EQ(::getsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &n), 0);
    ASSERT_EQ(::getsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &n), 0);
    ASSERT_EQ(::getsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, &n), 0);
    EXPECT_NE(on, 0);
    EXPECT_GT(probes, 0);
    EXPECT_LE(idle + interval * probes, 120) << idle << " + " << interval << " x " << probes;
    (void)c;
}

// The cap never takes more than a quarter of the descriptors the process may open, so peers
// cannot take those the program needs for its own files; below that the budget is the cap.
TEST_F(ClientTableTest, TheClientCapIsAtMostAQuarterOfTheDescriptorLimit)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const struct {
        rlim_t limit;
        size_t cap;
    } cases[] = {{128, 32}, {130, 32}, {200, 50}, {256, 64}, {1000, 64}};
    for (const auto& c : cases) {
        if (own.rlim_max != RLIM_INFINITY && c.limit > own.rlim_max)
            continue;
        rlimit lowered = own;
        lowered.rlim_cur = c.limit;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        Make();
        ::setrlimit(RLIMIT_NOFILE, &own);
        EXPECT_EQ(table->ClientCap(), c.cap) << c.limit;
    }
    TcpClientTable::Budgets budgets;
    budgets.MaxClients = 10;
    Make(budgets);
    EXPECT_EQ(table->ClientCap(), 10u);
}

// Two clients that stop reading, one long before the other: when their unsent bytes together
// pass the budget for all, the one furthest behind is dropped, though each is within its own.
// The drop is the program's decision: its line is written though the peers' lines of the
// minute are used up.
TEST_F(ClientTableTest, TheClientFurthestBehindGoesWhenAllTogetherHoldTooMuch)
{
    TcpClientTable::Budgets budgets;
    budgets.MaxUnsentBytesTotal = 64 * 1024;
    budgets.PeerLinesPerMinute = 1;
    Make(budgets);
    auto [y, ys] = Connect();  // first in every broadcast
    auto [x, xs] = Connect();
    SmallBuffers(y, ys);
    SmallBuffers(x, xs);
    size_t maxUnsent = 0;
    for (int round = 0; round < 60; ++round) {
        Broadcast(1024);
        maxUnsent = std::max(maxUnsent, table->UnsentBytes());
        if (round < 30) {  // y keeps up for a while; x never reads
            ReadAvailable(y);
            if (host.writing[ys])
                table->OnWritable(ys);
        }
    }
    EXPECT_LE(maxUnsent, budgets.MaxUnsentBytesTotal);
    EXPECT_TRUE(ClosedAfterItsBytes(x)) << "x was dropped";
    EXPECT_EQ(host.reading.count(xs), 0u);
    EXPECT_FALSE(ClosedAfterItsBytes(y, 200)) << "y, less far behind, stays";
    EXPECT_EQ(host.reading.count(ys), 1u);
    EXPECT_EQ(table->ClientCount(), 1);
    EXPECT_EQ(Exactly("Abonormal Client drop out from 127.0.0.1: its replies left unsent are over the budget"), 1);
}

// Five clients gone with a reset: the reply that finds them all gone logs each and pauses once.
// A reply that every client takes makes no pause, before the failures or after them.
TEST_F(ClientTableTest, AReplyThatFailsForManyClientsPausesOnce)
{
    Make();
    auto [keeps, keepsEnd] = Connect();
    Broadcast(100);
    Broadcast(100);
    EXPECT_EQ(host.pauses, 0) << "a pause after a reply every client took";
    std::vector<int> ends;
    for (int i = 0; i < 5; ++i) {
        auto [c, s] = Connect();
        const linger reset{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(c);
        peers.pop_back();
        ends.push_back(s);
    }
    for (int s : ends)
        Arrived(s);
    Broadcast(100);
    EXPECT_EQ(table->ClientCount(), 1);
    EXPECT_EQ(Count("Abonormal Client drop out from 127.0.0.1"), 5);
    EXPECT_EQ(host.pauses, 1);
    for (int i = 0; i < 3; ++i)
        Broadcast(100);
    EXPECT_EQ(host.pauses, 1);
    std::string replies;
    EXPECT_TRUE(tcploop::ReadTo(keeps, replies, 600));
    (void)keepsEnd;
}

// A client that stops reading and then catches up: once its unsent bytes have all gone out,
// its write watch is off again (left on, the event loop would spin on a writable socket).
TEST_F(ClientTableTest, TheWriteWatchGoesOffOnceTheUnsentBytesHaveGone)
{
    Make();
    auto [c, s] = Connect();
    SmallBuffers(c, s);
    size_t sent = 0;
    for (int i = 0; i < 40 && table->UnsentBytes() == 0; ++i, sent += 2048)
        Broadcast(2048);
    ASSERT_GT(table->UnsentBytes(), 0u);
    EXPECT_TRUE(host.writing[s]);
    size_t received = 0;
    for (int round = 0; round < 1000 && received < sent; ++round) {
        received += ReadAvailable(c);
        if (host.writing[s])
            table->OnWritable(s);
        pollfd p{c, POLLIN, 0};
        ::poll(&p, 1, 10);
    }
    EXPECT_EQ(received, sent);
    EXPECT_EQ(table->UnsentBytes(), 0u);
    EXPECT_FALSE(host.writing[s]);
}

// Requests that take 30 ms each: a pass hands on two (past 50 ms) and leaves the rest to the
// next pass, whatever its block budget.
class SlowRequestTest : public ClientTableTest {
protected:
    void OnBlock(int32_t n, const uint8_t* b) override
    {
        ClientTableTest::OnBlock(n, b);
        now += 0.03;
    }
};

TEST_F(SlowRequestTest, APassEndsOnceItHasSpentItsTime)
{
    Make(TcpClientTable::Budgets{4, 8});
    auto [a, as] = Connect();
    auto [b, bs] = Connect();
    const std::string big(1460, 'x');
    Send(a, big + big + big + big);
    Send(b, "B1");
    for (int fd : {as, bs}) {
        Arrived(fd);
        table->OnReadable(fd);
    }
    ASSERT_EQ(table->QueuedBlocks(), 5u);
    const int asked = host.passes;
    table->ProcessPass();
    EXPECT_EQ(blocks.size(), 2u);
    EXPECT_EQ(host.passes, asked + 1) << "the rest waits for the next pass";
    table->ProcessPass();
    table->ProcessPass();
    EXPECT_EQ(blocks.size(), 5u);
}

// The listener's close ends every connection at once, not when the table is freed: the files
// the clean-up writes next need descriptors the peers would hold.
TEST_F(ClientTableTest, CloseEndsEveryConnectionAtOnce)
{
    Make();
    auto [a, as] = Connect();
    auto [b, bs] = Connect();
    Send(a, "FRQ1");
    Arrived(as);
    table->OnReadable(as);
    table->Close();
    EXPECT_TRUE(host.reading.empty());
    EXPECT_TRUE(ClosedByOther(a));
    EXPECT_TRUE(ClosedByOther(b));
    EXPECT_EQ(table->ClientCount(), 0);
    table->ProcessPass();
    EXPECT_TRUE(blocks.empty());
}
