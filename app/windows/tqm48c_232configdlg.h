// "Configuration": the downconverter port dialog. The widgets only show the page of
// Qm48cPortDialogModel and hand the operator's clicks to it.
#pragma once

#include "app/core/qm48c232configmodel.h"

#include <QDialog>

#include <cstdint>

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabBar;

class TQm48C_232ConfigDlg : public QDialog {
    Q_OBJECT
public:
    TQm48C_232ConfigDlg(QWidget* owner, rxv2options& options, Qm48cLinkControl& links);

    // Runs the dialog modally; true when accepted.
    bool EditQm48cPorts();
    void RefreshQm48cPortPage();

    uint8_t Cancelled = 0;

    QTabBar* TabControl1 = nullptr;
    QComboBox* ComboPortSelect = nullptr;
    QRadioButton* RadioBaud57600 = nullptr;
    QRadioButton* RadioBaud2p5 = nullptr;
    QLabel* LabelStatus = nullptr;
    QLabel* LampStatus = nullptr;
    QPushButton* SpeedButtonPing = nullptr;
    QPushButton* ButtonReset = nullptr;
    QPushButton* ButtonFlashLed = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

public slots:
    void OKBtnClick();
    void CancelBtnClick();
    void TabControl1Change(int index);
    void ComboPortSelectChange(int index);
    void RadioBaud57600Click();
    void RadioBaud2p5Click();
    void SpeedButtonPingClick();
    void ButtonResetClick();
    void ButtonFlashLedClick();

protected:
    void reject() override;  // the Escape key is Cancel

private:
    Qm48cPortDialogModel model_;
};
