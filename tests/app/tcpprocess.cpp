// Remote-control request processing on a recording card access: request text -> reply bytes
// -> what reached the card, the log lines and their rate, the item limit, refusals that leave
// the records alone, and the power-off flags.
#include "app/core/programglobals.h"
#include "app/core/tcpprocessclass.h"
#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "platform/tonesink.h"
#include "support/logcapture.h"
#include "support/testenv.h"
#include "support/tcpcardfake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ACK and NAK written as text in the table below.
std::string Readable(const std::string& reply)
{
    std::string out;
    for (const char c : reply)
        out += c == '\x06' ? std::string("ACK") : c == '\x15' ? std::string("NAK") : std::string(1, c);
    return out;
}

class TcpProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        ErrorLog = new moxerrorlog((testenv::Root() + "/tcp.Log").c_str(), &logcapture::Echo);
        logcapture::Clear();
        platform::SetCurrentToneSink(&tones);
        CreateSpeaker();
        ShutdownWindowsRequested = false;
        RestartWindowsRequested = false;
    }
    void TearDown() override
    {
        DeleteSpeaker();
        platform::SetCurrentToneSink(nullptr);
        delete ErrorLog;
        ErrorLog = nullptr;
        ShutdownWindowsRequested = false;
        RestartWindowsRequested = false;
    }
    std::string Process(const std::string& request, const std::string& peer = {})
    {
        replies.clear();
        processor.ProcessTcpMessage(static_cast<int32_t>(request.size()),
                                    reinterpret_cast<const uint8_t*>(request.data()), peer);
        return replies.empty() ? std::string("<no send>") : Readable(replies.back());
    }
    // Tones and pauses that take time (the speaker's own silence requests take none).
    int Sounds() const
    {
        const auto events = tones.Events();
        return static_cast<int>(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.ms > 0; }));
    }

    platform::RecordingToneSink tones;
    RecordingCardAccess card;
    std::vector<std::string> replies;
    std::vector<std::string> notices;
    double clockNow = 1000.0;   // seconds, for the refusal lines' rate
    PeerLogLimiter refusalLog{PeerLogLimiter::Limits{}, [this] { return clockNow; }};
    tcpprocessclass processor{card,
                              [this](int32_t n, const uint8_t* b) { replies.emplace_back(reinterpret_cast<const char*>(b), n); },
                              [this](const std::string& text, const std::string&) { notices.push_back(text); },
                              &refusalLog};
};

}  // namespace

TEST_F(TcpProcessTest, ProtocolTable)
{
    const struct {
        const char* request;
        const char* reply;
        std::vector<std::string> applied;
    } cases[] = {
        {"FRQ1;ATC1=5;ATC1;XYZ1", "FRQ1=2250.50;ACK;ATC1=3;NAK", {"Tc 0/0 5"}},
        {"FRQ1", "FRQ1=2250.50", {}},
        {"WIN1", "WIN1=0.00", {}},
        {"STR2", "STR2=-65.30", {}},
        {"IFB1;ALP1", "IFB1=2;ALP1=4", {}},
        {"FRQ1=2250.537", "ACK", {"Freq 0/0 2250.50"}},
        {"FRQ1=2250.549", "ACK", {"Freq 0/0 2250.55"}},
        {"FRQ1=2250.996", "ACK", {"Freq 0/0 2251.00"}},
        {"FRQ3=2200", "ACK", {"Freq 1/0 2200.00"}},
        {"FRQ4=2400", "ACK", {"Freq 1/1 2400.00"}},
        {"FRQ1=2199.99", "NAK", {}},
        {"FRQ1=2400.01", "NAK", {}},
        {"ATC1=2.5", "ACK", {"Tc 0/0 2"}},
        {"ATC1=7.5", "ACK", {"Tc 0/0 7"}},
        {"ATC1=-0.4", "ACK", {"Tc 0/0 0"}},
        {"ATC1=-0.5", "NAK", {}},
        {"ATC1=8", "NAK", {}},
        {"ATC1=4294967296", "NAK", {}},
        {"ATC1=abc", "NAK", {}},
        {"ATC1=", "NAK", {}},
        {"ATC1=.5e1", "ACK", {"Tc 0/0 5"}},
        {"FRQ1=.23e4", "ACK", {"Freq 0/0 2300.00"}},
        {"IFB1=7", "ACK", {"Bw 0/0 7"}},
        {"IFB1=5", "NAK", {}},
        {"IFB1=8", "NAK", {}},
        {"ALP2=31", "ACK", {"Alp 0/1 31"}},
        {"ALP2=32", "NAK", {}},
        {"ALP2=-1", "NAK", {}},
        {"STR1=5", "NAK", {}},
        {"frq1", "NAK", {}},
        {"FRQ", "NAK", {}},
        {"FRQX", "NAK", {}},
        {"FRQ9", "NAK", {}},
        {"FRQ0", "FRQ0=2250.50", {}},
        {"FRQ12", "FRQ1=2250.50", {}},
        {"FRQ1;", "FRQ1=2250.50", {}},
        {"FRQ1;;ATC1", "FRQ1=2250.50;NAK", {}},
        {"FRQ1=2300;FRQ1", "ACK;FRQ1=2250.50", {"Freq 0/0 2300.00"}},
        {"ATC1=2;ATC1=5", "ACK;ACK", {"Tc 0/0 5"}},
        {"", "", {}},
        {";", "NAK", {}},
        {"ATC8=1", "ACK", {"Tc 3/1 1"}},
    };
    for (const auto& c : cases) {
        RecordingCardAccess fresh;
        card.calls.clear();
        for (int32_t i = 0; i < MaxCards; ++i)
            card.cards[i] = fresh.cards[i];
        EXPECT_EQ(Process(c.request), c.reply) << c.request;
        EXPECT_EQ(card.calls, c.applied) << c.request;
    }
}

