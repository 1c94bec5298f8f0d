// Reading the server options file over the defaults, driven by one table of key descriptors,
// and the time-search flag file that follows AllowCh10TimeSearch.
#include "app/core/serveroptionclass.h"

#include <cstdio>

#include "app/core/hwclienttable.h"
#include "common/core/fileutil.h"
#include "common/core/inifile.h"
#include "platform/paths.h"

// Defined here and declared extern in the header; it holds null until something assigns the
// created object.
serveroptionclass* ServerOptions = nullptr;

namespace {

// The build fails unless the client table's HwClientRowCount equals OptHwClientRows, because the
// simulation and per-card loops below index HwClientShortName by rows 0 to OptHwClientRows-1.
static_assert(HwClientRowCount == OptHwClientRows);

// Each OptionKey keeps only a pointer to one of these literals, so the section names must stay as
// static strings that outlive every table built from them.
constexpr const char* SecDirs = "DIRS";
constexpr const char* SecArk = "ARKDIROPTION";
constexpr const char* SecOps = "OPERATIONS";
constexpr const char* SecStartup = "STARTUP";
constexpr const char* SecSimulation = "HARDWARE SIMULATION";
constexpr const char* SecServerColors = "SERVER COLORS";
constexpr const char* SecHwColors = "HW APP COLORS";
constexpr const char* SecClientColors = "CLIENT COLORS";
constexpr const char* SecGaugeColors = "HW APP RX GAUGE COLORS";
constexpr const char* SecScopeColors = "HW APP SCOPE COLORS";
constexpr const char* SecStripColors = "HW APP QM36 STRIP COLORS";
constexpr const char* SecVesk = "VESK OPTIONS";

// Appends one OptionKey per call to the caller's vector and tags it with the section last given to
// Section. The order of calls is the order in which ReadOptions reads keys and runs steps.
class TableBuilder {
public:
    explicit TableBuilder(std::vector<OptionKey>& table) : table_(table) {}

    // Only the pointer is stored, and it applies to every entry added until the next call to
    // Section.
    void Section(const char* section) { section_ = section; }
    void Text(std::string key, std::string& m, OptRule rule = OptRule::None)
    {
        Add(std::move(key), OptKind::Text, rule, &m);
    }
    void Int(std::string key, int32_t& m, OptRule rule = OptRule::None) { Add(std::move(key), OptKind::Int, rule, &m); }
    void Mask(std::string key, uint32_t& m) { Add(std::move(key), OptKind::Mask, OptRule::None, &m); }
    void Double(std::string key, double& m) { Add(std::move(key), OptKind::Double, OptRule::None, &m); }
    void Bool(std::string key, bool& m) { Add(std::move(key), OptKind::Bool, OptRule::None, &m); }
    // Colours are added as Int kind. ReadOptionKey then reads the uint32_t member through an
    // int32_t pointer, its signed counterpart, and applies the default Int rule: the member
    // changes only when the key is read.
    void Color(std::string key, uint32_t& m) { Add(std::move(key), OptKind::Int, OptRule::None, &m); }
    // A step entry has an empty key and a null target. ReadOptions handles every Step rule before
    // it calls ReadOptionKey, so the null target is never cast or used, and the Bool kind is only
    // filler.
    void Step(OptRule step) { Add(std::string(), OptKind::Bool, step, nullptr); }

private:
    void Add(std::string key, OptKind kind, OptRule rule, void* target)
    {
        table_.push_back(OptionKey{section_, std::move(key), kind, rule, target});
    }

