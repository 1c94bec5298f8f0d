#include "testclient/windows/ttestqm48tcpnetconfigdlg.h"

#include "common/core/netconfig.h"
#include "common/gui/afterclick.h"
#include "common/gui/windowsystem.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TTestQm48TcpNetConfigDlg::TTestQm48TcpNetConfigDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(netconfig::Caption);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* grid = new QGridLayout;
    EditIpAddress = new QLineEdit(this);
    EditIpAddress->setObjectName("EditIpAddress");
    EditPort = new QLineEdit(this);
    EditPort->setObjectName("EditPort");
    grid->addWidget(new QLabel("Remote IP Address", this), 0, 0);
    grid->addWidget(EditIpAddress, 0, 1);
    grid->addWidget(new QLabel("TCP/IP Port", this), 1, 0);
    grid->addWidget(EditPort, 1, 1);

    auto* bar = new QFrame(this);
    bar->setAutoFillBackground(true);
    QPalette grey = bar->palette();
    grey.setColor(QPalette::Window, Qt::gray);
    bar->setPalette(grey);
    auto* buttons = new QHBoxLayout(bar);
    OKBtn = new QPushButton("Accept", bar);
    OKBtn->setObjectName("OKBtn");
    CancelBtn = new QPushButton("Cancel", bar);
    CancelBtn->setObjectName("CancelBtn");
    for (QPushButton* b : {OKBtn, CancelBtn}) {
        b->setAutoDefault(false);  // Enter in an edit checks that edit; only "Accept" accepts
        buttons->addWidget(b);
    }
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addWidget(bar);

    connect(OKBtn, &QPushButton::clicked, this, &TTestQm48TcpNetConfigDlg::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TTestQm48TcpNetConfigDlg::reject);
    EditIpAddress->installEventFilter(this);
    EditPort->installEventFilter(this);
}

bool TTestQm48TcpNetConfigDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != EditIpAddress && watched != EditPort)
        return QDialog::eventFilter(watched, event);
    QLineEdit* const edit = static_cast<QLineEdit*>(watched);
    const auto check = [this, edit] {
        const std::string text = edit->text().toStdString();
        if (edit == EditIpAddress)
            Model.CheckIpAddress(text);
        else
            Model.CheckPort(text);
    };
    // Enter checks its edit and goes no further: the dialog stays open either way.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            check();
            return true;
        }
    }
    // Leaving an edit for another control checks it. The focus taken by a box (the refusal's
    // own) or another window is not leaving it. A click that took the focus is delivered before
    // the check: "Accept" then checks the entries itself, "Cancel" needs no check, and a box
    // opened on the press would eat the click.
    if (event->type() == QEvent::FocusOut && isVisible()) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            RunAfterMouseRelease(this, [this, check] {
                if (isVisible())
                    check();
            });
    }
    return QDialog::eventFilter(watched, event);
}

bool TTestQm48TcpNetConfigDlg::ShowNetConfig(std::string& address, int32_t& port)
{
    const std::string portText = Model.Begin(address, port);
    Model.Loading = true;
    EditIpAddress->setText(QString::fromStdString(address));
    EditPort->setText(QString::fromStdString(portText));
    Model.Loading = false;
    PlaceWindowCentred(*this);
    exec();
    if (Model.Cancelled)
        return false;
    address = Model.Address;
    port = Model.Port;
    return true;
}

void TTestQm48TcpNetConfigDlg::OKBtnClick()
{
    Model.Accept(EditIpAddress->text().toStdString(), EditPort->text().toStdString());
    accept();
}

void TTestQm48TcpNetConfigDlg::reject()
{
    Model.Cancel();
    QDialog::reject();
}
