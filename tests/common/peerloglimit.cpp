#include "common/core/peerloglimit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/readfile.h"
#include "support/testenv.h"

#include <string>
#include <utility>
#include <vector>

namespace {

struct Written {
    std::string line;
    int32_t code;
};

// A limiter of 3 lines per 10 s window on a clock the test moves.
struct LimiterFixture : ::testing::Test {
    double now = 100.0;
    std::vector<Written> out;
    PeerLogLimiter limiter{PeerLogLimiter::Limits{3, 10.0, 2}, [this] { return now; },
                           [this](const std::string& line, int32_t code) { out.push_back({line, code}); }};
};

}  // namespace

TEST_F(LimiterFixture, AFloodWritesItsFirstLinesThenOneCountedLineAWindow)
{
    for (int i = 0; i < 1000; ++i)
        limiter.Log("10.0.0.9", "refused 10.0.0.9 #" + std::to_string(i), 7);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[2].line, "refused 10.0.0.9 #2");
    // The first held back is told at once, once: a crash before the count leaves this trace.
    EXPECT_EQ(out[3].line, "[holding back and counting lines like \"refused 10.0.0.9 #3\"]");
    EXPECT_EQ(out[3].code, 7);

    now += 10.0;   // the window has passed: the next line brings the count of the held ones first
    EXPECT_TRUE(limiter.Log("10.0.0.9", "refused 10.0.0.9 #1000", 7));
    ASSERT_EQ(out.size(), 6u);
    // The count is the last line held and the 996 others: 3 + 1 + 996 + 1 = the 1001 sent. They
    // differ: the count says how many of the kind, never "repeated".
    EXPECT_EQ(out[4].line, "refused 10.0.0.9 #999 [996 more lines like this held back within 10 s]");
    EXPECT_EQ(out[4].code, 7);
    EXPECT_EQ(out[5].line, "refused 10.0.0.9 #1000");
}

TEST_F(LimiterFixture, KeysHaveTheirOwnBudgets)
{
    for (int i = 0; i < 5; ++i) {
        limiter.Log("a", "from a", 1);
        limiter.Log("b", "from b", 2);
    }
    EXPECT_EQ(out.size(), 8u);   // three each, and each one's notice
}

TEST_F(LimiterFixture, FlushWritesTheCountOnlyOnceTheWindowHasPassed)
{
    for (int i = 0; i < 5; ++i)
        limiter.Log("a", "junk", 1);
    limiter.Flush();
    EXPECT_EQ(out.size(), 4u);
    now += 10.0;
    limiter.Flush();
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out.back().line, "junk [repeated 1 more time within 10 s]");
    limiter.Flush();
    EXPECT_EQ(out.size(), 5u);
    // The key starts afresh after its flush.
    EXPECT_TRUE(limiter.Log("a", "junk", 1));
}

TEST_F(LimiterFixture, AKeyPushedOutOfTheTableKeepsItsCountAndFlushAllWritesTheRest)
{
    for (int i = 0; i < 4; ++i)
        limiter.Log("a", "from a", 1);
    now += 1.0;
    limiter.Log("b", "from b", 2);
    limiter.Log("c", "from c", 3);   // the table holds two keys: a, the oldest, goes with its count
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[3].line, "[holding back and counting lines like \"from a\"]");
    EXPECT_EQ(out[5].line, "from a");   // the one it held: a line that stands for itself
    EXPECT_EQ(out[6].line, "from c");
    for (int i = 0; i < 4; ++i)
        limiter.Log("c", "from c", 3);
    limiter.FlushAll();
    EXPECT_EQ(out.back().line, "from c [repeated 1 more time within 10 s]");
}

// A total of 4 lines a window for all keys of a kind: keys that push each other out of the
// two-key table still write no more than the total, and the line that ends the window carries
// the exact count of every line held back, counts of evicted keys included, and from how many
// addresses; it shows no peer's line, as none stands for the others.
TEST(PeerLogLimiterTotal, ManyKeysShareOneBudgetAndTheCountsStayExact)
{
    double now = 100.0;
    std::vector<Written> out;
    PeerLogLimiter limiter{PeerLogLimiter::Limits{1, 10.0, 2, 4}, [&] { return now; },
                           [&](const std::string& line, int32_t code) { out.push_back({line, code}); }};
    for (int round = 0; round < 3; ++round)
        for (int k = 0; k < 100; ++k)
            limiter.Log("10.0.0." + std::to_string(k) + "\nRefused client : ", "refused peer " + std::to_string(k), 9);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].line, "refused peer 0");
    EXPECT_EQ(out[4].line, "[holding back and counting lines like \"Refused client\"]");
    now += 10.0;
    limiter.Flush();
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[5].line, "Refused client [296 lines from 100 addresses held back within 10 s]");
    EXPECT_EQ(out[5].code, 9);
    // A new window has its own total.
    EXPECT_TRUE(limiter.Log("10.0.0.0\nRefused client : ", "refused peer 0", 9));
    limiter.FlushAll();
    EXPECT_EQ(out.size(), 7u);
}

