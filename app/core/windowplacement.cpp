/*
 * Moves a window so that its title bar can be reached on some screen. A bar rectangle is placed at
 * the frame's top left, at least 1×1, and tested against each screen with area. If any screen
 * holds it, the frame comes back unchanged. Otherwise the frame is shifted into the screen nearest
 * the bar's centre, keeping its size.
 */
#include "app/core/windowplacement.h"

#include <algorithm>
#include <limits>

namespace {

// 64-bit sums: a position from a file can be anywhere in the int32 range.
int64_t Right(const PlacementRect& r) { return int64_t{r.Left} + r.Width; }
int64_t Bottom(const PlacementRect& r) { return int64_t{r.Top} + r.Height; }

bool Reachable(const PlacementRect& bar, const PlacementRect& screen)
{
    const int64_t overlapWidth = std::min(Right(bar), Right(screen)) - std::max<int64_t>(bar.Left, screen.Left);
    const bool wholeHeight = bar.Top >= screen.Top && Bottom(bar) <= Bottom(screen);
    // The bar's full height must lie inside the screen, and at least MinReachableTitleWidth of its
    // width must overlap it (all of it when the bar is narrower). A screen beside the bar gives a
    // negative overlap.
    return wholeHeight && overlapWidth >= std::min<int64_t>(bar.Width, MinReachableTitleWidth);
}

// Distance from a point to a rectangle, squared (0 inside).
int64_t DistanceSquared(int64_t x, int64_t y, const PlacementRect& r)
{
    constexpr int64_t Far = int64_t{1} << 30;  // any farther is as far: the squares stay in range
    const int64_t dx = std::min(x < r.Left ? r.Left - x : (x > Right(r) ? x - Right(r) : 0), Far);
    const int64_t dy = std::min(y < r.Top ? r.Top - y : (y > Bottom(r) ? y - Bottom(r) : 0), Far);
    return dx * dx + dy * dy;
}

int32_t FitInto(int32_t pos, int32_t size, int32_t start, int32_t length)
{
    // A frame as wide as the screen or wider goes to the screen's start. Otherwise pos is clamped:
    // pos 5000 with size 800 on 0..1920 gives last 1120, so the result is 1120.
    if (size >= length)
        return start;
    const int64_t last = int64_t{start} + length - size;
    return static_cast<int32_t>(std::clamp<int64_t>(pos, start, last));
}

}  // namespace

PlacementRect KeepTitleBarOnScreen(const PlacementRect& frame, int32_t titleBarHeight,
                                   const std::vector<PlacementRect>& screens)
{
    const PlacementRect bar{frame.Left, frame.Top, std::max(frame.Width, 1), std::max(titleBarHeight, 1)};
    const PlacementRect* nearest = nullptr;
    int64_t best = std::numeric_limits<int64_t>::max();
    const int64_t cx = frame.Left + int64_t{bar.Width} / 2;
    const int64_t cy = frame.Top + int64_t{bar.Height} / 2;
    for (const PlacementRect& s : screens) {
        if (s.Width <= 0 || s.Height <= 0)
            continue;
        if (Reachable(bar, s))
            return frame;
        const int64_t d = DistanceSquared(cx, cy, s);
        // The comparison is strict, so of two screens at equal distance the earlier one wins.
        if (d < best) {
            best = d;
            nearest = &s;
        }
    }
    // Without a screen that has area there is nothing to move into.
    if (nearest == nullptr)
        return frame;
    PlacementRect moved = frame;
    moved.Left = FitInto(frame.Left, frame.Width, nearest->Left, nearest->Width);
    // The height used is at least the bar's, so a frame of zero height still fits its title bar.
    moved.Top = FitInto(frame.Top, std::max(frame.Height, bar.Height), nearest->Top, nearest->Height);
    return moved;
}
