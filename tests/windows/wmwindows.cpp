// The windows under a real X server and window manager, as an operator meets them: closed with
// the manager's close (what the title bar's close button sends), reopened, and back where they
// were, their frames' corners read from the X server. Each program's main window ends its
// program when closed; a radio panel closes to hidden and reopens in place; the flasher and a
// radio panel come back, run after run, where they were saved.
//
// The test starts its own Xvfb on a display it lets the server choose and its own openbox, and
// ends both by their ids. Where neither can start, every case skips and says why.
#include "app/core/progqm48class.h"
#include "app/core/qm48v3host.h"
#include "app/windows/tqm48p3radiommiform.h"
#include "app/windows/tqm48p3radiopanels.h"
#include "app/windows/tqm48v3netconfigdlg.h"
#include "common/core/fileutil.h"
#include "common/core/moxerrorlog.h"
#include "platform/process.h"
#include "sim/modelconfig.h"
#include "support/cardsonmodel.h"
#include "support/childexit.h"
#include "support/readfile.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using support::ReadFile;

bool OnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Starts argv with its output discarded; extraFd, when given, stays open in the child.
pid_t Spawn(const std::vector<std::string>& argv, int extraFd = -1)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != extraFd)
            ::close(fd);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

void EndProcess(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    if (!platform::WaitProcess(pid, 5000)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

// What a command prints, and whether it ended with 0.
std::optional<std::string> Run(const std::string& command)
{
    std::FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return std::nullopt;
    std::string out;
    char buffer[512];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    if (::pclose(p) != 0)
        return std::nullopt;
    return out;
}

// Runs the event loop of this process (its radio panels) while waiting.
bool WaitFor(int ms, const std::function<bool()>& until)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (until())
            return true;
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return until();
}

// One top-level window as the X server and the window manager see it.
struct XWindow {
    bool Viewable = false;
    bool Framed = false;  // the manager has put its frame around it
    int FrameLeft = 0;
    int FrameTop = 0;
    int FrameWidth = 0;
    int FrameHeight = 0;
};

int FieldAfter(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size());
}

XWindow Query(unsigned long id)
{
    XWindow w;
    const std::string hex = std::to_string(id);
    const auto info = Run("xwininfo -id " + hex);
    const auto extents = Run("xprop -id " + hex + " _NET_FRAME_EXTENTS");
    if (!info || !extents)
        return w;
    w.Viewable = info->find("Map State: IsViewable") != std::string::npos;
    // _NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom
    const size_t eq = extents->find(" = ");
    if (eq == std::string::npos)
        return w;
    int left = 0, right = 0, top = 0, bottom = 0;
    w.Framed = std::sscanf(extents->c_str() + eq, " = %d, %d, %d, %d", &left, &right, &top, &bottom) == 4 && top > 0;
    // The client area's corner on the screen, less the frame's left and top parts.
    w.FrameLeft = FieldAfter(*info, "Absolute upper-left X:") - left;
    w.FrameTop = FieldAfter(*info, "Absolute upper-left Y:") - top;
    w.FrameWidth = FieldAfter(*info, "Width:") + left + right;
    w.FrameHeight = FieldAfter(*info, "Height:") + top + bottom;
    return w;
}

