#include "app/windows/tqm48v3netconfigdlg.h"

#include "common/core/messageboxhook.h"
#include "common/core/moxerrorlog.h"
#include "common/gui/afterclick.h"
#include "common/gui/windowsystem.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TQm48v3NetConfigDlg::TQm48v3NetConfigDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("Qm48v3NetConfigDlg"));
    setWindowTitle(QString::fromLatin1(NetConfigModel::Caption));
    auto* grid = new QGridLayout(this);
    CheckBoxEnableNetwork = new QCheckBox(QStringLiteral("Enable Network Control"), this);
    CheckBoxEnableNetwork->setObjectName(QStringLiteral("CheckBoxEnableNetwork"));
    EditIpAddress = new QLineEdit(this);
    EditIpAddress->setObjectName(QStringLiteral("EditIpAddress"));
    EditPort = new QLineEdit(this);
    EditPort->setObjectName(QStringLiteral("EditPort"));
    OKBtn = new QPushButton(QStringLiteral("Accept"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setAutoDefault(false);  // Enter in a field checks that field; only "Accept" accepts
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setAutoDefault(false);
    grid->addWidget(CheckBoxEnableNetwork, 0, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Remote IP Address"), this), 1, 0);
    grid->addWidget(EditIpAddress, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("TCP/IP Port"), this), 2, 0);
    grid->addWidget(EditPort, 2, 1);
    grid->addWidget(OKBtn, 3, 0);
    grid->addWidget(CancelBtn, 3, 1);
    grid->setSizeConstraint(QLayout::SetFixedSize);

    connect(CheckBoxEnableNetwork, &QCheckBox::clicked, this, &TQm48v3NetConfigDlg::CheckBoxEnableNetworkClick);
    // Enter and leaving the field check it (eventFilter).
    EditIpAddress->installEventFilter(this);
    EditPort->installEventFilter(this);
    connect(OKBtn, &QPushButton::clicked, this, &TQm48v3NetConfigDlg::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TQm48v3NetConfigDlg::CancelBtnClick);
}

bool TQm48v3NetConfigDlg::ShowNetConfig(bool& enable, std::string& address, int32_t& port)
{
    Model.Begin(enable, address, port);
    Model.Loading = true;
    CheckBoxEnableNetwork->setChecked(Model.NetEnable);
    EditIpAddress->setText(QString::fromStdString(Model.NetAddress));
    EditPort->setText(QString::fromStdString(Model.PortText()));
    Model.Loading = false;
    closing_ = false;
    PlaceWindowCentred(*this);
    exec();
    if (ProgramEnding)
        return false;
    return Model.Finish(CheckBoxEnableNetwork->isChecked(), enable, address, port);
}

void TQm48v3NetConfigDlg::Tell(const std::string& message)
{
    if (!message.empty())
        ShowMessageBox(message, "", BoxIcon::None, BoxButtons::Ok);
}

void TQm48v3NetConfigDlg::CheckIpAddress() { Tell(Model.CheckIpAddress(EditIpAddress->text().toStdString())); }
void TQm48v3NetConfigDlg::CheckPort() { Tell(Model.CheckPort(EditPort->text().toStdString())); }

bool TQm48v3NetConfigDlg::eventFilter(QObject* watched, QEvent* e)
{
    if (watched != EditIpAddress && watched != EditPort)
        return QDialog::eventFilter(watched, e);
    // Enter checks its field and goes no further: the dialog stays open either way.
    if (e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == EditIpAddress)
                CheckIpAddress();
            else
                CheckPort();
            return true;
        }
    }
    // Leaving the field for another control of the dialog checks it. The focus taken by a box
    // (the refusal's own) or by another window is not leaving it: the field has it back after.
    // A click that took the focus is delivered before the check: "Accept" then checks the
    // entries itself, "Cancel" needs no check, and a box opened on the press would eat the click.
    if (e->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(e)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            const bool address = watched == EditIpAddress;
            RunAfterMouseRelease(this, [this, address] {
                if (address)
                    EditIpAddressExit();
                else
                    EditPortExit();
            });
        }
    }
    return QDialog::eventFilter(watched, e);
}

void TQm48v3NetConfigDlg::OKBtnClick()
{
    closing_ = true;  // the focus leaving a field now must not check it a second time
    Model.Cancelled = false;
    CheckIpAddress();
    CheckPort();
    accept();
}

void TQm48v3NetConfigDlg::CancelBtnClick() { reject(); }

void TQm48v3NetConfigDlg::reject()
{
    closing_ = true;
    Model.Cancelled = true;
    QDialog::reject();
}

void TQm48v3NetConfigDlg::CheckBoxEnableNetworkClick() { Model.EnableClicked(CheckBoxEnableNetwork->isChecked()); }

void TQm48v3NetConfigDlg::EditIpAddressExit()
{
    if (!closing_)
        CheckIpAddress();
}

void TQm48v3NetConfigDlg::EditPortExit()
{
    if (!closing_)
        CheckPort();
}
