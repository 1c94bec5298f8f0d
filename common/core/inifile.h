// INI helpers with the system-wide conventions (missing key leaves the caller's value,
// "YES"/"NO" booleans, doubles with 9 decimals), on the PrivateProfile engine.
// Files written with them move between stations and programs: keep these signatures and
// conventions, add freely.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/privateprofile.h"

// The default the readers ask for: a key that returns it (or stores it) reads as missing.
inline constexpr char IniMissingMarker[] = "BOGUS SECTION or KEY";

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
class IniDocument {
public:
    // True when the file exists and was read; a missing file gives an empty document that
    // Commit creates.
    bool Load(const std::string& path);
    // An empty document for a file that CommitReplacing writes anew; the old file is not read.
    void StartNew(const std::string& path);

    // Sections and keys are views: the multi-key files name hundreds of keys, most of them
    // built once or literal.
    bool ReadString(std::string_view section, std::string_view key, std::string& value) const;
    bool ReadInt(std::string_view section, std::string_view key, int32_t& value) const;
    bool ReadIntRadix(std::string_view section, std::string_view key, int base, uint32_t& value) const;
    bool ReadDouble(std::string_view section, std::string_view key, double& value) const;
    bool ReadBool(std::string_view section, std::string_view key, bool& value) const;

    // Set in the document only; false when the texts cannot be stored (a line break, a NUL,
    // '=' in a key, ']' in a section).
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteInt(std::string_view section, std::string_view key, int32_t value);
    bool WriteIntRadix(std::string_view section, std::string_view key, int base, uint32_t value);
    bool WriteDouble(std::string_view section, std::string_view key, double value);
    bool WriteBool(std::string_view section, std::string_view key, bool value);

    // Applies the keys written here to the file as it then stands, atomically; true when done.
    bool Commit();
    // Replaces the file, atomically, with only the keys written here (files written anew whole).
    bool CommitReplacing();

private:
    platform::ProfileDocument document_;
};

// The value texts of the writers, shared by the single-key calls and IniDocument.
std::string IniIntText(int32_t value);
std::string IniIntRadixText(int base, uint32_t value);
std::string IniDoubleText(double value);
