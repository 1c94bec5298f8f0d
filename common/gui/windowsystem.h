// Settings of the window system connection that must be made before QApplication exists.
#pragma once

// Window contents go to the X server through the socket rather than through shared memory,
// unless the environment already chooses (QT_XCB_NO_MITSHM).
void PreferSocketImageTransfer();
