/*
 * Parses and checks IPv4 address texts, and finds the station's host name and own address for
 * display. ParseIpv4Address takes the loose classic forms, ParseDottedDecimalIpv4 only the strict
 * four-number form, and IsValidIpAddress builds on the loose parser. The lookups go through a
 * NetLookup of function pointers, so GetOwnIpAddressFrom can be driven by fixed answers;
 * SystemNetLookup binds the platform calls. Failures come back as Windows Sockets error texts for
 * the operator, and the start-up and clean-up calls around each lookup do nothing.
 */
#include "common/core/ipv4.h"

#include "platform/netinfo.h"

#include <cstring>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only called on a character IsHexDigit accepted; OR-ing 0x20 folds 'A'..'F' onto 'a'..'f', so 'B'
// and 'b' both give 11.
int HexValue(char c) { return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

std::string DottedText(const uint8_t bytes[4])
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i)
            text += '.';
        text += std::to_string(static_cast<unsigned>(bytes[i]));
    }
    return text;
}

}  // namespace

bool ParseIpv4Address(const std::string& text, uint32_t& value)
{
    uint64_t parts[4];
    int count = 0;
    size_t i = 0;
    const size_t n = text.size();
    for (;;) {
        if (i >= n || !IsDigit(text[i]))
            return false;
        uint64_t v = 0;
        int base = 10;
        // A leading 0 picks the radix: "0x1f" is hexadecimal, "017" octal (15), and a lone "0" is
        // an octal zero.
        if (text[i] == '0') {
            ++i;
            if (i < n && (text[i] == 'x' || text[i] == 'X')) {
                base = 16;
                ++i;
                if (i >= n || !IsHexDigit(text[i]))
                    return false;  // "0x" without a digit is no number
            } else {
                base = 8;
            }
        }
        while (i < n) {
            const char c = text[i];
            int d;
            if (base == 16 && IsHexDigit(c))
                d = HexValue(c);
            else if (IsDigit(c) && (base != 8 || c < '8'))
                d = c - '0';
            else if (base == 8 && IsDigit(c))
                return false;  // 8 or 9 in an octal part
            else
                break;
            v = v * base + d;
            // Checked after every digit, so the 64-bit accumulator never wraps and no part can
            // exceed 32 bits.
            if (v > 0xFFFFFFFFull)
                return false;
            ++i;
        }
        parts[count++] = v;
        if (i < n && text[i] == '.') {
            // A fifth part is refused here rather than written past the end of parts.
            if (count == 4)
                return false;
            ++i;
            continue;
        }
        break;
    }
    if (i != n)
        return false;  // trailing text, blanks included
    uint64_t result = 0;
    switch (count) {
    case 1:
        result = parts[0];
        break;
    case 2:
        if (parts[0] > 0xFF || parts[1] > 0xFFFFFF)
            return false;
        result = (parts[0] << 24) | parts[1];
        break;
    case 3:
        if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF)
            return false;
        result = (parts[0] << 24) | (parts[1] << 16) | parts[2];
        break;
    default:
        for (int p = 0; p < 4; ++p)
            if (parts[p] > 0xFF)
                return false;
        result = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
        break;
    }
    value = static_cast<uint32_t>(result);
    return true;
}

bool ParseDottedDecimalIpv4(const std::string& text, uint32_t& value)
{
    uint32_t result = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
        const size_t first = i;
        uint32_t v = 0;
        // At most three digits are read, so "1000" stops at 100 and then fails on the '0' where a
        // '.' must stand.
        while (i < text.size() && IsDigit(text[i]) && i - first < 3)
            v = v * 10 + static_cast<uint32_t>(text[i++] - '0');
        const size_t digits = i - first;
        // "0" alone is a valid part; "00" and "010" are refused by the leading-zero test.
        if (digits == 0 || v > 255 || (digits > 1 && text[first] == '0'))
            return false;
        result = (result << 8) | v;
    }
    if (i != text.size())
        return false;
    value = result;
    return true;
}

bool IsValidIpAddress(const std::string& text)
{
    // Checked first because ParseIpv4Address accepts this text too, but its value is refused below
    // together with every other spelling of it, such as "0xFFFFFFFF".
    if (text == "255.255.255.255")
        return true;
    uint32_t value = 0;
    return ParseIpv4Address(text, value) && value != 0xFFFFFFFFu;
}

void WinSockStartup() {}
void WinSockCleanup() {}

std::string WinSockErrorText(int code)
{
    switch (code) {
    case 10004: return "The (blocking) call was canceled using WSACancelBlockingCall.";
    case 10036: return "A blocking Windows Sockets operation is in progress.";
    case 10050: return "The Windows Sockets implementation has detected that the network subsystem has failed.";
    case 10093: return "A successful WSAStartup must occur before using this function.";
    case 11001: return "Authoritative Answer Host not found.";
    case 11002: return "Non-Authoritative Host not found, or SERVERFAIL.";
    case 11003: return "Nonrecoverable errors: FORMERR, REFUSED, NOTIMP.";
    case 11004: return "Valid name, no data record of requested type.";
    default: return "Unk Error";
    }
}

NetLookup SystemNetLookup()
{
    return NetLookup{&platform::HostName, &platform::LookUpIpv4, &platform::FirstInterfaceIpv4};
}

bool GetHostNameTextFrom(const NetLookup& net, std::string& text)
{
    WinSockStartup();
    text.clear();
    int error = 0;
    std::string name;
    const bool ok = net.HostName(name, error);
    if (ok) {
        text = name;
    } else {
        // Only these codes get a text; for any other failure text stays empty after the clear
        // above.
        switch (error) {
        case 10014: text = "The namelen parameter is too small."; break;
        case 10036:
        case 10050:
        case 10093: text = WinSockErrorText(error); break;
        default: break;
        }
    }
    WinSockCleanup();
    return ok;
}

bool GetHostNameText(std::string& text) { return GetHostNameTextFrom(SystemNetLookup(), text); }

bool GetOwnIpAddressFrom(const NetLookup& net, std::string& addressText, std::string& hostName,
                         uint8_t bytes[4])
{
    // On failure hostName holds the error text, if any, which also becomes the address text.
    if (!GetHostNameTextFrom(net, hostName)) {
        addressText = hostName;
        return false;
    }
    WinSockStartup();
    uint8_t looked[4] = {0, 0, 0, 0};
    int error = 0;
    const bool found = net.LookUpIpv4(hostName, looked, error);
    WinSockCleanup();
    // Linux hosts often map their own name to a loopback address (or not at all), where the
    // Windows lookup gives the station's own network address; the interface list gives that.
    uint8_t chosen[4];
    // Choice order: a looked-up address outside 127.x.x.x, then the first interface address, then
    // the loopback address looked up, and only when none exists the lookup's error text.
    if (found && looked[0] != 127) {
        std::memcpy(chosen, looked, 4);
    } else if (net.FirstInterfaceIpv4(chosen)) {
    } else if (found) {
        std::memcpy(chosen, looked, 4);
    } else {
        addressText = WinSockErrorText(error);
        return false;
    }
    std::memcpy(bytes, chosen, 4);
    addressText = DottedText(chosen);
    return true;
}

bool GetOwnIpAddress(std::string& addressText, std::string& hostName, uint8_t bytes[4])
{
    return GetOwnIpAddressFrom(SystemNetLookup(), addressText, hostName, bytes);
}
