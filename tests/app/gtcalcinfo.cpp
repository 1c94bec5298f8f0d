// G/T record: defaults and the worked example, solar flux interpolation and sorting, the G/T and
// antenna formulas at their edges, staleness, and the INI section (order, round trip, partial and
// damaged sections).
#include "app/core/gtcalcinfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/core/fileutil.h"
#include "common/core/inifile.h"
#include "support/testenv.h"
#include "support/readfile.h"

namespace fs = std::filesystem;

namespace {

using support::ReadFile;

// Fixed year and time of year for the defaults, so values such as SolarFluxData.Toy can be
// compared exactly. Now is day 200 counted in seconds: 200 × 86400 = 17,280,000.
constexpr int32_t Year = 2026;
constexpr double Now = 200.0 * 86400.0;

// Builds a record filled by SetGTCalcDefaults at the fixed Year and Now. Most tests start from it
// and change only the fields they probe.
GTCalcInfo Defaults()
{
    GTCalcInfo info;
    SetGTCalcDefaults(info, Year, Now);
    return info;
}

// The default averages put hot 9.68 dB above cold (−55.32 − −65.0), so Y = 10^0.968 ≈ 9.2897. The
// figure of merit 12.788 is the same result in dB/K as 10·log10(12.788) ≈ 11.068. Every channel
// must carry identical defaults.
TEST(GTCalcDefaults, EveryChannelComputesTheWorkedExample)
{
    const GTCalcInfo info = Defaults();
    EXPECT_TRUE(info.ControlAllChannels);
    EXPECT_EQ(info.SolarFluxData.Year, Year);
    EXPECT_EQ(info.SolarFluxData.Toy, Now);
    const double freq[] = {410, 610, 1415, 2695, 4995, 8800};
    const double flux[] = {53, 77, 115, 131, 173, 285};
    for (int i = 0; i < SolarFluxReadingCount; ++i) {
        EXPECT_EQ(info.SolarFluxData.FreqMhz[i], freq[i]);
        EXPECT_EQ(info.SolarFluxData.Flux[i], flux[i]);
    }
    for (int c = 0; c < GTChannelCount; ++c) {
        SCOPED_TRACE(c);
        const GTChannelProperties& p = info.ChannelProperties[c];
        EXPECT_TRUE(p.Enabled);
        EXPECT_EQ(p.FreqMhz, 2250.5);
        EXPECT_EQ(p.IfBwSelected, 0);
        EXPECT_EQ(p.Year, Year - 1);
        EXPECT_EQ(p.Toy, Now);
        EXPECT_EQ(p.AntDiameter, 2.43842965130456);
        EXPECT_EQ(p.AntBeamWidth, 5.0);
        const GTChannelResults& r = info.ChannelResults[c];
        EXPECT_EQ(r.Year, Year - 1);
        EXPECT_EQ(r.AvgRssiCold, -65.0);
        EXPECT_EQ(r.AvgRssiHot, -55.32);
        EXPECT_NEAR(r.YFactor, 9.2897, 5e-4);
        EXPECT_NEAR(r.GoverTFom, 12.788, 5e-4);
        EXPECT_NEAR(r.GoverTDbK, 11.068, 5e-4);
    }
}

// Defaults must overwrite every field, not only unset ones. A record with a negative result Toy
// and ControlAllChannels cleared comes back fully reset.
TEST(GTCalcDefaults, FillEveryFieldOfADirtyRecord)
{
    GTCalcInfo info;
    info.ChannelResults[2].Toy = -7;
    info.ControlAllChannels = false;
    SetGTCalcDefaults(info, Year, Now);
    EXPECT_TRUE(info.ControlAllChannels);
    EXPECT_EQ(info.ChannelResults[2].Toy, Now);
}

// Expected values traced through log-frequency interpolation. At 500 MHz, t =
// ln(500/410)/ln(610/410) ≈ 0.4995, so the flux is 53 + 0.4995 × 24 ≈ 64.99. At 2250.5 MHz, t =
// ln(2250.5/1415)/ln(2695/1415) ≈ 0.720, so the flux is 115 + 0.720 × 16 ≈ 126.52. Below 410 MHz
// and above 8800 MHz the end readings hold unchanged.
TEST(SolarFlux, InterpolatesInLogFrequencyWithoutExtrapolating)
{
    const GTCalcInfo info = Defaults();
    struct Case {
        double Mhz;
        double Flux;
        double Tolerance;
    };
    const Case cases[] = {{300, 53, 0},       {410, 53, 0},   {8800, 285, 0},  {9000, 285, 0},
                          {1415, 115, 0},     {500, 64.99, 0.005}, {2000, 123.59, 0.005},
                          {2250.5, 126.52, 0.005}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mhz);
        // A zero tolerance marks table points and clamped ends, which must match exactly rather
        // than within rounding.
        if (c.Tolerance == 0)
            EXPECT_EQ(SolarFluxAt(info, c.Mhz), c.Flux);
        else
            EXPECT_NEAR(SolarFluxAt(info, c.Mhz), c.Flux, c.Tolerance);
    }
}

