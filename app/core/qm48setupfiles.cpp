#include "app/core/qm48setupfiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "common/core/fileutil.h"
#include "common/core/inifile.h"
#include "common/core/moxerrorlog.h"
#include "platform/paths.h"
#include "platform/privateprofile.h"

namespace fs = std::filesystem;

namespace {

constexpr char CardAreaSection[] = "QM48P3_Area";
constexpr char StreamSectionPrefix[] = "QM48_Stream_";
constexpr char MainAreaSection[] = "Main Area";
constexpr char PositionSectionPrefix[] = "QM48 Position Area Qm48Num_";
constexpr char TcpSection[] = "TCP INFO";
constexpr char Qm48cSection[] = "Qm48C Info Area";
constexpr int32_t RefusedCode = 255;

std::string Root() { return std::string(RootDir); }

void MakeRootCurrent()
{
    if (RootDir[0] != '\0') ChangeDriveAndDir(RootDir);
}

std::string FirstFolder(const char* serverLayout, const char* standAlone)
{
    MakeRootCurrent();
    const std::string root = Root();
    if (IsDirectory(root + serverLayout)) return root + serverLayout;
    if (IsDirectory(root + standAlone)) return root + standAlone;
    return root + "/";
}

std::string Number(int32_t n) { return std::to_string(n); }

// A regular file only: opening a FIFO or a device named in a file would block or read forever.
bool IsFile(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && path.find('\0') == std::string::npos &&
           fs::is_regular_file(platform::MapPath(path), ec);
}

// The record is byte-packed, so its fields cannot be bound to the readers' references: each
// reader takes the current value and returns it, or the value the file holds.
bool BoolOr(const IniDocument& d, const std::string& s, const char* key, bool current)
{
    d.ReadBool(s, key, current);
    return current;
}

int32_t IntOr(const IniDocument& d, const std::string& s, const char* key, int32_t current)
{
    d.ReadInt(s, key, current);
    return current;
}

double DoubleOr(const IniDocument& d, const std::string& s, const char* key, double current)
{
    d.ReadDouble(s, key, current);
    return current;
}

// A selection index indexes a table of the radio's capabilities: one outside it is refused
// with a log line and the field keeps its value.
int32_t IndexOr(const IniDocument& d, const std::string& s, const char* key, int32_t current, int32_t count)
{
    int32_t value = current;
    if (!d.ReadInt(s, key, value)) return current;
    if (value >= 0 && value < count) return value;
    LogMessage("Setup file: " + std::string(key) + " " + Number(value) + " is out of range 0.." +
                   Number(count - 1) + ", ignored",
               RefusedCode);
    return current;
}

bool TargetIsComplete(const LastStateTarget& t)
{
    return t.Options != nullptr && t.MainScreenPosX != nullptr && t.MainScreenPosY != nullptr &&
           t.SetupFileName != nullptr && t.Cards != nullptr;
}

int32_t BoundedCardCount(int32_t cardCount) { return std::clamp(cardCount, 0, MaxCards); }

// The rewrite would wipe out the evidence of a damaged file: it is kept beside the new one, as a
// second name of the same file (no copy of what may be a huge file), else renamed out of the way.
void KeepDamagedLastState(const std::string& path)
{
    const std::string problem = platform::PrivateProfile::KnownProblem(path);
    if (problem.empty()) return;
    const fs::path from = platform::MapPath(path);
    if (!fs::is_regular_file(from)) return;  // nothing to keep; the commit refuses it
    const fs::path copy = platform::MapPath(path + LastStateDamagedSuffix);
    std::error_code ec;
    fs::remove(copy, ec);
    fs::create_hard_link(from, copy, ec);
    if (ec) fs::rename(from, copy, ec);
    if (ec)
        LogMessage("Last state: " + path + " is damaged (" + problem + ") and could not be kept: " + ec.message(),
                   RefusedCode);
    else
        LogMessage("Last state: " + path + " is damaged (" + problem + "), kept as " + copy.string(), 1);
}

}  // namespace

void StreamToCardRadio(int32_t stream, int32_t& card, int32_t& radio)
{
    if (stream < 0) {
        card = 0;
        radio = 0;
        return;
    }
    card = stream / RadiosPerCard;
    radio = stream % RadiosPerCard;
}

