// Where a window whose place was saved goes on the screens there are now: onto the one that
// holds most of it, whole where it fits, its title bar always.
#include "common/gui/windowsystem.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives the corner as "x,y" so that a failing case prints a readable point beside its description.
std::string Text(const QPoint& p) { return std::to_string(p.x()) + "," + std::to_string(p.y()); }

// As an example, a 300×380 frame at 1200,900 on an 800×600 screen is pushed back to 800-300 = 500,
// 600-380 = 220. A 700-high frame on a 600-high screen goes to y = 0, so its title bar stays
// reachable. A frame on no screen moves to the nearest screen's edge, and an empty screen list
// leaves the corner as it was.
TEST(FrameCornerOnScreens, BringsTheFrameWholeOntoTheScreenThatHoldsMostOfIt)
{
    const QList<QRect> one{QRect(0, 0, 800, 600)};
    const QList<QRect> two{QRect(0, 0, 1280, 1024), QRect(1280, 0, 800, 600)};
    const struct {
        const char* what;
        QRect frame;
        QList<QRect> screens;
        const char* corner;
    } cases[] = {
        {"on the screen: unchanged", QRect(100, 100, 300, 200), one, "100,100"},
        {"beyond the bottom right of a smaller screen", QRect(1200, 900, 300, 380), one, "500,220"},
        {"corner on the screen, frame over the edge", QRect(1500, 950, 300, 380), {QRect(0, 0, 1600, 1000)}, "1300,620"},
        {"above and left of the screen", QRect(-400, -50, 300, 200), one, "0,0"},
        {"taller than the screen: its title bar at the top", QRect(300, 200, 300, 700), one, "300,0"},
        {"wider and taller: the screen's corner", QRect(100, 100, 900, 700), one, "0,0"},
        {"a work area below a panel", QRect(10, 0, 300, 200), {QRect(0, 30, 800, 545)}, "10,30"},
        {"mostly on the second screen", QRect(1200, 100, 300, 200), two, "1280,100"},
        {"beyond the second screen", QRect(1900, 700, 300, 200), two, "1780,400"},
        {"on no screen: onto the nearest", QRect(-5000, 300, 300, 200), two, "0,300"},
        {"no screen: unchanged", QRect(1200, 900, 300, 200), {}, "1200,900"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(FrameCornerOnScreens(c.frame, c.screens)), c.corner) << c.what;
}

}  // namespace
