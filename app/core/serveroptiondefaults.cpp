// Defaults of the server options: constants and folders under the root, the CPU usage that is
// applied to this process at once, and the built-in colour schemes.
#include "app/core/serveroptionclass.h"

#include "common/core/fileutil.h"
#include "common/core/processes.h"

namespace {

// Scheme tables as the server ships them, each shown after its own server-to-client copy.
// -1 (all bits set) is the server's "no colour" value of scheme 0.
constexpr OptionColorBlock Scheme0 = {
    0x000040, 0xC0C0C0, 0x0080FF, 0x000040, 0xC0C0C0, 0x00FF00, 0x408080, 0x000000, 0x00FFFF,
    0x808090, 0x000000, 0x800000, 0xFFFFFFFF, 0xC0C0C0, 0x00FFFF,
    0x004080, 0x000040, 0x800000, 0x004080, 0x000040, 0xC0C0C0, 0x000000, 0x000000, 0x000000,
    0x000000, 0xC0C0C0, 0x00FFFF,
    0x000040, 0xC0C0C0, 0x0080FF, 0x000040, 0xC0C0C0, 0x00FF00, 0x408080, 0x000000, 0x00FFFF,
    0x808090, 0x000000, 0x800000, 0xC0C0C0, 0x000000, 0xFF0000,
    0x000040, 0x00FF00, 0x0000FF, 0x00FFFF, 0x00FFFF, 0x0000FF,
    0x000040, 0x000040, 0xC0C0C0, 0x000000, 0x000080, 0x00FF00, 0x00FFFF, 0x4080FF,
    0x808000, 0xFF0000, 0x00FF00, 0xC0C0C0, 0x000000};

constexpr OptionColorBlock Scheme1 = {
    0xC0C0C0, 0xFFFFFF, 0xFF0000, 0xFF8000, 0x000000, 0xFFFFFF, 0xFF8080, 0x000000, 0x800000,
    0x808090, 0x000000, 0x800000, 0x800000, 0xC0C0C0, 0xFFFFFF,
    0x804000, 0x808080, 0x800000, 0x800000, 0xFFFFFF, 0xFFFF00, 0x000000, 0x000000, 0x000000,
    0x804000, 0x808080, 0xFFFFFF,
    0xC0C0C0, 0xFFFFFF, 0xFF0000, 0xFF8000, 0x000000, 0xFFFFFF, 0x000000, 0x000000, 0x000000,
    0x000000, 0x000000, 0x000000, 0xC0C0C0, 0x000000, 0xFF0000,
    0x000000, 0x00FF00, 0x0000FF, 0x00FFFF, 0x00FFFF, 0x0000FF,
    0xFF0000, 0xFF0000, 0xD6D6D6, 0x000000, 0x804000, 0x00FF00, 0x00FFFF, 0x4080FF,
    0x808000, 0xFF0000, 0x00FF00, 0xC0C0C0, 0x000000};

constexpr OptionColorBlock Scheme2 = {
    0x808080, 0xC0C0C0, 0x000000, 0x000000, 0xC0C0C0, 0x00FF00, 0x408080, 0x00FFFF, 0x000000,
    0x808090, 0x000000, 0x800000, 0xFF8080, 0xC0C0C0, 0x000000,
    0x808080, 0xA00000, 0x800000, 0xFF8080, 0x000040, 0x000000, 0x000000, 0x000000, 0x000000,
    0x808080, 0x000000, 0x00FFFF,
    0x808080, 0xC0C0C0, 0x000000, 0x000000, 0xC0C0C0, 0x00FF00, 0x000000, 0x000000, 0x000000,
    0x000000, 0x000000, 0x000000, 0xC0C0C0, 0x000000, 0xFF0000,
    0x000000, 0x00FF00, 0x0000FF, 0x00FFFF, 0x00FFFF, 0x0000FF,
    0x000000, 0x000000, 0xC0C0C0, 0x000000, 0x000080, 0x00FF00, 0x00FFFF, 0x4080FF,
    0x808000, 0xFF0000, 0x00FF00, 0xC0C0C0, 0x000000};

constexpr int FirstClientColor = optcolor::ClientMainBackgroundColor;
constexpr int FirstClientDpySetupColor = optcolor::ClientDpySetupBackgroundColor;
// ServerMain to ServerConfigure: four groups of three.
constexpr int CopiedServerColors = 12;

const char* const DefaultClassificationTexts[OptClassificationCount] = {
    "NONE",       "UNCLASSIFIED", "FOR OFFICIAL USE ONLY", "FOREIGN MILITARY SALES", "CONFIDENTIAL",
    "SECRET",     "TOPSECRET",    "USER DEF 1",            "USER DEF 2",             "USER DEF 3",
    "USER DEF 4", "USER DEF 5",   "USER DEF 6"};
constexpr int32_t DefaultClassificationColors[OptClassificationCount] = {
    32896, 32768, 8421376, 16744448, 65535, 255, 128, 32896, 32896, 32896, 32896, 32896, 32896};

constexpr const char* DefaultNetVideoApp = "C:\\Program Files\\VideoLAN\\VLC\\vlc.exe";

// Root builds a new string from RootDir on each call, and UnderRoot appends the folder text as it
// stands with no separator added, so each folder passed in here both begins and ends with '/'.
std::string Root() { return std::string(RootDir); }
std::string UnderRoot(const char* folder) { return Root() + folder; }

}  // namespace