bool RadioUsesQm48cCif(const RadioHasQm48cQuery& radioHasAnQm48C, int32_t card, double mhz)
{
    if (!radioHasAnQm48C) return false;
    int32_t qm48cIndex = 0;
    // Radio 0 answers for the card whichever radio the caller works on.
    return radioHasAnQm48C(card, 0, qm48cIndex) && IsCifFreq(mhz);
}

std::string GetSetupDir() { return FirstFolder("/USER/SERVERFILES/DDBASE/", "/User/SetupFiles/"); }
std::string GetMiscUserDir() { return FirstFolder("/USER/SERVERFILES/MISCUSER/", "/User/MiscUser/"); }

std::string GetResultsDir()
{
    // The misc-user folder comes with its own fall-back to the root, which always exists, so the
    // later choices serve only when the root itself has gone.
    const std::string misc = GetMiscUserDir();
    if (IsDirectory(misc)) return misc;
    const std::string root = Root();
    if (IsDirectory(root + "/User/SetupFiles/")) return root + "/User/SetupFiles/";
    return root + "/";
}

std::string GetHardcopyDir() { return FirstFolder("/USER/SERVERFILES/HARDCOPIES/", "/User/Hardcopies/"); }

void WriteRadioSetup(IniDocument& d, const RadioSetupRecord& setup, const std::string& s)
{
    d.WriteBool(s, "IntRef", setup.IntRef);
    d.WriteBool(s, "LimitedOutputMode", setup.LimitedOutputMode);
    d.WriteBool(s, "AgcFreezeEnabled", setup.AgcFreezeEnabled);
    d.WriteInt(s, "AgcOutputSlopeSelected", setup.AgcOutputSlopeSelected);
    d.WriteInt(s, "DigitalAgcMode", setup.DigitalAgcMode);
    d.WriteDouble(s, "ExtRefFreqMhz", setup.ExtRefFreqMhz);
    d.WriteBool(s, "UserAgcSlopeMode", setup.UserAgcSlopeMode);
    d.WriteInt(s, "UserAgcSlopeInfo_MinDbm", setup.UserAgcSlopeInfo.MinDbm);
    d.WriteInt(s, "UserAgcSlopeInfo_MaxDbm", setup.UserAgcSlopeInfo.MaxDbm);
    d.WriteDouble(s, "UserAgcSlopeInfo_MinVolts", setup.UserAgcSlopeInfo.MinVolts);
    d.WriteDouble(s, "UserAgcSlopeInfo_MaxVolts", setup.UserAgcSlopeInfo.MaxVolts);
    d.WriteInt(s, "CifTuningMode", setup.CifTuningMode);
    d.WriteBool(s, "AutoInvertSpectrallyInvertedRF", setup.AutoInvertSpectrallyInvertedRF);
    d.WriteBool(s, "AmOutputInverted", setup.AmOutputInverted);
    d.WriteBool(s, "ExtDiscretePin4", setup.ExtDiscretePin4);
    d.WriteDouble(s, "FreqMhz", setup.FreqMhz);
    d.WriteInt(s, "FreqBandSelected", setup.FreqBandSelected);
    d.WriteInt(s, "IfBwFilterSelected", setup.IfBwFilterSelected);
    d.WriteInt(s, "TcSelected", setup.TcSelected);
    d.WriteDouble(s, "CustomTcSetting_0", setup.CustomTcSetting_0);
    d.WriteDouble(s, "CustomTcSetting_1", setup.CustomTcSetting_1);
    d.WriteDouble(s, "CustomTcSetting_2", setup.CustomTcSetting_2);
    d.WriteInt(s, "AmLoPassFilterSelected", setup.AmLoPassFilterSelected);
    d.WriteInt(s, "DigipotValue", setup.DigipotValue);
    d.WriteBool(s, "ManGainControl", setup.ManGainControl);
    d.WriteBool(s, "BiPhaseCode", setup.BiPhaseCode);
    d.WriteInt(s, "BitRate", setup.BitRate);
    d.WriteInt(s, "BitsyncInputCode", setup.BitsyncInputCode);
    d.WriteInt(s, "ModulationType", setup.ModulationType);
    d.WriteInt(s, "ViterbiRate", setup.ViterbiRate);
    d.WriteDouble(s, "SignalBwRatioConstant", setup.SignalBwRatioConstant);
}