// A value is the number at the start of its text: blanks before it are skipped and the reading
// stops where the number does. A text with no number at its start, or a number beyond the
// double's range, is refused with NAK and reaches neither the card nor the record (read as 0,
// it would set filter 0 or time constant 0 that nobody asked for).
TEST_F(TcpProcessTest, AValueThatHoldsNoNumberIsRefusedAndChangesNothing)
{
    const struct {
        const char* item;   // the setting's text up to its value
        const char* value;  // a value in range, and the call it makes
        const char* call;
    } kinds[] = {
        {"FRQ3=", "2260", "Freq 1/0 2260.00"}, {"ATC3=", "5", "Tc 1/0 5"}, {"IFB3=", "3", "Bw 1/0 3"},
        {"ALP3=", "9", "Alp 1/0 9"},           {"WIN3=", "1", nullptr},
    };
    const std::string nines(400, '9');
    const std::string refused[] = {"abc", "1e400", "-1e400", nines, "1e-400", " ", "\t", "+", "-", ".", "-.",
                                   "e5", ".e1", "x5", "=5", "--5", "+-5", "NaN", "inf"};
    for (const auto& k : kinds) {
        for (const std::string& value : refused) {
            const std::string item = k.item + value;
            RecordingCardAccess fresh;
            card.cards[1] = fresh.cards[1];
            card.calls.clear();
            logcapture::Clear();
            clockNow += 60.0;  // each case in a window of its own
            EXPECT_EQ(Process(item + ";" + std::string(k.item, 4)).substr(0, 4), "NAK;") << item;
            EXPECT_TRUE(card.calls.empty()) << item;
            EXPECT_EQ(std::memcmp(&fresh.cards[1], &card.cards[1], sizeof fresh.cards[1]), 0) << item;
            EXPECT_TRUE(logcapture::ContainsWithCode("TCP Message INVALID Request : " + EscapeNetworkText(item.substr(0, 16)), 255))
                << item << "\n" << logcapture::Dump();
        }
        EXPECT_FALSE(RestartWindowsRequested || ShutdownWindowsRequested) << k.item;
        // The number a text starts with is read; what follows it is not looked at (WIN takes only
        // a text that is the whole number, so its trailing junk is refused by its own check).
        const std::string v = k.value;
        const struct {
            std::string value;
            bool wholeNumber;
        } read[] = {{" " + v, true},    {"\t\r\n " + v, true}, {"+" + v, true},    {v + ".", true},
                    {v + "abc", false}, {v + "e", false},       {v + "e+x", false}, {v + "0e-1", true}};
        for (const auto& r : read) {
            const std::string item = k.item + r.value;
            card.calls.clear();
            RestartWindowsRequested = false;
            const bool taken = k.call != nullptr || r.wholeNumber;
            EXPECT_EQ(Process(item).substr(0, 3), taken ? "ACK" : "NAK") << item;
            if (k.call != nullptr) {
                EXPECT_EQ(card.calls, std::vector<std::string>{k.call}) << item;
            } else {
                EXPECT_EQ(RestartWindowsRequested, taken) << item;
            }
        }
    }
}

// A block cut by the first zero byte: the bytes after it are never read.
TEST_F(TcpProcessTest, RequestEndsAtItsFirstZeroByte)
{
    const std::string block("STR1\0FRQ1", 9);
    EXPECT_EQ(Process(block), "STR1=-65.30");
    // The count bounds the text too: "FRQ1" of which only "FRQ" was received is too short.
    replies.clear();
    processor.ProcessTcpMessage(3, reinterpret_cast<const uint8_t*>("FRQ1"));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Readable(replies[0]), "NAK");
}

TEST_F(TcpProcessTest, RefusalsLogTheirTexts)
{
    Process("ATC1=8");
    EXPECT_TRUE(logcapture::ContainsWithCode("TCP TC Not In Valid Range", 1)) << logcapture::Dump();
    EXPECT_TRUE(logcapture::ContainsWithCode("TCP Message INVALID Command Request For This Receiver : ATC1=8", 255));
    const struct {
        const char* request;
        const char* line;
        int32_t code;
    } cases[] = {
        {"FRQ", "TCP Message Length too short : FRQ", 255},
        {"FRQX", "TCP Message Invalid Card Number : FRQX", 255},
        {"FRQ9", "TCP Message Not That Many Cards In The Machine : FRQ9", 255},
        {"XYZ1", "TCP Message INVALID Request : XYZ1", 255},
        {"STR1=5", "TCP Message INVALID Request : STR1=5", 255},
        {"ATC1=", "TCP Message INVALID Request : ATC1=", 255},
        {"FRQ2=9999", "TCP Freq Not In Valid Range", 2},
        {"IFB3=5", "TCP Not a Valid IFBW Filter Selection", 3},
        {"ALP4=40", "TCP AM Low Pass Filter Not In Valid Range", 4},
        {"WIN1=2", "Windows Command for Shutdown/Restart Invlaid", 1},
        {"WIN1=2", "TCP Message INVALID Command Request For This Receiver : WIN1=2", 255},
    };
    for (const auto& c : cases) {
        logcapture::Clear();
        clockNow += 60.0;   // each case in a window of its own
        Process(c.request);
        EXPECT_TRUE(logcapture::ContainsWithCode(c.line, c.code)) << c.request << "\n" << logcapture::Dump();
    }
}

