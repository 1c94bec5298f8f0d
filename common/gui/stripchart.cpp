#include "common/gui/stripchart.h"

#include <vector>

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

#include "common/gui/colorref.h"

namespace {

constexpr int MinCapacity = 2;   // a trace needs two points
constexpr int GridDivisions = 10;

}  // namespace

StripChartBuffer::StripChartBuffer(int capacity) : ring_(static_cast<size_t>(std::max(capacity, MinCapacity))) {}

void StripChartBuffer::SetCapacity(int capacity)
{
    capacity = std::max(capacity, MinCapacity);
    if (capacity == Capacity())
        return;
    const int keep = std::min(count_, capacity);
    std::vector<Sample> next(static_cast<size_t>(capacity));
    for (int i = 0; i < keep; ++i)
        next[static_cast<size_t>(i)] = At(count_ - keep + i);
    ring_ = std::move(next);
    count_ = keep;
    head_ = keep % capacity;
    phase_ = 0;
}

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
    const int oldest = (head_ - count_ + Capacity()) % Capacity();
    return ring_[static_cast<size_t>((oldest + index) % Capacity())];
}

void StripChartBuffer::Clear()
{
    head_ = 0;
    count_ = 0;
    phase_ = 0;
}

int StripChartColumn(int index, int phase, int capacity, int width)
{
    const int64_t span = std::max(capacity - 1, 1);
    return static_cast<int>((int64_t{phase} + index) * width / span - int64_t{phase} * width / span);
}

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

StripChart::StripChart(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void StripChart::Invalidate()
{
    stale_ = true;
    paintPending_ = true;
    update();
}

void StripChart::SetSampleCount(int count)
{
    const int before = buffer_.Capacity();
    buffer_.SetCapacity(count);
    if (buffer_.Capacity() != before)
        Invalidate();
}

void StripChart::SetDisplayRange(double displayMin, double displayMax)
{
    if (displayMin == displayMin_ && displayMax == displayMax_)
        return;
    displayMin_ = displayMin;
    displayMax_ = displayMax;
    Invalidate();
}

void StripChart::SetBackColor(uint32_t colorRef)
{
    if (colorRef == backColor_)
        return;
    backColor_ = colorRef;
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
    fraction = std::clamp(fraction, 0.0, 0.9);
    if (fraction == areaLeft_)
        return;
    areaLeft_ = fraction;
    backdrop_ = QImage();
    Invalidate();
}

void StripChart::AddSample(double value)
{
    const bool full = buffer_.Count() == buffer_.Capacity();
    const int phase = buffer_.Phase();
    buffer_.Add(value, traceColor_);
    if (stale_ || !isVisible() || picture_.size() != size() || devicePixelRatioF() != 1.0) {
        Invalidate();
        return;
    }
    const QRect track = Track();
    // Scrolling pixels that a paint still has to replace would move stale ones.
    const int shift = full && !paintPending_ && track.width() > 1
                          ? StripChartColumn(1, phase, buffer_.Capacity(), track.width() - 1)
                          : 0;
    const QImage before = picture_;
    picture_ = DrawPicture();
    const QRegion changed = Changes(before, picture_, track, shift);
    if (shift > 0)
        scroll(-shift, 0, track);
    if (!changed.isEmpty()) {
        paintPending_ = true;
        update(changed);
    }
}

void StripChart::Clear()
{
    if (buffer_.Count() == 0)
        return;
    buffer_.Clear();
    Invalidate();
}

QSize StripChart::sizeHint() const { return QSize(300, 80); }

QImage StripChart::Picture()
{
    EnsurePicture();
    return picture_;
}

void StripChart::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    backdrop_ = QImage();
    stale_ = true;
}

void StripChart::EnsurePicture()
{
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
    for (const QRect& r : event->region())
        painter.drawImage(r.topLeft(), picture_, r);
}

QRect StripChart::Track() const
{
    const int captionWidth = static_cast<int>(width() * areaLeft_);
    return QRect(captionWidth, 0, width() - captionWidth, height());
}

