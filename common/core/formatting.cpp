/*
 * Converts between numbers and text without consulting the locale, formats times of year and
 * dates, and supplies small numeric and bit helpers. Number-to-text goes through std::to_chars.
 * FormatFixed's text comes from FixedText, which rounds 18 significant digits by hand.
 * Text-to-number goes through ScanDecimal and from_chars (ConvertDecimal) or
 * platform::ParseInteger. Times flow from SplitSeconds through FormatTimeWithCarry to
 * FormatTimeParts, and TimeOfYearToDateText reads the day back out of that text. The only shared
 * mutable state is the atomic screen-size hook.
 */
#include "common/core/formatting.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/core/moxerrorlog.h"
#include "platform/numberparse.h"

// Every conversion here goes through std::to_chars / std::from_chars or hand-written scanners:
// these texts reach INI files, the log and the remote-control wire, so a comma-decimal locale
// must never change them.

namespace {

// Seconds in one day; SplitSeconds peels whole days off with it before hours and minutes.
constexpr double kSecondsPerDay = 86400.0;
constexpr int kMaxFixedDecimals = 350;   // beyond this every digit is a zero anyway
constexpr size_t kFormatNumberMax = 114; // FormatNumber's buffer holds 115 characters

// Atomic so SetScreenSizeHook and GetScreenSize may run on different threads; null means no reader
// is installed.
std::atomic<ScreenSizeHook> ScreenSizeReader{nullptr};

// The same six characters std::isspace accepts in the "C" locale, fixed here so no locale can
// widen the set.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipSpace(const std::string& s, size_t pos)
{
    while (pos < s.size() && IsSpace(s[pos]))
        ++pos;
    return pos;
}

// printf's "%0*d": zero-filled to width, a minus sign counting towards the width.
std::string ZeroPadInt(int64_t value, int width)
{
    char buf[32];
    // Negating in unsigned arithmetic gives the magnitude even for INT64_MIN, whose negation as
    // int64_t would overflow.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    auto r = std::to_chars(buf, buf + sizeof buf, magnitude);
    std::string digits(buf, r.ptr);
    // Example: ZeroPadInt(-5, 3) has digits "5" and want 2, which becomes "05" and then "-05".
    int want = value < 0 ? width - 1 : width;
    if (static_cast<int>(digits.size()) < want)
        digits.insert(0, static_cast<size_t>(want - static_cast<int>(digits.size())), '0');
    return value < 0 ? "-" + digits : digits;
}

// printf's "%0<width>.<decimals>f" for a value that is not negative.
std::string ZeroPadFixed(double value, int width, int decimals)
{
    char buf[64];
    // Example: ZeroPadFixed(5.25, 9, 6) gives "5.250000", which is padded to "05.250000".
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    std::string text(buf, r.ptr);
    if (static_cast<int>(text.size()) < width)
        text.insert(0, static_cast<size_t>(width - static_cast<int>(text.size())), '0');
    return text;
}

// Decimal text of a value in the given base, lower case, as printf's %x and %o give it.
std::string UnsignedDigits(uint64_t value, int base)
{
    char buf[72];
    auto r = std::to_chars(buf, buf + sizeof buf, value, base);
    return std::string(buf, r.ptr);
}

// ASCII-only upper-casing, so no locale case rule can touch hex digits.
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
    // NaN and the infinities never reach to_chars; they are spelled "Nan", "Inf" and "-Inf".
    if (std::isnan(value))
        return "Nan";
    if (std::isinf(value))
        return value < 0 ? "-Inf" : "Inf";
    decimals = std::clamp(decimals, 0, kMaxFixedDecimals);
    const bool negative = std::signbit(value);

