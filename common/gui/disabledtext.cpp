/*
 * Sets the Disabled window, field and button text roles of the widget's palette to one colour.
 */
#include "common/gui/disabledtext.h"

#include <QPalette>
#include <QWidget>

void KeepDisabledTextsReadable(QWidget& widget, const QColor& text)
{
    QPalette p = widget.palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, text);
    widget.setPalette(p);
}