bool ReadRadioSetup(const IniDocument& d, RadioSetupRecord& setup, const std::string& s, bool hasUserAgcMod)
{
    setup.IntRef = BoolOr(d, s, "IntRef", setup.IntRef);
    setup.LimitedOutputMode = BoolOr(d, s, "LimitedOutputMode", setup.LimitedOutputMode);
    setup.AgcFreezeEnabled = false;  // a recalled setup never starts frozen
    setup.AgcOutputSlopeSelected = IntOr(d, s, "AgcOutputSlopeSelected", setup.AgcOutputSlopeSelected);
    setup.DigitalAgcMode = IntOr(d, s, "DigitalAgcMode", setup.DigitalAgcMode);
    setup.ExtRefFreqMhz = DoubleOr(d, s, "ExtRefFreqMhz", setup.ExtRefFreqMhz);
    setup.UserAgcSlopeMode = BoolOr(d, s, "UserAgcSlopeMode", setup.UserAgcSlopeMode) && hasUserAgcMod;
    setup.UserAgcSlopeInfo.MinDbm = IntOr(d, s, "UserAgcSlopeInfo_MinDbm", setup.UserAgcSlopeInfo.MinDbm);
    setup.UserAgcSlopeInfo.MaxDbm = IntOr(d, s, "UserAgcSlopeInfo_MaxDbm", setup.UserAgcSlopeInfo.MaxDbm);
    setup.UserAgcSlopeInfo.MinVolts = DoubleOr(d, s, "UserAgcSlopeInfo_MinVolts", setup.UserAgcSlopeInfo.MinVolts);
    setup.UserAgcSlopeInfo.MaxVolts = DoubleOr(d, s, "UserAgcSlopeInfo_MaxVolts", setup.UserAgcSlopeInfo.MaxVolts);
    setup.CifTuningMode = IntOr(d, s, "CifTuningMode", setup.CifTuningMode);
    setup.AutoInvertSpectrallyInvertedRF =
        BoolOr(d, s, "AutoInvertSpectrallyInvertedRF", setup.AutoInvertSpectrallyInvertedRF);
    setup.AmOutputInverted = BoolOr(d, s, "AmOutputInverted", setup.AmOutputInverted);
    setup.ExtDiscretePin4 = BoolOr(d, s, "ExtDiscretePin4", setup.ExtDiscretePin4);

    double freq = setup.FreqMhz;
    if (!d.ReadDouble(s, "FreqMhz", freq)) return false;
    setup.FreqMhz = freq;
    // A radio behind a downconverter can hold band 4, one beyond the radio's own four.
    setup.FreqBandSelected = IndexOr(d, s, "FreqBandSelected", setup.FreqBandSelected, RfBandCount + 1);
    setup.IfBwFilterSelected = IndexOr(d, s, "IfBwFilterSelected", setup.IfBwFilterSelected, IfBwCount);
    setup.TcSelected = IndexOr(d, s, "TcSelected", setup.TcSelected, AgcTcCount);
    setup.CustomTcSetting_0 = DoubleOr(d, s, "CustomTcSetting_0", setup.CustomTcSetting_0);
    setup.CustomTcSetting_1 = DoubleOr(d, s, "CustomTcSetting_1", setup.CustomTcSetting_1);
    setup.CustomTcSetting_2 = DoubleOr(d, s, "CustomTcSetting_2", setup.CustomTcSetting_2);
    setup.AmLoPassFilterSelected =
        IndexOr(d, s, "AmLoPassFilterSelected", setup.AmLoPassFilterSelected, AmLpfCount);
    setup.DigipotValue = static_cast<uint8_t>(IntOr(d, s, "DigipotValue", setup.DigipotValue) & 0xFF);
    setup.ManGainControl = BoolOr(d, s, "ManGainControl", setup.ManGainControl);
    setup.BiPhaseCode = BoolOr(d, s, "BiPhaseCode", setup.BiPhaseCode);
    setup.BitRate = IntOr(d, s, "BitRate", setup.BitRate);
    setup.BitsyncInputCode = IntOr(d, s, "BitsyncInputCode", setup.BitsyncInputCode);
    setup.ModulationType = IntOr(d, s, "ModulationType", setup.ModulationType);
    setup.ViterbiRate = IntOr(d, s, "ViterbiRate", setup.ViterbiRate);
    setup.SignalBwRatioConstant = DoubleOr(d, s, "SignalBwRatioConstant", setup.SignalBwRatioConstant);
    return true;
}

