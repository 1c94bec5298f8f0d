// The real test client window against the real Qm48V3 on the card model, remote control on
// through the last-state file: connect, set stream 1's frequency, read it back, the counters.
// Offscreen; the program is ended by its id.
#include "testclient/windows/tclientmainform.h"

#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "platform/process.h"
#include "sim/modelconfig.h"
#include "support/childprocess.h"
#include "support/freeport.h"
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
#include <QPushButton>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

QApplication& App()
{
    // One QApplication shared by the process, from the support library.
    return support::TestApplication();
}

using support::Pump;

using support::ReadFile;

class ClientAgainstQm48V3 : public testing::Test {
protected:
    void SetUp() override
    {
        App();
        root = testenv::Root();
        fs::create_directories(root + "/SYSTEM/ERLOGS");
        fs::create_directories(root + "/SYSTEM/HARDWARECONFIGURATION");
        // The card model reads this default configuration from under the root.
        ASSERT_TRUE(sim::CreateDefaultModelConfig(sim::ModelConfigPathForRoot(root)));
        port = support::FreePort();
        // The last-state file turns TCP remote control on at the free port, so the server listens
        // there.
        std::ofstream(root + "/SYSTEM/HARDWARECONFIGURATION/Qm48V3Last.last", std::ios::binary)
            << "[QM48P3_Area]\r\nNumProgCards=4\r\n[TCP INFO]\r\nWantTcpControl=YES\r\n"
            << "TcpRemoteAddress=127.0.0.1\r\nTcpPortNum=" << port << "\r\n";
        // The client's settings point at the same port; the form reads this file when it is made.
        std::ofstream(root + "/TestQm48V3Cfg.cfg", std::ios::binary)
            << "[TCP INFO]\r\nServerIpAddress=127.0.0.1\r\nServerIpPort=" << port << "\r\n";
        logcapture::Clear();
        ErrorLog = new moxerrorlog((root + "/TestQm48V3Client.Log").c_str(), &logcapture::Echo);
        CreateSpeaker();
        ProgramEnding = false;
        server = platform::StartProcess({testenv::BinDir() + "/Qm48V3"}, false);
        ASSERT_GT(server, 0);
    }
    void TearDown() override
    {
        // The form goes before the server, so the client socket closes first.
        form.reset();
        server.Terminate(20000);
        DeleteSpeaker();
        delete ErrorLog;
        ErrorLog = nullptr;
        ProgramEnding = false;
    }
    bool ServerListening()
    {
        // The server writes this line once its listening socket is up.
        return ReadFile(root + "/SYSTEM/ERLOGS/Qm48V3.Log").find("Socket Listening for Clients.") != std::string::npos;
    }
    std::string Label(QLabel* label) { return label->text().toStdString(); }

    std::string root;
    uint16_t port = 0;
    support::ChildProcess server;
    std::unique_ptr<TClientMainForm> form;
};

TEST_F(ClientAgainstQm48V3, SetsStreamOnesFrequencyAndReadsItBack)
{
    // Connecting earlier would fail, so the test waits for the listening line first.
    ASSERT_TRUE(Pump(30000, [&] { return ServerListening(); })) << ReadFile(root + "/SYSTEM/ERLOGS/Qm48V3.Log");
    form = std::make_unique<TClientMainForm>(root + "/TestQm48V3Cfg.cfg");
    form->show();
    form->ButtonConnectSocket->click();
    ASSERT_EQ(Label(form->LabelSocketState), "Socket State : Connected") << logcapture::Dump();
    EXPECT_TRUE(form->PanelCommand->isEnabled());

    TClientMainModel& model = form->Model();
    form->EditFreq->setText("2250.50");
    // Emitting returnPressed runs the handler as Enter would; it sends and waits for the reply, so
    // the ACK is already counted on return.
    QMetaObject::invokeMethod(form->EditFreq, "returnPressed");
    EXPECT_EQ(model.Protocol.AckCount, 1) << logcapture::Dump();
    ASSERT_TRUE(model.QueryAll());
    form->RefreshClient();
    EXPECT_EQ(Label(form->LabelFreq), "2250.50");
    EXPECT_EQ(model.Protocol.FreqMhz, 2250.5);

    // An IF filter the radio does not have is refused.
    emit form->ComboIfBw->activated(9);
    form->RefreshClient();
    EXPECT_EQ(Label(form->LabelNak), "NAK Counter 1");

    // The strength comes from the card model's poll.
    ASSERT_TRUE(model.SendAndWait(model.Protocol.BuildStrengthQuery()));
    EXPECT_LT(model.Protocol.StrengthDbm, 0.0);
    EXPECT_GT(model.Protocol.StrengthDbm, -200.0);

    form->RefreshClient();
    EXPECT_EQ(Label(form->LabelAck), "ACK Counter 1");
    EXPECT_EQ(Label(form->LabelInvalid), "Invalid Responses 0");
    // Four requests were answered: the frequency set, the query, the IF choice and the strength
    // query.
    EXPECT_EQ(Label(form->LabelProcessed), "Processed Msgs = 4");
    EXPECT_EQ(Label(form->LabelRxMsgs), "TCP Msgs Rxd :: 4");
    EXPECT_TRUE(ReadFile(root + "/SYSTEM/ERLOGS/Qm48V3.Log").find("New client connected. IP = 127.0.0.1") !=
                std::string::npos);

    // A second client on the same server gets the first one's replies too: it parses them but
    // does not count them as answers to requests of its own.
    TcpFormFactory links;
    LocalLoopWait wait;
    TClientMainModel second(links, wait);
    second.Settings = model.Settings;
    second.Shown();
    ASSERT_TRUE(second.Connect());
    // Zeroed so 2250.5 can only come from the first client's reply, which the server sends to
    // every client.
    second.Protocol.FreqMhz = 0.0;
    ASSERT_TRUE(model.QueryAll());
    // Waits until the second client has received that one broadcast block.
    ASSERT_TRUE(Pump(2000, [&] { return second.Link()->ReceivedBlocks() == 1; }));
    EXPECT_EQ(second.Protocol.FreqMhz, 2250.5);
    // Parsed but not counted, as no request of its own was waiting.
    EXPECT_EQ(second.ProcessedCount, 0);
    EXPECT_TRUE(second.SendAndWait(second.Protocol.BuildStrengthQuery()));
    EXPECT_EQ(second.ProcessedCount, 1);
    EXPECT_EQ(second.Protocol.InvalidCount, 0);
}

}  // namespace
