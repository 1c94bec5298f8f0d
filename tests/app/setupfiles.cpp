// Setup files (golden text, round trip, recall rules), the last-state file (round trip, the
// start-up rules, writing anew, kill -9 during saves), the data folders and the stream mapping.
// Packed record fields are passed to the checks as values (unary +), never bound to references.
#include "app/core/qm48setupfiles.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/core/fileutil.h"
#include "common/core/moxerrorlog.h"
#include "support/childprocess.h"
#include "support/logcapture.h"
#include "support/testenv.h"
#include "support/readfile.h"

namespace fs = std::filesystem;

namespace {

// Writes through a temporary ".new" file and a rename, so a reader of the path sees either the old
// text or the whole new one. Binary mode keeps the "\n" and "\r\n" endings exactly as each test
// spells them. The unnamed ofstream is destroyed at the end of this statement, so the text is
// flushed and closed before the rename.
void WriteFile(const std::string& path, const std::string& text)
{
    // A new inode each time, so the INI engine's parse cache never takes it for the old text.
    std::ofstream(path + ".new", std::ios::binary) << text;
    // The throwing overload of fs::rename is used, so a failed rename throws and fails the test
    // instead of leaving the old text in place.
    fs::rename(path + ".new", path);
}

using support::ReadFile;

// Every field given a value of its own, none of them the record's default.
RadioSetupRecord DistinctSetup()
{
    // Starts from a value-initialised record, so any field not set below keeps that default.
    RadioSetupRecord s{};
    s.IntRef = false;
    s.LimitedOutputMode = true;
    s.AgcFreezeEnabled = true;
    s.AgcZeroEnabled = true;
    s.AgcOutputSlopeSelected = 3;
    s.DigitalAgcMode = 1;
    s.TcSelected = 6;
    s.CustomTcSetting_0 = 12.5;
    s.CustomTcSetting_1 = 250.25;
    s.CustomTcSetting_2 = 7500.0;
    s.IfBwFilterSelected = 5;
    s.FreqBandSelected = 2;
    s.AmOutputInverted = true;
    s.AmLoPassFilterSelected = 17;
    s.ExtDiscretePin4 = true;
    // This frequency lies above the range in which the C-IF question answers yes (see the 2250.5
    // case in RadioUsesQm48cCif).
    s.FreqMhz = 2250.5;
    s.ExtRefFreqMhz = 5.0;
    s.Digipot0Value = 11;
    s.DigipotValue = 42;
    s.UserAgcSlopeMode = true;
    // The golden text shows the brace order: MaxDbm -20, MinDbm -95, MaxVolts 3.5, MinVolts -3.95.
    s.UserAgcSlopeInfo = {-20, -95, 3.5, -3.95};
    s.ManGainControl = true;
    s.DeltaRssiMode = true;
    s.HotRssiDbm = -44.5;
    s.BitRate = 2500000;
    s.BiPhaseCode = true;
    s.BitsyncInputCode = 2;
    s.ModulationType = 4;
    s.ViterbiRate = 3;
    s.SignalBwRatioConstant = 1.25;
    s.CifTuningMode = 1;
    s.AutoInvertSpectrallyInvertedRF = true;
    return s;
}

// Fixture for every test that touches the disk. It points the global RootDir at a folder made for
// the running test, and the folder tests show the data-folder lookups answer from that root.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A root of its own per test: folders and files of one test never meet another's.
        root_ = testenv::Root() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The last-state tests save into SYSTEM/HARDWARECONFIGURATION; a test that removes SYSTEM
        // sees the save fail.
        fs::create_directories(root_ + "/SYSTEM/HARDWARECONFIGURATION");
        // snprintf cuts a root longer than RootDir to fit and always ends it with a NUL.
        std::snprintf(RootDir, sizeof RootDir, "%s", root_.c_str());
    }
    std::string root_;
};

// ---- stream mapping and C-IF question ----

TEST(StreamToCardRadio, MapsStreamsAndNegatives)
{
    // One expected mapping: a stream number with the card and radio it must give.
    struct Case {
        int32_t Stream, Card, Radio;
    };
    // Stream s gives card s/2 and radio s%2 (5 gives card 2, radio 1; 6 gives card 3, radio 0),
    // and any negative stream gives card 0, radio 0.
    for (const Case& c : {Case{0, 0, 0}, Case{1, 0, 1}, Case{5, 2, 1}, Case{6, 3, 0}, Case{7, 3, 1}, Case{-1, 0, 0},
                          Case{-7, 0, 0}}) {
        // Both outputs start at -9, so a call that left either one unset would fail the check.
        int32_t card = -9;
        int32_t radio = -9;
        StreamToCardRadio(c.Stream, card, radio);
        EXPECT_EQ(card, c.Card) << c.Stream;
        EXPECT_EQ(radio, c.Radio) << c.Stream;
    }
}

// The query records which card and radio it was asked about. Its answer switches between cases
// through `answer`.
TEST(RadioUsesQm48cCif, AsksRadioZeroAndNeedsACifValue)
{
    int32_t askedCard = -1;
    int32_t askedRadio = -1;
    bool answer = true;
    RadioHasQm48cQuery query = [&](int32_t card, int32_t radio, int32_t& k) {
        askedCard = card;
        askedRadio = radio;
        k = 2 * card + radio;
        return answer;
    };
    // Card 1 is asked about radio 0 only. The answer also needs the frequency inside the C-IF
    // range: 400 and 1150 are inside, 399.99 and 2250.5 are not.
    EXPECT_TRUE(RadioUsesQm48cCif(query, 1, 400.0));
    EXPECT_EQ(askedCard, 1);
    EXPECT_EQ(askedRadio, 0);
    EXPECT_TRUE(RadioUsesQm48cCif(query, 1, 1150.0));
    EXPECT_FALSE(RadioUsesQm48cCif(query, 1, 399.99));
    EXPECT_FALSE(RadioUsesQm48cCif(query, 1, 2250.5));
    // A radio without the downconverter gives false at a frequency inside the range. So does an
    // empty query, which gives no answer to call.
    answer = false;
    EXPECT_FALSE(RadioUsesQm48cCif(query, 1, 700.0));
    EXPECT_FALSE(RadioUsesQm48cCif(RadioHasQm48cQuery{}, 1, 700.0));
}

// ---- data folders ----

