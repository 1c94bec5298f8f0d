#include "app/core/servereventthread.h"

#include "app/core/hwsharedmemclass.h"
#include "receiver/hwsharedmemlayout.h"
#include "app/core/threadpriority.h"
#include "common/core/moxerrorlog.h"
#include "platform/namedevent.h"

#include <chrono>
#include <sched.h>

servereventthread::servereventthread() : servereventthread(std::function<void()>{}) {}

servereventthread::servereventthread(std::function<void()> beforeIdleForTest)
    : beforeIdleForTest_(std::move(beforeIdleForTest))
{
    for (auto& slot : MessageRing)
        slot.store(0, std::memory_order_relaxed);
    worker_ = std::thread([this] {
        RaiseOwnThreadPriority();
        Execute();
        {
            std::lock_guard<std::mutex> lock(sleepLock_);
            ended_ = true;
        }
        sleepWake_.notify_all();
    });
}

servereventthread::~servereventthread() { Terminate(); }

void servereventthread::SetLinks(platform::NamedEvent* clientEvent, std::function<void()> onNewMessage,
                                 hwsharedmemclass* sharedMem)
{
    if (linksSet_.load())
        return;
    ClientEvent = clientEvent;
    OnNewMessage = std::move(onNewMessage);
    SharedMem = sharedMem;
    {
        std::lock_guard<std::mutex> lock(sleepLock_);
        linksSet_.store(true, std::memory_order_release);
    }
    sleepWake_.notify_all();
}

void servereventthread::Terminate()
{
    {
        std::lock_guard<std::mutex> lock(sleepLock_);
        terminated_.store(true);
    }
    sleepWake_.notify_all();
    {
        // A worker blocked on the client event is woken without signalling it. One that was
        // just about to block misses a wake-up, so it is repeated until the worker has ended.
        std::unique_lock<std::mutex> lock(sleepLock_);
        while (!ended_ && worker_.joinable()) {
            if (linksSet_.load(std::memory_order_acquire) && ClientEvent != nullptr && ClientEvent->IsOpen())
                ClientEvent->WakeWaiters();
            sleepWake_.wait_for(lock, std::chrono::milliseconds(1), [this] { return ended_; });
        }
    }
    if (worker_.joinable())
        worker_.join();
}

bool servereventthread::LinksUsable() const
{
    return linksSet_.load(std::memory_order_acquire) && ClientEvent != nullptr && ClientEvent->IsOpen() &&
           OnNewMessage && SharedMem != nullptr && SharedMem->SizePosView != nullptr &&
           SharedMem->CwSizePosView != nullptr && !SharedMem->Dropped();
}

void servereventthread::Wake()
{
    if (OnNewMessage)
        OnNewMessage();
}

void servereventthread::Execute()
{
    while (!terminated_.load()) {
        const bool linksWereSet = linksSet_.load(std::memory_order_acquire);
        if (!LinksUsable() || stoppedListening_.load()) {
            if (beforeIdleForTest_)
                beforeIdleForTest_();
            IdleUntilTold(linksWereSet);
            continue;
        }
        const int32_t before = WriteIndex.load();
        waitCalls_.fetch_add(1, std::memory_order_relaxed);
        switch (ClientEvent->WaitFor(EventWaitMs, terminated_)) {
        case platform::NamedEvent::Wait::Signalled:
            failedWaits_ = 0;
            if (SharedMem->CheckObjectSizes())
                ReadServerMessage();
            break;
        case platform::NamedEvent::Wait::Timeout:
            failedWaits_ = 0;
            break;
        case platform::NamedEvent::Wait::Failed:
            // A failed wait returns at once: without the pause this loop would take a whole core.
            if (++failedWaits_ >= UnusableAfterFailedWaits) {
                LogInfoStr("Server event cannot be used (damaged or gone): no more server messages", failedWaits_,
                           false);
                stoppedListening_.store(true);
            }
            Pause();
            break;
        }
        if (WriteIndex.load() != before)
            Wake();
    }
}

void servereventthread::IdleUntilTold(bool linksWereSet)
{
    // Links that are missing or unusable once set (a failed open, a dropped link) stay so for
    // the run: nothing but the links or the end is worth waking up for. The flag is compared
    // with what the caller saw, not read again here: a SetLinks between the caller's look and
    // this lock has already notified, and waiting for a further change would sleep for good.
    std::unique_lock<std::mutex> lock(sleepLock_);
    sleepWake_.wait(lock, [&] { return terminated_.load() || linksSet_.load() != linksWereSet; });
}

void servereventthread::Pause()
{
    std::unique_lock<std::mutex> lock(sleepLock_);
    sleepWake_.wait_for(lock, std::chrono::milliseconds(WaitSliceMs), [this] { return terminated_.load(); });
}

void servereventthread::ReadServerMessage()
{
    if (ShutdownSeen)
        return;
    const uint8_t* sizePos = SharedMem->SizePosView;
    const int32_t code = hwlayout::LoadI32(sizePos, hwlayout::MessageCodeOffset);
    const int32_t copy = hwlayout::LoadI32(sizePos, hwlayout::MessageCodeCopyOffset);
    // Signed compare: negative codes pass and are reported as unknown by the dispatcher.
    if (code != copy || code == 0 || code >= 11)
        return;
    int32_t slot = WriteIndex.load() + 1;
    if (slot >= RingSlots)
        slot = 0;
    // A full ring overwrites a code not yet taken: that one is no longer counted.
    if (MessageRing[slot].exchange(code) == 0)
        queued_.fetch_add(1);
    WriteIndex.store(slot);
    if (code == 3 || code == 4) {
        // Every slot holds it, so the next slot the dispatcher visits yields the shutdown.
        for (auto& s : MessageRing)
            if (s.exchange(code) == 0)
                queued_.fetch_add(1);
        ShutdownSeen = true;
        return;  // Execute wakes the GUI thread at once: WriteIndex has moved
    }
    uint8_t* cw = SharedMem->CwSizePosView;
    hwlayout::StoreU32(cw, hwlayout::CwAckCounterOffset, hwlayout::LoadU32(cw, hwlayout::CwAckCounterOffset) + 1);
    sched_yield();
}

bool servereventthread::TakeServerMessage(bool take, int32_t& code)
{
    code = 0;
    if (!take)
        return false;
    // A plain read first: the sweep passes hundreds of empty slots on every event of the
    // program, and an exchange on each would cost more than the event.
    if (MessageRing[ReadIndex].load(std::memory_order_acquire) != 0) {
        code = MessageRing[ReadIndex].exchange(0);
        if (code != 0)
            queued_.fetch_sub(1);
    }
    ReadIndex = ReadIndex + 1 >= RingSlots ? 0 : ReadIndex + 1;
    return code != 0;
}
