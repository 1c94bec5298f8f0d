#include "common/gui/titlewidth.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLayout>
#include <QWidget>

#include <algorithm>

namespace {

constexpr int BarSquares = 5;   // icon, minimise, maximise, close, and the padding at the ends
constexpr int BarExtraHeight = 10;

}  // namespace

int TitleReadableWidth(const QString& title)
{
    const QFontMetrics fm(QFontDatabase::systemFont(QFontDatabase::TitleFont));
    return fm.horizontalAdvance(title) + BarSquares * (fm.height() + BarExtraHeight);
}

void FitWidthToTitle(QWidget& window)
{
    // A laid-out window sets its own minimum from its layout; a size given before it is shown is
    // kept, so it is shown at its layout's size, widened.
    if (QLayout* layout = window.layout())
        layout->activate();
    const QSize hint = window.sizeHint();
    window.resize(std::max({TitleReadableWidth(window.windowTitle()), hint.width(), window.minimumWidth()}),
                  std::max(hint.height(), window.minimumHeight()));
}