bool RecallSetupFile(const std::string& path, RadioSetupRecord& setup, bool hasUserAgcMod)
{
    MakeRootCurrent();
    if (path.empty() || !PathExists(path)) return false;
    IniDocument doc;
    // A folder, a device or an unreadable file holds no keys: the recall fails below.
    if (IsFile(path)) doc.Load(path);
    return ReadRadioSetup(doc, setup, SetupSectionName, hasUserAgcMod);
}

bool SaveSetupFile(const std::string& path, const RadioSetupRecord& setup)
{
    MakeRootCurrent();
    IniDocument doc;
    doc.Load(path);
    WriteRadioSetup(doc, setup, SetupSectionName);
    if (doc.Commit()) return true;
    LogMessage("Setup file: could not write " + path, RefusedCode);
    return false;
}

std::string LastStateFilePath() { return Root() + LastStateFolder + LastStateFileName; }

void WriteMainAreaInfo(IniDocument& d, const LastStateTarget& t)
{
    d.WriteInt(MainAreaSection, "MainScreenPosX", *t.MainScreenPosX);
    d.WriteInt(MainAreaSection, "MainScreenPosY", *t.MainScreenPosY);
    const rxv2options& o = *t.Options;
    for (int32_t s = 0; s < RxStreamCount; ++s) {
        const std::string section = PositionSectionPrefix + Number(s);
        const std::string card = "Card " + Number(s + 1);  // counts streams from 1
        d.WriteInt(section, card + "_ScreenPosX", o.ScreenPosX[s]);
        d.WriteInt(section, card + "_ScreenPosY", o.ScreenPosY[s]);
        d.WriteBool(section, card + "_ScreenWasVisible", o.ScreenWasVisible[s]);
    }
    d.WriteBool(TcpSection, "WantTcpControl", o.WantTcpControl);
    if (!d.WriteString(TcpSection, "TcpRemoteAddress", o.TcpRemoteAddress))
        LogMessage("Last state: the remote address cannot be stored, not written", RefusedCode);
    d.WriteInt(TcpSection, "TcpPortNum", o.TcpPortNum);
}

void ReadMainAreaInfo(const IniDocument& d, const LastStateTarget& t)
{
    d.ReadInt(MainAreaSection, "MainScreenPosX", *t.MainScreenPosX);
    d.ReadInt(MainAreaSection, "MainScreenPosY", *t.MainScreenPosY);
    rxv2options& o = *t.Options;
    for (int32_t s = 0; s < RxStreamCount; ++s) {
        const std::string section = PositionSectionPrefix + Number(s);
        const std::string card = "Card " + Number(s + 1);
        o.ScreenPosX[s] = DefaultPanelPos;
        o.ScreenPosY[s] = DefaultPanelPos;
        d.ReadInt(section, card + "_ScreenPosX", o.ScreenPosX[s]);
        d.ReadInt(section, card + "_ScreenPosY", o.ScreenPosY[s]);
        d.ReadBool(section, card + "_ScreenWasVisible", o.ScreenWasVisible[s]);
    }
    d.ReadBool(TcpSection, "WantTcpControl", o.WantTcpControl);
    d.ReadString(TcpSection, "TcpRemoteAddress", o.TcpRemoteAddress);
    d.ReadInt(TcpSection, "TcpPortNum", o.TcpPortNum);
}

void WriteQm48cInfo(IniDocument& d, const rxv2options& o)
{
    d.WriteInt(Qm48cSection, "NumQm48cCards", o.NumQm48cCards);
    for (int32_t k = 0; k < RxQm48cCount; ++k) {
        const std::string prefix = "UsbComData_" + Number(k) + "_";
        d.WriteInt(Qm48cSection, prefix + "PortNum", o.PortNum[k]);
        d.WriteInt(Qm48cSection, prefix + "BaudRate", o.BaudRate[k]);
    }
}

