// Text functions: padding, trimming, replacing, splitting, system error texts.
#include "common/core/formatting.h"

#include <algorithm>
#include <cstring>

// A text longer than width is cut to its first width characters rather than kept whole: PadLeft(4,
// '0', "1F") is "001F", PadLeft(2, '0', "ABC") is "AB". A width of zero or less gives an empty
// string.
std::string PadLeft(int width, char fill, const std::string& text)
{
    if (width <= 0)
        return {};
    size_t w = static_cast<size_t>(width);
    if (text.size() >= w)
        return text.substr(0, w);
    return std::string(w - text.size(), fill) + text;
}

std::string TrimLeadingChar(char c, const std::string& text)
{
    size_t i = text.find_first_not_of(c);
    return i == std::string::npos ? std::string() : text.substr(i);
}

// Both returns the trimmed text and writes it back into text; a text made only of c becomes empty.
std::string TrimTrailingChar(std::string& text, char c)
{
    size_t i = text.find_last_not_of(c);
    std::string result = i == std::string::npos ? std::string() : text.substr(0, i + 1);
    if (result.size() != text.size())
        text = result;
    return result;
}

// With trim, trailing from characters go before the swap: " 1 2 " with ' ' to '0' gives "0102".
// text is left as it was when the result is empty.
std::string ReplaceChar(std::string& text, char from, char to, bool trim)
{
    std::string result = text;
    if (trim)
        TrimTrailingChar(result, from);
    std::replace(result.begin(), result.end(), from, to);
    if (!result.empty())
        text = result;
    return result;
}

void RemoveChar(char c, std::string& text)
{
    // The search resumes at i itself, because the erase moves the next character into that place.
    for (size_t i = text.find(c); i != std::string::npos; i = text.find(c, i))
        text.erase(i, 1);
}

std::string TextBefore(const std::string& text, const std::string& separator)
{
    size_t i = text.find(separator);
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
    // The GNU form may return its own static text instead of buf, so the returned pointer is what
    // is used.
    const char* text = ::strerror_r(code, buf, sizeof buf);   // GNU form: returns the text
    out.clear();
    // Texts beginning with "Unknown error" count as no text: out stays empty and the result is
    // false.
    if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0)
        return false;
    out = text;
    return !out.empty();
}

std::string ErrorCodeToText(int code)
{
    std::string text;
    GetSystemErrorText(code, text);
    return text;
}

std::string EscapeNetworkText(const std::string& text, BackslashInLog backslash)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        // Control bytes, bytes from 0x7F up and, when Escaped, the backslash become \xHH in upper
        // case: a line feed becomes "\x0A".
        if (b < 0x20 || b >= 0x7F || (b == '\\' && backslash == BackslashInLog::Escaped)) {
            out += "\\x";
            out += Hex[b >> 4];
            out += Hex[b & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string CutNetworkText(const std::string& text, BackslashInLog backslash)
{
    if (text.size() <= LoggedNetworkChars)
        return EscapeNetworkText(text, backslash);
    // The byte count in the suffix is that of the whole text before escaping.
    return EscapeNetworkText(text.substr(0, LoggedNetworkChars), backslash) + "... (" + std::to_string(text.size()) +
           " bytes)";
}
