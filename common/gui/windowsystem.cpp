#include "common/gui/windowsystem.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>

#include "common/core/formatting.h"

void PreferSocketImageTransfer()
{
    // Every open radio panel is a window of its own that changes at each tick. After a flush
    // through shared memory Qt waits for the X server before the window's next paint: a round
    // trip and two thread wake-ups per panel per tick. What a tick changes is a few columns and
    // labels, cheaper to send over the socket than to wait for.
    setenv("QT_XCB_NO_MITSHM", "1", 0);
}

void InstallQtScreenSizeHook()
{
    SetScreenSizeHook([](int32_t& width, int32_t& height) {
        width = 0;
        height = 0;
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            width = screen->size().width();
            height = screen->size().height();
        }
    });
}
