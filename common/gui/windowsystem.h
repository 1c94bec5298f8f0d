// The window system: settings of its connection that must be made before QApplication exists,
// the screen size the core asks for, and placing a window where a saved position says.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

class QWidget;

// Window contents go to the X server through the socket rather than through shared memory,
// unless the environment already chooses (QT_XCB_NO_MITSHM).
void PreferSocketImageTransfer();

// Installs the core's screen-size reader (common/core/formatting.h) on the primary screen, 0 x 0
// while there is none; the programs call it once their QApplication exists.
void InstallQtScreenSizeHook();

// Puts the top-left corner of a top-level window's frame (title bar included) at left, top,
// brought onto the screen that holds most of it (see FrameCornerOnScreens): the corner that
// WindowFrameCorner reads, so a position saved from there comes back unchanged. Also right for a
// window that is created but not yet mapped, whose frame is not known yet: it is asked of the
// window manager, or foreseen from a window already framed, and the place is checked and mended
// once this one is framed.
void PlaceWindowFrame(QWidget& window, int left, int top);

// Centres a window that is about to be shown on the screen of its parent (or the primary one),
// in place of Qt's default for a dialog, which is over its parent.
void PlaceWindowCentred(QWidget& window);

// The corner of a top-level window's frame where the window system has it now, read from the X
// server where there is one. While a placement there is on its way, the corner it goes to. False while
// the window is not on the screen (before the window manager has framed it, or once it has let it
// go): Qt's own idea of the frame then is the client area's, and the caller keeps the place it had.
bool WindowFrameCorner(const QWidget& window, QPoint& corner);

// Where a frame whose corner was saved at frame's top-left goes: onto the screen area that holds
// most of it (the nearest one when none holds any), whole where it fits, and its title bar always,
// so a frame larger than the screen goes to the screen's top-left corner. Unchanged without a screen.
QPoint FrameCornerOnScreens(const QRect& frame, const QList<QRect>& screens);
