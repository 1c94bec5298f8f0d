// Waits of the PCI access layer and the bridge EEPROM work, with the hardware's values as
// defaults. Tests may scale them down.
#pragma once

#include <cstdint>

struct PciTiming {
    // Bound of the wait for the EEPROM's ready bit after a word write. A 93-series part
    // programs a word in a few milliseconds; one that never reports ready gives up the repair.
    uint32_t EepromReadyTimeoutMs = 100;
    uint32_t FlatModeSettleMs = 10;        // pause after the flat-mode writes, before the read-back
    uint32_t BridgeLockWaitMs = 2000;      // cross-process lock of one board's bridge EEPROM
    uint32_t InterruptEventWaitMs = 500;   // interrupt release (idle: no interrupt record is made)
};

// The values in force for the process (constant-initialised; tests assign new ones).
extern constinit PciTiming PciTimes;
