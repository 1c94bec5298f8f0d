// The RSSI strip chart inside a radio panel: a borderless form on the StripChart widget with
// the pop-up item "Record". What it draws and records is RssiStripModel's.
#pragma once

#include "app/core/radiopanelpresenter.h"
#include "app/core/rssistrip.h"

#include <QWidget>

class QAction;
class QMenu;
class StripChart;

class TQm48P3StripForm final : public QWidget {
    Q_OBJECT
public:
    // Fills parentArea; shown at once (the first show opens the record file).
    TQm48P3StripForm(QWidget* panel, int32_t radio, int32_t card, int32_t stream, QWidget* parentArea);
    ~TQm48P3StripForm() override;

    // Called by the panel's per-tick strength update.
    void AppendStripPoint(double dbm);
    void SetupStripChart();
    // The four option colours; the trace colour of the next samples follows at once.
    void SetColors(const RadioPanelColors& colors);
    void FormClose();

    StripChart* Strip = nullptr;
    QMenu* PopupMenuStrip = nullptr;
    QAction* MenuRecord = nullptr;
    QWidget* Panel = nullptr;

    RssiStripModel& Model() { return model_; }
    // The folder of the record file (GetMiscUserDir unless a test sets another).
    std::string RecordFolder;

public slots:
    void MenuRecordClick();

protected:
    void showEvent(QShowEvent* e) override;

private:
    RssiStripModel model_;
};
