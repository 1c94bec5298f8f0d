/*
 * GaugeModel keeps the minimum no greater than the maximum and the progress clamped between them
 * after every setter. Gauge forwards each setter to its model and asks for a repaint, and
 * paintEvent draws the background, then a bar FillWidth pixels wide, then the percentage.
 */
#include "common/gui/gauge.h"

#include <QPainter>
#include <algorithm>

#include "common/gui/colorref.h"

void GaugeModel::SetMinValue(int32_t value)
{
    // A minimum above the maximum drags the maximum with it: min 150 with max 100 gives 150..150.
    // The progress is then clamped again so it stays in range.
    min_ = value;
    if (max_ < min_)
        max_ = min_;
    progress_ = std::clamp(progress_, min_, max_);
}

void GaugeModel::SetMaxValue(int32_t value)
{
    max_ = value;
    if (min_ > max_)
        min_ = max_;
    progress_ = std::clamp(progress_, min_, max_);
}

void GaugeModel::SetProgress(int32_t value) { progress_ = std::clamp(value, min_, max_); }

int32_t GaugeModel::PercentDone() const
{
    // The range is taken in 64 bits because min -2^31 with max 2^31-1 would overflow int32.
    // Example: min -120, max -40, progress -80 gives 40*100/80 = 50.
    const int64_t range = int64_t{max_} - min_;
    if (range <= 0)
        return 0;
    return static_cast<int32_t>((int64_t{progress_} - min_) * 100 / range);
}

int GaugeModel::FillWidth(int clientWidth) const
{
    const int64_t range = int64_t{max_} - min_;
    if (range <= 0 || clientWidth <= 0)
        return 0;
    // Division truncates, so the bar never rounds up to a pixel: 40 of a range of 80 in 101 pixels
    // gives 4040/80 = 50.
    return static_cast<int>((int64_t{progress_} - min_) * clientWidth / range);
}

// It paints every pixel of its rectangle: a new value repaints the gauge, not its parent too.
Gauge::Gauge(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void Gauge::SetMinValue(int32_t value)
{
    model_.SetMinValue(value);
    update();
}

void Gauge::SetMaxValue(int32_t value)
{
    model_.SetMaxValue(value);
    update();
}

void Gauge::SetProgress(int32_t value)
{
    const int32_t before = model_.Progress();
    model_.SetProgress(value);
    if (model_.Progress() != before)   // the panels set it every tick; repaint only on change
        update();
}

void Gauge::SetBackColor(uint32_t colorRef)
{
    if (backColor_ != colorRef) {
        backColor_ = colorRef;
        update();
    }
}

void Gauge::SetForeColor(uint32_t colorRef)
{
    if (foreColor_ != colorRef) {
        foreColor_ = colorRef;
        update();
    }
}

void Gauge::SetShowText(bool show)
{
    showText_ = show;
    update();
}

QSize Gauge::sizeHint() const { return QSize(100, 16); }

void Gauge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = rect();
    painter.fillRect(area, ColorRefToQColor(backColor_));
    const int fill = model_.FillWidth(area.width());
    if (fill > 0)
        painter.fillRect(QRect(area.left(), area.top(), fill, area.height()), ColorRefToQColor(foreColor_));
    if (showText_) {
        // The text is drawn in a contrasting colour over each part, as the bar gauge drew it.
        const QString text = QString::number(model_.PercentDone()) + '%';
        // The text is drawn twice, each time clipped to one part: in the background colour over
        // the bar, then in the bar colour over the rest. A text straddling the bar's edge is
        // therefore split between the two colours.
        painter.setClipRect(QRect(area.left(), area.top(), fill, area.height()));
        painter.setPen(ColorRefToQColor(backColor_));
        painter.drawText(area, Qt::AlignCenter, text);
        painter.setClipRect(QRect(area.left() + fill, area.top(), area.width() - fill, area.height()));
        painter.setPen(ColorRefToQColor(foreColor_));
        painter.drawText(area, Qt::AlignCenter, text);
    }
}