// Whatever a peer sends, its refusal lines come at a fixed rate: per peer and kind of refusal the
// first lines of a minute in full, the rest as one line with their count when the minute is over.
TEST_F(TcpProcessTest, RefusalLinesOfAFloodAreCollapsedPerPeer)
{
    std::string junk;
    for (int i = 0; i < 32; ++i)
        junk += "XYZ1;ATC1=8;";
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(Process(junk, "192.0.2.7").substr(0, 8), "NAK;NAK;");
    // Five of each, and the notice that names what is held back from then on.
    EXPECT_EQ(logcapture::Count("TCP Message INVALID Request : XYZ1"), 6) << logcapture::Dump();
    EXPECT_EQ(logcapture::Count("TCP TC Not In Valid Range"), 5);
    EXPECT_EQ(logcapture::Count("TCP Message INVALID Command Request For This Receiver : ATC1=8"), 6);
    // Another peer's refusals are not hidden behind the first one's.
    Process("XYZ1", "192.0.2.8");
    EXPECT_EQ(logcapture::Count("TCP Message INVALID Request : XYZ1"), 7);

    clockNow += 60.0;
    processor.FlushRefusalLog();
    EXPECT_TRUE(logcapture::ContainsWithCode(
        "TCP Message INVALID Request : XYZ1 [repeated 31994 more times within 60 s]", 255))
        << logcapture::Dump();
    // The range check's line and the refusal after it are one pair: counted together, the count
    // on the second line.
    EXPECT_TRUE(logcapture::ContainsWithCode("TCP Message INVALID Command Request For This Receiver : ATC1=8 "
                                             "[repeated 31994 more times within 60 s]",
                                             255));
    EXPECT_EQ(logcapture::Count("TCP TC Not In Valid Range"), 6);
    EXPECT_EQ(logcapture::Count("repeated"), 2);
    // A new minute writes in full again.
    Process("XYZ1", "192.0.2.7");
    EXPECT_EQ(logcapture::Count("TCP Message INVALID Request : XYZ1"), 9);
}

// A flood whose every item is a new text opens no new lines: the refusals are counted by their
// kind, so 64,000 different junk items from one peer write five lines of each kind and one
// count line per kind at the end of the minute.
TEST_F(TcpProcessTest, RefusalLinesStayBoundedWhenEveryJunkItemIsDifferent)
{
    int n = 0;
    for (int r = 0; r < 1000; ++r) {
        std::string junk;
        for (int i = 0; i < 16; ++i, ++n) {
            const std::string tail = std::to_string(n);
            junk += "XYZ1" + tail + ";FRQx" + tail + ";FRQ9" + tail + ";ATC1=8" + tail + ";";
        }
        ASSERT_EQ(Process(junk, "192.0.2.9").substr(0, 8), "NAK;NAK;");
    }
    EXPECT_EQ(logcapture::Lines().size(), 25u + 4u) << logcapture::Dump().substr(0, 4000);   // and a notice a kind
    EXPECT_TRUE(logcapture::Contains("TCP Message INVALID Request : XYZ13")) << logcapture::Dump();
    clockNow += 60.0;
    processor.FlushRefusalLog();
    EXPECT_EQ(logcapture::Lines().size(), 34u) << logcapture::Dump().substr(0, 4000);
    for (const char* kind : {"TCP Message INVALID Request : XYZ1", "TCP Message Invalid Card Number : FRQx",
                             "TCP Message Not That Many Cards In The Machine : FRQ9",
                             "TCP Message INVALID Command Request For This Receiver : ATC1=8"})
        EXPECT_EQ(logcapture::Count(std::string(kind)), 7) << kind;
    EXPECT_EQ(logcapture::Count("TCP TC Not In Valid Range"), 6);
    // Every item was another text: the counts say how many lines of the kind, not "repeated".
    EXPECT_EQ(logcapture::Count("[15994 more lines like this held back within 60 s]"), 3) << logcapture::Dump();
    // The range refusals are pairs: the count is of their lines, two for each.
    EXPECT_EQ(logcapture::Count("ATC1=815999 [31988 more lines like these held back within 60 s]"), 1);
    EXPECT_EQ(logcapture::Count("repeated"), 0);
}

// The two lines of a failed range check (the check's own, then the refusal naming the item)
// are never split, however many come: as many of the one as of the other, each check line
// followed by its refusal.
TEST_F(TcpProcessTest, ARangeRefusalsTwoLinesStayAPair)
{
    for (int r = 0; r < 200; ++r)
        Process("ATC1=9;WIN1=" + std::to_string(r + 2) + ";IFB1=5;XYZ1", "192.0.2.7");
    clockNow += 60.0;
    processor.FlushRefusalLog();
    const std::vector<std::string> lines = logcapture::Lines();
    const struct {
        const char* check;
        int32_t code;
        const char* item;
    } pairs[] = {
        {"TCP TC Not In Valid Range", 1, "ATC1=9"},
        {"Windows Command for Shutdown/Restart Invlaid", 1, "WIN1="},
        {"TCP Not a Valid IFBW Filter Selection", 1, "IFB1=5"},
    };
    for (const auto& p : pairs) {
        int checks = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(p.check) == std::string::npos)
                continue;
            ++checks;
            EXPECT_EQ(lines[i].rfind(FormatCodeField(p.code), 0), 0u) << lines[i];
            ASSERT_LT(i + 1, lines.size());
            EXPECT_NE(lines[i + 1].find(std::string("TCP Message INVALID Command Request For This Receiver : ") + p.item),
                      std::string::npos)
                << lines[i + 1];
        }
        EXPECT_EQ(checks, 6) << p.check << "\n" << logcapture::Dump();
    }
    EXPECT_TRUE(logcapture::Contains("WIN1=201 [388 more lines like these held back within 60 s]")) << logcapture::Dump();
}