// Sorting must move each flux together with its frequency and must be stable. The equal 1415 MHz
// pair therefore keeps flux 100 ahead of 115.
TEST(SolarFlux, SortMovesFluxWithFrequencyAndKeepsEqualReadingsInOrder)
{
    GTCalcInfo info = Defaults();
    // Two readings at 1415 MHz (flux 100 first, then 115) behind a lower one: an exchange sort
    // would swap the 410 reading past the first and reverse the pair.
    const double freq[] = {1415, 1415, 410, 8800, 2695, 610};
    const double flux[] = {100, 115, 53, 285, 131, 77};
    for (int i = 0; i < SolarFluxReadingCount; ++i) {
        info.SolarFluxData.FreqMhz[i] = freq[i];
        info.SolarFluxData.Flux[i] = flux[i];
    }
    // SortSolarFluxTable works in place on info's table. The expected arrays are the input ordered
    // by frequency.
    SortSolarFluxTable(info);
    const double sortedFreq[] = {410, 610, 1415, 1415, 2695, 8800};
    const double sortedFlux[] = {53, 77, 100, 115, 131, 285};
    for (int i = 0; i < SolarFluxReadingCount; ++i) {
        EXPECT_EQ(info.SolarFluxData.FreqMhz[i], sortedFreq[i]) << i;
        EXPECT_EQ(info.SolarFluxData.Flux[i], sortedFlux[i]) << i;
    }
    // The empty interval between the pair is never used: at the shared frequency the later
    // reading holds, just below it the interval up to the first reading of the pair.
    EXPECT_EQ(SolarFluxAt(info, 1415), 115);
    // Below 1415 MHz the interval runs from 610 MHz (77) to the pair's first reading (100). Above
    // it, the interval starts from the second reading (115). The value therefore jumps by 15 at
    // the shared frequency.
    EXPECT_NEAR(SolarFluxAt(info, 1414.999), 100, 1e-3);
    EXPECT_NEAR(SolarFluxAt(info, 1415.001), 115, 1e-3);
}

// Zero or negative frequencies would put the logarithm of a non-positive ratio into the
// interpolation. Only finiteness of the answers at −5 MHz and 1 MHz is required here.
TEST(SolarFlux, TableWithReadingsAtOrBelowZeroGivesFiniteValues)
{
    GTCalcInfo info = Defaults();
    info.SolarFluxData.FreqMhz[0] = -10;
    info.SolarFluxData.FreqMhz[1] = 0;
    const double v = SolarFluxAt(info, -5);
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(SolarFluxAt(info, 1)));
}

// Equal strengths give Y = 1, so Y − 1 = 0 and both figures are zero. Hot 3 dB under cold gives Y
// ≈ 0.5 and a negative figure of merit. The dB/K figure is then held at 0 instead of taking the
// logarithm of a negative number.
TEST(GoverT, HotNotAboveColdGivesNoPositiveFigure)
{
    GTCalcInfo info = Defaults();
    info.ChannelResults[1].AvgRssiHot = -60;
    info.ChannelResults[1].AvgRssiCold = -60;
    CalcGoverT(info, 1, 2250.5);
    EXPECT_EQ(info.ChannelResults[1].YFactor, 1.0);
    EXPECT_EQ(info.ChannelResults[1].GoverTFom, 0.0);
    EXPECT_EQ(info.ChannelResults[1].GoverTDbK, 0.0);

    info.ChannelResults[1].AvgRssiHot = -63;
    CalcGoverT(info, 1, 2250.5);
    EXPECT_LT(info.ChannelResults[1].YFactor, 1.0);
    EXPECT_LT(info.ChannelResults[1].GoverTFom, 0.0);
    EXPECT_EQ(info.ChannelResults[1].GoverTDbK, 0.0);
}