TEST_F(FilesTest, DataFoldersPreferServerThenStandAloneThenRoot)
{
    // With none of the sub-folders present, every lookup falls back to the root and adds a
    // trailing slash.
    EXPECT_EQ(GetSetupDir(), root_ + "/");
    EXPECT_EQ(GetMiscUserDir(), root_ + "/");
    EXPECT_EQ(GetResultsDir(), root_ + "/");
    EXPECT_EQ(GetHardcopyDir(), root_ + "/");

    // The stand-alone folders under "User" take over. The results folder is the same MiscUser
    // folder and has no folder of its own.
    for (const char* d : {"/User/SetupFiles", "/User/MiscUser", "/User/Hardcopies"}) fs::create_directories(root_ + d);
    EXPECT_EQ(GetSetupDir(), root_ + "/User/SetupFiles/");
    EXPECT_EQ(GetMiscUserDir(), root_ + "/User/MiscUser/");
    EXPECT_EQ(GetResultsDir(), root_ + "/User/MiscUser/");
    EXPECT_EQ(GetHardcopyDir(), root_ + "/User/Hardcopies/");

    // The server folders under "USER/SERVERFILES" win over the stand-alone ones while both exist.
    // Setups then come from DDBASE.
    for (const char* d : {"/USER/SERVERFILES/DDBASE", "/USER/SERVERFILES/MISCUSER", "/USER/SERVERFILES/HARDCOPIES"})
        fs::create_directories(root_ + d);
    EXPECT_EQ(GetSetupDir(), root_ + "/USER/SERVERFILES/DDBASE/");
    EXPECT_EQ(GetMiscUserDir(), root_ + "/USER/SERVERFILES/MISCUSER/");
    EXPECT_EQ(GetResultsDir(), root_ + "/USER/SERVERFILES/MISCUSER/");
    EXPECT_EQ(GetHardcopyDir(), root_ + "/USER/SERVERFILES/HARDCOPIES/");
}

// A plain file where the setup folder would be is skipped, so the lookup falls back to the root.
TEST_F(FilesTest, DataFolderThatIsAFileIsSkippedAndRootIsMadeCurrent)
{
    fs::create_directories(root_ + "/User");
    WriteFile(root_ + "/User/SetupFiles", "not a folder");
    fs::create_directories(root_ + "/elsewhere");
    // The test moves to another folder first, so the check on the current path shows that the
    // lookup itself made the root current.
    ASSERT_EQ(::chdir((root_ + "/elsewhere").c_str()), 0);
    EXPECT_EQ(GetSetupDir(), root_ + "/");
    EXPECT_EQ(fs::current_path(), fs::path(root_));
}

// ---- setup files ----

TEST_F(FilesTest, SetupFileGoldenText)
{
    // Saving into a file that does not exist writes one section with CRLF endings. The keys come
    // in the file's own order, not the record's. Booleans are written as YES/NO and doubles with
    // nine decimals. Digipot0Value, AgcZeroEnabled, DeltaRssiMode and HotRssiDbm are never
    // written.
    const std::string path = root_ + "/Golden.QM48P3";
    ASSERT_TRUE(SaveSetupFile(path, DistinctSetup()));
    EXPECT_EQ(ReadFile(path),
              "[QM48-P3 SETUP INFO]\r\n"
              "IntRef=NO\r\n"
              "LimitedOutputMode=YES\r\n"
              "AgcFreezeEnabled=YES\r\n"
              "AgcOutputSlopeSelected=3\r\n"
              "DigitalAgcMode=1\r\n"
              "ExtRefFreqMhz=5.000000000\r\n"
              "UserAgcSlopeMode=YES\r\n"
              "UserAgcSlopeInfo_MinDbm=-95\r\n"
              "UserAgcSlopeInfo_MaxDbm=-20\r\n"
              "UserAgcSlopeInfo_MinVolts=-3.950000000\r\n"
              "UserAgcSlopeInfo_MaxVolts=3.500000000\r\n"
              "CifTuningMode=1\r\n"
              "AutoInvertSpectrallyInvertedRF=YES\r\n"
              "AmOutputInverted=YES\r\n"
              "ExtDiscretePin4=YES\r\n"
              "FreqMhz=2250.500000000\r\n"
              "FreqBandSelected=2\r\n"
              "IfBwFilterSelected=5\r\n"
              "TcSelected=6\r\n"
              "CustomTcSetting_0=12.500000000\r\n"
              "CustomTcSetting_1=250.250000000\r\n"
              "CustomTcSetting_2=7500.000000000\r\n"
              "AmLoPassFilterSelected=17\r\n"
              "DigipotValue=42\r\n"
              "ManGainControl=YES\r\n"
              "BiPhaseCode=YES\r\n"
              "BitRate=2500000\r\n"
              "BitsyncInputCode=2\r\n"
              "ModulationType=4\r\n"
              "ViterbiRate=3\r\n"
              "SignalBwRatioConstant=1.250000000\r\n");
}

// The four fields the file does not hold get target values that differ from DistinctSetup, so the
// recall is seen to leave them alone.
TEST_F(FilesTest, SetupFileRoundTripLeavesTheFieldsNotInTheFile)
{
    const std::string path = root_ + "/Trip.QM48P3";
    const RadioSetupRecord saved = DistinctSetup();
    ASSERT_TRUE(SaveSetupFile(path, saved));

    RadioSetupRecord back{};
    back.Digipot0Value = 99;
    back.AgcZeroEnabled = false;
    back.DeltaRssiMode = false;
    back.HotRssiDbm = 3.0;
    // The last argument says whether the card can take the user AGC slope. With true,
    // UserAgcSlopeMode=YES comes back as it was saved.
    ASSERT_TRUE(RecallSetupFile(path, back, true));

    RadioSetupRecord expected = saved;
    expected.AgcFreezeEnabled = false;  // a recalled setup never starts frozen
    expected.AgcZeroEnabled = false;    // the four fields outside the file keep the target's values
    expected.DeltaRssiMode = false;
    expected.HotRssiDbm = 3.0;
    expected.Digipot0Value = 99;
    // The whole record is compared byte by byte with the saved one, after only the expected
    // differences have been applied to it.
    EXPECT_EQ(std::memcmp(&back, &expected, sizeof back), 0);
    // "-3.950000000" parses back to the same double as the literal -3.95, so nine decimals are
    // enough for these values to come back exactly equal.
    EXPECT_EQ(+back.UserAgcSlopeInfo.MinVolts, -3.95);
    EXPECT_EQ(+back.SignalBwRatioConstant, 1.25);
}

// The existing file holds a comment, another section, LF endings and a key the record does not
// know. A save must keep all of them.
TEST_F(FilesTest, SaveKeepsOtherSectionsAndRewritesKeysInPlace)
{
    const std::string path = root_ + "/Mixed.QM48P3";
    WriteFile(path, "; operator note\n[Notes]\nWho=ops\n[QM48-P3 SETUP INFO]\nFreqMhz=1.0\nExtra=kept\n");
    ASSERT_TRUE(SaveSetupFile(path, DistinctSetup()));
    const std::string text = ReadFile(path);
    // The file's start is kept byte for byte, up to the old FreqMhz line. That line is rewritten
    // in place and ends with CRLF, while the untouched lines keep their LF.
    EXPECT_EQ(text.rfind("; operator note\n[Notes]\nWho=ops\n[QM48-P3 SETUP INFO]\nFreqMhz=2250.500000000\r\n", 0), 0u);
    EXPECT_NE(text.find("Extra=kept"), std::string::npos);
    // Looks for a second "\nFreqMhz" after the first: there is none, so the key was replaced and
    // not added again.
    EXPECT_EQ(text.find("\nFreqMhz", text.find("\nFreqMhz") + 1), std::string::npos);
}

