// Open and save file dialogs: their setup from folder, extension and current file, and the
// real dialogs driven offscreen.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "common/gui/moxborfiledialogs.h"
#include "common/gui/nestedloop.h"
#include "support/testenv.h"

namespace {

QApplication& App()
{
    // Creates the application on the first call and keeps it for the whole process; each case
    // calls this before it makes a dialog.
    static int argc = 1;
    static char name[] = "test_gui_filedialogs";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

TEST(GuiFileDialogSetup, FilterExtensionAndProposedName)
{
    // The Windows folder "C:\data\results\" becomes "/data/results/": the drive is dropped and
    // backslashes become slashes. The proposed name is the current file's base name, "run1",
    // without folder or extension.
    const FileDialogSetup open = MakeFileDialogSetup(false, "C:\\data\\results\\", "gtcalc", "C:\\x\\run1.gtcalc");
    EXPECT_EQ(open.Title, "Open File");
    EXPECT_EQ(open.Filter, "File Type (*.gtcalc)|*.gtcalc");
    EXPECT_EQ(open.DefaultExtension, "gtcalc");
    EXPECT_EQ(open.ProposedName, "run1");
    EXPECT_EQ(open.InitialFolder, "/data/results/");
    // The Qt filter keeps only the part before '|'.
    EXPECT_EQ(QtNameFilter(open), "File Type (*.gtcalc)");

    // A leading "*." or "." is stripped, so all three spellings give "rssi".
    for (const char* ext : {"*.rssi", ".rssi", "rssi"})
        EXPECT_EQ(MakeFileDialogSetup(true, "", ext, "").DefaultExtension, "rssi") << ext;
    const FileDialogSetup save = MakeFileDialogSetup(true, "", "QM48P3", "/root/SETUP/Radio.One.QM48P3");
    EXPECT_EQ(save.Title, "Save File");
    EXPECT_EQ(save.ProposedName, "Radio");   // everything from the first '.' goes
}

// The real dialogs need QM48_NO_BOXES lifted; a dialog still open after 5 s is ended.
class GuiFileDialogs : public testing::Test {
protected:
    void SetUp() override
    {
        App();
        // A real dialog is shown only while QM48_NO_BOXES is unset. TearDown sets it back to 1 for
        // the cases that follow.
        unsetenv("QM48_NO_BOXES");
        root = QString::fromStdString(testenv::Root());
        QDir(root).mkpath("data");
    }
    void TearDown() override { setenv("QM48_NO_BOXES", "1", 1); }

    void WhenShown(std::function<void(QFileDialog&)> action)
    {
        // Fires inside the dialog's modal run, where the active modal widget is the file dialog. A
        // failed ASSERT returns only from this lambda.
        QTimer::singleShot(0, &guard, [action] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            action(*dialog);
        });
        QTimer::singleShot(5000, &guard, [] { EndModalRuns(); });
    }

    // The guard is the context object of the timers, so any shot still pending is dropped when the
    // fixture is destroyed.
    QObject guard;
    QString root;
};

TEST_F(GuiFileDialogs, OpenShowsTheSetupAndReturnsTheChosenPathAsItIs)
{
    QFile file(root + "/data/Run1.GtCalc");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QString title, folder, proposed, suffix;
    QStringList filters;
    WhenShown([&](QFileDialog& d) {
        title = d.windowTitle();
        folder = d.directory().absolutePath();
        filters = d.nameFilters();
        suffix = d.defaultSuffix();
        // Looks for Qt's own widget-based name field by its object name. If the field is absent,
        // proposed stays empty and the check below fails.
        if (auto* edit = d.findChild<QLineEdit*>("fileNameEdit"))
            proposed = edit->text();
        d.selectFile(root + "/data/Run1.GtCalc");
        static_cast<QDialog&>(d).accept();   // the file dialog checks the choice, as its OK does
    });
    std::string chosen = "unchanged";
    // The folder uses a backslash and the filter has "*.", while the current file's name is
    // lowercase. The expected folder, the "GtCalc" suffix and "run1" show how each input is
    // normalised.
    EXPECT_TRUE(PromptOpenFile(nullptr, (root + "\\data").toStdString(), "*.GtCalc", "C:\\x\\run1.gtcalc", chosen));
    EXPECT_EQ(title, "Open File");
    EXPECT_EQ(folder, QDir(root + "/data").absolutePath());
    EXPECT_EQ(filters, QStringList{"File Type (*.GtCalc)"});
    EXPECT_EQ(suffix, "GtCalc");
    EXPECT_EQ(proposed, "run1");
    EXPECT_EQ(chosen, QDir(root + "/data").absoluteFilePath("Run1.GtCalc").toStdString());   // case kept
}

TEST_F(GuiFileDialogs, SaveAddsTheExtensionAndCancelLeavesThePath)
{
    WhenShown([&](QFileDialog& d) {
        d.selectFile(root + "/data/NewRun");
        static_cast<QDialog&>(d).accept();   // the file dialog checks the choice, as its OK does
    });
    std::string chosen;
    // NewRun is chosen without an extension, and the default suffix taken from "QM48P3" is added
    // to it.
    EXPECT_TRUE(PromptSaveFile(nullptr, (root + "/data").toStdString(), "QM48P3", "", chosen));
    EXPECT_EQ(chosen, QDir(root + "/data").absoluteFilePath("NewRun.QM48P3").toStdString());

    // A rejected dialog returns false and leaves the caller's path untouched.
    WhenShown([](QFileDialog& d) { d.reject(); });
    std::string kept = "kept";
    EXPECT_FALSE(PromptSaveFile(nullptr, root.toStdString(), "QM48P3", "", kept));
    EXPECT_EQ(kept, "kept");
}

TEST_F(GuiFileDialogs, WithoutBoxesNothingIsShownUnlessAHookAnswers)
{
    setenv("QM48_NO_BOXES", "1", 1);
    std::string chosen = "kept";
    EXPECT_FALSE(PromptOpenFile(nullptr, root.toStdString(), "bin", "", chosen));
    EXPECT_EQ(chosen, "kept");

    // The hook is a plain function pointer, which a lambda without captures converts to. Its
    // answer shows the setup it was given: the title and "bin", given without a dot.
    static bool (*hook)(const FileDialogSetup&, std::string&) = [](const FileDialogSetup& s, std::string& path) {
        path = s.Title + ":" + s.DefaultExtension;
        return true;
    };
    SetFileDialogHook(hook);
    EXPECT_TRUE(PromptOpenFile(nullptr, root.toStdString(), "bin", "", chosen));
    EXPECT_EQ(chosen, "Open File:bin");
    // Clears the hook so that later cases show real dialogs again.
    SetFileDialogHook(nullptr);
}

}  // namespace