    std::vector<OptionKey>& table_;
    const char* section_ = "";
};

std::string Num(int i) { return std::to_string(i); }

// For each group, adds three keys named group plus " BackgroundColor", " LabelColor" and "
// DataColor", taking the next three colour slots. The index is shared across calls, so ServerMain
// fills slots 0 to 2 and ServerProject fills 3 to 5.
void AddColorGroups(TableBuilder& t, OptionColorBlock& colors, int& index, std::initializer_list<const char*> groups)
{
    for (const char* group : groups) {
        for (const char* part : {" BackgroundColor", " LabelColor", " DataColor"})
            t.Color(std::string(group) + part, colors[index++]);
    }
}

// Adds one key per name and takes one slot each, continuing from the shared index.
void AddColorKeys(TableBuilder& t, OptionColorBlock& colors, int& index, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        t.Color(key, colors[index++]);
}

// Only the mask and the two priority flags come from the file. ProcessorCount and
// SystemAffinityMask keep whatever SetDefaults gave them.
void AddCpuUsage(TableBuilder& t, const char* prefix, CpuUsageInfo& cpu)
{
    const std::string p(prefix);
    t.Mask(p + "ProcessorAffinityMask", cpu.ProcessorAffinityMask);
    t.Bool(p + "PriorityHigh", cpu.PriorityHigh);
    t.Bool(p + "PriorityRealTime", cpu.PriorityRealTime);
}

// The check runs on the path after platform::MapPath, but the caller stores the unmapped text. An
// empty value fails without touching the filesystem.
bool NamesDirectory(const std::string& value) { return !value.empty() && IsDirectory(platform::MapPath(value)); }

// True only for an existing path that is not a directory. An empty value is rejected before any
// mapping or filesystem call.
bool NamesFile(const std::string& value)
{
    if (value.empty())
        return false;
    const std::string path = platform::MapPath(value);
    return PathExists(path) && !IsDirectory(path);
}

}  // namespace

