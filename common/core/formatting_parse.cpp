// Text to numbers: the strtod / strtol family in the decimal grammar and 32-bit range.
#include "common/core/formatting.h"
#include "platform/numberparse.h"

#include <charconv>
#include <cmath>
#include <limits>

// Every conversion here goes through std::to_chars / std::from_chars or hand-written scanners:
// these texts reach INI files, the log and the remote-control wire, so a comma-decimal locale
// must never change them.

namespace {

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
    value = 0;
    size_t start = SkipSpace(s, 0);
    end = ScanDecimal(s, start);
    if (end == start) {
        end = 0;
        return Conversion::NoNumber;
    }
    size_t first = s[start] == '+' ? start + 1 : start;
    auto r = std::from_chars(s.data() + first, s.data() + end, value);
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

}  // namespace

bool TextToDouble(const std::string& text, double& out)
{
    size_t end = 0;
    switch (ConvertDecimal(text, out, end)) {
    case Conversion::NoNumber:
        return text.empty();
    case Conversion::Error:
        return false;
    case Conversion::Ok:
        break;
    }
    return end == text.size();
}

bool TextToInt(const std::string& text, int32_t& out)
{
    int64_t value = 0;
    bool ok = ConvertInteger(text, 10, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), value);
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
    return ConvertDecimal(text, value, end) == Conversion::Ok ? value : 0.0;
}

namespace {

// Mantissa and exponent must both be numbers (an empty part is not): "12x e3" or "e" must
// not pass as a value.
bool ParseExponentParts(const std::string& text, double& value)
{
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
