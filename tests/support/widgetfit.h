// Layout checks for window tests: nothing a window shows is cut, covered or off its screen,
// measured with the widgets' own fonts and style, so a font or style change that cuts a text
// fails here rather than on an operator's screen.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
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
