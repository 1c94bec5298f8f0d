// Serves the downconverter model on a pseudo-terminal for manual runs and integration tests.
//   qm48c-sim [--root DIR] [--port N] [--silent] [--truncate N] [--wrong-echo I] [--late MS]
//             [--junk N] [--hangup] [--bypass] [--no-lock] [--low-side]
// --port N is the port number (COM<N>, 1..32; default 1). Makes the symlink
// DIR/SYSTEM/HARDWARECONFIGURATION/ports/COM<N> -> the pty slave (DIR defaults to the current
// folder), prints the slave path on one line and serves until SIGTERM, SIGINT or SIGHUP; then
// it says which one on a second line and removes the symlink.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/core/formatting.h"
#include "sim/qm48ctransports.h"
#include "sim/stopsignals.h"

namespace {

bool IntArg(int argc, char** argv, int& i, long& out)
{
    if (i + 1 >= argc)
        return false;
    int32_t value = 0;
    const std::string text = argv[++i];
    if (text.empty() || !TextToInt(text, value))
        return false;
    out = value;
    return true;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: qm48c-sim [--root DIR] [--port 1..32] [--silent] [--truncate N] [--wrong-echo 0..5]\n"
                 "                 [--late MS] [--junk N] [--hangup] [--bypass] [--no-lock] [--low-side]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string root = ".";
    long port = 1;
    Qm48CModelKnobs knobs;
    bool bypass = false;
    bool noLock = false;
    bool lowSide = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        long v = 0;
        if (a == "--root" && i + 1 < argc) root = argv[++i];
        else if (a == "--port" && IntArg(argc, argv, i, v) && v >= 1 && v <= 32) port = v;
        else if (a == "--silent") knobs.Silent = true;
        else if (a == "--truncate" && IntArg(argc, argv, i, v) && v >= 0 && v < 1000) knobs.TruncateTo = static_cast<int32_t>(v);
        else if (a == "--wrong-echo" && IntArg(argc, argv, i, v) && v >= 0 && v <= 5) knobs.WrongEchoIndex = static_cast<int32_t>(v);
        else if (a == "--late" && IntArg(argc, argv, i, v) && v >= 0 && v <= 60000) knobs.LateMs = static_cast<uint32_t>(v);
        else if (a == "--junk" && IntArg(argc, argv, i, v) && v >= 0 && v <= 1000) knobs.JunkBytes = static_cast<int32_t>(v);
        else if (a == "--hangup") knobs.HangUp = true;
        else if (a == "--bypass") bypass = true;
        else if (a == "--no-lock") noLock = true;
        else if (a == "--low-side") lowSide = true;
        else return Usage();
    }

    // Block the stop signals before any thread starts, then wait for them here.
    const sigset_t stopSignals = sim::StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Qm48CPtyServer server;
    server.WithModel([&](Qm48CModel& m) {
        m.Knobs = knobs;
        m.DownConvertBit = !bypass;
        m.LockBit = !noLock;
        if (lowSide)
            m.UseDefaultBands(Qm48CMixerSense::LowSideLo);   // the same bands, not inverted
    });
    if (!server.Start(root, static_cast<int32_t>(port - 1))) {
        std::fprintf(stderr, "qm48c-sim: cannot set up the pseudo-terminal or the COM%ld link\n", port);
        return 1;
    }
    std::printf("%s\n", server.SlavePath().c_str());
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stopSignals, &sig);
    std::printf("stopped by signal %d\n", sig);
    return 0;
}
