// Worker that waits on the server's client event, accepts a valid message code from SizePos,
// queues it in a 500-slot ring and acknowledges it in CwSizePos. The GUI thread takes codes
// with TakeServerMessage; the worker never runs the dispatcher itself, it only wakes the GUI
// thread through OnNewMessage. It also counts the codes in the ring, so the GUI thread's pass,
// run on every event of the program, can leave the shared objects alone while none waits.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {
class NamedEvent;
}
class hwsharedmemclass;

class servereventthread {
public:
    static constexpr int32_t RingSlots = 500;
    // The pause after a failed wait.
    static constexpr uint32_t WaitSliceMs = 10;
    // A wait for the event that nothing ends: Set and Terminate both wake the worker at once,
    // so the time-out only bounds how long a damaged event goes unnoticed.
    static constexpr uint32_t EventWaitMs = 2000;
    // Failed waits in a row after which the event counts as unusable and the worker stops
    // listening (logged once).
    static constexpr int32_t UnusableAfterFailedWaits = 3;

    // Starts the worker at once; it idles until SetLinks has given it its three links.
    servereventthread();
    // The same, with a step the worker runs each time it has found its links unusable, just
    // before it idles: lets a test set the links inside that window.
    explicit servereventthread(std::function<void()> beforeIdleForTest);
    ~servereventthread();
    servereventthread(const servereventthread&) = delete;
    servereventthread& operator=(const servereventthread&) = delete;

    // Set once, by StartServerLink. onNewMessage is called on the worker and must only wake the
    // GUI thread.
    void SetLinks(platform::NamedEvent* clientEvent, std::function<void()> onNewMessage, hwsharedmemclass* sharedMem);
    // Asks the worker to end and waits until it has.
    void Terminate();

    // Worker side: copies one valid code from SizePos into the ring (public for tests that
    // drive the worker's step without the thread).
    void ReadServerMessage();
    // GUI side: with take set, takes the slot at ReadIndex (atomic exchange with 0) and moves on.
    bool TakeServerMessage(bool take, int32_t& code);
    // GUI side: a code waits in the ring (one atomic load, no system call).
    bool MessageQueued() const { return queued_.load() != 0; }

    int32_t WriteIndexForTest() const { return WriteIndex.load(); }
    int32_t ReadIndexForTest() const { return ReadIndex; }
    uint32_t WaitCallsForTest() const { return waitCalls_.load(); }
    bool StoppedListening() const { return stoppedListening_.load(); }

private:
    void Execute();
    bool LinksUsable() const;
    void Wake();
    void Pause();       // one wait slice, or less when told to end
    // Until Terminate, or until SetLinks when linksWereSet (read before the links were judged)
    // is false: links set after that read end the idle at once.
    void IdleUntilTold(bool linksWereSet);

    std::array<std::atomic<int32_t>, RingSlots> MessageRing{};
    std::atomic<int32_t> WriteIndex{RingSlots};
    // Codes in the ring not yet taken: up when a code lands in an empty slot, down when one is
    // taken. Briefly -1 when the GUI thread takes a code before the worker has counted it.
    std::atomic<int32_t> queued_{0};
    int32_t ReadIndex = 0;           // GUI thread's alone
    bool ShutdownSeen = false;        // worker's alone
    hwsharedmemclass* SharedMem = nullptr;
    platform::NamedEvent* ClientEvent = nullptr;
    std::function<void()> OnNewMessage;
    const std::function<void()> beforeIdleForTest_;

    std::atomic<bool> linksSet_{false};
    std::atomic<bool> terminated_{false};
    bool ended_ = false;  // under sleepLock_: the worker has left Execute
    std::atomic<bool> stoppedListening_{false};
    int32_t failedWaits_ = 0;  // worker's alone
    std::atomic<uint32_t> waitCalls_{0};
    std::mutex sleepLock_;
    std::condition_variable sleepWake_;
    std::thread worker_;
};