// Each entry holds the address of a member of o, so the table is valid only while o lives. The
// reserve is a sizing hint: the stream-indexed loops depend on MaxStreams, and going past it only
// reallocates.
std::vector<OptionKey> BuildOptionKeyTable(srvoptinfo& o)
{
    std::vector<OptionKey> table;
    table.reserve(1450);
    TableBuilder t(table);

    t.Section(SecDirs);
    t.Text("ServerRootDir", o.ServerRootDir);
    t.Text("ProjectDir", o.ProjectDir);
    t.Text("PDbaseDir", o.PDbaseDir);
    t.Text("ArchiveRootDir", o.ArchiveRootDir);
    t.Text("DumpHardcopyDir", o.DumpHardcopyDir);
    t.Text("MiscUserDir", o.MiscUserDir);
    t.Text("DisplayFilesDir", o.DisplayFilesDir);
    t.Text("Vulm3xProjectFilesDir", o.Vulm3xProjectFilesDir);
    t.Text("DisplayBackgroundsDir", o.DisplayBackgroundsDir);
    t.Text("ClientHardcopyDir", o.ClientHardcopyDir);
    t.Text("FormulaListDir", o.FormulaListDir);
    t.Text("EnumerationsDir", o.EnumerationsDir);
    t.Text("ClientEventLogsDir", o.ClientEventLogsDir);
    t.Text("DisplayArchiveDir", o.DisplayArchiveDir);
    t.Text("ClientFunctionsDir", o.ClientFunctionsDir);
    t.Text("ClientMapDisplaysDir", o.ClientMapDisplaysDir);
    t.Text("ClientWavFilesDir", o.ClientWavFilesDir);

    t.Section(SecArk);
    t.Bool("ArkToRoot", o.ArkToRoot);
    t.Bool("ArkToJulianSub", o.ArkToJulianSub);
    t.Bool("ArkToProjectSub", o.ArkToProjectSub);
    t.Bool("PromptForArkDir", o.PromptForArkDir);
    t.Bool("ArkJulianIsSystem", o.ArkJulianIsSystem);
    t.Bool("ArkJulianIsLocal", o.ArkJulianIsLocal);
    // Runs after both ArkJulian flags are read, so ArkJulianIsSystem always ends as the inverse of
    // ArkJulianIsLocal, whatever its own key said. If ArkJulianIsLocal is absent, its current
    // value is used.
    t.Step(OptRule::StepJulianIsSystem);
    t.Text("ArkPbkDllFn", o.ArkPbkDllFn);
    t.Text("ExportPdbDllFn", o.ExportPdbDllFn);
    // For example, 0 or a missing key becomes 10, while 500 stays 500.
    t.Int("DiskSpaceThresholdMBytes", o.DiskSpaceThresholdMBytes, OptRule::AtLeastOneElseTen);

    t.Section(SecOps);
    t.Bool("AutoNameArkFile", o.AutoNameArkFile);
    t.Text("ArkFilePrefix", o.ArkFilePrefix);
    t.Bool("StartArkOnProjectLoad", o.StartArkOnProjectLoad);
    t.Bool("AutoIncRunNumber", o.AutoIncRunNumber);
    t.Bool("NewFileOnRunNumber", o.NewFileOnRunNumber);
    t.Bool("DisableArchiveDirOverwriteWarning", o.DisableArchiveDirOverwriteWarning);
    t.Bool("LimitArchiveTimePerRun", o.LimitArchiveTimePerRun);
    // ReadOptions handles this rule itself because it also clears LimitArchiveTimePerRun. The
    // entry follows that flag's read, so a missing limit overrides a YES read just before.
    t.Int("AchiveTimeLimitMinutes", o.AchiveTimeLimitMinutes, OptRule::TimeLimit);
    t.Bool("HardcopyFileTypeBmp", o.HardcopyFileTypeBmp);
    t.Bool("PbkDoSupercom", o.PbkDoSupercom);
    t.Bool("NoArchivesServer", o.NoArchivesServer);
    t.Bool("NoAudioServer", o.NoAudioServer);
    t.Bool("NoArchivesClient", o.NoArchivesClient);
    t.Bool("NoAudioClient", o.NoAudioClient);
    // Reads FKeyAry_0 to FKeyAry_9. A key that is absent sets its slot to 0, so no default
    // survives for these once the file is loaded.
    for (int i = 0; i < OptFKeyCount; ++i)
        t.Int("FKeyAry_" + Num(i), o.FKeyAry[i], OptRule::ZeroWhenMissing);
    for (int i = 0; i < OptClassificationCount; ++i) {
        // The colour keys have no underscore before the index; the file has always read so.
        t.Text("UserClassificationStrAry_" + Num(i), o.UserClassificationStrAry[i]);
        t.Int("UserClassificationColorAry" + Num(i), o.UserClassificationColorAry[i]);
        t.Int("UserClassificationTextColorAry" + Num(i), o.UserClassificationTextColorAry[i]);
    }
    t.Bool("PbkContDelay", o.PbkContDelay);
    // The prefix gives keys such as ServerCpuUsageInfo_ProcessorAffinityMask.
    AddCpuUsage(t, "ServerCpuUsageInfo_", o.ServerCpuUsageInfo);
    AddCpuUsage(t, "ClientCpuUsageInfo_", o.ClientCpuUsageInfo);
    t.Bool("ServerEmbAudDefaultOn", o.ServerEmbAudDefaultOn);
    t.Bool("ClientEmbAudDefaultOn", o.ClientEmbAudDefaultOn);
    t.Bool("ServerVideoWindowStayOnTop", o.ServerVideoWindowStayOnTop);
    t.Bool("ServerSoftDecomDoAudio", o.ServerSoftDecomDoAudio);
    t.Bool("ServerSoftDecomDoVideo", o.ServerSoftDecomDoVideo);
    t.Bool("ServerAnnoySoundOffSimulate", o.ServerAnnoySoundOffSimulate);
    t.Bool("ServerBcModeSleep", o.ServerBcModeSleep);
    t.Bool("ServerDisableSpeaker", o.ServerDisableSpeaker);
    t.Text("ServerUserNetVideoAppExeName", o.ServerUserNetVideoAppExeName);
    t.Text("ServerUserNetVideoAppExeOptionsStr", o.ServerUserNetVideoAppExeOptionsStr);
    // Reads ServerHardwareStayOnTopAry_0 to ServerHardwareStayOnTopAry_13.
    for (int i = 0; i < OptHwClientRows; ++i)
        t.Bool("ServerHardwareStayOnTopAry_" + Num(i), o.ServerHardwareStayOnTopAry[i]);
    t.Bool("ClientVideoWindowStayOnTop", o.ClientVideoWindowStayOnTop);
    t.Bool("SoftDecomDoAudio", o.SoftDecomDoAudio);
    t.Bool("SoftDecomDoVideo", o.SoftDecomDoVideo);
    t.Bool("ClientArkDoMatlabFormat", o.ClientArkDoMatlabFormat);
    t.Bool("ClientArkDoVornBinFormat", o.ClientArkDoVornBinFormat);
    t.Bool("UseStringErrorSymbol", o.UseStringErrorSymbol);
    t.Bool("UseBlankOnInvalid", o.UseBlankOnInvalid);
    t.Bool("EnableClientEditPdbase", o.EnableClientEditPdbase);
    t.Bool("ClientUseEditButtonToEditDpy", o.ClientUseEditButtonToEditDpy);
    t.Bool("ClientDisableSpeaker", o.ClientDisableSpeaker);
    t.Text("ClientUserNetVideoAppExeName", o.ClientUserNetVideoAppExeName);
    t.Text("ClientUserNetVideoAppExeOptionsStr", o.ClientUserNetVideoAppExeOptionsStr);
    t.Double("ClientDacMaxRefVoltage", o.ClientDacMaxRefVoltage);
    t.Double("ClientDacMinRefVoltage", o.ClientDacMinRefVoltage);
    t.Bool("ClientArkDecimalFormat", o.ClientArkDecimalFormat);
    t.Bool("DisplayLastHwSetup", o.DisplayLastHwSetup);
    t.Bool("DpyArchiveBumpFn", o.DpyArchiveBumpFn);
    t.Bool("ArchiveIndiviualTimestamps", o.ArchiveIndiviualTimestamps);
    t.Bool("AllowMasterShutdownServer", o.AllowMasterShutdownServer);
    t.Bool("AllowMasterShutdownClient", o.AllowMasterShutdownClient);
    t.Bool("UseStaleDataFlag", o.UseStaleDataFlag);
    t.Bool("AlwaysLoadProject", o.AlwaysLoadProject);
    t.Bool("ServerCloseAlert", o.ServerCloseAlert);
    t.Double("RxDeviationPctWarningMax", o.RxDeviationPctWarningMax);
    t.Double("RxDeviationPctWarningMin", o.RxDeviationPctWarningMin);
    t.Double("RxSignalStrengthWarningMax", o.RxSignalStrengthWarningMax);
    t.Double("RxSignalStrengthWarningMin", o.RxSignalStrengthWarningMin);
    t.Int("RxStatusSampleRateHz", o.RxStatusSampleRateHz);
    t.Int("RxRssiStripSamples", o.RxRssiStripSamples);
    for (int i = 0; i < OptInputTextCount; ++i) {
        // A present but empty value keeps the current text, and so does an absent key.
        t.Text("BitsyncInput_" + Num(i), o.BitsyncInput[i], OptRule::NonEmptyText);
        t.Text("Qm63Input_" + Num(i), o.Qm63Input[i], OptRule::NonEmptyText);
        t.Text("Qm31BitsyncInput_" + Num(i), o.Qm31BitsyncInput[i], OptRule::NonEmptyText);
    }
    t.Bool("StartQm63P2InBertMode", o.StartQm63P2InBertMode);
    t.Bool("ScopeControlSliderBottom", o.ScopeControlSliderBottom);
    t.Bool("ScopeControlSliderScope", o.ScopeControlSliderScope);
    t.Bool("ScopeControlKnob", o.ScopeControlKnob);
    t.Bool("ScopeControlSliderKnob", o.ScopeControlSliderKnob);
    t.Bool("Qm52QuickReactMode", o.Qm52QuickReactMode);
    t.Bool("TimeMergeMultStreamsPbk", o.TimeMergeMultStreamsPbk);
    t.Bool("AllowCh10TimeSearch", o.AllowCh10TimeSearch);
    // Placed right after AllowCh10TimeSearch, so the flag file on disk follows the value just
    // read. It is created or deleted on every load that reaches this point.
    t.Step(OptRule::StepTimeSearchFlag);
    // An absent key leaves the member alone. A present key that names no existing file clears the
    // member to empty.
    t.Text("AuxDeviceInputFn", o.AuxDeviceInputFn, OptRule::ExistingFileElseEmpty);
    t.Text("AuxNsDeviceInputFn", o.AuxNsDeviceInputFn, OptRule::ExistingFileElseEmpty);
    t.Text("Bz386DeviceInputFn", o.Bz386DeviceInputFn, OptRule::ExistingFileElseEmpty);

    t.Section(SecStartup);
    t.Bool("LoadLastProject", o.LoadLastProject);
    t.Bool("StartClient", o.StartClient);
    t.Bool("AutoLaunchCh8BusMonitorClient", o.AutoLaunchCh8BusMonitorClient);
    t.Bool("AutoShowMasterShutdownClient", o.AutoShowMasterShutdownClient);
    t.Bool("LoadLastDpyPage", o.LoadLastDpyPage);
    t.Bool("LoadLastDpyList", o.LoadLastDpyList);
    t.Bool("LoadLastDpyGroup", o.LoadLastDpyGroup);
    t.Bool("RemPageSizePos", o.RemPageSizePos);

    t.Section(SecSimulation);
    for (int r = 0; r < OptHwClientRows; ++r)
        t.Int(HwClientShortName[r], o.HardwareSimulation[r], OptRule::ClampOneToEight);

    // c runs through the whole colour block across six sections. Slots are assigned by position,
    // so the group and key lists must follow the optcolor order: 15 server, 12 device, 15 client,
    // 6 gauge, 8 scope and 5 strip keys fill slots 0 to 60.
    int c = 0;
    t.Section(SecServerColors);
    AddColorGroups(t, o.OptionColors, c,
                   {"ServerMain", "ServerProject", "ServerStatus", "ServerConfigure", "ServerSetup"});
    t.Section(SecHwColors);
    AddColorGroups(t, o.OptionColors, c, {"DeviceMain", "DeviceStatus", "DeviceConfigure", "DeviceSetup"});
    t.Section(SecClientColors);
    AddColorGroups(t, o.OptionColors, c,
                   {"ClientMain", "ClientProject", "ClientStatus", "ClientConfigure", "ClientDpySetup"});
    // Runs after the client colour keys are read, so anything CopyServerColorsToClient writes
    // replaces those values. The later gauge, scope and strip slots are read afterwards and are
    // not affected.
    t.Step(OptRule::StepCopyClientColors);
    t.Section(SecGaugeColors);
    AddColorKeys(t, o.OptionColors, c,
                 {"GaugeBackgroundColor", "GaugeDataColor", "MaxDeviationColor", "MinDeviationColor",
                  "MaxStrengthColor", "MinStrengthColor"});
    t.Section(SecScopeColors);
    AddColorKeys(t, o.OptionColors, c,
                 {"ScopeControlPanelColor", "DataBarBackgroundColor", "DataBarLabelsColor", "ScopeBackgroundColor",
                  "GridColor", "TraceColor", "Marker1Color", "Marker2Color"});
    t.Section(SecStripColors);
    AddColorKeys(t, o.OptionColors, c,
                 {"StripCh1Color", "StripCh2Color", "StripChSelColor", "StripChInvalidColor", "StripBackColor"});

    // The server writes these into the strip-colour section, so they are read from it.
    t.Text("ServerAvRootDir", o.ServerAvRootDir, OptRule::ExistingDir);
    // ExistingDir keeps the default unless the value names an existing directory once mapped.
    t.Text("ClientAvRootDir", o.ClientAvRootDir, OptRule::ExistingDir);
    t.Int("ServerAvRecCoupling", o.ServerAvRecCoupling);
    for (int r = 0; r < OptHwClientRows; ++r) {
        for (int n = 0; n < OptStreamsPerClient; ++n) {
            // For n = 0 the prefix is the row's short name followed by "_Card 1". Cards are
            // numbered from 1 in the key while the arrays are indexed from 0.
            const std::string p = std::string(HwClientShortName[r]) + "_" + "Card " + Num(n + 1);
            t.Int(p + "_AnalScreenPosX", o.AnalScreenPosX[r][n]);
            t.Int(p + "_AnalScreenPosY", o.AnalScreenPosY[r][n]);
            t.Bool(p + "_AnalScreenVisible", o.AnalScreenVisible[r][n]);
            t.Bool(p + "_WantCrc", o.WantCrc[r][n]);
            t.Bool(p + "_DoCrc32", o.DoCrc32[r][n]);
            t.Int(p + "_CrcWordStart", o.CrcWordStart[r][n]);
            t.Bool(p + "_UseCharStrCrc", o.UseCharStrCrc[r][n]);
            t.Bool(p + "_UsePcmCrcWords", o.UsePcmCrcWords[r][n]);
            // Mask kind, so the fill value is parsed as base 16.
            t.Mask(p + "_CrcWordFillValue", o.CrcWordFillValue[r][n]);
        }
    }
    for (int n = 0; n < OptStreamsPerClient; ++n) {
        // Gives keys such as "Stream 1_BertScreenPosX". Streams are numbered from 1, with no
        // client row.
        const std::string p = "Stream " + Num(n + 1);
        t.Int(p + "_BertScreenPosX", o.BertScreenPosX[n]);
        t.Int(p + "_BertScreenPosY", o.BertScreenPosY[n]);
        t.Bool(p + "_BertWasVisible", o.BertWasVisible[n]);
        t.Double(p + "_BertTheshholdSettingGreen", o.BertTheshholdSettingGreen[n]);
        t.Double(p + "_BertTheshholdSettingYellow", o.BertTheshholdSettingYellow[n]);
        t.Int(p + "_BertUserBitRate", o.BertUserBitRate[n]);
        t.Int(p + "_BertUserLockWindow", o.BertUserLockWindow[n]);
        t.Double(p + "_BertUserAvgPeriod", o.BertUserAvgPeriod[n]);
        t.Int(p + "_BertPrnType", o.BertPrnType[n]);
    }

    veskoptstruct& v = o.VeskOptions;
    t.Section(SecVesk);
    t.Text("VornArchiveRootDir", v.VornArchiveRootDir, OptRule::ExistingDir);
    t.Text("ArkPbkDllDir", v.ArkPbkDllDir, OptRule::ExistingDir);
    t.Text("ProcessListsDir", v.ProcessListsDir, OptRule::ExistingDir);
    t.Text("EnumerationFileDir", v.EnumerationFileDir, OptRule::ExistingDir);
    t.Bool("ReportsToArchiveDir", v.ReportsToArchiveDir);
    t.Bool("ReportsToDefaultDir", v.ReportsToDefaultDir);
    t.Bool("ReportsToPromptDir", v.ReportsToPromptDir);
    // This ArkPbkDllFn is a separate key from the one in ARKDIROPTION and fills the VESK record.
    // It is taken only when it names an existing file.
    t.Text("ArkPbkDllFn", v.ArkPbkDllFn, OptRule::ExistingFile);
    t.Int("LineHeaderType", v.LineHeaderType);
    t.Int("ColDelimeter", v.ColDelimeter);
    t.Bool("RemoveHeaderTrailer", v.RemoveHeaderTrailer);
    t.Bool("DoOutputBumpFn", v.DoOutputBumpFn);
    t.Bool("DoSoftDecomSupercomProcessing", v.DoSoftDecomSupercomProcessing);
    t.Bool("UseStringErrorSymbol", v.UseStringErrorSymbol);
    t.Bool("IntervalProcessOnFrameStartOnly", v.IntervalProcessOnFrameStartOnly);
    t.Bool("DisableSpeaker", v.DisableSpeaker);
    t.Bool("DoOutputStaleData", v.DoOutputStaleData);
    t.Bool("DoMatlabFormat", v.DoMatlabFormat);
    t.Bool("DoOscMatlabFormat", v.DoOscMatlabFormat);
    t.Bool("DoVeskBinFormat", v.DoVeskBinFormat);
    t.Bool("DoVeskAsciiFormat", v.DoVeskAsciiFormat);
    t.Bool("TimeFormatDecimal", v.TimeFormatDecimal);
    t.Bool("WantsTimeHack", v.WantsTimeHack);
    return table;
}