// A missing file and an empty path both fail, and the record is left exactly as it was.
TEST_F(FilesTest, RecallWithoutFileOrFreqFails)
{
    RadioSetupRecord setup = DistinctSetup();
    const RadioSetupRecord before = setup;
    EXPECT_FALSE(RecallSetupFile(root_ + "/missing.QM48P3", setup, true));
    EXPECT_FALSE(RecallSetupFile("", setup, true));
    EXPECT_EQ(std::memcmp(&setup, &before, sizeof setup), 0);

    // A folder and a FIFO with the setup extension fail too. Opening the FIFO for reading must not
    // wait for a writer, or the test would hang.
    fs::create_directories(root_ + "/AFolder.QM48P3");
    EXPECT_FALSE(RecallSetupFile(root_ + "/AFolder.QM48P3", setup, true));
    ASSERT_EQ(::mkfifo((root_ + "/Fifo.QM48P3").c_str(), 0600), 0);
    EXPECT_FALSE(RecallSetupFile(root_ + "/Fifo.QM48P3", setup, true));  // never blocks on it

    // Without FreqMhz: the keys before it are taken, those after it are not.
    const std::string path = root_ + "/NoFreq.QM48P3";
    WriteFile(path, "[QM48-P3 SETUP INFO]\nIntRef=YES\nExtDiscretePin4=NO\nIfBwFilterSelected=1\nBitRate=9\n");
    setup = before;
    EXPECT_FALSE(RecallSetupFile(path, setup, true));
    EXPECT_TRUE(setup.IntRef);
    EXPECT_FALSE(setup.ExtDiscretePin4);
    // The freeze is cleared even on a failed recall.
    EXPECT_FALSE(setup.AgcFreezeEnabled);
    EXPECT_EQ(+setup.IfBwFilterSelected, +before.IfBwFilterSelected);
    EXPECT_EQ(+setup.BitRate, +before.BitRate);
}

TEST_F(FilesTest, RecallRulesForSlopeModeDigipotAndIndexes)
{
    const std::string path = root_ + "/Rules.QM48P3";
    // Each line tests one rule of the reader: out-of-range indexes, a value too large for one
    // byte, a number with junk after it, and a whole-number frequency.
    WriteFile(path,
              "[QM48-P3 SETUP INFO]\r\n"
              "UserAgcSlopeMode=YES\r\n"
              "FreqMhz=1500\r\n"
              "DigipotValue=300\r\n"
              "IfBwFilterSelected=8\r\n"
              "TcSelected=-1\r\n"
              "AmLoPassFilterSelected=31\r\n"
              "FreqBandSelected=4\r\n"
              "BitRate=12x\r\n");
    RadioSetupRecord setup = DistinctSetup();
    // With false, the card is taken to lack the user AGC change, so the slope mode in the file is
    // refused and set to NO.
    ASSERT_TRUE(RecallSetupFile(path, setup, false));
    EXPECT_FALSE(setup.UserAgcSlopeMode);   // the card lacks the user-AGC modification
    // 300 is 0x12C, and its low byte 0x2C is 44.
    EXPECT_EQ(+setup.DigipotValue, 44);      // low 8 bits of 300
    EXPECT_EQ(+setup.IfBwFilterSelected, 5); // outside the 8 filters: refused, kept
    // -1 is refused as a time-constant index, so 6 from DistinctSetup stays.
    EXPECT_EQ(+setup.TcSelected, 6);
    EXPECT_EQ(+setup.AmLoPassFilterSelected, 31);
    EXPECT_EQ(+setup.FreqBandSelected, 4);   // a downconverter band
    EXPECT_EQ(+setup.BitRate, 2500000);      // does not parse: kept
    // "1500", with no decimal point, is still taken as a frequency.
    EXPECT_EQ(+setup.FreqMhz, 1500.0);

    ASSERT_TRUE(RecallSetupFile(path, setup, true));
    EXPECT_TRUE(setup.UserAgcSlopeMode);
}

// The panel's "*" when the radio's record is not what its setup file holds: only the keys a
// recall takes count, and a file whose content is not known always differs.
TEST(SetupFileContent, ARecordDiffersFromItsFileInTheKeysARecallTakes)
{
    // "file" is what the known state says the setup file holds. Each case changes one field of a
    // copy and says whether the panel must see a difference.
    const RadioSetupRecord file = DistinctSetup();
    const StreamFileState known{true, file, false};
    const struct {
        const char* name;
        void (*change)(RadioSetupRecord&);
        bool differs;
    } cases[] = {
        {"the same", [](RadioSetupRecord&) {}, false},
        {"frequency", [](RadioSetupRecord& r) { r.FreqMhz = r.FreqMhz + 0.05; }, true},
        {"IF filter", [](RadioSetupRecord& r) { r.IfBwFilterSelected = r.IfBwFilterSelected + 1; }, true},
        {"bit rate", [](RadioSetupRecord& r) { r.BitRate = r.BitRate + 1; }, true},
        {"user slope volts", [](RadioSetupRecord& r) { r.UserAgcSlopeInfo.MaxVolts = 3.9; }, true},
        {"AGC freeze (never recalled)", [](RadioSetupRecord& r) { r.AgcFreezeEnabled = !r.AgcFreezeEnabled; }, false},
        {"AGC zero (not in the file)", [](RadioSetupRecord& r) { r.AgcZeroEnabled = !r.AgcZeroEnabled; }, false},
        {"hot RSSI (not in the file)", [](RadioSetupRecord& r) { r.HotRssiDbm = -1.0; }, false},
    };
    for (const auto& c : cases) {
        RadioSetupRecord record = file;
        c.change(record);
        // A recalled key that changed makes the record differ. AgcFreezeEnabled, AgcZeroEnabled
        // and HotRssiDbm never do, because a recall never takes them.
        EXPECT_EQ(RecordDiffersFromFile("x.QM48P3", known, record), c.differs) << c.name;
        // A stream with no file name never shows a difference, whatever its record holds.
        EXPECT_FALSE(RecordDiffersFromFile("", known, record)) << c.name;
    }
    // A default state, whose content is not known, differs even from the very record the file was
    // saved from.
    EXPECT_TRUE(RecordDiffersFromFile("x.QM48P3", StreamFileState{}, file));
}

// ---- last-state file ----

