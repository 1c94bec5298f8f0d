// The test client's settings file "TestQm48V3Cfg.cfg" in the start-up folder: the server's
// address and port, read once at start and written at close and after an accepted dialog.
#pragma once

#include <cstdint>
#include <string>

inline constexpr char ClientConfigFileName[] = "TestQm48V3Cfg.cfg";
inline constexpr char ClientConfigSection[] = "TCP INFO";
inline constexpr char KeyServerIpAddress[] = "ServerIpAddress";
inline constexpr char KeyServerIpPort[] = "ServerIpPort";

// A private address, so a fresh client never aims at a machine on the open network.
inline constexpr char DefaultServerAddress[] = "192.168.1.100";
inline constexpr int32_t DefaultServerPort = 13000;
// Longest host name the resolver takes; a longer text cannot name a server.
inline constexpr size_t MaxServerAddressChars = 253;

struct ClientSettings {
    std::string ServerAddress = DefaultServerAddress;
    int32_t ServerPort = DefaultServerPort;
};

std::string ClientConfigPath(const std::string& rootDir);

// A missing, unreadable or out-of-range key keeps the value it has (an out-of-range one is logged).
void LoadClientConfig(const std::string& path, ClientSettings& settings);
// Written whole through a temporary file, so a crash never leaves half a file.
bool SaveClientConfig(const std::string& path, const ClientSettings& settings);
