#include "platform/namedevent.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {
constexpr uint32_t ReadyMagic = 0x51455654;  // set last by the creator, once the block is usable
}

// The flag is guarded by the mutex; a waiter sleeps on the flag word itself (a shared futex)
// with the time it has left. Nothing in the wait can block past its deadline, also not on
// bytes that another process overwrote: a waiting worker must stay able to notice that it is
// told to end (a condition variable's re-lock after its wait has no time limit).
struct NamedEvent::Block {
    uint32_t magic;
    uint32_t signalled;
    pthread_mutex_t mutex;
};

NamedEvent::Block* NamedEvent::block() const { return reinterpret_cast<Block*>(memory_.Data()); }

namespace {

std::atomic_ref<uint32_t> MagicOf(void* block) { return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(block)); }

int64_t NowNs(clockid_t clock)
{
    timespec t {};
    clock_gettime(clock, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

timespec FromNs(int64_t ns) { return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}; }

// Locks the robust mutex within timeoutNs; a holder that died leaves it consistent again for
// us. (timedlock takes a wall-clock deadline; only this short step uses that clock.)
int LockBlockWithin(pthread_mutex_t* m, int64_t timeoutNs)
{
    const timespec deadline = FromNs(NowNs(CLOCK_REALTIME) + timeoutNs);
    int rc = pthread_mutex_timedlock(m, &deadline);
    if (rc == EOWNERDEAD)
        rc = pthread_mutex_consistent(m);
    return rc;
}

// The side that sets or resets the event waits longer for the lock than a wait slice lasts.
constexpr int64_t SetterLockNs = 1000000000;

// A waiter takes the lock in steps of this length and looks at its stop flag in between: the
// other process may hold the lock for as long as it likes, and a worker told to end must still
// notice within a few milliseconds.
constexpr int64_t WaiterLockStepNs = 5000000;

void FutexWait(uint32_t* word, uint32_t expected, int64_t timeoutNs)
{
    const timespec relative = FromNs(timeoutNs);
    ::syscall(SYS_futex, word, FUTEX_WAIT, expected, &relative, nullptr, 0);
}

void FutexWake(uint32_t* word) { ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

}  // namespace

bool NamedEvent::Create(const std::string& logicalName)
{
    if (memory_.Create(logicalName, sizeof(Block)) != SharedMemory::Result::Ok || !memory_.Map()) {
        memory_.Close();
        return false;
    }
    Block* b = block();
    b->signalled = 0;
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&b->mutex, &ma);
    pthread_mutexattr_destroy(&ma);
    MagicOf(b).store(ReadyMagic, std::memory_order_release);
    return true;
}

bool NamedEvent::Open(const std::string& logicalName)
{
    if (memory_.Open(logicalName, sizeof(Block)) != SharedMemory::Result::Ok || !memory_.Map()) {
        memory_.Close();
        return false;
    }
    // The creator may still be setting the block up: give it a moment, then refuse.
    for (int i = 0; i < 1000; ++i) {
        if (MagicOf(block()).load(std::memory_order_acquire) == ReadyMagic)
            return true;
        sched_yield();
    }
    memory_.Close();
    return false;
}

bool NamedEvent::Set()
{
    Block* b = block();
    if (b == nullptr || LockBlockWithin(&b->mutex, SetterLockNs) != 0)
        return false;
    std::atomic_ref<uint32_t>(b->signalled).store(1);
    pthread_mutex_unlock(&b->mutex);
    FutexWake(&b->signalled);
    return true;
}

void NamedEvent::Reset()
{
    Block* b = block();
    if (b == nullptr || LockBlockWithin(&b->mutex, SetterLockNs) != 0)
        return;
    std::atomic_ref<uint32_t>(b->signalled).store(0);
    pthread_mutex_unlock(&b->mutex);
}

NamedEvent::Wait NamedEvent::WaitFor(uint32_t timeoutMs)
{
    static const std::atomic<bool> never{false};
    return WaitFor(timeoutMs, never);
}

void NamedEvent::WakeWaiters()
{
    if (Block* b = block())
        FutexWake(&b->signalled);
}

NamedEvent::Wait NamedEvent::WaitFor(uint32_t timeoutMs, const std::atomic<bool>& stop)
{
    Block* b = block();
    if (b == nullptr || MagicOf(b).load(std::memory_order_acquire) != ReadyMagic)
        return Wait::Failed;
    const int64_t deadline = NowNs(CLOCK_MONOTONIC) + int64_t{timeoutMs} * 1000000;
    std::atomic_ref<uint32_t> flag(b->signalled);
    for (;;) {
        if (stop.load())
            return Wait::Timeout;
        const int64_t left = deadline - NowNs(CLOCK_MONOTONIC);
        const int rc = LockBlockWithin(&b->mutex, std::clamp<int64_t>(left, 0, WaiterLockStepNs));
        if (rc == ETIMEDOUT) {
            if (left <= WaiterLockStepNs)
                return Wait::Timeout;
            continue;  // held by the other side: look at the stop flag, then try again
        }
        if (rc != 0)
            return Wait::Failed;  // the lock bytes no longer hold a mutex
        // Auto-reset: the wait that sees the event takes it.
        const bool got = flag.exchange(0) != 0;
        pthread_mutex_unlock(&b->mutex);
        if (got)
            return Wait::Signalled;
        const int64_t remaining = deadline - NowNs(CLOCK_MONOTONIC);
        if (remaining <= 0)
            return Wait::Timeout;
        // Returns at once when a Set came in between (the word is no longer 0).
        FutexWait(&b->signalled, 0, remaining);
    }
}

}  // namespace platform
