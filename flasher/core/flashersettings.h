// The flasher's settings record and its file: root + "/Qm48V3DspFlash.48Dsp", section
// "Main Area", keys MainScreenPosX, MainScreenPosY (integers) and DspFlashFn (text).
#pragma once

#include <cstdint>
#include <string>

namespace flasher {

inline constexpr const char* SettingsFileName = "Qm48V3DspFlash.48Dsp";
inline constexpr const char* SettingsSection = "Main Area";

struct rxv2options {
    int32_t MainScreenPosX = 20;
    int32_t MainScreenPosY = 40;
    std::string DspFlashFn;
};

// The settings file in the root folder (RootDir, else the current folder).
std::string SettingsFilePath();

// Writes the file anew with the three keys, in one atomic replace (a crash never leaves half a
// file, and no key of an older version survives). False when it could not be written.
bool SaveFlasherSettings(const rxv2options& options, const std::string& path = SettingsFilePath());
// When the file exists: each key present replaces its value, DspFlashFn only when a file exists
// at the stored path (else it becomes empty); true. Otherwise false and the record stays.
bool LoadFlasherSettings(rxv2options& options, const std::string& path = SettingsFilePath());

}  // namespace flasher
