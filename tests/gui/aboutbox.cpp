// The About box: its texts, read whole in either program's box, the log file the viewer is started on, the viewer's two start
// attempts with their sounds and log lines, and the viewer ended with the box.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "common/core/fileutil.h"
#include "common/core/moxerrorlog.h"
#include "common/core/processes.h"
#include "common/gui/moxboraboutbox.h"
#include "common/gui/nestedloop.h"
#include "platform/tonesink.h"
#include "support/testenv.h"
#include "support/readfile.h"
#include "support/widgetfit.h"

namespace {

// Creates the application on the first call and never deletes it, so every case in this process
// shares one QApplication; SetUp calls this before any widget is made.
QApplication& App()
{
    static int argc = 1;
    static char name[] = "test_gui_aboutbox";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// The reference form of dynamic_cast throws std::bad_cast when the sink in use is not a
// RecordingToneSink, so these cases need the recording sink installed for the test run.
platform::RecordingToneSink& Tones() { return dynamic_cast<platform::RecordingToneSink&>(platform::CurrentToneSink()); }

int AlarmCount()   // the error sound is two 100 Hz / 250 Hz pairs
{
    // Each alarm adds two events equal to {false, 100, 50}, so the total is halved: four matching
    // events give 2, and an odd leftover event is dropped by the integer division.
    int n = 0;
    for (const auto& e : Tones().Events())
        n += e == platform::RecordingToneSink::Event{false, 100, 50};
    return n / 2;
}

using support::ReadFile;

// Signal 0 only checks that the process exists and can be signalled. Ids of zero or below are
// refused first, because kill would address a process group for them.
bool IsAlive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// A viewer stand-in that writes how many arguments it got and the first one, then waits.
void WriteFakeViewer(const std::string& folder)
{
    // The script writes "$#" and "$1" on separate lines, then execs sleep, so the process keeps
    // its pid for 30 s. That lets IsAlive watch the same viewer until something ends it.
    const std::string path = folder + "/Tarrowind";
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" << folder
                        << "/viewer_args.txt\"\nexec sleep 30\n";
    ::chmod(path.c_str(), 0755);
}

// Waits (up to 5 s) for the fake viewer's report.
std::string ViewerArgs(const std::string& folder)
{
    const std::string path = folder + "/viewer_args.txt";
    for (int i = 0; i < 500; ++i) {
        std::string text = ReadFile(path);
        // Accepts the report only once both lines are written: "1\n/path\n" passes, but "1\n"
        // alone fails because its first newline is also its last. After 500 polls of 10 ms the
        // result is empty.
        if (text.find('\n') != std::string::npos && text.back() == '\n' && text.find('\n') != text.size() - 1)
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

class GuiAboutBox : public testing::Test {
protected:
    void SetUp() override
    {
        App();
        root = testenv::Root();
        QDir(QString::fromStdString(root)).mkpath("SYSTEM/ERLOGS");
        QDir(QString::fromStdString(root)).mkpath("devbin");
        // LogText reads the file this opens at root/SYSTEM/ERLOGS/GuiAbout.Log. The folder is
        // given with backslashes, as the program passes it.
        StartLogging(false, "2.43", nullptr, "GuiAbout", "\\SYSTEM\\ERLOGS\\", "GuiAbout");
        ASSERT_NE(ErrorLog, nullptr);
        // Clears the recorded tones so that AlarmCount sees only the sounds of the current case.
        Tones().Clear();
    }
    void TearDown() override
    {
        EndProgram(record);
        EndProgram(TarrowindProcess);
        EndLogging(false);
    }
    std::string LogText() { return ReadFile(root + "/SYSTEM/ERLOGS/GuiAbout.Log"); }

    std::string root;
    processrecord record;
};

TEST_F(GuiAboutBox, TextsOfTheBox)
{
    const AboutBoxTexts t = MakeAboutBoxTexts("Qm48V3", "2.43", "QM48v3 Application");
    EXPECT_EQ(t.ProductName, "Qm48V3");
    EXPECT_EQ(t.Version, "Version 2.43");
    EXPECT_EQ(t.Comments, "Comments : QM48v3 Application");
    EXPECT_TRUE(t.CommentsVisible);
    // An empty comment is the only change here, and it hides the comments label.
    EXPECT_FALSE(MakeAboutBoxTexts("p", "1", "").CommentsVisible);
    EXPECT_FALSE(t.Copyright.empty() || t.Address.empty() || t.Phone.empty() || t.Web.empty());
}

TEST_F(GuiAboutBox, TheViewerGetsTheLogsRealFileName)
{
    // The running log, found by its base name wherever it lies.
    EXPECT_EQ(AboutLogFileName(RootDir + std::string("\\SYSTEM\\ERLOGS\\"), "GuiAbout"), ErrorLog->FileName());
    EXPECT_EQ(GetFileBaseName(ErrorLog->FileName()), "GuiAbout");
    // Another program's log: built with the extension the log is written with.
    EXPECT_EQ(AboutLogFileName("C:\\root\\SYSTEM\\ERLOGS\\", "Qm48V3DspFlash"),
              "C:\\root\\SYSTEM\\ERLOGS\\\\Qm48V3DspFlash.Log");
}

TEST_F(GuiAboutBox, CommandLineReachesTheViewerAsOneArgument)
{
    // Each path holds spaces, quotes, backslashes or a trailing backslash. The viewer command line
    // must quote it so that splitting it back gives exactly that one argument.
    for (const std::string& path : {std::string("/tmp/a b/SYSTEM/ERLOGS//Qm48V3.Log"), std::string("C:\\x y\\z.Log"),
                                   std::string("/q\"uo\\\"te/x.Log"), std::string("/trail\\\\")}) {
        EXPECT_EQ(SplitCommandLine(ViewerCommandLine(path)), std::vector<std::string>{path}) << path;
    }
    // A path with no space or quote is passed through unchanged, without quotes.
    EXPECT_EQ(ViewerCommandLine("C:\\root\\SYSTEM\\ERLOGS\\\\Qm48V3.Log"), "C:\\root\\SYSTEM\\ERLOGS\\\\Qm48V3.Log");
}

TEST_F(GuiAboutBox, ViewerStartsFromTheCurrentDirectoryOnTheLog)
{
    WriteFakeViewer(root);
    ASSERT_TRUE(StartLogViewer("ignored", "GuiAbout", root + "/devbin", record));
    const pid_t first = record.Handle;
    EXPECT_TRUE(IsAlive(first));
    // The viewer gets exactly one argument, the running log's file name, and not the first
    // parameter of StartLogViewer.
    EXPECT_EQ(ViewerArgs(root), "1\n" + ErrorLog->FileName() + "\n");
    EXPECT_EQ(AlarmCount(), 0);

    // A second start ends the viewer still running first.
    ASSERT_TRUE(StartLogViewer("ignored", "GuiAbout", root + "/devbin", record));
    EXPECT_NE(record.Handle, first);
    EXPECT_FALSE(IsAlive(first));
}

TEST_F(GuiAboutBox, ViewerFallsBackToTheDeveloperFolder)
{
    WriteFakeViewer(root + "/devbin");
    ASSERT_TRUE(StartLogViewer("ignored", "GuiAbout", root + "/devbin", record));
    EXPECT_TRUE(IsAlive(record.Handle));
    EXPECT_EQ(AlarmCount(), 1);
    EXPECT_NE(LogText().find("Could Not Find Tarrowind.exe.  Looking in Debug Directory.  BUILD ERROR FOR INSTALL."),
              std::string::npos);
    EXPECT_EQ(LogText().find("Cannot View Log Files"), std::string::npos);
}

TEST_F(GuiAboutBox, NoViewerAnywhereIsLoggedWithTwoAlarms)
{
    EXPECT_FALSE(StartLogViewer("ignored", "GuiAbout", root + "/devbin", record));
    EXPECT_EQ(record.Handle, 0);
    EXPECT_EQ(AlarmCount(), 2);
    EXPECT_NE(LogText().find("Could Not Find Debug  " + root + "/devbin/Tarrowind.exe.  Cannot View Log Files"),
              std::string::npos);
}

TEST_F(GuiAboutBox, ClosingTheBoxEndsTheViewerStartedFromIt)
{
    WriteFakeViewer(root);
    TMoxBorAboutBoxForm box;
    box.DeveloperFolder = root + "/devbin";
    pid_t started = 0;
    bool commentsShown = false;
    QString version, title;
    // Runs inside ShowAbout's modal run. The handle is read between the two clicks because closing
    // the box sets it back to 0.
    QTimer::singleShot(0, &box, [&] {
        title = box.windowTitle();
        version = box.Version->text();
        commentsShown = box.LabelComments->isVisible();
        box.ButtonTarrowind->click();
        started = TarrowindProcess.Handle;
        box.OKButton->click();
    });
    // Ends the modal run if the clicks above do not close the box, so a fault cannot hang the
    // test.
    QTimer::singleShot(5000, &box, [] { EndModalRuns(); });
    box.ShowAbout("Qm48V3", "2.43", "QM48v3 Application", RootDir + std::string("\\SYSTEM\\ERLOGS\\"), "GuiAbout");
    EXPECT_EQ(title, "About");
    EXPECT_EQ(version, "Version 2.43");
    EXPECT_TRUE(commentsShown);
    ASSERT_GT(started, 0);
    EXPECT_EQ(TarrowindProcess.Handle, 0);
    EXPECT_FALSE(IsAlive(started));
}

TEST_F(GuiAboutBox, TheBuiltViewerRunsFromTheDeveloperFolderOfTheBuild)
{
    // The build setting points the second attempt at the build's own viewer.
    ASSERT_EQ(DefaultViewerFolder(), testenv::BinDir());
    ASSERT_TRUE(StartLogViewer("ignored", "GuiAbout", DefaultViewerFolder(), record));
    // Gives the real viewer half a second in which to fail on its own, before checking that it is
    // still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(IsAlive(record.Handle)) << "the viewer ended by itself while showing the log";
}

// Both programs' boxes, in the font in use: no text is cut (the maker's ownership notice is the
// longest), nothing overlaps, and the box stays on its screen.
TEST_F(GuiAboutBox, EveryTextReadsWholeInEitherProgramsBox)
{
    struct Case {
        const char* product;
        const char* version;
        const char* comment;
    } cases[] = {{"Qm48V3", "2.43", "QM48v3 Application"},
                 {"Qm48V3DspFlash", "1.30", "QM48v3 DSP Flash Application"},
                 {"Qm48V3DspFlash", "1.30", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.product) + " '" + c.comment + "'");
        TMoxBorAboutBoxForm box;
        bool checked = false;
        QTimer::singleShot(0, &box, [&] {
            checked = true;
            EXPECT_EQ(box.LabelComments->isVisible(), *c.comment != '\0');
            // The box is at least 298 by 213; longer texts may only make it grow.
            EXPECT_GE(box.width(), 298);   // the designed size is the least
            EXPECT_GE(box.height(), 213);
            support::ExpectNothingCut(&box, "About");
            support::ExpectTitleReadable(&box);
            support::ExpectInsideItsScreen(&box);
            box.OKButton->click();
        });
        QTimer::singleShot(5000, &box, [] { EndModalRuns(); });
        // Passes root as the log folder and the product as the log name. Only the texts and the
        // layout are checked here.
        box.ShowAbout(c.product, c.version, c.comment, root, c.product);
        EXPECT_TRUE(checked);
    }
}

}  // namespace
