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

#include "app/core/qm48setupfiles.h"
#include "app/core/radiopanelpresenter.h"
#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "common/core/inifile.h"
#include "common/core/messageboxhook.h"
#include "sim/modelconfig.h"
#include "support/cardsonmodel.h"
#include "support/readfile.h"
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

// ---------------------------------------------------------------- setup files of a stuck radio

// Boxes answered as the program answers them where none may be shown: with the default button.
struct DefaultAnswerHost : ScriptedHost {
    BoxResult MessageBox(const std::string& t, const std::string& caption, BoxButtons buttons) override
    {
        events.push_back("box:" + t);
        return ShowMessageBox(t, caption, BoxIcon::Question, buttons);
    }
};

// The operator's setup files on the model, recalled as at start-up or from the File menu. With
// stuckRadio, card 1's radio 2 (stream 1) never clears BUSY, so the library does not open it
// (that load waits for it, some 14 s); stream 2 is a healthy radio.
class SetupFilesOnTheModel : public ::testing::Test {
protected:
    static constexpr char OperatorFileText[] =
        "[QM48-P3 SETUP INFO]\r\nFreqMhz=2250.5\r\nIfBwFilterSelected=3\r\nTcSelected=5\r\n"
        "AmLoPassFilterSelected=7\r\n";

    void Load(bool stuckRadio)
    {
        root = testenv::Root();
        std::snprintf(RootDir, sizeof RootDir, "%s", root.c_str());
        const std::string cfg = sim::ModelConfigPathForRoot(root);
        ASSERT_TRUE(sim::CreateDefaultModelConfig(cfg));
        if (stuckRadio) {
            ASSERT_TRUE(IniWriteString(cfg, sim::ModelBoardSection(0), "StuckBusy", "2"));
        }
        cards = support::CardsOnTheModel();
        ASSERT_TRUE(cards != nullptr && cards->CardApiLoaded);
        ASSERT_EQ(cards->Cards[0].Status[1].RadioValid, !stuckRadio);
        ASSERT_TRUE(cards->Cards[1].Status[0].RadioValid);
        cardClass = cards.get();
        access = std::make_unique<CardClassEntryAccess>(&cardClass);
        panelCard = std::make_unique<CardClassRadioPanelCard>(&cardClass);
    }

    static void WriteText(const std::string& path, const std::string& text)
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }

    // The first stage's last-state recall of stream's file and the second stage's whole setup of
    // every stream.
    void StartUp(int32_t stream, const std::string& file)
    {
        WriteText(LastStateFilePath(), "[QM48P3_Area]\r\nNumProgCards=4\r\n[QM48_Stream_" + std::to_string(stream) +
                                           "]\r\nSetupFileName=" + file + "\r\n");
        LastStateTarget t;
        t.Options = &options;
        t.MainScreenPosX = &mainX;
        t.MainScreenPosY = &mainY;
        t.CardCount = cards->CardCount;
        t.SetupFileName = cards->SetupFileName;
        t.Cards = cards->Cards;
        t.FileStates = cards->SetupFileState;
        ASSERT_TRUE(LoadLastStateFile(t));
        for (int32_t s = 0; s < cards->NumStreams; ++s)
            cards->SetupQm48(s / RadiosPerCard, s % RadiosPerCard);
    }

    std::string Caption(int32_t stream)
    {
        RadioPanelPresenter panel(*panelCard, stream % RadiosPerCard, stream / RadiosPerCard, stream);
        return panel.UpdateRadioPanelCaption();
    }

    std::string root;
    std::unique_ptr<progqm48class> cards;
    progqm48class* cardClass = nullptr;
    std::unique_ptr<CardClassEntryAccess> access;
    std::unique_ptr<CardClassRadioPanelCard> panelCard;
    rxv2options options;
    int32_t mainX = 0, mainY = 0;
    DefaultAnswerHost host;
};

