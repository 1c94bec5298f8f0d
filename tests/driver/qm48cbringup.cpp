// Bring-up of the configured downconverters against the model on a pty: the frames in order,
// what the configuration read fills in, the first tuning, the log, and the failure paths.
#include "qm48clinktest.h"

#include "driver/core/libexports.h"
#include "driver/core/qm48cbringup.h"

using namespace qm48ctest;
using qm48lib::Qm48ApiHasGoodComQm48C;
using qm48lib::Qm48ApiInitComQm48C;

namespace {

using Bytes = std::vector<uint8_t>;

class Qm48CBringUpTest : public Qm48CLinkTest {
protected:
    void SetUp() override
    {
        Qm48CLinkTest::SetUp();
        std::memset(Qm48CRecords, 0, sizeof Qm48CRecords);
        for (int k = 0; k < MaxQm48C; ++k) {
            SetDefaultPortConfig(k, Qm48CRecords[k].PortConfig);
            Qm48CRecords[k].PortConfig.PortNum = k + 4;  // configured on COM5 .. COM8
            Qm48CPortChosen[k] = true;
        }
    }
};

Bytes Tune(uint8_t b1, uint8_t b2, uint8_t b3) { return {0x2C, 0x00, 0x00, 0x10, 0x04, 0x00, 0x00, b1, b2, b3}; }
const Bytes PingFrame = {0x2C, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes StatusFrame = {0x2C, 0x00, 0x00, 0x20, 0x00, 0x00};

TEST_F(Qm48CBringUpTest, BringUpSendsTheSequenceAndFillsTheRecord)
{
    AllowSlowAnswers();
    StartServer(4);
    Qm48CCount = 1;
    EXPECT_EQ(BringUpQm48Cs(), 1);

    const std::vector<Bytes> expected = {
        PingFrame,                                                            // InitComm
        PingFrame,                                                            // DoAfterConstructor
        {0x2C, 0x00, 0x09, 0x20, 0x01, 0x00, 0x00},                           // EEPROM page 0
        {0x2C, 0x00, 0x01, 0x10, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00},   // identity
        {0x2C, 0x00, 0x01, 0x10, 0x06, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00},   // DSP date
        Tune(0x00, 0x48, 0x0D),                                               // A band 0 lower 3400
        Tune(0x00, 0x68, 0x10),                                               // A band 0 upper 4200
        StatusFrame,
        Tune(0x00, 0x48, 0x0D),                                               // first frequency 3400
        StatusFrame,
    };
    EXPECT_EQ(SentFrames(), expected);

    ASSERT_NE(Qm48CObjects[0], nullptr);
    EXPECT_TRUE(Qm48CObjects[0]->CommGood());
    EXPECT_EQ(Qm48CObjects[1], nullptr);
    const Qm48CConfiguration& c = Qm48CRecords[0].Configuration;
    EXPECT_STREQ(c.Signature, "QM4C");
    EXPECT_EQ(c.SerialNumber, 0x00C48001);
    EXPECT_EQ(c.DspDate, 0x20120315);
    EXPECT_EQ(c.GroupId, 1);
    EXPECT_EQ(c.ChannelId, 2);
    EXPECT_EQ(c.EepromWords[0], 3400);
    EXPECT_DOUBLE_EQ(c.AvailableBandsA[0].Lower, 3400.0);
    EXPECT_DOUBLE_EQ(c.AvailableBandsA[0].Upper, 4200.0);
    EXPECT_DOUBLE_EQ(c.AvailableBandsA[0].Width, 800.0);
    EXPECT_DOUBLE_EQ(c.AvailableBandsB[0].Lower, 2200.0);
    EXPECT_DOUBLE_EQ(c.AvailableBandsB[0].Upper, 2400.0);
    EXPECT_DOUBLE_EQ(c.AvailableBandsB[3].Lower, 400.0);
    EXPECT_DOUBLE_EQ(c.AvailableBandsB[3].Upper, 1150.0);
    EXPECT_DOUBLE_EQ(c.PreferredBands[3].Lower, 400.0);   // taken over from the B band
    // Output edges measured at the input edges (high-side LO: the band comes out inverted).
    EXPECT_DOUBLE_EQ(c.PreferredBands[0].Lower, 1750.0);
    EXPECT_DOUBLE_EQ(c.PreferredBands[0].Upper, 950.0);
    EXPECT_DOUBLE_EQ(c.PreferredBands[0].Width, -800.0);
    EXPECT_TRUE(c.LockBit);
    EXPECT_FALSE(c.StatusBit1);
    EXPECT_TRUE(c.DownConvertBit);
    const Qm48CTuning& t = Qm48CRecords[0].Tuning;
    EXPECT_DOUBLE_EQ(t.RequestedMhz, 3400.0);
    EXPECT_TRUE(t.OutputValid);
    EXPECT_DOUBLE_EQ(t.OutputMhz, 1750.0);
    EXPECT_EQ(t.ReplyWord1, -200);
    EXPECT_EQ(t.ReplyWord2, 10);

    EXPECT_TRUE(Logged("----QM48C IDENTITY-------\r\n  Signature  : QM4C\r\n  Serial #   : 00C48001\r\n"
                       "  DSP Date   : 20120315\r\n  Group ID   : 1\r\n  Channel ID : 2\r\n",
                       0));
    EXPECT_TRUE(Logged("\r\nQm48C Card 1 Configuration \r\n   Signature     QM4C\r\n   Serial Number 00C48001\r\n"
                       "   DSP Date      20120315\r\n   Available Freqs (MHz)\r\n      Band 0) 3400.0  -  4200.0\r\n"
                       "      Band 0) 2200.0  -  2400.0\r\n      Band 1) 1710.0  -  1850.0\r\n"
                       "      Band 2) 1435.0  -  1540.0\r\n      Band 3) 400.0  -  1150.0\r\n"
                       "   Preferred Band Edges (MHz)\r\n      Band 1) 1710.0  -  1850.0\r\n",
                       0));
    EXPECT_FALSE(LoggedAny("Band 0) 1750.0"));   // the inverted output band has no positive width
    EXPECT_TRUE(Logged("\r\nQm48C Card 1 EEPROM data values \r\n0x0D48 0x1068 0x0000 0x0000 0x0000 0x0000 0x0000 "
                       "0x0000 \r\n0x0000 0x0000 0x0898 0x0960 ",
                       0));
}

TEST_F(Qm48CBringUpTest, IdentityAndBandsFollowTheUnitsEeprom)
{
    AllowSlowAnswers();
    StartServer(4);
    Model([](Qm48CModel& m) {
        std::memcpy(m.Identity, "AB\0\0", 4);
        m.SerialNumber = 0x12345678;
        m.BandsA[1] = {4000, 3900, 5150.0};   // upper below lower: negative width
        m.BandsB[1][0] = 1000;
        m.BandsB[1][1] = 1200;
        m.BandsB[2][0] = 1500;
        m.BandsB[2][1] = 1400;
        m.RebuildEeprom();
    });
    Qm48CCount = 1;
    BringUpQm48Cs();
    const Qm48CConfiguration& c = Qm48CRecords[0].Configuration;
    EXPECT_STREQ(c.Signature, "AB");
    EXPECT_EQ(c.SerialNumber, 0x12345678);
    EXPECT_DOUBLE_EQ(c.AvailableBandsA[1].Width, -100.0);

    // The negative band is still measured (two more tunes) ...
    int32_t tunes = 0;
    Model([&](Qm48CModel& m) { tunes = m.Requests[1]; });
    EXPECT_EQ(tunes, 5);
    // ... but left out of the band-edge list and of the log.
    int32_t count = -1;
    Qm48CBandEdge edges[Qm48CMaxBandEdges] = {};
    ASSERT_TRUE(GetQm48CBandEdges(c, count, edges));
    ASSERT_EQ(count, 4);
    EXPECT_DOUBLE_EQ(edges[0].Lower, 3400.0);
    EXPECT_DOUBLE_EQ(edges[0].Upper, 4200.0);
    EXPECT_DOUBLE_EQ(edges[0].Width, 800.0);
    EXPECT_DOUBLE_EQ(edges[1].Lower, 2200.0);
    EXPECT_DOUBLE_EQ(edges[2].Lower, 1000.0);
    EXPECT_DOUBLE_EQ(edges[2].Width, 200.0);
    EXPECT_DOUBLE_EQ(edges[3].Lower, 400.0);
    EXPECT_FALSE(LoggedAny("Band 1) 4000.0"));
    EXPECT_FALSE(LoggedAny("Band 2) 1500.0"));
    EXPECT_TRUE(LoggedAny("      Band 1) 1000.0  -  1200.0\r\n"));
}

TEST_F(Qm48CBringUpTest, NoUsableBandTunesToZeroAndGivesNoBandEdges)
{
    AllowSlowAnswers();
    StartServer(4);
    Model([](Qm48CModel& m) {
        m.BandsA[0] = {};
        for (auto& band : m.BandsB)
            band[0] = band[1] = 0;
        m.RebuildEeprom();
    });
    Qm48CRecords[0].Tuning.RequestedMhz = 3625.0;
    Qm48CCount = 1;
    BringUpQm48Cs();
    EXPECT_DOUBLE_EQ(Qm48CRecords[0].Tuning.RequestedMhz, 0.0);
    EXPECT_FALSE(Qm48CRecords[0].Tuning.OutputValid);
    int64_t steps = -1;
    int32_t tunes = 0;
    Model([&](Qm48CModel& m) {
        steps = m.LastTuneSteps;
        tunes = m.Requests[1];
    });
    EXPECT_EQ(steps, 0);
    EXPECT_EQ(tunes, 1);   // no edge to measure: only the set-up's tune
    EXPECT_TRUE(Logged("Qm48C Card 1 Configuration ", 0));
    int32_t count = -1;
    Qm48CBandEdge edges[Qm48CMaxBandEdges];
    EXPECT_FALSE(GetQm48CBandEdges(Qm48CRecords[0].Configuration, count, edges));
    EXPECT_EQ(count, 0);
    EXPECT_DOUBLE_EQ(Qm48CFirstFrequency(Qm48CRecords[0].Configuration), 0.0);
}

TEST_F(Qm48CBringUpTest, FirstFrequencyFallsBackToTheBBands)
{
    Qm48CConfiguration c{};
    c.AvailableBandsA[2] = {3000.0, 3100.0, -100.0};
    c.AvailableBandsB[3] = {1800.0, 1200.0, 600.0};
    EXPECT_DOUBLE_EQ(Qm48CFirstFrequency(c), 1200.0);
    c.AvailableBandsA[3] = {4200.0, 3700.0, 500.0};
    EXPECT_DOUBLE_EQ(Qm48CFirstFrequency(c), 3700.0);
}

TEST_F(Qm48CBringUpTest, BandEdgeListHoldsAtMostNine)
{
    Qm48CConfiguration c{};
    for (int i = 0; i < Qm48CBandsA; ++i)
        c.AvailableBandsA[i] = {100.0 * i + 50, 100.0 * i, 50.0};
    for (int i = 0; i < Qm48CBandsB; ++i)
        c.AvailableBandsB[i] = {1000.0 + 10 * i + 5, 1000.0 + 10 * i, 5.0};
    int32_t count = 0;
    Qm48CBandEdge edges[Qm48CMaxBandEdges + 1] = {};
    edges[Qm48CMaxBandEdges].Lower = -7.0;   // guard entry past the nine
    ASSERT_TRUE(GetQm48CBandEdges(c, count, edges));
    EXPECT_EQ(count, 9);
    EXPECT_DOUBLE_EQ(edges[3].Lower, 300.0);
    EXPECT_DOUBLE_EQ(edges[4].Lower, 1000.0);
    EXPECT_DOUBLE_EQ(edges[8].Upper, 1045.0);
    EXPECT_DOUBLE_EQ(edges[Qm48CMaxBandEdges].Lower, -7.0);
}

TEST_F(Qm48CBringUpTest, UnreachableDownconverterKeepsItsObjectAndTheOthersComeUp)
{
    AllowSlowAnswers();
    StartServer(4);
    Qm48CRecords[1].PortConfig.PortNum = 40;   // no such port
    Qm48CCount = 2;
    EXPECT_EQ(BringUpQm48Cs(), 2);
    ASSERT_NE(Qm48CObjects[0], nullptr);
    EXPECT_TRUE(Qm48CObjects[0]->CommGood());
    ASSERT_NE(Qm48CObjects[1], nullptr);
    EXPECT_FALSE(Qm48CObjects[1]->CommGood());
    EXPECT_EQ(Qm48CObjects[1]->Control(), nullptr);
    EXPECT_TRUE(LoggedAny("Failed to connect serial port 41"));
    EXPECT_TRUE(Logged("-------at InitComm()    Control couldn't be created", 1));
    EXPECT_FALSE(LoggedAny("Qm48C Card 2 Configuration"));
    EXPECT_TRUE(LoggedAny("Qm48C Card 1 Configuration"));
}

TEST_F(Qm48CBringUpTest, SilentUnitFailsTheInitialPingAndIsLeftClosed)
{
    StartServer(4);
    Model([](Qm48CModel& m) { m.Knobs.Silent = true; });
    Qm48CCount = 1;
    BringUpQm48Cs();
    ASSERT_NE(Qm48CObjects[0], nullptr);
    EXPECT_FALSE(Qm48CObjects[0]->CommGood());
    EXPECT_EQ(Qm48CObjects[0]->Control(), nullptr);
    EXPECT_TRUE(Logged("-------at InitComm()    PingDevice failed", 0));
    // Nothing answered, so the model may still be reading the ping when the bring-up returns.
    WaitFor(LinkWaitMs, [&] { return server->Received().size() >= PingFrame.size(); });
    EXPECT_EQ(SentFrames(), std::vector<Bytes>{PingFrame});
}

// Connecting through the export to a unit that does not answer, on a port that opens: the
// configuration requests that follow must not re-open the port and call the link good.
TEST_F(Qm48CBringUpTest, ConnectingToASilentUnitReportsNoLink)
{
    StartServer(5);
    Model([](Qm48CModel& m) { m.Knobs.Silent = true; });
    EXPECT_FALSE(Qm48ApiInitComQm48C(0, 5, Qm48CDefaultBaud));
    ASSERT_NE(Qm48CObjects[0], nullptr);
    EXPECT_FALSE(Qm48CObjects[0]->CommGood());
    EXPECT_EQ(Qm48CRecords[0].PortConfig.PortNum, 5);
    EXPECT_FALSE(Qm48ApiHasGoodComQm48C(0));

    // The unit answers now: asking again for the same port connects anew, as a bad link is not
    // one to keep.
    Model([](Qm48CModel& m) { m.Knobs = Qm48CModelKnobs{}; });
    const size_t before = SentFrames().size();
    EXPECT_TRUE(Qm48ApiInitComQm48C(0, 5, Qm48CDefaultBaud));
    EXPECT_TRUE(Qm48CObjects[0]->CommGood());
    EXPECT_GT(SentFrames().size(), before);
    // With a good link the same request is answered at once, without traffic.
    const size_t connected = SentFrames().size();
    EXPECT_TRUE(Qm48ApiInitComQm48C(0, 5, Qm48CDefaultBaud));
    EXPECT_EQ(SentFrames().size(), connected);
}

TEST_F(Qm48CBringUpTest, RecreatingForAnExportKeepsTheLastFrequency)
{
    AllowSlowAnswers();
    StartServer(4);
    Qm48CRecords[0].Tuning.RequestedMhz = 3625.0;
    ASSERT_TRUE(BringUpQm48C(0, false));
    const auto frames = SentFrames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[frames.size() - 2], Tune(0x00, 0x29, 0x0E));
    EXPECT_DOUBLE_EQ(Qm48CRecords[0].Tuning.OutputMhz, 1525.0);

    // A second bring-up replaces the object in its slot and opens the port again.
    ASSERT_TRUE(BringUpQm48C(0, false));
    ASSERT_NE(Qm48CObjects[0], nullptr);
    EXPECT_TRUE(Qm48CObjects[0]->CommGood());
    EXPECT_FALSE(BringUpQm48C(4, true));   // no slot 4
}

TEST_F(Qm48CBringUpTest, KillCommClosesTheLinkAndDoAfterConstructorReportsIt)
{
    StartServer(4);
    qm48c232cardclass card(0, &Qm48CRecords[0]);
    ASSERT_TRUE(card.InitComm());
    card.KillComm();
    EXPECT_EQ(card.Control(), nullptr);
    card.DoAfterConstructor();
    EXPECT_TRUE(Logged("No 232 Control for Qm48C #1", 0));
    EXPECT_TRUE(card.CommGood());   // only the four life-cycle operations change it
}

}  // namespace
