/*
 * Parses integer text in two steps: ScanInteger reads white space, sign, base prefix and digits
 * into a Scan without judging range, then ParseInteger or ParseUnsigned apply the signed or
 * unsigned limits. A value out of range leaves out at 0, while trailing text still stores the
 * value read and only the return is false.
 */
#include "platform/numberparse.h"

#include <limits>

namespace platform {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // 99 is above every base up to 36, so any non-digit character ends the digit loop.
    return 99;
}

struct Scan {
    bool valid = false;      // the base was usable and at least one digit was read, or the text is empty
    bool negative = false;
    bool overflow = false;   // more than 64 bits
    bool complete = false;   // the digits reach the end of the text
    uint64_t magnitude = 0;
};

Scan ScanInteger(std::string_view s, int base)
{
    Scan r;
    if (base != 0 && (base < 2 || base > 36))
        return r;
    size_t i = 0;
    while (i < s.size() && IsSpace(s[i]))
        ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        r.negative = s[i] == '-';
        ++i;
    }
    auto hexPrefixAt = [&](size_t k) {
        // A prefix counts only with a hex digit after it: in base 0, "0x" alone is read as octal 0
        // followed by the text "x", so complete is false.
        return k + 2 < s.size() && s[k] == '0' && (s[k + 1] == 'x' || s[k + 1] == 'X') && DigitValue(s[k + 2]) < 16;
    };
    if (base == 0) {
        if (hexPrefixAt(i)) {
            base = 16;
            i += 2;
        } else {
            base = i < s.size() && s[i] == '0' ? 8 : 10;
        }
    } else if (base == 16 && hexPrefixAt(i)) {
        i += 2;
    }
    const size_t digitsStart = i;
    const uint64_t limit = std::numeric_limits<uint64_t>::max();
    while (i < s.size() && DigitValue(s[i]) < base) {
        const auto digit = static_cast<uint64_t>(DigitValue(s[i]));
        // The test is rearranged so it cannot wrap itself; once overflow is set, later digits are
        // still consumed so complete reflects the whole text.
        if (r.magnitude > (limit - digit) / static_cast<uint64_t>(base))
            r.overflow = true;
        else
            r.magnitude = r.magnitude * static_cast<uint64_t>(base) + digit;
        ++i;
    }
    // No digit at all: only an empty text counts as a number.
    r.valid = i != digitsStart || s.empty();
    r.complete = i == s.size();
    return r;
}

}  // namespace

bool ParseInteger(std::string_view text, int base, int64_t minValue, int64_t maxValue, int64_t& out)
{
    out = 0;
    const Scan r = ScanInteger(text, base);
    if (!r.valid)
        return false;
    constexpr uint64_t MagnitudeOfMin = uint64_t{1} << 63;
    // A negative value may reach 2^63, the magnitude of INT64_MIN: "-9223372036854775808" passes,
    // and 0 - magnitude in unsigned arithmetic casts to exactly that minimum.
    if (r.overflow || r.magnitude > (r.negative ? MagnitudeOfMin : MagnitudeOfMin - 1))
        return false;
    const int64_t value = r.negative ? static_cast<int64_t>(0 - r.magnitude) : static_cast<int64_t>(r.magnitude);
    if (value < minValue || value > maxValue)
        return false;
    out = value;
    return r.complete;
}

bool ParseUnsigned(std::string_view text, int base, uint64_t maxValue, uint64_t& out)
{
    out = 0;
    const Scan r = ScanInteger(text, base);
    if (!r.valid || r.negative || r.overflow || r.magnitude > maxValue)
        return false;
    out = r.magnitude;
    return r.complete;
}

}  // namespace platform
