// Keeps a window reachable: a position from the last-state file may lie off every screen the
// desktop has now (a monitor removed, a file from another station), which would hide the
// program for good and be saved back at the end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

struct PlacementRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
};

// The part of a title bar that must lie on one screen for the window to count as reachable:
// the bar's whole height and this much of its width (all of it for a narrower window).
inline constexpr int32_t MinReachableTitleWidth = 48;

// The frame moved, when needed, so that its title bar (the top titleBarHeight pixels) is
// reachable on one of the screens' available areas: onto the screen nearest to the bar, as
// far as the frame fits. Unchanged when the bar is reachable already or there is no screen.
PlacementRect KeepTitleBarOnScreen(const PlacementRect& frame, int32_t titleBarHeight,
                                   const std::vector<PlacementRect>& screens);

// The window systems keep a window's position and size to 16 bits. A placement the server asks
// for may hold any 32-bit value: it is taken as the nearest one a screen can hold, so that a
// width of 2^31 cannot ask for a surface of gigabytes (nor overflow a sum on the way).
inline constexpr int32_t ScreenPositionMin = -32768;
inline constexpr int32_t ScreenPositionMax = 32767;
inline constexpr int32_t ScreenExtentMax = 32767;

inline constexpr int32_t ToScreenPosition(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, ScreenPositionMin, ScreenPositionMax));
}
inline constexpr int32_t ToScreenExtent(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, ScreenExtentMax)); }
