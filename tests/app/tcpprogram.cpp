// The real Qm48V3 on the card model answering remote control over loopback: every stream
// queried, set up and read back, a refused peer that gets nothing, and 64 clients at once while
// the program's status poll keeps running.
#include "receiver/hwdataarea.h"
#include "support/testenv.h"
#include "support/readfile.h"
#include "support/tcpclientloop.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <signal.h>
#include <sys/wait.h>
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

namespace {

// The lines sent that the log's lines holding `what` stand for: each line itself and the others
// its count names, a summary the lines it counts, a notice none.
int64_t LinesFor(const std::string& log, const std::string& what)
{
    static const std::regex more(R"( \[(?:repeated (\d+) more times|(\d+) more lines like this held back) within \d+ s\])");
    static const std::regex summary(R"( \[(\d+) lines? (?:from (?:over )?\d+ addresse?s? )?held back within \d+ s\])");
    int64_t n = 0;
    for (size_t from = 0, end; (end = log.find("\r\n", from)) != std::string::npos; from = end + 2) {
        const std::string line = log.substr(from, end - from);
        if (line.find(what) == std::string::npos || line.find("[holding back and counting lines like") != std::string::npos)
            continue;
        std::smatch m;
        if (std::regex_search(line, m, more))
            n += 1 + std::stoll(m[1].matched ? m[1].str() : m[2].str());
        else if (std::regex_search(line, m, summary))
            n += std::stoll(m[1]);
        else
            ++n;
    }
    return n;
}

// Ended by SIGTERM, as a station's shut-down does, in the test itself.
class Qm48V3RemoteTerminated : public Qm48V3Remote {
protected:
    void Terminate()
    {
        ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
        int status = 0;
        ASSERT_TRUE(tcploop::WaitFor(20000, [&] { return ::waitpid(program.pid, &status, WNOHANG) == program.pid; }));
        program.pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    void TearDown() override
    {
        if (fd >= 0)
            ::close(fd);
        if (program.pid > 0) {
            EXPECT_EQ(program.Stop(), 0);
        }
    }
};

}  // namespace

// Twelve refused items from one client (XYZ1 to XYZ8, then XYZ1 to XYZ4): the program's log
// reads as twelve refusals, whatever it held back and counted.
TEST_F(Qm48V3RemoteTerminated, RefusedItemsAndTheirCountAddUpInTheLog)
{
    std::string request;
    for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4})
        request += (request.empty() ? "XYZ" : ";XYZ") + std::to_string(i);
    EXPECT_EQ(Entries(Ask(fd, request)).size(), 12u);
    Terminate();
    const std::string log = ReadFile(testenv::Root() + "/SYSTEM/ERLOGS/Qm48V3.Log");
    std::printf("12 refused items: the log stands for %lld\n%s",
                static_cast<long long>(LinesFor(log, "TCP Message INVALID Request : XYZ")),
                [&] {
                    std::string shown;
                    for (size_t at = 0; (at = log.find("INVALID Request : XYZ", at)) != std::string::npos; ++at)
                        shown += "  " + log.substr(at, log.find("\r\n", at) - at) + "\n";
                    return shown;
                }().c_str());
    EXPECT_EQ(LinesFor(log, "TCP Message INVALID Request : XYZ"), 12) << log;
}

// A burst of 600 tunes just before SIGTERM: the library's log stands for exactly 600, and its
// end banner is written once, as itself.
TEST_F(Qm48V3RemoteTerminated, ABurstOfTunesAddsUpAndTheEndBannerStandsAlone)
{
    const std::string freq = Entries(Ask(fd, "FRQ1"))[0].substr(5);
    const int64_t before = LinesFor(ReadFile(testenv::Root() + "/SYSTEM/ERLOGS/Qm48P3_DLL.Log"), "Tuned QM48 to");
    // One tune a request (a request sets a stream once), each waiting for its answer.
    std::string replies;
    for (size_t r = 1; r <= 600; ++r) {
        ASSERT_TRUE(tcploop::SendAll(fd, "FRQ1=" + freq));
        ASSERT_TRUE(tcploop::ReadTo(fd, replies, r)) << r;
    }
    EXPECT_EQ(replies, std::string(600, '\x06'));
    Terminate();
    const std::string log = ReadFile(testenv::Root() + "/SYSTEM/ERLOGS/Qm48P3_DLL.Log");
    const int64_t tunes = LinesFor(log, "Tuned QM48 to") - before;
    size_t counts = 0;
    for (size_t at = 0; (at = log.find("Tuned QM48 to ", at)) != std::string::npos; ++at)
        counts += log.compare(at + 21, 2, " [") == 0;
    std::printf("600 tunes: the library's log stands for %lld, %zu of its lines with a count\n",
                static_cast<long long>(tunes), counts);
    EXPECT_EQ(tunes, 600);
    const size_t last = log.rfind("\r\n", log.size() - 3);
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(log.substr(last + 2 + 29), "--------------------DLL END----------------------\r\n");
    EXPECT_EQ(LinesFor(log, "DLL END"), 1);
}
