// The test client's "Network Configure" dialog offscreen, with real message boxes: a refused
// entry shows one box and one warning sound, whichever way the edit is left afterwards.
#include "testclient/windows/ttestqm48tcpnetconfigdlg.h"

#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "common/gui/qtboxhooks.h"
#include "platform/tonesink.h"
#include "support/boxcloser.h"
#include "support/logcapture.h"
#include "support/qtapp.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr unsigned WarbleHz = 800;  // the warning sound starts with 800 Hz

class NetConfigDialog : public testing::Test {
protected:
    void SetUp() override
    {
        support::TestApplication();
        ErrorLog = new moxerrorlog((testenv::Root() + "/client.Log").c_str(), &logcapture::Echo);
        logcapture::Clear();
        platform::SetCurrentToneSink(&tones);
        CreateSpeaker();
        ProgramEnding = false;
        closer.Start();
    }
    void TearDown() override
    {
        closer.Stop();
        DeleteSpeaker();
        platform::SetCurrentToneSink(nullptr);
        delete ErrorLog;
        ErrorLog = nullptr;
    }
    int Warbles() const
    {
        int n = 0;
        for (const auto& e : tones.Events())
            if (!e.pause && e.hz == WarbleHz)
                ++n;
        return n;
    }
    static void Type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->selectAll();
        QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(edit, &del);
        for (QChar c : text) {
            QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &key);
        }
    }
    static void Enter(QLineEdit* edit)
    {
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(edit, &enter);
    }
    // Lets the box come up and be closed, and the focus come back.
    static void Settle()
    {
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    bool Run(std::string& address, int32_t& port, const std::function<void(TTestQm48TcpNetConfigDlg&)>& script)
    {
        TTestQm48TcpNetConfigDlg dialog;
        QTimer::singleShot(0, &dialog, [&] {
            dialog.activateWindow();
            Settle();
            script(dialog);
        });
        return dialog.ShowNetConfig(address, port);
    }

    platform::RecordingToneSink tones;
    support::BoxCloser closer;
    std::vector<std::string>& boxes = closer.Texts;
};

TEST_F(NetConfigDialog, EachRefusedEntryShowsOneBoxAndOneWarning)
{
    const struct {
        bool portEdit;
        const char* text;
        const char* box;
    } cases[] = {{true, "65535", "Invalid IP Port, IP Port will not change"},
                 {true, "0", "Invalid IP Port, IP Port will not change"},
                 {false, "1.2.3.x", "Invalid Net Dot Notation, IP Address will not change"}};
    for (const auto& c : cases) {
        boxes.clear();
        tones.Clear();
        std::string address = "127.0.0.1";
        int32_t port = 13000;
        const bool accepted = Run(address, port, [&](TTestQm48TcpNetConfigDlg& d) {
            QLineEdit* edit = c.portEdit ? d.EditPort : d.EditIpAddress;
            QLineEdit* other = c.portEdit ? d.EditIpAddress : d.EditPort;
            Type(edit, c.text);
            Enter(edit);     // the check; its box takes the focus while it is up
            Settle();
            other->setFocus();  // the operator leaves the edit with the same entry
            Settle();
            EXPECT_EQ(boxes, std::vector<std::string>{c.box}) << c.text;
            EXPECT_EQ(Warbles(), 1) << c.text;
            d.OKBtn->click();  // "Accept" checks the same entry once more, silently
        });
        EXPECT_TRUE(accepted) << c.text;
        EXPECT_EQ(boxes.size(), 1u) << c.text;
        EXPECT_EQ(Warbles(), 1) << c.text;
        EXPECT_EQ(port, 13000);
        EXPECT_EQ(address, "127.0.0.1");
    }
}

TEST_F(NetConfigDialog, ANewEntryIsCheckedAgainAndAcceptTakesTheGoodOnes)
{
    std::string address = "127.0.0.1";
    int32_t port = 13000;
    const bool accepted = Run(address, port, [&](TTestQm48TcpNetConfigDlg& d) {
        Type(d.EditPort, "0");
        Enter(d.EditPort);
        Settle();
        Type(d.EditPort, "70000");  // another bad entry: its own box
        Enter(d.EditPort);
        Settle();
        EXPECT_EQ(boxes.size(), 2u);
        EXPECT_EQ(Warbles(), 2);
        d.OKBtn->click();
    });
    EXPECT_TRUE(accepted);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(port, 13000);
    EXPECT_EQ(address, "127.0.0.1");
}

// Enter in an edit runs that edit's check and nothing more: a taken entry becomes the value and
// the dialog stays open until "Accept".
TEST_F(NetConfigDialog, EnterTakesAGoodEntryAndLeavesTheDialogOpen)
{
    std::string address = "127.0.0.1";
    int32_t port = 13000;
    const bool accepted = Run(address, port, [&](TTestQm48TcpNetConfigDlg& d) {
        Type(d.EditIpAddress, "10.1.2.3");
        Enter(d.EditIpAddress);
        Settle();
        EXPECT_TRUE(d.isVisible()) << "Enter in the address edit closed the dialog";
        EXPECT_EQ(d.Model.Address, "10.1.2.3");
        Type(d.EditPort, "65534");
        Enter(d.EditPort);
        Settle();
        EXPECT_TRUE(d.isVisible()) << "Enter in the port edit closed the dialog";
        EXPECT_EQ(d.Model.Port, 65534);
        EXPECT_TRUE(boxes.empty());
        if (d.isVisible())
            d.OKBtn->click();
    });
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(port, 65534);
    EXPECT_EQ(address, "10.1.2.3");
}

// Opened from the main window, the dialog is centred on the screen, not over that window.
TEST_F(NetConfigDialog, OpensCentredOnTheScreenNotOverItsOwner)
{
    QWidget owner;
    owner.setGeometry(10, 10, 200, 120);
    owner.show();
    TTestQm48TcpNetConfigDlg dialog(&owner);
    QRect placed;
    QRect screen;
    QTimer::singleShot(0, &dialog, [&] {
        placed = dialog.frameGeometry();
        screen = dialog.screen()->availableGeometry();
        dialog.CancelBtn->click();
    });
    std::string address = "127.0.0.1";
    int32_t port = 13000;
    EXPECT_FALSE(dialog.ShowNetConfig(address, port));
    ASSERT_FALSE(screen.isEmpty());
    EXPECT_LE(std::abs(placed.center().x() - screen.center().x()), 3) << placed.x() << "," << placed.y();
    EXPECT_LE(std::abs(placed.center().y() - screen.center().y()), 3) << placed.x() << "," << placed.y();
}

}  // namespace
