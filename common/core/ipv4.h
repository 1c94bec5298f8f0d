// Host name and IPv4 functions that need no connection, with the Windows Sockets error texts
// on failure (the network settings and the test client show them to the operator).
#pragma once

#include <cstdint>
#include <string>

// A dotted IPv4 address as the classic conversion reads it: one to four parts, each decimal,
// octal (leading 0) or hexadecimal (0x); the last part fills the remaining bytes. The whole
// text must be the address: trailing blanks or text are refused. Value in host byte order.
bool ParseIpv4Address(const std::string& text, uint32_t& value);

// Only the form a reader takes for what it is: four decimal numbers 0..255 joined by ".", with
// no leading zeros, signs or blanks ("10.0.0.1", not "010.0.0.1", "0x0a.0.0.1" or "10.1").
// Value in host byte order.
bool ParseDottedDecimalIpv4(const std::string& text, uint32_t& value);

// True for "255.255.255.255" and every other text the conversion accepts whose value is not
// 255.255.255.255 (that value doubles as the conversion's error result).
bool IsValidIpAddress(const std::string& text);

bool GetHostNameText(std::string& text);
bool GetOwnIpAddress(std::string& addressText, std::string& hostName, uint8_t bytes[4]);
std::string WinSockErrorText(int code);

// Kept for the call shape of the callers; there is no sockets library to start here.
void WinSockStartup();
void WinSockCleanup();

// Where GetOwnIpAddress gets its facts; tests give fixed ones.
struct NetLookup {
    bool (*HostName)(std::string& name, int& wsaError);
    bool (*LookUpIpv4)(const std::string& host, uint8_t bytes[4], int& wsaError);
    bool (*FirstInterfaceIpv4)(uint8_t bytes[4]);
};
NetLookup SystemNetLookup();
bool GetHostNameTextFrom(const NetLookup& net, std::string& text);
bool GetOwnIpAddressFrom(const NetLookup& net, std::string& addressText, std::string& hostName,
                         uint8_t bytes[4]);