// The program's log for one test, its lines captured.
struct CapturedLog {
    explicit CapturedLog(const std::string& file)
    {
        ErrorLog = new moxerrorlog(file.c_str(), &logcapture::Echo);
        // Starts the capture empty, so a test counts only its own lines.
        logcapture::Clear();
    }
    ~CapturedLog()
    {
        delete ErrorLog;
        ErrorLog = nullptr;
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
};

// Holds every piece of state a last-state load or save reads or writes. Target hands out pointers
// into these members, so a target must not outlive the fixture.
class LastStateTest : public FilesTest {
protected:
    void SetUp() override
    {
        FilesTest::SetUp();
        Reset();
    }
    // Brings back a fresh start: default options, main window at 20,40, no setup names, and each
    // card initialised with its own index. Tests call it between a save and a load so that only
    // what the file restores can show.
    void Reset()
    {
        SetRxOptionsDefaults(options_);
        SetGTCalcDefaults(options_.GTCalcInfo);
        mainX_ = 20;
        mainY_ = 40;
        for (auto& n : names_) n.clear();
        for (int32_t c = 0; c < MaxCards; ++c) InitCardRecord(cards_[c], c, static_cast<uint8_t>(c));
    }
    // cardCount sets how many cards are present. Their streams (two per card) are the only ones
    // written and recalled.
    LastStateTarget Target(int32_t cardCount)
    {
        return LastStateTarget{&options_, &mainX_, &mainY_, cardCount, names_, cards_};
    }
    std::string SetupPath(int s) const { return root_ + "/Stream" + std::to_string(s) + ".QM48P3"; }
    // Saves one setup file per stream and records its name. Each file gets frequency 1000 + s so a
    // recalled stream can be told apart, and CifTuningMode 0 so the load's tuning-mode rule shows
    // in the results.
    void WriteSetups(int count)
    {
        for (int s = 0; s < count; ++s) {
            RadioSetupRecord setup = DistinctSetup();
            setup.FreqMhz = 1000.0 + s;
            setup.CifTuningMode = 0;
            ASSERT_TRUE(SaveSetupFile(SetupPath(s), setup));
            names_[s] = SetupPath(s);
        }
    }

    rxv2options options_;
    int32_t mainX_ = 0;
    int32_t mainY_ = 0;
    std::string names_[MaxStreams];
    CardRecord cards_[MaxCards];
};

// Sets one value in each section away from its default, saves with two cards, then loads into a
// reset fixture and checks that each value comes back.
TEST_F(LastStateTest, RoundTripOfEverySection)
{
    WriteSetups(4);
    options_.ScreenPosX[3] = 640;
    options_.ScreenPosY[7] = -15;
    options_.ScreenWasVisible[5] = true;
    options_.WantTcpControl = true;
    options_.TcpRemoteAddress = "10.1.2.3";
    options_.TcpPortNum = 13555;
    options_.GTCalcInfo.ChannelProperties[1].AntBeamWidth = 2.75;
    options_.NumQm48cCards = 3;
    options_.PortNum[2] = 31;
    options_.BaudRate[1] = 2500000;
    mainX_ = 123;
    mainY_ = 456;
    ASSERT_TRUE(SaveLastStateFile(Target(2)));
    // No ".new" file is left beside the saved one.
    EXPECT_FALSE(fs::exists(LastStateFilePath() + ".new"));

    const std::string text = ReadFile(LastStateFilePath());
    EXPECT_EQ(text.rfind("[QM48P3_Area]\r\nNumProgCards=2\r\n[QM48_Stream_0]\r\nSetupFileName=" + SetupPath(0) + "\r\n", 0),
              0u);
    // Position sections number cards from 1: index 3 is "Card 4". ScreenPosY[3] was not set, so
    // its default of 200 is written. ControlAllChannels is YES by default, and the first USB entry
    // keeps its defaults of port 0 and 57600.
    for (const char* needle : {"[QM48 Position Area Qm48Num_3]\r\nCard 4_ScreenPosX=640\r\nCard 4_ScreenPosY=200\r\n"
                               "Card 4_ScreenWasVisible=NO\r\n",
                               "[TCP INFO]\r\nWantTcpControl=YES\r\nTcpRemoteAddress=10.1.2.3\r\nTcpPortNum=13555\r\n",
                               "[G-T Calculation Info Area]\r\nControlAllChannels=YES\r\n",
                               "[Qm48C Info Area]\r\nNumQm48cCards=3\r\nUsbComData_0_PortNum=0\r\n"
                               "UsbComData_0_BaudRate=57600\r\n",
                               "UsbComData_2_PortNum=31\r\n", "[Main Area]\r\nMainScreenPosX=123\r\nMainScreenPosY=456\r\n"})
        EXPECT_NE(text.find(needle), std::string::npos) << needle;
    // Sections in the order the file has always had them.
    std::size_t at = 0;
    // Each header must be found at or after the one before it, which fixes the order of the
    // sections.
    for (const char* header : {"[QM48P3_Area]", "[QM48_Stream_0]", "[QM48_Stream_3]", "[Main Area]",
                               "[QM48 Position Area Qm48Num_0]", "[QM48 Position Area Qm48Num_7]", "[TCP INFO]",
                               "[G-T Calculation Info Area]", "[Qm48C Info Area]"}) {
        const std::size_t found = text.find(header);
        ASSERT_NE(found, std::string::npos) << header;
        EXPECT_GE(found, at) << header;
        at = found;
    }
    // Stream 4 belongs to card 2 (4/2), which is not present with two cards.
    EXPECT_EQ(text.find("[QM48_Stream_4]"), std::string::npos);  // card 2 is not present

    // Keeps the saved options so a value the test never touched can be checked against them after
    // the load.
    const rxv2options saved = options_;
    Reset();
    // Card 1 radio 0 is stream 2. Only that radio is given a band high enough for the C-IF
    // question.
    cards_[1].Capability[0].RfBands[3].High = 1100.0;  // card 1 radio 0 can take a C-IF band
    ASSERT_TRUE(LoadLastStateFile(Target(2)));
    EXPECT_EQ(mainX_, 123);
    EXPECT_EQ(mainY_, 456);
    EXPECT_EQ(options_.ScreenPosX[3], 640);
    EXPECT_EQ(options_.ScreenPosY[7], -15);
    EXPECT_TRUE(options_.ScreenWasVisible[5]);
    // Only index 5 was made visible, so the index beside it must come back NO.
    EXPECT_FALSE(options_.ScreenWasVisible[4]);
    EXPECT_TRUE(options_.WantTcpControl);
    EXPECT_EQ(options_.TcpRemoteAddress, "10.1.2.3");
    EXPECT_EQ(options_.TcpPortNum, 13555);
    EXPECT_EQ(options_.GTCalcInfo.ChannelProperties[1].AntBeamWidth, 2.75);
    EXPECT_EQ(options_.GTCalcInfo.SolarFluxData.Toy, saved.GTCalcInfo.SolarFluxData.Toy);
    EXPECT_EQ(options_.NumQm48cCards, 3);
    EXPECT_EQ(options_.PortNum[2], 31);
    EXPECT_EQ(options_.BaudRate[1], 2500000);
    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(names_[s], SetupPath(s));
        // Stream s lands in card s/2, radio s%2, the same mapping StreamToCardRadio checks.
        const RadioSetupRecord& setup = cards_[s / 2].Setup[s % 2];
        EXPECT_EQ(+setup.FreqMhz, 1000.0 + s);
        EXPECT_FALSE(setup.UserAgcSlopeMode);  // default cards lack the user-AGC modification
        // Only a radio with a C-IF band keeps the translated tuning mode of its file.
        EXPECT_EQ(+setup.CifTuningMode, s == 2 ? 0 : 1);
    }
}

