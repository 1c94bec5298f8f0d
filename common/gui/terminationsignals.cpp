#include "common/gui/terminationsignals.h"

#include "common/core/moxerrorlog.h"
#include "common/gui/nestedloop.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Set by the handler, read by the library from whatever thread it waits on.
constinit std::atomic<int> g_signalArrived{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler must not take a lock");
// How many pieces of uncut work are running.
constinit std::atomic<int> g_uncutDepth{0};

// One process, one set of handlers: the write end the handler uses and the actions it replaced.
volatile sig_atomic_t g_writeFd = -1;
int g_readFd = -1;
struct sigaction g_previous[std::size(TerminationSignals::Signals)] {};

void OnTerminationSignal(int signal)
{
    const int saved = errno;
    g_signalArrived.store(1);
    const int fd = g_writeFd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        // Non-blocking: when the pair is full, a shut-down is already on its way.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

extern "C" int Qm48HostProgramEnding(void)
{
    if (g_uncutDepth.load() > 0)
        return 0;
    return g_signalArrived.load() != 0 || ProgramEnding.load() ? 1 : 0;
}

UncutWorkScope::UncutWorkScope() { g_uncutDepth.fetch_add(1); }

UncutWorkScope::~UncutWorkScope() { g_uncutDepth.fetch_sub(1); }

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal))
{
    if (g_writeFd >= 0)
        return;  // another instance holds the handlers
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    g_readFd = fds[0];
    g_writeFd = fds[1];
    notifier_ = new QSocketNotifier(g_readFd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Drain);

    struct sigaction action {};
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // One signal handled at a time: a second one waits until the first has written its byte.
    for (const int signal : Signals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(Signals); ++i) {
        // Started under nohup (hang-ups ignored on purpose): the program outlives its terminal.
        struct sigaction current {};
        if (Signals[i] == SIGHUP && ::sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            g_previous[i] = current;
            continue;
        }
        ::sigaction(Signals[i], &action, &g_previous[i]);
    }
    installed_ = true;
}

TerminationSignals::~TerminationSignals()
{
    if (!installed_)
        return;
    for (size_t i = 0; i < std::size(Signals); ++i)
        ::sigaction(Signals[i], &g_previous[i], nullptr);
    delete notifier_;
    const int writeFd = g_writeFd;
    g_writeFd = -1;
    ::close(writeFd);
    ::close(g_readFd);
    g_readFd = -1;
}

void TerminationSignals::Drain()
{
    unsigned char bytes[16];
    const ssize_t n = ::read(g_readFd, bytes, sizeof bytes);
    if (n <= 0)
        return;
    // Whatever runs now, a box of the start-up or of the library's load included: it ends, and
    // no box after it waits for a click, so the clean-up comes at once.
    EndModalRunsForShutdown();
    // Several signals before the loop came round: one shut-down is enough; the callback is
    // given the first.
    if (onSignal_)
        onSignal_(bytes[0]);
}
