// Radios behind a downconverter: which radios have one, the downconverter's frequency check and
// band tables, the refusals that leave the card alone, and the whole tuning through the card
// model and the downconverter model on a pty.
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "driver/core/qm48c232cardclass.h"
#include "driver/core/qm48cbringup.h"
#include "driver/core/qm48cportconfig.h"
#include "qm48class_fixture.h"
#include "qm48clinktest.h"

namespace {

using cardtest::CardModelTest;
using Bytes = std::vector<uint8_t>;

Qm48CBand Band(double lower, double upper) { return Qm48CBand{upper, lower, upper - lower}; }

const Bytes StatusFrame = {0x2C, 0x00, 0x00, 0x20, 0x00, 0x00};

// A captured log line with this code whose text holds `text`.
bool LoggedWithCode(const std::string& text, int32_t code)
{
    const std::string field = FormatCodeField(code);
    std::lock_guard<std::mutex> g(cardtest::LinesLock());
    return std::any_of(cardtest::Lines().begin(), cardtest::Lines().end(), [&](const std::string& line) {
        return line.rfind(field, 0) == 0 && line.find(text) != std::string::npos;
    });
}

class Qm48cTuning : public CardModelTest {
protected:
    std::unique_ptr<qm48class> card;
    std::unique_ptr<qm48class> card1;
    std::unique_ptr<Qm48CPtyServer> server;

    void SetUp() override
    {
        CardModelTest::SetUp();
        std::snprintf(RootDir, sizeof RootDir, "%s", testenv::Root().c_str());
        std::memset(Qm48CRecords, 0, sizeof Qm48CRecords);
        for (int k = 0; k < MaxQm48C; ++k) {
            SetDefaultPortConfig(k, Qm48CRecords[k].PortConfig);
            Qm48CRecords[k].PortConfig.PortNum = k + 4;  // configured on COM5 .. COM8
            Qm48CPortChosen[k] = true;
        }
        Qm48CTimes = Qm48CTiming{};
        Qm48CCount = 1;
    }

    void TearDown() override
    {
        for (qm48c232cardclass*& object : Qm48CObjects) {
            delete object;
            object = nullptr;
        }
        server.reset();
        for (bool& chosen : Qm48CPortChosen)
            chosen = false;
        for (qm48class*& object : CardObjects)
            object = nullptr;
        Qm48CCount = 0;
        Qm48CTimes = Qm48CTiming{};
        card.reset();
        card1.reset();
        CardModelTest::TearDown();
    }

    // Card 0 (and card 1) on the model, registered as the library's card objects.
    void OpenCards(bool both = false)
    {
        StartModel();
        card = Open(0);
        ASSERT_TRUE(card->Card.CardValid);
        CardObjects[0] = card.get();
        if (both) {
            card1 = Open(1);
            ASSERT_TRUE(card1->Card.CardValid);
            CardObjects[1] = card1.get();
        }
        Model(0).ClearCommands();
        ClearLog();
    }

    Qm48CConfiguration& Config(int k = 0) { return Qm48CRecords[k].Configuration; }

