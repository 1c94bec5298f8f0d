/*
 * Records the first of SIGTERM, SIGINT or SIGHUP in a lock-free atomic that StopSignal polls.
 * SIGHUP is left out of the set, and gets no handler, when it was already ignored at startup.
 */
#include "sim/stopsignals.h"

#include <atomic>

namespace sim {
namespace {

constinit std::atomic<int> Received{0};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};

bool IgnoredAtStart(int signal)
{
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void Record(int signal)
{
    // Only the first signal is kept: the exchange succeeds only while the value is still 0, so a
    // later signal never overwrites it.
    int none = 0;
    Received.compare_exchange_strong(none, signal);
}

}  // namespace

sigset_t StopSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int s : Signals) {
        if (s != SIGHUP || !IgnoredAtStart(s))
            sigaddset(&set, s);
    }
    return set;
}

void InstallStopHandlers()
{
    const sigset_t set = StopSignalSet();
    for (const int s : Signals) {
        if (sigismember(&set, s) != 1)
            continue;
        struct sigaction action {};
        action.sa_handler = &Record;
        sigemptyset(&action.sa_mask);
        ::sigaction(s, &action, nullptr);
    }
}

int StopSignal() { return Received.load(); }

}  // namespace sim
