// Every wait of the card object in one place, with the card's real values as defaults. Tests
// scale the long ones down (the 5 s BUSY give-up, the 60 s flash wait); waits of 1 s or less
// also run at real timing.
#pragma once

#include <cstdint>

struct CardTiming {
    int32_t BusyPolls = 5000;           // R+6 reads before a BUSY wait gives up (about 5 s)
    uint32_t BusyPollSleepUs = 1000;    // sleep between two BUSY reads
    // Reads a BUSY wait still makes once the program is ending: enough for a working card to
    // finish a command (a few reads), far below the 5 s give-up of a BUSY that never clears.
    int32_t EndingBusyPolls = 20;
    uint32_t StepSleepUs = 1000;        // the 1 ms sleeps of the EEPROM read and the slope command
    uint32_t AmFilterSleepUs = 2000;    // the two 2 ms sleeps around each AM-filter read
    uint32_t AgcZeroCheckSleepUs = 1000;
    int32_t AgcZeroCheckTries = 15;
    uint32_t CommandLockWaitMs = 300;
    // The open and start-up pieces wait this long for a lock another program holds: longer than
    // the longest hold of a working card (a DSP transfer, a 5 s BUSY give-up), so a card that was
    // only busy while the library loaded is not lost for the whole run.
    uint32_t OpenLockWaitMs = 10000;
    // A lock wait looks up from the lock this often to see whether the program is ending.
    uint32_t LockWaitSliceMs = 20;
    int32_t FlashWaitSteps = 60;        // the DSP takes its new image meanwhile
    uint32_t FlashWaitStepMs = 1000;
};

// The values in force for the process (constant-initialised; tests assign new ones).
extern constinit CardTiming CardTimes;
