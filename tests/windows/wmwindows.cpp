// The windows under a real X server and window manager, as an operator meets them: closed with
// the manager's close (what the title bar's close button sends), reopened, and back where they
// were, their frames' corners read from the X server. Each program's main window ends its
// program when closed; a radio panel closes to hidden and reopens in place; the flasher and a
// radio panel come back, run after run, where they were saved; a program restarted keeps its
// panel's place to the pixel under two window managers and two font sizes, and a window saved
// beyond a smaller screen comes up whole on it.
//
// The test starts its own Xvfb on a display it lets the server choose and its own openbox, and
// ends both by their ids; the cases of the programs' placement start a server and a manager of
// their own (openbox, icewm) in the same way. Where none can start, the case skips and says why.
#include "app/core/progqm48class.h"
#include "app/core/qm48v3host.h"
#include "app/windows/tqm48p3radiommiform.h"
#include "app/windows/tqm48p3radiopanels.h"
#include "app/windows/tqm48v3netconfigdlg.h"
#include "testclient/windows/ttestqm48tcpnetconfigdlg.h"
#include "common/core/fileutil.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "common/core/messageboxhook.h"
#include "common/gui/qtboxhooks.h"
#include "common/gui/windowsystem.h"
#include "platform/tonesink.h"
#include "platform/process.h"
#include "sim/modelconfig.h"
#include "support/cardsonmodel.h"
#include "support/childprocess.h"
#include "support/readfile.h"
#include "support/spawn.h"
#include "support/testenv.h"
#include "support/waitfor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QRect>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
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

using support::RunCommand;
using support::Spawn;

// Runs the event loop of this process (its radio panels) while waiting.
void RunEvents()
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}
bool WaitFor(int ms, const std::function<bool()>& until) { return support::WaitFor(ms, until, RunEvents); }

// One top-level window as the X server and the window manager see it.
struct XWindow {
    bool Viewable = false;
    bool Framed = false;  // the manager has put its frame around it
    int FrameLeft = 0;
    int FrameTop = 0;
    int FrameWidth = 0;
    int FrameHeight = 0;
    int ExtentLeft = 0;  // the frame's left and top parts, as the manager announces them
    int ExtentTop = 0;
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
    const auto info = RunCommand("xwininfo -id " + hex);
    const auto extents = RunCommand("xprop -id " + hex + " _NET_FRAME_EXTENTS");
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
    w.ExtentLeft = left;
    w.ExtentTop = top;
    return w;
}

// Waits on a program: true once until() holds, false once the bound has passed or the program
// has ended without it. The bound only keeps a broken run from hanging: on a loaded machine and
// under a sanitizer a start takes many times its usual second.
constexpr int StartBoundMs = 120000;

// An X server of its own, on a display the server picks (no clash with another test's), and a
// window manager on it; both ended by their ids. Failure says what did not come up.
class XSession {
public:
    XSession(std::string manager, std::string screen) : manager_(std::move(manager)), screen_(std::move(screen)) {}
    ~XSession() { Stop(); }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Tried anew a few times: on a busy machine the cause may pass. framed: shows a window and
    // tells whether the manager framed it; disconnect: ends what framed connected to the server,
    // before a failed server goes.
    bool Start(const std::function<bool()>& framed, const std::function<void()>& disconnect = [] {})
    {
        for (const std::string& tool : {std::string("Xvfb"), manager_, std::string("wmctrl"), std::string("xdotool"),
                                       std::string("xwininfo"), std::string("xprop")})
            if (!OnPath(tool)) {
                Failure = tool + " is not installed (scripts/setup.sh installs it)";
                return false;
            }
        for (int attempt = 1; attempt <= 3; ++attempt) {
            Failure = TryStart(framed);
            if (Failure.empty())
                return true;
            disconnect();
            Stop();
        }
        return false;
    }

    void Stop()
    {
        manager_pid_.Terminate();
        xvfb_.Terminate();
    }

    pid_t ManagerPid() const { return manager_pid_; }

