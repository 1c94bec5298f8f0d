/*
 * Stores the flasher's window corner and chosen DSP image path in an ini file and reads them back.
 * Saving builds the document from nothing before committing it, and loading overwrites only fields
 * whose keys read successfully, so missing keys leave the record's defaults in place.
 */
#include "flasher/core/flashersettings.h"

#include "common/core/fileutil.h"
#include "common/core/inifile.h"

namespace flasher {

std::string SettingsFilePath() { return RootDirOrCurrent() + "/" + SettingsFileName; }

bool SaveFlasherSettings(const rxv2options& options, const std::string& path)
{
    IniDocument doc;
    doc.StartNew(path);
    doc.WriteInt(SettingsSection, "MainScreenPosX", options.MainScreenPosX);
    doc.WriteInt(SettingsSection, "MainScreenPosY", options.MainScreenPosY);
    doc.WriteString(SettingsSection, "DspFlashFn", options.DspFlashFn);
    return doc.CommitReplacing();
}

bool LoadFlasherSettings(rxv2options& options, const std::string& path)
{
    if (!PathExists(path))
        return false;
    IniDocument doc;
    doc.Load(path);
    // One variable serves both integer reads; each read's own result decides whether it is copied,
    // so a leftover X value is never taken as Y.
    int32_t value = 0;
    if (doc.ReadInt(SettingsSection, "MainScreenPosX", value))
        options.MainScreenPosX = value;
    if (doc.ReadInt(SettingsSection, "MainScreenPosY", value))
        options.MainScreenPosY = value;
    std::string file;
    options.DspFlashFn = doc.ReadString(SettingsSection, "DspFlashFn", file) && PathExists(file) ? file : "";
    return true;
}

}  // namespace flasher