    // 18 significant digits, correctly rounded: "d.ddddddddddddddddde+XX".
    char sci[48];
    // Precision 17 always gives one digit, a point and 17 digits, then the exponent; zero becomes
    // "0.00000000000000000e+00".
    char* sciEnd = std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific, 17).ptr;
    char digits[20];
    int count = 18;
    digits[0] = sci[0];
    // Skips the decimal point, so digits holds the 18 significant digits and digits[0] stands at
    // 10^exponent.
    std::memcpy(digits + 1, sci + 2, 17);
    const char* e = sci + 19;   // the 'e'
    int exponent = 0;
    // from_chars does not accept a leading '+', so it is stepped over; a '-' for a negative
    // exponent is parsed.
    std::from_chars(e + (e[1] == '+' ? 2 : 1), sciEnd, exponent);

    std::string text;
    // Example: 1.5e20 returns "1.50000000000000000E+20" whatever the decimals.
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
    // The whole value lies below the last shown place, e.g. 0.0004 with 2 decimals (keep -1), so
    // it prints as zero.
    if (keep < 0) {
        count = 0;
    } else if (keep < count) {
        bool up = digits[keep] >= '5';
        count = keep;
        if (up) {
            int i = keep - 1;
            // Carry propagation: trailing nines become zeros until a digit can be raised.
            while (i >= 0 && digits[i] == '9')
                digits[i--] = '0';
            if (i >= 0) {
                ++digits[i];
            } else {
                // Every kept digit was a nine, or none was kept. Example: 9.96 with 1 decimal
                // turns "99" into "00", then "100" with exponent 1, giving "10.0". Likewise 0.006
                // with 2 decimals (keep 0) becomes "1" at exponent -2, giving "0.01".
                std::memmove(digits + 1, digits, static_cast<size_t>(count));
                digits[0] = '1';
                ++count;
                ++exponent;
            }
        }
    }
    // Indexes outside the kept digits read as '0'. This supplies the leading zeros of small
    // fractions and the trailing zeros of long decimals.
    auto digitAt = [&](int index) { return index >= 0 && index < count ? digits[index] : '0'; };
    // Example: -0.0004 with 2 decimals rounds to all zeros and prints "0.00" with no sign.
    bool allZero = std::all_of(digits, digits + count, [](char c) { return c == '0'; });
    text.reserve(static_cast<size_t>(std::max(exponent, 0) + decimals + 3));
    if (negative && !allZero)
        text += '-';
    // Below 1 the integer part is a single 0; the fraction loop then reads negative indexes as
    // zeros, e.g. exponent -2 yields ".0d...".
    if (exponent < 0) {
        text += '0';
    } else {
        for (int i = 0; i <= exponent; ++i)
            text += digitAt(i);
    }
    if (decimals > 0) {
        text += '.';
        for (int p = 1; p <= decimals; ++p)
            text += digitAt(exponent + p);
    }
    return text;
}

// Longest prefix from pos that is a decimal number:
// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?. Returns pos when there is none.
size_t ScanDecimal(const std::string& s, size_t pos)
{
    size_t i = pos;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    size_t intStart = i;
    while (i < s.size() && IsDigit(s[i]))
        ++i;
    bool any = i > intStart;
    if (i < s.size() && s[i] == '.') {
        size_t fracStart = i + 1;
        size_t j = fracStart;
        while (j < s.size() && IsDigit(s[j]))
            ++j;
        // A lone '.' with no digit on either side is not a number, while "5." and ".5" both are.
        if (any || j > fracStart) {
            any = true;
            i = j;
        }
    }
    if (!any)
        return pos;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        size_t expStart = j;
        while (j < s.size() && IsDigit(s[j]))
            ++j;
        // An 'e' with no digits after it is left unread, so "2e" scans as "2".
        if (j > expStart)
            i = j;
    }
    return i;
}

enum class Conversion { Ok, NoNumber, Error };