// Members are initialised in declaration order, so OptionsFilePath is built before ReadOptions
// needs it. srvoptinfo{} value-initialises every field, and the three Write flags start false.
serveroptionclass::serveroptionclass(bool serverSide)
    : OptionsFilePath(std::string(RootDir) + OptionsFileFolder + OptionsFileName),
      ServerSide(serverSide),
      srvoptinfo{},
      WriteAuxDeviceInputFn(false),
      WriteAuxNsDeviceInputFn(false),
      WriteBz386DeviceInputFn(false)
{
    // Defaults come first and the file is laid over them, so an absent key keeps its default. The
    // exceptions are the rules that force a value when a key is missing: ZeroWhenMissing,
    // AtLeastOneElseTen and TimeLimit.
    SetDefaults();
    ReadOptions();
}

namespace {

// Reads one key through the type's INI conversion and applies its rule. The document is
// parsed once for the whole file (some 1,400 keys).
void ReadOptionKey(const IniDocument& ini, const OptionKey& k)
{
    switch (k.Kind) {
    case OptKind::Text: {
        auto& member = *static_cast<std::string*>(k.Target);
        std::string value;
        // An absent or unreadable text key returns at once, so no text rule ever runs on it.
        if (!ini.ReadString(k.Section, k.Key, value))
            return;
        switch (k.Rule) {
        case OptRule::NonEmptyText:
            if (!value.empty())
                member = value;
            break;
        case OptRule::ExistingDir:
            if (NamesDirectory(value))
                member = value;
            break;
        case OptRule::ExistingFile:
            if (NamesFile(value))
                member = value;
            break;
        case OptRule::ExistingFileElseEmpty:
            // For example, a value naming a file that does not exist leaves the member as "", not
            // the default.
            member = NamesFile(value) ? value : std::string();
            break;
        default:
            member = value;
            break;
        }
        return;
    }
    case OptKind::Int: {
        auto& member = *static_cast<int32_t*>(k.Target);
        // value starts from the member, so the default case and ClampOneToEight can leave the
        // member unchanged when read is false.
        int32_t value = member;
        const bool read = ini.ReadInt(k.Section, k.Key, value);
        switch (k.Rule) {
        case OptRule::AtLeastOneElseTen:
            member = (read && value >= 1) ? value : 10;
            break;
        case OptRule::ZeroWhenMissing:
            member = read ? value : 0;
            break;
        case OptRule::ClampOneToEight:
            if (read)
                member = value < 1 ? 1 : (value > 8 ? 8 : value);
            break;
        default:
            if (read)
                member = value;
            break;
        }
        return;
    }
    case OptKind::Mask:
        // The result flag is not checked, so no rule can apply to Mask, Double or Bool keys; each
        // conversion writes straight into its member.
        ini.ReadIntRadix(k.Section, k.Key, 16, *static_cast<uint32_t*>(k.Target));
        return;
    case OptKind::Double:
        ini.ReadDouble(k.Section, k.Key, *static_cast<double*>(k.Target));
        return;
    case OptKind::Bool:
        ini.ReadBool(k.Section, k.Key, *static_cast<bool*>(k.Target));
        return;
    }
}

}  // namespace