    std::string Display;
    std::string Failure;

private:
    std::string TryStart(const std::function<bool()>& framed)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return "no pipe for Xvfb's display number";
        xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen_, "-nolisten", "tcp"},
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
        Display = ":" + number;
        ::setenv("DISPLAY", Display.c_str(), 1);
        manager_pid_ = Spawn({manager_});
        if (!WaitFor(30000, [] { return RunCommand("wmctrl -m").has_value(); }))
            return manager_ + " did not come up on " + Display + Alive();
        // A manager names itself before it manages windows, and a window mapped in between
        // stays unframed: a probe is shown until it is framed.
        for (int attempt = 0; attempt < 10; ++attempt)
            if (framed())
                return {};
        return manager_ + " on " + Display + " frames no window" + Alive();
    }

    // Which of the two still runs, for the reason of a skip. One that ended is reaped here and
    // forgotten, so that no other process that takes its id is ended in its place.
    std::string Alive()
    {
        const auto running = [](support::ChildProcess& program) { return program.Running(); };
        return std::string(" (Xvfb ") + (running(xvfb_) ? "running" : "ended") + ", " + manager_ + " " +
               (running(manager_pid_) ? "running" : "ended") + ")";
    }

    std::string manager_;
    std::string screen_;
    support::ChildProcess xvfb_;
    support::ChildProcess manager_pid_;
};

// The X server and the window manager of this test program, and its QApplication on them.
class WindowManagerSession : public testing::Environment {
public:
    void SetUp() override
    {
        if (x_.Start([this] { return ProbeFramed(); }, [this] { app_.reset(); })) {
            display = x_.Display;
            return;
        }
        skipReason = x_.Failure;
    }

    void TearDown() override
    {
        app_.reset();  // before the server goes, or Qt would lose its connection
        x_.Stop();
    }

    pid_t ManagerPid() const { return x_.ManagerPid(); }

    std::string skipReason;
    std::string display;

private:
    bool ProbeFramed()
    {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        if (!app_) {
            static int argc = 1;
            static char name[] = "qm48-wm-test";
            static char* argv[] = {name, nullptr};
            app_ = std::make_unique<QApplication>(argc, argv);
            QApplication::setQuitOnLastWindowClosed(false);
        }
        QWidget probe(nullptr, Qt::Tool);
        probe.resize(40, 40);
        probe.show();
        const bool framed = WaitFor(2000, [&] { return Query(probe.winId()).Framed; });
        probe.hide();
        return framed;
    }

    XSession x_{"openbox", "1280x1024x24"};
    std::unique_ptr<QApplication> app_;
};

WindowManagerSession* const Session =
    static_cast<WindowManagerSession*>(testing::AddGlobalTestEnvironment(new WindowManagerSession));

// Whether process pid has ended (its exit not yet taken, or gone).
bool Ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const size_t close = line.rfind(')');
    return close == std::string::npos || line.compare(close, 3, ") Z") == 0;
}

// The visible window of process pid whose title holds name, once the manager has framed it; 0
// when the program ended first.
unsigned long FindWindow(pid_t pid, const std::string& name)
{
    unsigned long id = 0;
    WaitFor(StartBoundMs, [&] {
        const auto out = RunCommand("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '" + name + "'");
        if (!out || out->empty())
            return Ended(pid);
        id = std::stoul(*out);
        const XWindow w = Query(id);
        return (w.Viewable && w.Framed) || Ended(pid);
    });
    const XWindow w = Query(id);
    return w.Viewable && w.Framed ? id : 0;
}

// The window once its frame's corner is at left, top, or as it is after a while. With no other
// window of its program framed yet, its frame is known only once it is there, and the window may
// move once to put the corner in place.
XWindow WaitPlaced(unsigned long id, int left, int top)
{
    XWindow w;
    WaitFor(30000, [&] {
        w = Query(id);
        return w.Viewable && w.Framed && w.FrameLeft == left && w.FrameTop == top;
    });
    return w;
}

// The manager's close: the message the close button sends.
bool CloseByManager(unsigned long id) { return RunCommand("wmctrl -i -c " + std::to_string(id)).has_value(); }