// A whole file as the program writes it, "@" standing for the test's root. Every key of every
// section, in the file's order; the setup name of stream 1 is missing, as an empty name is.
const char GoldenLastState[] = R"([QM48P3_Area]
NumProgCards=2
[QM48_Stream_0]
SetupFileName=@/Stream0.QM48P3
[QM48_Stream_2]
SetupFileName=@/Stream2.QM48P3
[QM48_Stream_3]
SetupFileName=@/Stream3.QM48P3
[Main Area]
MainScreenPosX=123
MainScreenPosY=456
[QM48 Position Area Qm48Num_0]
Card 1_ScreenPosX=100
Card 1_ScreenPosY=-5
Card 1_ScreenWasVisible=YES
[QM48 Position Area Qm48Num_1]
Card 2_ScreenPosX=110
Card 2_ScreenPosY=-6
Card 2_ScreenWasVisible=NO
[QM48 Position Area Qm48Num_2]
Card 3_ScreenPosX=120
Card 3_ScreenPosY=-7
Card 3_ScreenWasVisible=NO
[QM48 Position Area Qm48Num_3]
Card 4_ScreenPosX=130
Card 4_ScreenPosY=-8
Card 4_ScreenWasVisible=YES
[QM48 Position Area Qm48Num_4]
Card 5_ScreenPosX=140
Card 5_ScreenPosY=-9
Card 5_ScreenWasVisible=NO
[QM48 Position Area Qm48Num_5]
Card 6_ScreenPosX=150
Card 6_ScreenPosY=-10
Card 6_ScreenWasVisible=NO
[QM48 Position Area Qm48Num_6]
Card 7_ScreenPosX=160
Card 7_ScreenPosY=-11
Card 7_ScreenWasVisible=YES
[QM48 Position Area Qm48Num_7]
Card 8_ScreenPosX=170
Card 8_ScreenPosY=-12
Card 8_ScreenWasVisible=NO
[TCP INFO]
WantTcpControl=YES
TcpRemoteAddress=10.1.2.3
TcpPortNum=13555
[G-T Calculation Info Area]
ControlAllChannels=NO
SolarFluxData_Year=2026
SolarFluxData_Toy=1000.000000000
SolarFluxData_0_FreqMhz=410.000000000
SolarFluxData_0_Flux=53.000000000
SolarFluxData_1_FreqMhz=610.000000000
SolarFluxData_1_Flux=77.000000000
SolarFluxData_2_FreqMhz=1415.000000000
SolarFluxData_2_Flux=115.000000000
SolarFluxData_3_FreqMhz=2695.000000000
SolarFluxData_3_Flux=131.000000000
SolarFluxData_4_FreqMhz=4995.000000000
SolarFluxData_4_Flux=173.000000000
SolarFluxData_5_FreqMhz=8800.000000000
SolarFluxData_5_Flux=285.000000000
ChannelProperties_0_Enabled=YES
ChannelProperties_0_FreqMhz=2250.500000000
ChannelProperties_0_IfBwSelected=0
ChannelProperties_0_Year=2025
ChannelProperties_0_Toy=1000.000000000
ChannelProperties_0_AntDiameter=2.438429651
ChannelProperties_0_AntBeamWidth=5.000000000
ChannelProperties_1_Enabled=YES
ChannelProperties_1_FreqMhz=2250.500000000
ChannelProperties_1_IfBwSelected=0
ChannelProperties_1_Year=2025
ChannelProperties_1_Toy=1000.000000000
ChannelProperties_1_AntDiameter=2.438429651
ChannelProperties_1_AntBeamWidth=2.750000000
ChannelProperties_2_Enabled=YES
ChannelProperties_2_FreqMhz=2250.500000000
ChannelProperties_2_IfBwSelected=6
ChannelProperties_2_Year=2025
ChannelProperties_2_Toy=1000.000000000
ChannelProperties_2_AntDiameter=2.438429651
ChannelProperties_2_AntBeamWidth=5.000000000
ChannelProperties_3_Enabled=YES
ChannelProperties_3_FreqMhz=2250.500000000
ChannelProperties_3_IfBwSelected=0
ChannelProperties_3_Year=2025
ChannelProperties_3_Toy=1000.000000000
ChannelProperties_3_AntDiameter=2.438429651
ChannelProperties_3_AntBeamWidth=5.000000000
ChannelResults_0_Year=2025
ChannelResults_0_Toy=1000.000000000
ChannelResults_0_YFactor=9.289663868
ChannelResults_0_AvgRssiCold=-65.000000000
ChannelResults_0_AvgRssiHot=-55.320000000
ChannelResults_0_GoverTFom=12.787907024
ChannelResults_0_GoverTDbK=11.067994700
ChannelResults_1_Year=2025
ChannelResults_1_Toy=1000.000000000
ChannelResults_1_YFactor=9.289663868
ChannelResults_1_AvgRssiCold=-65.000000000
ChannelResults_1_AvgRssiHot=-55.320000000
ChannelResults_1_GoverTFom=12.787907024
ChannelResults_1_GoverTDbK=11.067994700
ChannelResults_2_Year=2025
ChannelResults_2_Toy=1000.000000000
ChannelResults_2_YFactor=9.289663868
ChannelResults_2_AvgRssiCold=-65.000000000
ChannelResults_2_AvgRssiHot=-55.320000000
ChannelResults_2_GoverTFom=12.787907024
ChannelResults_2_GoverTDbK=11.067994700
ChannelResults_3_Year=2025
ChannelResults_3_Toy=1000.000000000
ChannelResults_3_YFactor=9.289663868
ChannelResults_3_AvgRssiCold=-65.000000000
ChannelResults_3_AvgRssiHot=-55.320000000
ChannelResults_3_GoverTFom=12.787907024
ChannelResults_3_GoverTDbK=11.067994700
[Qm48C Info Area]
NumQm48cCards=3
UsbComData_0_PortNum=31
UsbComData_0_BaudRate=9600
UsbComData_1_PortNum=28
UsbComData_1_BaudRate=19200
UsbComData_2_PortNum=25
UsbComData_2_BaudRate=28800
UsbComData_3_PortNum=22
UsbComData_3_BaudRate=38400
)";

