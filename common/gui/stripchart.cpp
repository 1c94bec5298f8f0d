/*
 * A scrolling strip chart. StripChartBuffer is a ring of samples, each carrying its value and the
 * trace colour it was added with. Its phase counts how far the sample grid has slid once the ring
 * is full, so column positions stay consistent between frames. The widget keeps backdrop_ (fill,
 * grid, frame, captions) and picture_ (backdrop plus trace), and rebuilds picture_ whole when
 * stale_ is set. When the ring is full, AddSample scrolls picture_ and the screen by whole pixels.
 * It then repairs only the pixels the scroll got wrong: the backdrop runs cached per shift by
 * ScrollChanges, plus full columns, all redrawn through TraceSpans.
 */
#include "common/gui/stripchart.h"

#include <vector>

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/gui/colorref.h"

namespace {

// The opaque pixel of a COLORREF.
QRgb ColorRefPixel(uint32_t colorRef)
{
    // A COLORREF keeps red in its low byte, green in the next and blue in the third.
    return qRgb(static_cast<int>(colorRef & 0xFFu), static_cast<int>((colorRef >> 8) & 0xFFu),
                static_cast<int>((colorRef >> 16) & 0xFFu));
}

// Rounds a pixel position that is never negative.
int Pixel(double position) { return static_cast<int>(position + 0.5); }

// Keeps Capacity() - 1 at least 1, since it is the divisor for the phase and for the column
// spacing.
constexpr int MinCapacity = 2;   // a trace needs two points
constexpr int GridDivisions = 10;

}  // namespace

StripChartBuffer::StripChartBuffer(int capacity) : ring_(static_cast<size_t>(std::max(capacity, MinCapacity))) {}

// Keeps the newest min(count, capacity) samples in order, oldest first. Shrinking five samples to
// capacity 3 keeps samples 2, 3, 4 in slots 0..2, with head 3 % 3 = 0 and phase reset.
void StripChartBuffer::SetCapacity(int capacity)
{
    capacity = std::max(capacity, MinCapacity);
    if (capacity == Capacity())
        return;
    // keep is computed, and the samples read through At, before ring_ is replaced, because At
    // reads the old ring.
    const int keep = std::min(count_, capacity);
    std::vector<Sample> next(static_cast<size_t>(capacity));
    for (int i = 0; i < keep; ++i)
        next[static_cast<size_t>(i)] = At(count_ - keep + i);
    ring_ = std::move(next);
    count_ = keep;
    head_ = keep % capacity;
    phase_ = 0;
}

// Once full, each Add overwrites the oldest sample and advances the phase modulo Capacity() - 1.
// With capacity 4 the phase cycles 0, 1, 2, 0.
void StripChartBuffer::Add(double value, uint32_t colorRef)
{
    ring_[static_cast<size_t>(head_)] = Sample{value, colorRef};
    head_ = (head_ + 1) % Capacity();
    if (count_ < Capacity())
        ++count_;
    else
        phase_ = (phase_ + 1) % (Capacity() - 1);
}

StripChartBuffer::Sample StripChartBuffer::At(int index) const
{
    // At(0) is the oldest sample and At(count_ - 1) the newest. With capacity 4, count 4 and head
    // 1, the oldest slot is (1 - 4 + 4) % 4 = 1.
    const int oldest = (head_ - count_ + Capacity()) % Capacity();
    return ring_[static_cast<size_t>((oldest + index) % Capacity())];
}

void StripChartBuffer::Clear()
{
    // The ring and its capacity stay allocated; only the indexes reset.
    head_ = 0;
    count_ = 0;
    phase_ = 0;
}

// The column is floor((phase + index) * width / span) - floor(phase * width / span). With width 10
// and capacity 4 (span 3): phase 0 gives 0, 3, 6, 10, and phase 1 gives 0, 3, 7, 10. The wider gap
// thus moves along as the chart slides. 64-bit arithmetic keeps the products from overflowing.
int StripChartColumn(int index, int phase, int capacity, int width)
{
    const int64_t span = std::max(capacity - 1, 1);
    return static_cast<int>((int64_t{phase} + index) * width / span - int64_t{phase} * width / span);
}