// CalcGoverT writes only YFactor, GoverTFom and GoverTDbK of the given channel. The result Year
// set to 1999 survives, and other channels keep their figures. Indices 4 and −1, outside the four
// channels, leave the whole record unchanged.
TEST(GoverT, ChangesOnlyItsChannelsThreeResults)
{
    GTCalcInfo info = Defaults();
    info.ChannelResults[3].AvgRssiHot = -50;
    info.ChannelResults[3].Year = 1999;
    const GTCalcInfo before = info;
    CalcGoverT(info, 3, 4000);
    EXPECT_NE(info.ChannelResults[3].GoverTFom, before.ChannelResults[3].GoverTFom);
    EXPECT_EQ(info.ChannelResults[3].Year, 1999);
    EXPECT_EQ(info.ChannelResults[0].GoverTFom, before.ChannelResults[0].GoverTFom);
    const GTCalcInfo after = info;
    CalcGoverT(info, 4, 2250.5);   // no such channel: nothing changes
    CalcGoverT(info, -1, 2250.5);
    for (int c = 0; c < GTChannelCount; ++c) EXPECT_EQ(info.ChannelResults[c].YFactor, after.ChannelResults[c].YFactor);
}

// WavelengthMeters gives 300 / MHz, e.g. 0.1333 m at 2250.5 MHz, and 0 at 0 MHz. A zero wavelength
// or an all-zero flux table would divide by zero in the G/T formula, so both must yield 0 rather
// than infinity.
TEST(GoverT, NoWavelengthOrNoFluxGivesZeroNotInfinity)
{
    GTCalcInfo info = Defaults();
    CalcGoverT(info, 0, 0);
    EXPECT_EQ(WavelengthMeters(0), 0.0);
    EXPECT_EQ(info.ChannelResults[0].GoverTFom, 0.0);
    EXPECT_EQ(info.ChannelResults[0].GoverTDbK, 0.0);
    for (double& f : info.SolarFluxData.Flux) f = 0;
    CalcGoverT(info, 0, 2250.5);
    EXPECT_EQ(info.ChannelResults[0].GoverTFom, 0.0);
    EXPECT_EQ(WavelengthMeters(2250.5), 300 / 2250.5);
}

// The diameter is passed in feet (metres times MetresToFeet) and the frequency in MHz. The gain
// comes back in dBi and the half-power beamwidth through the reference argument. Zero diameter,
// zero frequency or a negative diameter set both to 0.
TEST(AntennaTheory, EightFootDishAndZeroInputs)
{
    double beam = -1;
    EXPECT_NEAR(AntennaTheory(2.43842965130456 * MetresToFeet, 2250.5, beam), 32.51, 0.005);
    EXPECT_NEAR(beam, 3.888, 0.0005);
    for (auto [d, f] : {std::pair{0.0, 2250.5}, {8.0, 0.0}, {-1.0, 100.0}}) {
        beam = -1;
        EXPECT_EQ(AntennaTheory(d, f, beam), 0.0);
        EXPECT_EQ(beam, 0.0);
    }
}

// Stale means more than 86400 s after SolarFluxData.Toy in the same year, or a later year. Exactly
// one day is still fresh, but one millisecond more is not. A Toy later than now is not stale
// either.
TEST(SolarFluxStaleness, OneDayAndTheUtcYear)
{
    GTSolarFluxData d;
    d.Year = Year;
    d.Toy = Now;
    EXPECT_FALSE(SolarFluxIsStale(d, Year, Now + 86400.0));
    EXPECT_TRUE(SolarFluxIsStale(d, Year, Now + 86400.001));
    EXPECT_FALSE(SolarFluxIsStale(d, Year, Now - 5000));  // edited "later" than now
    EXPECT_TRUE(SolarFluxIsStale(d, Year + 1, Now));
    // Without year and time arguments, the defaults and the staleness check must agree, so a
    // record defaulted just now reads as fresh.
    GTCalcInfo fresh;
    SetGTCalcDefaults(fresh);
    EXPECT_FALSE(SolarFluxIsStale(fresh.SolarFluxData));
}

