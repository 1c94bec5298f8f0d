// Numbers to text: fixed-point, hexadecimal, octal and binary forms.
#include "common/core/formatting.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/core/formatting_detail.h"

// Every conversion here goes through std::to_chars / std::from_chars or hand-written scanners:
// these texts reach INI files, the log and the remote-control wire, so a comma-decimal locale
// must never change them.

using formatting_detail::ZeroPadInt;

namespace {

constexpr int kMaxFixedDecimals = 350;   // beyond this every digit is a zero anyway
constexpr size_t kFormatNumberMax = 114; // FormatNumber's buffer holds 115 characters

// Decimal text of a value in the given base, lower case, as printf's %x and %o give it.
std::string UnsignedDigits(uint64_t value, int base)
{
    char buf[72];
    auto r = std::to_chars(buf, buf + sizeof buf, value, base);
    return std::string(buf, r.ptr);
}

std::string UpperCase(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The fixed-point text of FormatFixed before the width cut.
std::string FixedText(int decimals, double value)
{
    if (std::isnan(value))
        return "Nan";
    if (std::isinf(value))
        return value < 0 ? "-Inf" : "Inf";
    decimals = std::clamp(decimals, 0, kMaxFixedDecimals);
    const bool negative = std::signbit(value);

    // A whole number below 1e18 has at most 18 digits, so the rounding below would give its own
    // digits: write them at once. Most texts are such (key indexes, integer values).
    if (std::fabs(value) < 1e18 && std::trunc(value) == value) {
        const auto magnitude = static_cast<uint64_t>(std::fabs(value));
        char buf[24];
        char* p = buf;
        if (negative && magnitude != 0)
            *p++ = '-';
        p = std::to_chars(p, buf + sizeof buf, magnitude).ptr;
        std::string text;
        text.reserve(static_cast<size_t>(p - buf) + (decimals > 0 ? static_cast<size_t>(decimals) + 1 : 0));
        text.append(buf, p);
        if (decimals > 0) {
            text += '.';
            text.append(static_cast<size_t>(decimals), '0');
        }
        return text;
    }

    // 18 significant digits, correctly rounded: "d.ddddddddddddddddde+XX".
    char sci[48];
    char* sciEnd = std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific, 17).ptr;
    char digits[20];
    int count = 18;
    digits[0] = sci[0];
    std::memcpy(digits + 1, sci + 2, 17);
    const char* e = sci + 19;   // the 'e'
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), sciEnd, exponent);

    std::string text;
    if (exponent >= 18) {
        // An integer part of more than 18 digits cannot be shown in fixed form.
        if (negative)
            text += '-';
        text += digits[0];
        text += '.';
        text.append(digits + 1, 17);
        text += "E+" + ZeroPadInt(exponent, 2);
        return text;
    }

    // Round the digit string to `decimals` places, half away from zero.
    int keep = exponent + 1 + decimals;
    if (keep < 0) {
        count = 0;
    } else if (keep < count) {
        bool up = digits[keep] >= '5';
        count = keep;
        if (up) {
            int i = keep - 1;
            while (i >= 0 && digits[i] == '9')
                digits[i--] = '0';
            if (i >= 0) {
                ++digits[i];
            } else {
                std::memmove(digits + 1, digits, static_cast<size_t>(count));
                digits[0] = '1';
                ++count;
                ++exponent;
            }
        }
    }
    auto digitAt = [&](int index) { return index >= 0 && index < count ? digits[index] : '0'; };
    bool allZero = std::all_of(digits, digits + count, [](char c) { return c == '0'; });
    // Written into a buffer and made a string once: at most '-', 18 integer digits, '.' and the decimals.
    char out[kMaxFixedDecimals + 24];
    char* o = out;
    if (negative && !allZero)
        *o++ = '-';
    if (exponent < 0) {
        *o++ = '0';
    } else {
        for (int i = 0; i <= exponent; ++i)
            *o++ = digitAt(i);
    }
    if (decimals > 0) {
        *o++ = '.';
        for (int p = 1; p <= decimals; ++p)
            *o++ = digitAt(exponent + p);
    }
    text.assign(out, o);
    return text;
}

