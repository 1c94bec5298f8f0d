#include "common/gui/windowsystem.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <functional>
#include <utility>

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

namespace {

// The frame the window manager puts around a top-level window, as one already framed shows it;
// none when no window is framed yet.
QMargins KnownFrameMargins(const QWindow* except)
{
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w != except && w->isExposed() && !w->frameMargins().isNull())
            return w->frameMargins();
    return {};
}

// Where a window's frame's corner goes, given the frame around it.
using FrameCorner = std::function<QPoint(const QMargins& frame)>;

// Once the window is exposed, and so framed, puts its client area where its frame's corner is
// the one asked for; a no-op when the frame came out as foreseen.
class FramePlacer : public QObject {
public:
    FramePlacer(QWidget& widget, QWindow* window, FrameCorner corner)
        : QObject(window), widget_(&widget), window_(window), corner_(std::move(corner))
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* /*watched*/, QEvent* e) override
    {
        if (e->type() == QEvent::Expose && window_->isExposed()) {
            const QMargins frame = window_->frameMargins();
            const QPoint client = corner_(frame) + QPoint(frame.left(), frame.top());
            if (window_->position() != client)
                widget_->setGeometry(QRect(client, widget_->size()));
            window_->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QWidget* widget_;
    QWindow* window_;
    FrameCorner corner_;
};

// Until the window manager has framed a window, Qt places its client area, and the frame comes
// out a title bar's height above: a window placed by a saved frame corner would creep up at
// every save and restore. Placing the window by its client area throughout keeps Qt and the
// window manager agreed (a window told to place its frame is moved back to its client position
// by its next resize). The frame is foreseen from a window already framed, and checked once
// this one is.
void PlaceFrame(QWidget& window, const FrameCorner& corner)
{
    if (window.isVisible() && window.windowHandle() != nullptr && window.windowHandle()->isExposed()) {
        const QPoint at = corner(window.windowHandle()->frameMargins());
        window.move(at);  // framed already: move() places the frame
        return;
    }
    window.winId();  // the native window, to be watched from its first mapping on
    QWindow* handle = window.windowHandle();
    const QMargins frame = KnownFrameMargins(handle);
    window.move(corner(frame) + QPoint(frame.left(), frame.top()));
    if (handle != nullptr)
        new FramePlacer(window, handle, corner);
}

}  // namespace

void PlaceWindowFrame(QWidget& window, int left, int top)
{
    PlaceFrame(window, [left, top](const QMargins&) { return QPoint(left, top); });
}

void PlaceWindowCentred(QWidget& window)
{
    QWidget* parent = window.parentWidget();
    QScreen* screen = parent != nullptr ? parent->window()->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    window.adjustSize();  // the size its layout gives, which a window not yet shown has not taken
    const QRect area = screen->availableGeometry();
    QWidget* w = &window;
    PlaceFrame(window, [w, area](const QMargins& frame) {
        const QSize size = w->size().grownBy(frame);
        return QPoint(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
    });
}
