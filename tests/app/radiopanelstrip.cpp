// The radio panel's RSSI strip chart without widgets: the trace colour rule and the RSSI
// record file (name, exact text, CR LF, emptied on each first show, nothing while hidden).
#include "app/core/rssistrip.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/testenv.h"

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr double Day123 = 123 * 86400.0 + 4 * 3600.0 + 5 * 60.0;

TEST(RssiStrip, TraceColourFollowsTheWarningThresholds)
{
    constexpr uint32_t Low = 1, High = 2, Trace = 3;
    struct Case {
        double dbm;
        uint32_t colour;
    } cases[] = {{-85.0, Low}, {-3.0, High}, {-5.0, Trace}, {-80.0, Trace}, {-40.0, Trace}, {-80.01, Low}};
    for (const Case& c : cases)
        EXPECT_EQ(StripTraceColor(c.dbm, -80.0, -5.0, Low, High, Trace), c.colour) << c.dbm;

    RssiStripModel m(0, 0, 0);
    m.LowColor = Low;
    m.HighColor = High;
    m.TraceColor = Trace;
    const RssiStripOptions options{450, -5.0, -80.0};
    EXPECT_FALSE(m.AppendStripPoint(-85.0, true, options).Draw);   // never shown: nothing drawn
    ASSERT_TRUE(m.FormShow(testenv::Root() + "/"));
    const RssiStripModel::Point p = m.AppendStripPoint(-85.0, true, options);
    EXPECT_TRUE(p.Draw);
    EXPECT_EQ(p.Span, 450);
    EXPECT_EQ(p.Color, Low);
}

TEST(RssiStrip, RecordFileHoldsOneLinePerValueWithTimeOfYearAndCrLf)
{
    EXPECT_EQ(RssiRecordFileName(0, 1), "Qm48P3_C1_R2.rssi");
    EXPECT_EQ(RssiRecordFileName(3, 0), "Qm48P3_C4_R1.rssi");

    const std::string folder = testenv::Root() + "/";
    const std::string path = folder + "Qm48P3_C1_R2.rssi";
    {
        std::ofstream old(path, std::ios::binary);
        old << "left from the last run\r\n";
    }
    RssiStripModel m(1, 0, 1);
    const RssiStripOptions options;
    // The clock is read for each line written and for nothing else.
    double now = 0.0;
    int reads = 0;
    m.Clock = [&] {
        ++reads;
        return now;
    };
    auto append = [&](double dbm, bool visible, double timeOfYear) {
        now = timeOfYear;
        m.AppendStripPoint(dbm, visible, options);
    };
    EXPECT_TRUE(m.FormShow(folder));
    EXPECT_FALSE(m.FormShow(folder));   // first show only
    EXPECT_EQ(m.RecordFileName, path);
    EXPECT_EQ(ReadAll(path), "");        // emptied

    for (int i = 0; i < 100; ++i)
        append(-60.0, true, Day123);   // not recording yet
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(m.MenuRecordClick());
    append(-65.34, true, Day123 + 6.789012);
    append(-70.0, false, Day123 + 7.0);   // a hidden panel records nothing
    append(-5.06, true, Day123 + 8.5);
    append(-112.0, true, Day123 + 9.0);
    EXPECT_EQ(reads, 3);
    const std::string recorded = ReadAll(path);
    EXPECT_EQ(recorded, "123:04:05:06.789012  -65.3\r\n"
                             "123:04:05:08.500000  -5.1\r\n"
                             "123:04:05:09.000000  -112.0\r\n");
    EXPECT_FALSE(m.MenuRecordClick());
    append(-50.0, true, Day123 + 10.0);
    EXPECT_EQ(ReadAll(path), recorded);
    EXPECT_EQ(reads, 3);

    // Closed and shown again: a new, empty record.
    m.FormClose();
    EXPECT_FALSE(m.FileOpen());
    EXPECT_TRUE(m.FormShow(folder));
    EXPECT_EQ(ReadAll(path), "");
}

TEST(RssiStrip, WithoutAFileRecordStaysOff)
{
    RssiStripModel m(0, 0, 0);
    EXPECT_FALSE(m.MenuRecordClick());   // before the first show
    ASSERT_TRUE(m.FormShow(testenv::Root() + "/no such folder/"));
    EXPECT_FALSE(m.FileOpen());
    EXPECT_FALSE(m.MenuRecordClick());
    EXPECT_EQ(m.Recording, 0);
    m.RecordRssiLine(-60.0, 0.0);   // no file: nothing, no crash
}

}  // namespace
