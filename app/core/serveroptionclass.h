// The data-processing server's options file "Server8xOptions.Opt", shared by the server and all
// its hardware and display clients. This program reads every key into one record so the whole
// file is held, but uses only a handful (status rate, strip chart, thresholds, colours, panels).
// The program never writes this file: the server owns it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "receiver/systemlimits.h"

// Rows of the server's hardware-client table and streams per client, as the file's indexed
// keys count them.
inline constexpr int OptHwClientRows = 14;
inline constexpr int OptStreamsPerClient = MaxStreams;   // the options file keeps one entry per stream
inline constexpr int OptFKeyCount = 10;
inline constexpr int OptClassificationCount = 13;
inline constexpr int OptInputTextCount = 16;
inline constexpr int OptionColorCount = 61;

inline constexpr const char* OptionsFileFolder = "/SYSTEM/OPTIONS/";
inline constexpr const char* OptionsFileName = "Server8xOptions.Opt";
inline constexpr const char* TimeSearchFlagFileName = "DontAllowTimeSearch.Flg";
inline constexpr const char* TimeSearchFlagFileText =
    "If this file exists, chapter 10 will not allow you to search on time stamps";

// Indexes of the 61-colour block, in the key order of the file's colour sections.
namespace optcolor {
enum Index : int {
    ServerMainBackgroundColor, ServerMainLabelColor, ServerMainDataColor,
    ServerProjectBackgroundColor, ServerProjectLabelColor, ServerProjectDataColor,
    ServerStatusBackgroundColor, ServerStatusLabelColor, ServerStatusDataColor,
    ServerConfigureBackgroundColor, ServerConfigureLabelColor, ServerConfigureDataColor,
    ServerSetupBackgroundColor, ServerSetupLabelColor, ServerSetupDataColor,
    DeviceMainBackgroundColor, DeviceMainLabelColor, DeviceMainDataColor,
    DeviceStatusBackgroundColor, DeviceStatusLabelColor, DeviceStatusDataColor,
    DeviceConfigureBackgroundColor, DeviceConfigureLabelColor, DeviceConfigureDataColor,
    DeviceSetupBackgroundColor, DeviceSetupLabelColor, DeviceSetupDataColor,
    ClientMainBackgroundColor, ClientMainLabelColor, ClientMainDataColor,
    ClientProjectBackgroundColor, ClientProjectLabelColor, ClientProjectDataColor,
    ClientStatusBackgroundColor, ClientStatusLabelColor, ClientStatusDataColor,
    ClientConfigureBackgroundColor, ClientConfigureLabelColor, ClientConfigureDataColor,
    ClientDpySetupBackgroundColor, ClientDpySetupLabelColor, ClientDpySetupDataColor,
    GaugeBackgroundColor, GaugeDataColor, MaxDeviationColor, MinDeviationColor, MaxStrengthColor,
    MinStrengthColor,
    ScopeControlPanelColor, DataBarBackgroundColor, DataBarLabelsColor, ScopeBackgroundColor, GridColor,
    TraceColor, Marker1Color, Marker2Color,
    StripCh1Color, StripCh2Color, StripChSelColor, StripChInvalidColor, StripBackColor,
    Count
};
static_assert(Count == OptionColorCount);
}  // namespace optcolor

// A colour of the file is a Windows colour value: red in bits 0-7, green 8-15, blue 16-23.
// The widgets take an RGB triple; the conversion lives here once.
struct RgbColor {
    uint8_t Red;
    uint8_t Green;
    uint8_t Blue;
    bool operator==(const RgbColor&) const = default;
};
constexpr RgbColor ColorRefToRgb(uint32_t colorRef)
{
    return RgbColor{static_cast<uint8_t>(colorRef & 0xFF), static_cast<uint8_t>((colorRef >> 8) & 0xFF),
                    static_cast<uint8_t>((colorRef >> 16) & 0xFF)};
}

struct CpuUsageInfo {
    int32_t ProcessorCount;
    uint32_t SystemAffinityMask;
    uint32_t ProcessorAffinityMask;
    bool PriorityHigh;
    bool PriorityRealTime;
};

using OptionColorBlock = std::array<uint32_t, OptionColorCount>;

struct veskoptstruct {
    std::string VornArchiveRootDir;
    std::string ArkPbkDllDir;
    std::string ProcessListsDir;
    std::string EnumerationFileDir;
    bool ReportsToArchiveDir;
    bool ReportsToDefaultDir;
    bool ReportsToPromptDir;
    std::string ArkPbkDllFn;
    int32_t LineHeaderType;
    int32_t ColDelimeter;
    bool RemoveHeaderTrailer;
    bool DoOutputBumpFn;
    bool DoSoftDecomSupercomProcessing;
    bool UseStringErrorSymbol;
    bool IntervalProcessOnFrameStartOnly;
    bool DisableSpeaker;
    bool DoOutputStaleData;
    bool DoMatlabFormat;
    bool DoOscMatlabFormat;
    bool DoVeskBinFormat;
    bool DoVeskAsciiFormat;
    bool TimeFormatDecimal;
    bool WantsTimeHack;
};

