/*
 * Checks the text of a network dialog's field and stores it only when it passes; each Take
 * function gives empty text on success and the refusal message otherwise, leaving the stored value
 * untouched.
 */
#include "common/core/netconfig.h"

#include "common/core/formatting.h"
#include "common/core/ipv4.h"

namespace netconfig {

std::string PortText(int32_t port) { return FormatFixed(5, 0, port); }

std::string TakeIpAddress(const std::string& text, std::string& address)
{
    if (!IsValidIpAddress(text))
        return InvalidAddressText;
    address = text;
    return {};
}

std::string TakeAllowedAddress(const std::string& text, std::string& address)
{
    uint32_t value = 0;
    if (!ParseDottedDecimalIpv4(text, value))
        return InvalidAddressText;
    address = text;
    return {};
}

std::string TakePort(const std::string& text, int32_t& port)
{
    int32_t value = 0;
    // "0" and "65535" fall outside 1 to MaxPort and are refused like text that is no number.
    if (!TextToInt(text, value) || !IsValidPort(value))
        return InvalidPortText;
    port = value;
    return {};
}

}  // namespace netconfig