// The strtod part shared by TextToDouble and SafeStrToDouble: leading white space skipped,
// decimal grammar only (no "nan", "inf" or hexadecimal forms).
Conversion ConvertDecimal(const std::string& s, double& value, size_t& end)
{
    // Zeroed first, so both failure results leave value at 0.
    value = 0;
    size_t start = SkipSpace(s, 0);
    end = ScanDecimal(s, start);
    if (end == start) {
        // end is reset to 0 so a caller sees no text consumed.
        end = 0;
        return Conversion::NoNumber;
    }
    size_t first = s[start] == '+' ? start + 1 : start;
    auto r = std::from_chars(s.data() + first, s.data() + end, value);
    // from_chars reports an out-of-range text such as "1e999" as an error. That case, a parse that
    // stops short of the scanned end, and a non-finite result all become Error with value 0.
    if (r.ec != std::errc() || r.ptr != s.data() + end || !std::isfinite(value)) {
        value = 0;
        return Conversion::Error;
    }
    return Conversion::Ok;
}

// strtol / strtoul in 32-bit range: a value out of range is an error, never a wrapped number.
bool ConvertInteger(const std::string& s, int base, int64_t minValue, int64_t maxValue, int64_t& out)
{
    return platform::ParseInteger(s, base, minValue, maxValue, out);
}

// Indexed by a hex digit's value; each entry is its four bits, most significant first.
constexpr std::array<const char*, 16> kNibbles = {"0000", "0001", "0010", "0011", "0100", "0101",
                                                  "0110", "0111", "1000", "1001", "1010", "1011",
                                                  "1100", "1101", "1110", "1111"};

}  // namespace

// ---------------------------------------------------------------- number to text

std::string FormatFixed(int width, int decimals, double value)
{
    // The width only cuts from the right, never rounds and never pads. Example: FormatFixed(4, 2,
    // 123.456) builds "123.46" and returns "123.".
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
    // The 512-byte buffer holds any finite double in fixed form with up to 99 decimals (309
    // integer digits at most). Results longer than kFormatNumberMax, such as 1e120 with 0 decimals
    // (121 characters), give "INVALID" instead.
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
    // PadLeft keeps the first characters of a longer text, so FormatHex(0x1234, 2, false) gives
    // "12". A digits value of 0 or less gives no digits, and only the prefix if one is asked for.
    std::string text = UpperCase(PadLeft(digits, '0', UnsignedDigits(value, 16)));
    return prefix ? "0x" + text : text;
}

std::string FormatHexStd(uint32_t value, int digits, bool prefix) { return FormatHex(value, digits, prefix); }

std::string FormatHex64(int digits, bool prefix, uint64_t value)
{
    uint32_t upper = static_cast<uint32_t>(value >> 32);
    uint32_t lower = static_cast<uint32_t>(value);
    // The lower half is always eight digits and the upper half is prepended only when non-zero.
    // The text before the final PadLeft is therefore 8 or 16 digits, which PadLeft then pads or
    // cuts to digits.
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
    // Written as a negated range test so that NaN also fails it.
    if (!(value >= kLow && value <= kHigh))
        return "OVERFLOW";
    // Negative values pass through int64_t, so -1 becomes all 64 bits set; fractions are truncated
    // toward zero.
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
    // Only '0' to '9' and upper-case 'A' to 'F' are recognised; anything else, lower case
    // included, gives "0000". FormatHex's upper-case output always matches.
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
    // Enough hex digits to cover the requested bits: 3 bits need 1, 8 need 2, 9 need 3.
    std::string hex = FormatHex(value, digits / 4 + (digits % 4 != 0 ? 1 : 0), false);
    std::string bits;
    for (char c : hex)
        bits += NibbleText(c);
    if (static_cast<int>(bits.size()) > digits) {
        // Padding zeros go first, so only a still-longer text loses its low bits. Example:
        // FormatBinary(5, 3) gives "0101", trimmed to "101".
        bits = TrimLeadingChar('0', bits);
        if (static_cast<int>(bits.size()) > digits)
            bits.resize(static_cast<size_t>(digits));
    }
    // Re-pads a text trimmed below the width; a zero value trims to "" and comes back as digits
    // zeros.
    if (static_cast<int>(bits.size()) < digits)
        bits = PadLeft(digits, '0', bits);
    return bits;
}

std::string YesNoText(bool value) { return value ? "YES" : "NO"; }

// ---------------------------------------------------------------- text to number

