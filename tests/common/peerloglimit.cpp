#include "common/core/peerloglimit.h"

#include <gtest/gtest.h>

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
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].line, "refused 10.0.0.9 #2");

    now += 10.0;   // the window has passed: the next line brings the count of the held ones first
    EXPECT_TRUE(limiter.Log("10.0.0.9", "refused 10.0.0.9 #1000", 7));
    ASSERT_EQ(out.size(), 5u);
    // The lines held back differ: the count says how many of the kind, never "repeated".
    EXPECT_EQ(out[3].line, "refused 10.0.0.9 #999 [997 more lines like this held back within 10 s]");
    EXPECT_EQ(out[3].code, 7);
    EXPECT_EQ(out[4].line, "refused 10.0.0.9 #1000");
}

TEST_F(LimiterFixture, KeysHaveTheirOwnBudgets)
{
    for (int i = 0; i < 5; ++i) {
        limiter.Log("a", "from a", 1);
        limiter.Log("b", "from b", 2);
    }
    EXPECT_EQ(out.size(), 6u);
}

TEST_F(LimiterFixture, FlushWritesTheCountOnlyOnceTheWindowHasPassed)
{
    for (int i = 0; i < 5; ++i)
        limiter.Log("a", "junk", 1);
    limiter.Flush();
    EXPECT_EQ(out.size(), 3u);
    now += 10.0;
    limiter.Flush();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out.back().line, "junk [repeated 2 more times within 10 s]");
    limiter.Flush();
    EXPECT_EQ(out.size(), 4u);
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
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[4].line, "from a [repeated 1 more times within 10 s]");
    EXPECT_EQ(out[5].line, "from c");
    for (int i = 0; i < 4; ++i)
        limiter.Log("c", "from c", 3);
    limiter.FlushAll();
    EXPECT_EQ(out.back().line, "from c [repeated 2 more times within 10 s]");
}

// A total of 4 lines a window for all keys: keys that push each other out of the two-key table
// still write no more than the total, and the line that ends the window carries the exact
// count of every line held back, counts of evicted keys included.
TEST(PeerLogLimiterTotal, ManyKeysShareOneBudgetAndTheCountsStayExact)
{
    double now = 100.0;
    std::vector<Written> out;
    PeerLogLimiter limiter{PeerLogLimiter::Limits{1, 10.0, 2, 4}, [&] { return now; },
                           [&](const std::string& line, int32_t code) { out.push_back({line, code}); }};
    for (int round = 0; round < 3; ++round)
        for (int k = 0; k < 100; ++k)
            limiter.Log("peer " + std::to_string(k), "refused peer " + std::to_string(k), 9);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].line, "refused peer 0");
    now += 10.0;
    limiter.Flush();
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[4].line, "refused peer 99 [296 more lines held back within 10 s]");
    EXPECT_EQ(out[4].code, 9);
    // A new window has its own total.
    EXPECT_TRUE(limiter.Log("peer 0", "refused peer 0", 9));
    limiter.FlushAll();
    EXPECT_EQ(out.size(), 6u);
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
    limiter.Log("b", "from b", 2);       // the total's second line
    limiter.Log("c", "from c", 3);       // a goes, its count of 3 held by the total; c's line too
    ASSERT_EQ(out.size(), 2u);
    limiter.FlushAll();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].line, "from c [4 more lines held back within 10 s]");
    EXPECT_EQ(out[2].code, 3);
}

// Two lines given as a pair weigh one line, are written or held together, and their count goes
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
    EXPECT_TRUE(single.empty());
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[2].first.line, "TCP TC Not In Valid Range");
    EXPECT_EQ(pairs[2].first.code, 3);
    EXPECT_EQ(pairs[2].second.line,
              "TCP Message INVALID Command Request For This Receiver : ATC3=9 [repeated 3 more times within 10 s]");
    EXPECT_EQ(pairs[2].second.code, 255);
}