// The name carries the time as whole seconds between a fixed prefix and the .gtcalc extension.
TEST(GTCalcFiles, ResultFileName)
{
    EXPECT_EQ(GTCalcResultFileName(12345678.0), "G_T_Calculations_12345678.gtcalc");
    EXPECT_EQ(GTCalcResultFileName(86400.0), "G_T_Calculations_86400.gtcalc");
}

// Each test gets its own folder from testenv::Root. The folder is copied into the global RootDir
// buffer with snprintf, which cuts a too-long path instead of overrunning the buffer.
class GTCalcFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = testenv::Root();
        std::snprintf(RootDir, sizeof RootDir, "%s", root_.c_str());
    }
    // Writes under a ".new" name, then renames over the target, so a reader never sees a
    // half-written file.
    static void WriteFile(const std::string& path, const std::string& text)
    {
        std::ofstream(path + ".new", std::ios::binary) << text;
        fs::rename(path + ".new", path);
    }
    std::string root_;
};

// The 71 keys are 3 header keys + 6 × 2 solar keys + 4 × 7 property keys + 4 × 7 result keys, in
// exactly this order. Each line ends in CR LF, which getline below leaves as a trailing '\r'.
TEST_F(GTCalcFileTest, SectionListsTheKeysInOrderAndReadsBack)
{
    const std::string path = root_ + "/G_T_Calculations_1.gtcalc";
    GTCalcInfo info = Defaults();
    info.ControlAllChannels = false;
    info.SolarFluxData.Flux[4] = 171.25;
    info.ChannelProperties[2].Enabled = false;
    info.ChannelProperties[2].IfBwSelected = 7;
    info.ChannelProperties[3].FreqMhz = 1435.5;
    info.ChannelResults[1].AvgRssiHot = -50.123456789;
    info.ChannelResults[0].Year = 2020;
    info.ChannelResults[1].GoverTFom = 42.5;  // not what the averages compute to
    ASSERT_TRUE(WriteGTCalcInfo(path, info));

    std::vector<std::string> expected = {"ControlAllChannels", "SolarFluxData_Year", "SolarFluxData_Toy"};
    for (int i = 0; i < 6; ++i) {
        expected.push_back("SolarFluxData_" + std::to_string(i) + "_FreqMhz");
        expected.push_back("SolarFluxData_" + std::to_string(i) + "_Flux");
    }
    for (int i = 0; i < 4; ++i)
        for (const char* f : {"Enabled", "FreqMhz", "IfBwSelected", "Year", "Toy", "AntDiameter", "AntBeamWidth"})
            expected.push_back("ChannelProperties_" + std::to_string(i) + "_" + f);
    for (int i = 0; i < 4; ++i)
        for (const char* f : {"Year", "Toy", "YFactor", "AvgRssiCold", "AvgRssiHot", "GoverTFom", "GoverTDbK"})
            expected.push_back("ChannelResults_" + std::to_string(i) + "_" + f);
    ASSERT_EQ(expected.size(), 71u);

    const std::string text = ReadFile(path);
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "[G-T Calculation Info Area]\r");
    std::vector<std::string> keys;
    while (std::getline(lines, line)) {
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\r');
        // The key is everything before the first '=' of the line.
        keys.push_back(line.substr(0, line.find('=')));
    }
    EXPECT_EQ(keys, expected);
    // Values come back with all nine decimals, and booleans are written as YES/NO.
    EXPECT_NE(text.find("\r\nChannelResults_1_AvgRssiHot=-50.123456789\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nControlAllChannels=NO\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nSolarFluxData_Year=2026\r\n"), std::string::npos);

    GTCalcInfo back;
    ASSERT_TRUE(ReadGTCalcInfo(path, back));
    EXPECT_FALSE(back.ControlAllChannels);
    EXPECT_EQ(back.SolarFluxData.Flux[4], 171.25);
    EXPECT_FALSE(back.ChannelProperties[2].Enabled);
    EXPECT_EQ(back.ChannelProperties[2].IfBwSelected, 7);
    EXPECT_EQ(back.ChannelProperties[3].FreqMhz, 1435.5);
    EXPECT_EQ(back.ChannelResults[1].AvgRssiHot, -50.123456789);
    EXPECT_EQ(back.ChannelResults[0].Year, 2020);
    // SolarFluxData.Toy still equals Now after the round trip, so times survive the text form of
    // the file.
    EXPECT_EQ(back.SolarFluxData.Toy, Now);
    // Stored results are taken as they stand, not recomputed from the changed averages.
    EXPECT_EQ(back.ChannelResults[1].GoverTFom, 42.5);
    // Channel 2's results were never changed, so they read back as the defaults' 11.068 dB/K.
    EXPECT_NEAR(back.ChannelResults[2].GoverTDbK, 11.068, 5e-4);
}