// The larger bound maps to top and the smaller to top + height, whichever order they are given in.
// Values outside are clamped. With bounds 0..100, top 0 and height 50, the value 25 gives 0 + 75 *
// 50 / 100 = 37.5.
double StripChartY(double value, double displayMin, double displayMax, double top, double height)
{
    const double low = std::min(displayMin, displayMax);
    const double high = std::max(displayMin, displayMax);
    if (high <= low)
        return top + height;
    if (std::isnan(value))   // nothing to draw: the bottom edge
        return top + height;
    const double held = std::clamp(value, low, high);
    return top + (high - held) * height / (high - low);
}

// paintEvent covers every pixel it is asked for, so Qt does not need to erase first.
StripChart::StripChart(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void StripChart::Invalidate()
{
    // stale_ forces a full DrawPicture at the next paint. paintPending_ tells AddSample that a
    // paint has yet to replace picture pixels.
    stale_ = true;
    paintPending_ = true;
    update();
}

void StripChart::SetSampleCount(int count)
{
    const int before = buffer_.Capacity();
    buffer_.SetCapacity(count);
    // A new capacity resets the phase and moves every column, so the whole picture is redrawn.
    if (buffer_.Capacity() != before)
        Invalidate();
}

void StripChart::SetDisplayRange(double displayMin, double displayMax)
{
    if (displayMin == displayMin_ && displayMax == displayMax_)
        return;
    // Only the trace depends on the range, so the backdrop is kept.
    displayMin_ = displayMin;
    displayMax_ = displayMax;
    Invalidate();
}

void StripChart::SetBackColor(uint32_t colorRef)
{
    if (colorRef == backColor_)
        return;
    backColor_ = colorRef;
    // Dropping the backdrop makes EnsurePicture rebuild it, since a null image never matches the
    // widget size.
    backdrop_ = QImage();
    Invalidate();
}

void StripChart::SetGrid(bool on)
{
    if (on == grid_)
        return;
    grid_ = on;
    backdrop_ = QImage();
    Invalidate();
}

void StripChart::SetGridColor(uint32_t colorRef)
{
    if (colorRef == gridColor_)
        return;
    gridColor_ = colorRef;
    backdrop_ = QImage();
    Invalidate();
}

// No redraw: the colour is stored with each later sample, and earlier samples keep theirs.
void StripChart::SetTraceColor(uint32_t colorRef) { traceColor_ = colorRef; }

void StripChart::SetCaptions(const QString& top, const QString& bottom)
{
    if (top == topCaption_ && bottom == bottomCaption_)
        return;
    topCaption_ = top;
    bottomCaption_ = bottom;
    backdrop_ = QImage();
    Invalidate();
}

void StripChart::SetAreaLeft(double fraction)
{
    // The upper limit keeps at least a tenth of the width for the track.
    fraction = std::clamp(fraction, 0.0, 0.9);
    if (fraction == areaLeft_)
        return;
    areaLeft_ = fraction;
    backdrop_ = QImage();
    Invalidate();
}

void StripChart::AddSample(double value)
{
    // Both values are read before Add changes the phase. The shift is how far the old second
    // sample moves to reach the first column: StripChartColumn(1, old phase, ...).
    const bool full = buffer_.Count() == buffer_.Capacity();
    const int phase = buffer_.Phase();
    buffer_.Add(value, traceColor_);
    const QRect track = Track();
    const int trackWidth = track.width() - 1;
    // The incremental path needs a current picture that maps one to one onto device pixels and a
    // track at least two pixels each way. Anything else becomes a full repaint.
    if (stale_ || !isVisible() || picture_.size() != size() || devicePixelRatioF() != 1.0 || trackWidth <= 0 ||
        track.height() <= 1) {
        Invalidate();
        return;
    }
    // Before the ring is full no sample moves; the new segment only extends the trace to the
    // right.
    const int shift = full ? StripChartColumn(1, phase, buffer_.Capacity(), trackWidth) : 0;
    if (shift > 0 && paintPending_) {
        // Scrolling pixels that a paint still has to replace would move stale ones.
        picture_ = DrawPicture();
        update(track);
        return;
    }
    // Every kept sample moved by the same whole pixels: besides what the backdrop's own scroll
    // changes, only the frame's left column (where the oldest segment left) and the columns of
    // the new segment differ from the scrolled pixels.
    const ScrollChange* change = shift > 0 ? &ScrollChanges(shift) : nullptr;
    std::vector<int> columns;
    if (full)
        columns.push_back(track.left());
    const int count = buffer_.Count();
    auto column = [&](int i) { return track.left() + StripChartColumn(i, buffer_.Phase(), buffer_.Capacity(), trackWidth); };
    // The columns from the second-newest sample to the newest are the new segment's. With one
    // sample both ends are column(0).
    for (int x = column(std::max(count - 2, 0)); x <= column(count - 1); ++x)
        columns.push_back(x);
    if (shift > 0) {
        for (int y = track.top(); y <= track.bottom(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(picture_.scanLine(y));
            // Shifts picture_ left inside the track only, leaving the caption strip alone.
            std::memmove(line + track.left(), line + track.left() + shift,
                         sizeof(QRgb) * static_cast<size_t>(track.width() - shift));
        }
        // Moves the on-screen pixels the same way, so only the area below needs painting.
        scroll(-shift, 0, track);
    }
    Redraw(change, columns);
    QRegion area = change != nullptr ? change->area : QRegion();
    for (int x : columns)
        area += QRect(x, 0, 1, height());
    // Marks that the screen still waits for this paint, so a sample arriving before it takes the
    // full-redraw branch above.
    paintPending_ = true;
    update(area);
}

void StripChart::Clear()
{
    if (buffer_.Count() == 0)
        return;
    buffer_.Clear();
    Invalidate();
}

QSize StripChart::sizeHint() const { return QSize(300, 80); }

void StripChart::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    backdrop_ = QImage();
    stale_ = true;
}

void StripChart::EnsurePicture()
{
    // The backdrop comes first because DrawPicture copies it.
    if (backdrop_.size() != size())
        DrawBackdrop();
    if (stale_ || picture_.size() != size()) {
        picture_ = DrawPicture();
        stale_ = false;
    }
}

void StripChart::paintEvent(QPaintEvent* event)
{
    EnsurePicture();
    paintPending_ = false;
    QPainter painter(this);
    // Only the requested rectangles are copied from picture_.
    for (const QRect& r : event->region())
        painter.drawImage(r.topLeft(), picture_, r);
}

QRect StripChart::Track() const
{
    // The track runs from the caption strip to the right edge, full height. Trace code uses width
    // - 1 and height - 1 as its last pixel indexes.
    const int captionWidth = static_cast<int>(width() * areaLeft_);
    return QRect(captionWidth, 0, width() - captionWidth, height());
}

void StripChart::DrawBackdrop()
{
    // Cached scroll changes describe the old backdrop, so they are dropped with it.
    scrollChanges_.clear();
    backdrop_ = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    QPainter painter(&backdrop_);
    const QRect whole = rect();
    painter.fillRect(backdrop_.rect(), ColorRefToQColor(backColor_));
    const int captionWidth = static_cast<int>(whole.width() * areaLeft_);
    // The width and height are one less so the frame's right and bottom lines land on the last
    // pixel inside the widget.
    const QRectF track(whole.left() + captionWidth, whole.top(), whole.width() - captionWidth - 1,
                       whole.height() - 1);
    if (track.width() <= 0 || track.height() <= 0)
        return;

    const QColor gridColor = ColorRefToQColor(gridColor_);
    if (grid_) {
        painter.setPen(QPen(gridColor, 0, Qt::DotLine));
        for (int i = 1; i < GridDivisions; ++i) {
            // Nine lines at tenths: with a track height of 99, the rows fall at 9.9, 19.8 and so
            // on.
            const double y = track.top() + track.height() * i / GridDivisions;
            const double x = track.left() + track.width() * i / GridDivisions;
            painter.drawLine(QPointF(track.left(), y), QPointF(track.right(), y));
            painter.drawLine(QPointF(x, track.top()), QPointF(x, track.bottom()));
        }
    }
    painter.setPen(gridColor);
    painter.drawRect(track);
    if (captionWidth > 0) {
        painter.setFont(font());
        // The strip ends 2 pixels short of the track, leaving a gap between the captions and the
        // frame.
        const QRect strip(whole.left(), whole.top(), captionWidth - 2, whole.height());
        painter.drawText(strip, Qt::AlignRight | Qt::AlignTop, topCaption_);
        painter.drawText(strip, Qt::AlignRight | Qt::AlignBottom, bottomCaption_);
    }
}

QImage StripChart::DrawPicture() const
{
    QImage picture = backdrop_.copy();
    // Without a backdrop of the widget's size, no trace is drawn.
    if (picture.size() != size())
        return picture;
    uchar* const bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    // Every segment is wanted, and each span is written straight into the image's rows.
    TraceSpans([](int, int) { return true; }, [&](int x, int r0, int r1, QRgb rgb) {
        for (int y = r0; y <= r1; ++y)
            reinterpret_cast<QRgb*>(bits + y * stride)[x] = rgb;
    });
    return picture;
}

// Drawn column by column rather than with QPainter's lines: a column's pixels depend only on the
// segments that cross it, so the pixels of a scrolled chart are the shifted pixels of the one
// before, and redrawing some columns gives what redrawing all does.
template <typename Wanted, typename Span>
void StripChart::TraceSpans(Wanted&& wanted, Span&& span) const
{
    const QRect track = Track();
    const int trackWidth = track.width() - 1;
    const int trackHeight = track.height() - 1;
    if (trackWidth <= 0 || trackHeight <= 0 || buffer_.Count() == 0)
        return;
    auto row = [&](double value) {
        return std::clamp(Pixel(StripChartY(value, displayMin_, displayMax_, 0.0, trackHeight)), 0, trackHeight);
    };
    auto fill = [&](int x, int r0, int r1, QRgb rgb) {
        if (x >= 0 && x < width())
            span(x, std::min(r0, r1), std::max(r0, r1), rgb);
    };
    // The columns of StripChartColumn, stepped without a division per sample.
    const int64_t samplesSpan = std::max(buffer_.Capacity() - 1, 1);
    // whole tracks floor((start + i * trackWidth) / span) - floor(start / span), kept as a whole
    // part and a remainder. With width 10, span 3 and phase 1, part starts at 1. The steps give
    // whole 3 (part 2), then 7 (part wraps to 0), then 10, matching StripChartColumn.
    const int64_t start = int64_t{buffer_.Phase()} * trackWidth;
    const int64_t stepWhole = trackWidth / samplesSpan;
    const int64_t stepPart = trackWidth % samplesSpan;
    int64_t whole = 0;
    int64_t part = start % samplesSpan;
    bool first = true;
    int xa = track.left();
    double va = 0.0;
    buffer_.ForEach([&](const StripChartBuffer::Sample& sample) {
        if (first) {
            first = false;
            va = sample.value;
            // A lone sample is drawn as one dot at the track's left edge.
            if (buffer_.Count() == 1 && wanted(xa, xa))
                fill(xa, row(va), row(va), ColorRefPixel(sample.colorRef));
            return;
        }
        whole += stepWhole;
        part += stepPart;
        if (part >= samplesSpan) {
            part -= samplesSpan;
            ++whole;
        }
        const int xb = track.left() + static_cast<int>(whole);
        // A segment takes its end sample's colour.
        if (wanted(xa, xb)) {
            const int ya = row(va);
            const int yb = row(sample.value);
            const QRgb rgb = ColorRefPixel(sample.colorRef);
            const int dx = xb - xa;
            // Two samples share a column when there are more samples than pixels; a single
            // vertical run joins them.
            if (dx == 0) {
                fill(xa, ya, yb, rgb);
            } else {
                // Each column takes the rows the line crosses from half a pixel left of it to half
                // a pixel right of it.
                for (int x = xa; x <= xb; ++x) {
                    const double from = std::max(x - 0.5, double(xa)) - xa;
                    const double to = std::min(x + 0.5, double(xb)) - xa;
                    // For xa 0, xb 4, ya 0 and yb 8, column 1 spans 0.5..1.5 and fills rows
                    // Pixel(1)=1 to Pixel(3)=3. Neighbouring columns share their end rows, so the
                    // line stays connected.
                    fill(x, Pixel(ya + (yb - ya) * from / dx), Pixel(ya + (yb - ya) * to / dx), rgb);
                }
            }
        }
        // The positions advance even for unwanted segments, so later columns stay correct.
        xa = xb;
        va = sample.value;
    });
}

// Finds the backdrop pixels that differ from the pixel shift columns to their right, which are the
// pixels a scroll would get wrong, such as grid lines and the frame. Runs on a row are merged
// across small gaps. A run repeated with the same left and right edges on the next row grows into
// one rectangle. Each result is cached per shift until the backdrop is redrawn.
const StripChart::ScrollChange& StripChart::ScrollChanges(int shift)
{
    for (const ScrollChange& known : scrollChanges_)
        if (known.shift == shift)
            return known;
    // Runs of changed pixels closer than this are taken as one: a few unchanged pixels cost less
    // to paint again than a rectangle each.
    constexpr int Gap = 8;
    const QRect track = Track();
    const int w = width();
    ScrollChange change;
    change.shift = shift;
    change.mask.assign(static_cast<size_t>(w) * static_cast<size_t>(height()), 0);
    std::vector<QRect> open;   // runs of the row above, grown downwards while they repeat
    std::vector<QRect> next;
    change.columns.assign(static_cast<size_t>(w), 0);
    auto close = [&](const QRect& run) {
        change.area += run;
        std::memset(&change.columns[static_cast<size_t>(run.left())], 1, static_cast<size_t>(run.width()));
        for (int y = run.top(); y <= run.bottom(); ++y)
            std::memset(&change.mask[static_cast<size_t>(y) * w + run.left()], 1, static_cast<size_t>(run.width()));
    };
    for (int y = track.top(); y <= track.bottom(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(backdrop_.constScanLine(y));
        next.clear();
        int start = -1;
        int end = -1;
        for (int x = track.left(); x + shift <= track.right(); ++x) {
            if (line[x] == line[x + shift])
                continue;
            // Changes at 10 and 17 join into one run 10..17; changes at 10 and 19 stay separate.
            if (start >= 0 && x - end <= Gap) {
                end = x;
                continue;
            }
            if (start >= 0)
                next.emplace_back(QPoint(start, y), QPoint(end, y));
            start = end = x;
        }
        if (start >= 0)
            next.emplace_back(QPoint(start, y), QPoint(end, y));
        for (QRect& run : next) {
            auto same = std::find_if(open.begin(), open.end(), [&](const QRect& o) {
                return o.left() == run.left() && o.right() == run.right();
            });
            // The run continues the open rectangle from the row above by taking its top. Open
            // rectangles left unmatched are closed below into the area, the column flags and the
            // pixel mask.
            if (same != open.end()) {
                run.setTop(same->top());
                open.erase(same);
            }
        }
        for (const QRect& o : open)
            close(o);
        open.swap(next);
    }
    // Rectangles still open at the track's bottom are closed here.
    for (const QRect& o : open)
        close(o);
    scrollChanges_.push_back(std::move(change));
    return scrollChanges_.back();
}

// Restores the backdrop in the changed area and in the whole listed columns, then draws the trace
// only there. Whole columns get every trace pixel. Other changed columns get only their masked
// pixels, because the rest already hold correctly scrolled trace.
void StripChart::Redraw(const ScrollChange* change, const std::vector<int>& columns)
{
    const int w = width();
    const int h = height();
    uchar* const bits = picture_.bits();
    const uchar* const backdrop = backdrop_.constBits();
    // picture_ is made as a copy of backdrop_, so one stride serves both images.
    const qsizetype stride = picture_.bytesPerLine();
    auto at = [&](int x, int y) { return reinterpret_cast<QRgb*>(bits + y * stride) + x; };
    auto behind = [&](int x, int y) { return reinterpret_cast<const QRgb*>(backdrop + y * stride) + x; };
    if (change != nullptr)
        for (const QRect& r : change->area)
            for (int y = r.top(); y <= r.bottom(); ++y)
                std::memcpy(at(r.left(), y), behind(r.left(), y), sizeof(QRgb) * static_cast<size_t>(r.width()));
    // Also removes duplicate entries in columns, such as the left column listed twice.
    std::vector<char> wholeColumn(static_cast<size_t>(w), 0);
    for (int x : columns) {
        if (x < 0 || x >= w || wholeColumn[static_cast<size_t>(x)] != 0)
            continue;
        wholeColumn[static_cast<size_t>(x)] = 1;
        for (int y = 0; y < h; ++y)
            *at(x, y) = *behind(x, y);
    }
    const char* const mask = change != nullptr ? change->mask.data() : nullptr;
    // Segments that cross no restored column are skipped before any rows are computed.
    auto wanted = [&](int xa, int xb) {
        for (int x = std::max(xa, 0); x <= std::min(xb, w - 1); ++x)
            if (wholeColumn[static_cast<size_t>(x)] != 0 || (change != nullptr && change->columns[static_cast<size_t>(x)] != 0))
                return true;
        return false;
    };
    TraceSpans(wanted, [&](int x, int r0, int r1, QRgb rgb) {
        if (wholeColumn[static_cast<size_t>(x)] != 0) {
            for (int y = r0; y <= r1; ++y)
                *at(x, y) = rgb;
        } else if (mask != nullptr) {
            for (int y = r0; y <= r1; ++y)
                if (mask[static_cast<size_t>(y) * w + x] != 0)
                    *at(x, y) = rgb;
        }
    });
}