    void StartDownconverter()
    {
        server = std::make_unique<Qm48CPtyServer>();
        ASSERT_TRUE(server->Start(testenv::Root(), 4));  // COM5, downconverter 0's default port
    }
    void DcModel(const std::function<void(Qm48CModel&)>& fn) { server->WithModel(fn); }
    size_t FramesReceived() { return qm48ctest::Frames(server->Received()).size(); }
    std::vector<Bytes> FramesSince(size_t first)
    {
        std::vector<Bytes> all = qm48ctest::Frames(server->Received());
        return std::vector<Bytes>(all.begin() + static_cast<long>(std::min(first, all.size())), all.end());
    }
};

TEST_F(Qm48cTuning, WhichRadiosHaveADownconverter)
{
    Key(1, "DspDate", "20120314");  // one day before the downconverter capability
    OpenCards(true);
    ASSERT_TRUE(card->Card.CanDoQm48C);
    ASSERT_FALSE(card1->Card.CanDoQm48C);

    const struct {
        int card, radio, count;
        bool has;
        int k;
    } cases[] = {
        {0, 0, 1, true, 0},  {0, 1, 1, false, -1}, {0, 1, 2, true, 1},   {0, 2, 4, false, -1},
        {0, -1, 4, false, -1}, {1, 1, 4, false, -1},  // card 1 lacks the capability
        {2, 0, 4, false, -1},  // no card object
        {-1, 1, 4, false, -1}, {8, 0, 4, false, -1}, {0, 0, 0, false, -1},
    };
    for (const auto& c : cases) {
        Qm48CCount = c.count;
        int32_t k = 77;
        EXPECT_EQ(RadioQm48cIndex(c.card, c.radio, k), c.has) << c.card << "/" << c.radio << " count " << c.count;
        EXPECT_EQ(k, c.k) << c.card << "/" << c.radio << " count " << c.count;
    }

    // Card 1 radio 1 is k 3: below a count of 4, not below 3.
    card1->Card.CanDoQm48C = true;
    int32_t k = 0;
    Qm48CCount = 3;
    EXPECT_FALSE(RadioQm48cIndex(1, 1, k));
    EXPECT_EQ(k, -1);
    Qm48CCount = 4;
    EXPECT_TRUE(RadioQm48cIndex(1, 1, k));
    EXPECT_EQ(k, 3);
}

TEST_F(Qm48cTuning, FrequencyCheckCoversBothTablesWithInclusiveEdges)
{
    OpenCards();
    Qm48CConfiguration& c = Config(1);
    c.AvailableBandsA[0] = Band(3400, 4200);
    c.AvailableBandsA[2] = Band(3100, 3000);  // edges the wrong way round still bound the band
    c.AvailableBandsB[4] = Band(950, 1750);
    const struct {
        double mhz;
        bool ok;
    } cases[] = {{3400.0, true},  {4200.0, true},  {3399.99, false}, {4200.01, false}, {3050.0, true},
                 {950.0, true},   {1750.0, true},  {1750.01, false}, {2000.0, false}};
    for (const auto& t : cases) {
        EXPECT_EQ(card->CheckQm48cFreq(1, t.mhz), t.ok) << t.mhz;
        EXPECT_EQ(card->IsInAvailableBandsA(1, t.mhz), t.ok && t.mhz > 2000.0) << t.mhz;
    }
    EXPECT_TRUE(LoggedWithCode("Freq of 2000.0 is invalid for this Qm48c.", 1));  // code k
    EXPECT_FALSE(card->CheckQm48cFreq(4, 3500.0));  // no downconverter 4
    EXPECT_FALSE(card->CheckQm48cFreq(-1, 3500.0));
}

TEST_F(Qm48cTuning, PreferredBandIsTheCardBandWithTheMeasuredOutputEdges)
{
    OpenCards();
    RfBandRecord* rf = card->Card.Capability[0].RfBands;
    rf[2] = RfBandRecord{1750.0, 950.0};
    rf[3] = RfBandRecord{1750.0, 950.0};  // a second band with the same edges: the first wins
    Qm48CConfiguration& c = Config();
    c.AvailableBandsB[0] = Band(950, 1750);
    c.PreferredBands[0] = Band(950, 1750);
    c.AvailableBandsB[1] = Band(2000, 2100);
    c.PreferredBands[1] = Qm48CBand{1750.0, 950.0, 0.0};  // width 0: skipped whatever its edges
    c.AvailableBandsB[2] = Band(3000, 3100);
    c.PreferredBands[2] = Band(950, 1750.01);  // no card band has these edges exactly
    const struct {
        double mhz;
        bool match;
        int band;
    } cases[] = {{1500.0, true, 2}, {950.0, true, 2}, {2050.0, false, 0}, {3050.0, false, 0}, {1800.0, false, 0}};
    for (const auto& t : cases) {
        int32_t band = -1;
        EXPECT_EQ(card->MatchPreferredBand(0, t.mhz, band), t.match) << t.mhz;
        EXPECT_EQ(band, t.band) << t.mhz;
    }

    // The preferred band comes before the B-band choice, and leaves the selection alone.
    card->Card.Setup[0].FreqBandSelected = 1;
    int32_t band = -1;
    EXPECT_TRUE(card->GetQm48cBand(0, 1500.0, band));
    EXPECT_EQ(band, 2);
    EXPECT_EQ(card->Card.Setup[0].FreqBandSelected, 1);
}

TEST_F(Qm48cTuning, WithoutAPreferredMatchABandsKeepTheSelectionAndTheNarrowestBBandWins)
{
    OpenCards();
    Qm48CConfiguration& c = Config(1);  // radio 1 of card 0
    c.AvailableBandsA[0] = Band(3400, 4200);
    c.AvailableBandsB[0] = Band(950, 1750);   // width 800
    c.AvailableBandsB[1] = Band(1000, 1100);  // width 100
    c.AvailableBandsB[2] = Band(1050, 1100);  // width 50
    c.AvailableBandsB[3] = Band(1200, 1300);  // width 100
    c.AvailableBandsB[4] = Band(1250, 1350);  // width 100, the same as entry 3
    const struct {
        double mhz;
        bool ok;
        int band;
        int selected;  // FreqBandSelected afterwards
    } cases[] = {
        {3500.0, true, 3, 3},   // in an A band: the radio's current band
        {1060.0, true, 2, 2},   // widths 800, 100 and 50 hold it: the narrowest
        {1275.0, true, 3, 3},   // equal widths: the first
        {1320.0, true, 4, 4},   // index 4 stays 4 here; the band bits make it 0
        {1500.0, true, 0, 0},
        {5000.0, false, 0, 0},  // in no band: band 0, the selection untouched
    };
    card->Card.Setup[1].FreqBandSelected = 3;
    for (const auto& t : cases) {
        int32_t band = -1;
        EXPECT_EQ(card->GetQm48cBand(1, t.mhz, band), t.ok) << t.mhz;
        EXPECT_EQ(band, t.band) << t.mhz;
        EXPECT_EQ(card->Card.Setup[1].FreqBandSelected, t.selected) << t.mhz;
    }

    // The card's own band lookup goes to these tables for a radio behind a downconverter only.
    Qm48CCount = 2;
    int32_t band = -1;
    EXPECT_TRUE(card->GetBandForFreq(1, 1060.0, band));
    EXPECT_EQ(band, 2);
    EXPECT_FALSE(card->GetBandForFreq(1, 5000.0, band));
    Qm48CCount = 1;
    EXPECT_TRUE(card->GetBandForFreq(1, 1060.0, band));
    EXPECT_EQ(band, 3);  // the model card's 400-1150 band
}

TEST_F(Qm48cTuning, RefusalsLeaveTheCardAlone)
{
    OpenCards();
    Config().AvailableBandsA[0] = Band(3400, 4200);
    const RadioSetupRecord before = card->Card.Setup[0];

    // Outside every band of the downconverter (a C-band value the card alone would take).
    EXPECT_FALSE(card->SetFreq(0, 4500.0));
    EXPECT_TRUE(LoggedWithCode("Freq of 4500.0 is invalid for this Qm48c.", 0));
    EXPECT_TRUE(Logged("INVALID FREQ -------"));
    EXPECT_TRUE(Logged("return from setfreqqm48c is NO"));
    EXPECT_FALSE(Logged("SEZ NOT A 48C"));

    // In band, but no downconverter object.
    ClearLog();
    EXPECT_FALSE(card->SetFreq(0, 3625.0));
    EXPECT_TRUE(Logged("NO 48C232 OBJECT -------"));
    EXPECT_TRUE(Logged("qm48class::SetFreqQm48c"));
    EXPECT_DOUBLE_EQ(Qm48CRecords[0].Tuning.RequestedMhz, 0.0);

    EXPECT_TRUE(Model(0).Commands().empty());
    EXPECT_DOUBLE_EQ(card->Card.Setup[0].FreqMhz, before.FreqMhz);
    EXPECT_EQ(card->Card.Setup[0].FreqBandSelected, before.FreqBandSelected);

    // Radio 1 (k 1, not below the count of 1) is tuned directly, C-band translation included.
    ClearLog();
    ASSERT_TRUE(card->SetFreq(1, 4500.0));
    EXPECT_TRUE(Logged("SEZ NOT A 48C"));
    EXPECT_EQ(Model(0).State().Radio[1].TunedHundredths, 105000);
}

TEST_F(Qm48cTuning, DownconverterFirstThenTheCardToItsOutputWithTheReplyValues)
{
    Key(0, "Radio0Word25", "950");  // the model card's band 3 made the downconverter's output band
    Key(0, "Radio0Word26", "1750");
    OpenCards();
    StartDownconverter();
    DcModel([](Qm48CModel& m) {
        m.MixerSense = Qm48CMixerSense::LowSideLo;
        m.BandsA[0] = Qm48CModelBand{3400, 4200, 2450.0};  // 3400-4200 comes out at 950-1750
        m.BandsB[0][0] = 950;
        m.BandsB[0][1] = 1750;
        m.RebuildEeprom();
        m.ReplyWord1 = -1234;
        m.ReplyWord2 = 321;
    });
    ASSERT_TRUE(BringUpQm48C(0, true));
    ASSERT_DOUBLE_EQ(Config().PreferredBands[0].Lower, 950.0);
    ASSERT_DOUBLE_EQ(Config().PreferredBands[0].Upper, 1750.0);
    Model(0).ClearCommands();
    ClearLog();
    const size_t first = FramesReceived();

    // The card's lock must be free while the downconverter talks: replies come 120 ms late, and a
    // second thread takes the card's lock at once as soon as the tune request has arrived.
    DcModel([](Qm48CModel& m) { m.Knobs.LateMs = 120; });
    std::atomic<int> cardLockDuringTune{-1};
    std::thread watcher([&] {
        for (int i = 0; i < 2000 && cardLockDuringTune.load() < 0; ++i) {
            if (FramesReceived() >= first + 2) {
                platform::NamedMutex lock(CardCommandMutexName(0));
                const bool got = lock.Lock(0) == platform::WaitResult::Obtained;
                if (got)
                    lock.Unlock();
                cardLockDuringTune.store(got ? 1 : 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const bool tuned = card->SetFreq(0, 4000.07);
    watcher.join();
    ASSERT_TRUE(tuned);
    EXPECT_EQ(cardLockDuringTune.load(), 1);

    // The downconverter: status, tune with the floored 10-kHz word, status.
    const std::vector<Bytes> expected = {
        StatusFrame, {0x2C, 0x00, 0x00, 0x10, 0x04, 0x00, 0x00, 0x07, 0xA0, 0x0F}, StatusFrame};
    EXPECT_EQ(FramesSince(first), expected);
    const Qm48CTuning& t = Qm48CRecords[0].Tuning;
    EXPECT_DOUBLE_EQ(t.RequestedMhz, 4000.07);
    EXPECT_NEAR(t.OutputMhz, 1550.07, 1e-9);

    // The card: the output frequency to the hundredth, the preferred band, then 0xA0 with the
    // reply words as the downconverter sent them.
    const sim::RadioModelState r = Model(0).State().Radio[0];
    EXPECT_EQ(r.TunedHundredths, 155007);
    EXPECT_EQ(r.W[3] & 3, 3);
    EXPECT_EQ(r.TuningValue1, static_cast<uint16_t>(-1234));
    EXPECT_EQ(r.TuningValue2, 321);
    EXPECT_EQ(r.TuningCount, 1);
    const std::vector<sim::CapturedCommand> commands = Model(0).Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front().Code, 0x18);
    EXPECT_EQ(commands.back().Code, 0xA0);
    EXPECT_DOUBLE_EQ(card->Card.Setup[0].FreqMhz, t.OutputMhz);
    EXPECT_EQ(card->Card.Setup[0].FreqBandSelected, 3);
    EXPECT_TRUE(Logged("output freq mhz of 1550.0700"));
    EXPECT_TRUE(Logged("Tuned QM48 to 1550.07"));
    EXPECT_TRUE(Logged("return from setfreqqm48c is YES"));
    EXPECT_FALSE(Logged("SEZ NOT A 48C"));
}

TEST_F(Qm48cTuning, WithTheModelsDefaultsATunedRadioBehindTheDownconverterReceivesItsSignal)
{
    // Nothing edited: the tables the run script's demo uses.
    OpenCards();
    StartDownconverter();
    ASSERT_TRUE(BringUpQm48C(0, true));
    struct Case {
        double mhz;
        double cardMhz;   // A band: the unit's high-side LO - mhz; B band: passed through
        int32_t band;     // the card band holding it
        bool signal;
        bool downConverts;   // the unit's status after the tune (else bypass)
    };
    const Case cases[] = {
        // The first A band through a high-side LO of 4550 into the card's band 3 (400-1150), the
        // second (from 4150 up) through 5690 into band 2 (1435-1540); every edge receives.
        {3400.0, 1150.0, 3, true, true},
        {3625.0, 925.0, 3, true, true},
        {3800.0, 750.0, 3, true, true},
        {4150.0, 400.0, 3, true, true},
        {4150.01, 1539.99, 2, true, true},
        {4200.0, 1490.0, 2, true, true},
        {2300.0, 2300.0, 0, true, false},   // each B band: the card's own band at its index
        {1800.0, 1800.0, 1, true, false},
        {1500.0, 1500.0, 2, true, false},
        {1000.0, 1000.0, 3, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mhz);
        ASSERT_TRUE(card->SetFreq(0, c.mhz));
        EXPECT_EQ(Model(0).State().Radio[0].TunedHundredths, std::lround(c.cardMhz * 100));
        EXPECT_EQ(card->Card.Setup[0].FreqBandSelected, c.band);
        EXPECT_EQ(Model(0).State().Radio[0].W[3] & 3, c.band);
        EXPECT_EQ(Config().DownConvertBit, c.downConverts);
        double dbm = 0.0;
        for (int i = 0; i < 16; ++i) {   // a few samples: the model's readings move slowly
            uint16_t raw = 0;
            ASSERT_TRUE(card->GetStrength(0, raw, dbm));
            if (c.signal)
                EXPECT_GT(dbm, -70.0) << i;   // the antenna's -60 dBm, not the floor near -110
            else
                EXPECT_LT(dbm, -85.0) << i;
        }
    }
}

// A tune the card did not take puts the downconverter back where it was, so unit and card still
// receive one frequency and the unit's record says where it is; a whole setup then hands its
// caller the frequency the radio was tuned to as asked (C-band), not the card's side of it.
TEST_F(Qm48cTuning, ATuneTheCardDidNotTakePutsTheDownconverterBack)
{
    OpenCards();
    StartDownconverter();
    ASSERT_TRUE(BringUpQm48C(0, true));
    CardTimes.BusyPolls = 20;
    size_t first = FramesReceived();
    ASSERT_TRUE(card->SetFreq(0, 3625.0));
    const std::vector<Bytes> tuneThere = FramesSince(first);
    ASSERT_EQ(tuneThere.size(), 3u);
    const Qm48CTuning tuned = Qm48CRecords[0].Tuning;
    const sim::RadioModelState held = Model(0).State().Radio[0];

    Model(0).SetStuckBusy(1);
    ClearLog();
    first = FramesReceived();
    EXPECT_FALSE(card->SetFreq(0, 3800.0));
    const std::vector<Bytes> frames = FramesSince(first);
    ASSERT_EQ(frames.size(), 6u);   // the tune to 3800 and its status reads, then the same back
    EXPECT_NE(frames[1], tuneThere[1]);
    EXPECT_EQ(frames[4], tuneThere[1]);
    EXPECT_TRUE(Logged("card not tuned, downconverter put back to 3625.0000"));
    EXPECT_FALSE(Logged("Tuned QM48 to"));
    const Qm48CTuning& now = Qm48CRecords[0].Tuning;
    EXPECT_DOUBLE_EQ(now.RequestedMhz, 3625.0);
    EXPECT_DOUBLE_EQ(now.OutputMhz, tuned.OutputMhz);
    EXPECT_TRUE(now.OutputValid);
    const sim::RadioModelState r = Model(0).State().Radio[0];
    EXPECT_EQ(r.TunedHundredths, held.TunedHundredths);
    EXPECT_EQ(r.TuningCount, held.TuningCount);
    EXPECT_DOUBLE_EQ(card->Card.Setup[0].FreqMhz, tuned.OutputMhz);

    RadioSetupRecord asked = card->Card.Setup[0];
    asked.FreqMhz = 3800.0;
    EXPECT_FALSE(card->SetEverything(0, asked));
    EXPECT_DOUBLE_EQ(asked.FreqMhz, 3625.0);
}

TEST_F(Qm48cTuning, DownconverterWithoutAnAnswerLeavesTheCardUntuned)
{
    OpenCards();
    StartDownconverter();
    ASSERT_TRUE(BringUpQm48C(0, true));  // the model's defaults: A 3400-4200, B the card's bands
    Qm48CTimes.ReadyPollAttempts = 5;
    const RadioSetupRecord before = card->Card.Setup[0];
    const sim::RadioModelState radioBefore = Model(0).State().Radio[0];
    Model(0).ClearCommands();

    // Accepted by the library's tables but the unit reports no output for it: not tuned.
    Config().AvailableBandsB[4] = Band(2500, 2600);
    ClearLog();
    size_t first = FramesReceived();
    EXPECT_FALSE(card->SetFreq(0, 2550.0));
    EXPECT_EQ(FramesSince(first).size(), 3u);
    EXPECT_FALSE(Qm48CRecords[0].Tuning.OutputValid);
    EXPECT_TRUE(Logged("FAILED SETTING TUNING FREQ OF 2550.0000"));

    // Silent: the first status request goes unanswered and nothing else is sent.
    DcModel([](Qm48CModel& m) { m.Knobs.Silent = true; });
    ClearLog();
    first = FramesReceived();
    EXPECT_FALSE(card->SetFreq(0, 3625.0));
    EXPECT_EQ(FramesSince(first), std::vector<Bytes>{StatusFrame});
    EXPECT_TRUE(Logged("Couldn't get rsponse for the command "));
    EXPECT_TRUE(Logged("FAILED SETTING TUNING FREQ OF 3625.0000"));
    EXPECT_TRUE(Logged("return from setfreqqm48c is NO"));
    EXPECT_FALSE(Logged("Tuned QM48 to"));

    EXPECT_TRUE(Model(0).Commands().empty());
    const sim::RadioModelState r = Model(0).State().Radio[0];
    EXPECT_EQ(r.TunedHundredths, radioBefore.TunedHundredths);
    EXPECT_EQ(r.TuningCount, radioBefore.TuningCount);
    EXPECT_DOUBLE_EQ(card->Card.Setup[0].FreqMhz, before.FreqMhz);
    EXPECT_EQ(card->Card.Setup[0].FreqBandSelected, before.FreqBandSelected);
}

}  // namespace
