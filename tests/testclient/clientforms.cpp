// The test client's real window and socket against a scripted server on loopback: connecting,
// sending from the controls, and a server that is down, silent, closes mid-reply, sends junk
// or two replies at once. Offscreen.
#include "testclient/windows/tclientmainform.h"
#include "testclient/windows/tclienttcpform.h"

#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "support/contrast.h"
#include "support/logcapture.h"
#include "support/testenv.h"
#include "support/qtapp.h"
#include "support/pump.h"
#include "support/readfile.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <regex>
#include <thread>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

QApplication& App()
{
    return support::TestApplication();
}

using support::Pump;

using support::TextContrast;

using support::ReadFile;

// A loopback listener that never accepts, with its queue filled: a further connect stays
// pending (the kernel drops its handshake), as with a server that is late to answer.
struct FullListener {
    FullListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 0) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        for (int i = 0; i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(c);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        port = ntohs(a.sin_port);
    }
    ~FullListener()
    {
        for (int c : fillers)
            ::close(c);
        ::close(fd);
    }
    int fd = -1;
    std::vector<int> fillers;
    uint16_t port = 0;
};

// A server on a loopback port: records every request; each request takes the next scripted
// action (a reply to send, or a close); with no action left it stays silent.
class ScriptedServer {
public:
    ScriptedServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++connections;
                current = s;
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
                    requests.push_back(s->readAll().toStdString());
                    if (actions.empty())
                        return;
                    auto action = actions.front();
                    actions.pop_front();
                    action(s);
                });
            }
        });
    }
    uint16_t Port() const { return server.serverPort(); }
    void Reply(const std::string& bytes)
    {
        actions.push_back([bytes](QTcpSocket* s) {
            s->write(bytes.data(), static_cast<qint64>(bytes.size()));
            s->flush();
        });
    }
    void ReplyAndClose(const std::string& bytes)
    {
        actions.push_back([bytes](QTcpSocket* s) {
            s->write(bytes.data(), static_cast<qint64>(bytes.size()));
            s->flush();
            s->disconnectFromHost();
        });
    }

    QTcpServer server;
    QTcpSocket* current = nullptr;
    int connections = 0;
    std::vector<std::string> requests;
    std::deque<std::function<void(QTcpSocket*)>> actions;
};

class ClientForms : public testing::Test {
protected:
    void SetUp() override
    {
        App();
        logcapture::Clear();
        ErrorLog = new moxerrorlog((testenv::Root() + "/TestQm48V3Client.Log").c_str(), &logcapture::Echo);
        CreateSpeaker();
        ProgramEnding = false;
        config = testenv::Root() + "/TestQm48V3Cfg.cfg";
        WriteConfig(server.Port());
    }
    void TearDown() override
    {
        form.reset();
        DeleteSpeaker();
        delete ErrorLog;
        ErrorLog = nullptr;
        ProgramEnding = false;
    }
    void WriteConfig(uint16_t port)
    {
        std::ofstream(config, std::ios::binary | std::ios::trunc)
            << "[TCP INFO]\r\nServerIpAddress=127.0.0.1\r\nServerIpPort=" << port << "\r\n";
    }
    void Open()
    {
        form = std::make_unique<TClientMainForm>(config);
        form->show();
        Pump(50);
    }
    std::string Label(QLabel* label) { return label->text().toStdString(); }

    QApplication& app = App();  // before the server, whose socket needs the application
    ScriptedServer server;
    std::string config;
    std::unique_ptr<TClientMainForm> form;
};

