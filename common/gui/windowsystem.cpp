#include "common/gui/windowsystem.h"

#include <cstdlib>

void PreferSocketImageTransfer()
{
    // Every open radio panel is a window of its own that changes at each tick. After a flush
    // through shared memory Qt waits for the X server before the window's next paint: a round
    // trip and two thread wake-ups per panel per tick. What a tick changes is a few columns and
    // labels, cheaper to send over the socket than to wait for.
    setenv("QT_XCB_NO_MITSHM", "1", 0);
}
