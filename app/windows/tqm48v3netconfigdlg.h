// "Network Configure": edits whether remote control runs, the allowed client address and the
// port. The checks and messages are NetConfigModel's.
#pragma once

#include "app/core/netconfigmodel.h"

#include <QDialog>

#include <cstdint>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;

class TQm48v3NetConfigDlg : public QDialog {
    Q_OBJECT
public:
    explicit TQm48v3NetConfigDlg(QWidget* owner);

    // True when accepted; then the arguments hold the edited values.
    bool ShowNetConfig(bool& enable, std::string& address, int32_t& port);

    // Each takes its field's entry or tells its refusal (once for the same text).
    void CheckIpAddress();
    void CheckPort();

    NetConfigModel Model;
    QCheckBox* CheckBoxEnableNetwork = nullptr;
    QLineEdit* EditIpAddress = nullptr;
    QLineEdit* EditPort = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

public slots:
    void OKBtnClick();
    void CancelBtnClick();
    void CheckBoxEnableNetworkClick();
    void EditIpAddressExit();
    void EditPortExit();

protected:
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Tell(const std::string& message);
    bool closing_ = false;
};
