// The client's requests through the server's real request processor and its replies back
// through the client's parser: what one side writes, the other reads.
#include "app/core/programglobals.h"
#include "app/core/tcpprocessclass.h"
#include "testclient/core/qm48v3class.h"

#include "common/core/moxerrorlog.h"
#include "support/logcapture.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Two streams on card 0; radio 0 is the client's stream 1.
class ModelCard : public TcpCardAccess {
public:
    // Both radios of card 0 get the same capability and setup, so the query test's expected values
    // (2250.5 MHz, time constant 3, IF bandwidth 2, low-pass 31, −65.3 dBm) come straight from
    // here; the second card is only initialised.
    ModelCard()
    {
        InitCardRecord(card, 0, 0);
        for (int32_t r = 0; r < RadiosPerCard; ++r) {
            RadioCapabilityRecord& cap = card.Capability[r];
            cap.MinFreqMhz = 2200.0;
            cap.MaxFreqMhz = 2400.0;
            for (int32_t i = 0; i < RfBandCount; ++i)
                cap.RfBands[i] = RfBandRecord{0.0, 0.0};
            // One RF band, 2200 to 2400 MHz, with every other band zeroed; the range matches the
            // MinFreqMhz and MaxFreqMhz set above.
            cap.RfBands[0] = RfBandRecord{2400.0, 2200.0};  // High, Low
            for (int32_t i = 0; i < IfBwCount; ++i)
                cap.IfBwKhz[i] = 100.0 * (i + 1);
            RadioSetupRecord& setup = card.Setup[r];
            setup.FreqMhz = 2250.5;
            setup.TcSelected = 3;
            setup.IfBwFilterSelected = 2;
            setup.AmLoPassFilterSelected = 31;
            setup.ManGainControl = false;
            card.Status[r].RssiDbm = -65.3;
        }
        InitCardRecord(other, 1, 0);
    }
    int32_t NumStreams() const override { return 2; }
    // Any card number other than 0 gives the second record, so a stray card index never reaches
    // past these two members.
    CardRecord& Card(int32_t c) override { return c == 0 ? card : other; }
    // An inclusive range check, 2200 to 2400 MHz: 2400.0 passes, while 2500.0 and 0.0 fail, as the
    // refusal test expects.
    bool IsFreqInRadioRange(int32_t c, int32_t radio, double& mhz) override
    {
        const RadioCapabilityRecord& cap = Card(c).Capability[radio];
        return cap.MinFreqMhz <= mhz && mhz <= cap.MaxFreqMhz;
    }
    // Always succeeds and stores the frequency exactly as given, so the stored value can be
    // compared with the client's request.
    bool SetupQm48Freq(int32_t c, int32_t radio, double mhz) override
    {
        Card(c).Setup[radio].FreqMhz = mhz;
        return true;
    }
    // As the program's setters do: the record takes what the card took.
    bool SetupQm48Tc(int32_t c, int32_t radio, int32_t index) override
    {
        Card(c).Setup[radio].TcSelected = index;
        return true;
    }
    bool SetupQm48Bw(int32_t c, int32_t radio, int32_t index) override
    {
        Card(c).Setup[radio].IfBwFilterSelected = index;
        return true;
    }
    bool SetupAmLoPassFilter(int32_t c, int32_t radio, int32_t index) override
    {
        Card(c).Setup[radio].AmLoPassFilterSelected = index;
        return true;
    }
    // Accepted without changing any record.
    bool BumpQm48AmGainPot(int32_t, int32_t, int32_t) override { return true; }

    CardRecord card{};
    CardRecord other{};
};

// ErrorLog is swapped for one that echoes into logcapture so tests can look for log lines, and the
// two global Windows flags are cleared on both sides so no test sees another's request.
class ClientServerRoundTrip : public testing::Test {
protected:
    void SetUp() override
    {
        logcapture::Clear();
        ErrorLog = new moxerrorlog((testenv::Root() + "/roundtrip.Log").c_str(), &logcapture::Echo);
        ShutdownWindowsRequested = false;
        RestartWindowsRequested = false;
    }
    void TearDown() override
    {
        ShutdownWindowsRequested = false;
        RestartWindowsRequested = false;
        delete ErrorLog;
        ErrorLog = nullptr;
    }
    // One request out, its reply parsed; true when the reply held a NAK.
    bool Exchange(const std::string& request)
    {
        replies = 0;
        processor.ProcessTcpMessage(static_cast<int32_t>(request.size()),
                                    reinterpret_cast<const uint8_t*>(request.data()));
        EXPECT_EQ(replies, 1) << request;
        return nak;
    }

