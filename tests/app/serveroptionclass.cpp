// Server options: defaults, reading hand-written files over them, the special read rules, the
// time-search flag file, colours and the CPU usage applied through a recording fake.
#include "app/core/serveroptionclass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "common/core/fileutil.h"
#include "platform/privateprofile.h"
#include "platform/process.h"
#include "support/testenv.h"
#include "support/readfile.h"

namespace fs = std::filesystem;

namespace {

using support::ReadFile;

// Points RootDir at a per-test root, creates the options folder, and installs a fake that records
// priority and affinity requests.
class ServerOptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = testenv::Root();
        // snprintf bounds the copy to the size of RootDir.
        std::snprintf(RootDir, sizeof RootDir, "%s", root_.c_str());
        fs::create_directories(root_ + "/SYSTEM/OPTIONS");
        // Four processors, the process on 0 and 1: nothing may renice or pin the test runner.
        fake_.info = platform::AffinityInfo{4, 0xF, 0x3};
        platform::SetCurrentPriorityControl(&fake_);
    }
    // Uninstalls the fake before the fake_ member is destroyed.
    void TearDown() override { platform::SetCurrentPriorityControl(nullptr); }

    std::string OptionsPath() const { return root_ + "/SYSTEM/OPTIONS/Server8xOptions.Opt"; }
    std::string FlagPath() const { return root_ + "/DontAllowTimeSearch.Flg"; }
    void WriteOptions(const std::string& text) const { WriteFile(OptionsPath(), text); }
    // A new file each time: a same-size rewrite within one clock tick keeps size and times,
    // and the INI engine's parse cache would take it for the file already parsed.
    static void WriteFile(const std::string& path, const std::string& text)
    {
        // Writes beside the target, then renames it over the target, so the target is replaced by
        // a new file.
        std::ofstream(path + ".new", std::ios::binary) << text;
        fs::rename(path + ".new", path);
    }
    std::string root_;
    platform::FakePriorityControl fake_;
};

// With no options file, every field has its default and CPU usage is applied once for each of the
// two records.
TEST_F(ServerOptionsTest, NoFileGivesDefaultsAndAppliesCpuUsageTwice)
{
    serveroptionclass options(false);
    const srvoptinfo& o = options.srvoptinfo;

    // The options path is built from the root: SYSTEM/OPTIONS/Server8xOptions.Opt.
    EXPECT_EQ(options.OptionsFilePath, OptionsPath());
    EXPECT_FALSE(options.ServerSide);
    EXPECT_EQ(o.RxStatusSampleRateHz, 10);
    EXPECT_EQ(o.RxRssiStripSamples, 600);
    EXPECT_DOUBLE_EQ(o.RxSignalStrengthWarningMax, -5.0);
    EXPECT_DOUBLE_EQ(o.RxSignalStrengthWarningMin, -80.0);
    EXPECT_FALSE(o.DisplayLastHwSetup);
    EXPECT_FALSE(o.HardcopyFileTypeBmp);
    EXPECT_FALSE(o.ServerHardwareStayOnTopAry[11]);
    EXPECT_TRUE(o.AllowCh10TimeSearch);
    EXPECT_EQ(o.DiskSpaceThresholdMBytes, 10);
    EXPECT_EQ(o.HardwareSimulation[11], 1);
    EXPECT_EQ(o.ArchiveRootDir, root_ + "/USER/ARCHIVEDATA/");
    EXPECT_EQ(o.ArkPbkDllFn, root_ + "/BIN/ARCHIVEDLLS/ArcDll_Vorn8x.Dll");
    EXPECT_EQ(o.UserClassificationStrAry[2], "FOR OFFICIAL USE ONLY");
    EXPECT_EQ(o.UserClassificationStrAry[12], "USER DEF 6");
    EXPECT_EQ(o.UserClassificationColorAry[0], 32896);
    EXPECT_EQ(o.UserClassificationColorAry[4], 65535);
    EXPECT_EQ(o.UserClassificationColorAry[6], 128);
    EXPECT_EQ(o.AnalScreenPosX[11][0], 200);
    EXPECT_DOUBLE_EQ(o.BertTheshholdSettingYellow[7], 0.0001);
    EXPECT_EQ(o.BertUserBitRate[0], 1000000);
    EXPECT_TRUE(o.VeskOptions.DoVeskAsciiFormat);
    EXPECT_TRUE(o.VeskOptions.ReportsToDefaultDir);

    // Both records hold the process's mask and the processor count; the process keeps its two
    // processors and gets the high class, once per record.
    for (const CpuUsageInfo* cpu : {&o.ServerCpuUsageInfo, &o.ClientCpuUsageInfo}) {
        EXPECT_EQ(cpu->ProcessorAffinityMask, 0x3u);
        EXPECT_EQ(cpu->SystemAffinityMask, 0xFu);
        EXPECT_EQ(cpu->ProcessorCount, 4);
        EXPECT_TRUE(cpu->PriorityHigh);
        EXPECT_FALSE(cpu->PriorityRealTime);
    }
    // Each record asks for the process's own mask 0x3 and a nice value of -10, in two calls.
    EXPECT_EQ(fake_.affinityRequests, (std::vector<uint32_t>{0x3, 0x3}));
    EXPECT_EQ(fake_.processNiceRequests, (std::vector<int>{-10, -10}));
}

