// The real Qm48V3 on the card model answering remote control over loopback: every stream
// queried, set up and read back, a refused peer that gets nothing, and 64 clients at once while
// the program's status poll keeps running.
#include "receiver/hwdataarea.h"
#include "support/testenv.h"
#include "support/readfile.h"
#include "support/tcpclientloop.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using support::ReadFile;

// One request and its whole reply: the protocol has no terminator, so the reply is what came
// until the line stayed quiet for a moment.
std::string Ask(int fd, const std::string& request)
{
    std::string reply;
    EXPECT_TRUE(tcploop::SendAll(fd, request)) << request;
    EXPECT_TRUE(tcploop::ReadTo(fd, reply, 1)) << request;
    while (tcploop::ReadTo(fd, reply, reply.size() + 1, 150)) {
    }
    return reply;
}

std::vector<std::string> Entries(const std::string& reply)
{
    std::vector<std::string> out;
    std::stringstream s(reply);
    std::string e;
    while (std::getline(s, e, ';'))
        out.push_back(e);
    return out;
}

class Qm48V3Remote : public testing::Test {
protected:
    void SetUp() override
    {
        port = tcploop::FreePort();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(program.Start(testenv::BinDir() + "/Qm48V3", testenv::Root(), port, "127.0.0.1"));
        ASSERT_TRUE(tcploop::WaitFor(10000, [&] { return (fd = tcploop::Connect(port)) >= 0; }))
            << ReadFile(testenv::Root() + "/SYSTEM/ERLOGS/Qm48V3.Log");
    }
    void TearDown() override
    {
        if (fd >= 0)
            ::close(fd);
        EXPECT_EQ(program.Stop(), 0);
    }
    double PollTime(int32_t stream)
    {
        double v = 0.0;
        program.server.ReadDataArea(hwdata::PollTimeOffset(stream), &v, sizeof v);
        return v;
    }

    tcploop::Qm48V3WithRemote program;
    uint16_t port = 0;
    int fd = -1;
};

}  // namespace

TEST_F(Qm48V3Remote, TunesSetsUpAndQueriesEveryStream)
{
    for (int s = 1; s <= 8; ++s) {
        const std::string n = std::to_string(s);
        const auto before = Entries(Ask(fd, "FRQ" + n + ";ATC" + n + ";IFB" + n + ";ALP" + n + ";STR" + n));
        ASSERT_EQ(before.size(), 5u) << s;
        const char* names[] = {"FRQ", "ATC", "IFB", "ALP", "STR"};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(before[i].substr(0, 5), names[i] + n + "=") << before[i];
        const std::string freq = before[0].substr(5);
        const std::string tc = s % 2 ? "2" : "5";
        const auto set = Entries(Ask(fd, "FRQ" + n + "=" + freq + ";ATC" + n + "=" + tc + ";ALP" + n + "=3;ATC" + n));
        ASSERT_EQ(set.size(), 4u);
        EXPECT_EQ(set[0], "\x06") << s;
        EXPECT_EQ(set[1], "\x06");
        EXPECT_EQ(set[2], "\x06");
        EXPECT_EQ(set[3], before[1]);  // answered from before the request
        const auto after = Entries(Ask(fd, "ATC" + n + ";ALP" + n + ";FRQ" + n));
        ASSERT_EQ(after.size(), 3u);
        EXPECT_EQ(after[0], "ATC" + n + "=" + tc);
        EXPECT_EQ(after[1], "ALP" + n + "=3");
        EXPECT_NEAR(std::stod(after[2].substr(5)), std::stod(freq), 0.05) << after[2];
    }
    // A stream the program does not have, and a malformed item.
    EXPECT_EQ(Ask(fd, "FRQ9;XYZ1"), "\x15;\x15");
    const std::string log = ReadFile(testenv::Root() + "/SYSTEM/ERLOGS/Qm48V3.Log");
    EXPECT_NE(log.find("Socket Listening for Clients."), std::string::npos);
    EXPECT_NE(log.find("TCP Message INVALID Request : XYZ1"), std::string::npos);
}

TEST_F(Qm48V3Remote, ARefusedPeerGetsNothingAndChangesNothing)
{
    const int other = tcploop::Connect(port, "127.0.0.2");
    ASSERT_GE(other, 0);
    tcploop::SendAll(other, "ATC1=7");
    std::string got;
    EXPECT_TRUE(tcploop::ReadUntilClosed(other, got, 10000));
    EXPECT_EQ(got, "");
    ::close(other);
    EXPECT_NE(Ask(fd, "ATC1"), "ATC1=7");
    const std::string log = ReadFile(testenv::Root() + "/SYSTEM/ERLOGS/Qm48V3.Log");
    EXPECT_NE(log.find("New client connected. IP = 127.0.0.2"), std::string::npos);
    EXPECT_NE(log.find("NOT ALLOWED TO CONNECT.  DISCONNECTING"), std::string::npos);
}

// 64 clients at once, each sending in turn: every client receives every reply, and the
// program's status poll runs on meanwhile.
TEST_F(Qm48V3Remote, SixtyFourClientsGetEveryReplyWhileThePollRuns)
{
    const std::string reply = Ask(fd, "ATC1=4;ATC1");
    ASSERT_EQ(Entries(reply).size(), 2u);
    std::vector<int> clients{fd};
    for (int i = 1; i < 64; ++i) {
        const int c = tcploop::Connect(port);
        ASSERT_GE(c, 0);
        clients.push_back(c);
    }
    // Connected is not yet accepted: a round trip on the last one shows every socket is served.
    std::vector<std::string> got(clients.size());
    got.back() = Ask(clients.back(), "ATC1");
    ASSERT_EQ(got.back(), "ATC1=4");
    for (size_t i = 0; i + 1 < clients.size(); ++i)
        ASSERT_TRUE(tcploop::ReadTo(clients[i], got[i], 6));
    const double pollBefore = PollTime(0);
    constexpr int Rounds = 20;
    for (int r = 0; r < Rounds; ++r) {
        // One request per client per round, so no two of a client's requests meet in one read.
        for (const int c : clients)
            ASSERT_TRUE(tcploop::SendAll(c, "ATC1"));
        for (size_t i = 0; i < clients.size(); ++i)
            ASSERT_TRUE(tcploop::ReadTo(clients[i], got[i], 6 + size_t{64} * 6 * (r + 1))) << r << " " << i;
    }
    for (const std::string& g : got) {
        ASSERT_EQ(g.size(), 6u + 64u * 6u * Rounds);
        EXPECT_EQ(g.find_first_not_of("ATC1=4"), std::string::npos);
    }
    EXPECT_TRUE(tcploop::WaitFor(3000, [&] { return PollTime(0) > pollBefore; })) << pollBefore;
    for (size_t i = 1; i < clients.size(); ++i)
        ::close(clients[i]);
}
