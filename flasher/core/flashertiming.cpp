/*
 * Defines the one shared FlasherTiming instance that the flasher's waits read.
 */
#include "flasher/core/flashertiming.h"

namespace flasher {

FlasherTiming FlasherTimes;

}  // namespace flasher