void StripChart::DrawBackdrop()
{
    backdrop_ = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    QPainter painter(&backdrop_);
    const QRect whole = rect();
    painter.fillRect(backdrop_.rect(), ColorRefToQColor(backColor_));
    const int captionWidth = static_cast<int>(whole.width() * areaLeft_);
    const QRectF track(whole.left() + captionWidth, whole.top(), whole.width() - captionWidth - 1,
                       whole.height() - 1);
    if (track.width() <= 0 || track.height() <= 0)
        return;

    const QColor gridColor = ColorRefToQColor(gridColor_);
    if (grid_) {
        painter.setPen(QPen(gridColor, 0, Qt::DotLine));
        for (int i = 1; i < GridDivisions; ++i) {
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
        const QRect strip(whole.left(), whole.top(), captionWidth - 2, whole.height());
        painter.drawText(strip, Qt::AlignRight | Qt::AlignTop, topCaption_);
        painter.drawText(strip, Qt::AlignRight | Qt::AlignBottom, bottomCaption_);
    }
}

QImage StripChart::DrawPicture() const
{
    QImage picture = backdrop_.copy();
    const QRect track = Track();
    const int trackWidth = track.width() - 1;
    const int trackHeight = track.height() - 1;
    const int count = buffer_.Count();
    if (trackWidth <= 0 || trackHeight <= 0 || count == 0 || picture.size() != size())
        return picture;

    // Drawn column by column rather than with QPainter's lines: a column's pixels depend only on
    // the samples around it, so the pixels of a scrolled chart are the shifted pixels of the one
    // before, and a repaint of some columns matches a repaint of all.
    auto column = [&](int i) { return track.left() + StripChartColumn(i, buffer_.Phase(), buffer_.Capacity(), trackWidth); };
    auto row = [&](int i) {
        const double y = StripChartY(buffer_.At(i).value, displayMin_, displayMax_, 0.0, trackHeight);
        return std::clamp(static_cast<int>(std::lround(y)), 0, trackHeight);
    };
    auto fill = [&](int x, int y0, int y1, QRgb rgb) {
        if (x < 0 || x >= picture.width())
            return;
        for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y)
            reinterpret_cast<QRgb*>(picture.scanLine(y))[x] = rgb;
    };
    int xa = column(0);
    int ya = row(0);
    if (count == 1) {
        fill(xa, ya, ya, ColorRefToQColor(buffer_.At(0).colorRef).rgb());
        return picture;
    }
    // A segment takes its end sample's colour.
    for (int i = 1; i < count; ++i) {
        const int xb = column(i);
        const int yb = row(i);
        const QRgb rgb = ColorRefToQColor(buffer_.At(i).colorRef).rgb();
        const int dx = xb - xa;
        if (dx == 0) {
            fill(xa, ya, yb, rgb);
        } else {
            // Each column takes the rows the line crosses from half a pixel left of it to half a
            // pixel right of it.
            for (int x = xa; x <= xb; ++x) {
                const double from = std::max(x - 0.5, double(xa)) - xa;
                const double to = std::min(x + 0.5, double(xb)) - xa;
                const int r0 = static_cast<int>(std::lround(ya + (yb - ya) * from / dx));
                const int r1 = static_cast<int>(std::lround(ya + (yb - ya) * to / dx));
                fill(x, r0, r1, rgb);
            }
        }
        xa = xb;
        ya = yb;
    }
    return picture;
}

QRegion StripChart::Changes(const QImage& before, const QImage& after, const QRect& scrolled, int shift)
{
    // Runs of changed pixels closer than this are painted as one: a few unchanged pixels cost
    // less to paint again than a rectangle each.
    constexpr int Gap = 8;
    QRegion changed;
    if (before.size() != after.size() || before.format() != after.format())
        return QRegion(after.rect());
    const int width = after.width();
    std::vector<QRect> open;   // runs of the previous row, grown downwards while they repeat
    std::vector<QRect> next;
    for (int y = 0; y < after.height(); ++y) {
        const QRgb* now = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        const QRgb* was = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const bool inRows = y >= scrolled.top() && y <= scrolled.bottom();
        next.clear();
        int runStart = -1;
        int runEnd = -1;
        for (int x = 0; x < width; ++x) {
            bool differs;
            if (inRows && shift > 0 && x >= scrolled.left() && x <= scrolled.right())
                differs = x + shift > scrolled.right() || now[x] != was[x + shift];
            else
                differs = now[x] != was[x];
            if (!differs)
                continue;
            if (runStart >= 0 && x - runEnd <= Gap) {
                runEnd = x;
                continue;
            }
            if (runStart >= 0)
                next.emplace_back(QPoint(runStart, y), QPoint(runEnd, y));
            runStart = runEnd = x;
        }
        if (runStart >= 0)
            next.emplace_back(QPoint(runStart, y), QPoint(runEnd, y));
        for (QRect& run : next) {
            auto same = std::find_if(open.begin(), open.end(), [&](const QRect& o) {
                return o.left() == run.left() && o.right() == run.right() && o.bottom() == y - 1;
            });
            if (same != open.end()) {
                run.setTop(same->top());
                open.erase(same);
            }
        }
        for (const QRect& o : open)
            changed += o;
        open.swap(next);
    }
    for (const QRect& o : open)
        changed += o;
    return changed;
}