// An item's text in the log is cut to its first 64 characters, with its length: a line costs
// the same whatever a peer sends.
TEST_F(TcpProcessTest, ALongItemIsLoggedCutWithItsLength)
{
    const std::string item = "XYZ1" + std::string(1396, '\x01');
    Process(item);
    const std::string shown = "TCP Message INVALID Request : XYZ1" + [] {
        std::string s;
        for (int i = 0; i < 60; ++i)
            s += "\\x01";
        return s;
    }() + "... (1400 bytes)";
    EXPECT_TRUE(logcapture::Lines().size() == 1 && logcapture::Lines()[0].find(shown) != std::string::npos)
        << logcapture::Dump();
    EXPECT_EQ(CutNetworkText(std::string(64, 'a')), std::string(64, 'a'));
    EXPECT_EQ(CutNetworkText(std::string(65, 'a')), std::string(64, 'a') + "... (65 bytes)");
}

// Bytes a peer sends cannot break the log's lines.
TEST_F(TcpProcessTest, ControlBytesInLoggedItemsAreEscaped)
{
    Process(std::string("XYZ1\r\n\x01"));
    EXPECT_TRUE(logcapture::Contains("TCP Message INVALID Request : XYZ1\\x0D\\x0A\\x01")) << logcapture::Dump();
    EXPECT_EQ(EscapeNetworkText("a\\b\x7F\xFF"), "a\\x5Cb\\x7F\\xFF");
}

TEST_F(TcpProcessTest, StreamCountBoundsTheDigit)
{
    card.streams = 2;
    EXPECT_EQ(Process("FRQ2;FRQ3;WIN3=0;FRQ0"), "FRQ2=2250.50;NAK;NAK;FRQ0=2250.50");
    EXPECT_FALSE(ShutdownWindowsRequested);
    // No card installed: digit 0 still answers from card 0, radio 0.
    card.streams = 0;
    EXPECT_EQ(Process("FRQ0;FRQ1"), "FRQ0=2250.50;NAK");
}

TEST_F(TcpProcessTest, TakesAtMost64Items)
{
    std::string request;
    for (int i = 0; i < 70; ++i)
        request += (i < 64 ? "ATC1;" : "ATC1=6;");
    std::string expected;
    for (int i = 0; i < 64; ++i)
        expected += std::string(i ? ";" : "") + "ATC1=3";
    EXPECT_EQ(Process(request), expected);
    EXPECT_TRUE(card.calls.empty());   // items 65 to 70 are not applied

    // 64 of the longest answers fill the reply to its bound.
    card.cards[0].Setup[0].FreqMhz = 12345.678;
    request.clear();
    for (int i = 0; i < 64; ++i)
        request += "FRQ1;";
    Process(request);
    EXPECT_EQ(replies.back().size(), 831u);
    EXPECT_EQ(replies.back().substr(0, 13), "FRQ1=12345.6;");
}

// What the owner's display refresh hangs on: only a setting the card took changes what a panel
// shows; a refused one leaves the record as it was.
TEST_F(TcpProcessTest, ARequestSaysWhetherItHeldASettingTheCardTook)
{
    const struct {
        const char* request;
        bool failCalls;
        bool setting;
    } cases[] = {
        {"FRQ1;STR2;ATC1;IFB1;ALP1;WIN1", false, false},
        {"", false, false},
        {"XYZ1;FRQ9;ATC1=99", false, false},
        {"FRQ1=2305", false, false},  // in range, in no band: refused before the card
        {"ATC1=5", false, true},
        {"FRQ1;ATC1=5", false, true},
        {"ATC1=2", true, false},  // the card was asked and refused
        {"ATC1=2;WIN1=1", true, true},  // the restart flag is taken, the other refused
    };
    for (const auto& c : cases) {
        card.failCalls = c.failCalls;
        const std::string request = c.request;
        EXPECT_EQ(processor.ProcessTcpMessage(static_cast<int32_t>(request.size()),
                                              reinterpret_cast<const uint8_t*>(request.data())),
                  c.setting)
            << c.request;
        EXPECT_FALSE(replies.empty()) << c.request;  // replied either way
    }
}

TEST_F(TcpProcessTest, EmptyRequestStillSendsAnEmptyReply)
{
    EXPECT_EQ(Process(""), "");
    ASSERT_EQ(replies.size(), 1u);
    processor.ProcessTcpMessage(0, nullptr);
    EXPECT_EQ(replies.size(), 2u);
}

// In range but in no band: the warning sound, no tuning, a NAK, and the notice only after the
// reply went out.
TEST_F(TcpProcessTest, FrequencyInNoBandIsRefusedAndNoticedAfterTheReply)
{
    tcpprocessclass p(card, [&](int32_t, const uint8_t*) { EXPECT_TRUE(notices.empty()); replies.push_back("x"); },
                      [&](const std::string& text, const std::string& caption) {
                          EXPECT_EQ(replies.size(), 1u);
                          EXPECT_EQ(caption, "INVALID FREQUENCY");
                          notices.push_back(text);
                      });
    const std::string request = "FRQ1=2305;FRQ1";
    p.ProcessTcpMessage(static_cast<int32_t>(request.size()), reinterpret_cast<const uint8_t*>(request.data()));
    EXPECT_EQ(Readable(std::string(reinterpret_cast<const char*>(p.ReplyBuffer), p.ReplyLength)), "NAK;FRQ1=2250.50");
    EXPECT_TRUE(card.calls.empty());
    EXPECT_EQ(card.cards[0].Setup[0].FreqMhz, 2250.5);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Freq Not In Available Freq Range, freq won't change");
    // The notice window gives the warning when it opens; the processor makes no sound.
    EXPECT_EQ(Sounds(), 0);
}