// The programs a case starts; one a failed check left running is ended by its id at the case's
// end, before its display server goes (else it would only report the broken connection).
class StartedPrograms {
public:
    StartedPrograms() = default;
    StartedPrograms(const StartedPrograms&) = delete;
    StartedPrograms& operator=(const StartedPrograms&) = delete;
    ~StartedPrograms() { EndAll(); }
    pid_t Start(const std::string& program)
    {
        support::ChildProcess started(platform::StartProcess({testenv::BinDir() + "/" + program}, false));
        const pid_t pid = started;
        if (pid > 0)
            programs_.push_back(std::move(started));
        return pid;
    }
    // The exit code of a program started here (see support::ChildProcess::WaitExit).
    int WaitExit(pid_t pid, int ms)
    {
        for (support::ChildProcess& program : programs_)
            if (program.Pid() == pid)
                return program.WaitExit(ms);
        return -1;
    }
    void EndAll() { programs_.clear(); }

private:
    std::vector<support::ChildProcess> programs_;
};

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
        started.EndAll();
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
    StartedPrograms started;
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
            const pid_t pid = started.Start(p.program);
            ASSERT_GT(pid, 0) << p.program;
            const unsigned long id = FindWindow(pid, p.title);
            ASSERT_NE(id, 0u) << p.program << " run " << run << ": no window" << (Ended(pid) ? " (it ended)" : "");
            ASSERT_TRUE(CloseByManager(id)) << p.program;
            EXPECT_EQ(started.WaitExit(pid, StartBoundMs), 0) << p.program << " run " << run << " did not end when closed";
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
        const pid_t pid = started.Start("Qm48V3_DspFlasher");
        ASSERT_GT(pid, 0);
        const unsigned long id = FindWindow(pid, "Qm48V3DspFlash");
        ASSERT_NE(id, 0u) << "run " << run;
        const XWindow w = WaitPlaced(id, 20, 40);
        EXPECT_EQ(w.FrameLeft, 20) << "run " << run;
        EXPECT_EQ(w.FrameTop, 40) << "run " << run;
        ASSERT_TRUE(CloseByManager(id));
        ASSERT_EQ(started.WaitExit(pid, StartBoundMs), 0) << "run " << run;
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

// A frame announcement already on a window that is not framed yet (one the manager let go and
// left it on, an answer to an earlier question) is not the answer to this placement's question:
// the window is placed, before its first mapping, by the frame the manager will give it.
TEST_F(WindowManagerTest, AFrameAnswerLeftOnTheWindowIsNotTaken)
{
    QWidget probe(nullptr, Qt::Tool);  // shows the frame the manager puts around such a window
    probe.resize(200, 100);
    probe.show();
    XWindow framed;
    ASSERT_TRUE(WaitFor(20000, [&] {
        framed = Query(probe.winId());
        return framed.Viewable && framed.Framed;
    }));
    probe.hide();

    QWidget window(nullptr, Qt::Tool);
    window.resize(200, 100);
    const std::string id = std::to_string(window.winId());
    ASSERT_TRUE(RunCommand("xprop -id " + id + " -f _NET_FRAME_EXTENTS 32c -set _NET_FRAME_EXTENTS 37,37,91,37"));
    PlaceWindowFrame(window, 300, 200);
    const QPoint client = window.geometry().topLeft();
    EXPECT_EQ(std::to_string(client.x()) + "," + std::to_string(client.y()),
              std::to_string(300 + framed.ExtentLeft) + "," + std::to_string(200 + framed.ExtentTop))
        << "placed by the frame announced before";
    window.show();
    const XWindow w = WaitPlaced(window.winId(), 300, 200);
    EXPECT_EQ(std::to_string(w.FrameLeft) + "," + std::to_string(w.FrameTop), "300,200");

    // On a window no manager frames (as when the manager has gone and left the announcement on
    // it), the frame's corner is the client area's.
    QWidget unframed(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
    unframed.setGeometry(500, 300, 200, 100);
    unframed.show();
    const std::string bare = std::to_string(unframed.winId());
    ASSERT_TRUE(WaitFor(20000, [&] { return Query(unframed.winId()).Viewable; }));
    ASSERT_TRUE(RunCommand("xprop -id " + bare + " -f _NET_FRAME_EXTENTS 32c -set _NET_FRAME_EXTENTS 37,37,91,37"));
    QPoint corner;
    ASSERT_TRUE(WindowFrameCorner(unframed, corner));
    EXPECT_EQ(std::to_string(corner.x()) + "," + std::to_string(corner.y()), "500,300");
}

// What one real click on a control of a modal dialog did: the dialog's result, whether the
// click did what it should (by default: closed the dialog), and the texts of the boxes it
// showed (each closed as it came up).
struct ClickResult {
    bool Accepted = false;
    bool Done = false;
    std::vector<std::string> Boxes;
};

// Shows the dialog by show(), puts `text` in `field` with the focus there, and clicks `control`
// once through the X server: the press and the release reach the program as an operator's do,
// both queued before the program reads the first. A dialog still open then is cancelled.
ClickResult ClickOnce(QDialog& dialog, QLineEdit* field, const QString& text, QWidget* control,
                      const std::function<bool()>& show, std::function<bool(const ClickResult&)> done = {})
{
    if (!done)
        done = [&dialog](const ClickResult&) { return !dialog.isVisible(); };
    ClickResult r;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            r.Boxes.push_back(box->text().toStdString());
            box->accept();
        }
    });
    closer.start();
    QTimer::singleShot(0, &dialog, [&] {
        const unsigned long id = dialog.winId();
        XWindow w;
        const bool up = WaitFor(20000, [&] {
            w = Query(id);
            return w.Viewable && w.Framed && QApplication::activeWindow() == &dialog;
        });
        // Placed once its frame is known: the click waits until the window stands still.
        XWindow before;
        do {
            before = w;
            WaitFor(200, [] { return false; });
            w = Query(id);
        } while (up && (w.FrameLeft != before.FrameLeft || w.FrameTop != before.FrameTop));
        field->setFocus(Qt::TabFocusReason);
        field->setText(text);
        const QPoint at = control->mapTo(&dialog, control->rect().center());
        if (up && QApplication::focusWidget() == field &&
            RunCommand("xdotool mousemove --window " + std::to_string(id) + " " + std::to_string(at.x()) + " " +
                       std::to_string(at.y()) + " click 1")) {
            r.Done = WaitFor(10000, [&] { return done(r); });
        }
        if (dialog.isVisible())
            dialog.reject();
    });
    r.Accepted = show();
    closer.stop();
    return r;
}