// Scheme numbers other than 1 and 2, including negative or out-of-range values, fall back to
// Scheme0, so the result always refers to one of the three static tables.
const OptionColorBlock& BuiltInColorScheme(int scheme)
{
    switch (scheme) {
    case 1:
        return Scheme1;
    case 2:
        return Scheme2;
    default:
        return Scheme0;
    }
}

// Worked case LoadColorScheme(2, block): block is zeroed, then every entry outside the client
// range [FirstClientColor, FirstClientDpySetupColor) is copied from Scheme2. Next, client entries
// FirstClientColor+0 to FirstClientColor+5 take block[0] to block[5]. Any further client entries
// stay 0. The client values inside the scheme tables are never read here.
void LoadColorScheme(int scheme, OptionColorBlock& block)
{
    const OptionColorBlock& source = BuiltInColorScheme(scheme);
    // Zeroing first means entries the loops skip hold 0, not leftovers from the scheme the block
    // held before.
    block.fill(0);
    for (int i = 0; i < OptionColorCount; ++i) {
        if (i < FirstClientColor || i >= FirstClientDpySetupColor)
            block[i] = source[i];
    }
    // Scheme 0 copies all four server groups to the client; the others only ServerMain and
    // ServerProject, which leaves ClientStatus and ClientConfigure black.
    const int copied = (scheme == 1 || scheme == 2) ? 6 : CopiedServerColors;
    for (int i = 0; i < copied; ++i)
        block[FirstClientColor + i] = block[i];
}

// Always copies twelve entries, whatever scheme is loaded, and reads the current OptionColors, so
// server colours changed after loading reach the client entries too.
void serveroptionclass::CopyServerColorsToClient()
{
    for (int i = 0; i < CopiedServerColors; ++i)
        srvoptinfo.OptionColors[FirstClientColor + i] = srvoptinfo.OptionColors[i];
}

// Applies to this process at once, not just to info: the chosen affinity and the high priority
// class take effect on each call.
void serveroptionclass::SetCpuUsageDefaults(CpuUsageInfo& info)
{
    uint32_t systemMask = 0;
    uint32_t count = 0;
    uint32_t processMask = 0;
    // If the query fails, info keeps the masks and count it already had, and SetCpuAffinity below
    // is still called with that older mask.
    if (GetCpuAffinityInfo(systemMask, count, processMask)) {
        info.SystemAffinityMask = systemMask;
        info.ProcessorCount = static_cast<int32_t>(count);
        info.ProcessorAffinityMask = processMask;
    }
    info.PriorityHigh = true;
    info.PriorityRealTime = false;
    // Keeps the processors the process already has; raises it to the high class.
    SetCpuAffinity(info.ProcessorAffinityMask);
    SetProcessPriority(info.PriorityHigh, info.PriorityRealTime);
}