// The X server and the window manager of this test program, and its QApplication on them.
class WindowManagerSession : public testing::Environment {
public:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "openbox", "wmctrl", "xdotool", "xwininfo", "xprop"})
            if (!OnPath(tool)) {
                skipReason = std::string(tool) + " is not installed (scripts/setup.sh installs it)";
                return;
            }
        // A session that does not come up is tried anew: on a busy machine the cause may pass.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            skipReason = Start();
            if (skipReason.empty())
                return;
            TearDown();
        }
    }

    // Empty when the display server and the window manager are up, else what failed.
    std::string Start()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return "no pipe for Xvfb's display number";
        // The server takes the first free display and tells it: no clash with another test's.
        xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten",
                       "tcp"},
                      fds[1]);
        ::close(fds[1]);
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        while (::poll(&pfd, 1, 30000) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (xvfb_ <= 0 || number.empty())
            return "Xvfb could not start a display server";
        display = ":" + number;
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        openbox_ = Spawn({"openbox"});
        if (!WaitFor(30000, [] { return Run("wmctrl -m").has_value(); }))
            return "openbox did not come up on " + display + Alive();
        static int argc = 1;
        static char name[] = "qm48-wm-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        // openbox names itself before it manages windows, and a window mapped in between stays
        // unframed: a probe is shown until it is framed.
        bool framed = false;
        {
            QWidget probe(nullptr, Qt::Tool);
            probe.resize(40, 40);
            for (int attempt = 0; attempt < 10 && !framed; ++attempt) {
                probe.show();
                framed = WaitFor(2000, [&] { return Query(probe.winId()).Framed; });
                probe.hide();
            }
        }
        return framed ? std::string() : "openbox on " + display + " frames no window" + Alive();
    }

    void TearDown() override
    {
        app_.reset();  // before the server goes, or Qt would lose its connection
        EndProcess(openbox_);
        EndProcess(xvfb_);
    }

    std::string skipReason;
    std::string display;

private:
    // Which of the two still runs, for the reason of a skip. One that ended is reaped here and
    // forgotten, so that no other process that takes its id is ended in its place.
    std::string Alive()
    {
        const auto running = [](pid_t& pid) {
            if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) != 0)
                pid = -1;
            return pid > 0;
        };
        return std::string(" (Xvfb ") + (running(xvfb_) ? "running" : "ended") + ", openbox " +
               (running(openbox_) ? "running" : "ended") + ")";
    }

    pid_t xvfb_ = -1;
    pid_t openbox_ = -1;
    std::unique_ptr<QApplication> app_;
};

WindowManagerSession* const Session =
    static_cast<WindowManagerSession*>(testing::AddGlobalTestEnvironment(new WindowManagerSession));

// The visible window of process pid whose title holds name, once the manager has framed it.
unsigned long FindWindow(pid_t pid, const std::string& name, int ms = 20000)
{
    unsigned long id = 0;
    WaitFor(ms, [&] {
        const auto out = Run("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '" + name + "'");
        if (!out || out->empty())
            return false;
        id = std::stoul(*out);
        const XWindow w = Query(id);
        return w.Viewable && w.Framed;
    });
    return id;
}

// The window once its frame's corner is at left, top, or as it is after a while. With no other
// window of its program framed yet, its frame is known only once it is there, and the window may
// move once to put the corner in place.
XWindow WaitPlaced(unsigned long id, int left, int top)
{
    XWindow w;
    WaitFor(10000, [&] {
        w = Query(id);
        return w.Viewable && w.Framed && w.FrameLeft == left && w.FrameTop == top;
    });
    return w;
}

// The manager's close: the message the close button sends.
bool CloseByManager(unsigned long id) { return Run("wmctrl -i -c " + std::to_string(id)).has_value(); }

using support::WaitExit;

class WindowManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!Session->skipReason.empty())
            GTEST_SKIP() << Session->skipReason;
        root = testenv::Root();
        ASSERT_TRUE(sim::CreateDefaultModelConfig(sim::ModelConfigPathForRoot(root)));
    }
    void TearDown() override
    {
        CardClass = nullptr;
        cards.reset();
    }
    // The driver library over the card model, for the radio panels of this process, and the
    // receiver settings at their defaults.
    void OpenCards()
    {
        ProgramEnding = false;
        cards = support::CardsOnTheModel();
        ASSERT_TRUE(cards && cards->CardApiLoaded);
        CardClass = cards.get();
        SetRxOptionsDefaults(RxOptions);
    }
    std::string root;
    std::unique_ptr<progqm48class> cards;
};

