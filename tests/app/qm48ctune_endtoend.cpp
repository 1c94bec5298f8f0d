// A stream behind a downconverter tuned from the radio panel's frequency entry into every band
// the entry offers, end to end: the entry, the card access object, the built driver library, the
// downconverter model on a pseudo-terminal and the card model, and the signal read back.
#include "app/core/progqm48class.h"
#include "app/core/radioentry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "sim/modelconfig.h"
#include "sim/qm48ctransports.h"
#include "support/cardsonmodel.h"
#include "support/scriptedentryhost.h"
#include "support/testenv.h"
#include "support/readfile.h"

namespace {

using entrytest::ScriptedHost;

using support::ReadFile;

size_t Count(const std::string& all, const std::string& text)
{
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++n;
    return n;
}

// Stream 1 (card 0, radio 0) behind downconverter 0 on COM5, both models left as the demo
// runs them.
class Qm48cTuneEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = testenv::Root();
        std::snprintf(RootDir, sizeof RootDir, "%s", root.c_str());
        ::mkdir((root + "/SYSTEM").c_str(), 0755);
        ::mkdir((root + "/SYSTEM/ERLOGS").c_str(), 0755);
        const std::string hw = root + "/SYSTEM/HARDWARECONFIGURATION";
        ::mkdir(hw.c_str(), 0755);
        ASSERT_TRUE(sim::CreateDefaultModelConfig(sim::ModelConfigPathForRoot(root)));
        std::ofstream(hw + "/Qm48C232ComPortCfg.Cfg", std::ios::binary)
            << "[Number of Cards]\r\nNumCards=1\r\n[PortConfig_Card_1]\r\nPortNum=4\r\nUserDefBaudRate=2500000\r\n";
        ASSERT_TRUE(downconverter.Start(root, 4));
        cards = support::CardsOnTheModel();   // loads the library, scans, brings up
        ASSERT_TRUE(cards != nullptr && cards->CardApiLoaded);
        cardClass = cards.get();
        access = std::make_unique<CardClassEntryAccess>(&cardClass);
    }
    void TearDown() override
    {
        access.reset();
        cards.reset();
    }

    std::string LibraryLog() const { return ReadFile(root + "/SYSTEM/ERLOGS/Qm48P3_DLL.Log"); }

    // Runs step and gives what the library logged meanwhile.
    std::string LoggedDuring(const std::function<void()>& step) const
    {
        const size_t before = LibraryLog().size();
        step();
        return LibraryLog().substr(before);
    }

    std::string root;
    Qm48CPtyServer downconverter;
    std::unique_ptr<progqm48class> cards;
    progqm48class* cardClass = nullptr;
    std::unique_ptr<CardClassEntryAccess> access;
    ScriptedHost host;
};

TEST_F(Qm48cTuneEndToEnd, EveryOfferedBandTunesAndTheRadioReceives)
{
    int32_t k = -1;
    ASSERT_TRUE(cards->RadioHasAnQm48C(0, 0, k));
    ASSERT_EQ(k, 0);

    // What the entry offers: the A bands, then the B bands.
    Qm48CBandEdge edges[Qm48ApiMaxBandEdges] = {};
    int32_t n = 0;
    ASSERT_TRUE(cards->GetQm48cBandEdges(0, n, edges));
    const double offered[][2] = {{3400, 4150}, {4150, 4200}, {2200, 2400}, {1710, 1850}, {1435, 1540}, {400, 1150}};
    ASSERT_EQ(n, 6);
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(edges[i].Lower, offered[i][0]) << i;
        EXPECT_EQ(edges[i].Upper, offered[i][1]) << i;
    }

    struct Case {
        double mhz;            // entered: the edges of every offered band
        const char* cardMhz;   // the card's tuning as the library logs it
        bool downConverts;
    };
    const Case cases[] = {
        {3400.0, "1150.00", true},   // 4550 - 3400: the card's band 400-1150
        {4150.0, "400.00", true},    // the shared edge belongs to the first band
        {4150.05, "1539.95", true},  // 5690 - 4150.05: the card's band 1435-1540
        {4200.0, "1490.00", true},
        {2200.0, "2200.00", false},  // the B bands reach the card as they are
        {2400.0, "2400.00", false},
        {1710.0, "1710.00", false},
        {1850.0, "1850.00", false},
        {1435.0, "1435.00", false},
        {1540.0, "1540.00", false},
        {400.0, "400.00", false},
        {1150.0, "1150.00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mhz);
        const std::string log = LoggedDuring([&] {
            host.events.clear();
            host.answers = {c.mhz};
            RadioEntry entry(host, *access, 0);
            entry.LabelFreqDblClick();
        });
        EXPECT_TRUE(host.events.empty()) << host.events.front();
        EXPECT_EQ(+cards->Cards[0].Setup[0].FreqMhz, c.mhz);

        // The downconverter was asked for the entered frequency, and the library tuned the card.
        int64_t requested = -1;
        downconverter.WithModel([&](Qm48CModel& m) { requested = m.LastTuneSteps; });
        EXPECT_EQ(requested, std::llround(c.mhz * 100));
        EXPECT_EQ(Count(log, "FAILED SETTING TUNING FREQ"), 0u) << log;
        EXPECT_NE(log.find(std::string("Tuned QM48 to ") + c.cardMhz), std::string::npos) << log;
        EXPECT_TRUE(cards->SetupQm48(0, 0));   // the library reports the record as taken

        bool lock = false, bit1 = false, down = !c.downConverts, comm = false;
        ASSERT_TRUE(cards->GetQm48cStatusData(0, lock, bit1, down, comm));
        EXPECT_TRUE(comm);
        EXPECT_EQ(down, c.downConverts);

        // The antenna's -60 dBm, not the floor near -110: the card sits in the band it was told.
        for (int i = 0; i < 8; ++i) {
            uint16_t raw = 0;
            double dbm = -200.0;
            ASSERT_TRUE(cards->GetStrength(0, 0, raw, dbm));
            EXPECT_GT(dbm, -70.0) << i;
        }
    }
}

}  // namespace
