/*
 * Runs the cold-sky or hot-sky averaging as a modal dialog and drives a GTCalcAverager through its
 * stages. RunAveraging makes a fresh averager and enters the modal loop. showEvent then resets the
 * prompt panel and starts the timer. ButtonReadyClick hands the session and this dialog, as
 * GTCalcTimers, to the averager. StartSettleWait later switches the form to sampling. Each timer
 * tick feeds Sample until it reports the run complete, and the dialog then accepts. The averager's
 * Cancelled flag, the shown_ guard and the timer together decide whether RunAveraging reports
 * success.
 */
#include "app/windows/tgtcalcgetavgdialogdlg.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>

#include "common/core/moxerrorlog.h"
#include "common/gui/nestedloop.h"

namespace {

// Without autoFillBackground a plain QWidget does not paint the palette's Window colour, so the
// new colour would not show.
void SetBackColor(QWidget* w, const QColor& color)
{
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, color);
    w->setPalette(p);
}

}  // namespace

// The averager made here only lets Averager() return an object before the first RunAveraging,
// which replaces it.
TGTCalcGetAvgDialogDlg::TGTCalcGetAvgDialogDlg(QWidget* owner, GTCalcSession& session, const GTCalcTiming& timing)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), session_(session), timing_(timing),
      averager_(std::make_unique<GTCalcAverager>(true, session.ChannelCount()))
{
    setObjectName(QStringLiteral("GTCalcGetAvgDialogDlg"));
    setWindowTitle(QString::fromLatin1(GTCalcAverager::CaptionText));
    // Every child below is placed by absolute geometry inside this fixed 300 by 170 client area.
    setFixedSize(300, 170);

    PanelPrompt = new QWidget(this);
    PanelPrompt->setObjectName(QStringLiteral("PanelPrompt"));
    PanelPrompt->setGeometry(10, 10, 280, 100);
    SetBackColor(PanelPrompt, QColor(255, 255, 0));
    LabelPrompt = new QLabel(QStringLiteral("Point Antenna(s) at Cold Sky"), PanelPrompt);
    LabelPrompt->setObjectName(QStringLiteral("LabelPrompt"));
    QFont bold = LabelPrompt->font();
    bold.setBold(true);
    LabelPrompt->setFont(bold);
    LabelPrompt->setGeometry(10, 8, 260, 20);
    LabelPress = new QLabel(QStringLiteral("Press Ready when all antennas are ready"), PanelPrompt);
    LabelPress->setObjectName(QStringLiteral("LabelPress"));
    LabelPress->setGeometry(10, 32, 260, 20);
    ButtonReady = new QPushButton(QStringLiteral("Ready"), PanelPrompt);
    ButtonReady->setObjectName(QStringLiteral("ButtonReady"));
    ButtonReady->setGeometry(10, 60, 120, 30);
    ButtonCancelAntPointing = new QPushButton(QStringLiteral("Cancel"), PanelPrompt);
    ButtonCancelAntPointing->setObjectName(QStringLiteral("ButtonCancelAntPointing"));
    ButtonCancelAntPointing->setGeometry(200, 66, 70, 22);

    LabelStep = new QLabel(this);
    LabelStep->setObjectName(QStringLiteral("LabelStep"));
    LabelStep->setGeometry(10, 112, 280, 18);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setGeometry(10, 132, 190, 22);
    ButtonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    ButtonCancel->setGeometry(210, 130, 80, 26);

    Timer10Hz = new QTimer(this);
    Timer10Hz->setObjectName(QStringLiteral("Timer10Hz"));
    // The tick period comes from timing_, so the timer runs at 10 Hz only when SampleIntervalMs is
    // 100.
    Timer10Hz->setInterval(timing_.SampleIntervalMs);

    connect(ButtonReady, &QPushButton::clicked, this, &TGTCalcGetAvgDialogDlg::ButtonReadyClick);
    connect(ButtonCancelAntPointing, &QPushButton::clicked, this, &TGTCalcGetAvgDialogDlg::ButtonCancelAntPointingClick);
    connect(ButtonCancel, &QPushButton::clicked, this, &TGTCalcGetAvgDialogDlg::ButtonCancelClick);
    connect(Timer10Hz, &QTimer::timeout, this, &TGTCalcGetAvgDialogDlg::Timer10HzTimer);
}

TGTCalcGetAvgDialogDlg::~TGTCalcGetAvgDialogDlg() = default;

