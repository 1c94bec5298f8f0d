// Host name and IPv4 facts of this computer, with failures given as Windows Sockets error
// numbers, which the callers' texts are keyed by.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Windows Sockets error numbers that the POSIX failures map to.
inline constexpr int WsaEFault = 10014;
inline constexpr int WsaENetDown = 10050;
inline constexpr int WsaHostNotFound = 11001;
inline constexpr int WsaTryAgain = 11002;
inline constexpr int WsaNoRecovery = 11003;
inline constexpr int WsaNoData = 11004;

// This computer's host name (at most 511 characters). False with wsaError set on failure.
bool HostName(std::string& name, int& wsaError);

// First IPv4 address of a host name lookup, bytes in network order. False with wsaError set.
bool LookUpIpv4(const std::string& host, uint8_t bytes[4], int& wsaError);

// First IPv4 address of an interface that is up and not loopback, bytes in network order.
bool FirstInterfaceIpv4(uint8_t bytes[4]);

// The getaddrinfo result code as a Windows Sockets error number (0 when none fits).
int GaiErrorToWsa(int gaiError);

}  // namespace platform
