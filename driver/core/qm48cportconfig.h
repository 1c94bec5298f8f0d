// Downconverter port configuration file "Qm48C232ComPortCfg.Cfg" (how many downconverters, on
// which port and at which rate each is reached), its duplicate-port repair, the debug switch file
// "Qm48C.Debug" and the two debug log entry functions the downconverter code calls.
#pragma once

#include <cstdint>
#include <string>

#include "driver/core/libglobals.h"
#include "driver/core/qm48cprotocol.h"

// The library's downconverter records, one per index k (port settings, last tuning, configuration).
extern Qm48CRecord Qm48CRecords[MaxQm48C];
// Per index k: its port came from the host (InitComQm48C) or from the port file's configured
// count at the load. Only such a downconverter is brought up on its record's port; one that was
// never configured waits for its host to name the port.
extern bool Qm48CPortChosen[MaxQm48C];
void MarkQm48CPortChosen(int32_t k);

inline constexpr char Qm48CPortConfigFileName[] = "Qm48C232ComPortCfg.Cfg";
inline constexpr char Qm48CDebugFileName[] = "Qm48C.Debug";
inline constexpr char Qm48CHardwareConfigFolder[] = "\\SYSTEM\\HARDWARECONFIGURATION\\";

inline constexpr char Qm48CNumCardsSection[] = "Number of Cards";
inline constexpr char Qm48CPortSectionPrefix[] = "PortConfig_Card_";
inline constexpr char Qm48CDebugKindSection[] = "KIND OF LOGGING";
inline constexpr char Qm48CDebugCardSection[] = "ENABLE QM48C NUMBER LOG ENTRIES";

inline constexpr int32_t Qm48CDefaultBaud = 2500000;
inline constexpr int32_t Qm48CPortNameChars = 10;   // what the file's PortName keeps
inline constexpr int32_t Qm48CMaxPorts = 32;        // COM1..COM32

// <root> + "/SYSTEM/HARDWARECONFIGURATION/" + name, the platform form of the library's path.
std::string Qm48CConfigPath(const char* fileName);

// Downconverter k on port index k (COM1..COM4), the receiver program's own default, so a
// downconverter never configured is on the port the program's port dialog shows for it.
void SetDefaultPortConfig(int32_t k, Qm48CPortConfig& config);
// count := 0, then from the file when it exists with a whole decimal NumCards; false otherwise
// (records untouched).
bool ReadPortConfigFile(const std::string& path, int32_t& count, Qm48CPortConfig configs[MaxQm48C]);
// The port file's contents as this process last read or wrote them.
struct Qm48CPortFileState {
    int32_t Count;
    Qm48CPortConfig Configs[MaxQm48C];
};

// Previous file copied to path + ".BAK", then the keys written in one commit (a crash leaves the
// old file or the new one, never half of either). Without `since` every key is written; with it
// only the values that differ from `since` and the keys the file lacks or cannot be read as, so
// what another program wrote to the other keys meanwhile stays.
bool WritePortConfigFile(const std::string& path, int32_t count, const Qm48CPortConfig configs[MaxQm48C],
                         const Qm48CPortFileState* since = nullptr);
// Moves every record whose port another of the first count records also uses to a free port, so
// no two links share a port. Port numbers outside 0..31 are left to the open, which refuses them.
void MakePortNumsUnique(Qm48CRecord records[MaxQm48C], int32_t count);

// Two programs may have the library loaded at once, each with its own copy of the records: a
// save writes only what this process changed since its load or its last save. The load sets
// Qm48CPortChosen for the file's configured count.
void LoadPortConfiguration();
void SavePortConfiguration();

void ReadQm48CDebugFile(const std::string& path);

void LogQm48CCardEntry(int32_t k, bool wanted, const std::string& text);
void LogQm48CProcCall(const char* sourceFile, uint32_t line, const char* function, int32_t k,
                      const std::string& text);

// The calling function is named as the log shows it ("qm48c232cardclass::PingDevice").
#define QM48C_PROC_CALL(function, k, text) LogQm48CProcCall(__FILE__, __LINE__, (function), (k), (text))
