// Window positions and sizes from the server, held to what a window system can hold.
#pragma once

#include <algorithm>
#include <cstdint>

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
