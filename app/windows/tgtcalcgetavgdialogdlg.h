// "Collect Power Readings": asks the operator to point the antennas, waits for "Ready", lets
// the AGC settle, then averages 100 polled strengths of every channel at 10 Hz with a progress
// bar. The counting is GTCalcAverager's; this form binds it to its controls and its timer.
#pragma once

#include <QDialog>
#include <memory>

#include "app/core/gtcalcsession.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

class TGTCalcGetAvgDialogDlg final : public QDialog, public GTCalcTimers {
    Q_OBJECT
public:
    TGTCalcGetAvgDialogDlg(QWidget* owner, GTCalcSession& session, const GTCalcTiming& timing);
    ~TGTCalcGetAvgDialogDlg() override;

    // Shows the dialog modally at (left, top); false when cancelled or when the program began
    // ending meanwhile. The averages are then in Averager().
    bool RunAveraging(int top, int left, bool cold);
    const GTCalcAverager& Averager() const { return *averager_; }
    // GTCalcTimers.
    void StartSettleWait(int32_t ms) override;

    QWidget* PanelPrompt = nullptr;
    QLabel* LabelPrompt = nullptr;
    QLabel* LabelPress = nullptr;
    QPushButton* ButtonReady = nullptr;
    QPushButton* ButtonCancelAntPointing = nullptr;
    QLabel* LabelStep = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QTimer* Timer10Hz = nullptr;

public slots:
    void ButtonReadyClick();
    void ButtonCancelAntPointingClick();
    void ButtonCancelClick();
    void Timer10HzTimer();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void RefreshDisplay();
    void MoveToRequestedPlace();

    GTCalcSession& session_;
    GTCalcTiming timing_;
    std::unique_ptr<GTCalcAverager> averager_;
    int top_ = 0;
    int left_ = 0;
    bool shown_ = false;
};