// Without an options file, the flag file is neither created nor removed.
TEST_F(ServerOptionsTest, NoFileLeavesTheFlagFileAsItIs)
{
    { serveroptionclass absent(false); }
    EXPECT_FALSE(fs::exists(FlagPath()));

    WriteFile(FlagPath(), "x");
    { serveroptionclass present(false); }
    EXPECT_EQ(ReadFile(FlagPath()), "x");
}

TEST_F(ServerOptionsTest, SchemeTwoColoursWithoutFile)
{
    serveroptionclass options(false);
    const OptionColorBlock& c = options.srvoptinfo.OptionColors;
    using namespace optcolor;
    EXPECT_EQ(c[DeviceMainBackgroundColor], 0x808080u);
    EXPECT_EQ(c[DeviceMainLabelColor], 0xA00000u);
    EXPECT_EQ(c[DeviceStatusBackgroundColor], 0xFF8080u);
    EXPECT_EQ(c[DeviceStatusDataColor], 0x000000u);
    EXPECT_EQ(c[ServerSetupBackgroundColor], 0xFF8080u);
    EXPECT_EQ(c[ServerStatusLabelColor], 0x00FFFFu);
    EXPECT_EQ(c[ClientStatusBackgroundColor], 0u);
    EXPECT_EQ(c[Marker2Color], 0x4080FFu);
    // The default colours are exactly built-in scheme 2.
    EXPECT_EQ(c, BuiltInColorScheme(2));
}

TEST(ServerOptionColors, ColorRefChannels)
{
    // Red in the low byte, blue in bits 16-23; the top byte is not a channel.
    EXPECT_EQ(ColorRefToRgb(0x00112233), (RgbColor{0x33, 0x22, 0x11}));
    // Pure red is 0xFF in the low byte.
    EXPECT_EQ(ColorRefToRgb(0x000000FF), (RgbColor{0xFF, 0, 0}));
    // The top byte is ignored, so all ones reads as white.
    EXPECT_EQ(ColorRefToRgb(0xFFFFFFFF), (RgbColor{0xFF, 0xFF, 0xFF}));
}

TEST(ServerOptionColors, LoadColorSchemeCopiesServerToClientPerScheme)
{
    using namespace optcolor;
    OptionColorBlock block;
    // Fills every slot with 0x123456, so any slot the scheme leaves unset would still show that
    // value.
    block.fill(0x123456);

    LoadColorScheme(0, block);
    EXPECT_EQ(block[ServerMainBackgroundColor], 0x000040u);
    EXPECT_EQ(block[ServerSetupBackgroundColor], 0xFFFFFFFFu);
    // Scheme 0 copies all four server groups.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(block[ClientMainBackgroundColor + i], block[i]) << i;

    LoadColorScheme(1, block);
    EXPECT_EQ(block[ServerMainDataColor], 0xFF0000u);
    EXPECT_EQ(block[DataBarLabelsColor], 0xD6D6D6u);
    // Schemes 1 and 2 copy only ServerMain and ServerProject; the rest stays black.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(block[ClientMainBackgroundColor + i], block[i]) << i;
    EXPECT_EQ(block[ServerStatusBackgroundColor], 0xFF8080u);
    for (int i = 6; i < 12; ++i)
        EXPECT_EQ(block[ClientMainBackgroundColor + i], 0u) << i;
    // ClientDpySetup comes from the scheme itself, not from a copy of the server colours.
    EXPECT_EQ(block[ClientDpySetupDataColor], 0xFF0000u);

    OptionColorBlock seven;
    // Out-of-range scheme numbers, 7 and -1, both fall back to scheme 0.
    LoadColorScheme(7, seven);
    EXPECT_EQ(seven, BuiltInColorScheme(0));
    LoadColorScheme(-1, seven);
    EXPECT_EQ(seven, BuiltInColorScheme(0));
}