// "Network Configure" of Qm48V3 and of the test client, clicked as an operator clicks, with an
// address that was typed and never checked: one click on "Accept" tells the refusal once and
// closes the dialog accepted with the old address kept; one click on "Cancel" closes it
// cancelled, with no check; a click on another control is taken too.
TEST_F(WindowManagerTest, OneClickClosesTheNetworkDialogsWithAWrongAddressTyped)
{
    ::unsetenv("QM48_NO_BOXES");  // the boxes as the programs show them
    InstallQtBoxHooks();
    platform::RecordingToneSink tones;
    platform::SetCurrentToneSink(&tones);
    CreateSpeaker();
    const std::vector<std::string> refusal{"Invalid Net Dot Notation, IP Address will not change"};
    for (const bool accept : {true, false}) {
        const std::string button = accept ? "Accept" : "Cancel";
        {
            TQm48v3NetConfigDlg d(nullptr);
            bool enable = true;
            std::string address = "192.168.1.100";
            int32_t port = 13000;
            const ClickResult r = ClickOnce(d, d.EditIpAddress, "abc", accept ? d.OKBtn : d.CancelBtn,
                                            [&] { return d.ShowNetConfig(enable, address, port); });
            EXPECT_TRUE(r.Done) << "Qm48V3, " << button << ": the dialog stayed open";
            EXPECT_EQ(r.Accepted, accept) << "Qm48V3, " << button;
            EXPECT_EQ(r.Boxes, accept ? refusal : std::vector<std::string>{}) << "Qm48V3, " << button;
            EXPECT_EQ(address, "192.168.1.100") << "Qm48V3, " << button;
            EXPECT_EQ(port, 13000) << "Qm48V3, " << button;
        }
        {
            TTestQm48TcpNetConfigDlg d;
            std::string address = "127.0.0.1";
            int32_t port = 13000;
            const ClickResult r = ClickOnce(d, d.EditIpAddress, "abc", accept ? d.OKBtn : d.CancelBtn,
                                            [&] { return d.ShowNetConfig(address, port); });
            EXPECT_TRUE(r.Done) << "test client, " << button << ": the dialog stayed open";
            EXPECT_EQ(r.Accepted, accept) << "test client, " << button;
            EXPECT_EQ(r.Boxes, accept ? refusal : std::vector<std::string>{}) << "test client, " << button;
            EXPECT_EQ(address, "127.0.0.1") << "test client, " << button;
            EXPECT_EQ(port, 13000) << "test client, " << button;
        }
    }
    // A click on the check box from the field: the box toggles, and the field's check tells
    // the refusal once, after it.
    {
        TQm48v3NetConfigDlg d(nullptr);
        bool enable = false;
        std::string address = "192.168.1.100";
        int32_t port = 13000;
        const ClickResult r = ClickOnce(
            d, d.EditIpAddress, "abc", d.CheckBoxEnableNetwork, [&] { return d.ShowNetConfig(enable, address, port); },
            [&](const ClickResult& now) { return d.CheckBoxEnableNetwork->isChecked() && now.Boxes.size() == 1; });
        EXPECT_TRUE(r.Done) << "the check box did not take the click, or no box told the refusal";
        EXPECT_EQ(r.Boxes, refusal);
        EXPECT_FALSE(r.Accepted);
    }
    DeleteSpeaker();
    platform::SetCurrentToneSink(nullptr);
    SetMessageBoxHook(nullptr);
    ::setenv("QM48_NO_BOXES", "1", 1);
}

