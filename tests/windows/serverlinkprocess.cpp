// The link in this process (with the Qt event loop, the application hook and the count of
// wake-ups) against the real server stand-in vorn-sim in a second process.
#include "app/core/alivethread.h"
#include "app/core/hwclientsharebaseclass.h"
#include "app/core/hwclienttable.h"
#include "receiver/hwsharedmemlayout.h"
#include "app/core/programstate.h"
#include "app/windows/serverwindowqt.h"
#include "platform/process.h"
#include "platform/sharedmemory.h"
#include "sim/vornsim.h"
#include "support/childprocess.h"
#include "support/pump.h"
#include "support/qtapp.h"
#include "support/serverlinkfixture.h"
#include "support/testenv.h"
#include "support/readfile.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

// Stands in for the main window: takes the posted server messages and runs the full
// shut-down's server-link steps when the shutdown arrives.
class RecordingMainWindow : public QWidget {
public:
    std::vector<std::string> messages;
    std::function<void(int64_t wParam)> onShutdown;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == WM_SERVER_MODE || e->type() == WM_SERVER_SHUTDOWN) {
            auto* m = static_cast<WindowMessageEvent*>(e);
            messages.push_back(std::to_string(int(e->type())) + " " + std::to_string(m->WParam) + " " +
                               std::to_string(m->LParam));
            if (e->type() == WM_SERVER_SHUTDOWN && onShutdown)
                onShutdown(m->WParam);
            return true;
        }
        return QWidget::event(e);
    }
};

using support::ReadFile;

}  // namespace

TEST(ServerLinkProcess, ClientFollowsTheStandInThroughShutdown)
{
    LogCapture log;
    ProgramEnding = false;
    ProgramState = StateClosed;
    const std::string out = testenv::Root() + "/vorn-sim.txt";
    const std::vector<std::string> argv{
        testenv::BinDir() + "/vorn-sim", "--out", out, "create", "wait-client", "10000",
        "place", "30", "40", "500", "0", "code", "2", "code", "1", "raw", "5", "6", "nack", "0",
        "nack", "11", "code", "-7", "code", "6", "code", "5", "wait-heartbeat", "3000", "status",
        "post", "3", "wait-closing", "10000", "wait-ack", "6", "10000", "status"};
    support::ChildProcess sim(platform::StartProcess(argv, false));
    ASSERT_GT(sim, 0);

    // SizePos is made last: once it opens, everything is there.
    platform::SharedMemory probe;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (probe.Open(hwlayout::SizePosName(HwClientIndex), hwlayout::SizePosUsedBytes) !=
               platform::SharedMemory::Result::Ok &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(probe.IsOpen());
    probe.Close();

    int argc = 1;
    char name[] = "test";
    char* args[] = {name, nullptr};
    QApplication app(argc, args);
    RecordingMainWindow window;
    window.setGeometry(0, 0, 300, 120);
    window.show();
    ServerWindowQt adapter(&window);

    // The stand-in sends as soon as the client attaches: the state the placement reports is set
    // first (the start-up stages have tests of their own).
    ProgramState = StateRunning;
    auto link = std::make_unique<hwclientsharebaseclass>(true, HwClientIndex, &adapter, DataAreaByte);
    ASSERT_TRUE(link->IsServerLinkReady());
    auto alive = std::make_unique<alivethread>(link.get(), true);
    window.onShutdown = [&](int64_t wParam) {
        EXPECT_EQ(wParam, 0);
        // The full clean-up's order: heartbeat thread, state, last heartbeat, link.
        alive.reset();
        ProgramEnding = true;
        ProgramState = StateClosed;
        link->WriteHeartbeat();
        link.reset();
        app.quit();
    };
    alive->Resume();
    link->LinkReady = true;
    link->ProcessServerMessages();

    QTimer tick;  // the main window's 50 ms timer, which the hook rides on too
    tick.start(50);
    QTimer::singleShot(30000, &app, [&] { app.quit(); });
    app.exec();
    alive.reset();
    link.reset();

    int status = 0;
    EXPECT_TRUE(platform::WaitProcess(sim, 10000, &status));
    const std::string report = ReadFile(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    for (const char* line : {"code 2 acked", "code 1 acked", "raw 5 6 not acked", "nack 0 not acked",
                             "nack 11 not acked", "code -7 acked", "code 6 acked", "heartbeat advancing",
                             "closing 1"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    const std::string height = "height=" + std::to_string(window.frameGeometry().height());
    EXPECT_NE(report.find(height + " state=6 playback=0 closing=0 alive=1"), std::string::npos) << report;
    // Five accepted codes and the tear-down's step; a stopped, closed client.
    EXPECT_NE(report.find("closing=1 alive=0"), std::string::npos) << report;
    EXPECT_NE(report.find("ack=6\n"), std::string::npos) << report;

    EXPECT_EQ(window.messages, (std::vector<std::string>{"35773 6 0", "35770 0 3"}));
    EXPECT_EQ(window.frameGeometry().left(), 30);
    EXPECT_EQ(window.frameGeometry().top(), 40);
    EXPECT_EQ(window.frameGeometry().width(), 500);
    EXPECT_EQ(log.Count("Received an unknown Server Message, not processed"), 1u);
    ProgramEnding = false;
}

// The program's own wake-up, through the event loop: a burst of codes that came while the GUI
// thread was busy is dispatched, every code once, as soon as it takes its events again.
TEST(ServerLinkWakeUps, ABurstThatCameWhileTheGuiThreadWasBusyIsAllDispatched)
{
    support::TestApplication();
    ProgramEnding = false;
    ProgramState = StateRunning;
    VornSim sim;
    ASSERT_TRUE(sim.Create());
    FakeWindow window;
    {
        hwclientsharebaseclass link(true, HwClientIndex, &window, DataAreaByte);
        ASSERT_TRUE(link.IsServerLinkReady());
        link.LinkReady = true;
        for (int i = 0; i < 25; ++i)
            ASSERT_TRUE(sim.SendCode(8));  // taken by the message thread, which then wakes the GUI thread
        EXPECT_EQ(window.Count("mode 8"), 0u) << "dispatched on the GUI thread only";
        EXPECT_TRUE(support::Pump(support::ScaledMs(20000), [&] { return window.Count("mode 8") == 25u; }))
            << window.Count("mode 8") << " of 25";
    }
    ProgramState = StateClosed;
}
