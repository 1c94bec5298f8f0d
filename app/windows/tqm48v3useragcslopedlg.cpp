/*
 * Builds the "AGC Output Edit" dialog in code and runs it on one UserAgcSlopeInfo.
 * EditUserAgcSlope loads the slope into AgcSlopeModel and sets the four scroll bars from the
 * model's positions while Updating is raised, so no change handler runs. It then fills the labels
 * and shows the dialog modally. Every later bar movement passes all four positions to the model
 * and redraws the labels from the model's text. Accept or Cancel tells the model the outcome
 * before the dialog closes, and Finish writes the result back into info.
 */
#include "app/windows/tqm48v3useragcslopedlg.h"

#include "common/core/moxerrorlog.h"
#include "common/gui/nestedloop.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Horizontal bar over lowest..highest that moves one position per arrow click and
// AgcSlopeModel::LargeStep per page click.
QScrollBar* MakeScrollBar(QWidget* parent, const char* name, int lowest, int highest)
{
    auto* bar = new QScrollBar(Qt::Horizontal, parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setRange(lowest, highest);
    bar->setSingleStep(1);
    bar->setPageStep(AgcSlopeModel::LargeStep);
    bar->setMinimumWidth(240);
    return bar;
}

// Right-aligned value text with a minimum width, so the four values and the dBm/Volt figure line
// up in column 2.
QLabel* MakeValueLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setMinimumWidth(56);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

}  // namespace