// A manager stuck (stopped here) leaves the question of a new window's frame unanswered: the
// first placement waits for the answer's bound, no later one waits again, and both windows come
// up in place once the manager runs again. Last of the cases in this process: its placements
// go on without asking.
TEST_F(WindowManagerTest, AStuckManagerHoldsUpOnlyTheFirstPlacement)
{
    const pid_t manager = Session->ManagerPid();
    ASSERT_GT(manager, 0);
    QWidget first(nullptr, Qt::Tool);
    QWidget second(nullptr, Qt::Tool);
    first.resize(200, 100);
    second.resize(200, 100);
    ASSERT_EQ(::kill(manager, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{manager};
    QElapsedTimer clock;
    clock.start();
    PlaceWindowFrame(first, 100, 100);
    const qint64 firstMs = clock.restart();
    PlaceWindowFrame(second, 400, 100);
    const qint64 secondMs = clock.elapsed();
    ASSERT_EQ(::kill(manager, SIGCONT), 0);
    EXPECT_GE(firstMs, 1900) << "the first placement did not wait for the manager's answer";
    EXPECT_LT(secondMs, firstMs / 2) << "the second placement waited again: " << secondMs << " ms";
    first.show();
    second.show();
    const XWindow a = WaitPlaced(first.winId(), 100, 100);
    const XWindow b = WaitPlaced(second.winId(), 400, 100);
    EXPECT_EQ(std::to_string(a.FrameLeft) + "," + std::to_string(a.FrameTop), "100,100");
    EXPECT_EQ(std::to_string(b.FrameLeft) + "," + std::to_string(b.FrameTop), "400,100");
}

// ---- the programs' places across restarts, under each window manager ----------------------

// A window manager and the screen of a display of the test's own for the programs it starts,
// and the font resolution the programs run at ("" for the default).
struct PlacementCase {
    const char* manager;
    const char* fontDpi;
};

std::string CaseName(const testing::TestParamInfo<PlacementCase>& info)
{
    return std::string(info.param.manager) + (*info.param.fontDpi != '\0' ? std::string("Dpi") + info.param.fontDpi : "");
}

// A value of key= in an INI text (its first), or empty.
std::string IniValue(const std::string& text, const std::string& key)
{
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos)
        return {};
    const size_t from = at + key.size() + 2;
    return text.substr(from, text.find_first_of("\r\n", from) - from);
}

// The screen's area that no panel of the manager covers (the first of _NET_WORKAREA).
QRect WorkArea()
{
    QRect area;
    if (const auto out = RunCommand("xprop -root _NET_WORKAREA")) {
        int x = 0, y = 0, w = 0, h = 0;
        const size_t eq = out->find(" = ");
        if (eq != std::string::npos && std::sscanf(out->c_str() + eq, " = %d, %d, %d, %d", &x, &y, &w, &h) == 4)
            area = QRect(x, y, w, h);
    }
    return area;
}

std::string Corner(const XWindow& w) { return std::to_string(w.FrameLeft) + "," + std::to_string(w.FrameTop); }

QRect FrameRect(const XWindow& w) { return QRect(w.FrameLeft, w.FrameTop, w.FrameWidth, w.FrameHeight); }

std::string Describe(const QRect& r)
{
    return std::to_string(r.left()) + "," + std::to_string(r.top()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// Each case on a display server of its own, of the size it asks for, under the manager of its
// parameter; the programs it starts run there at the parameter's font resolution.
class ProgramPlacementTest : public testing::TestWithParam<PlacementCase> {
protected:
    void SetUp() override
    {
        if (!Session->skipReason.empty())
            GTEST_SKIP() << Session->skipReason;
        root = testenv::Root();
        ASSERT_TRUE(sim::CreateDefaultModelConfig(sim::ModelConfigPathForRoot(root)));
        for (const char* folder : {"/SYSTEM/OPTIONS", "/SYSTEM/HARDWARECONFIGURATION", "/SYSTEM/ERLOGS"})
            fs::create_directories(root + folder);
        if (*GetParam().fontDpi != '\0')
            ::setenv("QT_FONT_DPI", GetParam().fontDpi, 1);
    }
    void TearDown() override
    {
        ::unsetenv("QT_FONT_DPI");
        started.EndAll();
        x_.reset();
        ::setenv("DISPLAY", Session->display.c_str(), 1);  // the test program's own again
    }

    // A server of size screen ("800x600x24") and the case's manager; the case skips when they
    // cannot start.
    bool StartDisplay(const std::string& screen)
    {
        x_ = std::make_unique<XSession>(GetParam().manager, screen);
        return x_->Start([] {
            support::ChildProcess probe = Spawn({"xev", "-geometry", "40x40+10+10"});
            bool framed = false;
            WaitFor(2000, [&] {
                const auto out = RunCommand("xdotool search --all --onlyvisible --name '^Event Tester$'");
                framed = out && !out->empty() && Query(std::stoul(*out)).Framed;
                return framed;
            });
            probe.Terminate();
            return framed;
        });
    }
    std::string StartFailure() const { return x_ ? x_->Failure : std::string(); }

    // Qt counts places in pixels of its own, the screen's times the font resolution over 96.
    double Scale() const { return *GetParam().fontDpi != '\0' ? std::atof(GetParam().fontDpi) / 96.0 : 1.0; }
    int OnScreen(int qt) const { return static_cast<int>(std::lround(qt * Scale())); }
    // A frame's corner on the screen as the programs save it.
    std::string Saved(const XWindow& w) const
    {
        return std::to_string(std::lround(w.FrameLeft / Scale())) + "," + std::to_string(std::lround(w.FrameTop / Scale()));
    }

    // Qm48V3's main window's and radio panel 1's frame corners saved as given; with open, the
    // panel opens at the start (the server options' "display last setup" and the panel marked
    // visible).
    void WriteQm48V3Places(int mainLeft, int mainTop, int panelLeft, int panelTop, bool open)
    {
        std::ofstream(root + "/SYSTEM/OPTIONS/Server8xOptions.Opt", std::ios::binary)
            << "[OPERATIONS]\r\nDisplayLastHwSetup=YES\r\n";
        std::ofstream(LastStatePath(), std::ios::binary)
            << "[QM48P3_Area]\r\nNumProgCards=4\r\n[Main Area]\r\nMainScreenPosX=" << mainLeft
            << "\r\nMainScreenPosY=" << mainTop << "\r\n[QM48 Position Area Qm48Num_0]\r\nCard 1_ScreenPosX=" << panelLeft
            << "\r\nCard 1_ScreenPosY=" << panelTop << "\r\nCard 1_ScreenWasVisible=" << (open ? "YES" : "NO") << "\r\n";
    }
    std::string LastStatePath() const { return root + "/SYSTEM/HARDWARECONFIGURATION/Qm48V3Last.last"; }
    std::string SavedPanelPlace() const
    {
        const std::string saved = ReadFile(LastStatePath());
        return IniValue(saved, "Card 1_ScreenPosX") + "," + IniValue(saved, "Card 1_ScreenPosY");
    }

    // Qm48V3 started, its main window and radio panel 1 found framed.
    struct Qm48V3Run {
        pid_t Pid = -1;
        unsigned long Main = 0;
        unsigned long Panel = 0;
    };
    Qm48V3Run StartQm48V3(bool panelOpens = true)
    {
        Qm48V3Run r;
        r.Pid = started.Start("Qm48V3");
        if (r.Pid > 0) {
            r.Main = FindWindow(r.Pid, "^Qm48V3");
            if (panelOpens)
                r.Panel = FindWindow(r.Pid, PanelTitle);
        }
        return r;
    }
    static constexpr const char* PanelTitle = "^Qm48P3 Card ";  // the one panel the case opens
    // As the operator opens it: the main window's "Setup" menu by the keyboard, its first stream.
    // Keys that came before the menu was filled are tried again.
    unsigned long OpenPanelByMenu(const Qm48V3Run& r)
    {
        const std::string main = std::to_string(r.Main);
        const std::string panel = "xdotool search --all --onlyvisible --pid " + std::to_string(r.Pid) + " --name '" +
                                  PanelTitle + "'";
        for (int attempt = 0; attempt < 20 && !Ended(r.Pid); ++attempt) {
            RunCommand("xdotool windowactivate --sync " + main);
            // One key at a time, as typed: Alt alone puts the focus on the menu bar.
            for (const char* key : {"Escape", "alt", "Right", "Down", "Return"}) {
                RunCommand(std::string("xdotool key ") + key);
                WaitFor(150, [] { return false; });
            }
            if (WaitFor(3000, [&] {
                    const auto out = RunCommand(panel);
                    return out && !out->empty();
                }))
                return FindWindow(r.Pid, PanelTitle);
        }
        return 0;
    }
    // A click in the middle of the main window.
    static void ClickInto(unsigned long id)
    {
        const std::string w = std::to_string(id);
        const auto shell = RunCommand("xdotool getwindowgeometry --shell " + w);
        const int width = shell ? FieldAfter(*shell, "WIDTH=") : 0;
        const int height = shell ? FieldAfter(*shell, "HEIGHT=") : 0;
        RunCommand("xdotool mousemove --window " + w + " " + std::to_string(width / 2) + " " + std::to_string(height / 2) +
            " click 1");
    }
    // The manager's close of the main window, and the program's end.
    int CloseQm48V3(const Qm48V3Run& r)
    {
        if (!CloseByManager(r.Main))
            return -2;
        return started.WaitExit(r.Pid, StartBoundMs);
    }

    std::string root;
    StartedPrograms started;

private:
    std::unique_ptr<XSession> x_;
};

const PlacementCase PlacementCases[] = {{"openbox", ""}, {"openbox", "120"}, {"icewm", ""}, {"icewm", "120"}};
INSTANTIATE_TEST_SUITE_P(Managers, ProgramPlacementTest, testing::ValuesIn(PlacementCases), CaseName);

// Open the panel from the menu, click the main window, close it with Alt+F4, start again: the
// panel comes up on the saved corner and the file keeps it, restart after restart. The frame read
// before the manager had framed the panel, or after it let it go, is the client area's: a title
// bar's height lower at each such save.
TEST_P(ProgramPlacementTest, APanelKeepsItsPlaceRestartAfterRestart)
{
    if (!StartDisplay("1280x1024x24"))
        GTEST_SKIP() << StartFailure();
    WriteQm48V3Places(20, 40, 600, 100, false);
    for (int start = 1; start <= 5; ++start) {
        Qm48V3Run r = StartQm48V3(false);
        ASSERT_GT(r.Pid, 0);
        ASSERT_NE(r.Main, 0u) << "start " << start << ": no main window";
        r.Panel = OpenPanelByMenu(r);
        ASSERT_NE(r.Panel, 0u) << "start " << start << ": no panel";
        const XWindow shown = WaitPlaced(r.Panel, OnScreen(600), OnScreen(100));
        EXPECT_EQ(Saved(shown), "600,100") << "start " << start << ": the panel came up off its place at " << Corner(shown);
        ClickInto(r.Main);
        ASSERT_TRUE(RunCommand("xdotool key alt+F4").has_value());
        ASSERT_EQ(started.WaitExit(r.Pid, StartBoundMs), 0) << "start " << start;
        ASSERT_EQ(SavedPanelPlace(), "600,100") << "start " << start;
    }
}

// A panel moved and then left as it is, the main window closed at once: the file holds the
// place it was moved to, not the one it had before.
TEST_P(ProgramPlacementTest, APanelMovedAndNotLeftKeepsItsNewPlace)
{
    if (!StartDisplay("1280x1024x24"))
        GTEST_SKIP() << StartFailure();
    WriteQm48V3Places(20, 40, 600, 100, true);
    const Qm48V3Run r = StartQm48V3();
    ASSERT_GT(r.Pid, 0);
    ASSERT_NE(r.Main, 0u);
    ASSERT_NE(r.Panel, 0u);
    ASSERT_EQ(Saved(WaitPlaced(r.Panel, OnScreen(600), OnScreen(100))), "600,100");
    ASSERT_TRUE(RunCommand("wmctrl -i -r " + std::to_string(r.Panel) + " -e 0,300,350,-1,-1").has_value());
    XWindow moved;
    ASSERT_TRUE(WaitFor(StartBoundMs, [&] {
        moved = Query(r.Panel);
        return moved.FrameLeft != OnScreen(600) && moved.FrameTop != OnScreen(100);
    }));
    WaitFor(300, [] { return false; });  // a manager may put it in place in two steps
    moved = Query(r.Panel);
    ASSERT_EQ(CloseQm48V3(r), 0);
    EXPECT_EQ(SavedPanelPlace(), Saved(moved));
}

// Saved beyond a smaller screen, the main window and the panel come up whole on it (a frame
// taller than the screen at its top), and the file then holds where they were.
TEST_P(ProgramPlacementTest, Qm48V3SavedBeyondASmallerScreenComesUpWholeOnIt)
{
    if (!StartDisplay("800x600x24"))
        GTEST_SKIP() << StartFailure();
    WriteQm48V3Places(1200, 900, 1200, 900, true);
    const Qm48V3Run r = StartQm48V3();
    ASSERT_GT(r.Pid, 0);
    ASSERT_NE(r.Main, 0u);
    ASSERT_NE(r.Panel, 0u);
    const QRect area = WorkArea();
    ASSERT_FALSE(area.isEmpty());
    XWindow main, panel;
    // Whole where it fits (a panel at the larger font is taller than this screen), its title bar
    // on the screen always.
    const auto onScreen = [&](const XWindow& w) {
        const QRect f = FrameRect(w);
        const bool fits = f.width() <= area.width() && f.height() <= area.height();
        return fits ? area.contains(f) : area.contains(f.topLeft()) && f.top() == area.top();
    };
    // Each is placed at once; the wait lets a manager's second step come in.
    WaitFor(30000, [&] {
        main = Query(r.Main);
        panel = Query(r.Panel);
        return onScreen(main) && onScreen(panel);
    });
    EXPECT_TRUE(onScreen(main)) << Describe(FrameRect(main)) << " on " << Describe(area);
    const QRect panelFrame = FrameRect(panel);
    EXPECT_TRUE(onScreen(panel)) << Describe(panelFrame) << " on " << Describe(area);
    ASSERT_EQ(CloseQm48V3(r), 0);
    const std::string saved = ReadFile(LastStatePath());
    EXPECT_EQ(IniValue(saved, "MainScreenPosX") + "," + IniValue(saved, "MainScreenPosY"), Saved(main));
    EXPECT_EQ(SavedPanelPlace(), Saved(panel));
}

// The test client keeps no place: it comes up with its frame in the middle of the screen's work
// area, and stays there.
TEST_P(ProgramPlacementTest, TheTestClientComesUpCentredOnTheScreen)
{
    if (!StartDisplay("1280x1024x24"))
        GTEST_SKIP() << StartFailure();
    fs::create_directories(root + "/SYSTEM/ERLOGS");
    const pid_t pid = started.Start("TestQm48TcpClient");
    ASSERT_GT(pid, 0);
    const unsigned long id = FindWindow(pid, "TestQm48V3Client");
    ASSERT_NE(id, 0u);
    const QRect area = WorkArea();
    ASSERT_FALSE(area.isEmpty());
    const auto centred = [&](const XWindow& w) {
        const QPoint off = FrameRect(w).center() - area.center();
        return w.Framed && std::abs(off.x()) <= 2 && std::abs(off.y()) <= 2;
    };
    XWindow w;
    WaitFor(30000, [&] {
        w = Query(id);
        return centred(w);
    });
    WaitFor(300, [] { return false; });  // a manager's second step would come now
    w = Query(id);
    EXPECT_TRUE(centred(w)) << Describe(FrameRect(w)) << " on " << Describe(area);
    ASSERT_TRUE(CloseByManager(id));
    EXPECT_EQ(started.WaitExit(pid, StartBoundMs), 0);
}

// The flasher saved beyond the screen, or with its corner on it but its frame over the edge,
// comes up whole on the screen and saves where it was.
TEST_P(ProgramPlacementTest, TheFlasherSavedBeyondTheScreenComesUpWholeOnIt)
{
    const struct {
        const char* screen;
        int left;
        int top;
    } cases[] = {{"800x600x24", 1200, 900}, {"1600x1000x24", 1500, 950}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.screen) + " saved at " + std::to_string(k.left) + "," + std::to_string(k.top));
        if (!StartDisplay(k.screen))
            GTEST_SKIP() << StartFailure();
        const std::string settings = root + "/Qm48V3DspFlash.48Dsp";
        std::ofstream(settings, std::ios::binary) << "[Main Area]\r\nMainScreenPosX=" << k.left
                                                  << "\r\nMainScreenPosY=" << k.top << "\r\nDspFlashFn=\r\n";
        const pid_t pid = started.Start("Qm48V3_DspFlasher");
        ASSERT_GT(pid, 0);
        const unsigned long id = FindWindow(pid, "Qm48V3DspFlash");
        ASSERT_NE(id, 0u);
        const QRect area = WorkArea();
        ASSERT_FALSE(area.isEmpty());
        XWindow w;
        WaitFor(30000, [&] {
            w = Query(id);
            return area.contains(FrameRect(w));
        });
        EXPECT_TRUE(area.contains(FrameRect(w))) << Describe(FrameRect(w)) << " on " << Describe(area);
        ASSERT_TRUE(CloseByManager(id));
        ASSERT_EQ(started.WaitExit(pid, StartBoundMs), 0);
        const std::string saved = ReadFile(settings);
        EXPECT_EQ(IniValue(saved, "MainScreenPosX") + "," + IniValue(saved, "MainScreenPosY"), Saved(w));
    }
}

}  // namespace
