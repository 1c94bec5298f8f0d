// The main window's caption under real window managers: its states (" NO CARDS INSTALLED",
// " Network", "  SIMULATION", " (D)") show only in the title bar, so the bar must show the widest
// caption whole at the window's own width, on an 800x600 screen. Whole means the bar holds as
// much title ink as it does at a width where nothing can be cut: a manager that cuts replaces
// part of the text with "...". The real Qm48V3 runs on a display server and a manager of the
// test's own, ended by their ids.
#include "app/core/qm48v3controller.h"
#include "platform/process.h"
#include "support/childprocess.h"
#include "support/spawn.h"
#include "support/testenv.h"
#include "support/waitfor.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using support::RunCommand;
using support::Spawn;
using support::WaitFor;

constexpr int BoundMs = 120000;  // only keeps a broken run from hanging a loaded machine

bool OnPath(const std::string& tool) { return RunCommand("command -v " + tool).has_value(); }

int FieldAfter(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
}

struct Frame {
    int Left = 0, Top = 0, Width = 0, Height = 0;  // the whole frame on the screen
    int BarTop = 0, BarHeight = 0;                 // the manager's part above the client area
    bool Framed = false;
};

Frame Query(const std::string& id)
{
    Frame f;
    const auto info = RunCommand("xwininfo -id " + id);
    const auto extents = RunCommand("xprop -id " + id + " _NET_FRAME_EXTENTS");
    int left = 0, right = 0, top = 0, bottom = 0;
    if (!info || !extents || extents->find(" = ") == std::string::npos ||
        std::sscanf(extents->c_str() + extents->find(" = "), " = %d, %d, %d, %d", &left, &right, &top, &bottom) != 4)
        return f;
    const int x = FieldAfter(*info, "Absolute upper-left X:");
    const int y = FieldAfter(*info, "Absolute upper-left Y:");
    f.Left = x - left;
    f.Top = y - top;
    f.Width = FieldAfter(*info, "Width:") + left + right;
    f.Height = FieldAfter(*info, "Height:") + top + bottom;
    f.BarTop = f.Top;
    f.BarHeight = top;
    f.Framed = top > 0;
    return f;
}

// Pixels of the title bar that stand out from their row's background (the most common colour of
// the row: bars are plain or graded from top to bottom): the title text, the icon and buttons.
int BarInk(const std::string& file, const Frame& f)
{
    QImage shot(QString::fromStdString(file));
    if (shot.isNull())
        return -1;
    int ink = 0;
    for (int y = f.BarTop + 1; y < f.BarTop + f.BarHeight - 1; ++y) {
        std::map<QRgb, int> counts;
        for (int x = f.Left; x < f.Left + f.Width; ++x)
            ++counts[shot.pixel(x, y)];
        QRgb background = 0;
        int most = 0;
        for (const auto& [rgb, n] : counts)
            if (n > most)
                most = n, background = rgb;
        for (int x = f.Left; x < f.Left + f.Width; ++x) {
            const QRgb p = shot.pixel(x, y);
            if (std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
                    std::abs(qBlue(p) - qBlue(background)) > 120)
                ++ink;
        }
    }
    return ink;
}

class MainWindowCaption : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        for (const std::string& tool : std::vector<std::string>{"Xvfb", GetParam(), "xdotool", "xprop", "xwininfo", "wmctrl", "import"})
            if (!OnPath(tool))
                GTEST_SKIP() << tool << " is not installed";
        keptDisplay_ = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "800x600x24", "-nolisten", "tcp"},
                      fds[1]);
        ::close(fds[1]);
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&pfd, 1, 30000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb could not start";
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        manager_ = Spawn({GetParam()});
        ASSERT_TRUE(WaitFor(30000, [] { return RunCommand("wmctrl -m").has_value(); })) << GetParam() << " did not start";

        for (const char* folder : {"/SYSTEM/OPTIONS", "/SYSTEM/HARDWARECONFIGURATION", "/SYSTEM/ERLOGS"})
            fs::create_directories(testenv::Root() + folder);
    }
    void TearDown() override
    {
        program_.Terminate();
        manager_.Terminate();
        xvfb_.Terminate();
        if (keptDisplay_.empty())
            ::unsetenv("DISPLAY");
        else
            ::setenv("DISPLAY", keptDisplay_.c_str(), 1);
        ::unsetenv("QT_QPA_PLATFORM");
    }

    // The main window's id once the manager has framed it.
    std::string StartQm48V3()
    {
        program_ = support::ChildProcess(platform::StartProcess({testenv::BinDir() + "/Qm48V3"}, false));
        std::string id;
        WaitFor(BoundMs, [&] {
            const auto out = RunCommand("xdotool search --all --onlyvisible --pid " + std::to_string(program_.Pid()) +
                                        " --name '^Qm48V3 Ver '");
            if (out && !out->empty())
                id = out->substr(0, out->find('\n'));
            return !id.empty() && Query(id).Framed;
        });
        return id;
    }

    // The title bar's ink once the manager has drawn the title, read twice the same.
    int SettledInk(const Frame& f)
    {
        const std::string shot = testenv::Root() + "/shot.png";
        int last = -2, ink = -1;
        WaitFor(20000, [&] {
            ink = RunCommand("import -window root " + shot).has_value() ? BarInk(shot, f) : -1;
            const bool same = ink > 0 && ink == last;
            last = ink;
            return same;
        });
        return ink;
    }

    support::ChildProcess program_;

private:
    support::ChildProcess xvfb_;
    support::ChildProcess manager_;
    std::string keptDisplay_;
};

TEST_P(MainWindowCaption, TheWidestCaptionReadsWholeOnASmallScreen)
{
    const std::string id = StartQm48V3();
    ASSERT_FALSE(id.empty()) << "no framed main window";
    const std::string widest = Qm48V3Controller::WidestCaptionText();
    ASSERT_EQ(widest, "Qm48V3 Ver 2.43 (Receiver)  SIMULATION NO CARDS INSTALLED Network (D)");
    // The program sets its caption again only when a state changes; the widest takes its place.
    ASSERT_TRUE(RunCommand("xprop -id " + id + " -f _NET_WM_NAME 8u -set _NET_WM_NAME '" + widest + "'").has_value());
    ASSERT_TRUE(RunCommand("xprop -id " + id + " -set WM_NAME '" + widest + "'").has_value());

    const Frame shown = Query(id);
    EXPECT_GE(shown.Left, 0);
    EXPECT_LE(shown.Left + shown.Width, 800) << "frame " << shown.Width << " px wide at " << shown.Left;
    const int inkShown = SettledInk(shown);
    ASSERT_GT(inkShown, 0);

    // As wide as the screen lets it be: the whole title, the reference.
    ASSERT_TRUE(RunCommand("wmctrl -i -r " + id + " -e 0,0,-1,790,-1").has_value());
    Frame wide;
    ASSERT_TRUE(WaitFor(20000, [&] {
        wide = Query(id);
        return wide.Width > shown.Width;
    })) << "the window was not widened from " << shown.Width;
    const int inkWide = SettledInk(wide);
    // A cut title loses a third of its letters or more; the same title redrawn matches to a few pixels.
    EXPECT_GE(inkShown, inkWide * 97 / 100) << GetParam() << ": " << inkShown << " of " << inkWide
                                            << " title pixels at " << shown.Width << " px";
}

INSTANTIATE_TEST_SUITE_P(Managers, MainWindowCaption, testing::Values("openbox", "icewm"));

}  // namespace