// After reading the file, the client groups are overwritten by the server groups, so file values
// such as ClientMain 16711680 and ClientConfigure 8 are lost.
TEST_F(ServerOptionsTest, ClientColorsTakeTheServerColorsAfterReading)
{
    WriteOptions(
        "[SERVER COLORS]\r\n"
        "ServerMain BackgroundColor=255\r\n"
        "ServerStatus BackgroundColor=65280\r\n"
        "ServerConfigure DataColor=7\r\n"
        "ServerSetup BackgroundColor=99\r\n"
        "[CLIENT COLORS]\r\n"
        "ClientMain BackgroundColor=16711680\r\n"
        "ClientConfigure DataColor=8\r\n"
        "ClientDpySetup BackgroundColor=1234\r\n"
        "ClientDpySetup DataColor=4321\r\n"
        "[HW APP COLORS]\r\n"
        "DeviceMain LabelColor=11\r\n"
        "[HW APP RX GAUGE COLORS]\r\n"
        "MinStrengthColor=12\r\n"
        "[HW APP QM36 STRIP COLORS]\r\n"
        "StripBackColor=13\r\n");
    serveroptionclass options(false);
    const OptionColorBlock& c = options.srvoptinfo.OptionColors;
    using namespace optcolor;
    EXPECT_EQ(c[ServerMainBackgroundColor], 255u);
    EXPECT_EQ(c[ClientMainBackgroundColor], 255u);
    EXPECT_EQ(c[ClientStatusBackgroundColor], 65280u);
    EXPECT_EQ(c[ClientConfigureDataColor], 7u);
    EXPECT_EQ(c[ServerSetupBackgroundColor], 99u);
    // ServerSetup is not copied; ClientDpySetup keeps the file's values.
    EXPECT_EQ(c[ClientDpySetupBackgroundColor], 1234u);
    EXPECT_EQ(c[ClientDpySetupDataColor], 4321u);
    EXPECT_EQ(c[ClientDpySetupLabelColor], 0u);
    EXPECT_EQ(c[DeviceMainLabelColor], 11u);
    EXPECT_EQ(c[MinStrengthColor], 12u);
    EXPECT_EQ(c[StripBackColor], 13u);
}

// Each case: the file text and what must hold after reading it over the defaults.
struct RuleCase {
    const char* name;
    const char* text;
    // The check runs EXPECTs itself, so its failures carry the case name from SCOPED_TRACE.
    std::function<void(const srvoptinfo&)> check;
};

