// Layout checks for window tests: nothing a window shows is cut, covered or off its screen,
// measured with the widgets' own fonts and style, so a font or style change that cuts a text
// fails here rather than on an operator's screen.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace support {

// The rectangle a button or check box draws its text in, as its style lays it out.
inline QRect TextRect(QAbstractButton* b)
{
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    const bool box = qobject_cast<QCheckBox*>(b) != nullptr;
    return b->style()->subElementRect(box ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &opt, b);
}

// Every shown widget below parent lies inside its parent's contents and beside, not over, its
// siblings (unless mayOverlap says it lies on them by design); every text of a label, button,
// check box or group box fits the room its widget gives it, in width and in height.
inline void ExpectNothingCut(QWidget* parent, const std::string& where,
                             const std::function<bool(const QWidget*)>& mayOverlap = {})
{
    std::vector<QWidget*> shown;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w == nullptr || w->isHidden() || w->isWindow())
            continue;
        const std::string name = where + "/" + w->objectName().toStdString();
        if (!mayOverlap || !mayOverlap(w))
            shown.push_back(w);
        EXPECT_TRUE(parent->contentsRect().contains(w->geometry())) << name << " leaves its parent";
        const QFontMetrics fm(w->font());
        QString text;
        QRect room;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
            room = label->contentsRect();
            if ((label->wordWrap() || text.contains('\n')) && !text.isEmpty()) {
                // Wrapped or of several lines: every line fits the width (a word too long for it
                // is not broken) and the lines together fit the height.
                const int wrap = label->wordWrap() ? Qt::TextWordWrap : 0;
                const QRect lines = fm.boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                                    static_cast<int>(label->alignment()) | wrap, text);
                const std::string cut = name + " cuts '" + text.toStdString() + "'";
                EXPECT_LE(lines.width(), room.width()) << cut << " in width";
                EXPECT_LE(lines.height(), room.height()) << cut << " in height";
                text.clear();
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = button->text();
            room = TextRect(button);
        } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
            text = box->title();
            room = QRect(0, 0, box->width() - 2 * fm.averageCharWidth(), fm.height());
        }
        if (!text.isEmpty()) {
            EXPECT_LE(fm.horizontalAdvance(text), room.width()) << name << " cuts '" << text.toStdString() << "'";
            EXPECT_LE(fm.height(), room.height()) << name << " cuts '" << text.toStdString() << "' in height";
        }
        ExpectNothingCut(w, name, mayOverlap);
    }
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                << where << ": " << shown[i]->objectName().toStdString() << " over "
                << shown[j]->objectName().toStdString();
}

// The window is wide enough for its title to read whole in the title bar: the title's advance
// in the title-bar font Qt reports, beside the window icon and three buttons (minimise,
// maximise, close) taken as squares of the bar's height (the font's height + 10 px), and one
// more such square for the bar's ends.
inline void ExpectTitleReadable(QWidget* window)
{
    const QFontMetrics fm(QFontDatabase::systemFont(QFontDatabase::TitleFont));
    const int bar = fm.height() + 10;
    const int needed = fm.horizontalAdvance(window->windowTitle()) + 5 * bar;
    EXPECT_GE(window->width(), needed) << "the title '" << window->windowTitle().toStdString() << "' is cut";
}

// The window, frame included, lies inside the available area of its screen.
inline void ExpectInsideItsScreen(QWidget* window)
{
    const QRect screen = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    EXPECT_TRUE(screen.contains(frame)) << window->objectName().toStdString() << " at " << frame.x() << ","
                                        << frame.y() << " " << frame.width() << "x" << frame.height() << " on "
                                        << screen.width() << "x" << screen.height();
}

}  // namespace support
