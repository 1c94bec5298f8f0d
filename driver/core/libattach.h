// The driver library's life cycle: what a process's load does (its own log, the kernel-driver
// check, the two censuses, simulation marker, debug switches, downconverter port file, one card
// object per card and the per-card summary) and what its unload does (ending flag, port file
// saved, every object deleted, log ended). The .so's constructor and destructor functions call
// DllEntryPoint; tests drive the same steps in-process.
#pragma once

#include <cstdint>
#include <string>

// Waits of the life cycle and of the downconverter exports; tests may scale them down.
struct LibraryTiming {
    uint32_t DetachWaitMs = 50;         // serial events already under way finish against LibraryEnding
    uint32_t Qm48CReplaceWaitMs = 200;  // after downconverter objects were killed (exports 12, 13)
    uint32_t Qm48CSettleMs = 10;        // around a downconverter re-connect (export 14)
};
extern constinit LibraryTiming LibraryTimes;

inline constexpr const char* LibraryLogName = "Qm48P3_DLL";
inline constexpr const char* LibraryLogFolder = "\\SYSTEM\\ERLOGS\\";
inline constexpr const char* LibraryVersion = "1.74";
inline constexpr const char* HardwareConfigFolder = "\\SYSTEM\\HARDWARECONFIGURATION\\";
inline constexpr const char* DebugSwitchFileName = "debugqm48p3.txt";
inline constexpr const char* SimulatedStreamSection = "SIMULATED STREAM INFO";
inline constexpr const char* DebugFlagsSection = "QM48 Debug Flags";

// The census identity of the card: PLX bridge vendor/device and the card's subsystem dword.
inline constexpr uint32_t CardVendorId = 0x10B5;
inline constexpr uint32_t CardDeviceId = 0x9056;
inline constexpr uint32_t CardSubsystem = 0x0273B00B;

inline constexpr uint32_t ReasonProcessDetach = 0;
inline constexpr uint32_t ReasonProcessAttach = 1;
inline constexpr uint32_t ReasonThreadAttach = 2;
inline constexpr uint32_t ReasonThreadDetach = 3;

// Attach on reason 1 (log start, kernel-driver check, AttachLibrary), detach on reason 0
// (DetachLibrary, log end); threads do nothing. Always 1: a load never fails.
int32_t DllEntryPoint(void* module, uint32_t reason, void* reserved);

bool AttachLibrary();
void DetachLibrary();

// The library's end after an exception escaped its code: alarm, "Abnormal DLL Termination"
// (code 5000), DetachLibrary, then the process is aborted. The log is not ended.
[[noreturn]] void OnAbnormalTermination();

void CensusActualPciCards();
void CreateCardObjects();
void CreateSimulatedCards(int32_t n);
int32_t ReadNumSimulatedCards(const std::string& path);
void ReadDebugSwitchFile(const std::string& path);
void LogAttachCardInfo();

// <RootDir>\SYSTEM\HARDWARECONFIGURATION\<name> in the platform's form.
std::string HardwareConfigPath(const std::string& name);
// "Qm48P3_DLL.SIM": the base name of the library's log name, then ".SIM".
std::string SimulationMarkerName();

// The argument check of every card export: card 0..7 below CardObjectCount with an object whose
// card is valid, radio 0..NumRadios-1 of it and marked valid.
bool IsValidCardRadio(int32_t card, int32_t radio);