// Each kind has its own total: a flood of one kind from many addresses leaves another kind's
// lines (a controller's refusal) written.
TEST(PeerLogLimiterTotal, AFloodOfOneKindLeavesTheOtherKindsWritten)
{
    double now = 100.0;
    std::vector<Written> out;
    PeerLogLimiter limiter{PeerLogLimiter::Limits{5, 60.0, 64, 4}, [&] { return now; },
                           [&](const std::string& line, int32_t code) { out.push_back({line, code}); }};
    for (int k = 0; k < 40; ++k)
        limiter.Log("127.0.0." + std::to_string(k + 2) + "\nToo short", "TCP Message Length too short : ;", 255);
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(limiter.Log("127.0.0.1\nInvalid", "TCP Message INVALID Request : XYZ" + std::to_string(i), 255));
    limiter.FlushAll();
    ASSERT_EQ(out.size(), 4u + 1u + 3u + 1u);
    EXPECT_EQ(out[5].line, "TCP Message INVALID Request : XYZ1");
    EXPECT_EQ(out[8].line, "Too short [36 lines from 36 addresses held back within 60 s]");
}

// A key's count that the total holds back adds every line it stands for to the total's count,
// and the end of a run writes the total's count whether or not its window has passed.
TEST(PeerLogLimiterTotal, AHeldCountWeighsItsLinesAndTheEndWritesTheTotal)
{
    double now = 100.0;
    std::vector<Written> out;
    PeerLogLimiter limiter{PeerLogLimiter::Limits{1, 10.0, 2, 2}, [&] { return now; },
                           [&](const std::string& line, int32_t code) { out.push_back({line, code}); }};
    for (int i = 0; i < 4; ++i)
        limiter.Log("a", "from a", 1);   // one written, three held
    // The notice of a's first held line was the total's second line.
    limiter.Log("b", "from b", 2);       // held by the total, which says so once
    limiter.Log("c", "from c", 3);       // a goes, its count of 3 held by the total; c's line too
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].line, "[holding back and counting lines like \"from a\"]");
    EXPECT_EQ(out[2].line, "[holding back and counting lines like \"Peer lines\"]");
    limiter.FlushAll();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[3].line, "Peer lines [5 lines from 3 addresses held back within 10 s]");
    EXPECT_EQ(out[3].code, 3);
}

// Two lines given as a pair weigh one line in a budget, are written or held together, and their count goes
// on the second line; a pair of one text is "repeated".
TEST(PeerLogLimiterPairs, APairIsWrittenOrHeldTogether)
{
    double now = 100.0;
    std::vector<Written> single;
    std::vector<std::pair<Written, Written>> pairs;
    PeerLogLimiter limiter{
        PeerLogLimiter::Limits{2, 10.0, 4}, [&] { return now; },
        [&](const std::string& line, int32_t code) { single.push_back({line, code}); },
        [&](const std::string& first, int32_t firstCode, const std::string& second, int32_t secondCode) {
            pairs.push_back({{first, firstCode}, {second, secondCode}});
        }};
    for (int i = 0; i < 5; ++i)
        limiter.LogPair("peer\nTC", "TCP TC Not In Valid Range", 3,
                        "TCP Message INVALID Command Request For This Receiver : ATC3=9", 255);
    limiter.FlushAll();
    ASSERT_EQ(single.size(), 1u);   // the notice of the first held: one line, naming the refusal
    EXPECT_EQ(single[0].line,
              "[holding back and counting lines like \"TCP Message INVALID Command Request For This Receiver : ATC3=9\"]");
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[2].first.line, "TCP TC Not In Valid Range");
    EXPECT_EQ(pairs[2].first.code, 3);
    EXPECT_EQ(pairs[2].second.line,
              "TCP Message INVALID Command Request For This Receiver : ATC3=9 [repeated 2 more times within 10 s]");
    EXPECT_EQ(pairs[2].second.code, 255);
}

