// The flasher's own waits, with the program's values as defaults; tests scale them down.
#pragma once

#include <cstdint>

namespace flasher {

struct FlasherTiming {
    uint32_t TimerMs = 100;            // caption blink and LED steps
    uint32_t ProgressStepMs = 1000;    // one step of the progress bar while it shows
    uint32_t ShutdownWaitMs = 10;
};

extern FlasherTiming FlasherTimes;

}  // namespace flasher
