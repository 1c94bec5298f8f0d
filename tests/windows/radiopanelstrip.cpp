// The radio panel's strip chart as a widget: a point is drawn at every tick on every open panel,
// so drawing one must not touch the process's current folder; only a record line reads the
// clock, and that read leaves the folder alone too.
#include "app/windows/tqm48p3stripform.h"

#include <gtest/gtest.h>

#include <QAction>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <unistd.h>

#include "app/core/qm48setupfiles.h"
#include "common/core/fileutil.h"
#include "common/core/moxerrorlog.h"
#include "support/logcapture.h"
#include "common/gui/stripchart.h"
#include "support/qtapp.h"
#include "support/testenv.h"

namespace {

namespace fs = std::filesystem;

TEST(RadioPanelStripForm, DrawingAndRecordingLeaveTheCurrentFolderAlone)
{
    support::TestApplication();
    const std::string root = testenv::Root();
    std::snprintf(RootDir, sizeof RootDir, "%s", root.c_str());
    TQm48P3StripForm form(nullptr, 0, 0, 0, nullptr);
    ASSERT_EQ(form.Model().Started, 1);
    ASSERT_TRUE(form.Model().FileOpen());

    // Somewhere else than the root, which the log's own calls would make current.
    const fs::path elsewhere = fs::path(root) / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path before = fs::current_path();
    fs::current_path(elsewhere);

    for (int i = 0; i < 100; ++i)
        form.AppendStripPoint(-60.0 - i * 0.1);
    EXPECT_EQ(fs::current_path(), elsewhere);
    EXPECT_EQ(form.Strip->Buffer().Count(), 100);

    form.MenuRecord->trigger();
    ASSERT_TRUE(form.MenuRecord->isChecked());
    for (int i = 0; i < 3; ++i)
        form.AppendStripPoint(-70.0);
    EXPECT_EQ(fs::current_path(), elsewhere);
    std::ifstream in(form.Model().RecordFileName, std::ios::binary);
    const std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(std::regex_match(record, std::regex(R"((\d{3}:\d{2}:\d{2}:\d{2}\.\d{6}  -70\.0\r\n){3})"))) << record;
    fs::current_path(before);
}

// A record to a full disk unticks "Record" and says so in a notice (logged here: no boxes).
TEST(RadioPanelStripForm, AFailedWriteUnticksRecord)
{
    support::TestApplication();
    const std::string root = testenv::Root();
    std::snprintf(RootDir, sizeof RootDir, "%s", root.c_str());
    ErrorLog = new moxerrorlog((root + "/strip.Log").c_str(), &logcapture::Echo);
    logcapture::Clear();
    const std::string path = GetMiscUserDir() + "Qm48P3_C1_R1.rssi";
    ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
    {
        TQm48P3StripForm form(nullptr, 0, 0, 0, nullptr);
        ASSERT_TRUE(form.Model().FileOpen());
        form.MenuRecord->trigger();
        ASSERT_TRUE(form.MenuRecord->isChecked());
        form.AppendStripPoint(-64.5);
        EXPECT_FALSE(form.MenuRecord->isChecked());
        EXPECT_EQ(logcapture::Count("MESSAGE BOX NOT SHOWN [RSSI RECORD] RSSI record file " + path +
                                    " cannot be written: No space left on device; recording stopped"),
                  1)
            << logcapture::Dump();
    }
    delete ErrorLog;
    ErrorLog = nullptr;
}

}  // namespace
