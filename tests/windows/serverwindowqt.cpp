// The server link's window seam on a real widget: whatever it is asked, the widget only ever
// gets a position and width that a screen can hold. The widget stays hidden, so a faulty
// resize shows in its geometry without anyone painting a surface of gigabytes.
#include "app/windows/serverwindowqt.h"
#include "support/qtapp.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <climits>

TEST(ServerWindowQt, FarOutPlacementIsKeptToSixteenBits)
{
    support::TestApplication();
    QWidget widget;
    widget.setGeometry(100, 100, 300, 120);
    ServerWindowQt window(&widget);
    const struct {
        int32_t asked;
        int32_t left, width;
    } cases[] = {
        {INT32_MAX, 32767, 32767},
        {INT32_MIN, -32768, 0},
        {INT32_MIN + 1, -32768, 0},
        {640, 640, 640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        window.SetLeft(c.asked);
        window.SetTop(c.asked);
        window.SetWidth(c.asked);
        EXPECT_EQ(window.Left(), c.left);
        EXPECT_EQ(window.Top(), c.left);
        EXPECT_LE(window.Width(), 32767);
        if (c.width > widget.minimumWidth()) {
            EXPECT_EQ(window.Width(), c.width);
        }
        EXPECT_EQ(window.Height(), 120) << "the height is never the server's";
    }
}