// Start, find the main window, close it by the manager: the program ends by itself with its
// log's end banner, and so the next start is not refused.
TEST_F(WindowManagerTest, EachProgramEndsWhenItsMainWindowIsClosed)
{
    fs::create_directories(root + "/SYSTEM/ERLOGS");
    const struct {
        const char* program;
        const char* title;
        std::string log;
    } programs[] = {{"TestQm48TcpClient", "TestQm48V3Client", root + "/TestQm48V3Client.Log"},
                    {"Qm48V3_DspFlasher", "Qm48V3DspFlash", root + "/Qm48V3DspFlash.Log"},
                    {"Qm48V3", "Qm48V3", root + "/SYSTEM/ERLOGS/Qm48V3.Log"}};
    for (const auto& p : programs) {
        for (int run = 1; run <= 2; ++run) {
            const pid_t pid = platform::StartProcess({testenv::BinDir() + "/" + p.program}, false);
            ASSERT_GT(pid, 0) << p.program;
            const unsigned long id = FindWindow(pid, p.title);
            ASSERT_NE(id, 0u) << p.program << " run " << run << ": no window";
            ASSERT_TRUE(CloseByManager(id)) << p.program;
            EXPECT_EQ(WaitExit(pid, 20000), 0) << p.program << " run " << run << " did not end when closed";
            const std::string log = ReadFile(p.log);  // each start writes it anew
            EXPECT_NE(log.find("PROGRAM END"), std::string::npos) << p.program << " run " << run << "\n" << log;
        }
    }
}

// The flasher saves its frame's corner at every close and comes back on it, run after run.
TEST_F(WindowManagerTest, TheFlasherComesBackWhereItWasRunAfterRun)
{
    const std::string settings = root + "/Qm48V3DspFlash.48Dsp";
    std::ofstream(settings, std::ios::binary) << "[Main Area]\r\nMainScreenPosX=20\r\nMainScreenPosY=40\r\nDspFlashFn=\r\n";
    for (int run = 1; run <= 3; ++run) {
        const pid_t pid = platform::StartProcess({testenv::BinDir() + "/Qm48V3_DspFlasher"}, false);
        ASSERT_GT(pid, 0);
        const unsigned long id = FindWindow(pid, "Qm48V3DspFlash");
        ASSERT_NE(id, 0u) << "run " << run;
        const XWindow w = WaitPlaced(id, 20, 40);
        EXPECT_EQ(w.FrameLeft, 20) << "run " << run;
        EXPECT_EQ(w.FrameTop, 40) << "run " << run;
        ASSERT_TRUE(CloseByManager(id));
        ASSERT_EQ(WaitExit(pid, 20000), 0) << "run " << run;
        const std::string saved = ReadFile(settings);
        EXPECT_NE(saved.find("MainScreenPosX=20\r\n"), std::string::npos) << "run " << run << "\n" << saved;
        EXPECT_NE(saved.find("MainScreenPosY=40\r\n"), std::string::npos) << "run " << run << "\n" << saved;
    }
}

// A radio panel of this process on the driver library over the card model: closed by the
// manager it only hides, keeps its place, reopens there; and a panel made anew from the saved
// place (the next start of the program) comes up there too, time after time.
TEST_F(WindowManagerTest, ARadioPanelClosesReopensAndComesBackWhereItWas)
{
    ASSERT_NO_FATAL_FAILURE(OpenCards());
    const int stream = 1;
    RxOptions.ScreenPosX[stream] = 200;
    RxOptions.ScreenPosY[stream] = 200;

    for (int start = 1; start <= 3; ++start) {
        auto panels = std::make_unique<TQm48P3RadioPanels>(&CardClass);
        panels->Open(stream);
        TQm48P3RadioMMIForm* panel = panels->Panel(stream);
        ASSERT_NE(panel, nullptr);
        for (int open = 1; open <= 2; ++open) {
            const unsigned long id = panel->winId();
            const XWindow w = WaitPlaced(id, 200, 200);
            EXPECT_TRUE(w.Viewable && w.Framed) << "start " << start << " open " << open;
            EXPECT_EQ(w.FrameLeft, 200) << "start " << start << " open " << open;
            EXPECT_EQ(w.FrameTop, 200) << "start " << start << " open " << open;
            ASSERT_TRUE(CloseByManager(id));
            EXPECT_TRUE(WaitFor(10000, [&] { return !panel->isVisible(); })) << "start " << start;
            EXPECT_TRUE(WaitFor(10000, [&] { return !Query(id).Viewable; })) << "start " << start;
            EXPECT_EQ(panels->Panel(stream), panel) << "closing only hides";
            EXPECT_EQ(RxOptions.ScreenPosX[stream], 200) << "start " << start << " open " << open;
            EXPECT_EQ(RxOptions.ScreenPosY[stream], 200) << "start " << start << " open " << open;
            panels->Open(stream);  // the stream menu's "open"
        }
        panels.reset();
    }
}

