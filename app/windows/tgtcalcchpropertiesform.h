// One channel's properties in the G/T dialog: the enable button, the receiver's frequency, IF
// filter (with its menu) and RF level, the antenna's diameter and beamwidth with the theory in
// its hint. The texts are GTCalcSession::PropertiesView; the clicks go to the session.
#pragma once

#include <QWidget>

class GTCalcSession;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class TGTCalcDialogDlg;

class TGTCalcChPropertiesForm final : public QWidget {
    Q_OBJECT
public:
    TGTCalcChPropertiesForm(QWidget* container, TGTCalcDialogDlg& dialog, GTCalcSession& session, int channel);

    void FirstShow();
    void RefreshPanel();
    int Channel() const { return channel_; }

    QWidget* PanelEnable = nullptr;
    QPushButton* SpeedButtonEnable = nullptr;
    QGroupBox* GroupBoxReceiver = nullptr;
    QPushButton* PanelFreq = nullptr;
    QPushButton* PanelIFBw = nullptr;
    QMenu* PopupMenuIfBw = nullptr;
    QLabel* LabelRfLevel = nullptr;
    QGroupBox* GroupBoxAntenna = nullptr;
    QPushButton* PanelAntDiameter = nullptr;
    QPushButton* PanelAntBeamWidth = nullptr;

public slots:
    void SpeedButtonEnableClick();
    void PanelFreqClick();
    void PanelIFBwClick();
    void PanelAntDiameterClick();
    void PanelAntBeamWidthClick();

private:
    bool Ignored() const;
    void IfBwItemClick(QObject* sender);

    TGTCalcDialogDlg& dialog_;
    GTCalcSession& session_;
    int channel_;
    bool shown_ = false;
    bool refreshing_ = false;
};