// A frequency in no band is noticed whether the radio would have ended there or a later setting
// of the same request overrides it; one notice per request, none for frequencies in a band.
TEST_F(TcpProcessTest, AFrequencyInNoBandIsNoticedAlsoWhenOverridden)
{
    const struct {
        const char* request;
        const char* reply;
        size_t notices;
    } cases[] = {
        {"FRQ1=2305;FRQ1=2260", "NAK;ACK", 1},
        {"FRQ1=2260;FRQ1=2305", "ACK;NAK", 1},
        {"FRQ1=2305;FRQ1=2306", "NAK;NAK", 1},
        {"FRQ1=2260;FRQ1=2270", "ACK;ACK", 0},
    };
    for (const auto& c : cases) {
        notices.clear();
        EXPECT_EQ(Process(c.request), c.reply) << c.request;
        EXPECT_EQ(notices.size(), c.notices) << c.request;
    }
}

// A flood of them: one notice call per request and still no sound, so no request holds the
// window for a warble.
TEST_F(TcpProcessTest, AFloodOfFrequenciesInNoBandAsksForANoticePerRequestWithoutASound)
{
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(Process("FRQ1=2305;FRQ2=2306"), "NAK;NAK");
    EXPECT_EQ(notices.size(), 300u);
    EXPECT_EQ(Sounds(), 0);
}

TEST_F(TcpProcessTest, SettingTheCardRefusesIsNak)
{
    card.failCalls = true;
    EXPECT_EQ(Process("ATC1=2;FRQ1=2250;IFB1=1;ALP1=1;WIN1=1"), "NAK;NAK;NAK;NAK;ACK");
    EXPECT_TRUE(RestartWindowsRequested);
}

// The card was asked and refused: a later query and the record, which the status row, the panel,
// the data area and the last-state file are made from, keep the old value; under manual gain
// the pot is not run for a filter that was not set.
TEST_F(TcpProcessTest, ASettingTheCardRefusesLeavesTheRadioAsItWas)
{
    const struct {
        const char* setting;
        const char* query;
        const char* call;
    } cases[] = {
        {"FRQ1=2350", "FRQ1", "Freq 0/0 2350.00"},   // band 1, the radio is in band 0
        {"ATC1=5", "ATC1", "Tc 0/0 5"},
        {"IFB1=6", "IFB1", "Bw 0/0 6"},
        {"ALP1=9", "ALP1", "Alp 0/0 9"},
    };
    for (const auto& c : cases) {
        RecordingCardAccess fresh;
        card.cards[0] = fresh.cards[0];
        card.cards[0].Setup[0].ManGainControl = true;
        card.cards[0].Setup[0].DigipotValue = 40;
        card.bumpsUp = card.bumpsDown = 0;
        const std::string answer = Process(c.query);
        const CardRecord before = card.cards[0];
        card.calls.clear();
        card.failCalls = true;
        EXPECT_EQ(Process(c.setting), "NAK") << c.setting;
        card.failCalls = false;
        EXPECT_EQ(card.calls, std::vector<std::string>{c.call}) << c.setting;
        EXPECT_EQ(Process(c.query), answer) << c.setting;
        EXPECT_EQ(std::memcmp(&before, &card.cards[0], sizeof before), 0) << c.setting;
        EXPECT_EQ(card.bumpsUp + card.bumpsDown, 0) << c.setting;
    }
}

// Of the settings of one kind for one radio only the last reaches the card: the same end state
// as applying each in turn, at the cost of one card call (behind a downconverter a tuning costs
// the card ~135 ms of its own waits). Every accepted item still answers ACK, a refused one NAK,
// and a query answers what the radio had before the request.
TEST_F(TcpProcessTest, OnlyTheLastSettingOfAKindPerRadioReachesTheCard)
{
    std::string mixed, mixedReply;
    for (int i = 0; i < 32; ++i) {
        mixed += "FRQ1=" + std::to_string(2201 + i) + ";ALP1=" + std::to_string(i) + ";";
        mixedReply += std::string(i ? ";" : "") + "ACK;ACK";
    }
    const struct {
        std::string request;
        const char* reply;
        std::vector<std::string> applied;
    } cases[] = {
        {mixed, mixedReply.c_str(), {"Freq 0/0 2232.00", "Alp 0/0 31"}},
        {"ATC1=2;ATC1;ATC1=5;ATC1", "ACK;ATC1=3;ACK;ATC1=3", {"Tc 0/0 5"}},
        {"ATC1=2;ATC1=9;ATC1=5", "ACK;NAK;ACK", {"Tc 0/0 5"}},
        // Other radios and other kinds are settings of their own, taken in arrival order.
        {"ATC1=2;ATC2=4;IFB1=1;ATC1=6", "ACK;ACK;ACK;ACK", {"Tc 0/1 4", "Bw 0/0 1", "Tc 0/0 6"}},
        // The digits 0 and 1 address the same radio.
        {"FRQ0=2260;FRQ1=2270", "ACK;ACK", {"Freq 0/0 2270.00"}},
        {"FRQ1=2270;FRQ0=2260", "ACK;ACK", {"Freq 0/0 2260.00"}},
        // An overridden frequency in no band is still refused; a last one in no band leaves the
        // radio at the one before it.
        {"FRQ1=2305;FRQ1=2260", "NAK;ACK", {"Freq 0/0 2260.00"}},
        {"FRQ1=2260;FRQ1=2305", "ACK;NAK", {"Freq 0/0 2260.00"}},
        {"FRQ1=2305;FRQ1=2306", "NAK;NAK", {}},
    };
    for (const auto& c : cases) {
        RecordingCardAccess fresh;
        card.cards[0] = fresh.cards[0];
        card.calls.clear();
        EXPECT_EQ(Process(c.request), c.reply) << c.request;
        EXPECT_EQ(card.calls, c.applied) << c.request;
    }
    EXPECT_EQ(card.cards[0].Setup[0].FreqMhz, 2250.5);   // the last case tuned nothing

    // Under manual gain the pot runs once for a request of 64 filter settings, not 64 times.
    card.cards[0].Setup[0].ManGainControl = true;
    std::string filters;
    for (int i = 0; i < 64; ++i)
        filters += "IFB1=" + std::to_string(i % 5) + ";";
    std::string acks;
    for (int i = 0; i < 64; ++i)
        acks += std::string(i ? ";" : "") + "ACK";
    card.calls.clear();
    EXPECT_EQ(Process(filters), acks);
    EXPECT_EQ(card.calls, std::vector<std::string>{"Bw 0/0 3"});
    EXPECT_EQ(card.bumpsUp, 99);
    EXPECT_EQ(card.bumpsDown, 75);
}

