// Colours of the options files are Windows COLORREF values, 0x00BBGGRR: red in the low byte.
#pragma once

#include <QColor>
#include <cstdint>

inline QColor ColorRefToQColor(uint32_t colorRef)
{
    return QColor(static_cast<int>(colorRef & 0xFFu), static_cast<int>((colorRef >> 8) & 0xFFu),
                  static_cast<int>((colorRef >> 16) & 0xFFu));
}

inline uint32_t QColorToColorRef(const QColor& color)
{
    return static_cast<uint32_t>(color.red()) | (static_cast<uint32_t>(color.green()) << 8) |
           (static_cast<uint32_t>(color.blue()) << 16);
}
