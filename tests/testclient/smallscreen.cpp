// The test client's window on an 800 x 600 screen under two window managers (openbox without a
// panel, icewm with its taskbar): it lies whole in the work area, every control on the screen,
// and its last controls answer real clicks against a server on loopback.
#include "testclient/windows/tclientmainform.h"

#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "support/testenv.h"
#include "support/xscreen.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Manager = support::ScreenManager;
using support::ScreenManagerName;

// Registered as a global environment, so gtest owns it and sets up the small X screen once before
// every test. The registration returns the same pointer, which gives the cast its type back.
support::SmallScreen* const Screen =
    static_cast<support::SmallScreen*>(testing::AddGlobalTestEnvironment(new support::SmallScreen("800x600x24")));

// Answers every request with an ACK and keeps what it was asked.
class AckServer {
public:
    // Listening on port 0 lets the system pick a free port, which Port() reads back for the
    // settings file.
    AckServer()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection())
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
                    // Each read becomes one entry, so the index checks below take each request to
                    // arrive in one read, and each read is answered with one ACK byte.
                    requests.push_back(s->readAll().toStdString());
                    s->write("\x06", 1);
                });
        });
    }
    uint16_t Port() const { return server_.serverPort(); }
    std::vector<std::string> requests;

private:
    QTcpServer server_;
};

class ClientOnASmallScreen : public testing::TestWithParam<Manager> {
protected:
    // The test skips when the screen or the window manager could not be started. The globals the
    // form is built with are set here and undone in TearDown.
    void SetUp() override
    {
        if (!Screen->skipReason.empty())
            GTEST_SKIP() << Screen->skipReason;
        if (!Screen->screen.StartManager(GetParam().name, GetParam().hasPanel))
            GTEST_SKIP() << Screen->screen.Failure;
        ErrorLog = new moxerrorlog((testenv::Root() + "/TestQm48V3Client.Log").c_str(), nullptr);
        CreateSpeaker();
        ProgramEnding = false;
    }
    void TearDown() override
    {
        // The form goes first, while the server, speaker and log it was made with still exist.
        form.reset();
        server.reset();
        DeleteSpeaker();
        delete ErrorLog;
        ErrorLog = nullptr;
        ProgramEnding = false;
        Screen->screen.StopManager();
    }
    std::unique_ptr<AckServer> server;
    std::unique_ptr<TClientMainForm> form;
};

// Two runs: openbox without a panel and icewm with its taskbar, so the work area differs between
// them.
INSTANTIATE_TEST_SUITE_P(Managers, ClientOnASmallScreen,
                         testing::Values(Manager{"openbox", false}, Manager{"icewm", true}), ScreenManagerName);

TEST_P(ClientOnASmallScreen, EveryControlIsOnTheScreenAndTheLastOnesAnswerClicks)
{
    server = std::make_unique<AckServer>();
    const std::string config = testenv::Root() + "/TestQm48V3Cfg.cfg";
    // Written in binary mode so the "\r\n" line ends stay as the client's settings format has
    // them; the port is the one the server was given.
    std::ofstream(config, std::ios::binary) << "[TCP INFO]\r\nServerIpAddress=127.0.0.1\r\nServerIpPort="
                                            << server->Port() << "\r\n";
    form = std::make_unique<TClientMainForm>(config);
    form->show();
    const QRect area = support::WorkArea();
    support::XFrame frame;
    // The window manager maps and frames the window some time after show(), so this polls with
    // events processed until the frame lies in the work area.
    support::WaitWithEvents(30000, [&] {
        frame = support::ReadFrame(form->winId());
        return frame.Viewable && frame.Framed && area.contains(frame.Frame);
    });
    ASSERT_TRUE(frame.Framed);
    EXPECT_TRUE(area.contains(frame.Frame)) << support::Describe(frame.Frame) << " on " << support::Describe(area);

    std::vector<QWidget*> controls;
    for (QWidget* w : form->findChildren<QWidget*>())
        if (w->isVisible() && (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                               qobject_cast<QComboBox*>(w)))
            controls.push_back(w);
    // Only visible buttons, line edits and combo boxes are counted.
    EXPECT_EQ(controls.size(), 10u);   // 3 connection buttons, the edit, 3 lists, 3 command buttons
    for (QWidget* w : controls) {
        const QRect onScreen(w->mapToGlobal(QPoint(0, 0)), w->size());
        EXPECT_TRUE(area.contains(onScreen)) << w->objectName().toStdString() << " at " << support::Describe(onScreen);
        // The widget under the control's centre must be the control or one of its children, so
        // nothing covers it.
        QWidget* hit = QApplication::widgetAt(onScreen.center());
        EXPECT_TRUE(hit == w || w->isAncestorOf(hit)) << w->objectName().toStdString();
    }

    // Connected, the two lowest controls of the right column clicked as the operator does.
    form->ButtonConnectSocket->click();
    ASSERT_TRUE(form->PanelCommand->isEnabled());
    // A real pointer click at the button's centre, then a wait until the server holds at least the
    // given number of requests.
    const auto click = [&](QPushButton* b, size_t requests) {
        EXPECT_TRUE(support::ClickAt(b->mapToGlobal(b->rect().center())));
        return support::WaitWithEvents(10000, [&] { return server->requests.size() >= requests; });
    };
    ASSERT_TRUE(click(form->ButtonRequestAll, 1));
    // The set-all request carries the client's starting values: 2200 MHz and every index 0.
    EXPECT_EQ(server->requests[0], "FRQ1=2200.00;IFB1=0;ALP1=0;ATC1=0");
    ASSERT_TRUE(click(form->ButtonRestartWindows, 2));   // the confirmation answered Yes with boxes off
    EXPECT_EQ(server->requests[1], "WIN1=1");
}

}  // namespace
