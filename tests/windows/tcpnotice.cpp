// The processor's frequency notice is shown without a modal loop, so remote requests go on
// being served while the operator has not closed it.
#include "app/windows/tqm48v3servertcpform.h"
#include "common/core/moxerrorlog.h"
#include "support/logcapture.h"
#include "support/testenv.h"
#include "support/qtapp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include <cstdlib>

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