bool TextToDouble(const std::string& text, double& out)
{
    size_t end = 0;
    switch (ConvertDecimal(text, out, end)) {
    case Conversion::NoNumber:
        // Empty text counts as a valid zero, but text made only of white space does not.
        return text.empty();
    case Conversion::Error:
        return false;
    case Conversion::Ok:
        break;
    }
    // Trailing characters, trailing spaces included, make this fail even though out already holds
    // the leading number.
    return end == text.size();
}

bool TextToInt(const std::string& text, int32_t& out)
{
    int64_t value = 0;
    bool ok = ConvertInteger(text, 10, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), value);
    // out is assigned on failure too, so callers must check the result before using it.
    out = static_cast<int32_t>(value);
    return ok;
}

bool TextToUInt(const std::string& text, uint32_t& out, int base)
{
    int64_t value = 0;
    bool ok = ConvertInteger(text, base, 0, std::numeric_limits<uint32_t>::max(), value);
    out = static_cast<uint32_t>(value);
    return ok;
}

bool ParseLong(const std::string& text, int32_t& out, int base)
{
    int64_t value = 0;
    bool ok = ConvertInteger(text, base, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), value);
    out = static_cast<int32_t>(value);
    return ok;
}

double SafeStrToDouble(const std::string& text)
{
    double value = 0;
    size_t end = 0;
    // Only the leading number counts: "12abc" gives 12, while no number or an out-of-range number
    // gives 0.
    return ConvertDecimal(text, value, end) == Conversion::Ok ? value : 0.0;
}

namespace {

// Mantissa and exponent must both be numbers (an empty part is not): "12x e3" or "e" must
// not pass as a value.
bool ParseExponentParts(const std::string& text, double& value)
{
    // The first lower-case 'e' is preferred over any 'E'. Example: "1.5e3" splits into 1.5 and 3,
    // giving 1500.
    size_t p = text.find('e');
    if (p == std::string::npos)
        p = text.find('E');
    if (p == std::string::npos)
        return false;
    std::string before = text.substr(0, p);
    std::string after = text.substr(p + 1);
    double mantissa = 0;
    double exponent = 0;
    if (before.empty() || after.empty() || !TextToDouble(before, mantissa) || !TextToDouble(after, exponent))
        return false;
    // The exponent may be fractional ("1e0.5" gives about 3.162); an overflow to infinity makes
    // the parse fail.
    double power = std::pow(10.0, exponent);
    value = mantissa * power;
    return std::isfinite(power) && std::isfinite(value);
}

}  // namespace

bool ParseExponentInt(const std::string& text, int32_t& out)
{
    double value = 0;
    if (!ParseExponentParts(text, value))
        return false;
    double lower = std::floor(value);
    double upper = std::ceil(value);
    // Ties go to the lower neighbour: 2.5 becomes 2 and -2.5 becomes -3. The range below is
    // symmetric, so INT32_MIN itself is refused.
    double nearest = (value - lower) > (upper - value) ? upper : lower;
    if (nearest < -2147483647.0 || nearest > 2147483647.0)
        return false;
    out = static_cast<int32_t>(nearest);
    return true;
}

bool ParseExponentDouble(const std::string& text, double& out)
{
    double value = 0;
    if (!ParseExponentParts(text, value))
        return false;
    out = value;
    return true;
}

// ---------------------------------------------------------------- text functions

std::string PadLeft(int width, char fill, const std::string& text)
{
    if (width <= 0)
        return {};
    size_t w = static_cast<size_t>(width);
    // A longer text is cut to its first width characters: PadLeft(3, '0', "12345") is "123" and
    // PadLeft(5, '0', "42") is "00042".
    if (text.size() >= w)
        return text.substr(0, w);
    return std::string(w - text.size(), fill) + text;
}

std::string TrimLeadingChar(char c, const std::string& text)
{
    size_t i = text.find_first_not_of(c);
    // A text made only of c becomes empty.
    return i == std::string::npos ? std::string() : text.substr(i);
}