TEST_F(ClientForms, ConnectsSetsTheFrequencyAndCountsTheAnswers)
{
    Open();
    EXPECT_EQ(form->windowTitle().toStdString(), "TestQm48V3Client  Ver 1.20");
    EXPECT_FALSE(form->PanelCommand->isEnabled());
    EXPECT_EQ(form->EditFreq->text().toStdString(), "2200.00");
    EXPECT_EQ(form->ComboIfBw->count(), 12);
    EXPECT_EQ(form->ComboAmLp->count(), 4);
    EXPECT_EQ(form->ComboTc->count(), 4);

    form->ButtonConnectSocket->click();
    EXPECT_EQ(Label(form->LabelSocketState), "Socket State : Connected");
    EXPECT_TRUE(form->PanelCommand->isEnabled());
    EXPECT_TRUE(logcapture::ContainsWithCode("Socket Connect to: 127.0.0.1", 0)) << logcapture::Dump();

    server.Reply("\x06");
    form->EditFreq->setText("2260.50");
    QMetaObject::invokeMethod(form->EditFreq, "returnPressed");
    server.Reply("FRQ1=2260.50;ATC1=3;IFB1=2;ALP1=1");
    form->Model().QueryAll();
    form->RefreshClient();
    ASSERT_EQ(server.requests, (std::vector<std::string>{"FRQ1=2260.50", "FRQ1;ATC1;IFB1;ALP1"}));
    EXPECT_EQ(Label(form->LabelFreq), "2260.50");
    EXPECT_EQ(Label(form->LabelAmLp), "1");
    EXPECT_EQ(Label(form->LabelAck), "ACK Counter 1");
    EXPECT_EQ(Label(form->LabelProcessed), "Processed Msgs = 2");
    EXPECT_EQ(Label(form->LabelRxMsgs), "TCP Msgs Rxd :: 2");

    // An IF filter the server refuses: NAK counted.
    server.Reply("\x15");
    form->ComboIfBw->setCurrentIndex(9);
    emit form->ComboIfBw->activated(9);
    form->RefreshClient();
    EXPECT_EQ(server.requests.back(), "IFB1=9");
    EXPECT_EQ(Label(form->LabelNak), "NAK Counter 1");

    form->close();
    std::ifstream in(config, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("ServerIpAddress=127.0.0.1\r\nServerIpPort=" + std::to_string(server.Port()) + "\r\n"),
              std::string::npos);
}

TEST_F(ClientForms, TheCommandPanelReadsWhetherConnectedOrNot)
{
    Open();
    const auto expectReadable = [&](const char* state) {
        std::vector<QWidget*> texts{form->PanelCommand};
        for (QWidget* w : form->PanelCommand->findChildren<QWidget*>())
            if (qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
                qobject_cast<QPushButton*>(w))
                texts.push_back(w);
        ASSERT_EQ(texts.size(), 10u);  // the title, four captions, the edit, three lists, "Request All"
        for (QWidget* w : texts)
            EXPECT_GE(TextContrast(w), 4.5) << state << ": " << w->metaObject()->className() << " "
                                            << w->objectName().toStdString();
    };
    ASSERT_FALSE(form->PanelCommand->isEnabled());
    // Silver while not connected, grey while connected.
    EXPECT_EQ(form->PanelCommand->palette().color(QPalette::Disabled, QPalette::Window), QColor(0xC0, 0xC0, 0xC0));
    expectReadable("not connected");
    form->ButtonConnectSocket->click();
    ASSERT_TRUE(form->PanelCommand->isEnabled());
    EXPECT_EQ(form->PanelCommand->palette().color(QPalette::Active, QPalette::Window), QColor(Qt::gray));
    expectReadable("connected");
    form->ButtonDisconnectSocket->click();
    ASSERT_FALSE(form->PanelCommand->isEnabled());
    expectReadable("disconnected");
}

TEST_F(ClientForms, TheConnectionGoesStraightToTheStationWhateverProxyIsSet)
{
    // A proxy on a port where nothing listens: a socket that asks for a proxy cannot connect.
    uint16_t deadPort = 0;
    {
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
        deadPort = closed.serverPort();
    }
    struct RestoreProxy {
        ~RestoreProxy() { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy)); }
    } restore;
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", deadPort));
    // Qt never proxies a loopback address; 0.0.0.0 is not one to Qt, and the kernel takes it for this host.
    std::ofstream(config, std::ios::binary | std::ios::trunc)
        << "[TCP INFO]\r\nServerIpAddress=0.0.0.0\r\nServerIpPort=" << server.Port() << "\r\n";
    Open();
    form->ButtonConnectSocket->click();
    EXPECT_EQ(Label(form->LabelSocketState), "Socket State : Connected");
    EXPECT_EQ(server.connections, 1);
}

