/*
 * Wraps a StripChart in a borderless child that fills the panel's strip area, and leaves the
 * decisions to RssiStripModel: the model chooses colours, span, whether a point is drawn and
 * whether recording is on, and the form copies those onto the chart and the Record check mark. The
 * model's FormShow runs on a show once the whole window is visible, and the model's FormClose runs
 * from FormClose, which the destructor also calls. SetColors only stores colours in the model;
 * SetupStripChart is what copies the background and trace colours onto the chart.
 */
#include "app/windows/tqm48p3stripform.h"

#include "app/core/qm48setupfiles.h"
#include "common/gui/qtboxhooks.h"
#include "common/gui/stripchart.h"

#include <QAction>
#include <QMenu>
#include <QVBoxLayout>

TQm48P3StripForm::TQm48P3StripForm(QWidget* panel, int32_t radio, int32_t card, int32_t stream, QWidget* parentArea)
    : QWidget(parentArea), Panel(panel), model_(radio, card, stream)
{
    setObjectName(QStringLiteral("Qm48P3StripForm"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Strip = new StripChart(this);
    Strip->setObjectName(QStringLiteral("Strip"));
    layout->addWidget(Strip);
    // Given an area, the form adds itself to that area's layout, making a vertical one if the area
    // has none, with zero margins so it fills the area edge to edge.
    if (parentArea != nullptr) {
        auto* fill = parentArea->layout() != nullptr ? parentArea->layout() : new QVBoxLayout(parentArea);
        fill->setContentsMargins(0, 0, 0, 0);
        fill->addWidget(this);
    }

    PopupMenuStrip = new QMenu(this);
    PopupMenuStrip->setObjectName(QStringLiteral("PopupMenuStrip"));
    MenuRecord = PopupMenuStrip->addAction(QStringLiteral("Record"));
    MenuRecord->setObjectName(QStringLiteral("MenuRecord"));
    MenuRecord->setCheckable(true);
    connect(MenuRecord, &QAction::triggered, this, &TQm48P3StripForm::MenuRecordClick);
    // The menu pops up at the clicked point, mapped from chart coordinates to the screen.
    Strip->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Strip, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenuStrip->popup(Strip->mapToGlobal(at)); });

    SetColors(RadioPanelOptionColors());
    RecordFolder = GetMiscUserDir();
    // The model's notices show as a modeless warning box rather than a modal one.
    model_.Notice = [this](const std::string& text) {
        ShowModelessBox(this, text, RssiRecordNoticeCaption, BoxIcon::Warning);
    };
    show();
}

TQm48P3StripForm::~TQm48P3StripForm() { FormClose(); }

void TQm48P3StripForm::SetColors(const RadioPanelColors& colors)
{
    model_.LowColor = colors.MinStrength;
    model_.HighColor = colors.MaxStrength;
    model_.TraceColor = colors.GaugeBar;
    model_.ChartBackColor = colors.GaugeBack;
}

void TQm48P3StripForm::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // A child is shown with its window: the chart is set up on the panel's first real show.
    if (!window()->isVisible())
        return;
    // The chart is styled only when the model's FormShow returns true.
    if (model_.FormShow(RecordFolder))
        SetupStripChart();
}

void TQm48P3StripForm::SetupStripChart()
{
    Strip->SetBackColor(model_.ChartBackColor);
    Strip->SetGrid(true);
    Strip->SetGridColor(StripTrackTicColor);
    Strip->SetDisplayRange(StripDisplayMin, StripDisplayMax);
    Strip->SetCaptions(QStringLiteral("-10"), QStringLiteral("-110"));
    Strip->SetAreaLeft(StripAreaLeft);
    Strip->SetTraceColor(model_.TraceColor);
    QFont f(QStringLiteral("Arial"));
    f.setPointSize(7);
    Strip->setFont(f);
}

void TQm48P3StripForm::FormClose() { model_.FormClose(); }

void TQm48P3StripForm::MenuRecordClick() { MenuRecord->setChecked(model_.MenuRecordClick()); }

void TQm48P3StripForm::AppendStripPoint(double dbm)
{
    // The model is given whether the form is visible and the current option values, and answers
    // with whether to draw, the span and the trace colour.
    const RssiStripModel::Point p = model_.AppendStripPoint(dbm, isVisible(), RssiStripOptionValues());
    // A write that failed has stopped the record.
    if (MenuRecord->isChecked() != (model_.Recording != 0))
        MenuRecord->setChecked(model_.Recording != 0);
    if (!p.Draw)
        return;
    // Only changes are applied: an unchanged span or colour leaves the chart's buffer and trace as
    // they are.
    if (Strip->Buffer().Capacity() != p.Span)
        Strip->SetSampleCount(p.Span);
    if (Strip->TraceColor() != p.Color)
        Strip->SetTraceColor(p.Color);
    Strip->AddSample(dbm);
}
