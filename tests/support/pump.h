// Runs the event loop of a test program in short slices until a condition holds or a time has
// passed, so a test waits for sockets, timers and boxes without a fixed sleep.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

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

}  // namespace support