bool TGTCalcGetAvgDialogDlg::RunAveraging(int top, int left, bool cold)
{
    top_ = top;
    left_ = left;
    // A new averager for each run, so no counts or flags carry over from an earlier run.
    averager_ = std::make_unique<GTCalcAverager>(cold, session_.ChannelCount());
    averager_->Cancelled = true;   // only a complete run says otherwise
    // Cleared so the next non-spontaneous show sets the prompt panel up again for this run.
    shown_ = false;
    setWindowTitle(QString::fromStdString(averager_->Caption()));
    // Blocks in a nested loop until accept() or reject() ends the dialog.
    const int result = ExecModal(*this);
    // Stopped here so that no tick reaches the averager after a cancelled run has returned.
    Timer10Hz->stop();
    return result == QDialog::Accepted && !averager_->Cancelled && !ProgramEnding.load();
}

void TGTCalcGetAvgDialogDlg::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Spontaneous shows come from the window system, for example a restore after minimising, and
    // must not restart the prompt.
    if (e->spontaneous() || shown_)
        return;
    averager_->FirstShow();
    LabelPrompt->setText(QString::fromStdString(averager_->PromptLabel()));
    PanelPrompt->show();
    ButtonCancel->hide();
    ProgressBar1->hide();
    LabelStep->hide();
    // Removes the green background that ButtonReadyClick left from an earlier run.
    setAutoFillBackground(false);
    setPalette(QPalette());
    // In developer mode the dialog stays wherever the window system put it.
    if (!session_.DeveloperMode())
        MoveToRequestedPlace();
    shown_ = true;
    RefreshDisplay();
    // Started last: ticks before shown_ is true return at once.
    Timer10Hz->start();
}

void TGTCalcGetAvgDialogDlg::MoveToRequestedPlace()
{
    // The place beside the G/T dialog's columns, kept on the screen: next to a dialog near the
    // screen's edge it would lie partly beyond it, and the buttons with it.
    QScreen* at = QGuiApplication::screenAt(QPoint(left_, top_));
    const QRect area = (at != nullptr ? at : screen())->availableGeometry();
    const QSize outer = frameGeometry().size();
    // Example: the area runs from x 0 to 1919 and the frame is 300 wide, so x is at most 1620 and
    // a left_ of 1800 becomes 1620. The std::max keeps the upper bound at or above the lower one
    // when the dialog is wider than the area.
    const int x = std::clamp(left_, area.left(), std::max(area.left(), area.right() + 1 - outer.width()));
    const int y = std::clamp(top_, area.top(), std::max(area.top(), area.bottom() + 1 - outer.height()));
    move(x, y);
}

void TGTCalcGetAvgDialogDlg::RefreshDisplay() { ProgressBar1->setValue(averager_->Progress()); }

void TGTCalcGetAvgDialogDlg::ButtonReadyClick()
{
    SetBackColor(this, QColor(0, 255, 0));
    PanelPrompt->hide();
    LabelStep->setText(QString::fromLatin1(GTCalcAverager::SettingAgcText));
    LabelStep->show();
    // Lets the hidden panel and the new step text be painted before the averager's Ready work
    // runs.
    QApplication::processEvents();
    // This dialog is passed as the averager's GTCalcTimers, which is how StartSettleWait is
    // reached.
    averager_->Ready(session_, *this, timing_);
}

void TGTCalcGetAvgDialogDlg::StartSettleWait(int32_t ms)
{
    // The settling wait runs in the event loop, so the status poll goes on under it.
    QTimer::singleShot(ms, this, [this] {
        // The dialog may have been cancelled while the wait ran; the context object also drops the
        // call if the dialog is gone.
        if (ProgramEnding.load() || !isVisible())
            return;
        ButtonCancel->show();
        ProgressBar1->show();
        LabelStep->setText(QString::fromLatin1(GTCalcAverager::SamplingText));
        averager_->Settled();
    });
}

void TGTCalcGetAvgDialogDlg::ButtonCancelAntPointingClick()
{
    // Both cancel buttons take the same path: the flag makes RunAveraging return false whatever
    // the modal result.
    averager_->Cancelled = true;
    reject();
}

void TGTCalcGetAvgDialogDlg::ButtonCancelClick()
{
    averager_->Cancelled = true;
    reject();
}

void TGTCalcGetAvgDialogDlg::Timer10HzTimer()
{
    if (!shown_ || ProgramEnding.load())
        return;
    // Repeated on each tick, so a dialog dragged away returns to its requested place.
    if (!session_.DeveloperMode())
        MoveToRequestedPlace();
    // While the averager waits, for example during the settling time, a tick only repositions the
    // dialog.
    if (averager_->Waiting())
        return;
    // A true result means the run is complete; the timer stops before accept() so no tick follows
    // the last sample.
    if (averager_->Sample(session_)) {
        Timer10Hz->stop();
        RefreshDisplay();
        accept();
        return;
    }
    RefreshDisplay();
}
