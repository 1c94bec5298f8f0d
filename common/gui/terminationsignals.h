// SIGTERM (logout, service stop) and SIGINT end a program the way closing its main window does:
// with the full clean-up (Qm48V3 saves its last state and the server sees it close). The
// handler only writes the signal number into a socket pair; the GUI thread reads it through a
// socket notifier and runs the callback from its event loop, where anything may be done. The
// event loop may be a box's, before the program's own loop has started: the signal first ends
// every modal run of the process and marks it ending (EndModalRunsForShutdown), so the box
// returns and no later one waits, and the program's callback then does its clean-up as soon as
// the code the box interrupted has returned.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

class TerminationSignals : public QObject {
public:
    // Installs the handlers for SIGTERM and SIGINT; the callback gets the signal number.
    explicit TerminationSignals(std::function<void(int)> onSignal);
    // Puts the previous handlers back.
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    bool Installed() const { return installed_; }

private:
    void Drain();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
};