std::string TrimTrailingChar(std::string& text, char c)
{
    size_t i = text.find_last_not_of(c);
    std::string result = i == std::string::npos ? std::string() : text.substr(0, i + 1);
    // Writes the trimmed text back into the argument as well as returning it.
    if (result.size() != text.size())
        text = result;
    return result;
}

std::string ReplaceChar(std::string& text, char from, char to, bool trim)
{
    std::string result = text;
    if (trim)
        TrimTrailingChar(result, from);
    std::replace(result.begin(), result.end(), from, to);
    // The argument is updated only when the result is non-empty. A text made only of from, with
    // trim set, stays as it was while "" is returned.
    if (!result.empty())
        text = result;
    return result;
}

void RemoveChar(char c, std::string& text)
{
    // The search resumes at i because erase shifts the next character into i, so runs such as
    // "aab" lose every 'a'.
    for (size_t i = text.find(c); i != std::string::npos; i = text.find(c, i))
        text.erase(i, 1);
}

std::string TextBefore(const std::string& text, const std::string& separator)
{
    size_t i = text.find(separator);
    // When the separator is missing, both TextBefore and TextAfter give "", not the whole text;
    // only the first occurrence counts.
    return i == std::string::npos ? std::string() : text.substr(0, i);
}

std::string TextAfter(const std::string& text, const std::string& separator)
{
    size_t i = text.find(separator);
    return i == std::string::npos ? std::string() : text.substr(i + separator.size());
}

bool GetSystemErrorText(int code, std::string& out)
{
    char buf[256];
    // The GNU form may return a static string rather than fill buf, so its return value is used
    // rather than buf.
    const char* text = ::strerror_r(code, buf, sizeof buf);   // GNU form: returns the text
    out.clear();
    // Codes that glibc reports as "Unknown error ..." count as having no text, leaving out empty.
    if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0)
        return false;
    out = text;
    return !out.empty();
}

std::string ErrorCodeToText(int code)
{
    std::string text;
    // The success flag is dropped, so an unknown code gives "".
    GetSystemErrorText(code, text);
    return text;
}

// ---------------------------------------------------------------- time of year and dates

bool SplitSeconds(double timeOfYear, int32_t& day, int32_t& hour, int32_t& minute, double& seconds)
{
    day = hour = minute = 0;
    seconds = 0;
    // NaN, infinities, negatives and values above MaxTimeOfYear are refused with every output left
    // at zero.
    if (!std::isfinite(timeOfYear) || timeOfYear < 0 || timeOfYear > MaxTimeOfYear)
        return false;
    // Example: 90061.5 gives day 1 with 3661.5 left, hour 1 with 61.5 left, minute 1 and seconds
    // 1.5.
    day = FloorToInt(timeOfYear / kSecondsPerDay);
    double rest = timeOfYear - day * kSecondsPerDay;
    hour = FloorToInt(rest / 3600.0);
    rest -= hour * 3600.0;
    minute = FloorToInt(rest / 60.0);
    seconds = rest - minute * 60.0;
    if (seconds < 0)
        seconds = 0;   // a rounding residue, never a real negative
    if (seconds >= 60) {
        seconds = 0;
        ++minute;
    }
    if (minute >= 60) {
        minute = 0;
        ++hour;
    }
    if (hour >= 24) {
        hour = 0;
        ++day;
    }
    return true;
}

namespace {

std::string FormatTimeParts(int32_t day, int32_t hour, int32_t minute, double seconds, int secondsWidth,
                            int decimals)
{
    std::string text = ZeroPadInt(day, 3);
    text += ':';
    text += ZeroPadInt(hour, 2);
    text += ':';
    text += ZeroPadInt(minute, 2);
    text += ':';
    text += ZeroPadFixed(seconds, secondsWidth, decimals);
    return text;
}

std::string FormatTimeWithCarry(double timeOfYear, double carryAt, int secondsWidth, int decimals,
                                const char* placeholder)
{
    int32_t day, hour, minute;
    double seconds;
    if (!SplitSeconds(timeOfYear, day, hour, minute, seconds))
        return placeholder;
    // Carry before the conversion would show 60 seconds.
    if (seconds >= carryAt) {
        seconds = 0;
        ++minute;
        if (minute >= 60) {
            minute = 0;
            ++hour;
        }
        if (hour >= 24) {
            hour = 0;
            ++day;
        }
    }
    return FormatTimeParts(day, hour, minute, seconds, secondsWidth, decimals);
}

}  // namespace