// The golden text with the root put in and each line ended CR LF, as the file has them.
std::string GoldenText(const std::string& root, const std::string& text = GoldenLastState)
{
    // Puts the root in place of each '@' and turns each "\n" into "\r\n", so the raw string can be
    // written with plain line ends.
    std::string out;
    for (const char c : text) {
        if (c == '@')
            out += root;
        else if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

// Loading the golden file and saving it again must give back the same bytes. This checks together
// the key order, the nine-decimal numbers, the YES/NO words and the CRLF endings.
TEST_F(LastStateTest, GoldenFileIsReadAndWrittenBackIdentical)
{
    WriteSetups(4);
    Reset();
    const std::string golden = GoldenText(root_);
    WriteFile(LastStateFilePath(), golden);
    ASSERT_TRUE(LoadLastStateFile(Target(2)));
    EXPECT_EQ(names_[0], SetupPath(0));
    // Stream 1 has no section, so its name stays empty even though the card is present.
    EXPECT_TRUE(names_[1].empty());
    EXPECT_EQ(options_.PortNum[3], 22);
    ASSERT_TRUE(SaveLastStateFile(Target(2)));
    EXPECT_EQ(ReadFile(LastStateFilePath()), golden);
}

// Each value of the golden file changed on its own (to another value its reader accepts) comes
// back from a load and a save as changed: a key the reader skips or the writer forgets shows.
TEST_F(LastStateTest, EveryKeyRoundTrips)
{
    // Each run starts from the golden text, changes one value in it, loads it, saves it, and
    // expects the saved file to be that changed text.
    WriteSetups(4);
    const std::string lines = GoldenLastState;
    int changed = 0;
    // eq is searched from the start of the line and may land in a later line. So a header, which
    // has no '=', shows up as eq past end and is skipped.
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = lines.find('\n', at);
        const std::size_t eq = lines.find('=', at);
        const std::size_t next = end + 1;
        if (eq == std::string::npos || eq > end) {
            at = next;
            continue;
        }
        const std::string key = lines.substr(at, eq - at);
        const std::string value = lines.substr(eq + 1, end - eq - 1);
        at = next;
        // The card count is the card access object's, not the file's.
        if (key == "NumProgCards") continue;
        std::string other;
        if (value == "YES" || value == "NO")
            other = value == "YES" ? "NO" : "YES";
        else if (key == "SetupFileName")
            other = value == "@/Stream0.QM48P3" ? "@/Stream1.QM48P3" : "@/Stream0.QM48P3";
        else if (key == "TcpRemoteAddress")
            other = "192.168.7.9";
        else if (value.find('.') != std::string::npos) {
            char text[64];
            // The changed number is printed with nine decimals, the way the writer prints it, so
            // an exact byte match is possible.
            std::snprintf(text, sizeof text, "%.9f", std::stod(value) + 1.0);
            other = text;
        } else {
            const int n = std::stoi(value);
            // Whole numbers move one step toward zero, and zero goes up by one: 31 becomes 30, -5
            // becomes -4, 0 becomes 1.
            other = std::to_string(n > 0 ? n - 1 : n + 1);  // stays inside every range read
        }
        SCOPED_TRACE(key + "=" + value + " -> " + other);
        std::string text = lines;
        // Only the value of this line is replaced. The replacement starts right after its own '='.
        text.replace(eq + 1, value.size(), other);
        // Each change starts from defaults, so a key the reader skipped would save its default and
        // fail the match.
        Reset();
        WriteFile(LastStateFilePath(), GoldenText(root_, text));
        // The load's result is not checked here: only what the following save writes back counts.
        LoadLastStateFile(Target(2));
        ASSERT_TRUE(SaveLastStateFile(Target(2)));
        EXPECT_EQ(ReadFile(LastStateFilePath()), GoldenText(root_, text));
        ++changed;
    }
    // The golden file holds far more than 100 keys. A smaller count would mean the loop walked
    // past most of them.
    EXPECT_GT(changed, 100);
}

TEST_F(LastStateTest, NoCardsRestoresSettingsButNoSetups)
{
    // Zero cards are named, yet every other section still has values to load.
    WriteFile(LastStateFilePath(),
              "[QM48P3_Area]\r\nNumProgCards=0\r\n"
              "[QM48_Stream_0]\r\nSetupFileName=" + SetupPath(0) + "\r\n"
              "[Main Area]\r\nMainScreenPosX=7\r\n"
              "[QM48 Position Area Qm48Num_0]\r\nCard 1_ScreenPosX=300\r\nCard 1_ScreenWasVisible=YES\r\n"
              "[TCP INFO]\r\nTcpPortNum=14000\r\n"
              "[G-T Calculation Info Area]\r\nControlAllChannels=NO\r\n"
              "[Qm48C Info Area]\r\nNumQm48cCards=2\r\nUsbComData_1_BaudRate=2500000\r\n");
    // The setup file for stream 0 exists, so its name not being recalled is caused by the card
    // count alone.
    WriteSetups(1);
    names_[0].clear();
    const double freqBefore = cards_[0].Setup[0].FreqMhz;
    // The load reports false with no cards, but it still applies the main, position, TCP, G-T and
    // downconverter sections.
    EXPECT_FALSE(LoadLastStateFile(Target(2)));
    EXPECT_EQ(mainX_, 7);
    // MainScreenPosY is missing from the file, so the 40 set by Reset stays.
    EXPECT_EQ(mainY_, 40);
    EXPECT_EQ(options_.ScreenPosX[0], 300);
    EXPECT_EQ(options_.ScreenPosY[0], 200);  // missing position key
    EXPECT_TRUE(options_.ScreenWasVisible[0]);
    EXPECT_EQ(options_.TcpPortNum, 14000);
    EXPECT_FALSE(options_.GTCalcInfo.ControlAllChannels);
    EXPECT_EQ(options_.NumQm48cCards, 2);
    EXPECT_EQ(options_.BaudRate[1], 2500000);
    EXPECT_TRUE(names_[0].empty());
    EXPECT_EQ(+cards_[0].Setup[0].FreqMhz, freqBefore);
}

// Saves with two cards, then loads with one: only streams 0 and 1 are recalled.
TEST_F(LastStateTest, OnlyStreamsOfPresentCardsAreRecalled)
{
    WriteSetups(4);
    ASSERT_TRUE(SaveLastStateFile(Target(2)));
    for (auto& n : names_) n.clear();
    for (int32_t c = 0; c < MaxCards; ++c) InitCardRecord(cards_[c], c, static_cast<uint8_t>(c));
    ASSERT_TRUE(LoadLastStateFile(Target(1)));
    EXPECT_EQ(names_[0], SetupPath(0));
    EXPECT_EQ(names_[1], SetupPath(1));
    EXPECT_TRUE(names_[2].empty());
    EXPECT_EQ(+cards_[0].Setup[1].FreqMhz, 1001.0);
    // Card 1 keeps its freshly initialised setup, not the 1002 from stream 2's file.
    EXPECT_NE(+cards_[1].Setup[0].FreqMhz, 1002.0);
}

TEST_F(LastStateTest, VanishedSetupFileClearsTheName)
{
    WriteSetups(2);
    ASSERT_TRUE(SaveLastStateFile(Target(1)));
    // The setup file of stream 1 is removed between the save and the load.
    fs::remove(SetupPath(1));
    Reset();
    const double freqBefore = cards_[0].Setup[1].FreqMhz;
    ASSERT_TRUE(LoadLastStateFile(Target(1)));
    EXPECT_EQ(names_[0], SetupPath(0));
    EXPECT_TRUE(names_[1].empty());
    // The name is cleared and the record of that radio is left as it was, because nothing was
    // recalled into it.
    EXPECT_EQ(+cards_[0].Setup[1].FreqMhz, freqBefore);
}

TEST_F(LastStateTest, DownconverterCountIsClampedAndBadPortsRefused)
{
    struct Case {
        const char* Count;
        int32_t Expected;
    };
    // Counts above 4 are cut to 4, a negative count becomes 0, and text that is no number gives 0.
    for (const Case& c : {Case{"7", 4}, Case{"-2", 0}, Case{"4", 4}, Case{"x", 0}}) {
        Reset();
        // LF-only endings are used here, and the reader must still take them.
        WriteFile(LastStateFilePath(), std::string("[Qm48C Info Area]\nNumQm48cCards=") + c.Count +
                                           "\nUsbComData_0_PortNum=32\nUsbComData_1_PortNum=-1\n"
                                           "UsbComData_2_PortNum=9\n");
        EXPECT_FALSE(LoadLastStateFile(Target(0)));
        EXPECT_EQ(options_.NumQm48cCards, c.Expected) << c.Count;
        // Ports 32 and -1 are refused and keep their defaults of 0 and 1. Port 9 is taken.
        EXPECT_EQ(options_.PortNum[0], 0);
        EXPECT_EQ(options_.PortNum[1], 1);
        EXPECT_EQ(options_.PortNum[2], 9);
    }
}

// A port that is no number keeps the default and says so, as one out of range does when the
// listener starts; a number is taken as it stands (the listener judges it).
TEST_F(LastStateTest, APortThatIsNoNumberIsLoggedAndTheDefaultKept)
{
    const CapturedLog log(root_ + "/files.Log");
    const struct {
        const char* text;
        int32_t port;
        const char* logged;
    } cases[] = {
        {"abc", 13000, "Last state: TcpPortNum abc is no port number: 13000 kept"},
        {"21071x", 13000, "Last state: TcpPortNum 21071x is no port number: 13000 kept"},
        {"0x5300", 13000, "Last state: TcpPortNum 0x5300 is no port number: 13000 kept"},
        {"4294967296", 13000, "Last state: TcpPortNum 4294967296 is no port number: 13000 kept"},
        {"a\x01" "b", 13000, "Last state: TcpPortNum a\\x01b is no port number: 13000 kept"},
        {"21071", 21071, nullptr},
        {"99999", 99999, nullptr},
    };
    for (const auto& c : cases) {
        Reset();
        logcapture::Clear();
        WriteFile(LastStateFilePath(), std::string("[TCP INFO]\r\nTcpPortNum=") + c.text + "\r\n");
        LoadLastStateFile(Target(0));
        EXPECT_EQ(options_.TcpPortNum, c.port) << c.text;
        if (c.logged != nullptr)
            EXPECT_TRUE(logcapture::ContainsWithCode(c.logged, 255)) << c.text << "\n" << logcapture::Dump();
        else
            EXPECT_FALSE(logcapture::Contains("TcpPortNum")) << c.text << "\n" << logcapture::Dump();
    }
}

// The old file holds a stream section and an unknown section. The save must drop both, because the
// whole file is written anew.
TEST_F(LastStateTest, SaveWritesTheFileAnew)
{
    WriteFile(LastStateFilePath(), "[QM48_Stream_3]\r\nSetupFileName=/old/one\r\n[Stray]\r\nX=1\r\n");
    WriteSetups(1);
    // Stream 1 is on a present card but its name is empty, so no section is written for it.
    names_[1] = "";  // an empty name is not written
    ASSERT_TRUE(SaveLastStateFile(Target(4)));
    const std::string text = ReadFile(LastStateFilePath());
    EXPECT_EQ(text.find("/old/one"), std::string::npos);
    EXPECT_EQ(text.find("[Stray]"), std::string::npos);
    EXPECT_EQ(text.find("[QM48_Stream_1]"), std::string::npos);
    EXPECT_NE(text.find("[QM48_Stream_0]"), std::string::npos);
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    // The file starts with '[', so the first '\n' is never at index 0 and at - 1 is always inside
    // the text.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        ASSERT_EQ(text[at - 1], '\r');
}

TEST_F(LastStateTest, MissingFileOrFolderChangesNothing)
{
    // With no last-state file, the load fails and leaves every value, such as this port and the
    // main window position, unchanged.
    options_.TcpPortNum = 999;
    EXPECT_FALSE(LoadLastStateFile(Target(2)));
    EXPECT_EQ(options_.TcpPortNum, 999);
    EXPECT_EQ(mainX_, 20);

    // With the SYSTEM folder gone, the save fails without making the folder or the file.
    fs::remove_all(root_ + "/SYSTEM");
    EXPECT_FALSE(SaveLastStateFile(Target(2)));  // logged, no crash
    EXPECT_FALSE(fs::exists(LastStateFilePath()));
    // A target made with {} (no pointers, no cards) is refused by both calls.
    EXPECT_FALSE(SaveLastStateFile(LastStateTarget{}));
    EXPECT_FALSE(LoadLastStateFile(LastStateTarget{}));
}

TEST_F(LastStateTest, DamagedFilesLoadWhatTheyHold)
{
    WriteSetups(2);
    options_.TcpPortNum = 14500;
    ASSERT_TRUE(SaveLastStateFile(Target(1)));
    const std::string whole = ReadFile(LastStateFilePath());
    // Cut anywhere, with junk bytes after the cut: every load succeeds or fails cleanly.
    for (std::size_t cut = 0; cut < whole.size(); cut += 97) {
        Reset();
        WriteFile(LastStateFilePath(), whole.substr(0, cut) + std::string("\0\xff[=\n=", 6));
        LoadLastStateFile(Target(1));
        EXPECT_GE(options_.NumQm48cCards, 0);
        EXPECT_LE(options_.NumQm48cCards, 4);
    }
    Reset();
    // A file cut just before the TCP section still loads. Streams before the cut are recalled, and
    // the port keeps its default 13000.
    WriteFile(LastStateFilePath(), whole.substr(0, whole.find("[TCP INFO]")));
    ASSERT_TRUE(LoadLastStateFile(Target(1)));
    EXPECT_EQ(names_[1], SetupPath(1));
    EXPECT_EQ(options_.TcpPortNum, 13000);
}

TEST_F(LastStateTest, KillDuringRepeatedSavesNeverLeavesHalfAFile)
{
    // Eight setup files and four cards, so every stream has a file to recall.
    WriteSetups(8);
    ASSERT_TRUE(SaveLastStateFile(Target(4)));
    for (int round = 0; round < 12; ++round) {
        support::ChildProcess child(::fork());
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Two texts of different lengths, saved in turn until killed.
            for (int i = 0;; ++i) {
                options_.TcpRemoteAddress = i % 2 ? "10.0.0.1" : "192.168.100.200";
                names_[7] = i % 2 ? SetupPath(7) : SetupPath(6);
                SaveLastStateFile(Target(4));
            }
        }
        // The delay grows with each round (3, 10, 17 ms and on), so the kill falls at different
        // points of a save.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + round * 7));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        // The file must be whole after every kill: it starts with the header, ends with CRLF, and
        // holds the last key of the last section.
        const std::string text = ReadFile(LastStateFilePath());
        ASSERT_EQ(text.rfind("[QM48P3_Area]\r\nNumProgCards=4\r\n", 0), 0u) << round;
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        EXPECT_NE(text.find("UsbComData_3_BaudRate=57600\r\n"), std::string::npos) << round;
        Reset();
        ASSERT_TRUE(LoadLastStateFile(Target(4))) << round;
        // The parent's save (killed before the child's first one ended) or either of the child's.
        EXPECT_TRUE(options_.TcpRemoteAddress == DefaultTcpRemoteAddress || options_.TcpRemoteAddress == "10.0.0.1" ||
                    options_.TcpRemoteAddress == "192.168.100.200")
            << options_.TcpRemoteAddress;
        // Stream 6 (card 3, radio 0) keeps the same name in both alternating saves, so its recall
        // must always give 1006.
        EXPECT_EQ(+cards_[3].Setup[0].FreqMhz, 1006.0);
    }
    // The next save clears what a killed one left.
    ASSERT_TRUE(SaveLastStateFile(Target(4)));
    // Files whose names start with "Qm48V3Last.last.tmp" must all be gone after one completed
    // save.
    for (const auto& entry : fs::directory_iterator(root_ + "/SYSTEM/HARDWARECONFIGURATION"))
        EXPECT_NE(entry.path().filename().string().rfind("Qm48V3Last.last.tmp", 0), 0u) << entry.path();
}