TEST_F(ClientForms, AServerThatIsDownIsSaidInTheWindowAndTheLog)
{
    const uint16_t port = server.Port();
    server.server.close();
    WriteConfig(port);
    Open();
    QElapsedTimer t;
    t.start();
    form->ButtonConnectSocket->click();
    EXPECT_LT(t.elapsed(), 6000);
    EXPECT_EQ(Label(form->LabelSocketState), "Socket State : Connect Failed");
    EXPECT_FALSE(form->PanelCommand->isEnabled());
    EXPECT_TRUE(logcapture::ContainsWithCode("Socket Error connecting to: 127.0.0.1", 0)) << logcapture::Dump();
    EXPECT_TRUE(logcapture::Contains("Connect Failed: 127.0.0.1 port " + std::to_string(port)));
    EXPECT_FALSE(form->Model().HasLink());
}

TEST_F(ClientForms, ASilentServerCostsOneBoundedWait)
{
    Open();
    form->ButtonConnectSocket->click();
    ASSERT_EQ(Label(form->LabelSocketState), "Socket State : Connected");
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(form->Model().SendAndWait("STR1"));
    EXPECT_GE(t.elapsed(), 450);
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_EQ(form->Model().ProcessedCount, 0);
}

TEST_F(ClientForms, AServerThatClosesMidReplyOrSendsJunkIsCountedAndReconnectWorks)
{
    Open();
    form->ButtonConnectSocket->click();
    server.ReplyAndClose("FRQ1=2250.50;AT");
    EXPECT_TRUE(form->Model().QueryAll());
    Pump(500, [&] { return !form->Model().Link()->IsOpen(); });
    form->RefreshClient();
    EXPECT_EQ(Label(form->LabelSocketState), "Socket State : NOT Connected");
    EXPECT_EQ(Label(form->LabelFreq), "2250.50");
    EXPECT_EQ(Label(form->LabelInvalid), "Invalid Responses 1");
    EXPECT_TRUE(logcapture::ContainsWithCode("Socket Disconnect from: 127.0.0.1", 0)) << logcapture::Dump();
    // The status timer stops asking once the connection is gone.
    form->ButtonStatusTimer->setChecked(true);
    Pump(300);
    EXPECT_FALSE(form->ButtonStatusTimer->isChecked());

    form->ButtonConnectSocket->click();
    EXPECT_EQ(server.connections, 2);
    EXPECT_EQ(Label(form->LabelSocketState), "Socket State : Connected");
    EXPECT_EQ(Label(form->LabelInvalid), "Invalid Responses 0");  // counters start again
    server.Reply(std::string("\xff\x01junk;;\x06", 10));
    EXPECT_TRUE(form->Model().SendAndWait("STR1"));
    EXPECT_EQ(form->Model().Protocol.InvalidCount, 2);  // the junk, and ";" + ACK as one entry after ";;"
    EXPECT_EQ(form->Model().Protocol.AckCount, 0);
    EXPECT_TRUE(logcapture::Contains("Invalid Card Number : \\xFF\\x01junk")) << logcapture::Dump();

    // Two replies in one read: the end of the first runs into the second's first entry.
    server.Reply("STR1=-61.00;STR1=-62.00ATC1=5");
    EXPECT_TRUE(form->Model().SendAndWait("STR1"));
    EXPECT_EQ(form->Model().Protocol.StrengthDbm, -62.0);
}