// The existing section is replaced where it stood, after [Other] and its key, rather than
// appended. In the expected prefix the header starts at offset 17 ("[Other]\r\n" is 9 bytes,
// "Keep=1\r\n" 8). A search from 30 can therefore only find a second copy.
TEST_F(GTCalcFileTest, WriteKeepsOtherSectionsAndRewritesItsOwnInPlace)
{
    const std::string path = root_ + "/shared.last";
    WriteFile(path, "[Other]\r\nKeep=1\r\n[G-T Calculation Info Area]\r\nControlAllChannels=YES\r\n");
    GTCalcInfo info = Defaults();
    info.ControlAllChannels = false;
    ASSERT_TRUE(WriteGTCalcInfo(path, info));
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.rfind("[Other]\r\nKeep=1\r\n[G-T Calculation Info Area]\r\nControlAllChannels=NO\r\n", 0), 0u);
    EXPECT_EQ(text.find("[G-T Calculation Info Area]", 30), std::string::npos);  // one section only
}

// Keys the file does not name keep their defaults. LF-only line endings are read as well as CR LF.
TEST_F(GTCalcFileTest, PartialOrDamagedSectionKeepsDefaults)
{
    const std::string path = root_ + "/partial.gtcalc";
    WriteFile(path, "[G-T Calculation Info Area]\nControlAllChannels=NO\n");
    GTCalcInfo info;
    ASSERT_TRUE(ReadGTCalcInfo(path, info));
    GTCalcInfo expected;
    SetGTCalcDefaults(expected);
    EXPECT_FALSE(info.ControlAllChannels);
    EXPECT_EQ(info.ChannelResults[2].GoverTFom, expected.ChannelResults[2].GoverTFom);
    EXPECT_EQ(info.SolarFluxData.FreqMhz[5], 8800);

    // Unparsable values ("abc", "nan") and IfBwSelected outside 0..7 (8 and −1) are mixed with
    // valid ones (5 and 99.5). Each bad value leaves its default in place, while the good ones
    // land.
    WriteFile(path,
              "[G-T Calculation Info Area]\r\n"
              "ChannelProperties_0_FreqMhz=abc\r\n"
              "ChannelProperties_1_FreqMhz=nan\r\n"
              "ChannelProperties_1_IfBwSelected=8\r\n"
              "ChannelProperties_2_IfBwSelected=-1\r\n"
              "ChannelProperties_3_IfBwSelected=5\r\n"
              "SolarFluxData_2_Flux=99.5\r\n");
    // The same info object is reused here, still holding ControlAllChannels = NO from the first
    // read.
    ASSERT_TRUE(ReadGTCalcInfo(path, info));
    EXPECT_EQ(info.ChannelProperties[0].FreqMhz, 2250.5);
    EXPECT_EQ(info.ChannelProperties[1].FreqMhz, 2250.5);
    EXPECT_EQ(info.ChannelProperties[1].IfBwSelected, 0);   // outside the 8 IF filters: refused
    EXPECT_EQ(info.ChannelProperties[2].IfBwSelected, 0);
    EXPECT_EQ(info.ChannelProperties[3].IfBwSelected, 5);
    EXPECT_EQ(info.SolarFluxData.Flux[2], 99.5);
    EXPECT_TRUE(info.ControlAllChannels);  // the earlier read left nothing behind
}

// A missing file returns false, yet still replaces whatever the caller held with the defaults.
TEST_F(GTCalcFileTest, MissingFileGivesDefaultsAndFalse)
{
    GTCalcInfo info;
    info.ControlAllChannels = false;
    info.ChannelProperties[0].FreqMhz = 1;
    EXPECT_FALSE(ReadGTCalcInfo(root_ + "/none.gtcalc", info));
    EXPECT_TRUE(info.ControlAllChannels);
    EXPECT_EQ(info.ChannelProperties[0].FreqMhz, 2250.5);
}

}  // namespace
