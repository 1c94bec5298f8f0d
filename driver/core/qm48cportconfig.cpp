/*
 * Keeps the downconverter records' port settings in step with an INI file that other processes may
 * also load. LoadPortConfiguration reads the file over copies of the current records and marks the
 * configured count as chosen. It then snapshots the result in PortFileSeen, and only after that
 * repairs duplicate ports. SavePortConfiguration writes the records against that snapshot, so only
 * keys changed here are rewritten, and after a successful commit the new values become the
 * snapshot. The debug file sets flags that the two logging functions consult on each call.
 */
#include "driver/core/qm48cportconfig.h"

#include <algorithm>
#include <cstring>

#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "common/core/inifile.h"
#include "common/core/moxerrorlog.h"
#include "platform/paths.h"

constinit Qm48CRecord Qm48CRecords[MaxQm48C] = {};
constinit bool Qm48CPortChosen[MaxQm48C] = {};

namespace {

// What the file held at the load, then what each save left there, as this process sees it.
constinit Qm48CPortFileState PortFileSeen = {};
// This flag stays false until the first load. A save before any load passes no earlier state, so
// every key is written.
constinit bool PortFileSeenValid = false;

}  // namespace

namespace {

std::string PortSection(int32_t k) { return Qm48CPortSectionPrefix + std::to_string(k + 1); }

struct IntKey {
    const char* Name;
    int32_t Qm48CPortConfig::*Field;
};

// The integer keys in the file's order; PortName goes between PortNum and BaudRate.
constexpr IntKey LineKeys[] = {
    {"BaudRate", &Qm48CPortConfig::BaudRate},       {"UserDefBaudRate", &Qm48CPortConfig::UserDefBaudRate},
    {"FlowControl", &Qm48CPortConfig::FlowControl}, {"DataBits", &Qm48CPortConfig::DataBits},
    {"Parity", &Qm48CPortConfig::Parity},           {"StopBits", &Qm48CPortConfig::StopBits},
};

constexpr int32_t MinBufSize = 1;
constexpr int32_t MaxBufSize = 32;

void SetPortName(Qm48CPortConfig& config, const std::string& name)
{
    // A longer name is cut: an 11-character name keeps its first 10 characters. The rest of the
    // buffer is zeroed first, so no earlier name's tail remains.
    const size_t n = std::min<size_t>(name.size(), Qm48CPortNameChars);
    std::memset(config.PortName, 0, sizeof config.PortName);
    std::memcpy(config.PortName, name.data(), n);
}

}  // namespace

std::string Qm48CConfigPath(const char* fileName)
{
    return platform::MapPath(std::string(RootDir) + Qm48CHardwareConfigFolder + fileName);
}

void SetDefaultPortConfig(int32_t k, Qm48CPortConfig& config)
{
    config.PortNum = k;
    config.BaudRate = 20;
    config.UserDefBaudRate = Qm48CDefaultBaud;
    config.FlowControl = 0;
    config.DataBits = 3;
    config.Parity = 0;
    config.StopBits = 0;
    config.MaxRxBufSize = 1;
    config.MaxTxBufSize = 1024;
}

bool ReadPortConfigFile(const std::string& path, int32_t& count, Qm48CPortConfig configs[MaxQm48C])
{
    // Count is zeroed before anything can fail. A missing file or an unreadable NumCards therefore
    // leaves a count of 0 while the configs stay untouched.
    count = 0;
    IniDocument file;
    if (!file.Load(path))
        return false;
    int32_t numCards = 0;
    if (!file.ReadInt(Qm48CNumCardsSection, "NumCards", numCards))
        return false;
    // A stored NumCards of 9999 counts as MaxQm48C, and a negative one as 0.
    count = std::clamp<int32_t>(numCards, 0, MaxQm48C);
    // All MaxQm48C sections are read, not just the counted ones. A key absent from the file keeps
    // whatever value the caller put in configs.
    for (int32_t k = 0; k < MaxQm48C; ++k) {
        const std::string section = PortSection(k);
        Qm48CPortConfig& config = configs[k];
        int32_t value = 0;
        if (file.ReadInt(section, "PortNum", value))
            config.PortNum = value;
        std::string name;
        if (file.ReadString(section, "PortName", name))
            SetPortName(config, name);
        for (const IntKey& key : LineKeys)
            if (file.ReadInt(section, key.Name, value))
                config.*key.Field = value;
        if (file.ReadInt(section, "MaxRxBufSize", value))
            config.MaxRxBufSize = std::clamp(value, MinBufSize, MaxBufSize);
        if (file.ReadInt(section, "MaxTxBufSize", value))
            config.MaxTxBufSize = std::clamp(value, MinBufSize, MaxBufSize);
    }
    return true;
}

