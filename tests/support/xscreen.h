// A small screen of a window test's own: an X display server of the size the test asks for, on a
// display the server picks, with one window manager at a time started on it, and the test
// program's QApplication on it. Windows are then framed, placed and closed as an operator meets
// them, and the X tools (xdotool, wmctrl) click and type into them for real. The server and the
// managers are ended by their ids; where one cannot start, the reason is kept for a skip.
#pragma once

#include "support/childprocess.h"
#include "support/spawn.h"
#include "support/waitfor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace support {

inline void RunQtEvents()
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Waits with this process's windows kept alive.
inline bool WaitWithEvents(int ms, const std::function<bool()>& until) { return WaitFor(ms, until, RunQtEvents); }

inline bool ToolInstalled(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// A top-level window's frame on the screen, as the X server and the manager have it.
struct XFrame {
    bool Viewable = false;
    bool Framed = false;   // the manager has put its frame around it
    QRect Frame;
};

inline int FieldAfter(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size());
}

inline XFrame ReadFrame(unsigned long id)
{
    XFrame w;
    const std::string hex = std::to_string(id);
    const auto info = RunCommand("xwininfo -id " + hex);
    const auto extents = RunCommand("xprop -id " + hex + " _NET_FRAME_EXTENTS");
    if (!info || !extents)
        return w;
    w.Viewable = info->find("Map State: IsViewable") != std::string::npos;
    int left = 0, right = 0, top = 0, bottom = 0;
    const size_t eq = extents->find(" = ");   // left, right, top, bottom
    w.Framed = eq != std::string::npos &&
               std::sscanf(extents->c_str() + eq, " = %d, %d, %d, %d", &left, &right, &top, &bottom) == 4 && top > 0;
    w.Frame = QRect(FieldAfter(*info, "Absolute upper-left X:") - left, FieldAfter(*info, "Absolute upper-left Y:") - top,
                    FieldAfter(*info, "Width:") + left + right, FieldAfter(*info, "Height:") + top + bottom);
    return w;
}

// The area the manager leaves to windows (_NET_WORKAREA of the first desktop); empty when none.
inline QRect WorkArea()
{
    const auto out = RunCommand("xprop -root _NET_WORKAREA");
    int x = 0, y = 0, width = 0, height = 0;
    if (!out || std::sscanf(out->c_str() + out->find(" = "), " = %d, %d, %d, %d", &x, &y, &width, &height) != 4)
        return {};
    return QRect(x, y, width, height);
}

inline std::string Describe(const QRect& r)
{
    return std::to_string(r.left()) + "," + std::to_string(r.top()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// A real click of the first mouse button at a point of the screen.
inline bool ClickAt(const QPoint& screen)
{
    return RunCommand("xdotool mousemove --sync " + std::to_string(screen.x()) + " " + std::to_string(screen.y()) +
                      " click 1")
        .has_value();
}

// A key typed into a window, as the keyboard types it (the window made active first).
inline bool TypeKeyInto(unsigned long id, const std::string& key)
{
    const std::string w = std::to_string(id);
    return RunCommand("xdotool windowactivate --sync " + w).has_value() &&
           RunCommand("xdotool key --clearmodifiers " + key).has_value();
}

// The manager's close: what the close button of the title bar sends.
inline bool CloseByManager(unsigned long id) { return RunCommand("wmctrl -i -c " + std::to_string(id)).has_value(); }

class XScreen {
public:
    ~XScreen() { Stop(); }

    // The server of size screen ("800x600x24") and the QApplication on it; false with Failure
    // set when it cannot come up.
    bool Start(const std::string& screen)
    {
        for (const char* tool : {"Xvfb", "xdotool", "wmctrl", "xwininfo", "xprop"})
            if (!ToolInstalled(tool)) {
                Failure = std::string(tool) + " is not installed (scripts/setup.sh installs it)";
                return false;
            }
        int fds[2];
        if (::pipe(fds) != 0) {
            Failure = "no pipe for Xvfb's display number";
            return false;
        }
        server_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"}, fds[1]);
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
        if (server_ <= 0 || number.empty()) {
            Failure = "Xvfb could not start a display server";
            return false;
        }
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("QT_FONT_DPI");
        static int argc = 1;
        static char name[] = "qm48-small-screen-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return true;
    }

    // A manager on the server, the one before it ended first. It is up once it frames a window
    // and, for one with a panel, once it has kept the panel's room out of the work area and Qt
    // knows it.
    bool StartManager(const std::string& manager, bool hasPanel)
    {
        StopManager();
        if (!ToolInstalled(manager)) {
            Failure = manager + " is not installed (scripts/setup.sh installs it)";
            return false;
        }
        manager_ = Spawn({manager});
        QWidget probe(nullptr, Qt::Tool);
        probe.resize(40, 40);
        probe.show();
        const bool framed = WaitWithEvents(30000, [&] { return ReadFrame(probe.winId()).Framed; });
        probe.hide();
        if (!framed) {
            Failure = manager + " frames no window";
            return false;
        }
        const bool settled = WaitWithEvents(30000, [&] {
            const QRect area = WorkArea();
            QScreen* screen = QGuiApplication::primaryScreen();
            return !area.isEmpty() && screen != nullptr && screen->availableGeometry() == area &&
                   (!hasPanel || area != screen->geometry());
        });
        if (!settled) {
            Failure = manager + " announces no work area Qt takes";
            return false;
        }
        return true;
    }

    void StopManager() { manager_.Terminate(); }

    void Stop()
    {
        StopManager();
        app_.reset();   // before the server goes, or Qt would lose its connection
        server_.Terminate();
    }

    std::string Failure;

private:
    ChildProcess server_;
    ChildProcess manager_;
    std::unique_ptr<QApplication> app_;
};

// One screen for a whole test program (a global test environment); where it cannot start, the
// reason is kept and the tests skip with it.
class SmallScreen : public testing::Environment {
public:
    explicit SmallScreen(std::string geometry) : geometry_(std::move(geometry)) {}
    void SetUp() override
    {
        if (!screen.Start(geometry_))
            skipReason = screen.Failure;
    }
    void TearDown() override { screen.Stop(); }
    XScreen screen;
    std::string skipReason;

private:
    std::string geometry_;
};

// A window manager a test runs under, and whether it keeps a panel (a smaller work area).
struct ScreenManager {
    const char* name;
    bool hasPanel;
};

inline std::string ScreenManagerName(const testing::TestParamInfo<ScreenManager>& info) { return info.param.name; }
inline void PrintTo(const ScreenManager& m, std::ostream* os) { *os << m.name; }

}  // namespace support

