// How well a widget's text stands out from what it is drawn on, by the colours of its palette in
// the state the widget is in.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace support {

// Contrast ratio of two colours by their relative luminance (1 to 21); 4.5 reads as body text.
inline double Contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of a widget's text against what it is drawn on, in the state the widget is in.
inline double TextContrast(QWidget* w)
{
    const QPalette p = w->palette();
    const QPalette::ColorGroup g = w->isEnabled() ? QPalette::Active : QPalette::Disabled;
    if (qobject_cast<QLineEdit*>(w) != nullptr)
        return Contrast(p.color(g, QPalette::Text), p.color(g, QPalette::Base));
    if (qobject_cast<QComboBox*>(w) != nullptr || qobject_cast<QPushButton*>(w) != nullptr)
        return Contrast(p.color(g, QPalette::ButtonText), p.color(g, QPalette::Button));
    return Contrast(p.color(g, QPalette::WindowText), p.color(g, QPalette::Window));  // labels, titles
}

}  // namespace support
