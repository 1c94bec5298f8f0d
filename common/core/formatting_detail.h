// Pieces shared by the formatting files; not for use outside them.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace formatting_detail {

// printf's "%0*d": zero-filled to width, a minus sign counting towards the width.
inline std::string ZeroPadInt(int64_t value, int width)
{
    char buf[32];
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    auto r = std::to_chars(buf, buf + sizeof buf, magnitude);
    std::string digits(buf, r.ptr);
    int want = value < 0 ? width - 1 : width;
    if (static_cast<int>(digits.size()) < want)
        digits.insert(0, static_cast<size_t>(want - static_cast<int>(digits.size())), '0');
    return value < 0 ? "-" + digits : digits;
}

// printf's "%0<width>.<decimals>f" for a value that is not negative.
inline std::string ZeroPadFixed(double value, int width, int decimals)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    std::string text(buf, r.ptr);
    if (static_cast<int>(text.size()) < width)
        text.insert(0, static_cast<size_t>(width - static_cast<int>(text.size())), '0');
    return text;
}

}  // namespace formatting_detail
