// Runs the event loop of a test program in short slices until a condition holds or a time has
// passed, so a test waits for sockets, timers and boxes without a fixed sleep.
#pragma once

#include "support/slowdown.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdint>
#include <functional>

namespace support {

// Whether until held within ms; without a condition it pumps for the whole time.
inline bool Pump(int ms, const std::function<bool()>& until = {})
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (until && until())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return until && until();
}

// Whether until held, pumping for as long as progress keeps moving: it gives up only once
// progress has stood still for stallMs (scaled to this build), so a lost event fails as soon as
// everything else has arrived, however long the whole takes on a busy machine.
inline bool PumpWhileMoving(int stallMs, const std::function<uint64_t()>& progress,
                            const std::function<bool()>& until)
{
    const int stall = ScaledMs(stallMs);
    uint64_t last = progress();
    QElapsedTimer still;
    still.start();
    while (!until()) {
        if (still.elapsed() >= stall)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const uint64_t now = progress();
        if (now != last) {
            last = now;
            still.restart();
        }
    }
    return true;
}

}  // namespace support