// A setting the card refused answers NAK for itself: every other kind, and every other radio,
// is tried as if it had been taken. Of one kind for one radio only the last is tried (a later
// setting overrides an earlier one), so 64 tunings cost one call; when the card refused it the
// earlier ones are not tried and answer NAK too (the radio stays where it was). A frequency in
// no band is refused before the card, and the one before it is tried in its place.
TEST_F(TcpProcessTest, ARefusedSettingIsAnsweredForItselfAndTheOtherKindsAreTried)
{
    std::string frequencies, naks;
    for (int i = 0; i < 64; ++i) {
        frequencies += "FRQ2=" + std::to_string(2201 + i) + ";";
        naks += std::string(i ? ";" : "") + "NAK";
    }
    const struct {
        std::string request;
        std::vector<std::string> refused;   // the calls the card refuses
        const char* reply;
        std::vector<std::string> applied;
        const char* after;   // the answer to a query of the radio's settings afterwards
    } cases[] = {
        {"ATC1=2;ATC1=4;ATC1=7;ATC1=6", {"Tc 0/0 6"}, "NAK;NAK;NAK;NAK", {"Tc 0/0 6"}, "FRQ1=2250.50;ATC1=3;IFB1=2;ALP1=4"},
        // A tuning the card (or a downconverter before it) refused takes nothing else with it.
        {"FRQ1=2260;ATC1=7", {"Freq 0/0 2260.00"}, "NAK;ACK", {"Freq 0/0 2260.00", "Tc 0/0 7"}, "FRQ1=2250.50;ATC1=7"},
        {"FRQ2=2250;ATC2=3;IFB2=1;ALP2=5", {"Freq 0/1 2250.00"}, "NAK;ACK;ACK;ACK",
         {"Freq 0/1 2250.00", "Tc 0/1 3", "Bw 0/1 1", "Alp 0/1 5"}, "FRQ2=2250.50;ATC2=3;IFB2=1;ALP2=5"},
        {frequencies, {"Freq 0/1 2264.00"}, naks.c_str(), {"Freq 0/1 2264.00"}, "FRQ2=2250.50;ATC2=3;IFB2=2;ALP2=4"},
        // An earlier taken setting stays taken; one overridden by a taken one stays ACK.
        {"ATC2=4;ATC2=5;IFB2=1;ALP2=7", {"Bw 0/1 1"}, "ACK;ACK;NAK;ACK", {"Tc 0/1 5", "Bw 0/1 1", "Alp 0/1 7"},
         "FRQ2=2250.50;ATC2=5;IFB2=2;ALP2=7"},
        {"ATC1=6;ATC2=4;IFB1=1;FRQ3=2260", {"Tc 0/0 6"}, "NAK;ACK;ACK;ACK",
         {"Tc 0/0 6", "Tc 0/1 4", "Bw 0/0 1", "Freq 1/0 2260.00"}, "FRQ1=2250.50;ATC2=4;IFB1=1;FRQ3=2260.00"},
        // The digits 0 and 1 address the same radio: one kind, its last setting tried.
        {"ATC0=6;ATC1=5;IFB1=1", {"Tc 0/0 5"}, "NAK;NAK;ACK", {"Tc 0/0 5", "Bw 0/0 1"}, "ATC1=3;IFB1=1"},
        {"ATC1=6;WIN1=1", {"Tc 0/0 6"}, "NAK;ACK", {"Tc 0/0 6"}, "ATC1=3"},
        // A frequency in no band is refused before the card, and the one before it is tuned.
        {"FRQ1=2260;ATC1=6;FRQ1=2305", {"Tc 0/0 6"}, "ACK;NAK;NAK", {"Tc 0/0 6", "Freq 0/0 2260.00"},
         "FRQ1=2260.00;ATC1=3"},
    };
    for (const auto& c : cases) {
        RecordingCardAccess fresh;
        for (int32_t i = 0; i < MaxCards; ++i)
            card.cards[i] = fresh.cards[i];
        card.calls.clear();
        const std::vector<std::string> refused = c.refused;
        card.onCall = [this, refused] {
            card.failCalls = std::find(refused.begin(), refused.end(), card.calls.back()) != refused.end();
        };
        EXPECT_EQ(Process(c.request), c.reply) << c.request;
        EXPECT_EQ(card.calls, c.applied) << c.request;
        std::string query = c.after;
        for (size_t at = query.find('='); at != std::string::npos; at = query.find('=', at)) {
            const size_t end = query.find(';', at);
            query.erase(at, end == std::string::npos ? std::string::npos : end - at);
        }
        EXPECT_EQ(Process(query), c.after) << c.request;
    }
    EXPECT_TRUE(RestartWindowsRequested);

    // The next request asks the card again.
    card.onCall = nullptr;
    card.failCalls = false;
    card.calls.clear();
    EXPECT_EQ(Process("ATC1=6;IFB1=1"), "ACK;ACK");
    EXPECT_EQ(card.calls, (std::vector<std::string>{"Tc 0/0 6", "Bw 0/0 1"}));
}