void ReadQm48cInfo(const IniDocument& d, rxv2options& o)
{
    d.ReadInt(Qm48cSection, "NumQm48cCards", o.NumQm48cCards);
    o.NumQm48cCards = std::clamp(o.NumQm48cCards, 0, RxQm48cCount);
    for (int32_t k = 0; k < RxQm48cCount; ++k) {
        const std::string prefix = "UsbComData_" + Number(k) + "_";
        // The port dialog indexes its list of 32 ports with it.
        int32_t port = o.PortNum[k];
        if (d.ReadInt(Qm48cSection, prefix + "PortNum", port)) {
            if (port >= 0 && port < Qm48cPortCount)
                o.PortNum[k] = port;
            else
                LogMessage("Last state: " + prefix + "PortNum " + Number(port) + " is out of range 0..31, ignored",
                           RefusedCode);
        }
        d.ReadInt(Qm48cSection, prefix + "BaudRate", o.BaudRate[k]);
    }
}

bool SaveLastStateFile(const LastStateTarget& t)
{
    if (!TargetIsComplete(t)) {
        LogMessage("Last state: nothing to save", RefusedCode);
        return false;
    }
    MakeRootCurrent();
    const std::string path = LastStateFilePath();
    // The file is written anew (no section of an earlier run may survive), as one atomic commit:
    // a crash or kill leaves the previous file or the new one, whole. The old file is not read.
    KeepDamagedLastState(path);
    IniDocument doc;
    doc.StartNew(path);
    doc.WriteInt(CardAreaSection, "NumProgCards", t.CardCount);
    const int32_t cardCount = BoundedCardCount(t.CardCount);
    for (int32_t s = 0; s < RxStreamCount; ++s) {
        int32_t card = 0;
        int32_t radio = 0;
        StreamToCardRadio(s, card, radio);
        if (card >= cardCount) break;
        const std::string& name = t.SetupFileName[s];
        if (name.empty()) continue;
        if (!doc.WriteString(StreamSectionPrefix + Number(s), "SetupFileName", name))
            LogMessage("Last state: the setup file name of stream " + Number(s) + " cannot be stored", RefusedCode);
    }
    WriteMainAreaInfo(doc, t);
    WriteGTCalcSection(doc, t.Options->GTCalcInfo);
    WriteQm48cInfo(doc, *t.Options);

    const bool ok = doc.CommitReplacing();
    if (!ok)
        LogMessage("Last state: could not write " + path, RefusedCode);
    return ok;
}

bool LoadLastStateFile(const LastStateTarget& t)
{
    if (!TargetIsComplete(t)) return false;
    MakeRootCurrent();
    const std::string path = LastStateFilePath();
    if (!PathExists(path)) return false;
    IniDocument doc;
    if (IsFile(path)) doc.Load(path);

    rxv2options& o = *t.Options;
    SetGTCalcDefaults(o.GTCalcInfo);
    ReadGTCalcSection(doc, o.GTCalcInfo);
    ReadQm48cInfo(doc, o);
    ReadMainAreaInfo(doc, t);

    int32_t numProgCards = 0;
    doc.ReadInt(CardAreaSection, "NumProgCards", numProgCards);
    if (numProgCards <= 0) return false;

    const int32_t cardCount = BoundedCardCount(t.CardCount);
    for (int32_t s = 0; s < RxStreamCount; ++s) {
        int32_t card = 0;
        int32_t radio = 0;
        StreamToCardRadio(s, card, radio);
        if (card >= cardCount) break;
        std::string& name = t.SetupFileName[s];
        doc.ReadString(StreamSectionPrefix + Number(s), "SetupFileName", name);
        if (!IsFile(name)) name.clear();
        if (name.empty()) continue;
        CardRecord& c = t.Cards[card];
        RecallSetupFile(name, c.Setup[radio], c.HasUserAgcMod);
        if (!CanTranslateCBand(c, radio)) c.Setup[radio].CifTuningMode = CifDirect;
    }
    return true;
}