// One member per key; names are the file's key names, misspellings included, since they are
// the file format the server and the other clients share.
struct srvoptinfo {
    // DIRS
    std::string ServerRootDir;
    std::string ProjectDir;
    std::string PDbaseDir;
    std::string ArchiveRootDir;
    std::string DumpHardcopyDir;
    std::string MiscUserDir;
    std::string DisplayFilesDir;
    std::string Vulm3xProjectFilesDir;
    std::string DisplayBackgroundsDir;
    std::string ClientHardcopyDir;
    std::string FormulaListDir;
    std::string EnumerationsDir;
    std::string ClientEventLogsDir;
    std::string DisplayArchiveDir;
    std::string ClientFunctionsDir;
    std::string ClientMapDisplaysDir;
    std::string ClientWavFilesDir;

    // ARKDIROPTION
    bool ArkToRoot;
    bool ArkToJulianSub;
    bool ArkToProjectSub;
    bool PromptForArkDir;
    bool ArkJulianIsSystem;
    bool ArkJulianIsLocal;
    std::string ArkPbkDllFn;
    std::string ExportPdbDllFn;
    int32_t DiskSpaceThresholdMBytes;

    // OPERATIONS
    bool AutoNameArkFile;
    std::string ArkFilePrefix;
    bool StartArkOnProjectLoad;
    bool AutoIncRunNumber;
    bool NewFileOnRunNumber;
    bool DisableArchiveDirOverwriteWarning;
    bool LimitArchiveTimePerRun;
    int32_t AchiveTimeLimitMinutes;
    bool HardcopyFileTypeBmp;
    bool PbkDoSupercom;
    bool NoArchivesServer;
    bool NoAudioServer;
    bool NoArchivesClient;
    bool NoAudioClient;
    int32_t FKeyAry[OptFKeyCount];
    std::string UserClassificationStrAry[OptClassificationCount];
    int32_t UserClassificationColorAry[OptClassificationCount];
    int32_t UserClassificationTextColorAry[OptClassificationCount];
    bool PbkContDelay;
    CpuUsageInfo ServerCpuUsageInfo;
    CpuUsageInfo ClientCpuUsageInfo;
    bool ServerEmbAudDefaultOn;
    bool ClientEmbAudDefaultOn;
    bool ServerVideoWindowStayOnTop;
    bool ServerSoftDecomDoAudio;
    bool ServerSoftDecomDoVideo;
    bool ServerAnnoySoundOffSimulate;
    bool ServerBcModeSleep;
    bool ServerDisableSpeaker;
    std::string ServerUserNetVideoAppExeName;
    std::string ServerUserNetVideoAppExeOptionsStr;
    bool ServerHardwareStayOnTopAry[OptHwClientRows];
    bool ClientVideoWindowStayOnTop;
    bool SoftDecomDoAudio;
    bool SoftDecomDoVideo;
    bool ClientArkDoMatlabFormat;
    bool ClientArkDoVornBinFormat;
    bool UseStringErrorSymbol;
    bool UseBlankOnInvalid;
    bool EnableClientEditPdbase;
    bool ClientUseEditButtonToEditDpy;
    bool ClientDisableSpeaker;
    std::string ClientUserNetVideoAppExeName;
    std::string ClientUserNetVideoAppExeOptionsStr;
    double ClientDacMaxRefVoltage;
    double ClientDacMinRefVoltage;
    bool ClientArkDecimalFormat;
    bool DisplayLastHwSetup;
    bool DpyArchiveBumpFn;
    bool ArchiveIndiviualTimestamps;
    bool AllowMasterShutdownServer;
    bool AllowMasterShutdownClient;
    bool UseStaleDataFlag;
    bool AlwaysLoadProject;
    bool ServerCloseAlert;
    double RxDeviationPctWarningMax;
    double RxDeviationPctWarningMin;
    double RxSignalStrengthWarningMax;
    double RxSignalStrengthWarningMin;
    int32_t RxStatusSampleRateHz;
    int32_t RxRssiStripSamples;
    std::string BitsyncInput[OptInputTextCount];
    std::string Qm63Input[OptInputTextCount];
    std::string Qm31BitsyncInput[OptInputTextCount];
    bool StartQm63P2InBertMode;
    bool ScopeControlSliderBottom;
    bool ScopeControlSliderScope;
    bool ScopeControlKnob;
    bool ScopeControlSliderKnob;
    bool Qm52QuickReactMode;
    bool TimeMergeMultStreamsPbk;
    bool AllowCh10TimeSearch;
    std::string AuxDeviceInputFn;
    std::string AuxNsDeviceInputFn;
    std::string Bz386DeviceInputFn;

    // STARTUP
    bool LoadLastProject;
    bool StartClient;
    bool AutoLaunchCh8BusMonitorClient;
    bool AutoShowMasterShutdownClient;
    bool LoadLastDpyPage;
    bool LoadLastDpyList;
    bool LoadLastDpyGroup;
    bool RemPageSizePos;

