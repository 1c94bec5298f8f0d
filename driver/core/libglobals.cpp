/*
 * Defines the library's shared state, all of it zero, false or null at constant initialisation,
 * together with LibraryWaitsEnd, which combines the library's own ending flag with the program's
 * answer to say whether waits should stop.
 */
#include "driver/core/libglobals.h"

#include "driver/core/cardtiming.h"

constinit int32_t CardObjectCount = 0;
constinit int32_t ActualPciCardCount = 0;
constinit qm48class* CardObjects[MaxCards] = {};
constinit PciCensusRecord CensusRecords[MaxCards] = {};

constinit int32_t Qm48CCount = 0;
constinit qm48c232cardclass* Qm48CObjects[MaxQm48C] = {};
constinit bool Qm48CBroughtUp = false;
constinit bool Qm48CDebugEnabled = false;
constinit bool Qm48CDebugProcCalls = false;
constinit bool Qm48CDebugCard[MaxQm48C] = {};

constinit bool DebugWriteLogging = false;
constinit bool DebugReadLogging = false;

// A reference, not a copy: reading LibraryEnding reads the common library's ProgramEnding itself.
constinit std::atomic<bool>& LibraryEnding = ProgramEnding;

constinit MessagePumpHook ProcessPendingMessages = nullptr;
constinit HostEndingQuery HostProgramEnding = nullptr;
constinit CardNotOpenedReport ReportCardNotOpened = nullptr;
constinit RadioStuckReport ReportRadioStuck = nullptr;

bool LibraryWaitsEnd()
{
    if (LibraryEnding.load(std::memory_order_relaxed))
        return true;
    // The hook is read into a local once, so the null test and the call use the same pointer.
    const HostEndingQuery host = HostProgramEnding;
    return host != nullptr && host() != 0;
}

constinit CardTiming CardTimes = {};
