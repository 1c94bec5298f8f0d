#include "common/gui/windowsystem.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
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

// A reply of the X server, freed as libxcb asks.
template <class T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
XReply<T> Take(T* reply, xcb_generic_error_t* error)
{
    std::free(error);  // a window gone meanwhile: no reply, nothing to report
    return XReply<T>(reply, &std::free);
}

// A top-level window as the X server has it.
struct XWindowState {
    bool Viewable = false;
    bool Reparented = false;  // inside the window manager's frame
    QPoint Client;            // the client area's corner on the screen
    QMargins Extents;         // the frame around it, as the manager announces it
};

xcb_atom_t FrameExtentsAtom(xcb_connection_t* c)
{
    static xcb_connection_t* known = nullptr;
    static xcb_atom_t atom = XCB_ATOM_NONE;
    if (c != known) {
        static constexpr char Name[] = "_NET_FRAME_EXTENTS";
        xcb_generic_error_t* error = nullptr;
        const auto reply = Take(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof Name - 1, Name), &error), error);
        atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        known = c;
    }
    return atom;
}

// None without an X server (another platform) or before the native window exists. Qt's own
// record lags behind the server: its frame is known only once the manager's notices have come
// in, so before that and after the manager let the window go it is the client area's.
std::optional<XWindowState> ReadXWindow(const QWidget& window)
{
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    const WId id = window.internalWinId();
    if (x11 == nullptr || x11->connection() == nullptr || id == 0)
        return std::nullopt;
    xcb_connection_t* c = x11->connection();
    const auto w = static_cast<xcb_window_t>(id);
    const auto attributesAsked = xcb_get_window_attributes(c, w);
    const auto treeAsked = xcb_query_tree(c, w);
    const auto extentsAsked = xcb_get_property(c, 0, w, FrameExtentsAtom(c), XCB_ATOM_CARDINAL, 0, 4);
    xcb_generic_error_t* error = nullptr;
    const auto attributes = Take(xcb_get_window_attributes_reply(c, attributesAsked, &error), error);
    error = nullptr;
    const auto tree = Take(xcb_query_tree_reply(c, treeAsked, &error), error);
    error = nullptr;
    const auto extents = Take(xcb_get_property_reply(c, extentsAsked, &error), error);
    if (!attributes || !tree)
        return std::nullopt;
    error = nullptr;
    const auto at = Take(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, tree->root, 0, 0), &error),
                         error);
    if (!at)
        return std::nullopt;
    XWindowState s;
    s.Viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    s.Reparented = tree->parent != tree->root;
    s.Client = QPoint(at->dst_x, at->dst_y);
    if (extents && extents->type == XCB_ATOM_CARDINAL && extents->format == 32 &&
        xcb_get_property_value_length(extents.get()) == 16) {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(extents.get()));
        s.Extents = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));  // left, right, top, bottom
    }
    return s;
}

// Qt places windows in pixels of its own, the X server in the screen's: the two differ by the
// scale Qt takes from the font resolution (1.25 at 120 dpi), counted from the screen's corner.
class PixelScale {
public:
    explicit PixelScale(const QWidget& window)
    {
        const QWindow* handle = window.windowHandle();
        const QScreen* screen = handle != nullptr ? handle->screen() : QGuiApplication::primaryScreen();
        factor_ = handle != nullptr ? handle->devicePixelRatio() : 1.0;
        if (!(factor_ > 0.0))
            factor_ = 1.0;
        if (screen != nullptr)
            origin_ = screen->geometry().topLeft();  // the same in both
    }
    QPoint ToQt(const QPoint& x) const { return {ToQt(x.x(), origin_.x()), ToQt(x.y(), origin_.y())}; }
    // Rounded up, and one more at the right and bottom where the scale is fractional: a frame
    // fitted to the screen by these stays on it whole however Qt rounds its size.
    QMargins ToQt(const QMargins& m) const
    {
        const int slack = factor_ == 1.0 ? 0 : 1;
        const auto up = [this](int v) { return static_cast<int>(std::ceil(v / factor_)); };
        return {up(m.left()), up(m.top()), up(m.right()) + slack, up(m.bottom()) + slack};
    }
    QMargins ToX(const QMargins& m) const
    {
        return {qRound(m.left() * factor_), qRound(m.top() * factor_), qRound(m.right() * factor_),
                qRound(m.bottom() * factor_)};
    }
    QPoint ToX(const QPoint& q) const { return {ToX(q.x(), origin_.x()), ToX(q.y(), origin_.y())}; }
    // The position in Qt's pixels that Qt puts at x in the server's (the nearest one when none does).
    QPoint Reaching(const QPoint& x) const { return {Reaching(x.x(), origin_.x()), Reaching(x.y(), origin_.y())}; }

private:
    int ToQt(int v, int origin) const { return origin + qRound((v - origin) / factor_); }
    int ToX(int v, int origin) const { return origin + qRound((v - origin) * factor_); }
    int Reaching(int x, int origin) const
    {
        const int near = ToQt(x, origin);
        for (const int q : {near, near - 1, near + 1})
            if (ToX(q, origin) == x)
                return q;
        return near;
    }