TEST_F(ServerOptionsTest, SpecialReadRules)
{
    // Each case is read over fresh defaults, because the file is rewritten and a new options
    // object is built.
    const RuleCase cases[] = {
        {"disk space 0 gives 10", "[ARKDIROPTION]\nDiskSpaceThresholdMBytes=0\n",
         [](const srvoptinfo& o) { EXPECT_EQ(o.DiskSpaceThresholdMBytes, 10); }},
        {"disk space 25", "[ARKDIROPTION]\nDiskSpaceThresholdMBytes=25\n",
         [](const srvoptinfo& o) { EXPECT_EQ(o.DiskSpaceThresholdMBytes, 25); }},
        {"disk space unreadable gives 10", "[ARKDIROPTION]\nDiskSpaceThresholdMBytes=2x\n",
         [](const srvoptinfo& o) { EXPECT_EQ(o.DiskSpaceThresholdMBytes, 10); }},
        {"time limit missing", "[OPERATIONS]\nLimitArchiveTimePerRun=YES\n",
         [](const srvoptinfo& o) {
             // Limiting the time per run without a minutes key gives 0 minutes and turns the limit
             // off.
             EXPECT_EQ(o.AchiveTimeLimitMinutes, 0);
             EXPECT_FALSE(o.LimitArchiveTimePerRun);
         }},
        {"time limit present", "[OPERATIONS]\nLimitArchiveTimePerRun=YES\nAchiveTimeLimitMinutes=45\n",
         [](const srvoptinfo& o) {
             EXPECT_EQ(o.AchiveTimeLimitMinutes, 45);
             EXPECT_TRUE(o.LimitArchiveTimePerRun);
         }},
        {"julian is system follows local", "[ARKDIROPTION]\nArkJulianIsLocal=NO\nArkJulianIsSystem=NO\n",
         [](const srvoptinfo& o) {
             // ArkJulianIsSystem is taken as the opposite of ArkJulianIsLocal, so its own key has
             // no effect.
             EXPECT_FALSE(o.ArkJulianIsLocal);
             EXPECT_TRUE(o.ArkJulianIsSystem);
         }},
        {"julian is system overridden", "[ARKDIROPTION]\nArkJulianIsSystem=YES\n",
         [](const srvoptinfo& o) { EXPECT_FALSE(o.ArkJulianIsSystem); }},
        {"simulation 0 gives 1", "[HARDWARE SIMULATION]\nQm48V3=0\n",
         [](const srvoptinfo& o) { EXPECT_EQ(o.HardwareSimulation[11], 1); }},
        {"simulation 12 gives 8", "[HARDWARE SIMULATION]\nQm48V3=12\nBz386=3\nQm44V2_N=-4\n",
         [](const srvoptinfo& o) {
             // Simulation values are kept between 1 and 8: 12 gives 8, -4 gives 1, and 3 stays 3.
             EXPECT_EQ(o.HardwareSimulation[11], 8);
             EXPECT_EQ(o.HardwareSimulation[0], 3);
             EXPECT_EQ(o.HardwareSimulation[13], 1);
         }},
        {"simulation 3", "[HARDWARE SIMULATION]\nQm48V3=3\n",
         [](const srvoptinfo& o) { EXPECT_EQ(o.HardwareSimulation[11], 3); }},
        {"lower-case yes is false", "[OPERATIONS]\nDisplayLastHwSetup=yes\nHardcopyFileTypeBmp=YES\n",
         [](const srvoptinfo& o) {
             // Only exact upper-case YES is true; "yes" reads as false.
             EXPECT_FALSE(o.DisplayLastHwSetup);
             EXPECT_TRUE(o.HardcopyFileTypeBmp);
         }},
        {"present bool other than YES clears a YES default", "[ARKDIROPTION]\nArkToJulianSub=TRUE\n",
         [](const srvoptinfo& o) { EXPECT_FALSE(o.ArkToJulianSub); }},
        {"malformed int keeps the value", "[OPERATIONS]\nRxStatusSampleRateHz=0x10\nRxRssiStripSamples=12 x\n",
         [](const srvoptinfo& o) {
             // "0x10" and "12 x" are not whole decimal numbers, so the defaults of 10 and 600
             // stay.
             EXPECT_EQ(o.RxStatusSampleRateHz, 10);
             EXPECT_EQ(o.RxRssiStripSamples, 600);
         }},
        {"cpu keys stored in base 16",
         "[OPERATIONS]\nServerCpuUsageInfo_ProcessorAffinityMask=F0\nClientCpuUsageInfo_ProcessorAffinityMask=10\n"
         "ServerCpuUsageInfo_PriorityHigh=NO\nClientCpuUsageInfo_PriorityRealTime=YES\n",
         [](const srvoptinfo& o) {
             // CPU masks are hexadecimal, so "10" gives 0x10, not ten.
             EXPECT_EQ(o.ServerCpuUsageInfo.ProcessorAffinityMask, 0xF0u);
             EXPECT_EQ(o.ClientCpuUsageInfo.ProcessorAffinityMask, 0x10u);
             EXPECT_FALSE(o.ServerCpuUsageInfo.PriorityHigh);
             EXPECT_TRUE(o.ClientCpuUsageInfo.PriorityRealTime);
         }},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteOptions(c.text);
        serveroptionclass options(false);
        c.check(options.srvoptinfo);
    }
}

// CPU keys read from the file are stored but not applied; only construction makes requests, and a
// later ReadOptions adds none.
TEST_F(ServerOptionsTest, CpuKeysOfTheFileAreNotApplied)
{
    WriteOptions("[OPERATIONS]\nServerCpuUsageInfo_ProcessorAffinityMask=1\nServerCpuUsageInfo_PriorityHigh=NO\n");
    serveroptionclass options(false);
    options.ReadOptions();
    // Still the process mask 0x3 twice, not the file's mask of 1.
    EXPECT_EQ(fake_.affinityRequests, (std::vector<uint32_t>{0x3, 0x3}));
    EXPECT_EQ(fake_.processNiceRequests.size(), 2u);
}

