#include "app/core/qm48setupfiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "common/core/fileutil.h"
#include "common/core/formatting.h"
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

// What a path read from a file or given by the operator names, from one stat (symlinks followed).
enum class PathKind { Missing, File, Other };

PathKind KindOf(const std::string& path)
{
    struct stat st;
    if (path.empty() || path.find('\0') != std::string::npos || ::stat(platform::MapPath(path).c_str(), &st) != 0)
        return PathKind::Missing;
    return S_ISREG(st.st_mode) ? PathKind::File : PathKind::Other;
}

// The record is byte-packed, so its fields cannot be bound to the readers' references: each
// reader takes the current value and returns it, or the value the file holds.
bool BoolOr(const IniDocument& d, std::string_view s, const char* key, bool current)
{
    d.ReadBool(s, key, current);
    return current;
}

int32_t IntOr(const IniDocument& d, std::string_view s, const char* key, int32_t current)
{
    d.ReadInt(s, key, current);
    return current;
}

// A selection index indexes a table of the radio's capabilities: one outside it is refused
// with a note and the field keeps its value.
int32_t IndexOr(const IniDocument& d, std::string_view s, const char* key, int32_t current, int32_t count,
                std::vector<std::string>* dropped)
{
    int32_t value = current;
    if (!d.ReadInt(s, key, value)) return current;
    if (value >= 0 && value < count) return value;
    std::string note = std::string(key) + " " + Number(value) + " is out of range 0.." + Number(count - 1) + ", ignored";
    if (dropped != nullptr)
        dropped->push_back(std::move(note));
    else
        LogMessage("Setup file: " + note, RefusedCode);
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

namespace {

// The setup file's keys in their file order, one list for the writer and the reader. The record
// is byte-packed, so its fields cannot be bound to references: each key reads and sets its field
// by value through two small functions.
enum class SetupKind { Bool, Int, Double };
enum class SetupRule {
    Plain,
    NotRecalled,       // written, but a recalled setup never starts with it (AGC freeze)
    NeedsUserAgcMod,   // recalled true only on a board that has the user AGC slope
    Required,          // without it the recall fails
    Index,             // a selection index into a table of IndexCount entries
};

struct SetupKey {
    const char* Key;
    SetupKind Kind;
    double (*Get)(const RadioSetupRecord&);
    void (*Set)(RadioSetupRecord&, double);
    SetupRule Rule = SetupRule::Plain;
    int32_t IndexCount = 0;
};

// Ints go through int32 first, so DigipotValue keeps the low byte of what the file holds.
template <SetupKind Kind, class Field>
void SetupField(Field& field, double v)
{
    if constexpr (Kind == SetupKind::Double)
        field = v;
    else if constexpr (Kind == SetupKind::Bool)
        field = v != 0;
    else
        field = static_cast<Field>(static_cast<int32_t>(v));
}

// A packed field cannot bind to SetupField's reference: it is copied out and back in.
#define QM48_SETUP_KEY(key, kind, field, ...)                                                              \
    SetupKey                                                                                               \
    {                                                                                                      \
        key, SetupKind::kind, [](const RadioSetupRecord& r) { return static_cast<double>(r.field); },      \
            [](RadioSetupRecord& r, double v) {                                                            \
                auto value = r.field;                                                                      \
                SetupField<SetupKind::kind>(value, v);                                                     \
                r.field = value;                                                                           \
            },                                                                                             \
            __VA_ARGS__                                                                                    \
    }

const SetupKey SetupKeys[] = {
    QM48_SETUP_KEY("IntRef", Bool, IntRef),
    QM48_SETUP_KEY("LimitedOutputMode", Bool, LimitedOutputMode),
    QM48_SETUP_KEY("AgcFreezeEnabled", Bool, AgcFreezeEnabled, SetupRule::NotRecalled),
    QM48_SETUP_KEY("AgcOutputSlopeSelected", Int, AgcOutputSlopeSelected),
    QM48_SETUP_KEY("DigitalAgcMode", Int, DigitalAgcMode),
    QM48_SETUP_KEY("ExtRefFreqMhz", Double, ExtRefFreqMhz),
    QM48_SETUP_KEY("UserAgcSlopeMode", Bool, UserAgcSlopeMode, SetupRule::NeedsUserAgcMod),
    QM48_SETUP_KEY("UserAgcSlopeInfo_MinDbm", Int, UserAgcSlopeInfo.MinDbm),
    QM48_SETUP_KEY("UserAgcSlopeInfo_MaxDbm", Int, UserAgcSlopeInfo.MaxDbm),
    QM48_SETUP_KEY("UserAgcSlopeInfo_MinVolts", Double, UserAgcSlopeInfo.MinVolts),
    QM48_SETUP_KEY("UserAgcSlopeInfo_MaxVolts", Double, UserAgcSlopeInfo.MaxVolts),
    QM48_SETUP_KEY("CifTuningMode", Int, CifTuningMode),
    QM48_SETUP_KEY("AutoInvertSpectrallyInvertedRF", Bool, AutoInvertSpectrallyInvertedRF),
    QM48_SETUP_KEY("AmOutputInverted", Bool, AmOutputInverted),
    QM48_SETUP_KEY("ExtDiscretePin4", Bool, ExtDiscretePin4),
    QM48_SETUP_KEY("FreqMhz", Double, FreqMhz, SetupRule::Required),
    // A radio behind a downconverter can hold band 4, one beyond the radio's own four.
    QM48_SETUP_KEY("FreqBandSelected", Int, FreqBandSelected, SetupRule::Index, RfBandCount + 1),
    QM48_SETUP_KEY("IfBwFilterSelected", Int, IfBwFilterSelected, SetupRule::Index, IfBwCount),
    QM48_SETUP_KEY("TcSelected", Int, TcSelected, SetupRule::Index, AgcTcCount),
    QM48_SETUP_KEY("CustomTcSetting_0", Double, CustomTcSetting_0),
    QM48_SETUP_KEY("CustomTcSetting_1", Double, CustomTcSetting_1),
    QM48_SETUP_KEY("CustomTcSetting_2", Double, CustomTcSetting_2),
    QM48_SETUP_KEY("AmLoPassFilterSelected", Int, AmLoPassFilterSelected, SetupRule::Index, AmLpfCount),
    QM48_SETUP_KEY("DigipotValue", Int, DigipotValue),
    QM48_SETUP_KEY("ManGainControl", Bool, ManGainControl),
    QM48_SETUP_KEY("BiPhaseCode", Bool, BiPhaseCode),
    QM48_SETUP_KEY("BitRate", Int, BitRate),
    QM48_SETUP_KEY("BitsyncInputCode", Int, BitsyncInputCode),
    QM48_SETUP_KEY("ModulationType", Int, ModulationType),
    QM48_SETUP_KEY("ViterbiRate", Int, ViterbiRate),
    QM48_SETUP_KEY("SignalBwRatioConstant", Double, SignalBwRatioConstant),
};

#undef QM48_SETUP_KEY

}  // namespace

void WriteRadioSetup(IniDocument& d, const RadioSetupRecord& setup, std::string_view s)
{
    for (const SetupKey& k : SetupKeys) {
        const double value = k.Get(setup);
        switch (k.Kind) {
        case SetupKind::Bool: d.WriteBool(s, k.Key, value != 0); break;
        case SetupKind::Int: d.WriteInt(s, k.Key, static_cast<int32_t>(value)); break;
        case SetupKind::Double: d.WriteDouble(s, k.Key, value); break;
        }
    }
}

bool ReadRadioSetup(const IniDocument& d, RadioSetupRecord& setup, std::string_view s, bool hasUserAgcMod,
                    std::vector<std::string>* dropped)
{
    for (const SetupKey& k : SetupKeys) {
        if (k.Rule == SetupRule::NotRecalled) {
            k.Set(setup, 0);
            continue;
        }
        const double current = k.Get(setup);
        switch (k.Kind) {
        case SetupKind::Bool: {
            const bool value = BoolOr(d, s, k.Key, current != 0);
            k.Set(setup, value && (k.Rule != SetupRule::NeedsUserAgcMod || hasUserAgcMod) ? 1 : 0);
            break;
        }
        case SetupKind::Int: {
            const auto now = static_cast<int32_t>(current);
            k.Set(setup, k.Rule == SetupRule::Index ? IndexOr(d, s, k.Key, now, k.IndexCount, dropped)
                                                    : IntOr(d, s, k.Key, now));
            break;
        }
        case SetupKind::Double: {
            double value = current;
            if (!d.ReadDouble(s, k.Key, value) && k.Rule == SetupRule::Required) return false;
            k.Set(setup, value);
            break;
        }
        }
    }
    return true;
}

bool RecallSetupFile(const std::string& path, RadioSetupRecord& setup, bool hasUserAgcMod,
                     std::vector<std::string>* dropped)
{
    MakeRootCurrent();
    const PathKind kind = KindOf(path);
    if (kind == PathKind::Missing) return false;
    IniDocument doc;
    // A folder, a device or an unreadable file holds no keys: the recall fails below.
    if (kind == PathKind::File) doc.Load(path);
    return ReadRadioSetup(doc, setup, SetupSectionName, hasUserAgcMod, dropped);
}

std::string SetupIndexOutOfList(const RadioSetupRecord& setup)
{
    // A hand-written or damaged file may hold any integer here; each one indexes a table of the
    // panel or selects a card setting, so it must lie in its list before the record is taken.
    const struct {
        const char* key;
        int32_t value;
        int32_t count;
    } indexes[] = {
        {"ModulationType", setup.ModulationType, ModulationTypeCount},
        {"ViterbiRate", setup.ViterbiRate, ViterbiRateCount},
        {"CifTuningMode", setup.CifTuningMode, 2},
        {"DigitalAgcMode", setup.DigitalAgcMode, 2},
        // The reader keeps these four in their lists; a record handed in may not.
        {"IfBwFilterSelected", setup.IfBwFilterSelected, IfBwCount},
        {"TcSelected", setup.TcSelected, AgcTcCount},
        {"AmLoPassFilterSelected", setup.AmLoPassFilterSelected, AmLpfCount},
    };
    for (const auto& index : indexes)
        if (index.value < 0 || index.value >= index.count)
            return std::string(index.key) + " " + Number(index.value) + " is not in its list";
    if (!IsValidAgcSlope(setup.AgcOutputSlopeSelected))
        return "AgcOutputSlopeSelected " + Number(setup.AgcOutputSlopeSelected) + " is not in its list";
    const double freq = setup.FreqMhz;
    if (!IsFinite(freq)) return "FreqMhz is no number";
    return {};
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

bool SetupMatchesFile(const RadioSetupRecord& record, const RadioSetupRecord& file)
{
    for (const SetupKey& k : SetupKeys)
        if (k.Rule != SetupRule::NotRecalled && !(k.Get(record) == k.Get(file))) return false;
    return true;
}

bool RecordDiffersFromFile(const std::string& fileName, const StreamFileState& state, const RadioSetupRecord& record)
{
    return !fileName.empty() && (!state.Known || !SetupMatchesFile(record, state.Setup));
}

SetupRecall RecallStreamSetup(const std::string& path, int32_t stream, CardRecord& card, StreamFileState* state)
{
    SetupRecall result;
    int32_t cardIndex = 0;
    int32_t radio = 0;
    StreamToCardRadio(stream, cardIndex, radio);
    const std::string where = "Setup file " + path + " (stream " + Number(stream + 1) + ")";
    RadioSetupRecord read = card.Setup[radio];
    std::vector<std::string> dropped;
    std::string refusal;
    if (KindOf(path) == PathKind::Missing)
        refusal = "no such file";
    else if (!RecallSetupFile(path, read, card.HasUserAgcMod, &dropped))
        refusal = "no FreqMhz";
    else
        refusal = SetupIndexOutOfList(read);
    if (!refusal.empty()) {
        result.Lines.push_back(where + " refused: " + refusal);
        return result;
    }
    if (!CanTranslateCBand(card, radio)) read.CifTuningMode = CifDirect;
    for (const std::string& note : dropped) result.Lines.push_back(where + ": " + note);
    card.Setup[radio] = read;
    if (state != nullptr) *state = StreamFileState{true, read, false};
    result.Taken = true;
    return result;
}

std::string LastStateFilePath()
{
    const std::string_view root(RootDir);
    const std::string_view folder(LastStateFolder);
    const std::string_view name(LastStateFileName);
    std::string path;
    path.reserve(root.size() + folder.size() + name.size());
    return path.append(root).append(folder).append(name);
}

namespace {

// The last-state file's numbered section and key texts, made once: the file is read and
// written whole, about a hundred keys each time.
struct LastStateNames {
    std::string StreamSection[MaxStreams];
    std::string PositionSection[MaxStreams];
    std::string ScreenPosX[MaxStreams];
    std::string ScreenPosY[MaxStreams];
    std::string ScreenWasVisible[MaxStreams];
    std::string PortNum[MaxQm48C];
    std::string BaudRate[MaxQm48C];

    LastStateNames()
    {
        for (int32_t s = 0; s < MaxStreams; ++s) {
            StreamSection[s] = StreamSectionPrefix + Number(s);
            PositionSection[s] = PositionSectionPrefix + Number(s);
            const std::string card = "Card " + Number(s + 1);  // counts streams from 1
            ScreenPosX[s] = card + "_ScreenPosX";
            ScreenPosY[s] = card + "_ScreenPosY";
            ScreenWasVisible[s] = card + "_ScreenWasVisible";
        }
        for (int32_t k = 0; k < MaxQm48C; ++k) {
            const std::string prefix = "UsbComData_" + Number(k) + "_";
            PortNum[k] = prefix + "PortNum";
            BaudRate[k] = prefix + "BaudRate";
        }
    }
};

// Leaked on purpose: no static destructor runs in a process that may be ending on another thread.
const LastStateNames& Names()
{
    static const LastStateNames* names = new LastStateNames;
    return *names;
}

// The last-state file's sections and keys in their file order, visited once by the writer and
// once by the reader, so the two can never disagree on a key or its order. The card count and
// the setup names come from the card access object (t.CardCount); only the streams of present
// cards are visited.
template <class Io>
void VisitLastState(Io& io, const LastStateTarget& t)
{
    const LastStateNames& names = Names();
    io.CardCount(CardAreaSection, "NumProgCards", t.CardCount);
    const int32_t cardCount = BoundedCardCount(t.CardCount);
    for (int32_t s = 0; s < MaxStreams; ++s) {
        int32_t card = 0;
        int32_t radio = 0;
        StreamToCardRadio(s, card, radio);
        if (card >= cardCount) break;
        io.SetupFileName(names.StreamSection[s], "SetupFileName", s, t.SetupFileName[s]);
    }

    io.Int(MainAreaSection, "MainScreenPosX", *t.MainScreenPosX);
    io.Int(MainAreaSection, "MainScreenPosY", *t.MainScreenPosY);
    rxv2options& o = *t.Options;
    for (int32_t s = 0; s < MaxStreams; ++s) {
        io.PanelPos(names.PositionSection[s], names.ScreenPosX[s], o.ScreenPosX[s]);
        io.PanelPos(names.PositionSection[s], names.ScreenPosY[s], o.ScreenPosY[s]);
        io.Bool(names.PositionSection[s], names.ScreenWasVisible[s], o.ScreenWasVisible[s]);
    }
    io.Bool(TcpSection, "WantTcpControl", o.WantTcpControl);
    io.RemoteAddress(TcpSection, "TcpRemoteAddress", o.TcpRemoteAddress);
    io.Port(TcpSection, "TcpPortNum", o.TcpPortNum);

    io.GTCalc(o.GTCalcInfo);

    io.Qm48cCount(Qm48cSection, "NumQm48cCards", o.NumQm48cCards);
    for (int32_t k = 0; k < MaxQm48C; ++k) {
        io.Qm48cPort(Qm48cSection, names.PortNum[k], o.PortNum[k]);
        io.Int(Qm48cSection, names.BaudRate[k], o.BaudRate[k]);
    }
}

struct LastStateWriter {
    IniDocument& doc;
    void CardCount(const char* s, const char* key, int32_t count) { doc.WriteInt(s, key, count); }
    void SetupFileName(std::string_view s, const char* key, int32_t stream, const std::string& name)
    {
        if (name.empty()) return;
        if (!doc.WriteString(s, key, name))
            LogMessage("Last state: the setup file name of stream " + Number(stream) + " cannot be stored", RefusedCode);
    }
    void Int(std::string_view s, std::string_view key, int32_t value) { doc.WriteInt(s, key, value); }
    void Bool(std::string_view s, std::string_view key, bool value) { doc.WriteBool(s, key, value); }
    void PanelPos(std::string_view s, std::string_view key, int32_t value) { Int(s, key, value); }
    void Port(std::string_view s, std::string_view key, int32_t value) { Int(s, key, value); }
    void RemoteAddress(std::string_view s, std::string_view key, const std::string& value)
    {
        if (!doc.WriteString(s, key, value))
            LogMessage("Last state: the remote address cannot be stored, not written", RefusedCode);
    }
    void GTCalc(const GTCalcInfo& info) { WriteGTCalcSection(doc, info); }
    void Qm48cCount(std::string_view s, std::string_view key, int32_t value) { Int(s, key, value); }
    void Qm48cPort(std::string_view s, std::string_view key, int32_t value) { Int(s, key, value); }
};

// The card count and the setup names are held back: the names are taken only when the file
// names at least one card (see LoadLastStateFile).
struct LastStateReader {
    explicit LastStateReader(const IniDocument& d) : doc(d) {}
    const IniDocument& doc;
    int32_t NumProgCards = 0;
    std::string Names[MaxStreams];

    void CardCount(const char* s, const char* key, int32_t) { doc.ReadInt(s, key, NumProgCards); }
    void SetupFileName(std::string_view s, const char* key, int32_t stream, const std::string& name)
    {
        Names[stream] = name;
        doc.ReadString(s, key, Names[stream]);
    }
    void Int(std::string_view s, std::string_view key, int32_t& value) { doc.ReadInt(s, key, value); }
    void Bool(std::string_view s, std::string_view key, bool& value) { doc.ReadBool(s, key, value); }
    // A panel position the file lacks is the default one, not this run's.
    void PanelPos(std::string_view s, std::string_view key, int32_t& value)
    {
        value = DefaultPanelPos;
        Int(s, key, value);
    }
    // A port that is no number (a text, or beyond 32 bits) leaves the value as it was, and the
    // log says so, as it says of a number that is no port when the listener starts.
    void Port(std::string_view s, std::string_view key, int32_t& value)
    {
        std::string text;
        if (!doc.ReadString(s, key, text)) return;
        int32_t port = 0;
        if (TextToInt(text, port)) {
            value = port;
            return;
        }
        LogMessage("Last state: " + std::string(key) + " " + EscapeNetworkText(text) + " is no port number: " +
                       Number(value) + " kept",
                   RefusedCode);
    }
    void RemoteAddress(std::string_view s, std::string_view key, std::string& value) { doc.ReadString(s, key, value); }
    void GTCalc(GTCalcInfo& info)
    {
        SetGTCalcDefaults(info);
        ReadGTCalcSection(doc, info);
    }
    void Qm48cCount(std::string_view s, std::string_view key, int32_t& value)
    {
        Int(s, key, value);
        value = std::clamp(value, 0, MaxQm48C);
    }
    // The port dialog indexes its list of 32 ports with it.
    void Qm48cPort(std::string_view s, std::string_view key, int32_t& value)
    {
        int32_t port = value;
        if (!doc.ReadInt(s, key, port)) return;
        if (port >= 0 && port < Qm48cPortCount)
            value = port;
        else
            LogMessage("Last state: " + std::string(key) + " " + Number(port) + " is out of range 0..31, ignored",
                       RefusedCode);
    }
};

}  // namespace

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
    LastStateWriter writer{doc};
    VisitLastState(writer, t);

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
    const PathKind kind = KindOf(path);
    if (kind == PathKind::Missing) return false;
    IniDocument doc;
    if (kind == PathKind::File) doc.Load(path);

    LastStateReader reader(doc);
    VisitLastState(reader, t);
    if (reader.NumProgCards <= 0) return false;

    const int32_t cardCount = BoundedCardCount(t.CardCount);
    for (int32_t s = 0; s < MaxStreams; ++s) {
        int32_t card = 0;
        int32_t radio = 0;
        StreamToCardRadio(s, card, radio);
        if (card >= cardCount) break;
        std::string& name = t.SetupFileName[s];
        name = reader.Names[s];
        if (!IsFile(name)) name.clear();
        if (name.empty()) continue;
        const SetupRecall recall =
            RecallStreamSetup(name, s, t.Cards[card], t.FileStates != nullptr ? &t.FileStates[s] : nullptr);
        for (const std::string& line : recall.Lines) LogMessage(line, s);
        // A refused file is not the stream's: nothing of it reaches the card, and no save
        // writes the radio's values over it unasked.
        if (!recall.Taken) name.clear();
    }
    return true;
}
