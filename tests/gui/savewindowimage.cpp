// Window hardcopies: the file-name rule, a BMP and a JPEG of an offscreen window decoded back
// with the window's size and colours, and a failure that is logged and returned.
#include "common/gui/savewindowimage.h"

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "common/core/moxerrorlog.h"
#include "support/logcapture.h"
#include "support/testenv.h"

namespace {

// The single QApplication for this test program, created on first use and never deleted.
QApplication& App()
{
    static int argc = 1;
    static char name[] = "test_gui_savewindowimage";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Only the last path component's extension is replaced or added, with either slash kind as a
// separator. "gt1.tar.jpg" loses both suffixes and becomes "gt1.bmp", while a name that starts
// with a dot, ".hidden", keeps it and gains ".jpg".
TEST(WindowImageFileName, OnlyTheFileNamesExtensionIsReplaced)
{
    struct Case {
        const char* path;
        bool jpeg;
        const char* file;
    };
    const std::vector<Case> cases = {
        {"C:\\out\\gt1.jpg", false, "C:\\out\\gt1.bmp"},
        {"C:\\out\\gt1", true, "C:\\out\\gt1.jpg"},
        // A dot in a folder never cuts the path.
        {"C:\\rx.data\\gt1.jpg", false, "C:\\rx.data\\gt1.bmp"},
        {"C:\\rx.data\\gt1", true, "C:\\rx.data\\gt1.jpg"},
        {"/root/rx.data/USER/G_T_Calculations_1234567", false, "/root/rx.data/USER/G_T_Calculations_1234567.bmp"},
        {"/out/gt1.tar.jpg", false, "/out/gt1.bmp"},
        {"/out/.hidden", true, "/out/.hidden.jpg"},
        {"gt2.bmp", true, "gt2.jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowImageFileName(c.path, c.jpeg), c.file) << c.path;
}

class WindowImageTest : public testing::Test {
protected:
    // The window is filled with its palette colour, 200,30,40, at 123 by 77, and events are
    // processed so it is painted before any capture. ErrorLog writes to hardcopy.Log and echoes
    // into logcapture, and the destructor deletes it again.
    WindowImageTest()
    {
        window.setAutoFillBackground(true);
        QPalette p = window.palette();
        p.setColor(QPalette::Window, QColor(200, 30, 40));
        window.setPalette(p);
        window.resize(123, 77);
        window.show();
        QApplication::processEvents();
        ErrorLog = new moxerrorlog((root + "/hardcopy.Log").c_str(), &logcapture::Echo);
        logcapture::Clear();
    }
    ~WindowImageTest() override
    {
        delete ErrorLog;
        ErrorLog = nullptr;
    }
    // Members are initialised in declaration order, so this runs App() before window is built; a
    // QWidget needs the QApplication to exist first.
    const bool appReady_ = (App(), true);   // before the window
    const std::string root = testenv::Root();
    QWidget window;
};

TEST_F(WindowImageTest, JpegWriterIsPresent) { EXPECT_TRUE(JpegWriterAvailable()); }

TEST_F(WindowImageTest, BmpAndJpegDecodeBackWithTheWindowsSizeAndColour)
{
    // The size is taken from frameGeometry, which here equals the client size, and it is passed
    // height first, then width.
    const QSize size = window.frameGeometry().size();
    for (bool jpeg : {false, true}) {
        QImage bitmap;
        // The path is given ending in ".png", and the saved file still ends in ".bmp" or ".jpg",
        // following the file-name rule tested above.
        ASSERT_TRUE(SaveWindowImage(&window, bitmap, size.height(), size.width(), jpeg, root + "/gt1.png")) << jpeg;
        const std::string file = root + (jpeg ? "/gt1.jpg" : "/gt1.bmp");
        EXPECT_EQ(bitmap.size(), QSize(123, 77));   // no frame offscreen: the client area
        QImageReader reader(QString::fromStdString(file));
        EXPECT_EQ(reader.format(), jpeg ? QByteArray("jpeg") : QByteArray("bmp")) << file;
        const QImage back = reader.read();
        ASSERT_FALSE(back.isNull()) << file << " " << reader.errorString().toStdString();
        EXPECT_EQ(back.size(), QSize(123, 77));
        const QColor c = back.pixelColor(60, 40);
        // JPEG is lossy, so each channel may be off by up to 6; BMP must match exactly.
        const int tolerance = jpeg ? 6 : 0;
        EXPECT_NEAR(c.red(), 200, tolerance) << file;
        EXPECT_NEAR(c.green(), 30, tolerance) << file;
        EXPECT_NEAR(c.blue(), 40, tolerance) << file;
        EXPECT_TRUE(logcapture::Contains("Hardcopy saved: " + file)) << logcapture::Dump();
    }
}

TEST_F(WindowImageTest, SmallerAreaIsTheTopLeftCorner)
{
    // A blue 10 by 10 child in the top-left corner marks where the saved area starts.
    auto* corner = new QWidget(&window);
    corner->setAutoFillBackground(true);
    QPalette p = corner->palette();
    p.setColor(QPalette::Window, QColor(0, 0, 250));
    corner->setPalette(p);
    corner->setGeometry(0, 0, 10, 10);
    corner->show();
    QApplication::processEvents();
    QImage bitmap;
    // Asking for 30 high by 50 wide yields a 50 by 30 image. Pixel (5,5) falls inside the blue
    // child, and (40,20) falls on the red window.
    ASSERT_TRUE(SaveWindowImage(&window, bitmap, 30, 50, false, root + "/small"));
    const QImage back(QString::fromStdString(root + "/small.bmp"));
    ASSERT_EQ(back.size(), QSize(50, 30));
    EXPECT_EQ(back.pixelColor(5, 5), QColor(0, 0, 250));
    EXPECT_EQ(back.pixelColor(40, 20), QColor(200, 30, 40));
}

TEST_F(WindowImageTest, MissingFolderIsLoggedAndReturned)
{
    for (bool jpeg : {false, true}) {
        QImage bitmap;
        const std::string path = root + "/no such folder/gt1";
        EXPECT_FALSE(SaveWindowImage(&window, bitmap, 77, 123, jpeg, path));
        EXPECT_FALSE(std::filesystem::exists(WindowImageFileName(path, jpeg)));
        // A failed save logs the file name after the extension is applied, not the path as it was
        // passed in.
        EXPECT_TRUE(logcapture::Contains("HARDCOPY FAILED: " + WindowImageFileName(path, jpeg))) << logcapture::Dump();
    }
    QImage bitmap;
    // A null window fails, and so does a height of zero; neither call may leave a bmp at root/gt1.
    EXPECT_FALSE(SaveWindowImage(nullptr, bitmap, 77, 123, false, root + "/gt1"));
    EXPECT_FALSE(SaveWindowImage(&window, bitmap, 0, 123, false, root + "/gt1"));
    EXPECT_FALSE(std::filesystem::exists(root + "/gt1.bmp"));
}

}  // namespace