std::string FormatTimeOfYearParts(int32_t day, int32_t hour, int32_t minute, double seconds)
{
    // Seconds as "%09.6f": 5.25 becomes "05.250000".
    return FormatTimeParts(day, hour, minute, seconds, 9, 6);
}

std::string FormatCodeField(int32_t code) { return ZeroPadInt(code, 6); }

std::string FormatTimeOfYear(double timeOfYear)
{
    // Invalid input yields a placeholder of the same length and layout as a real text.
    return FormatTimeWithCarry(timeOfYear, 59.999999, 9, 6, "XXX:XX:XX:XX.XXXXXX");
}

std::string FormatTimeOfYearMs(double timeOfYear)
{
    return FormatTimeWithCarry(timeOfYear, 59.999, 6, 3, "XXX:XX:XX:XX.XXX");
}

std::string TimeOfYearToDateText(int32_t year, double timeOfYear)
{
    // Entry i is the day of the year on which month i + 2 starts, counting 1 January as day 1; the
    // last entry is one past 31 December.
    static constexpr int32_t kStart[12] = {32, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
    static constexpr int32_t kLeapStart[12] = {32, 61, 92, 122, 153, 183, 214, 245, 275, 306, 336, 367};
    std::string s = FormatTimeOfYearMs(timeOfYear);
    int32_t d = 0;
    // The day is read back from the formatted text so that any carry applied there is included.
    // The placeholder's "XXX" does not parse, and d stays 0.
    TextToInt(s.substr(0, 3), d);
    const int32_t* start = IsLeapYear(year) ? kLeapStart : kStart;
    int32_t month = 1;
    for (int i = 0; i < 12; ++i) {
        if (start[i] <= d)
            ++month;
    }
    // Example: day 45 of a common year passes only the 32 entry, giving month 2 and day 45 - 32 +
    // 1 = 14. Days past the table's end stay in month 12.
    month = std::min(month, 12);
    int32_t dayOfMonth = month == 1 ? d : d - start[month - 2] + 1;
    // Day 0 is shown as 12/31.
    if (dayOfMonth == 0) {
        month = 12;
        dayOfMonth = 31;
    }
    std::string date = PadLeft(2, '0', FormatFixed(2, 0, month)) + "/" + PadLeft(2, '0', FormatFixed(2, 0, dayOfMonth)) +
                       "/" + FormatFixed(4, 0, year);
    ReplaceChar(date, ' ', '0', true);
    // Skips "DDD:" and keeps "HH:MM:SS.mmm".
    return date + " " + s.substr(4, 12);
}

// An invalid month is treated as 1 and a day past the month's length as 1. Example:
// DayOfYear(2023, 3, 1) is 31 + 28 + 1 = 60, and for 2024 it is 61.
int32_t DayOfYear(int32_t year, int32_t month, int32_t day)
{
    // Days before months 1 to 12 without February; month 0 counts 31 days before it.
    static constexpr int32_t kBefore[13] = {31, 0, 31, 31, 62, 92, 123, 153, 184, 215, 245, 276, 306};
    int32_t february = year % 4 == 0 ? 29 : 28;   // no century rule here
    if (month > 12 || month < 0)
        month = 1;
    int32_t length = 31;
    if (month == 2)
        length = february;
    else if (month == 4 || month == 6 || month == 9 || month == 11)
        length = 30;
    if (day > length)
        day = 1;
    return kBefore[month] + (month > 2 ? february : 0) + day;
}

bool IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t DayOfYearOfDate(const CalendarDate& date)
{
    static constexpr int32_t kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int32_t result = date.Day;
    // Month numbers above 12 stop the sum at December. Example: {2023, 3, 1} is 1 + 31 + 28 = 60.
    for (int32_t m = 1; m < date.Month && m <= 12; ++m)
        result += kLength[m - 1];
    if (date.Year % 100 != 0 && date.Year % 4 == 0 && date.Month > 2)   // no 400 rule here
        ++result;
    return result;
}

// ---------------------------------------------------------------- numbers

namespace {

int32_t IntegralToInt(double integral)
{
    // The low clamp is -2147483647, not INT32_MIN.
    if (!(integral >= -2147483647.0))   // not-a-number lands here too
        return -2147483647;
    // Above 2^32 - 1 the result is all bits set, which reads as -1.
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
    // Ties go to the lower neighbour, as in ParseExponentInt: 2.5 gives 2.
    return IntegralToInt((value - lower) > (upper - value) ? upper : lower);
}

bool IsFinite(double value) { return std::isfinite(value); }

// Zero, negative values and NaN give 0 rather than -inf or NaN.
double SafeLog10(double value) { return value > 0 ? std::log10(value) : 0.0; }

double SafePow(double base, double exponent)
{
    double result = std::pow(base, exponent);
    // Results that are NaN or infinite, such as SafePow(-8, 1.0 / 3), give 0.
    return std::isfinite(result) ? result : 0.0;
}

double ClampValue(double bound1, double bound2, double value)
{
    double lower = std::min(bound1, bound2);
    double upper = std::max(bound1, bound2);
    // NaN is mapped to the lower bound; the bounds may come in either order.
    if (std::isnan(value))
        return lower;
    return std::clamp(value, lower, upper);
}

bool IsInRange(double value, double bound1, double bound2)
{
    double lower = std::min(bound1, bound2);
    double upper = std::max(bound1, bound2);
    // A NaN value is never in range.
    return lower <= value && value <= upper;
}

void SwapInts(int32_t& a, int32_t& b) { std::swap(a, b); }

void SwapDoubles(double& a, double& b) { std::swap(a, b); }

// The bit index is taken modulo 32 here and in SetBit and ClearBit, so bit 33 addresses bit 1.
bool IsBitSet(uint32_t value, int bit) { return (value >> (static_cast<unsigned>(bit) & 31U)) & 1U; }

uint32_t SetBit(uint32_t value, int bit) { return value | (UINT32_C(1) << (static_cast<unsigned>(bit) & 31U)); }

uint32_t ClearBit(uint32_t value, int bit) { return value & ~(UINT32_C(1) << (static_cast<unsigned>(bit) & 31U)); }

uint32_t BitMask(int n)
{
    n = std::clamp(n, 0, 32);
    // 32 is handled apart because shifting a 32-bit value by 32 is undefined. Example: BitMask(5)
    // is 0x1F.
    return n == 32 ? UINT32_C(0xFFFFFFFF) : (UINT32_C(1) << n) - 1;
}

int32_t SignExtend(uint32_t value, int width)
{
    // The field's top bit is its sign. Example: SignExtend(0xF, 4) has mask 0x7 and gives -((0 &
    // 7) + 1) = -1, while SignExtend(0x8, 4) gives -8.
    uint32_t mask = BitMask(width - 1);
    if (value > mask)
        return static_cast<int32_t>(-(static_cast<int64_t>(~value & mask) + 1));
    return static_cast<int32_t>(value);
}

void SetScreenSizeHook(ScreenSizeHook hook) { ScreenSizeReader.store(hook); }

void GetScreenSize(int32_t& width, int32_t& height)
{
    // Zeroed first, so without a hook, or with one that writes nothing, the size is 0 x 0.
    width = 0;
    height = 0;
    // Loaded once, so a concurrent SetScreenSizeHook cannot swap the hook between the test and the
    // call.
    if (ScreenSizeHook hook = ScreenSizeReader.load())
        hook(width, height);
}
