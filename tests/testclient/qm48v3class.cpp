// The test client's requests and reply parsing: the texts it sends, how each reply entry is
// classified, counted and stored, and how a received block is cut into entries.
#include "testclient/core/qm48v3class.h"

#include "common/core/moxerrorlog.h"
#include "support/logcapture.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string ACK = "\x06";
const std::string NAK = "\x15";

class ClientProtocol : public testing::Test {
protected:
    void SetUp() override
    {
        logcapture::Clear();
        ErrorLog = new moxerrorlog((testenv::Root() + "/client.Log").c_str(), &logcapture::Echo);
    }
    void TearDown() override
    {
        delete ErrorLog;
        ErrorLog = nullptr;
    }
    bool Parse(const std::string& block) { return client.ParseTcpReply(static_cast<int32_t>(block.size()), block.data()); }

    qm48v3class client{0};
};

TEST_F(ClientProtocol, StartsWithTheDocumentedValues)
{
    EXPECT_EQ(client.StreamIndex, 0);
    EXPECT_EQ(client.InvalidCount + client.AckCount + client.NakCount, 0);
    EXPECT_EQ(client.StrengthDbm, 0.0);
    EXPECT_EQ(client.FreqMhz, 2200.0);
    EXPECT_EQ(client.IfBwIndex + client.AmLpFilterIndex + client.TcIndex, 0);
}

