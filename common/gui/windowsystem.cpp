#include "common/gui/windowsystem.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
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
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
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

// An atom of the server's, interned once per connection (the GUI thread's only).
class KnownAtom {
public:
    explicit KnownAtom(const char* name) : name_(name) {}
    xcb_atom_t Of(xcb_connection_t* c)
    {
        if (c != known_) {
            xcb_generic_error_t* error = nullptr;
            const auto reply = Take(
                xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name_)), name_), &error),
                error);
            atom_ = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
            known_ = c;
        }
        return atom_;
    }

private:
    const char* name_;
    xcb_connection_t* known_ = nullptr;
    xcb_atom_t atom_ = XCB_ATOM_NONE;
};

KnownAtom FrameExtentsAtom("_NET_FRAME_EXTENTS");
KnownAtom RequestFrameExtentsAtom("_NET_REQUEST_FRAME_EXTENTS");
KnownAtom SupportedAtom("_NET_SUPPORTED");

xcb_connection_t* XConnection()
{
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The frame a window manager announces around a window: left, right, top, bottom.
std::optional<QMargins> ExtentsIn(const xcb_get_property_reply_t* p)
{
    if (p == nullptr || p->type != XCB_ATOM_CARDINAL || p->format != 32 ||
        xcb_get_property_value_length(p) != 16)
        return std::nullopt;
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(p));
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

// None without an X server (another platform) or before the native window exists. Qt's own
// record lags behind the server: its frame is known only once the manager's notices have come
// in, so before that and after the manager let the window go it is the client area's.
std::optional<XWindowState> ReadXWindow(const QWidget& window)
{
    xcb_connection_t* c = XConnection();
    const WId id = window.internalWinId();
    if (c == nullptr || id == 0)
        return std::nullopt;
    const auto w = static_cast<xcb_window_t>(id);
    const auto attributesAsked = xcb_get_window_attributes(c, w);
    const auto treeAsked = xcb_query_tree(c, w);
    const auto extentsAsked = xcb_get_property(c, 0, w, FrameExtentsAtom.Of(c), XCB_ATOM_CARDINAL, 0, 4);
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
    s.Extents = ExtentsIn(extents.get()).value_or(QMargins());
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

// Whether the window manager on the screen of root says it offers the feature atom names.
bool ManagerOffers(xcb_connection_t* c, xcb_window_t root, xcb_atom_t feature)
{
    if (feature == XCB_ATOM_NONE)
        return false;
    xcb_generic_error_t* error = nullptr;
    const auto supported = Take(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, SupportedAtom.Of(c), XCB_ATOM_ATOM, 0, 4096), &error),
        error);
    if (!supported || supported->type != XCB_ATOM_ATOM || supported->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported.get()));
    const int count = xcb_get_property_value_length(supported.get()) / 4;
    return std::find(atoms, atoms + count, feature) != atoms + count;
}

// The frame the window manager will put around a window it has not framed yet, in the server's
// pixels, asked of the manager where it offers that. A first placement made with the frame it
// will have is in place at once; one mended by a second request is held to the screen by some
// managers (icewm) when the window is taller than it, the title bar then above the top. None
// without an X server, from a manager that does not offer it, or without an answer in time; a
// manager that let one question go unanswered is not asked again, so that a silent one holds up
// the program's start once, not at every window.
std::optional<QMargins> AskedFrameExtents(const QWidget& window)
{
    static xcb_connection_t* unanswered = nullptr;
    xcb_connection_t* c = XConnection();
    const WId id = window.internalWinId();
    if (c == nullptr || id == 0 || c == unanswered)
        return std::nullopt;
    const auto w = static_cast<xcb_window_t>(id);
    xcb_generic_error_t* error = nullptr;
    const auto tree = Take(xcb_query_tree_reply(c, xcb_query_tree(c, w), &error), error);
    const xcb_atom_t request = RequestFrameExtentsAtom.Of(c);
    const xcb_atom_t extents = FrameExtentsAtom.Of(c);
    if (!tree || extents == XCB_ATOM_NONE || !ManagerOffers(c, tree->root, request))
        return std::nullopt;
    xcb_delete_property(c, w, extents);  // an answer to an earlier question is not this one's
    xcb_client_message_event_t ask{};
    ask.response_type = XCB_CLIENT_MESSAGE;
    ask.format = 32;
    ask.window = w;
    ask.type = request;
    xcb_send_event(c, 0, tree->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ask));
    xcb_flush(c);
    // The manager answers within milliseconds; the bound is for one stuck or too busy to.
    constexpr auto AnswerBound = std::chrono::seconds(2);
    const auto until = std::chrono::steady_clock::now() + AnswerBound;
    for (;;) {
        error = nullptr;
        const auto answer = Take(
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, extents, XCB_ATOM_CARDINAL, 0, 4), &error), error);
        if (const auto frame = ExtentsIn(answer.get()))
            return frame;
        if (!answer)
            return std::nullopt;  // the window is gone
        if (std::chrono::steady_clock::now() >= until) {
            unanswered = c;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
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

// Moves a window not yet mapped: a move alone sends the native window's size, which until the
// first show may still be Qt's default, and the manager's answer to that comes back as a resize
// of the widget, so that the check after the mapping places it by the wrong size.
void MoveUnmapped(QWidget& window, QWindow& handle, const QPoint& client)
{
    if (handle.size() != window.size())
        handle.resize(window.size());
    window.move(client);
}

// Until the window manager has framed a window, Qt places its client area, and the frame comes
// out a title bar's height above: a window placed by a saved frame corner would creep up at
// every save and restore. Placing the window by its client area throughout keeps Qt and the
// window manager agreed (a window told to place its frame is moved back to its client position
// by its next resize). The frame is asked of the manager, else foreseen from a window already
// framed, or taken from the window itself when it is framed already, and checked once the
// manager has it.
void PlaceFrame(QWidget& window, const FrameCorner& corner)
{
    // The size it is placed by is the one its layout gives now, not the one a pending layout
    // request would give it just after the first mapping.
    if (QLayout* layout = window.layout())
        layout->activate();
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
    // Qt knows no frame of a window never framed: a move puts the client area where it says.
    if (const auto frame = AskedFrameExtents(window)) {
        const PixelScale scale(window);
        const QPoint want = corner(scale.ToQt(*frame));
        MoveUnmapped(window, *handle, scale.Reaching(scale.ToX(want) + QPoint(frame->left(), frame->top())));
        new FramePlacer(window, handle, corner, want);
        return;
    }
    const QMargins frame = KnownFrameMargins(handle);
    const QPoint want = corner(frame);
    MoveUnmapped(window, *handle, want + QPoint(frame.left(), frame.top()));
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
