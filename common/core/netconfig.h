// The address and port entries of the "Network Configure" dialogs of Qm48V3 and the test client:
// their caption, the checks each entry passes and the texts of a refusal. Each dialog keeps its
// own way of telling a refusal.
#pragma once

#include <cstdint>
#include <string>

namespace netconfig {

inline constexpr char Caption[] = "Network Configure";
inline constexpr char InvalidAddressText[] = "Invalid Net Dot Notation, IP Address will not change";
inline constexpr char InvalidPortText[] = "Invalid IP Port, IP Port will not change";
inline constexpr int32_t MaxPort = 65534;

// The ports remote control may use, in the dialogs and where a settings file gives one.
constexpr bool IsValidPort(int32_t port) { return port > 0 && port <= MaxPort; }

// The port field's text when a dialog opens.
std::string PortText(int32_t port);

// Each takes a field's text: a valid entry replaces the value and gives an empty text; a refused
// one leaves the value as it is and gives the message to show.
std::string TakeIpAddress(const std::string& text, std::string& address);
// The address remote control lets in: only the plain dotted-decimal form, which the listener
// compares by value, so the text the operator reads is the address let in.
std::string TakeAllowedAddress(const std::string& text, std::string& address);
std::string TakePort(const std::string& text, int32_t& port);

}  // namespace netconfig
