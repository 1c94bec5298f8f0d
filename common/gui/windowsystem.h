// The window system: settings of its connection that must be made before QApplication exists,
// the screen size the core asks for, and placing a window where a saved position says.
#pragma once

class QWidget;

// Window contents go to the X server through the socket rather than through shared memory,
// unless the environment already chooses (QT_XCB_NO_MITSHM).
void PreferSocketImageTransfer();

// Installs the core's screen-size reader (common/core/formatting.h) on the primary screen, 0 x 0
// while there is none; the programs call it once their QApplication exists.
void InstallQtScreenSizeHook();

// Puts the top-left corner of a top-level window's frame (title bar included) at left, top: the
// corner frameGeometry() reports, so a position saved from it comes back unchanged. Also right
// for a window that is created but not yet mapped, whose frame is not known yet.
void PlaceWindowFrame(QWidget& window, int left, int top);

// Centres a window that is about to be shown on the screen of its parent (or the primary one),
// in place of Qt's default for a dialog, which is over its parent.
void PlaceWindowCentred(QWidget& window);
