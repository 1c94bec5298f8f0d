/*
 * Runs a heartbeat loop on its own raised-priority thread: the worker waits for Resume or
 * Terminate, then each interval writes the heartbeat through the link while under the server,
 * until Terminate sets its flag, wakes the worker and joins it.
 */
#include "app/core/alivethread.h"

#include "app/core/hwclientsharebaseclass.h"
#include "app/core/threadpriority.h"

#include <chrono>

alivethread::alivethread(hwclientsharebaseclass* link, bool underServer, uint32_t intervalMs)
    : link_(link), underServer_(underServer), intervalMs_(intervalMs)
{
    worker_ = std::thread([this] {
        RaiseOwnThreadPriority();
        Execute();
    });
}

alivethread::~alivethread() { Terminate(); }

void alivethread::Resume()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        resumed_ = true;
    }
    wake_.notify_all();
}

void alivethread::Terminate()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        terminated_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void alivethread::Execute()
{
    std::unique_lock<std::mutex> lock(lock_);
    wake_.wait(lock, [this] { return resumed_ || terminated_; });
    while (!terminated_) {
        // True only once terminated_ is set, so Terminate ends the wait without sitting out the
        // interval.
        if (wake_.wait_for(lock, std::chrono::milliseconds(intervalMs_), [this] { return terminated_; }))
            break;
        if (underServer_ && link_ != nullptr) {
            lock.unlock();
            link_->WriteHeartbeat();
            lock.lock();
        }
    }
}