TEST_F(ClientProtocol, BuildsEveryRequestForStreamOne)
{
    struct Case {
        std::string built;
        const char* expected;
    } cases[] = {
        {client.BuildStrengthQuery(), "STR1"},
        {client.BuildQueryAll(), "FRQ1;ATC1;IFB1;ALP1"},
        {client.BuildSetAll(3, 0, 2200.0, 2), "FRQ1=2200.00;IFB1=3;ALP1=0;ATC1=2"},
        {client.BuildSetFreq(2250.5), "FRQ1=2250.50"},
        {client.BuildSetFreq(950.125), "FRQ1=950.13"},
        {client.BuildSetFreq(0.0), "FRQ1=0.00"},
        {client.BuildSetIfBw(3), "IFB1=3"},
        {client.BuildSetIfBw(11), "IFB1=11"},
        {client.BuildSetAmLpFilter(1), "ALP1=1"},
        {client.BuildSetTc(0), "ATC1=0"},
        {client.BuildWindowsCommand(false), "WIN1=0"},
        {client.BuildWindowsCommand(true), "WIN1=1"},
        // Numbers are never cut to a width: the server would apply a value nobody chose.
        {client.BuildSetFreq(12345.67), "FRQ1=12345.67"},
        {client.BuildSetIfBw(123), "IFB1=123"},
        {client.BuildSetAll(100, 0, 12345.67, 1000), "FRQ1=12345.67;IFB1=100;ALP1=0;ATC1=1000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.built, c.expected);
    // Another stream carries its own number.
    EXPECT_EQ(qm48v3class(3).BuildStrengthQuery(), "STR4");
}

TEST_F(ClientProtocol, QueryAnswersAreStoredWithinTheirRanges)
{
    struct Case {
        const char* entry;
        bool stored;
    } cases[] = {
        {"FRQ1=2250.50", true},  {"STR1=-65.30", true}, {"ATC1=7", true},   {"ATC1=8", false},
        {"ATC1=-1", false},      {"IFB1=7", true},      {"IFB1=8", false},  {"ALP1=31", true},
        {"ALP1=32", false},      {"WIN1=0.00", false},  {"XYZ1=5", false},  {"STR1x5", false},
        {"FRQ1=", false},        {"frq1=2200", false},  {"ATC1=1e20", false},
    };
    for (const Case& c : cases) {
        qm48v3class fresh(0);
        EXPECT_EQ(fresh.StoreReplyValue(c.entry), c.stored) << c.entry;
    }
    EXPECT_TRUE(client.StoreReplyValue("ATC1=2.5"));
    EXPECT_EQ(client.TcIndex, 2);  // an exact half goes to the lower integer
    EXPECT_TRUE(client.StoreReplyValue("STR1=x"));
    EXPECT_EQ(client.StrengthDbm, 0.0);  // a value text without a number reads as 0
    EXPECT_TRUE(client.StoreReplyValue("ALP1=31"));
    EXPECT_EQ(client.AmLpFilterIndex, 31);
    EXPECT_TRUE(client.StoreReplyValue("IFB1= 5"));
    EXPECT_EQ(client.IfBwIndex, 5);

    int32_t command = -7;
    double value = 0.0;
    EXPECT_TRUE(client.ParseReplyCommand("WIN1=0.00", command, value));
    EXPECT_EQ(command, 5);
    EXPECT_FALSE(client.ParseReplyCommand("XYZ1=5", command, value));
    EXPECT_EQ(command, 6);
    EXPECT_EQ(value, -1.0);
}

TEST_F(ClientProtocol, EachEntryIsCountedAndTheUnusableOnesLogged)
{
    struct Case {
        std::string entry;
        const char* logText;  // nullptr: no log line
        int invalid, ack, nak;
        bool result;
    } cases[] = {
        {"STR1=-65.30", nullptr, 0, 0, 0, true},
        {ACK, nullptr, 0, 1, 0, true},
        {ACK + "junk", nullptr, 0, 1, 0, true},  // only the first byte is looked at
        {NAK, "TCP Response Message Received a NAK: \\x15", 0, 0, 1, false},
        {"", "TCP Response Message Length too short for ack or nak: ", 1, 0, 0, true},
        {"STR1", "TCP Response Message Length too short for querry : STR1", 1, 0, 0, true},
        {"STR1=", "TCP Response Message Length too short for querry : STR1=", 1, 0, 0, true},
        {"STRx=5", "TCP Response Message Invalid Card Number : STRx=5", 1, 0, 0, true},
        {"STR2=-65.30", "TCP Response Message Not For This Stream : STR2=-65.30", 1, 0, 0, true},
        {"ATC1=8", "TCP Response Message UNKNOWN Querry Response : ATC1=8", 1, 0, 0, true},
        {"WIN1=0.00", "TCP Response Message UNKNOWN Querry Response : WIN1=0.00", 1, 0, 0, true},
        {"XYZ1=5", "TCP Response Message UNKNOWN Querry Response : XYZ1=5", 1, 0, 0, true},
        {"STR1x5", "TCP Response Message UNKNOWN Querry Response : STR1x5", 1, 0, 0, true},
        // Junk from the wire reaches the log with its control bytes escaped.
        {"STR\r\n=5", "TCP Response Message Invalid Card Number : STR\\x0D\\x0A=5", 1, 0, 0, true},
    };
    for (const Case& c : cases) {
        logcapture::Clear();
        qm48v3class fresh(0);
        EXPECT_EQ(fresh.ParseReplyItem(c.entry), c.result) << c.entry;
        EXPECT_EQ(fresh.AckCount, c.ack) << c.entry;
        EXPECT_EQ(fresh.NakCount, c.nak) << c.entry;
        if (c.logText != nullptr) {
            EXPECT_TRUE(logcapture::ContainsWithCode(c.logText, 255)) << c.entry << "\n" << logcapture::Dump();
        } else {
            EXPECT_EQ(logcapture::Dump(), "") << c.entry;
        }
        EXPECT_EQ(fresh.InvalidCount, c.invalid) << c.entry;
    }
}

TEST_F(ClientProtocol, TheDocumentedQueryReplyStoresFourValuesAndCountsNothing)
{
    EXPECT_FALSE(Parse("FRQ1=2250.50;ATC1=3;IFB1=2;ALP1=31"));
    EXPECT_EQ(client.FreqMhz, 2250.5);
    EXPECT_EQ(client.TcIndex, 3);
    EXPECT_EQ(client.IfBwIndex, 2);
    EXPECT_EQ(client.AmLpFilterIndex, 31);
    EXPECT_EQ(client.InvalidCount + client.AckCount + client.NakCount, 0);

    EXPECT_TRUE(Parse(ACK + ";" + NAK));
    EXPECT_EQ(client.AckCount, 1);
    EXPECT_EQ(client.NakCount, 1);
    EXPECT_TRUE(logcapture::ContainsWithCode("TCP Response Message Received a NAK: ", 255));
    client.ClearCounters();
    EXPECT_EQ(client.AckCount + client.NakCount + client.InvalidCount, 0);
    EXPECT_EQ(client.FreqMhz, 2250.5);  // the stored values stay
}

TEST_F(ClientProtocol, BlocksAreCutIntoEntriesAsTheServerCutsRequests)
{
    std::string seventy;
    for (int i = 0; i < 70; ++i)
        seventy += (i == 0 ? "" : ";") + ACK;
    Parse(seventy);
    EXPECT_EQ(client.AckCount, 64);  // entries after the 64th are not looked at

    qm48v3class trailing(0);
    trailing.ParseTcpReply(5, (ACK + ";" + ACK + ";").c_str());
    EXPECT_EQ(trailing.AckCount, 2);  // a trailing ";" adds no entry
    EXPECT_EQ(trailing.InvalidCount, 0);

    qm48v3class doubled(0);
    const std::string twice = "STR1=-60.00;;STR1=-50.00";
    doubled.ParseTcpReply(static_cast<int32_t>(twice.size()), twice.data());
    EXPECT_EQ(doubled.StrengthDbm, -60.0);  // ";;" makes the rest one entry, ";STR1=-50.00"
    EXPECT_EQ(doubled.InvalidCount, 1);

    // The text ends at the first zero byte, and never past the received count.
    const std::string withZero = std::string("STR1=-70.00") + '\0' + ";STR1=-10.00";
    qm48v3class zero(0);
    zero.ParseTcpReply(static_cast<int32_t>(withZero.size()), withZero.data());
    EXPECT_EQ(zero.StrengthDbm, -70.0);
    EXPECT_EQ(zero.InvalidCount, 0);
    const std::string longer = "STR1=-70.00;ATC1=9";
    qm48v3class counted(0);
    counted.ParseTcpReply(11, longer.data());
    EXPECT_EQ(counted.InvalidCount, 0);
}

TEST_F(ClientProtocol, ABlockIsReadOnlyWithinItsCountAndOneBlockSize)
{
    // 1460 bytes without a zero: the entry ends at the 1460th byte; the byte after it would
    // make the time constant 37, out of range.
    std::vector<char> block(1461, ' ');
    const std::string head = "ATC1=";
    std::copy(head.begin(), head.end(), block.begin());
    block[1459] = '3';
    block[1460] = '7';
    EXPECT_FALSE(client.ParseTcpReply(1460, block.data()));
    EXPECT_EQ(client.InvalidCount, 0);
    EXPECT_EQ(client.TcIndex, 3);
    // A count beyond one block is taken as one block; a negative or zero count, or no bytes, reads nothing.
    qm48v3class other(0);
    EXPECT_FALSE(other.ParseTcpReply(100000, block.data()));
    EXPECT_EQ(other.TcIndex, 3);
    qm48v3class none(0);
    EXPECT_FALSE(none.ParseTcpReply(-5, block.data()));
    EXPECT_FALSE(none.ParseTcpReply(0, block.data()));
    EXPECT_FALSE(none.ParseTcpReply(10, nullptr));
    EXPECT_EQ(none.InvalidCount + none.TcIndex, 0);
}

TEST_F(ClientProtocol, TwoRepliesInOneReadOrOneSplitInTwoAreParsedAsTheyCome)
{
    // No framing on the wire: the end of one reply runs into the next one's first entry, whose
    // value is then read up to the first character that cannot continue the number.
    Parse("FRQ1=2250.50;ATC1=3;IFB1=2;ALP1=31STR1=-65.30");
    EXPECT_EQ(client.AmLpFilterIndex, 31);
    EXPECT_EQ(client.StrengthDbm, 0.0);
    EXPECT_EQ(client.InvalidCount, 0);
    // A reply split after "FRQ1=22": the first part stores what it holds, the rest is too short.
    qm48v3class split(0);
    const std::string first = "FRQ1=22";
    const std::string second = "50.50;ATC1=3";
    split.ParseTcpReply(static_cast<int32_t>(first.size()), first.data());
    split.ParseTcpReply(static_cast<int32_t>(second.size()), second.data());
    EXPECT_EQ(split.FreqMhz, 22.0);
    EXPECT_EQ(split.TcIndex, 3);
    EXPECT_EQ(split.InvalidCount, 1);
    EXPECT_TRUE(logcapture::ContainsWithCode("TCP Response Message Length too short for querry : 50.50", 255));
}

TEST_F(ClientProtocol, AFloodOfBadRepliesIsCountedExactlyAndLoggedAtAFixedRate)
{
    double now = 1000.0;
    qm48v3class flooded(0, [&] { return now; });
    std::string block;
    for (int i = 0; i < 64; ++i)
        block += i % 2 == 0 ? "XYZ1=5;" : NAK + ";";
    for (int i = 0; i < 2000; ++i)
        flooded.ParseTcpReply(static_cast<int32_t>(block.size()), block.data());
    // The window's counters are exact; the log holds the first five lines of each kind, and a
    // notice of each that more are held and counted.
    EXPECT_EQ(flooded.InvalidCount, 64000);
    EXPECT_EQ(flooded.NakCount, 64000);
    const std::string unknown = "TCP Response Message UNKNOWN Querry Response : XYZ1=5";
    const std::string nak = "TCP Response Message Received a NAK: \\x15";
    EXPECT_EQ(logcapture::Count(unknown), 6);
    EXPECT_EQ(logcapture::Count(nak), 6);
    EXPECT_EQ(logcapture::Lines().size(), 12u) << logcapture::Dump();

    flooded.FlushReplyLog();  // within the minute: nothing more yet
    EXPECT_EQ(logcapture::Lines().size(), 12u);
    now += 60.0;
    flooded.FlushReplyLog();
    // The count line is one of the 63,995 held, with the others.
    EXPECT_TRUE(logcapture::ContainsWithCode(unknown + " [repeated 63994 more times within 60 s]", 255))
        << logcapture::Dump();
    EXPECT_TRUE(logcapture::ContainsWithCode(nak + " [repeated 63994 more times within 60 s]", 255));
    EXPECT_EQ(logcapture::Lines().size(), 14u);

    // A new minute writes at once again; what the close finds held back is written then.
    logcapture::Clear();
    for (int i = 0; i < 10; ++i)
        flooded.ParseReplyItem("STR2=-65.30");
    EXPECT_EQ(logcapture::Count("TCP Response Message Not For This Stream : STR2=-65.30"), 6);
    flooded.FlushAllReplyLog();
    EXPECT_TRUE(logcapture::Contains("STR2=-65.30 [repeated 4 more times within 60 s]")) << logcapture::Dump();
    EXPECT_EQ(flooded.InvalidCount, 64010);
}

}  // namespace