// Save and Save As after a setup the card refused (the start-up's, then a Recall's) ask first,
// naming the file; the default answer keeps the file byte for byte.
TEST_F(SetupFilesOnTheModel, SavesAfterSetupsAStuckRadioRefusedKeepTheFilesByDefault)
{
    Load(true);
    const std::string file = root + "/stuck.QM48P3";
    WriteText(file, OperatorFileText);
    StartUp(1, file);
    ASSERT_EQ(cards->SetupFileName[1], file);
    EXPECT_EQ(+cards->Cards[0].Setup[1].FreqMhz, 0.0);   // what the unopened radio holds
    EXPECT_EQ(Caption(1), "*Qm48P3 Card 1 Radio 2  stuck");

    RadioEntry entry(host, *access, 1);
    EXPECT_FALSE(entry.MenuSaveClick());
    EXPECT_EQ(support::ReadFile(file), OperatorFileText);
    ASSERT_FALSE(host.events.empty());
    EXPECT_NE(host.events.front().find(file), std::string::npos) << host.events.front();

    host.events.clear();
    host.file = root + "/other.QM48P3";
    EXPECT_FALSE(entry.MenuSaveAsClick());
    EXPECT_FALSE(PathExists(host.file));
    EXPECT_EQ(cards->SetupFileName[1], file);
    ASSERT_FALSE(host.events.empty());
    EXPECT_NE(host.events.front().find(host.file), std::string::npos) << host.events.front();

    // A Recall of the file, which the card refuses again: the same.
    host.events.clear();
    host.file = file;
    entry.MenuRecallClick();
    ASSERT_FALSE(host.events.empty());
    EXPECT_EQ(host.events.back(), "info:QM48P3 Card # 1 Radio #2 FAILED the setup!");
    EXPECT_EQ(Caption(1), "*Qm48P3 Card 1 Radio 2  stuck");
    EXPECT_FALSE(entry.MenuSaveClick());
    EXPECT_EQ(support::ReadFile(file), OperatorFileText);
}

TEST_F(SetupFilesOnTheModel, AHealthyStreamSavesWithoutAQuestion)
{
    Load(false);
    const std::string file = root + "/healthy.QM48P3";
    WriteText(file, OperatorFileText);
    StartUp(2, file);
    RadioSetupRecord& s = cards->Cards[1].Setup[0];
    ASSERT_EQ(+s.FreqMhz, 2250.5);
    EXPECT_EQ(Caption(2), "Qm48P3 Card 2 Radio 1  healthy");
    s.BitRate = 123456;   // a value the card is never given
    EXPECT_EQ(Caption(2), "*Qm48P3 Card 2 Radio 1  healthy");
    RadioEntry entry(host, *access, 2);
    EXPECT_TRUE(entry.MenuSaveClick());
    EXPECT_TRUE(host.events.empty()) << host.events.front();
    const std::string text = support::ReadFile(file);
    EXPECT_NE(text.find("\r\nBitRate=123456\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nFreqMhz=2250.500000000\r\n"), std::string::npos) << text;
    EXPECT_EQ(Caption(2), "Qm48P3 Card 2 Radio 1  healthy");
}

// A file whose frequency the card refuses: the radio stays where it was, and the panel says the
// file is not what the radio holds.
TEST_F(SetupFilesOnTheModel, ARecallWhoseFrequencyTheCardRefusesIsMarkedAndNotSavedUnasked)
{
    Load(false);
    const std::string file = root + "/far.QM48P3";
    const std::string text = "[QM48-P3 SETUP INFO]\r\nFreqMhz=99999\r\n";
    WriteText(file, text);
    ASSERT_TRUE(cards->SetupQm48(1, 0));
    const double held = cards->Cards[1].Setup[0].FreqMhz;
    RadioEntry entry(host, *access, 2);
    host.file = file;
    entry.MenuRecallClick();
    ASSERT_FALSE(host.events.empty());
    EXPECT_EQ(host.events.back(), "info:QM48P3 Card # 2 Radio #1 FAILED the setup!");
    EXPECT_EQ(+cards->Cards[1].Setup[0].FreqMhz, held);
    EXPECT_EQ(Caption(2), "*Qm48P3 Card 2 Radio 1  far");
    EXPECT_FALSE(entry.MenuSaveClick());
    EXPECT_EQ(support::ReadFile(file), text);
}

}  // namespace
