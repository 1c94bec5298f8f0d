/*
 * Answers the server link's window queries and commands on one Qt top-level widget, held through a
 * QPointer so a destroyed window reads as null. Every method checks the pointer first: getters
 * then give 0 or false, and setters and posts do nothing. Positions and sizes use the frame
 * geometry. Mode and shutdown requests are queued as a WindowMessageEvent whose event type is the
 * message number, for the main window's event handling.
 */
#include "app/windows/serverwindowqt.h"

#include "app/core/programstate.h"
#include "app/core/windowplacement.h"

#include <QCoreApplication>

// Placement works on the frame geometry, as the server measures the window with its frame.

int32_t ServerWindowQt::Left() const { return window_ ? window_->frameGeometry().left() : 0; }
int32_t ServerWindowQt::Top() const { return window_ ? window_->frameGeometry().top() : 0; }
int32_t ServerWindowQt::Width() const { return window_ ? window_->frameGeometry().width() : 0; }
int32_t ServerWindowQt::Height() const { return window_ ? window_->frameGeometry().height() : 0; }

void ServerWindowQt::SetLeft(int32_t left)
{
    if (window_)
        window_->move(ToScreenPosition(left), window_->frameGeometry().top());
}

void ServerWindowQt::SetTop(int32_t top)
{
    if (window_)
        window_->move(window_->frameGeometry().left(), ToScreenPosition(top));
}

void ServerWindowQt::SetWidth(int32_t width)
{
    if (!window_)
        return;
    // The frame's extra width over the client area. The requested width covers the frame, so the
    // client is resized to it minus this amount: a request of 400 for a 402-pixel frame around a
    // 400-pixel client gives 398.
    const int64_t frameExtra = int64_t{window_->frameGeometry().width()} - window_->width();
    window_->resize(ToScreenExtent(ToScreenExtent(width) - frameExtra), window_->height());
}

bool ServerWindowQt::IsVisible() const { return window_ && window_->isVisible(); }
bool ServerWindowQt::IsMinimized() const { return window_ && window_->isMinimized(); }

bool ServerWindowQt::IsNormalState() const
{
    // Normal means none of minimized, maximized or full screen is set.
    return window_ && !(window_->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

void ServerWindowQt::Minimize()
{
    // Maximized is cleared, so minimized is left as the only size state; other state bits are
    // kept.
    if (window_)
        window_->setWindowState((window_->windowState() & ~Qt::WindowMaximized) | Qt::WindowMinimized);
}

void ServerWindowQt::ShowNormalState()
{
    if (window_)
        window_->setWindowState(window_->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

void ServerWindowQt::BringToFront()
{
    if (!window_)
        return;
    // raise() stacks it above other windows, and activateWindow() also gives it the keyboard
    // focus.
    window_->raise();
    window_->activateWindow();
}

void ServerWindowQt::MakeToolWindow()
{
    if (!window_)
        return;
    const bool shown = window_->isVisible();
    // All flags are replaced: a tool window with a title bar and none of the other title buttons.
    window_->setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    if (shown)
        window_->show();  // changing the flags hides a shown window
}

void ServerWindowQt::PostShutdown(int32_t wParam, int32_t lParam)
{
    if (window_)
        QCoreApplication::postEvent(window_, new WindowMessageEvent(WM_SERVER_SHUTDOWN, wParam, lParam));
}

void ServerWindowQt::PostMode(int32_t code)
{
    if (window_)
        QCoreApplication::postEvent(window_, new WindowMessageEvent(WM_SERVER_MODE, code, 0));
}