bool WritePortConfigFile(const std::string& path, int32_t count, const Qm48CPortConfig configs[MaxQm48C],
                         const Qm48CPortFileState* since)
{
    // The backup is taken before the load, so it holds the file as it was before this write.
    BackupFile(path);
    IniDocument file;
    file.Load(path);
    // A key is written when there is no earlier state, when its value changed since then, or
    // when the file as it stands does not hold a readable value for it.
    auto intKey = [&](const std::string& section, const char* key, int32_t value, const int32_t* before) {
        int32_t stored = 0;
        // The short-circuit on since guards the dereference of before. For example, a NumCards
        // seen as 2 and still 2 here is not rewritten, so a 3 written meanwhile by another program
        // stays.
        if (since == nullptr || value != *before || !file.ReadInt(section, key, stored))
            file.WriteInt(section, key, value);
    };
    intKey(Qm48CNumCardsSection, "NumCards", count, since != nullptr ? &since->Count : nullptr);
    for (int32_t k = 0; k < MaxQm48C; ++k) {
        const std::string section = PortSection(k);
        const Qm48CPortConfig& config = configs[k];
        const Qm48CPortConfig* before = since != nullptr ? &since->Configs[k] : nullptr;
        auto field = [&](int32_t Qm48CPortConfig::*member) -> const int32_t* {
            return before != nullptr ? &(before->*member) : nullptr;
        };
        intKey(section, "PortNum", config.PortNum, field(&Qm48CPortConfig::PortNum));
        const std::string name(config.PortName, strnlen(config.PortName, sizeof config.PortName));
        std::string stored;
        if (before == nullptr ||
            name != std::string(before->PortName, strnlen(before->PortName, sizeof before->PortName)) ||
            !file.ReadString(section, "PortName", stored))
            file.WriteString(section, "PortName", name);
        for (const IntKey& key : LineKeys)
            intKey(section, key.Name, config.*key.Field, field(key.Field));
        intKey(section, "MaxRxBufSize", config.MaxRxBufSize, field(&Qm48CPortConfig::MaxRxBufSize));
        intKey(section, "MaxTxBufSize", config.MaxTxBufSize, field(&Qm48CPortConfig::MaxTxBufSize));
    }
    // The commit applies these keys to the file as it then stands, under the file's lock.
    return file.Commit();
}

void MakePortNumsUnique(Qm48CRecord records[MaxQm48C], int32_t count)
{
    // Port numbers outside 0..31 are never counted or moved.
    count = std::clamp<int32_t>(count, 0, MaxQm48C);
    int32_t users[Qm48CMaxPorts] = {};
    auto inRange = [](int32_t port) { return port >= 0 && port < Qm48CMaxPorts; };
    for (int32_t i = 0; i < count; ++i)
        if (inRange(records[i].PortConfig.PortNum))
            ++users[records[i].PortConfig.PortNum];
    for (int32_t pass = 0; pass < 4; ++pass) {
        bool changed = false;
        for (int32_t i = 0; i < count; ++i) {
            int32_t& port = records[i].PortConfig.PortNum;
            if (!inRange(port) || users[port] < 2)
                continue;
            // The highest free index, as the repair always chose; only that one is taken, and
            // the old port loses a user, so three or more records on one port all end apart.
            int32_t free = Qm48CMaxPorts - 1;
            // If no free port is left, the function returns and later duplicates keep their shared
            // port.
            while (free >= 0 && users[free] != 0)
                --free;
            if (free < 0)
                return;
            --users[port];
            users[free] = 1;
            port = free;
            changed = true;
        }
        // In one pass each in-range port ends with at most one user, so the next pass finds
        // nothing to change and stops.
        if (!changed)
            break;
    }
}