// A damaged file is named in the log when it is read, and kept beside the new one when written.
TEST_F(LastStateTest, DamagedFileIsLoggedAndKeptBesideItsReplacement)
{
    // First shows that a sound file leaves no ".damaged" copy and no log line naming the path.
    const CapturedLog log(root_ + "/files.Log");
    const std::string path = LastStateFilePath();
    const std::string copy = path + ".damaged";
    WriteSetups(2);
    ASSERT_TRUE(SaveLastStateFile(Target(1)));
    ASSERT_TRUE(LoadLastStateFile(Target(1)));
    ASSERT_TRUE(SaveLastStateFile(Target(1)));
    EXPECT_FALSE(fs::exists(copy)) << "a sound file is simply replaced";
    EXPECT_FALSE(logcapture::Contains(path)) << logcapture::Dump();

    const std::string whole = ReadFile(path);
    const std::size_t cut = whole.find("[TCP INFO]");
    // Inserts a line of NUL and other bytes just before the TCP section, keeping everything after
    // it.
    const std::string damaged = whole.substr(0, cut) + std::string("\0\0\xff\xfe\r\n", 6) + whole.substr(cut);
    WriteFile(path, damaged);
    Reset();
    ASSERT_TRUE(LoadLastStateFile(Target(1)));
    EXPECT_EQ(names_[1], SetupPath(1)) << "what the file holds is still taken";
    // The reader logs the single line it could not understand, with the count, exactly once. It
    // logs the bytes that caused it as well.
    EXPECT_EQ(logcapture::Count("INI file " + path + ": 1 line not understood"), 1) << logcapture::Dump();
    EXPECT_TRUE(logcapture::Contains("NUL or control bytes")) << logcapture::Dump();

    // The save keeps the damaged bytes as the ".damaged" copy and writes the same text the first
    // save wrote.
    ASSERT_TRUE(SaveLastStateFile(Target(1)));
    EXPECT_EQ(ReadFile(copy), damaged);
    EXPECT_EQ(ReadFile(path), whole);
    EXPECT_TRUE(logcapture::Contains("kept as " + copy)) << logcapture::Dump();
}

