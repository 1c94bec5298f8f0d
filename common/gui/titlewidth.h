// The room a window's title needs. The window manager draws the title in the frame's bar, in its
// own font, beside the window icon and the bar's buttons, and cuts what does not fit; a box whose
// title carries information (a prompt's allowed range) is made at least this wide.
#pragma once

#include <QString>

class QWidget;

// The width, in the client area's pixels, at which title reads whole: its advance in the
// title-bar font Qt reports, plus the bar's icon and buttons. The bar is assumed to hold the
// window icon and up to three buttons (minimise, maximise, close), each a square as tall as the
// bar, plus one square of padding at its ends; the bar is taken as the title font's height plus
// 10 px: for a title font 19 px high, 5 x 29 = 145 px beside the text.
int TitleReadableWidth(const QString& title);

// Sizes a window about to be shown: its layout's size, widened until its title reads whole.
void FitWidthToTitle(QWidget& window);
