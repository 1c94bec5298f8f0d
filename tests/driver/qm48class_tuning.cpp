// Tuning and the DSP flash on the model: the 0.05 MHz grid reaches the card exactly, C-band
// translation, range refusal, band choice, external reference, and the image transfer.
#include <cmath>
#include <fstream>

#include "busyafterwrite.h"
#include "qm48class_fixture.h"

namespace {

using cardtest::CardModelTest;

// Each test opens card 0 through OpenCard, then checks the model's recorded state against the
// driver's setup copy.
class Tuning : public CardModelTest {
protected:
    std::unique_ptr<qm48class> card;
    std::unique_ptr<cardtest::BusyAfterWrite> busy;   // outlives the card, whose handle uses it
    // Simulated skips the model, so only the driver's shadows change; pickBusy installs a
    // BusyAfterWrite over the backend before Open, so the card's handle goes through it.
    void OpenCard(bool simulated = false, bool pickBusy = false)
    {
        SimulationMode = simulated;
        if (!simulated)
            StartModel();
        if (pickBusy) {
            busy = std::make_unique<cardtest::BusyAfterWrite>(*backend);
            SetPciBackend(busy.get());
        }
        card = Open(0);
        ASSERT_TRUE(card->Card.CardValid);
        // Clearing the commands and the log after the open leaves only what the test itself sends.
        if (!simulated)
            Model(0).ClearCommands();
        ClearLog();
    }
    // The card goes first and the wrapper last, so nothing still uses the wrapper when it is
    // destroyed.
    void TearDown() override
    {
        card.reset();
        CardModelTest::TearDown();
        busy.reset();
    }
    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        const std::string path = testenv::Root() + "/" + name;
        // The temporary stream closes before the path is returned, so the file is complete when it
        // is read.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

TEST_F(Tuning, EveryGridStepOfABandReachesTheCardExactly)
{
    OpenCard();
    // Band 2 of the model's radios: 1435 to 1540 MHz, 2,101 steps of 0.05 MHz.
    for (int step = 0; step <= 2100; ++step) {
        // Step 3, say, asks for 1435.15 MHz and must arrive as 143515 hundredths; the double sum
        // is inexact, so any truncation would show up as an off-by-one somewhere in the sweep.
        const double mhz = 1435.0 + step * 0.05;
        ASSERT_TRUE(card->SetFreq(1, mhz)) << mhz;
        ASSERT_EQ(Model(0).State().Radio[1].TunedHundredths, 143500 + step * 5) << mhz;
    }
    EXPECT_EQ(Model(0).State().Radio[1].W[3] & 3, 2);
    EXPECT_EQ(card->Card.Setup[1].FreqBandSelected, 2);
}

TEST_F(Tuning, CBandRequestTunesTheMirror)
{
    OpenCard();
    ASSERT_TRUE(card->SetFreq(0, 4500.0));
    // The 4500 MHz request is tuned and recorded as 1050.00 MHz in the model, in the setup copy
    // and in the log.
    EXPECT_EQ(Model(0).State().Radio[0].TunedHundredths, 105000);
    EXPECT_DOUBLE_EQ(card->Card.Setup[0].FreqMhz, 1050.0);
    EXPECT_EQ(card->Card.Setup[0].FreqBandSelected, 3);  // the model's 400-1150 band
    EXPECT_TRUE(Logged("Tuned QM48 to 1050.00"));
}

TEST_F(Tuning, OutOfRangeIsRefusedAndNothingChanges)
{
    OpenCard();
    // The kept value and the empty command list show that the refusal changes neither the copy nor
    // the card.
    const double before = card->Card.Setup[0].FreqMhz;
    EXPECT_FALSE(card->SetFreq(0, 5300.0));
    EXPECT_TRUE(Logged("Freq of 5300.0 is invalid for this card."));
    EXPECT_DOUBLE_EQ(card->Card.Setup[0].FreqMhz, before);
    EXPECT_TRUE(Model(0).Commands().empty());
    EXPECT_FALSE(card->CheckValidFreqForCard(0, 399.95));
    EXPECT_TRUE(card->CheckValidFreqForCard(0, 2400.0));
}

// Band bits the card took stay recorded when the set-frequency command after them was refused:
// the card is in the new band at its old frequency, and the copy says exactly that.
TEST_F(Tuning, BandBitsTakenBeforeARefusedFrequencyCommandAreWhatTheCopyHolds)
{
    OpenCard(false, true);
    CardTimes.BusyPolls = 20;
    ASSERT_TRUE(card->SetFreq(0, 1800.0));   // band 1
    ASSERT_EQ(card->Card.Setup[0].FreqBandSelected, 1);
    ClearLog();
    // The band bits get written, then busy stays up through all 20 polls, so the set-frequency
    // command that follows fails.
    busy->Arm(3, 1, 0, CardTimes.BusyPolls);   // W+3: the band bits
    EXPECT_FALSE(card->SetFreq(0, 1500.0));    // band 2
    EXPECT_TRUE(Logged("BUSY STILL SET. CANNOT SetModeCmdToSetFreq "));
    // Model and copy agree: band 2 at the old 1800 MHz.
    EXPECT_EQ(Model(0).State().Radio[0].W[3] & 3, 2);
    EXPECT_EQ(Model(0).State().Radio[0].TunedHundredths, 180000);
    EXPECT_EQ(card->Card.Setup[0].FreqBandSelected, 2);
    EXPECT_DOUBLE_EQ(card->Card.Setup[0].FreqMhz, 1800.0);
    EXPECT_DOUBLE_EQ(card->TunedFreqAsAsked(0), 1800.0);
}

TEST_F(Tuning, InRangeButInNoBandUsesBandZero)
{
    OpenCard();
    card->WriteBandBits(0, 3);
    int32_t band = -1;
    // 1600 MHz passes the range check but lies in no band, so the lookup succeeds with band 0.
    EXPECT_TRUE(card->GetBandForFreq(0, 1600.0, band));
    EXPECT_EQ(band, 0);
    ASSERT_TRUE(card->SetFreq(0, 1600.0));
    EXPECT_EQ(Model(0).State().Radio[0].W[3] & 3, 0);
    EXPECT_EQ(Model(0).State().Radio[0].TunedHundredths, 160000);
    EXPECT_TRUE(card->GetBandForFreq(0, 1800.0, band));
    EXPECT_EQ(band, 1);
}

TEST_F(Tuning, ExternalReferenceCodes)
{
    OpenCard();
    const struct {
        double mhz;
        int code;
    } cases[] = {{10.0, 10}, {12.0, 20}, {0.0, 5}, {30.0, 25}};
    for (const auto& k : cases) {
        EXPECT_TRUE(card->SetExtRefFreq(1, k.mhz));
        EXPECT_EQ(Model(0).State().Radio[1].ExtRefCode, k.code) << k.mhz;
        EXPECT_DOUBLE_EQ(card->Card.Setup[1].ExtRefFreqMhz, k.mhz);
    }
    EXPECT_TRUE(Logged("Tuned QM48 Ext Ref Freq to 30.00"));
}

int PumpCalls = 0;
void CountPump() { ++PumpCalls; }

TEST_F(Tuning, FlashSendsTheImageInPairsThenTheEndMarker)
{
    OpenCard();
    PumpCalls = 0;
    ProcessPendingMessages = &CountPump;
    // Three bytes are padded with a zero, so the image goes out as the pairs 0x11 0x22 and 0x33
    // 0x00, then one end marker.
    const std::string path = WriteFile("three.dsp", std::string("\x11\x22\x33", 3));
    EXPECT_TRUE(card->FlashCardDspFile(path));
    ProcessPendingMessages = nullptr;
    const sim::CardModelState s = Model(0).State();
    EXPECT_EQ(s.DspImage, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x00}));
    EXPECT_EQ(s.DspEndMarkers, 1);
    // The hook runs once for each flash wait step.
    EXPECT_EQ(PumpCalls, CardTimes.FlashWaitSteps);
    EXPECT_EQ(s.Radio[1].W[1], 0);  // register 9 of the stream stayed radio 0's
}

