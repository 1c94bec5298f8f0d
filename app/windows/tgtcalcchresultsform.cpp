/*
 * Builds one channel's results column as a grid of caption and value labels under a bold title,
 * and fills the values from the session's ResultsView for that channel. The constructor only lays
 * out and sets the title. FirstShow marks the panel shown and does the first fill. From then on,
 * RefreshPanel re-reads the whole view on each call. Before the first show, and during a refresh
 * already running, a call does nothing.
 */
#include "app/windows/tgtcalcchresultsform.h"

#include <QGridLayout>
#include <QLabel>

#include "app/core/gtcalcsession.h"
#include "common/core/moxerrorlog.h"

namespace {

// Puts the caption in column 0 and a right-aligned value label in column 1 of the given row. It
// returns the value label so the caller can set its text later; bold applies to the caption and
// the value alike.
QLabel* AddRow(QGridLayout* grid, QWidget* parent, int row, const char* caption, const char* valueName, bool bold)
{
    auto* label = new QLabel(QString::fromLatin1(caption), parent);
    auto* value = new QLabel(parent);
    value->setObjectName(QString::fromLatin1(valueName));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (bold) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
        value->setFont(f);
    }
    // Room for the widest value of a reading or result; "-------" is narrower.
    value->setMinimumWidth(value->fontMetrics().horizontalAdvance(QStringLiteral("-8888.888")) + 2);
    grid->addWidget(label, row, 0);
    grid->addWidget(value, row, 1);
    return value;
}

}  // namespace

TGTCalcChResultsForm::TGTCalcChResultsForm(QWidget* container, GTCalcSession& session, int channel)
    : QWidget(container), session_(session), channel_(channel)
{
    setObjectName(QStringLiteral("GTCalcChResultsForm%1").arg(channel));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(1);
    // Only the caption column takes spare width, so the values stay pushed against the right edge.
    grid->setColumnStretch(0, 1);
    LabelChannel = new QLabel(QString::fromStdString(session_.ResultsView(channel_).Title), this);
    LabelChannel->setObjectName(QStringLiteral("LabelChannel"));
    QFont f = LabelChannel->font();
    f.setBold(true);
    LabelChannel->setFont(f);
    grid->addWidget(LabelChannel, 0, 0, 1, 2);
    LabelYFactor = AddRow(grid, this, 1, "Y Factor", "LabelYFactor", false);
    LabelColdSky = AddRow(grid, this, 2, "Cold Sky (dBm)", "LabelColdSky", false);
    LabelHotSky = AddRow(grid, this, 3, "Hot Sky (dBm)", "LabelHotSky", false);
    LabelGoverT = AddRow(grid, this, 4, "G/T (dB/K)", "LabelGoverT", true);
    // The empty row below the last value takes any extra height, which keeps the rows packed at
    // the top when the column is taller than its contents.
    grid->setRowStretch(5, 1);
}

void TGTCalcChResultsForm::FirstShow()
{
    shown_ = true;
    RefreshPanel();
}

void TGTCalcChResultsForm::RefreshPanel()
{
    // ProgramEnding stops any fill during shut-down; shown_ keeps the labels untouched until
    // FirstShow, and refreshing_ drops a call that arrives while a fill is in progress.
    if (refreshing_ || !shown_ || ProgramEnding.load())
        return;
    refreshing_ = true;
    const GTChannelResultsView v = session_.ResultsView(channel_);
    LabelChannel->setText(QString::fromStdString(v.Title));
    LabelYFactor->setText(QString::fromStdString(v.YFactor));
    LabelColdSky->setText(QString::fromStdString(v.ColdSky));
    LabelHotSky->setText(QString::fromStdString(v.HotSky));
    LabelGoverT->setText(QString::fromStdString(v.GoverT));
    refreshing_ = false;
}