// In the program the main window is framed before any panel opens: a panel then comes up with
// its frame on the saved corner at once, not a title bar's height off and moved after.
TEST_F(WindowManagerTest, BesideAFramedMainWindowAPanelComesUpInPlaceAtOnce)
{
    QWidget main(nullptr, Qt::Tool);  // stands in for the main window
    main.resize(300, 100);
    main.move(600, 100);
    main.show();
    const unsigned long mainId = main.winId();
    ASSERT_TRUE(WaitFor(20000, [&] { return Query(mainId).Framed; }));
    WaitFor(300, [] { return false; });  // its frame reaches Qt

    ASSERT_NO_FATAL_FAILURE(OpenCards());
    RxOptions.ScreenPosX[0] = 300;
    RxOptions.ScreenPosY[0] = 250;
    {
        TQm48P3RadioPanels panels(&CardClass);
        panels.Open(0);
        const unsigned long id = panels.Panel(0)->winId();
        XWindow first;
        ASSERT_TRUE(WaitFor(20000, [&] {
            first = Query(id);
            return first.Viewable && first.Framed;
        }));
        EXPECT_EQ(first.FrameLeft, 300);
        EXPECT_EQ(first.FrameTop, 250);
        WaitFor(300, [] { return false; });
        const XWindow later = Query(id);
        EXPECT_EQ(later.FrameLeft, 300);
        EXPECT_EQ(later.FrameTop, 250);
    }
}

// "Network Configure" opened from a window in the screen's corner comes up with its frame
// centred on the screen (1280 x 1024 here), not over that window.
TEST_F(WindowManagerTest, TheNetworkDialogOpensCentredOnTheScreen)
{
    QWidget owner(nullptr, Qt::Tool);
    owner.resize(300, 200);
    owner.move(0, 0);
    owner.show();
    const unsigned long ownerId = owner.winId();
    ASSERT_TRUE(WaitFor(20000, [&] { return Query(ownerId).Framed; }));
    TQm48v3NetConfigDlg dialog(&owner);
    XWindow placed;
    QTimer::singleShot(0, &dialog, [&] {
        const unsigned long id = dialog.winId();
        WaitFor(20000, [&] {
            placed = Query(id);
            return placed.Viewable && placed.Framed;
        });
        WaitFor(300, [] { return false; });  // a move once the frame is known would come now
        placed = Query(id);
        dialog.CancelBtn->click();
    });
    bool enable = false;
    std::string address = "127.0.0.1";
    int32_t port = 13000;
    dialog.ShowNetConfig(enable, address, port);
    ASSERT_TRUE(placed.Framed);
    EXPECT_LE(std::abs(placed.FrameLeft + placed.FrameWidth / 2 - 640), 2)
        << placed.FrameLeft << "," << placed.FrameTop << " " << placed.FrameWidth << "x" << placed.FrameHeight;
    EXPECT_LE(std::abs(placed.FrameTop + placed.FrameHeight / 2 - 512), 2)
        << placed.FrameLeft << "," << placed.FrameTop << " " << placed.FrameWidth << "x" << placed.FrameHeight;
}

}  // namespace
