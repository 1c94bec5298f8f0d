// Waits that follow events: a condition looked at in short steps until it holds or a bound has
// passed. The bound only keeps a broken run from hanging; a busy machine just takes more steps.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace support {

// Whether done held within ms (looked at once more when the time is up). between, when given,
// runs between two looks, e.g. this thread's event loop for the windows a test shows itself.
inline bool WaitFor(int ms, const std::function<bool()>& done, const std::function<void()>& between = {})
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        if (between)
            between();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace support
