// Card access object on the real driver library over the card model: the library is found at the
// fallback place, every slot binds, four cards give eight streams, and the poll publishes all
// eight in the data area. A radio stuck BUSY runs on the library's core in this process, where
// its waits are scaled.
#include "app/core/progqm48class.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/core/fileutil.h"
#include "common/core/inifile.h"
#include "driver/core/libexports.h"
#include "sim/modelconfig.h"
#include "support/cardsonmodel.h"
#include "support/dll_fixture.h"
#include "support/testenv.h"

namespace {

double Parameter(const uint8_t* area, int32_t s, int32_t k)
{
    double v;
    std::memcpy(&v, area + 1109 + static_cast<size_t>(s) * 2130249 + 2129929 + 8 * k, sizeof v);
    return v;
}

TEST(CardClassOnTheModel, BindsScansFourCardsAndPollsEightStreams)
{
    // The library takes the model when its file is in the root (the current folder at load).
    const std::unique_ptr<progqm48class> loaded = support::CardsOnTheModel();
    ASSERT_TRUE(loaded != nullptr && loaded->CardApiLoaded);
    progqm48class& cards = *loaded;
    for (int32_t slot = 0; slot < Qm48ApiBoundSlotCount; ++slot)
        EXPECT_NE(cards.CardApiSlot(slot), nullptr) << slot;
    EXPECT_FALSE(cards.SimulateMode);
    ASSERT_EQ(cards.CardCount, 4);
    ASSERT_EQ(cards.NumStreams, 8);
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_TRUE(cards.Cards[c].CardValid) << c;
        EXPECT_EQ(cards.Cards[c].NumRadios, 2) << c;
        EXPECT_TRUE(cards.Cards[c].Status[0].RadioValid) << c;
        EXPECT_TRUE(cards.Cards[c].Status[1].RadioValid) << c;
        EXPECT_GT(cards.Cards[c].Capability[1].MaxFreqMhz, cards.Cards[c].Capability[1].MinFreqMhz) << c;
    }

    // Tune stream 3 into the middle of its radio's range, on the 0.05 MHz grid.
    const RadioCapabilityRecord& cap = cards.Cards[1].Capability[1];
    const double mhz = std::floor((cap.MinFreqMhz + cap.MaxFreqMhz) * 10.0) / 20.0;
    EXPECT_TRUE(cards.SetupQm48Freq(1, 1, mhz));
    EXPECT_EQ(cards.Cards[1].Setup[1].FreqMhz, mhz);

    for (int32_t pass = 0; pass < 6; ++pass)   // the sixth pass makes the slow reads
        cards.PollStreamStatus();
    const uint8_t* area = cards.HwData;
    for (int32_t s = 0; s < 8; ++s) {
        const RadioStatusRecord& st = cards.Cards[s / 2].Status[s % 2];
        EXPECT_EQ(Parameter(area, s, 0), 1.0) << s;
        EXPECT_EQ(Parameter(area, s, 14), st.RssiRaw) << s;
        EXPECT_EQ(Parameter(area, s, 15), st.RssiDbm) << s;
        EXPECT_TRUE(std::isfinite(st.RssiDbm)) << s;
        EXPECT_EQ(Parameter(area, s, 17), st.AmFreqHz) << s;
        double pollTime;
        std::memcpy(&pollTime, area + 1109 + static_cast<size_t>(s) * 2130249 + 8, sizeof pollTime);
        EXPECT_GT(pollTime, 0.0) << s;
        EXPECT_EQ(area[773 + 42 * s + 41], 1) << s;
    }
    EXPECT_EQ(Parameter(area, 3, 12), mhz);

    // A blink step and its end reach the card without trouble.
    cards.LedFlashCount[0] = 50;
    cards.UpdateCardLedFlash(0);
    cards.UpdateCardLedFlash(0);
    EXPECT_EQ(cards.LedFlashCount[0], progqm48class::LedIdle);
}

// The card access object over the library's core in this process, bound to the core's exports
// as the load binds them in the .so, so the card model's BUSY waits run scaled.
class CardClassOnTheCore : public dlltest::DllTest {
protected:
    template <typename Edit>
    void Start(Edit edit)
    {
        CardTimes.BusyPolls = 200;   // a stuck BUSY gives up after 200 reads, not 5,000
        UseModel(edit);
        Attach();
        CardClassPlaces places;
        places.LibraryPath = places.FallbackLibraryPath = root + "/no-library-here.so";
        cards = std::make_unique<progqm48class>(places);
#define QM48_BIND_CORE(slot, ordinal, Ret, Name, params, args) cards->CardApi.Name = &qm48lib::QM48_API_SYMBOL(Name);
        QM48_API_BOUND_EXPORTS(QM48_BIND_CORE)
#undef QM48_BIND_CORE
        cards->CardApiLoaded = true;
        ASSERT_TRUE(cards->CountCards(cards->CardCount));
        cards->ScanCards();
    }
    void TearDown() override
    {
        if (cards != nullptr)
            cards->CardApiLoaded = false;   // its table points into this process, nothing to unload
        cards.reset();
        DllTest::TearDown();
    }
    std::unique_ptr<progqm48class> cards;
};

