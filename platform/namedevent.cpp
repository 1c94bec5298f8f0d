#include "platform/namedevent.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <sched.h>

namespace platform {

namespace {
constexpr uint32_t ReadyMagic = 0x51455654;  // set last by the creator, once the block is usable
}

struct NamedEvent::Block {
    uint32_t magic;
    uint32_t signalled;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

NamedEvent::Block* NamedEvent::block() const { return reinterpret_cast<Block*>(memory_.Data()); }

namespace {

std::atomic_ref<uint32_t> MagicOf(void* block) { return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(block)); }

// Locks the robust mutex; a holder that died leaves it consistent again for us.
bool LockBlock(pthread_mutex_t* m)
{
    int rc = pthread_mutex_lock(m);
    if (rc == EOWNERDEAD)
        rc = pthread_mutex_consistent(m);
    return rc == 0;
}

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
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&b->cond, &ca);
    pthread_condattr_destroy(&ca);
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
    if (b == nullptr || !LockBlock(&b->mutex))
        return false;
    b->signalled = 1;
    pthread_cond_signal(&b->cond);
    pthread_mutex_unlock(&b->mutex);
    return true;
}

void NamedEvent::Reset()
{
    Block* b = block();
    if (b == nullptr || !LockBlock(&b->mutex))
        return;
    b->signalled = 0;
    pthread_mutex_unlock(&b->mutex);
}

NamedEvent::Wait NamedEvent::WaitFor(uint32_t timeoutMs)
{
    Block* b = block();
    if (b == nullptr)
        return Wait::Failed;
    timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    if (!LockBlock(&b->mutex))
        return Wait::Failed;
    int rc = 0;
    while (b->signalled == 0 && rc != ETIMEDOUT) {
        rc = pthread_cond_timedwait(&b->cond, &b->mutex, &deadline);
        if (rc == EOWNERDEAD)
            rc = pthread_mutex_consistent(&b->mutex);
        else if (rc != 0 && rc != ETIMEDOUT)
            break;
    }
    const bool got = b->signalled != 0;
    b->signalled = 0;
    pthread_mutex_unlock(&b->mutex);
    if (got)
        return Wait::Signalled;
    return rc == ETIMEDOUT ? Wait::Timeout : Wait::Failed;
}

}  // namespace platform