    // HARDWARE SIMULATION: simulated device count per hardware-client row.
    int32_t HardwareSimulation[OptHwClientRows];

    // SERVER / HW APP / CLIENT / GAUGE / SCOPE / STRIP COLORS
    OptionColorBlock OptionColors;

    // Further keys of "HW APP QM36 STRIP COLORS"
    std::string ServerAvRootDir;
    std::string ClientAvRootDir;
    int32_t ServerAvRecCoupling;
    int32_t AnalScreenPosX[OptHwClientRows][OptStreamsPerClient];
    int32_t AnalScreenPosY[OptHwClientRows][OptStreamsPerClient];
    bool AnalScreenVisible[OptHwClientRows][OptStreamsPerClient];
    bool WantCrc[OptHwClientRows][OptStreamsPerClient];
    bool DoCrc32[OptHwClientRows][OptStreamsPerClient];
    int32_t CrcWordStart[OptHwClientRows][OptStreamsPerClient];
    bool UseCharStrCrc[OptHwClientRows][OptStreamsPerClient];
    bool UsePcmCrcWords[OptHwClientRows][OptStreamsPerClient];
    uint32_t CrcWordFillValue[OptHwClientRows][OptStreamsPerClient];
    int32_t BertScreenPosX[OptStreamsPerClient];
    int32_t BertScreenPosY[OptStreamsPerClient];
    bool BertWasVisible[OptStreamsPerClient];
    double BertTheshholdSettingGreen[OptStreamsPerClient];
    double BertTheshholdSettingYellow[OptStreamsPerClient];
    int32_t BertUserBitRate[OptStreamsPerClient];
    int32_t BertUserLockWindow[OptStreamsPerClient];
    double BertUserAvgPeriod[OptStreamsPerClient];
    int32_t BertPrnType[OptStreamsPerClient];

    // VESK OPTIONS
    veskoptstruct VeskOptions;
};

// How a key's text is converted and which extra rule applies after the read.
enum class OptKind : uint8_t { Text, Int, Mask, Double, Bool };
enum class OptRule : uint8_t {
    None,
    NonEmptyText,           // an empty value does not replace the current one
    ExistingDir,            // taken only when it names an existing directory
    ExistingFile,           // taken only when it names an existing file
    ExistingFileElseEmpty,  // a value that names no existing file becomes empty
    AtLeastOneElseTen,      // below 1, missing or unreadable: 10
    ZeroWhenMissing,        // missing or unreadable: 0
    TimeLimit,              // missing or unreadable: 0 and LimitArchiveTimePerRun NO
    ClampOneToEight,
    // Steps between keys: no key of their own.
    StepJulianIsSystem,     // ArkJulianIsSystem := not ArkJulianIsLocal
    StepCopyClientColors,   // client colours := server colours
    StepTimeSearchFlag,     // keep the flag file in step with AllowCh10TimeSearch
};

// One entry of the table that drives the reader: section, key, conversion, rule, member.
struct OptionKey {
    const char* Section;
    std::string Key;
    OptKind Kind;
    OptRule Rule;
    void* Target;  // std::string*, int32_t*, uint32_t*, double* or bool* by Kind
};

// Every key of the file in reading order, bound to the members of `info`.
std::vector<OptionKey> BuildOptionKeyTable(srvoptinfo& info);

// Function-key action names of the server's clients; constant, so nothing to build or free.
inline constexpr std::array<const char*, 11> FKeyActionNames = {
    "Not Assigned",          "Display Archive",        "Hardcopy",     "Unlatch",
    "Freeze/Release",        "Quick Menu Hide/View",   "Event Log Hide/View", "Ack Audio",
    "Server Archive On/Off", "Server Bump Run",        "Server Playback On/Off"};
inline constexpr const char* FKeyNoneName = "None";
inline constexpr const char* FKeyMainRecordName = "Main Record";

// The three built-in colour schemes (after their server-to-client copy).
const OptionColorBlock& BuiltInColorScheme(int scheme);
void LoadColorScheme(int scheme, OptionColorBlock& block);

class serveroptionclass {
public:
    explicit serveroptionclass(bool serverSide);
    serveroptionclass(const serveroptionclass&) = delete;
    serveroptionclass& operator=(const serveroptionclass&) = delete;
    // Writes nothing: the options file belongs to the server.
    ~serveroptionclass() = default;

    void SetDefaults();
    void SetCpuUsageDefaults(CpuUsageInfo& info);
    void CopyServerColorsToClient();
    void ReadOptions();
    void UpdateTimeSearchFlagFile(bool allowed);

    std::string OptionsFilePath;
    bool ServerSide;
    ::srvoptinfo srvoptinfo;  // the option record; other units read its members directly
    // Set by the server's own clients only; this program never writes the file.
    bool WriteAuxDeviceInputFn;
    bool WriteAuxNsDeviceInputFn;
    bool WriteBz386DeviceInputFn;
};

// The program's one options object, created by the main window's first start-up stage.
extern serveroptionclass* ServerOptions;