void serveroptionclass::ReadOptions()
{
    // The working directory is set to RootDir even when no file exists, so any relative path met
    // by the later checks resolves against it.
    ChangeDriveAndDir(RootDir);
    // With no file, or one that fails to load, the function returns with every default intact. No
    // step runs, so the flag file is left as it is and ArkJulianIsSystem keeps its default.
    if (!PathExists(OptionsFilePath))
        return;
    IniDocument ini;
    if (!ini.Load(OptionsFilePath))
        return;

    // The temporary table lives for the whole loop, and its targets point into this object's
    // record. Entries are visited in building order, which is what keeps each step after the keys
    // it depends on.
    for (const OptionKey& k : BuildOptionKeyTable(srvoptinfo)) {
        switch (k.Rule) {
        case OptRule::StepJulianIsSystem:
            srvoptinfo.ArkJulianIsSystem = !srvoptinfo.ArkJulianIsLocal;
            break;
        case OptRule::StepCopyClientColors:
            CopyServerColorsToClient();
            break;
        case OptRule::StepTimeSearchFlag:
            UpdateTimeSearchFlagFile(srvoptinfo.AllowCh10TimeSearch);
            break;
        case OptRule::TimeLimit: {
            int32_t minutes = 0;
            // The minutes are taken as read, with no lower bound.
            if (ini.ReadInt(k.Section, k.Key, minutes)) {
                srvoptinfo.AchiveTimeLimitMinutes = minutes;
            } else {
                // A missing or unreadable limit turns per-run limiting off as well, overriding the
                // flag read earlier.
                srvoptinfo.AchiveTimeLimitMinutes = 0;
                srvoptinfo.LimitArchiveTimePerRun = false;
            }
            break;
        }
        default:
            ReadOptionKey(ini, k);
            break;
        }
    }
}

void serveroptionclass::UpdateTimeSearchFlagFile(bool allowed)
{
    ChangeDriveAndDir(RootDir);
    // The flag file sits directly in RootDir, beside the SYSTEM folder rather than in it.
    const std::string path = std::string(RootDir) + "/" + TimeSearchFlagFileName;
    if (allowed) {
        // When time search is allowed, the flag file is removed. The result of std::remove is not
        // checked.
        if (PathExists(path))
            std::remove(path.c_str());
        return;
    }
    // Its presence is the signal; the text has no line end. Failures are not reported.
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fputs(TimeSearchFlagFileText, f);
        std::fclose(f);
    }
}
