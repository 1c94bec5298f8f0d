// Rounding to 32-bit integers, guarded maths and bit operations.
#include "common/core/formatting.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

int32_t IntegralToInt(double integral)
{
    if (!(integral >= -2147483647.0))   // not-a-number lands here too
        return -2147483647;
    if (integral > 4294967295.0)
        return static_cast<int32_t>(UINT32_C(0xFFFFFFFF));
    // From 2^31 up the unsigned bit pattern is kept.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(integral)));
}

}  // namespace

int32_t FloorToInt(double value) { return IntegralToInt(std::floor(value)); }

int32_t CeilToInt(double value) { return IntegralToInt(std::ceil(value)); }

// Compared in double rather than on the 32-bit results, so values from 2^31 up (which read as
// negative int32) still round to the nearer neighbour.
int32_t RoundToInt(double value)
{
    double lower = std::floor(value);
    double upper = std::ceil(value);
    return IntegralToInt((value - lower) > (upper - value) ? upper : lower);
}

bool IsFinite(double value) { return std::isfinite(value); }

double SafeLog10(double value) { return value > 0 ? std::log10(value) : 0.0; }

double SafePow(double base, double exponent)
{
    double result = std::pow(base, exponent);
    return std::isfinite(result) ? result : 0.0;
}

double ClampValue(double bound1, double bound2, double value)
{
    double lower = std::min(bound1, bound2);
    double upper = std::max(bound1, bound2);
    if (std::isnan(value))
        return lower;
    return std::clamp(value, lower, upper);
}

bool IsInRange(double value, double bound1, double bound2)
{
    double lower = std::min(bound1, bound2);
    double upper = std::max(bound1, bound2);
    return lower <= value && value <= upper;
}

void SwapInts(int32_t& a, int32_t& b) { std::swap(a, b); }

void SwapDoubles(double& a, double& b) { std::swap(a, b); }

bool IsBitSet(uint32_t value, int bit) { return (value >> (static_cast<unsigned>(bit) & 31U)) & 1U; }

uint32_t SetBit(uint32_t value, int bit) { return value | (UINT32_C(1) << (static_cast<unsigned>(bit) & 31U)); }

uint32_t ClearBit(uint32_t value, int bit) { return value & ~(UINT32_C(1) << (static_cast<unsigned>(bit) & 31U)); }

uint32_t BitMask(int n)
{
    n = std::clamp(n, 0, 32);
    return n == 32 ? UINT32_C(0xFFFFFFFF) : (UINT32_C(1) << n) - 1;
}

int32_t SignExtend(uint32_t value, int width)
{
    uint32_t mask = BitMask(width - 1);
    if (value > mask)
        return static_cast<int32_t>(-(static_cast<int64_t>(~value & mask) + 1));
    return static_cast<int32_t>(value);
}
