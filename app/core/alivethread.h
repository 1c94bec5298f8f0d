// The heartbeat thread of Qm48V3 under the server: created suspended, resumed by the second
// start-up stage, writes the heartbeat through the server link every 100 ms until it is told
// to end. It must be stopped (destroyed) before the link is.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class hwclientsharebaseclass;

class alivethread {
public:
    static constexpr uint32_t IntervalMs = 100;

    alivethread(hwclientsharebaseclass* link, bool underServer, uint32_t intervalMs = IntervalMs);
    ~alivethread();  // Terminate and wait
    alivethread(const alivethread&) = delete;
    alivethread& operator=(const alivethread&) = delete;

    void Resume();
    void Terminate();

private:
    void Execute();

    hwclientsharebaseclass* link_;
    const bool underServer_;
    const uint32_t intervalMs_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool resumed_ = false;
    bool terminated_ = false;
    std::thread worker_;
};
