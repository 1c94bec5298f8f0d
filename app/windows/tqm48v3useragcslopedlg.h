// "AGC Output Edit": the user AGC output slope. Four scroll bars and their labels show what
// AgcSlopeModel says; the model keeps the slope as it came in and the one being edited.
#pragma once

#include "app/core/agcslope.h"

#include <QDialog>

#include <cstdint>

class QLabel;
class QPushButton;
class QScrollBar;

class TQm48V3UserAgcSlopeDlg : public QDialog {
    Q_OBJECT
public:
    explicit TQm48V3UserAgcSlopeDlg(QWidget* owner);

    // Runs the dialog modally on info: true and the normalised slope when accepted ("Accept" or
    // the close box), false and info as it came when cancelled or when the program started ending.
    bool EditUserAgcSlope(UserAgcSlopeInfo& info);
    void UpdateAgcSlopeLabels();
    const AgcSlopeModel& Model() const { return model_; }

    uint8_t Updating = 0;   // set while the dialog itself moves the scroll bars

    QLabel* LabelHeading = nullptr;
    QScrollBar* ScrollBarMinDb = nullptr;
    QScrollBar* ScrollBarMaxDb = nullptr;
    QScrollBar* ScrollBarMinVolts = nullptr;
    QScrollBar* ScrollBarMaxVolts = nullptr;
    QLabel* LabelMinDb = nullptr;
    QLabel* LabelMaxDb = nullptr;
    QLabel* LabelMinVolts = nullptr;
    QLabel* LabelMaxVolts = nullptr;
    QLabel* LabelDbPerVolt = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

public slots:
    void OKBtnClick();
    void CancelBtnClick();
    void ScrollBarMinDbChange();

protected:
    // Escape is Cancel. The close box ends the run through reject() without cancelling: it
    // accepts, as the operator of this dialog expects.
    void keyPressEvent(QKeyEvent* event) override;

private:
    AgcSlopeModel model_;
};
