// Texts of a disabled part that the operator still reads.
#pragma once

#include <QColor>

class QWidget;

// The style draws a disabled control's texts in a light grey that hardly reads on a light window
// (about 1.6:1). A disabled part that still shows values keeps its texts, the widget's and its
// children's, in a dark grey instead: still greyer than enabled black, and at least 6.5:1 on the
// light greys and white it is drawn on.
void KeepDisabledTextsReadable(QWidget& widget, const QColor& text = QColor(0x50, 0x50, 0x50));
