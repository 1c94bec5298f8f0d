// The radio panel's RSSI strip chart without widgets: the trace colour rule and the RSSI
// record file (name, exact text, CR LF, created anew on each first show with the last record
// kept, nothing while hidden, a failed write stopping the record at whole lines).
#include "app/core/rssistrip.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/core/moxerrorlog.h"
#include "support/logcapture.h"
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
    const std::string previous = folder + "Qm48P3_C1_R2.prev.rssi";
    EXPECT_TRUE(m.FormShow(folder));
    EXPECT_FALSE(m.FormShow(folder));   // first show only
    EXPECT_EQ(m.RecordFileName, path);
    EXPECT_EQ(ReadAll(path), "");        // a new record
    EXPECT_EQ(ReadAll(previous), "left from the last run\r\n");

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

    // Closed and shown again: a new, empty record, the one before it kept (one generation).
    m.FormClose();
    EXPECT_FALSE(m.FileOpen());
    EXPECT_TRUE(m.FormShow(folder));
    EXPECT_EQ(ReadAll(path), "");
    EXPECT_EQ(ReadAll(previous), recorded);
    // An empty record is nothing to keep.
    m.FormClose();
    EXPECT_TRUE(m.FormShow(folder));
    EXPECT_EQ(ReadAll(previous), recorded);
}

// The program's log for one test, its lines captured, and the notices the model gives.
struct Reports {
    explicit Reports(RssiStripModel& m)
    {
        ErrorLog = new moxerrorlog((testenv::Root() + "/strip.Log").c_str(), &logcapture::Echo);
        logcapture::Clear();
        m.Notice = [this](const std::string& text) { notices.push_back(text); };
    }
    ~Reports()
    {
        delete ErrorLog;
        ErrorLog = nullptr;
    }
    Reports(const Reports&) = delete;
    Reports& operator=(const Reports&) = delete;
    std::vector<std::string> notices;
};

TEST(RssiStrip, ALastRecordThatCannotBeKeptIsLeftWholeAndNothingIsRecorded)
{
    const std::string folder = testenv::Root() + "/";
    const std::string path = folder + "Qm48P3_C2_R1.rssi";
    std::ofstream(path, std::ios::binary) << "123:04:05:06.789012  -65.3\r\n";
    // A folder under the previous record's name: the rename is refused.
    ASSERT_EQ(::mkdir((folder + "Qm48P3_C2_R1.prev.rssi").c_str(), 0755), 0);
    RssiStripModel m(0, 1, 2);
    Reports reports(m);
    ASSERT_TRUE(m.FormShow(folder));
    EXPECT_FALSE(m.FileOpen());
    EXPECT_EQ(ReadAll(path), "123:04:05:06.789012  -65.3\r\n");
    EXPECT_EQ(logcapture::Count("RSSI record file " + path + " holds the last record, which cannot be kept as " +
                                folder + "Qm48P3_C2_R1.prev.rssi"),
              1)
        << logcapture::Dump();
    EXPECT_TRUE(reports.notices.empty());   // not before the operator asks for a record
    EXPECT_FALSE(m.MenuRecordClick());
    ASSERT_EQ(reports.notices.size(), 1u);
    EXPECT_NE(reports.notices[0].find(path), std::string::npos) << reports.notices[0];
    EXPECT_NE(reports.notices[0].find("Is a directory"), std::string::npos) << reports.notices[0];
}

TEST(RssiStrip, AFullDiskStopsTheRecordAtWholeLines)
{
    const std::string folder = testenv::Root() + "/";
    const std::string path = folder + "Qm48P3_C1_R1.rssi";
    RssiStripModel m(0, 0, 0);
    Reports reports(m);
    ASSERT_TRUE(m.FormShow(folder));
    ASSERT_TRUE(m.MenuRecordClick());
    const RssiStripOptions options;
    m.Clock = [] { return Day123; };
    const std::string line = "123:04:05:00.000000  -64.5\r\n";   // 28 bytes
    for (int i = 0; i < 3; ++i)
        m.AppendStripPoint(-64.5, true, options);

    // Room for half a line more: the fourth line is cut short by the file system.
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = old;
    full.rlim_cur = 3 * 28 + 14;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    m.AppendStripPoint(-64.5, true, options);
    m.AppendStripPoint(-64.5, true, options);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);

    EXPECT_EQ(m.Recording, 0);
    EXPECT_EQ(ReadAll(path), line + line + line);
    ASSERT_EQ(reports.notices.size(), 1u);
    EXPECT_EQ(reports.notices[0], "RSSI record file " + path + " cannot be written: File too large; recording stopped");
    EXPECT_EQ(logcapture::Count(reports.notices[0]), 1) << logcapture::Dump();

    // Room again: the operator's next record follows on a line of its own.
    ASSERT_TRUE(m.MenuRecordClick());
    m.AppendStripPoint(-64.5, true, options);
    EXPECT_EQ(ReadAll(path), line + line + line + line);
    EXPECT_EQ(reports.notices.size(), 1u);
}

TEST(RssiStrip, ARecordToAFullDeviceSaysSoOnceAndStops)
{
    const std::string folder = testenv::Root() + "/";
    const std::string path = folder + "Qm48P3_C1_R2.rssi";
    ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
    RssiStripModel m(1, 0, 1);
    Reports reports(m);
    ASSERT_TRUE(m.FormShow(folder));
    ASSERT_TRUE(m.MenuRecordClick());
    m.Clock = [] { return Day123; };
    for (int i = 0; i < 5; ++i)
        m.AppendStripPoint(-64.5, true, RssiStripOptions{});
    EXPECT_EQ(m.Recording, 0);
    ASSERT_EQ(reports.notices.size(), 1u);
    EXPECT_EQ(reports.notices[0],
              "RSSI record file " + path + " cannot be written: No space left on device; recording stopped");
    EXPECT_EQ(logcapture::Count("cannot be written"), 1) << logcapture::Dump();
}

TEST(RssiStrip, WithoutAFileRecordStaysOffAndSaysWhy)
{
    RssiStripModel m(0, 0, 0);
    Reports reports(m);
    EXPECT_FALSE(m.MenuRecordClick());   // before the first show
    EXPECT_TRUE(reports.notices.empty());
    const std::string path = testenv::Root() + "/no such folder/Qm48P3_C1_R1.rssi";
    ASSERT_TRUE(m.FormShow(testenv::Root() + "/no such folder/"));
    EXPECT_FALSE(m.FileOpen());
    const std::string why = "RSSI record file " + path + " cannot be opened: No such file or directory";
    EXPECT_EQ(logcapture::Count(why), 1) << logcapture::Dump();
    EXPECT_FALSE(m.MenuRecordClick());
    EXPECT_EQ(m.Recording, 0);
    EXPECT_EQ(reports.notices, std::vector<std::string>{why});
    m.RecordRssiLine(-60.0, 0.0);   // no file: nothing, no crash
}

}  // namespace