TEST_F(ClientForms, AServerFloodingJunkRepliesCannotGrowTheLogAndEveryEntryIsCounted)
{
    Open();
    form->ButtonConnectSocket->click();
    ASSERT_TRUE(form->Model().HasLink());
    // 5000 unknown answers of 73 bytes (365 kB): logged one line each, that was 750 kB of log.
    const std::string unit = "XYZ1=" + std::string(67, 'x') + ";";
    std::string flood;
    for (int i = 0; i < 5000; ++i)
        flood += unit;
    server.Reply(flood);
    const std::string log = testenv::Root() + "/TestQm48V3Client.Log";
    const auto logBefore = ReadFile(log).size();
    // The client's own reply wait (half a second) may end before the first block is in on a
    // busy machine or under the thread checker; the flood is counted as it comes either way.
    (void)form->Model().SendAndWait("STR1");
    const qm48v3class& protocol = form->Model().Protocol;
    // Counted as the bytes come, for as long as they keep coming (a busy machine, the thread checker).
    support::PumpWhileMoving(
        5000, [&] { return uint64_t(protocol.InvalidCount); }, [&] { return protocol.InvalidCount >= 5000; });
    Pump(100);
    ASSERT_GE(protocol.InvalidCount, 5000);
    EXPECT_LT(ReadFile(log).size() - logBefore, 8000u);

    // At the close every entry is in the log, in full or in the count of a repeat line.
    const int32_t invalid = protocol.InvalidCount;
    form->close();
    const std::string text = ReadFile(log);
    // Entries cut at the blocks' ends differ from the rest: those counts are lines like them.
    const std::regex repeat(R"(\[(?:repeated (\d+) more times|(\d+) more lines like this held back) within 60 s\])");
    int64_t logged = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("TCP Response Message") == std::string::npos)
            continue;
        std::smatch m;
        logged += std::regex_search(line, m, repeat) ? std::stoll(m[1].matched ? m[1] : m[2]) : 1;
    }
    EXPECT_EQ(logged, invalid);
    EXPECT_LT(text.size() - logBefore, 12000u);
}

TEST_F(ClientForms, ClosingDuringAReplyWaitEndsTheWaitThenCloses)
{
    Open();
    form->ButtonConnectSocket->click();
    ASSERT_TRUE(form->Model().HasLink());
    QTimer::singleShot(50, form.get(), [&] { form->close(); });
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(form->Model().SendAndWait("STR1"));  // silent server: only the close ends the wait early
    EXPECT_LT(t.elapsed(), 450);
    EXPECT_TRUE(form->isVisible());  // not closed under the wait's feet
    Pump(500, [&] { return !form->isVisible(); });
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->Model().HasLink());
    EXPECT_NE(ReadFile(config).find("ServerIpPort=" + std::to_string(server.Port())), std::string::npos);
}

TEST_F(ClientForms, ClosingWhileConnectingEndsTheConnectThenCloses)
{
    FullListener busy;
    ASSERT_GT(busy.port, 0);
    WriteConfig(busy.port);
    Open();
    QTimer::singleShot(100, form.get(), [&] { form->close(); });
    QElapsedTimer t;
    t.start();
    form->ButtonConnectSocketClick();
    EXPECT_LT(t.elapsed(), 900);
    EXPECT_GE(t.elapsed(), 90);  // the connect was still pending when the close came
    EXPECT_FALSE(logcapture::Contains("Socket Connect to:")) << logcapture::Dump();
    Pump(500, [&] { return !form->isVisible(); });
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->Model().HasLink());
}

TEST_F(ClientForms, TheStatusTimerPollsWhileDown)
{
    Open();
    form->ButtonConnectSocket->click();
    for (int i = 0; i < 20; ++i)
        server.Reply("STR1=-65.30");
    form->ButtonStatusTimer->setChecked(true);
    Pump(1500, [&] { return server.requests.size() >= 5; });
    ASSERT_GE(server.requests.size(), 5u);
    EXPECT_EQ(server.requests.front(), "STR1");
    form->RefreshClient();
    EXPECT_EQ(Label(form->LabelStrength), "-65.30");
    form->ButtonStatusTimer->setChecked(false);
}

}  // namespace
