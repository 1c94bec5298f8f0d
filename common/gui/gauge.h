// The signal-strength bar: a horizontal gauge with a minimum, a maximum and a progress value,
// background and bar colours as COLORREF values (0x00BBGGRR), and an optional percentage text.
// Progress outside the range is held at its ends, as the panels rely on (-120 dBm shows an
// empty bar).
#pragma once

#include <QWidget>
#include <cstdint>

// What the gauge shows, without a screen.
class GaugeModel {
public:
    void SetMinValue(int32_t value);
    void SetMaxValue(int32_t value);
    void SetProgress(int32_t value);   // held within MinValue..MaxValue

    int32_t MinValue() const { return min_; }
    int32_t MaxValue() const { return max_; }
    int32_t Progress() const { return progress_; }
    // Whole percent of the range that the progress covers (0 when the range is empty).
    int32_t PercentDone() const;
    // Width in pixels of the bar inside a client area of the given width.
    int FillWidth(int clientWidth) const;

private:
    int32_t min_ = 0;
    int32_t max_ = 100;
    int32_t progress_ = 0;
};

class Gauge : public QWidget {
    Q_OBJECT
public:
    explicit Gauge(QWidget* parent = nullptr);

    void SetMinValue(int32_t value);
    void SetMaxValue(int32_t value);
    void SetProgress(int32_t value);
    void SetBackColor(uint32_t colorRef);
    void SetForeColor(uint32_t colorRef);
    void SetShowText(bool show);

    const GaugeModel& Model() const { return model_; }
    uint32_t BackColor() const { return backColor_; }
    uint32_t ForeColor() const { return foreColor_; }
    bool ShowText() const { return showText_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    GaugeModel model_;
    uint32_t backColor_ = 0x00FFFFFFu;   // white
    uint32_t foreColor_ = 0x00000000u;   // black
    bool showText_ = true;
};
