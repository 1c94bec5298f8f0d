// Named auto-reset event in place of the Win32 one of the server link: a small shared object
// with a flag guarded by a robust process-shared mutex, the waiter sleeping on the flag word
// (a futex) for the time it has left on the monotonic clock. Setting an event that is already
// set changes nothing, so two signals before one wait give one wake-up, as on Windows (a
// counting semaphore would give two). No wait blocks past its time, also not on a block that
// someone overwrote: such a block makes the wait fail instead.
#pragma once

#include "platform/sharedmemory.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {

class NamedEvent {
public:
    enum class Wait { Signalled, Timeout, Failed };

    NamedEvent() = default;
    ~NamedEvent() = default;
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Creating side: a fresh event, not signalled, 0600.
    bool Create(const std::string& logicalName);
    // Opening side: an existing event of this user only.
    bool Open(const std::string& logicalName);
    void Close() { memory_.Close(); }
    static bool Remove(const std::string& logicalName) { return SharedMemory::Remove(logicalName); }

    bool IsOpen() const { return memory_.IsMapped(); }
    bool Set();
    void Reset();
    // Waits at most timeoutMs for the event; a signalled event is reset by the wait that sees it.
    Wait WaitFor(uint32_t timeoutMs);
    // The same, ending early as a time-out once `stop` is set and WakeWaiters has been called
    // after it, so a worker can wait long and still end at once, also while the other side
    // holds the event's lock.
    Wait WaitFor(uint32_t timeoutMs, const std::atomic<bool>& stop);
    // Wakes this object's waiters without setting it; each looks at its stop flag and waits on.
    // A waiter about to sleep may miss it: repeat until the waiter has ended.
    void WakeWaiters();

private:
    struct Block;
    Block* block() const;
    SharedMemory memory_;
};

}  // namespace platform