TEST_F(Tuning, FlashedDateSurvivesARestartOfTheModel)
{
    OpenCard();
    const std::string path = WriteFile("new.dsp", "header DSPDATE=20140102 body");
    ASSERT_TRUE(card->FlashCardDspFile(path));
    // The card, the backend and the model are all torn down before a fresh model starts, so the
    // date can only come from what the model kept.
    card.reset();
    SetPciBackend(nullptr);
    backend.reset();
    StartModel();
    card = Open(0);
    // The digits of DSPDATE=20140102 are read as hex: 2014 becomes 0x2014 and 0102 becomes 0x0102.
    EXPECT_EQ(card->Card.DspYear, 0x2014);
    EXPECT_EQ(card->Card.DspMonthDay, 0x0102);
}

TEST_F(Tuning, FlashRefusals)
{
    // This DspDate makes the card too old to flash, so the refusal comes before any write.
    Key(0, "DspDate", "20111013");
    OpenCard();
    const std::string good = WriteFile("ok.dsp", "abcd");
    const uint64_t writes = Model(0).State().Writes;
    EXPECT_FALSE(card->FlashCardDspFile(good));
    EXPECT_TRUE(Logged("Cannot Flash the DSP.  Card too old"));
    EXPECT_EQ(Model(0).State().Writes, writes);

    // Forcing HasDspFlash reaches the file checks: a missing file, a one-byte file and a folder
    // are each refused with no write and no log line.
    card->Card.HasDspFlash = true;
    ClearLog();
    EXPECT_FALSE(card->FlashCardDspFile(testenv::Root() + "/missing.dsp"));
    EXPECT_FALSE(card->FlashCardDspFile(WriteFile("one.dsp", "x")));
    EXPECT_FALSE(card->FlashCardDspFile(testenv::Root()));  // a folder is no image
    EXPECT_EQ(Model(0).State().Writes, writes);
    EXPECT_TRUE(cardtest::Lines().empty());

    CardTimes.BusyPolls = 20;
    // A stuck busy flag fails the data writes, so no end marker is sent.
    Model(0).SetStuckBusy(1);
    EXPECT_FALSE(card->FlashCardDspFile(good));
    EXPECT_TRUE(Logged("Busy still set while writing DSP data to card memory"));
    EXPECT_EQ(Model(0).State().DspEndMarkers, 0);
}

TEST_F(Tuning, SimulatedCardTunesItsShadowsOnly)
{
    OpenCard(true);
    // Only the write shadows change; the band is still chosen as 2.
    ASSERT_TRUE(card->SetFreq(0, 1435.05));
    EXPECT_EQ(card->WriteShadow[9], 0x05);
    EXPECT_EQ(card->WriteShadow[8], 0x9B);
    EXPECT_EQ(card->WriteShadow[7], 5);
    EXPECT_EQ(card->Card.Setup[0].FreqBandSelected, 2);
}

}  // namespace