    double factor_ = 1.0;
    QPoint origin_;
};

// The frame around a window the X server shows, in the server's pixels; an unframed one has none.
QMargins FrameOf(const XWindowState& s, const QWidget& window)
{
    if (!s.Reparented)
        return {};
    if (!s.Extents.isNull())
        return s.Extents;
    const QWindow* handle = window.windowHandle();
    return handle != nullptr ? PixelScale(window).ToX(handle->frameMargins()) : QMargins();
}

// The frame the window manager puts around a top-level window, as one already framed shows it;
// none when no window is framed yet.
QMargins KnownFrameMargins(const QWindow* except)
{
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w != except && w->isExposed() && !w->frameMargins().isNull())
            return w->frameMargins();
    return {};
}

QList<QRect> ScreenAreas()
{
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.push_back(screen->availableGeometry());
    return areas;
}

// Where a window's frame's corner goes, given the frame around it.
using FrameCorner = std::function<QPoint(const QMargins& frame)>;

// While set, the corner a placement puts the window's frame at (see WindowFrameCorner).
constexpr char PlacingProperty[] = "qm48PlacingFrameAt";
constexpr char PlacerName[] = "qm48FramePlacer";

// Once the window is framed, puts its client area where its frame's corner is the one asked
// for; a no-op when the frame came out as foreseen. On X the corner is read from the server at
// each of the window's moves until it is in place (a manager may take two requests), a few
// times at most and for a few seconds after the first mapping at most.
class FramePlacer : public QObject {
public:
    FramePlacer(QWidget& widget, QWindow* window, FrameCorner corner, const QPoint& foreseen)
        : QObject(window), widget_(&widget), window_(window), corner_(std::move(corner))
    {
        setObjectName(QString::fromLatin1(PlacerName));
        widget.setProperty(PlacingProperty, foreseen);
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* /*watched*/, QEvent* e) override
    {
        if ((e->type() == QEvent::Expose || e->type() == QEvent::Move) && window_->isExposed())
            Check();
        return false;
    }

    void Check();

    void Finish()
    {
        if (finished_)
            return;
        finished_ = true;
        widget_->setProperty(PlacingProperty, QVariant());
        window_->removeEventFilter(this);
        deleteLater();
    }

private:
    static constexpr int GiveUpMs = 5000;
    static constexpr int MaxRequests = 3;

    QWidget* widget_;
    QWindow* window_;
    FrameCorner corner_;
    int requests_ = 0;
    bool timing_ = false;
    bool finished_ = false;
};

void FramePlacer::Check()
{
    if (finished_)
        return;
    if (!timing_) {
        timing_ = true;  // from the first mapping on: a window may be shown long after it is placed
        QTimer::singleShot(GiveUpMs, this, [this] { Finish(); });
    }
    if (const auto x = ReadXWindow(*widget_)) {
        if (!x->Viewable)
            return;
        const PixelScale scale(*widget_);
        const QMargins frame = FrameOf(*x, *widget_);
        const QPoint want = corner_(scale.ToQt(frame));
        if (scale.ToQt(x->Client - QPoint(frame.left(), frame.top())) == want || requests_ >= MaxRequests) {
            Finish();
            return;
        }
        ++requests_;
        widget_->setProperty(PlacingProperty, want);
        const QPoint client = scale.Reaching(scale.ToX(want) + QPoint(frame.left(), frame.top()));
        widget_->setGeometry(QRect(client, widget_->size()));
        return;
    }
    // Without an X server, Qt's own frame, once.
    const QMargins frame = window_->frameMargins();
    const QPoint client = corner_(frame) + QPoint(frame.left(), frame.top());
    if (window_->position() != client)
        widget_->setGeometry(QRect(client, widget_->size()));
    Finish();
}

