// How the stand-in programs end: SIGTERM (a service stop), SIGINT (Ctrl-C) and SIGHUP (a closed
// terminal or ssh session) are one stop, after which a program removes what it made. A program
// started with SIGHUP ignored (under nohup) keeps ignoring it.
#pragma once

#include <csignal>

namespace sim {

// The stop signals this process acts on: SIGHUP only when it was not ignored at the start.
sigset_t StopSignalSet();

// Handlers that record the stop for StopSignal(), for a program whose own loop polls; programs
// it starts get the default disposition back (an ignored SIGHUP stays ignored).
void InstallStopHandlers();

// The first stop signal that arrived, 0 before one did.
int StopSignal();

}  // namespace sim