// A file far above the read limit (sparse, so the test costs no disk): the start takes the
// defaults without reading it, and the shut-down replaces it without reading it either.
TEST_F(LastStateTest, HugeFileIsNotReadAndIsReplacedAtTheSave)
{
    const std::string path = LastStateFilePath();
    WriteFile(path, "[TCP INFO]\r\nTcpPortNum=777\r\n");
    // 1 << 26 bytes is 64 MiB. truncate makes the file that long without writing the extra bytes.
    const off_t huge = off_t{1} << 26;
    ASSERT_EQ(::truncate(path.c_str(), huge), 0);
    options_.TcpPortNum = 999;
    // The load refuses the file without reading it, so the 777 in its first bytes is never taken.
    EXPECT_FALSE(LoadLastStateFile(Target(1)));
    EXPECT_EQ(options_.TcpPortNum, 999) << "defaults hold";

    ASSERT_TRUE(SaveLastStateFile(Target(1)));
    // The huge file is moved aside whole, and the new file is small.
    EXPECT_EQ(fs::file_size(path + ".damaged"), static_cast<std::uintmax_t>(huge));
    EXPECT_LT(fs::file_size(path), 4096u);
    Reset();
    ASSERT_TRUE(LoadLastStateFile(Target(1)));
    EXPECT_EQ(options_.TcpPortNum, 999) << "the settings of this run were saved";
}

// The load and the save both run in a child. alarm(10) kills a child blocked on the FIFO, which
// gives a non-zero status.
TEST_F(LastStateTest, FifoAtThePathNeverBlocksTheStartOrTheShutDown)
{
    const std::string path = LastStateFilePath();
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    support::ChildProcess child(::fork());
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(10);
        const bool loaded = LoadLastStateFile(Target(1));
        const bool saved = SaveLastStateFile(Target(1));
        ::_exit(!loaded && !saved ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The FIFO is still at the path, so the save did not replace it.
    EXPECT_TRUE(fs::is_fifo(path));
}

}  // namespace
