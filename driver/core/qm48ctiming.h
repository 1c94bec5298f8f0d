// Waits of the downconverter link. They are one struct, Qm48CTiming, kept with the wire format
// (driver/core/qm48cprotocol.h) and in force through Qm48CTimes; tests assign scaled-down values.
// The link's life cycle and bring-up use these members:
//   ReadyPollAttempts x ReadyPollSleepMs   the request cycle's readiness and reply wait (~400 ms)
//   CommandLockWaitMs                      the named command lock (500 ms)
//   SendReadyChecks x SendReadySleepMs     a send's wait for the previous reply (~1 s),
//   ReadyTimeoutSleepMs                    and its pause after giving up (500 ms)
//   BytePacingMs                           after each single-byte write of a frame (6 ms)
//   FrameWriteWaitMs                       beyond a frame's pacing, the longest its writes may
//                                          take to complete before the frame is given up (1 s)
//   ClosePortPauseMs                       between stopping the worker and deleting the port
//   ConfigurationSleepMs                   the 10-ms settle pauses of InitComm, KillComm and the
//                                          bring-up (after the configuration and the set-up)
//   ReopenIntervalMs                       least time between two re-opens of a link that was
//                                          lost (a request on a lost link fails at once meanwhile)
//   LineQuietMs, LineQuietMaxWaitMs        after a reply time-out the next send waits for this
//                                          much silence (a late reply is let through and dropped)
#pragma once

#include "driver/core/qm48cprotocol.h"

#include <cstdint>
