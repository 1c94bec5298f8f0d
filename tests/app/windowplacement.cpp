// A main-window position from the last-state file is kept when the title bar can be reached on
// some screen, and otherwise brought onto the screen nearest to it.
#include "app/core/windowplacement.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(WindowPlacement, TitleBarKeptReachable)
{
    const std::vector<PlacementRect> one{{0, 0, 1920, 1080}};
    // Side by side, the right one shorter (its lower edge leaves a gap under it).
    const std::vector<PlacementRect> two{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    const struct {
        const char* what;
        PlacementRect frame;
        const std::vector<PlacementRect>& screens;
        int32_t left, top;
    } cases[] = {
        {"on screen", {20, 40, 300, 100}, one, 20, 40},
        {"far off both ways", {-5000, 99999, 300, 100}, one, 0, 980},
        {"most of it off the left edge, a grip left", {-252, 10, 300, 100}, one, -252, 10},
        {"too little of the bar on screen", {-260, 10, 300, 100}, one, 0, 10},
        {"bar above the top edge", {100, -10, 300, 100}, one, 100, 0},
        {"bar reaching past the bottom edge", {100, 1065, 300, 100}, one, 100, 980},
        {"on the second screen", {2000, 500, 300, 100}, two, 2000, 500},
        {"in the gap under the shorter screen", {2000, 1040, 300, 100}, two, 2000, 924},
        {"wider than the screen", {-4000, 0, 3000, 100}, one, 0, 0},
        {"extreme values", {INT_MIN, INT_MAX, 300, 100}, one, 0, 980},
    };
    for (const auto& c : cases) {
        const PlacementRect r = KeepTitleBarOnScreen(c.frame, 20, c.screens);
        EXPECT_EQ(r.Left, c.left) << c.what;
        EXPECT_EQ(r.Top, c.top) << c.what;
        EXPECT_EQ(r.Width, c.frame.Width) << c.what;
        EXPECT_EQ(r.Height, c.frame.Height) << c.what;
    }
}

TEST(WindowPlacement, NoScreenLeavesThePositionAlone)
{
    const PlacementRect r = KeepTitleBarOnScreen({-5000, 99999, 300, 100}, 20, {});
    EXPECT_EQ(r.Left, -5000);
    EXPECT_EQ(r.Top, 99999);
}

}  // namespace
