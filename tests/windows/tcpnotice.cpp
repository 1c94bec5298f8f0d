// The processor's frequency notice is shown without a modal loop, so remote requests go on
// being served while the operator has not closed it; however many requests cause it, one
// window is open and one warning sounds.
#include "app/windows/tqm48v3servertcpform.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "platform/tonesink.h"
#include "support/logcapture.h"
#include "support/testenv.h"
#include "support/qtapp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include <cstdlib>
#include <string>

namespace {

QApplication& App()
{
    return support::TestApplication();
}

QMessageBox* ShownBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible())
            return box;
    return nullptr;
}

int ShownBoxes()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible();
    return n;
}

// Warning sounds played: each begins with its 800 Hz tone.
int Warbles(const platform::RecordingToneSink& tones)
{
    int n = 0;
    for (const auto& e : tones.Events())
        n += !e.pause && e.hz == 800;
    return n;
}

const std::string Text = "Freq Not In Available Freq Range, freq won't change";

}  // namespace

TEST(TcpNotice, ShownWithoutAModalLoop)
{
    App();
    ::unsetenv("QM48_NO_BOXES");
    ShowTcpNotice("Freq Not In Available Freq Range, freq won't change", "INVALID FREQUENCY");  // returns at once
    ::setenv("QM48_NO_BOXES", "1", 1);
    QMessageBox* box = ShownBox();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(box->windowTitle().toStdString(), "INVALID FREQUENCY");
    EXPECT_EQ(box->text().toStdString(), "Freq Not In Available Freq Range, freq won't change");
    box->close();  // deletes itself
    QApplication::processEvents();
}

TEST(TcpNotice, LoggedWhenBoxesAreOff)
{
    App();
    ErrorLog = new moxerrorlog((testenv::Root() + "/notice.Log").c_str(), &logcapture::Echo);
    logcapture::Clear();
    ShowTcpNotice("Freq Not In Available Freq Range, freq won't change", "INVALID FREQUENCY");
    EXPECT_EQ(ShownBox(), nullptr);
    EXPECT_TRUE(logcapture::Contains("Freq Not In Available Freq Range, freq won't change")) << logcapture::Dump();
    delete ErrorLog;
    ErrorLog = nullptr;
}

// 300 requests of a frequency in no band: one window, its text the latest, one warning. Once
// the operator has closed it, the next one opens a window and warns again.
TEST(TcpNotice, ManyRequestsLeaveOneWindowAndOneWarning)
{
    App();
    platform::RecordingToneSink tones;
    platform::SetCurrentToneSink(&tones);
    ::unsetenv("QM48_NO_BOXES");
    for (int i = 0; i < 300; ++i)
        ShowTcpNotice(Text + " (" + std::to_string(i) + ")", "INVALID FREQUENCY");
    QApplication::processEvents();
    EXPECT_EQ(ShownBoxes(), 1);
    EXPECT_EQ(Warbles(tones), 1);
    QMessageBox* box = ShownBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), Text + " (299)");
    box->close();
    QApplication::processEvents();
    ShowTcpNotice(Text, "INVALID FREQUENCY");
    EXPECT_EQ(ShownBoxes(), 1);
    EXPECT_EQ(Warbles(tones), 2);
    ::setenv("QM48_NO_BOXES", "1", 1);
    ShownBox()->close();
    QApplication::processEvents();
    platform::SetCurrentToneSink(nullptr);
}

// Without boxes the notice is a log line: a few a minute, then one with the count.
TEST(TcpNotice, LoggedAFewTimesAMinuteWhenBoxesAreOff)
{
    App();
    ErrorLog = new moxerrorlog((testenv::Root() + "/notice.Log").c_str(), &logcapture::Echo);
    platform::RecordingToneSink tones;
    platform::SetCurrentToneSink(&tones);
    FlushTcpNoticeLog(true);  // what an earlier case left
    logcapture::Clear();
    for (int i = 0; i < 300; ++i)
        ShowTcpNotice(Text, "INVALID FREQUENCY");
    const int written = logcapture::Count(Text);
    EXPECT_GE(written, 1);
    EXPECT_LE(written, 5);
    EXPECT_EQ(Warbles(tones), written);
    FlushTcpNoticeLog(true);
    // The count is one of those held: it and the others it names are all that were not written.
    EXPECT_TRUE(logcapture::Contains(Text + " [repeated " + std::to_string(300 - written - 1) + " more times within 60 s]"))
        << logcapture::Dump();
    platform::SetCurrentToneSink(nullptr);
    delete ErrorLog;
    ErrorLog = nullptr;
}
