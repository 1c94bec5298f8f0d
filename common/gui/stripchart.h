// The signal-strength strip chart: one trace over a fixed number of samples, the newest at the
// right once the chart is full, scrolling left with every new sample. Each sample keeps the
// trace colour that was set when it came in, so a value drawn in a warning colour stays so.
// Colours are COLORREF values (0x00BBGGRR).
//
// Every open panel adds a sample at each tick, so the chart keeps its picture in an image and
// repaints only the pixels a sample changed: once the chart is full, the pixels already shown are
// scrolled and only the new column, the chart's edges and the grid lines that a scroll moved are
// painted. A resize, an expose, a colour, caption, range or sample count change paints it all.
#pragma once

#include <QImage>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

// Ring buffer of the last Capacity() samples.
class StripChartBuffer {
public:
    struct Sample {
        double value;
        uint32_t colorRef;
    };

    explicit StripChartBuffer(int capacity = 600);
    // A new capacity keeps the newest samples that fit; below 2 it is 2.
    void SetCapacity(int capacity);
    int Capacity() const { return static_cast<int>(ring_.size()); }
    int Count() const { return count_; }
    void Add(double value, uint32_t colorRef);
    // Sample index from 0 (the oldest kept) to Count() - 1 (the newest).
    Sample At(int index) const;
    // Calls f(sample) from the oldest kept to the newest.
    template <typename F>
    void ForEach(F&& f) const
    {
        int at = (head_ - count_ + Capacity()) % Capacity();
        for (int i = 0; i < count_; ++i) {
            f(ring_[static_cast<size_t>(at)]);
            if (++at == Capacity())
                at = 0;
        }
    }
    void Clear();
    // Samples dropped off the full ring since the last clear or capacity change, counted modulo
    // Capacity() - 1: where the oldest sample sits on the chart's pixel grid.
    int Phase() const { return phase_; }

private:
    std::vector<Sample> ring_;
    int head_ = 0;    // where the next sample goes
    int count_ = 0;
    int phase_ = 0;
};

// Pixel column of sample `index` (0 the oldest kept) from the track's left edge, on a track
// `width` pixels wide holding `capacity` samples, `phase` as StripChartBuffer::Phase(). The
// columns sit on one whole-pixel grid that scrolls with the samples, so a chart that scrolls by
// one sample moves every kept sample by the same whole number of pixels.
int StripChartColumn(int index, int phase, int capacity, int width);

// Vertical pixel of a value on a track from displayMin (bottom) to displayMax (top); values
// outside are held at the edges.
double StripChartY(double value, double displayMin, double displayMax, double top, double height);

class StripChart : public QWidget {
    Q_OBJECT
public:
    explicit StripChart(QWidget* parent = nullptr);

    void SetSampleCount(int count);
    void SetDisplayRange(double displayMin, double displayMax);
    void SetBackColor(uint32_t colorRef);
    void SetGrid(bool on);
    void SetGridColor(uint32_t colorRef);
    void SetTraceColor(uint32_t colorRef);   // for the samples that come next
    // Texts at the top and bottom of the left caption strip ("-10", "-110").
    void SetCaptions(const QString& top, const QString& bottom);
    // Part of the width (0 to 1) that the caption strip takes on the left.
    void SetAreaLeft(double fraction);
    void AddSample(double value);
    void Clear();

    const StripChartBuffer& Buffer() const { return buffer_; }
    uint32_t TraceColor() const { return traceColor_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Drawn afresh on the next paint, all of it.
    void Invalidate();
    void EnsurePicture();
    void DrawBackdrop();
    QImage DrawPicture() const;
    QRect Track() const;   // the plot's pixels, its frame included

    // Where the backdrop differs from itself scrolled left by a number of pixels: the grid lines
    // and the frame's ends that a scroll moves.
    struct ScrollChange {
        int shift = 0;
        QRegion area;
        std::vector<char> mask;      // a byte a pixel, row by row
        std::vector<char> columns;   // a byte a column: some pixel of it is in the mask
    };
    const ScrollChange& ScrollChanges(int shift);
    // Draws the backdrop and the trace afresh into picture_ in the changed area of a scroll (or
    // none) and in these whole columns.
    void Redraw(const ScrollChange* change, const std::vector<int>& columns);
    // Calls span(x, firstRow, lastRow, rgb) for each column run of the trace, oldest first, in
    // the segments from column xa to column xb for which wanted(xa, xb) holds.
    template <typename Wanted, typename Span>
    void TraceSpans(Wanted&& wanted, Span&& span) const;

    std::vector<ScrollChange> scrollChanges_;   // for backdrop_, by shift
    QImage backdrop_;   // background, grid, frame and captions
    QImage picture_;    // backdrop_ and the trace
    bool stale_ = true;
    bool paintPending_ = false;   // changes asked for and not painted yet: no scroll meanwhile
    StripChartBuffer buffer_;
    double displayMin_ = -110.0;
    double displayMax_ = -10.0;
    uint32_t backColor_ = 0x00000000u;
    uint32_t gridColor_ = 0x00808080u;
    uint32_t traceColor_ = 0x0000FF00u;   // lime
    bool grid_ = true;
    QString topCaption_;
    QString bottomCaption_;
    double areaLeft_ = 0.0;
};
