// The driver library's shared state: the card objects and census records, the downconverter
// slots and count, and the simulation, debug and ending flags. One set per process; the card
// objects, the attach sequence, the census and the downconverters all use this one.
// Everything here is constant-initialised (no dynamic initialiser, no static destructor).
// RootDir (common/core/fileutil.h), ErrorLog and SimulationMode (common/core/moxerrorlog.h) are
// the common library's and are used from there.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/core/fileutil.h"
#include "common/core/moxerrorlog.h"
#include "driver/core/moxplxgendriverunit.h"
#include "receiver/systemlimits.h"

class qm48class;
class qm48c232cardclass;

extern int32_t CardObjectCount;       // 0 to 8; what Qm48ApiCountCards reports
extern int32_t ActualPciCardCount;    // boards the first census found
extern qm48class* CardObjects[MaxCards];
extern PciCensusRecord CensusRecords[MaxCards];

// Downconverters: count from the port configuration file and one object slot per index k.
// Their records (Qm48CRecords) join here with the downconverter record type.
extern int32_t Qm48CCount;
extern qm48c232cardclass* Qm48CObjects[MaxQm48C];
extern bool Qm48CBroughtUp;
extern bool Qm48CDebugEnabled;
extern bool Qm48CDebugProcCalls;
extern bool Qm48CDebugCard[MaxQm48C];

extern bool DebugWriteLogging;  // "debugqm48p3.txt" exists: register writes and marked steps logged
extern bool DebugReadLogging;   // its ADD_READ_REG_VALUES = 1: register reads logged too

// The common library's ending flag under the library's name; serial workers read it.
extern std::atomic<bool>& LibraryEnding;

// Processes the calling program's pending window messages (the DSP flash's 60 s wait calls it
// once a second). The library's Qt glue installs it; null does nothing.
using MessagePumpHook = void (*)();
extern MessagePumpHook ProcessPendingMessages;

// Asks the calling program whether it is ending (a termination signal came, or its clean-up has
// begun): nonzero means yes. The library's own copy of the common core never sees the program's
// flags, so the library shell looks the program's answer up by name and installs it here; null
// means the program never says so. Called from any thread the library waits on.
using HostEndingQuery = int (*)();
extern HostEndingQuery HostProgramEnding;

// Tells the calling program why the library left a card unopened (card index from 0, the reason
// as the library's log gives it), so its notice can name the cause. Installed by the shell
// like HostProgramEnding; null tells nobody.
using CardNotOpenedReport = void (*)(int32_t card, const char* why);
extern CardNotOpenedReport ReportCardNotOpened;

// Tells the calling program that a radio stuck BUSY (stuck 1, what = the command given up) or
// cleared again (stuck 0, givenUp = the commands given up meanwhile, what = the command that
// found it clear), so it can show the stream as not answering. Called with the card's command
// lock held, on the thread that gave the command. Installed by the shell; null tells nobody.
using RadioStuckReport = void (*)(int32_t card, int32_t radio, int32_t stuck, int32_t givenUp, const char* what);
extern RadioStuckReport ReportRadioStuck;

// True once the library's waits should give up: its own unload has begun, or the program says
// it is ending.
bool LibraryWaitsEnd();
