#include "common/gui/stripchart.h"

#include <vector>

#include <QPainter>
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
}

void StripChartBuffer::Add(double value, uint32_t colorRef)
{
    ring_[static_cast<size_t>(head_)] = Sample{value, colorRef};
    head_ = (head_ + 1) % Capacity();
    if (count_ < Capacity())
        ++count_;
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

void StripChart::SetSampleCount(int count)
{
    buffer_.SetCapacity(count);
    update();
}

void StripChart::SetDisplayRange(double displayMin, double displayMax)
{
    displayMin_ = displayMin;
    displayMax_ = displayMax;
    update();
}

void StripChart::SetBackColor(uint32_t colorRef)
{
    backColor_ = colorRef;
    update();
}

void StripChart::SetGrid(bool on)
{
    grid_ = on;
    update();
}

void StripChart::SetGridColor(uint32_t colorRef)
{
    gridColor_ = colorRef;
    update();
}

void StripChart::SetTraceColor(uint32_t colorRef) { traceColor_ = colorRef; }

void StripChart::SetCaptions(const QString& top, const QString& bottom)
{
    topCaption_ = top;
    bottomCaption_ = bottom;
    update();
}

void StripChart::SetAreaLeft(double fraction)
{
    areaLeft_ = std::clamp(fraction, 0.0, 0.9);
    update();
}

void StripChart::AddSample(double value)
{
    buffer_.Add(value, traceColor_);
    update();
}

void StripChart::Clear()
{
    buffer_.Clear();
    update();
}

QSize StripChart::sizeHint() const { return QSize(300, 80); }

void StripChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect whole = rect();
    painter.fillRect(whole, ColorRefToQColor(backColor_));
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
        const QRect strip(whole.left(), whole.top(), captionWidth - 2, whole.height());
        painter.drawText(strip, Qt::AlignRight | Qt::AlignTop, topCaption_);
        painter.drawText(strip, Qt::AlignRight | Qt::AlignBottom, bottomCaption_);
    }

    const int count = buffer_.Count();
    if (count == 0)
        return;
    const double step = track.width() / (buffer_.Capacity() - 1);
    painter.setRenderHint(QPainter::Antialiasing, false);
    auto pointAt = [&](int i) {
        const StripChartBuffer::Sample s = buffer_.At(i);
        return QPointF(track.left() + step * i, StripChartY(s.value, displayMin_, displayMax_, track.top(), track.height()));
    };
    QPointF previous = pointAt(0);
    if (count == 1) {
        painter.setPen(ColorRefToQColor(buffer_.At(0).colorRef));
        painter.drawPoint(previous);
        return;
    }
    // A segment takes its end sample's colour; segments of one colour go out as one polyline
    // (the chart repaints at every sample, on every open panel).
    std::vector<QPointF> run{previous};
    uint32_t runColor = buffer_.At(1).colorRef;
    for (int i = 1; i < count; ++i) {
        const StripChartBuffer::Sample s = buffer_.At(i);
        const QPointF point = pointAt(i);
        if (s.colorRef != runColor) {
            painter.setPen(ColorRefToQColor(runColor));
            painter.drawPolyline(run.data(), static_cast<int>(run.size()));
            run.assign(1, run.back());
            runColor = s.colorRef;
        }
        run.push_back(point);
    }
    painter.setPen(ColorRefToQColor(runColor));
    painter.drawPolyline(run.data(), static_cast<int>(run.size()));
}