TEST_F(ServerOptionsTest, KeyNamesAsTheFileSpellsThem)
{
    WriteOptions(
        "[DIRS]\nProjectDir=P:\\PROJ\\\n"
        "[OPERATIONS]\n"
        "AchiveTimeLimitMinutes=5\n"
        "ArchiveIndiviualTimestamps=YES\n"
        "FKeyAry_9=4\n"
        "UserClassificationStrAry_5=MINE\n"
        "UserClassificationColorAry5=77\n"
        "UserClassificationTextColorAry12=88\n"
        "ServerHardwareStayOnTopAry_11=YES\n"
        "ClientDacMaxRefVoltage=2.5\n"
        "RxSignalStrengthWarningMin=-90.25\n"
        "RxStatusSampleRateHz=11\n"
        "Qm31BitsyncInput_15=BS15\n"
        "ArkFilePrefix=\n"
        "[STARTUP]\nRemPageSizePos=NO\nLoadLastDpyGroup=YES\n"
        "[HW APP QM36 STRIP COLORS]\n"
        "ServerAvRecCoupling=2\n"
        "Qm48V3_Card 1_AnalScreenPosX=321\n"
        "Qm48V3_Card 8_CrcWordFillValue=DEADBEEF\n"
        "Bz386_Card 3_DoCrc32=YES\n"
        "Custom_Non_Serial_Card 2_CrcWordStart=-7\n"
        "Stream 1_BertScreenPosX=17\n"
        "Stream 8_BertTheshholdSettingGreen=0.5\n"
        "Stream 4_BertUserAvgPeriod=2.25\n"
        "[VESK OPTIONS]\nColDelimeter=3\nDoVeskAsciiFormat=NO\nWantsTimeHack=YES\n");
    serveroptionclass options(false);
    const srvoptinfo& o = options.srvoptinfo;
    // The text is kept as written, backslashes included.
    EXPECT_EQ(o.ProjectDir, "P:\\PROJ\\");
    EXPECT_EQ(o.AchiveTimeLimitMinutes, 5);
    EXPECT_TRUE(o.ArchiveIndiviualTimestamps);
    EXPECT_EQ(o.FKeyAry[9], 4);
    EXPECT_EQ(o.UserClassificationStrAry[5], "MINE");
    EXPECT_EQ(o.UserClassificationColorAry[5], 77);
    EXPECT_EQ(o.UserClassificationTextColorAry[12], 88);
    EXPECT_TRUE(o.ServerHardwareStayOnTopAry[11]);
    EXPECT_FALSE(o.ServerHardwareStayOnTopAry[10]);
    EXPECT_DOUBLE_EQ(o.ClientDacMaxRefVoltage, 2.5);
    EXPECT_DOUBLE_EQ(o.RxSignalStrengthWarningMin, -90.25);
    EXPECT_EQ(o.RxStatusSampleRateHz, 11);
    EXPECT_EQ(o.Qm31BitsyncInput[15], "BS15");
    EXPECT_EQ(o.ArkFilePrefix, "");
    EXPECT_FALSE(o.RemPageSizePos);
    EXPECT_TRUE(o.LoadLastDpyGroup);
    EXPECT_EQ(o.ServerAvRecCoupling, 2);
    // Card numbers in keys are 1-based: card 1 of the own row is index 0, and card 2 stays at its
    // default of 200.
    EXPECT_EQ(o.AnalScreenPosX[11][0], 321);
    EXPECT_EQ(o.AnalScreenPosX[11][1], 200);
    // The CRC fill value is read as hexadecimal.
    EXPECT_EQ(o.CrcWordFillValue[11][7], 0xDEADBEEFu);
    EXPECT_TRUE(o.DoCrc32[0][2]);
    // The row for the custom non-serial key is 9, and a signed value is accepted.
    EXPECT_EQ(o.CrcWordStart[9][1], -7);
    // Stream numbers are 1-based as well: stream 1 is index 0 and stream 8 is index 7.
    EXPECT_EQ(o.BertScreenPosX[0], 17);
    EXPECT_DOUBLE_EQ(o.BertTheshholdSettingGreen[7], 0.5);
    EXPECT_DOUBLE_EQ(o.BertUserAvgPeriod[3], 2.25);
    EXPECT_EQ(o.VeskOptions.ColDelimeter, 3);
    EXPECT_FALSE(o.VeskOptions.DoVeskAsciiFormat);
    EXPECT_TRUE(o.VeskOptions.WantsTimeHack);
}