// Until the window manager has framed a window, Qt places its client area, and the frame comes
// out a title bar's height above: a window placed by a saved frame corner would creep up at
// every save and restore. Placing the window by its client area throughout keeps Qt and the
// window manager agreed (a window told to place its frame is moved back to its client position
// by its next resize). The frame is foreseen from a window already framed, or taken from the
// window itself when it is framed already, and checked once the manager has it.
void PlaceFrame(QWidget& window, const FrameCorner& corner)
{
    window.winId();  // the native window, to be watched from its first mapping on
    QWindow* handle = window.windowHandle();
    if (handle == nullptr) {
        window.move(corner({}));
        return;
    }
    if (auto* earlier = handle->findChild<FramePlacer*>(QString::fromLatin1(PlacerName), Qt::FindDirectChildrenOnly))
        earlier->Finish();
    if (window.isVisible() && handle->isExposed()) {
        (new FramePlacer(window, handle, corner, corner(handle->frameMargins())))->Check();
        return;
    }
    const QMargins frame = KnownFrameMargins(handle);
    const QPoint want = corner(frame);
    window.move(want + QPoint(frame.left(), frame.top()));
    new FramePlacer(window, handle, corner, want);
}

// The screen area's overlap with a rectangle, in pixels.
int64_t Overlap(const QRect& a, const QRect& b)
{
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : int64_t{both.width()} * both.height();
}

// Distance from a rectangle's centre to a screen area, squared (0 inside).
int64_t DistanceSquared(const QRect& r, const QRect& area)
{
    const int64_t x = int64_t{r.left()} + r.width() / 2;
    const int64_t y = int64_t{r.top()} + r.height() / 2;
    const int64_t dx = x < area.left() ? area.left() - x : (x > area.right() ? x - area.right() : 0);
    const int64_t dy = y < area.top() ? area.top() - y : (y > area.bottom() ? y - area.bottom() : 0);
    return dx * dx + dy * dy;
}

int FitInto(int pos, int size, int start, int length)
{
    if (size >= length)
        return start;  // the left or top edge, where the title bar is
    return std::clamp(pos, start, start + length - size);
}

}  // namespace

QPoint FrameCornerOnScreens(const QRect& frame, const QList<QRect>& screens)
{
    const QRect* best = nullptr;
    int64_t mostOverlap = 0;
    int64_t nearest = std::numeric_limits<int64_t>::max();
    for (const QRect& s : screens) {
        if (s.isEmpty())
            continue;
        const int64_t overlap = Overlap(frame, s);
        const int64_t distance = overlap > 0 ? 0 : DistanceSquared(frame, s);
        if (overlap > mostOverlap || (mostOverlap == 0 && distance < nearest)) {
            best = &s;
            mostOverlap = overlap;
            nearest = distance;
        }
    }
    if (best == nullptr)
        return frame.topLeft();
    return QPoint(FitInto(frame.left(), frame.width(), best->left(), best->width()),
                  FitInto(frame.top(), frame.height(), best->top(), best->height()));
}

void PlaceWindowFrame(QWidget& window, int left, int top)
{
    QWidget* w = &window;
    PlaceFrame(window, [w, left, top](const QMargins& frame) {
        return FrameCornerOnScreens(QRect(QPoint(left, top), w->size().grownBy(frame)), ScreenAreas());
    });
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
        const QRect centred(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                            size.width(), size.height());
        return FrameCornerOnScreens(centred, {area});
    });
}

bool WindowFrameCorner(const QWidget& window, QPoint& corner)
{
    if (const auto x = ReadXWindow(window)) {
        const QVariant placing = window.property(PlacingProperty);
        if (placing.isValid()) {
            corner = placing.toPoint();
            return true;
        }
        if (!x->Viewable)
            return false;
        const QMargins frame = FrameOf(*x, window);
        corner = PixelScale(window).ToQt(x->Client - QPoint(frame.left(), frame.top()));
        return true;
    }
    corner = window.frameGeometry().topLeft();
    return true;
}
