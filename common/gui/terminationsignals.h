// SIGTERM (logout, service stop), SIGINT and SIGHUP (a closed terminal or ssh session) end a
// program the way closing its main window does: with the full clean-up (Qm48V3 saves its last
// state and the server sees it close). The handler only marks that a signal came and writes the
// signal number into a socket pair; the GUI thread reads it through a socket notifier and runs
// the callback from its event loop, where anything may be done. The event loop may be a box's,
// before the program's own loop has started: the signal first ends every modal run of the
// process and marks it ending (EndModalRunsForShutdown), so the box returns and no later one
// waits, and the program's callback then does its clean-up as soon as the code the box
// interrupted has returned.
#pragma once

#include <QObject>

#include <csignal>
#include <functional>

class QSocketNotifier;

// Nonzero once a termination signal has arrived or the program is ending (ProgramEnding). The
// driver library's copy of the common core cannot see this program's flags, so it looks this
// function up by name in the executable (dlsym on RTLD_DEFAULT) and gives up its waits when it
// says so, even while the GUI thread is blocked inside a library call. Safe from any thread and
// from a signal handler. 0 while an UncutWorkScope lives.
extern "C" int Qm48HostProgramEnding(void);

// Work that must never be cut short (a card's DSP being flashed): while one lives, the library
// is not told that the program is ending, so its waits inside that work run to their end. The
// program acts on the signal once the work is done.
class UncutWorkScope {
public:
    UncutWorkScope();
    ~UncutWorkScope();
    UncutWorkScope(const UncutWorkScope&) = delete;
    UncutWorkScope& operator=(const UncutWorkScope&) = delete;
};

class TerminationSignals : public QObject {
public:
    // Installs the handlers for SIGTERM, SIGINT and SIGHUP (not SIGHUP when it was ignored at the
    // start, as nohup leaves it); the callback gets the signal number.
    explicit TerminationSignals(std::function<void(int)> onSignal);
    // Puts the previous handlers back.
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    bool Installed() const { return installed_; }

    // The signals that end the program.
    static constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};

private:
    void Drain();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
};