constexpr std::array<const char*, 16> kNibbles = {"0000", "0001", "0010", "0011", "0100", "0101",
                                                  "0110", "0111", "1000", "1001", "1010", "1011",
                                                  "1100", "1101", "1110", "1111"};

}  // namespace

std::string FormatFixed(int width, int decimals, double value)
{
    if (width <= 0)
        return {};
    std::string text = FixedText(decimals, value);
    if (static_cast<int>(text.size()) > width)
        text.resize(static_cast<size_t>(width));
    return text;
}

std::string FormatNumber(double value, int width, int decimals)
{
    (void)width;   // the width only pads, and the padding is removed again
    if (decimals < 0 || decimals > 99)
        return "INVALID";
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc() || static_cast<size_t>(r.ptr - buf) > kFormatNumberMax)
        return "INVALID";
    return std::string(buf, r.ptr);
}

std::string FormatHex(uint32_t value, int digits, bool prefix)
{
    std::string text = UpperCase(PadLeft(digits, '0', UnsignedDigits(value, 16)));
    return prefix ? "0x" + text : text;
}

std::string FormatHexStd(uint32_t value, int digits, bool prefix) { return FormatHex(value, digits, prefix); }

std::string FormatHex64(int digits, bool prefix, uint64_t value)
{
    uint32_t upper = static_cast<uint32_t>(value >> 32);
    uint32_t lower = static_cast<uint32_t>(value);
    std::string text = PadLeft(8, '0', UnsignedDigits(lower, 16));
    if (upper != 0)
        text = PadLeft(8, '0', UnsignedDigits(upper, 16)) + text;
    text = UpperCase(PadLeft(digits, '0', text));
    return prefix ? "0x" + text : text;
}

std::string FormatHex64Real(int digits, bool prefix, long double value)
{
    constexpr long double kLow = -9223372036854775808.0L;    // -2^63
    constexpr long double kHigh = 18446744073709551615.0L;   // 2^64 - 1
    if (!(value >= kLow && value <= kHigh))
        return "OVERFLOW";
    uint64_t bits = value < 0 ? static_cast<uint64_t>(static_cast<int64_t>(value)) : static_cast<uint64_t>(value);
    return FormatHex64(digits, prefix, bits);
}

std::string FormatOctal(uint32_t value, int digits, bool prefix)
{
    std::string text = PadLeft(digits, '0', UnsignedDigits(value, 8));
    return prefix ? "o" + text : text;
}

// A constant table: nothing to build at first use, so two threads can never race on it.
std::string NibbleText(char c)
{
    if (c >= '0' && c <= '9')
        return kNibbles[static_cast<size_t>(c - '0')];
    if (c >= 'A' && c <= 'F')
        return kNibbles[static_cast<size_t>(c - 'A' + 10)];
    return kNibbles[0];
}

// Keeps the high-order cut of FormatHex: FormatBinary(0x1F, 3) is "001", the low bits are lost.
std::string FormatBinary(uint32_t value, int digits)
{
    if (digits <= 0)
        return {};
    std::string hex = FormatHex(value, digits / 4 + (digits % 4 != 0 ? 1 : 0), false);
    std::string bits;
    for (char c : hex)
        bits += NibbleText(c);
    if (static_cast<int>(bits.size()) > digits) {
        bits = TrimLeadingChar('0', bits);
        if (static_cast<int>(bits.size()) > digits)
            bits.resize(static_cast<size_t>(digits));
    }
    if (static_cast<int>(bits.size()) < digits)
        bits = PadLeft(digits, '0', bits);
    return bits;
}

std::string YesNoText(bool value) { return value ? "YES" : "NO"; }
