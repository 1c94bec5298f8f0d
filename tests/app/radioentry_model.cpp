// The radio panel's entries through the real card access object on the driver library over the
// card model: the automatic IF filter after a characterisation change, a tuning, and a saved
// setup recalled onto the card.
#include "app/core/progqm48class.h"
#include "app/core/radioentry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <deque>
#include <string>
#include <vector>

#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "sim/modelconfig.h"
#include "support/cardsonmodel.h"
#include "support/scriptedentryhost.h"
#include "support/testenv.h"

namespace {

using entrytest::ScriptedHost;


class EntryOnTheModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        cards = support::CardsOnTheModel();
        ASSERT_TRUE(cards != nullptr && cards->CardApiLoaded);
        ASSERT_GE(cards->CardCount, 2);
        cardClass = cards.get();
        access = std::make_unique<CardClassEntryAccess>(&cardClass);
    }

    std::unique_ptr<progqm48class> cards;
    progqm48class* cardClass = nullptr;
    std::unique_ptr<CardClassEntryAccess> access;
    ScriptedHost host;
};

TEST_F(EntryOnTheModel, ABitRateChangeReselectsTheIfFilter)
{
    // The model's filters: 250, 500, 1000, ... 40000 kHz; PCMFM, NRZ, no Viterbi code, K 1.
    const RadioCapabilityRecord& cap = cards->Cards[1].Capability[0];
    ASSERT_EQ(cap.IfBwKhz[5], 10000.0);
    ASSERT_EQ(cap.IfBwKhz[6], 20000.0);
    RadioEntry entry(host, *access, 2);
    host.answers = {10000000.0, 100000.0};
    entry.MenuBitRateClick();   // 13.5 MHz recommended: the 20 MHz filter
    EXPECT_EQ(+cards->Cards[1].Setup[0].BitRate, 10000000);
    EXPECT_EQ(+cards->Cards[1].Setup[0].IfBwFilterSelected, 6);
    entry.MenuBitRateClick();   // 135 kHz: below every pair, filter 0
    EXPECT_EQ(+cards->Cards[1].Setup[0].IfBwFilterSelected, 0);
    EXPECT_TRUE(host.edited);
}

TEST_F(EntryOnTheModel, ATuningReachesTheCardAndItsBandComesBack)
{
    const RadioCapabilityRecord& cap = cards->Cards[1].Capability[0];
    int32_t band = -1;
    for (int32_t b = 0; b < RfBandCount && band < 0; ++b)
        if (cap.RfBands[b].High - cap.RfBands[b].Low > 1.0) band = b;
    ASSERT_GE(band, 0);
    const double low = cap.RfBands[band].Low;
    const double want = SnapToFrequencyGrid(low + 0.5);
    host.answers = {low + 0.537};
    RadioEntry entry(host, *access, 2);
    entry.LabelFreqDblClick();
    EXPECT_EQ(+cards->Cards[1].Setup[0].FreqMhz, want);
    EXPECT_EQ(+cards->Cards[1].Setup[0].FreqBandSelected, band);
    EXPECT_TRUE(host.events.empty()) << host.events.front();
}

TEST_F(EntryOnTheModel, ASavedSetupIsRecalledOntoTheCard)
{
    RadioSetupRecord& setup = cards->Cards[1].Setup[1];
    setup.BitRate = 2000000;
    setup.ViterbiRate = 2;
    host.file = testenv::Root() + "/stream3.QM48P3";
    RadioEntry entry(host, *access, 3);
    ASSERT_TRUE(entry.MenuSaveClick());
    EXPECT_EQ(cards->SetupFileName[3], host.file);
    setup.BitRate = 9600;
    setup.ViterbiRate = 0;
    host.edited = false;
    entry.MenuRecallClick();
    EXPECT_EQ(+setup.BitRate, 2000000);
    EXPECT_EQ(+setup.ViterbiRate, 2);
    EXPECT_EQ(host.events, std::vector<std::string>{"info:QM48P3 Card # 2 Radio #2 was setup ok."});
}

}  // namespace
