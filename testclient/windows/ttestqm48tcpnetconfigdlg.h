// "Network Configure": the server's address and port, each entry checked before it is taken.
#pragma once

#include "testclient/core/netconfigmodel.h"

#include <QDialog>

#include <cstdint>
#include <string>

class QLineEdit;
class QPushButton;

class TTestQm48TcpNetConfigDlg : public QDialog {
    Q_OBJECT
public:
    explicit TTestQm48TcpNetConfigDlg(QWidget* parent = nullptr);

    // True when accepted; then address and port hold the dialog's values.
    bool ShowNetConfig(std::string& address, int32_t& port);

    QLineEdit* EditIpAddress = nullptr;
    QLineEdit* EditPort = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    ClientNetConfigModel Model;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;  // Cancel and the Escape key

private slots:
    void OKBtnClick();
};