// File keys are kept only if a regular file exists and folder keys only if a folder exists;
// otherwise a default under the root is used.
TEST_F(ServerOptionsTest, ExistenceRulesForFoldersAndFiles)
{
    fs::create_directories(root_ + "/av");
    fs::create_directories(root_ + "/vesk");
    WriteFile(root_ + "/aux.in", "a");
    WriteFile(root_ + "/arc.so", "b");
    std::string windowsAv = root_ + "/av/";
    // Gives the existing folder's path with backslashes, to test that this form is accepted.
    std::replace(windowsAv.begin(), windowsAv.end(), '/', '\\');
    WriteOptions(
        "[OPERATIONS]\n"
        "AuxDeviceInputFn=" + root_ + "/aux.in\n"
        "AuxNsDeviceInputFn=" + root_ + "/missing.in\n"
        "Bz386DeviceInputFn=" + root_ + "/av\n"
        "[HW APP QM36 STRIP COLORS]\n"
        "ServerAvRootDir=" + windowsAv + "\n"
        "ClientAvRootDir=" + root_ + "/nowhere/\n"
        "[VESK OPTIONS]\n"
        "VornArchiveRootDir=" + root_ + "/vesk/\n"
        "ProcessListsDir=" + root_ + "/aux.in\n"
        "ArkPbkDllFn=" + root_ + "/missing.so\n"
        "ArkPbkDllDir=\n");
    serveroptionclass options(false);
    const srvoptinfo& o = options.srvoptinfo;
    EXPECT_EQ(o.AuxDeviceInputFn, root_ + "/aux.in");
    EXPECT_EQ(o.AuxNsDeviceInputFn, "");
    // The path exists but is a folder, so the file key is cleared.
    EXPECT_EQ(o.Bz386DeviceInputFn, "");  // a folder is not a file
    EXPECT_EQ(o.ServerAvRootDir, windowsAv);  // Windows form of an existing folder
    EXPECT_EQ(o.ClientAvRootDir, root_ + "/USER/CLIENTFILES/AVARCHIVES/");
    EXPECT_EQ(o.VeskOptions.VornArchiveRootDir, root_ + "/vesk/");
    // ProcessListsDir names a file, not a folder, so it falls back to its default.
    EXPECT_EQ(o.VeskOptions.ProcessListsDir, root_ + "/USER/VESKFILES/PROCESSLISTS/");
    EXPECT_EQ(o.VeskOptions.ArkPbkDllFn, root_ + "/BIN/ARCHIVEDLLS/ArcDll_Vorn8x.Dll");
    // An empty folder value also gives the default.
    EXPECT_EQ(o.VeskOptions.ArkPbkDllDir, root_ + "/BIN/ARCHIVEDLLS/");

    WriteOptions("[VESK OPTIONS]\nArkPbkDllFn=" + root_ + "/arc.so\n");
    options.ReadOptions();
    // Once the file exists, a reread takes it.
    EXPECT_EQ(options.srvoptinfo.VeskOptions.ArkPbkDllFn, root_ + "/arc.so");
}

// AllowCh10TimeSearch=NO writes the flag file with a fixed sentence, and YES removes the file.
TEST_F(ServerOptionsTest, TimeSearchFlagFileFollowsTheOption)
{
    WriteOptions("[OPERATIONS]\nAllowCh10TimeSearch=NO\n");
    serveroptionclass options(false);
    EXPECT_FALSE(options.srvoptinfo.AllowCh10TimeSearch);
    EXPECT_EQ(ReadFile(FlagPath()),
              "If this file exists, chapter 10 will not allow you to search on time stamps");

    // Overwritten, not appended, on the next read.
    WriteFile(FlagPath(), "old text that is longer than nothing");
    // A reread rewrites the file whole, so the longer old text is gone.
    options.ReadOptions();
    EXPECT_EQ(ReadFile(FlagPath()),
              "If this file exists, chapter 10 will not allow you to search on time stamps");

    WriteOptions("[OPERATIONS]\nAllowCh10TimeSearch=YES\n");
    options.ReadOptions();
    EXPECT_FALSE(fs::exists(FlagPath()));
    options.ReadOptions();  // absent and allowed: nothing happens
    EXPECT_FALSE(fs::exists(FlagPath()));

    // A missing key keeps the current value (allowed by default), which removes the file.
    WriteFile(FlagPath(), "x");
    WriteOptions("[OPERATIONS]\nRxStatusSampleRateHz=10\n");
    options.ReadOptions();
    EXPECT_FALSE(fs::exists(FlagPath()));
}

