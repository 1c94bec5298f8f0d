// The window system: settings of its connection that must be made before QApplication exists,
// and the screen size the core asks for.
#pragma once

// Window contents go to the X server through the socket rather than through shared memory,
// unless the environment already chooses (QT_XCB_NO_MITSHM).
void PreferSocketImageTransfer();

// Installs the core's screen-size reader (common/core/formatting.h) on the primary screen, 0 x 0
// while there is none; the programs call it once their QApplication exists.
void InstallQtScreenSizeHook();