// Pairs from many addresses beyond the kind's total: each counts as its two lines, in a key's
// count and in the total's, so the lines written and the count add up to the lines sent: of
// 14 pairs from 8 addresses, one written and the notice of the first held use the total, and
// the count stands for the other 26 lines.
TEST(PeerLogLimiterPairs, ATotalCountsEachPairAsItsTwoLines)
{
    double now = 100.0;
    std::vector<Written> single;
    std::vector<std::pair<Written, Written>> pairs;
    PeerLogLimiter limiter{
        PeerLogLimiter::Limits{1, 10.0, 64, 2}, [&] { return now; },
        [&](const std::string& line, int32_t code) { single.push_back({line, code}); },
        [&](const std::string& first, int32_t firstCode, const std::string& second, int32_t secondCode) {
            pairs.push_back({{first, firstCode}, {second, secondCode}});
        }};
    for (int k = 0; k < 8; ++k)
        for (int i = 0; i < (k == 0 ? 7 : 1); ++i)
            limiter.LogPair("10.0.0." + std::to_string(k) + "\nTCP TC Not In Valid Range", "TCP TC Not In Valid Range", 3,
                            "TCP Message INVALID Command Request For This Receiver : ATC3=" + std::to_string(9 + i), 255);
    limiter.FlushAll();
    ASSERT_EQ(pairs.size(), 1u);
    ASSERT_EQ(single.size(), 3u);   // the key's notice, the total's, its count
    EXPECT_EQ(single[2].line, "TCP TC Not In Valid Range [26 lines from 8 addresses held back within 10 s]");
    EXPECT_EQ(single[2].code, 255);
}

// The count of pairs of differing texts is of lines: the pair shown and the lines beside it.
TEST(PeerLogLimiterPairs, ACountOfDifferingPairsIsOfTheirLines)
{
    double now = 100.0;
    std::vector<std::pair<Written, Written>> pairs;
    PeerLogLimiter limiter{
        PeerLogLimiter::Limits{1, 10.0, 4}, [&] { return now; }, [](const std::string&, int32_t) {},
        [&](const std::string& first, int32_t firstCode, const std::string& second, int32_t secondCode) {
            pairs.push_back({{first, firstCode}, {second, secondCode}});
        }};
    for (int i = 0; i < 4; ++i)
        limiter.LogPair("peer\nTC", "TCP TC Not In Valid Range", 3,
                        "TCP Message INVALID Command Request For This Receiver : ATC3=" + std::to_string(9 + i), 255);
    limiter.FlushAll();
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1].second.line,
              "TCP Message INVALID Command Request For This Receiver : ATC3=12 [4 more lines like these held back within 10 s]");
}

// Through the process log, where the counts travel as values: twelve refused items of one
// client (XYZ1 to XYZ8, then XYZ1 to XYZ4) read as twelve lines, the five written, the count
// standing for itself and six more, and the notice standing for none.
TEST(PeerLogLimiterToTheLog, TheLinesAndTheCountAddUpToWhatWasSent)
{
    ASSERT_EQ(::chdir(testenv::Root().c_str()), 0);
    double now = 100.0;
    StartLogging(false, "1", nullptr, "limited", nullptr, "limited");
    ASSERT_NE(ErrorLog, nullptr);
    const std::string file = ErrorLog->FileName();
    {
        PeerLogLimiter limiter{PeerLogLimiter::Limits{5, 60.0, 64, 40}, [&] { return now; }};
        for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4})
            limiter.Log("127.0.0.1\nINVALID", "TCP Message INVALID Request : XYZ" + std::to_string(i), 255);
        now += 60.0;
        limiter.Flush();
    }
    EndLogging(false);
    std::vector<std::string> items;
    std::string text = support::ReadFile(file);
    for (size_t from = 0, end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2) {
        const std::string line = text.substr(from, end - from);
        if (line.find("INVALID Request") != std::string::npos)
            items.push_back(line.substr(29));
    }
    const std::vector<std::string> expected = {
        "TCP Message INVALID Request : XYZ1",
        "TCP Message INVALID Request : XYZ2",
        "TCP Message INVALID Request : XYZ3",
        "TCP Message INVALID Request : XYZ4",
        "TCP Message INVALID Request : XYZ5",
        "[holding back and counting lines like \"TCP Message INVALID Request : XYZ6\"]",
        "TCP Message INVALID Request : XYZ4 [6 more lines like this held back within 60 s]",
    };
    EXPECT_EQ(items, expected);
}