// A radio whose BUSY never clears is not opened by the library. The start-up's whole setup for it
// fails, and the program's record (what the panel, the status rows, remote control and the saved
// files show) says what such a radio holds, the record's defaults and no frequency, not the values
// the setup asked for; what a whole setup does not apply keeps the operator's values.
TEST_F(CardClassOnTheCore, AWholeSetupOfARadioStuckBusyLeavesTheRecordAsTheLibraryHasIt)
{
    Start([this] {
        ModelKey("Model", "Boards", "1");
        ModelKey(sim::ModelBoardSection(0), "StuckBusy", "2");   // radio 2 of card 1
    });
    ASSERT_TRUE(cards->Cards[0].Status[0].RadioValid);
    ASSERT_FALSE(cards->Cards[0].Status[1].RadioValid);

    RadioSetupRecord& s = cards->Cards[0].Setup[1];
    s.LimitedOutputMode = false;
    s.AgcZeroEnabled = true;
    s.UserAgcSlopeMode = false;
    s.UserAgcSlopeInfo = {0, -50, 2.0, -2.0};
    s.AgcOutputSlopeSelected = 3;
    s.DigitalAgcMode = 1;
    s.TcSelected = 4;
    s.IfBwFilterSelected = 5;
    s.FreqMhz = 4175.0;
    s.FreqBandSelected = 2;
    s.ExtRefFreqMhz = 20.0;
    s.AmOutputInverted = true;
    s.AmLoPassFilterSelected = 7;
    s.ExtDiscretePin4 = true;
    s.DigipotValue = 40;
    s.CustomTcSetting_2 = 123.0;
    s.BitRate = 777;
    s.AgcFreezeEnabled = false;
    EXPECT_FALSE(cards->SetupQm48(0, 1));
    // The defaults of a radio's setup record, and no frequency: the radio was never tuned.
    EXPECT_TRUE(s.LimitedOutputMode);
    EXPECT_FALSE(s.AgcZeroEnabled);
    EXPECT_TRUE(s.UserAgcSlopeMode);
    EXPECT_EQ(s.UserAgcSlopeInfo.MaxDbm, -10);
    EXPECT_EQ(s.UserAgcSlopeInfo.MinDbm, -90);
    EXPECT_EQ(s.UserAgcSlopeInfo.MaxVolts, 0.0);
    EXPECT_EQ(s.UserAgcSlopeInfo.MinVolts, -4.0);
    EXPECT_EQ(s.AgcOutputSlopeSelected, 6);
    EXPECT_EQ(s.DigitalAgcMode, 0);
    EXPECT_EQ(s.TcSelected, 0);
    EXPECT_EQ(s.IfBwFilterSelected, 0);
    EXPECT_EQ(s.FreqMhz, 0.0);
    EXPECT_EQ(s.FreqBandSelected, 0);
    EXPECT_EQ(s.ExtRefFreqMhz, 10.0);
    EXPECT_FALSE(s.AmOutputInverted);
    EXPECT_EQ(s.AmLoPassFilterSelected, 31);
    EXPECT_FALSE(s.ExtDiscretePin4);
    // Not applied by a whole setup: the operator's values stay.
    EXPECT_EQ(s.DigipotValue, 40);
    EXPECT_EQ(s.CustomTcSetting_2, 123.0);
    EXPECT_EQ(s.BitRate, 777);

    // The other radio of the card takes its setup and keeps it.
    const RadioCapabilityRecord& cap = cards->Cards[0].Capability[0];
    RadioSetupRecord& first = cards->Cards[0].Setup[0];
    first.FreqMhz = std::floor((cap.MinFreqMhz + cap.MaxFreqMhz) * 10.0) / 20.0;
    first.TcSelected = 4;
    const double asked = first.FreqMhz;
    EXPECT_TRUE(cards->SetupQm48(0, 0));
    EXPECT_EQ(first.FreqMhz, asked);
    EXPECT_EQ(first.TcSelected, 4);
}

}  // namespace