// A reread keeps earlier values where the file is silent, with two exceptions shown below.
TEST_F(ServerOptionsTest, ReloadReadsOverCurrentValues)
{
    WriteOptions(
        "[OPERATIONS]\nRxRssiStripSamples=300\nFKeyAry_3=5\nBitsyncInput_0=ABC\n"
        "[HW APP COLORS]\nDeviceMain BackgroundColor=42\n");
    serveroptionclass options(false);
    EXPECT_EQ(options.srvoptinfo.FKeyAry[3], 5);

    // A missing function key drops to 0, an empty input text keeps the current one, and a
    // missing plain key keeps the value read before.
    WriteOptions("[OPERATIONS]\nBitsyncInput_0=\n");
    options.ReadOptions();
    EXPECT_EQ(options.srvoptinfo.FKeyAry[3], 0);
    EXPECT_EQ(options.srvoptinfo.BitsyncInput[0], "ABC");
    EXPECT_EQ(options.srvoptinfo.RxRssiStripSamples, 300);
    // The colour section is gone from the file, but the colour read earlier stays.
    EXPECT_EQ(options.srvoptinfo.OptionColors[optcolor::DeviceMainBackgroundColor], 42u);

    WriteOptions("[OPERATIONS]\nRxRssiStripSamples=450\n");
    options.ReadOptions();
    // A present key replaces the value read before.
    EXPECT_EQ(options.srvoptinfo.RxRssiStripSamples, 450);

    // The file deleted: everything read earlier stays.
    fs::remove(OptionsPath());
    options.ReadOptions();
    EXPECT_EQ(options.srvoptinfo.RxRssiStripSamples, 450);
    EXPECT_EQ(options.srvoptinfo.BitsyncInput[0], "ABC");
    EXPECT_EQ(options.srvoptinfo.OptionColors[optcolor::DeviceMainBackgroundColor], 42u);
}

// A file holding every table key is parsed only once, however many keys are read from it.
TEST_F(ServerOptionsTest, FullFileIsParsedOnce)
{
    // Every key of the table, in its section, with a value its type reads.
    srvoptinfo scratch{};
    std::string text;
    const char* section = "";
    int keys = 0;
    for (const OptionKey& k : BuildOptionKeyTable(scratch)) {
        // Table entries with an empty key have no file form.
        if (k.Key.empty())
            continue;
        // Writes a section header each time the section changes; Section is a C string, so it is
        // compared with strcmp.
        if (std::strcmp(section, k.Section) != 0) {
            section = k.Section;
            text += std::string("[") + section + "]\r\n";
        }
        // YES for booleans, empty for text, and "3" for every other kind, since 3 is within range
        // even for HardwareSimulation.
        text += k.Key + "=" + (k.Kind == OptKind::Bool ? "YES" : k.Kind == OptKind::Text ? "" : "3") + "\r\n";
        ++keys;
    }
    EXPECT_GT(keys, 1300);
    WriteOptions(text);

    const uint64_t before = platform::PrivateProfile::ParseCount();
    serveroptionclass options(false);
    // The parse counter must rise by exactly one for the whole construction.
    EXPECT_EQ(platform::PrivateProfile::ParseCount() - before, 1u);
    EXPECT_EQ(options.srvoptinfo.BertPrnType[7], 3);
    EXPECT_EQ(options.srvoptinfo.HardwareSimulation[13], 3);
    EXPECT_TRUE(options.srvoptinfo.VeskOptions.WantsTimeHack);
}

TEST(ServerOptionKeyTable, KeysAreUniqueWithinTheirSection)
{
    srvoptinfo scratch{};
    std::set<std::string> seen;
    for (const OptionKey& k : BuildOptionKeyTable(scratch)) {
        if (k.Key.empty())
            continue;
        // Joins section and key with a newline, so that section "ab" with key "c" cannot match
        // section "a" with key "bc".
        EXPECT_TRUE(seen.insert(std::string(k.Section) + "\n" + k.Key).second) << k.Section << " " << k.Key;
        // Every keyed entry must point at a field of scratch.
        EXPECT_NE(k.Target, nullptr) << k.Key;
    }
}

}  // namespace