// Resets every option assigned below to its default. The CPU step also changes this process's
// affinity and priority, once for the server info and once for the client info. The colours come
// from scheme 2 and the Vesk options get their own copies of several server paths.
void serveroptionclass::SetDefaults()
{
    ::srvoptinfo& o = srvoptinfo;

    o.ServerRootDir = Root();
    o.ProjectDir = UnderRoot("/USER/SERVERFILES/PROJECT/");
    o.PDbaseDir = UnderRoot("/USER/SERVERFILES/PDBASE/");
    o.ArchiveRootDir = UnderRoot("/USER/ARCHIVEDATA/");
    o.DumpHardcopyDir = UnderRoot("/USER/SERVERFILES/HARDCOPIES/");
    o.MiscUserDir = UnderRoot("/USER/SERVERFILES/MISCUSER/");
    o.DisplayFilesDir = UnderRoot("/USER/CLIENTFILES/DISPLAYS/");
    // Unlike the folders around it, this one is the root itself with nothing appended.
    o.Vulm3xProjectFilesDir = Root();
    o.DisplayBackgroundsDir = UnderRoot("/USER/CLIENTFILES/DPYBACKGROUNDS/");
    o.ClientHardcopyDir = UnderRoot("/USER/CLIENTFILES/HARDCOPIES/");
    o.FormulaListDir = UnderRoot("/USER/CLIENTFILES/FORMULAS/");
    o.EnumerationsDir = UnderRoot("/USER/CLIENTFILES/ENUMERATIONS/");
    o.ClientEventLogsDir = UnderRoot("/USER/CLIENTFILES/EVENTLOGS/");
    o.DisplayArchiveDir = UnderRoot("/USER/CLIENTFILES/DPYARCHIVES/");
    o.ClientFunctionsDir = UnderRoot("/USER/CLIENTFILES/FUNCTIONDLLS/");
    o.ClientMapDisplaysDir = UnderRoot("/USER/CLIENTFILES/MAPS/");
    o.ClientWavFilesDir = UnderRoot("/USER/CLIENTFILES/WAVEFILES/");

    o.ArkToRoot = false;
    o.ArkToJulianSub = true;
    o.ArkToProjectSub = false;
    o.PromptForArkDir = false;
    o.ArkJulianIsSystem = false;
    o.ArkJulianIsLocal = true;
    // The archive playback entry is a full file path under BIN/ARCHIVEDLLS, while ExportPdbDllFn
    // below gets only a folder with no file name.
    o.ArkPbkDllFn = UnderRoot("/BIN/ARCHIVEDLLS/") + "ArcDll_Vorn8x.Dll";
    o.ExportPdbDllFn = UnderRoot("/BIN/EXPORTPDBDLLS/");
    o.DiskSpaceThresholdMBytes = 10;

    o.AutoNameArkFile = false;
    o.ArkFilePrefix.clear();
    o.StartArkOnProjectLoad = false;
    o.AutoIncRunNumber = true;
    o.NewFileOnRunNumber = false;
    o.DisableArchiveDirOverwriteWarning = false;
    o.LimitArchiveTimePerRun = false;
    // Zero minutes goes with LimitArchiveTimePerRun being false just above.
    o.AchiveTimeLimitMinutes = 0;
    o.HardcopyFileTypeBmp = false;
    o.PbkDoSupercom = false;
    o.NoArchivesServer = false;
    o.NoAudioServer = false;
    o.NoArchivesClient = false;
    o.NoAudioClient = false;
    o.PbkContDelay = false;

    // Called before any other server CPU setting. It also applies the affinity and priority to the
    // running process, and the client call further down does so a second time.
    SetCpuUsageDefaults(o.ServerCpuUsageInfo);
    o.ServerEmbAudDefaultOn = false;
    o.ServerVideoWindowStayOnTop = false;
    o.ServerSoftDecomDoAudio = false;
    o.ServerSoftDecomDoVideo = false;
    o.ServerAnnoySoundOffSimulate = false;
    o.ServerBcModeSleep = false;
    o.ServerDisableSpeaker = false;
    // Server and client share the same default executable path, and each one's options string is
    // emptied right after.
    o.ServerUserNetVideoAppExeName = DefaultNetVideoApp;
    o.ServerUserNetVideoAppExeOptionsStr.clear();
    for (bool& onTop : o.ServerHardwareStayOnTopAry)
        onTop = false;

    SetCpuUsageDefaults(o.ClientCpuUsageInfo);
    o.ClientEmbAudDefaultOn = false;
    o.ClientVideoWindowStayOnTop = false;
    o.SoftDecomDoAudio = false;
    o.SoftDecomDoVideo = false;
    o.ClientArkDoMatlabFormat = false;
    o.ClientArkDoVornBinFormat = false;
    o.UseStringErrorSymbol = false;
    o.UseBlankOnInvalid = false;
    o.EnableClientEditPdbase = false;
    o.ClientUseEditButtonToEditDpy = false;
    o.ClientDisableSpeaker = false;
    o.ClientUserNetVideoAppExeName = DefaultNetVideoApp;
    o.ClientUserNetVideoAppExeOptionsStr.clear();
    // The DAC reference range defaults to a symmetric span of -5.0 to +5.0.
    o.ClientDacMaxRefVoltage = 5.0;
    o.ClientDacMinRefVoltage = -5.0;
    for (int32_t& key : o.FKeyAry)
        key = 0;
    // Index i pairs a text from DefaultClassificationTexts with the colour at the same index; the
    // text colour is 0 for every level.
    for (int i = 0; i < OptClassificationCount; ++i) {
        o.UserClassificationStrAry[i] = DefaultClassificationTexts[i];
        o.UserClassificationColorAry[i] = DefaultClassificationColors[i];
        o.UserClassificationTextColorAry[i] = 0;
    }
    o.ScopeControlSliderBottom = true;
    o.ScopeControlSliderScope = false;
    o.ScopeControlKnob = false;
    o.ScopeControlSliderKnob = false;
    o.ClientArkDecimalFormat = false;
    o.DisplayLastHwSetup = false;
    o.DpyArchiveBumpFn = false;
    o.ArchiveIndiviualTimestamps = false;
    o.AllowMasterShutdownServer = false;
    o.AllowMasterShutdownClient = false;
    o.UseStaleDataFlag = false;
    o.AlwaysLoadProject = false;
    o.ServerCloseAlert = false;
    // Each warning window is kept with Max above Min: deviation 0 to 90, signal strength -80 to
    // -5.
    o.RxDeviationPctWarningMax = 90.0;
    o.RxDeviationPctWarningMin = 0.0;
    o.RxSignalStrengthWarningMax = -5.0;
    o.RxSignalStrengthWarningMin = -80.0;
    o.RxStatusSampleRateHz = 10;
    o.RxRssiStripSamples = 600;
    // The three input-text arrays share the length OptInputTextCount and are all emptied in one
    // loop.
    for (int i = 0; i < OptInputTextCount; ++i) {
        o.BitsyncInput[i].clear();
        o.Qm63Input[i].clear();
        o.Qm31BitsyncInput[i].clear();
    }
    o.StartQm63P2InBertMode = false;
    o.Qm52QuickReactMode = true;
    o.TimeMergeMultStreamsPbk = true;
    o.AllowCh10TimeSearch = true;
    o.AuxDeviceInputFn.clear();
    o.AuxNsDeviceInputFn.clear();
    o.Bz386DeviceInputFn.clear();

    // Every simulation count defaults to 1 rather than 0, unlike the other per-entry arrays reset
    // here.
    for (int32_t& count : o.HardwareSimulation)
        count = 1;

    o.LoadLastProject = false;
    o.StartClient = false;
    o.AutoLaunchCh8BusMonitorClient = false;
    o.AutoShowMasterShutdownClient = false;
    o.LoadLastDpyPage = false;
    o.LoadLastDpyList = false;
    o.LoadLastDpyGroup = false;
    o.RemPageSizePos = true;

    // Scheme 2 fills only the first six client colour entries, so the rest of the client entries
    // stay zero until CopyServerColorsToClient copies all twelve from the server entries.
    LoadColorScheme(2, o.OptionColors);

    // These paths are separate copies of the server ones set earlier (archive root, enumerations,
    // archive DLL file), so changing a default above does not change them.
    veskoptstruct& v = o.VeskOptions;
    v.VornArchiveRootDir = UnderRoot("/USER/ARCHIVEDATA/");
    v.ArkPbkDllDir = UnderRoot("/BIN/ARCHIVEDLLS/");
    v.ProcessListsDir = UnderRoot("/USER/VESKFILES/PROCESSLISTS/");
    v.EnumerationFileDir = UnderRoot("/USER/CLIENTFILES/ENUMERATIONS/");
    v.ReportsToArchiveDir = false;
    v.ReportsToDefaultDir = true;
    v.ReportsToPromptDir = false;
    // The same full file path as o.ArkPbkDllFn, built the same way, whereas ArkPbkDllDir above
    // holds only the folder.
    v.ArkPbkDllFn = UnderRoot("/BIN/ARCHIVEDLLS/") + "ArcDll_Vorn8x.Dll";
    v.LineHeaderType = 0;
    v.ColDelimeter = 0;
    v.RemoveHeaderTrailer = false;
    v.DoOutputBumpFn = false;
    v.DoSoftDecomSupercomProcessing = false;
    v.UseStringErrorSymbol = false;
    v.IntervalProcessOnFrameStartOnly = false;
    v.DisableSpeaker = false;
    v.DoOutputStaleData = false;
    v.DoMatlabFormat = false;
    v.DoOscMatlabFormat = false;
    v.DoVeskBinFormat = false;
    // Among the Vesk output formats, only the ASCII format is on by default.
    v.DoVeskAsciiFormat = true;
    v.TimeFormatDecimal = false;
    v.WantsTimeHack = false;

    o.ServerAvRootDir = UnderRoot("/USER/ARCHIVEDATA/");
    o.ClientAvRootDir = UnderRoot("/USER/CLIENTFILES/AVARCHIVES/");
    o.ServerAvRecCoupling = 0;
    // Covers every row and stream pair: each analysis window starts at 200,200 hidden, and all CRC
    // checking is off with start word and fill value 0.
    for (int r = 0; r < OptHwClientRows; ++r) {
        for (int n = 0; n < OptStreamsPerClient; ++n) {
            o.AnalScreenPosX[r][n] = 200;
            o.AnalScreenPosY[r][n] = 200;
            o.AnalScreenVisible[r][n] = false;
            o.WantCrc[r][n] = false;
            o.DoCrc32[r][n] = false;
            o.CrcWordStart[r][n] = 0;
            o.UseCharStrCrc[r][n] = false;
            o.UsePcmCrcWords[r][n] = false;
            o.CrcWordFillValue[r][n] = 0;
        }
    }
    // Per stream, the green threshold 0.000001 sits below the yellow 0.0001, and the user bit rate
    // starts at 1000000 with lock window 6 and averaging period 5.0.
    for (int n = 0; n < OptStreamsPerClient; ++n) {
        o.BertScreenPosX[n] = 200;
        o.BertScreenPosY[n] = 200;
        o.BertWasVisible[n] = false;
        o.BertTheshholdSettingGreen[n] = 0.000001;
        o.BertTheshholdSettingYellow[n] = 0.0001;
        o.BertUserBitRate[n] = 1000000;
        o.BertUserLockWindow[n] = 6;
        o.BertUserAvgPeriod[n] = 5.0;
        o.BertPrnType[n] = 0;
    }
}
