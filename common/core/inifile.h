// INI helpers with the system-wide conventions (missing key leaves the caller's value,
// "YES"/"NO" booleans, doubles with 9 decimals), on the PrivateProfile engine.
// Contract header: keep these signatures; add freely.
#pragma once

#include <cstdint>
#include <string>

bool IniReadString(const std::string& file, const std::string& section, const std::string& key, std::string& value);
bool IniReadInt(const std::string& file, const std::string& section, const std::string& key, int32_t& value);
bool IniReadIntRadix(const std::string& file, const std::string& section, const std::string& key, int base,
                     uint32_t& value);
bool IniReadDouble(const std::string& file, const std::string& section, const std::string& key, double& value);
bool IniReadBool(const std::string& file, const std::string& section, const std::string& key, bool& value);

bool IniWriteString(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& value);
bool IniWriteInt(const std::string& file, const std::string& section, const std::string& key, int32_t value);
bool IniWriteIntRadix(const std::string& file, const std::string& section, const std::string& key, int base,
                      uint32_t value);
bool IniWriteDouble(const std::string& file, const std::string& section, const std::string& key, double value);
bool IniWriteBool(const std::string& file, const std::string& section, const std::string& key, bool value);
bool IniFlush(const std::string& file);

// Multi-key writers (last-state, setup and port files) use IniDocument: load once, read and
// set many keys with the same conversions as the single-key calls, Commit once (atomic).