TQm48V3UserAgcSlopeDlg::TQm48V3UserAgcSlopeDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Qm48V3UserAgcSlopeDlg"));
    setWindowTitle(QStringLiteral("AGC Output Edit"));

    auto* top = new QVBoxLayout(this);
    LabelHeading = new QLabel(QStringLiteral("User Programable AGC Output"), this);
    LabelHeading->setObjectName(QStringLiteral("LabelHeading"));
    LabelHeading->setAlignment(Qt::AlignCenter);
    top->addWidget(LabelHeading);

    auto* grid = new QGridLayout;
    // One row per bar: its caption, the member it is stored in, its object name, its value label
    // and the bar's range. Both dBm bars share the dBm range, and both volts bars share the volts
    // position range.
    const struct {
        const char* caption;
        QScrollBar** bar;
        const char* barName;
        QLabel** value;
        const char* valueName;
        int lowest, highest;
    } rows[] = {
        {"Lower dBm", &ScrollBarMinDb, "ScrollBarMinDb", &LabelMinDb, "LabelMinDb", AgcSlopeModel::DbmLowest,
         AgcSlopeModel::DbmHighest},
        {"Upper dBm", &ScrollBarMaxDb, "ScrollBarMaxDb", &LabelMaxDb, "LabelMaxDb", AgcSlopeModel::DbmLowest,
         AgcSlopeModel::DbmHighest},
        {"Lower Volts", &ScrollBarMinVolts, "ScrollBarMinVolts", &LabelMinVolts, "LabelMinVolts",
         AgcSlopeModel::VoltsPositionLowest, AgcSlopeModel::VoltsPositionHighest},
        {"Upper Volts", &ScrollBarMaxVolts, "ScrollBarMaxVolts", &LabelMaxVolts, "LabelMaxVolts",
         AgcSlopeModel::VoltsPositionLowest, AgcSlopeModel::VoltsPositionHighest},
    };
    int row = 0;
    for (const auto& r : rows) {
        grid->addWidget(new QLabel(QString::fromLatin1(r.caption), this), row, 0);
        *r.bar = MakeScrollBar(this, r.barName, r.lowest, r.highest);
        grid->addWidget(*r.bar, row, 1);
        *r.value = MakeValueLabel(this, r.valueName);
        grid->addWidget(*r.value, row, 2);
        // All four bars feed this one handler. It reads every bar's value, so naming the lower dBm
        // bar does not limit it to that bar.
        connect(*r.bar, &QScrollBar::valueChanged, this, &TQm48V3UserAgcSlopeDlg::ScrollBarMinDbChange);
        ++row;
    }
    // The dBm/Volt row has no bar; its value sits in column 2 like the others.
    grid->addWidget(new QLabel(QStringLiteral("dBm/Volt"), this), row, 0);
    LabelDbPerVolt = MakeValueLabel(this, "LabelDbPerVolt");
    grid->addWidget(LabelDbPerVolt, row, 2);
    top->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    OKBtn = new QPushButton(QStringLiteral("Accept"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    top->addLayout(buttons);
    // layout() is top, which its constructor installed on the dialog. A fixed size constraint
    // makes the dialog take exactly the size of its contents.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    connect(OKBtn, &QPushButton::clicked, this, &TQm48V3UserAgcSlopeDlg::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TQm48V3UserAgcSlopeDlg::CancelBtnClick);
}

bool TQm48V3UserAgcSlopeDlg::EditUserAgcSlope(UserAgcSlopeInfo& info)
{
    // The model must hold info before the bars read their positions from it.
    model_.Begin(info);
    // Raised so the setValue calls below do not reach ScrollBarMinDbChange and send half-set
    // positions to the model; the labels are drawn once afterwards.
    Updating = 1;
    ScrollBarMinDb->setValue(model_.MinDbmPosition());
    ScrollBarMaxDb->setValue(model_.MaxDbmPosition());
    ScrollBarMinVolts->setValue(model_.MinVoltsPosition());
    ScrollBarMaxVolts->setValue(model_.MaxVoltsPosition());
    Updating = 0;
    UpdateAgcSlopeLabels();

    adjustSize();
    // Centred on the free area of the primary screen; with no primary screen the dialog keeps its
    // position.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    ExecModal(*this);
    // A shut-down ends the run: nothing the operator did not accept reaches the card.
    if (ProgramEnding.load()) model_.Cancel();
    return model_.Finish(info);
}

void TQm48V3UserAgcSlopeDlg::UpdateAgcSlopeLabels()
{
    // Guards against re-entry while the labels are being set.
    if (Updating) return;
    Updating = 1;
    const AgcSlopeModel::Labels labels = model_.AgcSlopeLabels();
    LabelMinDb->setText(QString::fromStdString(labels.LowerDbm));
    LabelMaxDb->setText(QString::fromStdString(labels.UpperDbm));
    LabelMinVolts->setText(QString::fromStdString(labels.LowerVolts));
    LabelMaxVolts->setText(QString::fromStdString(labels.UpperVolts));
    LabelDbPerVolt->setText(QString::fromStdString(labels.DbmPerVolt));
    Updating = 0;
}

void TQm48V3UserAgcSlopeDlg::ScrollBarMinDbChange()
{
    if (Updating) return;
    // The model gets all four positions at once, whichever bar moved.
    model_.ScrollBarChange(ScrollBarMinDb->value(), ScrollBarMaxDb->value(), ScrollBarMinVolts->value(),
                           ScrollBarMaxVolts->value());
    UpdateAgcSlopeLabels();
}

void TQm48V3UserAgcSlopeDlg::OKBtnClick()
{
    // The model learns the outcome before the dialog closes, so Finish in EditUserAgcSlope sees
    // it.
    model_.Accept();
    QDialog::accept();
}

void TQm48V3UserAgcSlopeDlg::CancelBtnClick()
{
    model_.Cancel();
    QDialog::reject();
}

void TQm48V3UserAgcSlopeDlg::keyPressEvent(QKeyEvent* event)
{
    // Escape goes through CancelBtnClick so the model is cancelled; QDialog's own Escape handling
    // would only call reject(), which leaves the model uncancelled. Other keys, and Escape with
    // modifiers, keep QDialog's behaviour.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        CancelBtnClick();
        return;
    }
    QDialog::keyPressEvent(event);
}
