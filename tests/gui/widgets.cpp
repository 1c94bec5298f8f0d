// The gauge and the strip chart: what they hold, and what they paint in COLORREF colours.
#include <QApplication>
#include <QImage>
#include <gtest/gtest.h>
#include <limits>

#include "common/gui/colorref.h"
#include "common/gui/gauge.h"
#include "common/gui/stripchart.h"

namespace {

// Creates one QApplication on the first call and returns it ever after; argc and argv are static
// because QApplication keeps references to them, which must stay valid for as long as it lives.
QApplication& App()
{
    static int argc = 1;
    static char name[] = "test_gui_widgets";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Fills the image with magenta before rendering, so any pixel the widget leaves unpainted shows up
// as magenta and fails a colour check instead of matching by chance.
QImage Paint(QWidget& widget, int w, int h)
{
    widget.resize(w, h);
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    widget.render(&image);
    return image;
}

// Converts the pixel back into COLORREF form, so tests compare against the same 0x00BBGGRR values
// they passed to the widget.
uint32_t PixelRef(const QImage& image, int x, int y) { return QColorToColorRef(image.pixelColor(x, y)); }

// COLORREF keeps red in bits 0-7, green in 8-15 and blue in 16-23, so QColor(1, 2, 3) becomes
// 0x00030201.
TEST(GuiColorRef, RedIsTheLowByte)
{
    EXPECT_EQ(ColorRefToQColor(0x000000FF), QColor(255, 0, 0));
    EXPECT_EQ(ColorRefToQColor(0x00FF0000), QColor(0, 0, 255));
    EXPECT_EQ(ColorRefToQColor(0x00004000), QColor(0, 64, 0));
    EXPECT_EQ(QColorToColorRef(QColor(1, 2, 3)), 0x00030201u);
}

TEST(GuiGauge, ProgressIsHeldWithinTheRange)
{
    struct Case {
        int32_t progress;
        int32_t held;
        int32_t percent;
        // Progress is held within the default range 0 to 100 (-20 becomes 0, 150 becomes 100), and
        // the fill is that percentage of 200 pixels: 34 % gives 68.
        int fill;   // of 200 pixels
    } cases[] = {{34, 34, 34, 68}, {-20, 0, 0, 0}, {150, 100, 100, 200}, {100, 100, 100, 200}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        GaugeModel g;
        g.SetProgress(c.progress);
        EXPECT_EQ(g.Progress(), c.held) << c.progress;
        EXPECT_EQ(g.PercentDone(), c.percent) << c.progress;
        EXPECT_EQ(g.FillWidth(200), c.fill) << c.progress;
    }
    GaugeModel empty;
    empty.SetMaxValue(0);   // an empty range shows nothing and divides by nothing
    EXPECT_EQ(empty.PercentDone(), 0);
    EXPECT_EQ(empty.FillWidth(200), 0);
    // Range -100 to -50 is 50 wide, and -75 lies 25 into it, so it is 50 %.
    GaugeModel shifted;
    shifted.SetMinValue(-100);
    shifted.SetMaxValue(-50);
    shifted.SetProgress(-75);
    EXPECT_EQ(shifted.PercentDone(), 50);
}

TEST(GuiGauge, PaintsTheBarInForeAndTheRestInBackColour)
{
    App();
    Gauge gauge;
    gauge.SetShowText(false);
    gauge.SetBackColor(0x00400000);   // dark blue
    gauge.SetForeColor(0x0000FF00);   // lime
    // 25 % of a 100-pixel bar ends near x = 25, so the probes at 23 and 27 sit on either side of
    // the edge and never on the boundary pixel.
    gauge.SetProgress(25);
    const QImage image = Paint(gauge, 100, 10);
    EXPECT_EQ(PixelRef(image, 5, 5), 0x0000FF00u);
    EXPECT_EQ(PixelRef(image, 23, 5), 0x0000FF00u);
    EXPECT_EQ(PixelRef(image, 27, 5), 0x00400000u);
    EXPECT_EQ(PixelRef(image, 95, 5), 0x00400000u);
}

TEST(GuiStripChart, RingKeepsTheNewestSamplesInOrder)
{
    // With capacity 3, adding 1 to 5 drops 1 and 2; At(0) is the oldest sample kept and At(Count()
    // - 1) the newest.
    StripChartBuffer ring(3);
    for (int i = 1; i <= 5; ++i)
        ring.Add(i, static_cast<uint32_t>(i));
    ASSERT_EQ(ring.Count(), 3);
    EXPECT_EQ(ring.At(0).value, 3);
    EXPECT_EQ(ring.At(2).value, 5);
    EXPECT_EQ(ring.At(2).colorRef, 5u);

    ring.SetCapacity(2);   // shrinking keeps the newest
    ASSERT_EQ(ring.Count(), 2);
    EXPECT_EQ(ring.At(0).value, 4);
    EXPECT_EQ(ring.At(1).value, 5);
    // Growing the capacity keeps the two samples held, so one more add gives 3 of the 4 places.
    ring.SetCapacity(4);
    ring.Add(6, 0);
    ASSERT_EQ(ring.Count(), 3);
    EXPECT_EQ(ring.At(0).value, 4);
    EXPECT_EQ(ring.At(2).value, 6);

    ring.Clear();
    EXPECT_EQ(ring.Count(), 0);
    EXPECT_EQ(StripChartBuffer(0).Capacity(), 2);
}

TEST(GuiStripChart, ValuesMapOntoTheTrackAndAreHeldAtItsEdges)
{
    // StripChartY maps the range -110 to -10 onto y from 100 down to 0: -60, halfway, gives 50;
    // values beyond either end are held at that edge, and NaN goes to the bottom edge (100).
    struct Case {
        double value;
        double y;
    } cases[] = {{-10, 0}, {-110, 100}, {-60, 50}, {0, 0}, {-200, 100},
                 {std::numeric_limits<double>::quiet_NaN(), 100}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(StripChartY(c.value, -110, -10, 0, 100), c.y) << c.value;
    EXPECT_DOUBLE_EQ(StripChartY(-60, -10, -110, 0, 100), 50);   // either order of the range
}

TEST(GuiStripChart, EachSampleKeepsTheTraceColourItCameWith)
{
    App();
    StripChart chart;
    chart.SetGrid(false);
    chart.SetBackColor(0x00000000);
    chart.SetGridColor(0x00000000);
    chart.SetSampleCount(3);
    chart.SetDisplayRange(-110, -10);
    // Each sample takes the trace colour in force when it was added, so changing the colour later
    // does not repaint older samples.
    chart.SetTraceColor(0x000000FF);   // red: the low warning colour
    chart.AddSample(-60);
    chart.AddSample(-60);
    chart.SetTraceColor(0x0000FFFF);   // yellow
    chart.AddSample(-60);
    EXPECT_EQ(chart.Buffer().At(0).colorRef, 0x000000FFu);
    EXPECT_EQ(chart.Buffer().At(2).colorRef, 0x0000FFFFu);

    // 3 samples over a 100-pixel track: segments 0-50 (red) and 50-100 (yellow) at mid height.
    const QImage image = Paint(chart, 101, 101);
    EXPECT_EQ(PixelRef(image, 25, 50), 0x000000FFu);
    EXPECT_EQ(PixelRef(image, 75, 50), 0x0000FFFFu);
    // A point at y = 20 is off the trace, which is drawn at mid height, so it stays the black
    // background.
    EXPECT_EQ(PixelRef(image, 25, 20), 0x00000000u);
}

}  // namespace