// Each setting the card did not take is one line of the program log: the stream digit, the
// setting and the value, the refused call's and the untried ones' alike.
TEST_F(TcpProcessTest, EachSettingTheCardDidNotTakeIsLogged)
{
    card.failCalls = true;
    for (const char* setting : {"FRQ2=2250", "ATC2=3", "IFB2=1", "ALP2=5"})
        EXPECT_EQ(Process(setting), "NAK") << setting;
    for (const char* line : {"TCP Setting Not Taken By The Card : stream 2, FRQ=2250.00",
                             "TCP Setting Not Taken By The Card : stream 2, ATC=3",
                             "TCP Setting Not Taken By The Card : stream 2, IFB=1",
                             "TCP Setting Not Taken By The Card : stream 2, ALP=5"})
        EXPECT_TRUE(logcapture::ContainsWithCode(line, 255) && logcapture::Count(line) == 1) << line << "\n"
                                                                                          << logcapture::Dump();
    EXPECT_EQ(logcapture::Lines().size(), 4u) << logcapture::Dump();

    logcapture::Clear();
    EXPECT_EQ(Process("FRQ0=2250.537;ATC1=3.4;IFB1=1;ALP1=5;ALP1=6;FRQ1=2305;ATC1"), "NAK;NAK;NAK;NAK;NAK;NAK;ATC1=3");
    // In the order the card was asked: the time constant first (the frequency is overridden by
    // the one in no band, after which it is the one to try); the filter the card refused is the
    // last of its kind, so the one before it is not tried.
    const std::vector<std::string> expected = {
        "TCP Setting Not Taken By The Card : stream 1, ATC=3",
        "TCP Setting Not Taken By The Card : stream 1, IFB=1",
        "TCP Setting Not Taken By The Card : stream 1, ALP=6",
        "TCP Setting Not Tried, A Later One Of Its Kind Was Not Taken : stream 1, ALP=5",
        "TCP Setting Not Taken By The Card : stream 0, FRQ=2250.50",
    };
    const std::vector<std::string> lines = logcapture::Lines();
    ASSERT_EQ(lines.size(), expected.size()) << logcapture::Dump();
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << i << "\n" << logcapture::Dump();
}

