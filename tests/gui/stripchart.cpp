// The strip chart on screen: a new sample repaints only the pixels it changed, and what the window
// shows then is what a full repaint draws, while the chart fills, once it scrolls, after a resize
// and after colour changes. "Shown" is the window's backing store, which keeps what was painted;
// "full" is a second chart, never shown, given the same settings and samples and painted once, so
// no pixel of it comes from the first chart's partial repaints.
#include <QEvent>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/gui/stripchart.h"
#include "support/pump.h"
#include "support/qtapp.h"

namespace {

class PaintLog : public QObject {
public:
    QRegion painted;
    int events = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(e)->region();
            ++events;
        }
        return false;
    }
};

// Empty when both images are alike, else where they first differ.
std::string Difference(const QImage& shown, const QImage& full)
{
    if (shown.size() != full.size())
        return "shown " + std::to_string(shown.width()) + "x" + std::to_string(shown.height()) + ", full " +
               std::to_string(full.width()) + "x" + std::to_string(full.height());
    for (int y = 0; y < full.height(); ++y)
        for (int x = 0; x < full.width(); ++x)
            if (shown.pixel(x, y) != full.pixel(x, y))
                return "first at " + std::to_string(x) + "," + std::to_string(y);
    return {};
}

int Area(const QRegion& region)
{
    int area = 0;
    for (const QRect& r : region)
        area += r.width() * r.height();
    return area;
}

class StripChartOnScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        Do([](StripChart& c) {
            c.SetBackColor(0x00400000);   // dark blue
            c.SetGridColor(0x00808080);
            c.SetTraceColor(0x0000FF00);   // lime
            c.SetDisplayRange(-110, -10);
        });
    }

    // Applies a setting or a sample to the chart on screen and keeps it for the reference.
    void Do(const std::function<void(StripChart&)>& step)
    {
        step(chart_);
        steps_.push_back(step);
    }

    // Shown at `width` x `height`, painted once, and the paint log cleared.
    void Show(int width, int height)
    {
        chart_.resize(width, height);
        chart_.show();
        ASSERT_TRUE(support::Pump(2000, [&] { return chart_.windowHandle() && chart_.windowHandle()->isExposed(); }));
        chart_.installEventFilter(&log_);
        support::Pump(30);
        ASSERT_EQ(Difference(Shown(), Full()), "");
        Forget();
    }

    void Forget()
    {
        log_.painted = QRegion();
        log_.events = 0;
    }

    // Adds a sample and waits for its paint; the region the chart painted for it.
    QRegion Add(double dbm)
    {
        Forget();
        Do([dbm](StripChart& c) { c.AddSample(dbm); });
        support::Pump(1000, [&] { return log_.events > 0; });
        return log_.painted;
    }

    QImage Shown()
    {
        return chart_.screen()->grabWindow(chart_.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    // A fresh chart of the shown one's size, given every step from the start (the scroll phase
    // depends on all samples ever added) and painted once.
    QImage Full()
    {
        StripChart fresh;
        fresh.resize(chart_.size());
        for (const auto& step : steps_)
            step(fresh);
        return fresh.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // A trace that moves at every sample, by up to 40 dB.
    static double Wave(int i) { return -60.0 + ((i * 37) % 9 - 4) * 10.0; }

    QApplication& app_ = support::TestApplication();   // before the chart
    StripChart chart_;
    std::vector<std::function<void(StripChart&)>> steps_;
    PaintLog log_;
};

TEST_F(StripChartOnScreen, WhileFillingOnlyTheNewSegmentsColumnsArePainted)
{
    // 21 samples over a 200-pixel track: sample i sits in column 10 x i.
    Do([](StripChart& c) { c.SetGrid(true); });
    Do([](StripChart& c) { c.SetSampleCount(21); });
    Show(201, 61);
    for (int i = 0; i < 21; ++i) {
        const QRegion painted = Add(Wave(i));
        ASSERT_FALSE(painted.isEmpty()) << i;
        const QRect columns(i == 0 ? 0 : 10 * (i - 1), 0, i == 0 ? 1 : 11, 61);
        EXPECT_TRUE(columns.contains(painted.boundingRect())) << i << " painted " << painted.boundingRect().x() << "+"
                                                             << painted.boundingRect().width();
        ASSERT_EQ(Difference(Shown(), Full()), "") << i;
    }
}

TEST_F(StripChartOnScreen, AFullChartScrollsAndPaintsOnlyItsEdges)
{
    // Without a grid only the frame's left column and the new segment at the right change.
    Do([](StripChart& c) { c.SetGrid(false); });
    Do([](StripChart& c) { c.SetSampleCount(21); });
    Show(201, 61);
    for (int i = 0; i < 21; ++i)
        Add(Wave(i));
    ASSERT_EQ(Difference(Shown(), Full()), "");
    const QRegion edges = QRegion(0, 0, 1, 61) + QRegion(189, 0, 12, 61);
    for (int i = 21; i < 60; ++i) {
        const QRegion painted = Add(Wave(i));
        EXPECT_TRUE((painted - edges).isEmpty()) << i << " painted " << Area(painted - edges) << " pixels elsewhere";
        EXPECT_TRUE(painted.contains(QRect(195, 0, 6, 61))) << i;
        ASSERT_EQ(Difference(Shown(), Full()), "") << i;
    }
}

TEST_F(StripChartOnScreen, ScrollingUnderAGridRepaintsTheMovedGridLinesButNotThePlot)
{
    // The panels' shape: 600 samples on a track narrower than that, so a sample moves the trace
    // by a pixel or by none, with the grid and the caption strip.
    Do([](StripChart& c) { c.SetGrid(true); });
    Do([](StripChart& c) { c.SetSampleCount(600); });
    Do([](StripChart& c) { c.SetCaptions(QStringLiteral("-10"), QStringLiteral("-110")); });
    Do([](StripChart& c) { c.SetAreaLeft(0.09); });
    Show(330, 81);
    for (int i = 0; i < 600; ++i)
        Do([i](StripChart& c) { c.AddSample(Wave(i)); });
    support::Pump(1000, [&] { return log_.events > 0; });
    ASSERT_EQ(Difference(Shown(), Full()), "");
    const int whole = 330 * 81;
    for (int i = 600; i < 700; ++i) {
        const QRegion painted = Add(Wave(i));
        EXPECT_LT(Area(painted), whole / 4) << i;
        ASSERT_EQ(Difference(Shown(), Full()), "") << i;
    }
}

TEST_F(StripChartOnScreen, AResizeAndColourChangesRepaintAllAndScrollingGoesOnFromThere)
{
    Do([](StripChart& c) { c.SetGrid(true); });
    Do([](StripChart& c) { c.SetSampleCount(41); });
    Show(201, 61);
    for (int i = 0; i < 50; ++i)
        Add(Wave(i));
    ASSERT_EQ(Difference(Shown(), Full()), "");

    chart_.resize(257, 73);
    support::Pump(1000, [&] { return Shown().size() == QSize(257, 73); });
    ASSERT_EQ(Difference(Shown(), Full()), "");
    const int whole = 257 * 73;
    for (int i = 50; i < 60; ++i)
        EXPECT_LT(Area(Add(Wave(i))), whole / 3) << i;   // scrolled again, not repainted
    ASSERT_EQ(Difference(Shown(), Full()), "");

    Forget();
    Do([](StripChart& c) { c.SetBackColor(0x00000000); });
    Do([](StripChart& c) { c.SetGridColor(0x000000FF); });
    support::Pump(1000, [&] { return log_.events > 0; });
    EXPECT_EQ(log_.painted, QRegion(chart_.rect()));
    ASSERT_EQ(Difference(Shown(), Full()), "");
    for (int i = 60; i < 70; ++i) {
        Do([i](StripChart& c) { c.SetTraceColor(i % 2 == 0 ? 0x0000FFFFu : 0x0000FF00u); });   // warning colour and back
        EXPECT_LT(Area(Add(Wave(i))), whole / 3) << i;
        ASSERT_EQ(Difference(Shown(), Full()), "") << i;
    }
    // The new colours are on screen, not only in the fresh paint.
    EXPECT_EQ(Shown().pixelColor(1, 30), QColor(0, 0, 0));
}

}  // namespace