void LoadPortConfiguration()
{
    // The working copies start from the current records. A key the file lacks therefore keeps the
    // record's value, and a failed read leaves the records as they were.
    Qm48CPortConfig working[MaxQm48C];
    for (int32_t k = 0; k < MaxQm48C; ++k)
        CopyQm48CPortConfig(Qm48CRecords[k].PortConfig, working[k]);
    for (bool& chosen : Qm48CPortChosen)
        chosen = false;
    // A failed read leaves Qm48CCount at 0, so no index is marked chosen and the snapshot records
    // a count of 0.
    if (ReadPortConfigFile(Qm48CConfigPath(Qm48CPortConfigFileName), Qm48CCount, working)) {
        for (int32_t k = 0; k < MaxQm48C; ++k)
            CopyQm48CPortConfig(working[k], Qm48CRecords[k].PortConfig);
        // The file's sections past its count are written for every index, configured or not.
        for (int32_t k = 0; k < Qm48CCount; ++k)
            Qm48CPortChosen[k] = true;
    }
    // Taken before the duplicate repair, so the repaired ports count as changed and are saved.
    PortFileSeen.Count = Qm48CCount;
    for (int32_t k = 0; k < MaxQm48C; ++k)
        CopyQm48CPortConfig(Qm48CRecords[k].PortConfig, PortFileSeen.Configs[k]);
    PortFileSeenValid = true;
    MakePortNumsUnique(Qm48CRecords, Qm48CCount);
    for (int32_t k = 0; k < Qm48CCount; ++k) {
        const int32_t port = Qm48CRecords[k].PortConfig.PortNum;
        if (port < 0 || port >= Qm48CMaxPorts)
            LogInfo(PortSection(k) + " PortNum " + std::to_string(port) +
                        " is not a port index 0 to 31: that link will not open",
                    k, false);
    }
}

void MarkQm48CPortChosen(int32_t k)
{
    if (k >= 0 && k < MaxQm48C)
        Qm48CPortChosen[k] = true;
}

void SavePortConfiguration()
{
    Qm48CPortFileState now = {};
    now.Count = Qm48CCount;
    for (int32_t k = 0; k < MaxQm48C; ++k)
        CopyQm48CPortConfig(Qm48CRecords[k].PortConfig, now.Configs[k]);
    // The snapshot moves forward only when the commit succeeds. A failed save is compared against
    // the older state the next time.
    if (WritePortConfigFile(Qm48CConfigPath(Qm48CPortConfigFileName), now.Count, now.Configs,
                            PortFileSeenValid ? &PortFileSeen : nullptr)) {
        PortFileSeen = now;
        PortFileSeenValid = true;
    }
}

void ReadQm48CDebugFile(const std::string& path)
{
    Qm48CDebugEnabled = PathExists(path);
    Qm48CDebugProcCalls = false;
    // Every card starts enabled, so a debug file without a card section logs all cards.
    for (bool& card : Qm48CDebugCard)
        card = true;
    if (!Qm48CDebugEnabled)
        return;
    LogInfo("--------=============   DEBUG LOG ENTRIES ENABLED  ============--------", 0, false);
    LogInfo("  Remove the file " + path + " to get back to normal log entries", 0, false);
    ChangeDriveAndDir(RootDir);
    IniDocument file;
    file.Load(path);
    std::string value;
    // Exactly "YES" switches on; "yes" or anything else switches off.
    if (file.ReadString(Qm48CDebugKindSection, "DebugProcCalls", value))
        Qm48CDebugProcCalls = value == "YES";
    // Card keys are numbered from 1: index 0 reads "Card 1".
    for (int32_t k = 0; k < MaxQm48C; ++k)
        if (file.ReadString(Qm48CDebugCardSection, "Card " + std::to_string(k + 1), value))
            Qm48CDebugCard[k] = value == "YES";
}

void LogQm48CCardEntry(int32_t k, bool wanted, const std::string& text)
{
    // An entry is logged only when the debug file exists, the caller wants it, the index is in
    // range and that card is enabled.
    if (Qm48CDebugEnabled && wanted && k >= 0 && k < MaxQm48C && Qm48CDebugCard[k])
        LogInfo(text, k, false);
}

void LogQm48CProcCall(const char* sourceFile, uint32_t line, const char* function, int32_t k, const std::string& text)
{
    if (!Qm48CDebugProcCalls)
        return;
    std::string who;
    // Index -1 is logged whenever procedure-call logging is on, with no per-card flag check. Any
    // other index outside the enabled cards is dropped.
    if (k == -1)
        who = " Main Board : ";
    else if (k >= 0 && k < MaxQm48C && Qm48CDebugCard[k])
        who = " Card #" + std::to_string(k + 1) + " : ";
    else
        return;
    std::string file = sourceFile != nullptr ? sourceFile : "";
    // Only the file name is kept, under either separator: "driver/core/x.cpp" becomes "x.cpp".
    const size_t slash = file.find_last_of("/\\");
    if (slash != std::string::npos)
        file.erase(0, slash + 1);
    const std::string prefix = "[" + file + ":" + FormatFixed(9, 0, static_cast<double>(line)) + " " +
                               (function != nullptr ? function : "") + "()] ";
    LogInfo(prefix + "-- " + " " + "Function for" + who + text + "--", k, false);
}