// A refusal's line names what did not take the setting, as far as the card access can tell: a
// downconverter that does not answer is not the card, nor is a radio that does not answer or
// was never opened. The question is asked only once a setting was refused.
TEST_F(TcpProcessTest, ARefusalNamesWhatDidNotTakeTheSetting)
{
    const struct {
        TcpRefuser who;
        const char* line;
    } cases[] = {
        {TcpRefuser::Card, "TCP Setting Not Taken By The Card : stream 1, FRQ=2260.00"},
        {TcpRefuser::Downconverter, "TCP Setting Not Taken, The Downconverter Did Not Answer : stream 1, FRQ=2260.00"},
        {TcpRefuser::RadioNotAnswering, "TCP Setting Not Taken, The Radio Does Not Answer : stream 1, FRQ=2260.00"},
        {TcpRefuser::RadioNotOpened, "TCP Setting Not Taken, The Radio Was Not Opened : stream 1, FRQ=2260.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        logcapture::Clear();
        card.asked.clear();
        card.refuser = c.who;
        card.tuneFails = true;
        EXPECT_EQ(Process("FRQ1=2260;ATC1=6"), "NAK;ACK");
        EXPECT_EQ(card.asked, std::vector<std::string>{"who 0/0 0"});
        EXPECT_TRUE(logcapture::ContainsWithCode(c.line, 255) && logcapture::Count(c.line) == 1) << logcapture::Dump();
        EXPECT_EQ(logcapture::Lines().size(), 1u) << logcapture::Dump();
    }
    card.tuneFails = false;
    card.asked.clear();
    EXPECT_EQ(Process("FRQ1=2270"), "ACK");
    EXPECT_TRUE(card.asked.empty());
}

// The strength of a radio without readings is not answered with its last value, which would pass
// for a live one: the query is refused (NAK), and its line says why. Its settings are still
// answered from the records, and digit 0 keeps its answer.
TEST_F(TcpProcessTest, AStrengthQueryOfARadioWithoutReadingsIsRefused)
{
    card.answers[0][1] = RadioAnswer::NotAnswering;
    card.answers[1][0] = RadioAnswer::NotOpened;
    card.answers[0][0] = RadioAnswer::NotAnswering;
    EXPECT_EQ(Process("STR2;STR3;STR4;FRQ2;STR0"), "NAK;NAK;STR4=-65.30;FRQ2=2250.50;STR0=-65.30");
    for (const char* line : {"TCP Strength Not Read, The Radio Does Not Answer : STR2",
                             "TCP Strength Not Read, The Radio Was Not Opened : STR3"})
        EXPECT_TRUE(logcapture::ContainsWithCode(line, 255) && logcapture::Count(line) == 1) << line << "\n"
                                                                                          << logcapture::Dump();
    card.answers[0][1] = RadioAnswer::Answers;
    EXPECT_EQ(Process("STR2"), "STR2=-65.30");
}

// Under manual gain the pot's run after a filter change stops at the first step the card refuses:
// the filter was taken (ACK), the pot's record keeps its old value, and the request's other
// settings are tried for themselves.
TEST_F(TcpProcessTest, AGainPotStepTheCardRefusesEndsTheRun)
{
    card.cards[0].Setup[0].ManGainControl = true;
    card.cards[0].Setup[0].DigipotValue = 40;
    card.failBump = 10;
    EXPECT_EQ(Process("IFB1=3;ATC1=5;ATC2=5"), "ACK;ACK;ACK");
    EXPECT_EQ(card.bumpsUp + card.bumpsDown, 10);
    EXPECT_EQ(card.calls, (std::vector<std::string>{"Bw 0/0 3", "Tc 0/0 5", "Tc 0/1 5"}));
    EXPECT_EQ(card.cards[0].Setup[0].DigipotValue, 40);
    EXPECT_EQ(Process("IFB1;ATC1"), "IFB1=3;ATC1=5");
    const std::string stopped = "TCP AM Gain Pot Run Stopped, The Card Refused A Step : stream 1, IFB=3";
    EXPECT_TRUE(logcapture::ContainsWithCode(stopped, 255) && logcapture::Count(stopped) == 1) << logcapture::Dump();
    int clicks = 0;
    for (const auto& e : tones.Events())
        clicks += e == platform::RecordingToneSink::Event{false, 37, 1};
    EXPECT_EQ(clicks, 9);
}

// The AM filter goes to the card through its own call, whose result is the filter's: a radio
// whose tuning the card refuses (a downconverter in front that does not answer) still takes it,
// and after any reply the record and the card agree.
TEST_F(TcpProcessTest, AnAmFilterSettingAgreesWithTheCardWhateverItsTuningDoes)
{
    card.heldAmLoPass[0][0] = 4;
    card.tuneFails = true;
    EXPECT_EQ(Process("FRQ1=2260"), "NAK");
    EXPECT_EQ(Process("ALP1=9"), "ACK");
    EXPECT_EQ(card.heldAmLoPass[0][0], 9);
    EXPECT_EQ(Process("ALP1"), "ALP1=9");
    // Refused by the card: neither changes.
    card.failCalls = true;
    EXPECT_EQ(Process("ALP1=12"), "NAK");
    card.failCalls = false;
    EXPECT_EQ(card.heldAmLoPass[0][0], 9);
    EXPECT_EQ(Process("ALP1"), "ALP1=9");
    EXPECT_EQ(card.cards[0].Setup[0].FreqMhz, 2250.5);
}

// The tables bound themselves, not only the loop of a request that fills them: items parsed
// past their size, by any caller, are ignored.
TEST_F(TcpProcessTest, TheItemTablesTakeNoItemPastTheirSize)
{
    for (const char* item : {"FRQ1", "ATC1=5", "XYZ1"}) {
        processor.QueryCount = processor.SettingCount = processor.ItemCount = 0;
        for (int i = 0; i < 4 * remoteprotocol::MaxTcpItems; ++i)
            processor.ParseTcpItem(item);
        EXPECT_EQ(processor.ItemCount, 64) << item;
        EXPECT_LE(processor.QueryCount + processor.SettingCount, 64) << item;
    }
    EXPECT_EQ(Process("FRQ1"), "FRQ1=2250.50");
}

TEST_F(TcpProcessTest, IfFilterUnderManualGainRunsTheGainPotRoundTrip)
{
    card.cards[0].Setup[0].ManGainControl = true;
    EXPECT_EQ(Process("IFB1=3"), "ACK");
    EXPECT_EQ(card.bumpsUp, 99);
    EXPECT_EQ(card.bumpsDown, 75);
    EXPECT_EQ(card.cards[0].Setup[0].DigipotValue, 75);
    int clicks = 0;
    for (const auto& e : tones.Events())
        clicks += e == platform::RecordingToneSink::Event{false, 37, 1};
    EXPECT_EQ(clicks, 99 + 75);
    // Without manual gain the pot stays.
    card.bumpsUp = 0;
    card.cards[0].Setup[1].ManGainControl = false;
    Process("IFB2=3");
    EXPECT_EQ(card.bumpsUp, 0);
}

// Only a value that is exactly 0 or 1 asks for the power-off; the text "abc" (read as 0 by the
// number reader) or "0.4" must not switch a station off.
TEST_F(TcpProcessTest, WindowsItemsSetTheFlagsOnlyForExactZeroOrOne)
{
    for (const char* request : {"WIN1=abc", "WIN1=0.4", "WIN1=1.2", "WIN1=0x", "WIN1=1x", "WIN1"}) {
        ShutdownWindowsRequested = false;
        RestartWindowsRequested = false;
        Process(request);
        EXPECT_FALSE(ShutdownWindowsRequested) << request;
        EXPECT_FALSE(RestartWindowsRequested) << request;
    }
    EXPECT_EQ(Process("WIN1=abc"), "NAK");
    EXPECT_EQ(Process("WIN1=0;WIN1=1"), "ACK;ACK");
    EXPECT_TRUE(ShutdownWindowsRequested);
    EXPECT_TRUE(RestartWindowsRequested);
    ShutdownWindowsRequested = false;
    RestartWindowsRequested = false;
    EXPECT_EQ(Process("WIN2=1.0"), "ACK");
    EXPECT_TRUE(RestartWindowsRequested);
}