    // The members are built in declaration order, so card and client exist before the processor
    // that refers to card and, through this, to client.
    ModelCard card;
    qm48v3class client{0};
    int replies = 0;
    bool nak = false;
    // Every reply the processor sends goes to this one client's parser, as a server that answers
    // every client would deliver it.
    tcpprocessclass processor{card, [this](int32_t count, const uint8_t* bytes) {
                                  ++replies;
                                  nak = client.ParseTcpReply(count, reinterpret_cast<const char*>(bytes));
                              }};
};

TEST_F(ClientServerRoundTrip, QueriesBringTheRadiosSettingsAndStrength)
{
    EXPECT_FALSE(Exchange(client.BuildQueryAll()));
    EXPECT_EQ(client.FreqMhz, 2250.5);
    EXPECT_EQ(client.TcIndex, 3);
    EXPECT_EQ(client.IfBwIndex, 2);
    EXPECT_EQ(client.AmLpFilterIndex, 31);
    EXPECT_FALSE(Exchange(client.BuildStrengthQuery()));
    EXPECT_EQ(client.StrengthDbm, -65.3);
    EXPECT_EQ(client.InvalidCount + client.AckCount + client.NakCount, 0);
}

TEST_F(ClientServerRoundTrip, SettingsAreAcknowledgedAppliedAndReadBack)
{
    // The request "FRQ1=2260.25;IFB1=4;ALP1=1;ATC1=2" has four entries, so it brings back four
    // ACKs; the card record then holds each index in its own field.
    EXPECT_FALSE(Exchange(client.BuildSetAll(4, 1, 2260.25, 2)));
    EXPECT_EQ(client.AckCount, 4);
    EXPECT_EQ(card.card.Setup[0].TcSelected, 2);
    EXPECT_EQ(card.card.Setup[0].IfBwFilterSelected, 4);
    EXPECT_EQ(card.card.Setup[0].AmLoPassFilterSelected, 1);
    EXPECT_FALSE(Exchange(client.BuildSetFreq(2300.55)));
    EXPECT_FALSE(Exchange(client.BuildQueryAll()));
    EXPECT_EQ(client.FreqMhz, 2300.55);
    EXPECT_EQ(client.TcIndex, 2);
    EXPECT_EQ(client.IfBwIndex, 4);
    EXPECT_EQ(client.AmLpFilterIndex, 1);
    // Five ACKs in all: four from the set-all and one from the single frequency; the query itself
    // adds none.
    EXPECT_EQ(client.AckCount, 5);
    EXPECT_EQ(client.InvalidCount + client.NakCount, 0);
    EXPECT_EQ(card.card.Setup[1].FreqMhz, 2250.5);  // stream 2 untouched
}

TEST_F(ClientServerRoundTrip, RefusedSettingsComeBackAsNak)
{
    struct Case {
        std::string request;
    } cases[] = {{client.BuildSetFreq(2500.0)}, {client.BuildSetFreq(0.0)}, {client.BuildSetIfBw(9)},
                 {client.BuildSetTc(8)},        {client.BuildSetAmLpFilter(32)}};
    int32_t naks = 0;
    for (const Case& c : cases) {
        EXPECT_TRUE(Exchange(c.request)) << c.request;
        // The count rises by exactly one per request, so each refused request yields a single NAK
        // entry.
        EXPECT_EQ(client.NakCount, ++naks) << c.request;
    }
    EXPECT_EQ(card.card.Setup[0].FreqMhz, 2250.5);
    EXPECT_EQ(client.AckCount + client.InvalidCount, 0);
}

TEST_F(ClientServerRoundTrip, TheWindowsCommandReachesTheServersFlags)
{
    // WIN1=1 sets the restart flag and WIN1=0 sets the shutdown flag. Neither is cleared between
    // exchanges, so the restart flag stays set after the second request.
    EXPECT_FALSE(Exchange(client.BuildWindowsCommand(true)));
    EXPECT_EQ(client.AckCount, 1);
    EXPECT_TRUE(RestartWindowsRequested);
    EXPECT_FALSE(ShutdownWindowsRequested);
    EXPECT_FALSE(Exchange(client.BuildWindowsCommand(false)));
    EXPECT_TRUE(ShutdownWindowsRequested);
}

TEST_F(ClientServerRoundTrip, AnswersForAnotherStreamAreCountedInvalid)
{
    // The server sends every reply to every client: a query of stream 2 by another client.
    const std::string other = "FRQ2;STR2";
    // The request names stream 2 (card 0, radio 1), so both of its answers, FRQ2=… and STR2=…, are
    // invalid for the client's stream 1. Its frequency stays at its starting 2200 MHz.
    processor.ProcessTcpMessage(static_cast<int32_t>(other.size()), reinterpret_cast<const uint8_t*>(other.data()));
    EXPECT_EQ(client.InvalidCount, 2);
    EXPECT_TRUE(logcapture::ContainsWithCode("TCP Response Message Not For This Stream : FRQ2=", 255)) << logcapture::Dump();
    EXPECT_EQ(client.FreqMhz, 2200.0);
}

}  // namespace
