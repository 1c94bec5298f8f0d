/*
 * Shows the downconverter port dialog as a thin view over Qm48cPortDialogModel. Each operator
 * action goes to the model and is followed by RefreshQm48cPortPage. That call fetches a
 * Qm48cPortPage snapshot and writes it into the tabs, combo, radios, status text and lamp. The
 * model's Updating flag is raised while the controls are written by code, so signals sent by that
 * writing change nothing. EditQm48cPorts calls Begin, fills the port list, runs the modal loop and
 * gives Finish a single cancelled-or-not result.
 */
#include "app/windows/tqm48c_232configdlg.h"

#include "common/gui/nestedloop.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QVBoxLayout>

TQm48C_232ConfigDlg::TQm48C_232ConfigDlg(QWidget* owner, rxv2options& options, Qm48cLinkControl& links)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), model_(options, links)
{
    setObjectName(QStringLiteral("Qm48C_232ConfigDlg"));
    setWindowTitle(QStringLiteral("Configuration"));
    // The constructor starts in the accepted state; EditQm48cPorts sets Cancelled again before
    // each run.
    Cancelled = 0;

    auto* top = new QVBoxLayout(this);
    TabControl1 = new QTabBar(this);
    TabControl1->setObjectName(QStringLiteral("TabControl1"));
    top->addWidget(TabControl1);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("PanelSettings"));
    panel->setAutoFillBackground(true);
    // Navy background with white text for the settings panel; autoFillBackground above makes the
    // Window colour show.
    QPalette navy = panel->palette();
    navy.setColor(QPalette::Window, QColor(0, 0, 128));
    navy.setColor(QPalette::WindowText, Qt::white);
    panel->setPalette(navy);
    auto* panelLayout = new QVBoxLayout(panel);

    auto* com = new QGroupBox(QStringLiteral("Com Settings"), panel);
    auto* comLayout = new QHBoxLayout(com);
    comLayout->addWidget(new QLabel(QStringLiteral("Com Port"), com));
    ComboPortSelect = new QComboBox(com);
    ComboPortSelect->setObjectName(QStringLiteral("ComboPortSelect"));
    comLayout->addWidget(ComboPortSelect);
    auto* baud = new QGroupBox(QStringLiteral("Baud"), com);
    auto* baudLayout = new QVBoxLayout(baud);
    RadioBaud57600 = new QRadioButton(QStringLiteral("57600"), baud);
    RadioBaud57600->setObjectName(QStringLiteral("RadioBaud57600"));
    RadioBaud2p5 = new QRadioButton(QStringLiteral("2.5 MBps"), baud);
    RadioBaud2p5->setObjectName(QStringLiteral("RadioBaud2p5"));
    baudLayout->addWidget(RadioBaud57600);
    baudLayout->addWidget(RadioBaud2p5);
    comLayout->addWidget(baud);
    panelLayout->addWidget(com);

    auto* status = new QGroupBox(QStringLiteral("Card Status"), panel);
    auto* statusLayout = new QHBoxLayout(status);
    LabelStatus = new QLabel(QStringLiteral("Invalid"), status);
    LabelStatus->setObjectName(QStringLiteral("LabelStatus"));
    LampStatus = new QLabel(status);
    LampStatus->setObjectName(QStringLiteral("LampStatus"));
    LampStatus->setFixedSize(14, 14);
    SpeedButtonPing = new QPushButton(QStringLiteral("Ping"), status);
    SpeedButtonPing->setObjectName(QStringLiteral("SpeedButtonPing"));
    statusLayout->addWidget(LabelStatus);
    statusLayout->addWidget(LampStatus);
    statusLayout->addWidget(SpeedButtonPing);
    panelLayout->addWidget(status);

    auto* actions = new QHBoxLayout;
    ButtonReset = new QPushButton(QStringLiteral("Reset"), panel);
    ButtonReset->setObjectName(QStringLiteral("ButtonReset"));
    ButtonFlashLed = new QPushButton(QStringLiteral("Flash LED"), panel);
    ButtonFlashLed->setObjectName(QStringLiteral("ButtonFlashLed"));
    actions->addWidget(ButtonReset);
    actions->addWidget(ButtonFlashLed);
    panelLayout->addLayout(actions);
    top->addWidget(panel);

    auto* bottom = new QHBoxLayout;
    OKBtn = new QPushButton(QStringLiteral("Accept"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    bottom->addWidget(OKBtn);
    bottom->addWidget(CancelBtn);
    top->addLayout(bottom);

    connect(OKBtn, &QPushButton::clicked, this, &TQm48C_232ConfigDlg::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TQm48C_232ConfigDlg::CancelBtnClick);
    connect(TabControl1, &QTabBar::currentChanged, this, &TQm48C_232ConfigDlg::TabControl1Change);
    // activated fires only on the operator's choice, not on setCurrentIndex during a refresh, so
    // this slot needs no Updating check.
    connect(ComboPortSelect, &QComboBox::activated, this, &TQm48C_232ConfigDlg::ComboPortSelectChange);
    // clicked is likewise emitted only by the operator, so setChecked in the refresh never
    // re-enters these handlers.
    connect(RadioBaud57600, &QRadioButton::clicked, this, &TQm48C_232ConfigDlg::RadioBaud57600Click);
    connect(RadioBaud2p5, &QRadioButton::clicked, this, &TQm48C_232ConfigDlg::RadioBaud2p5Click);
    connect(SpeedButtonPing, &QPushButton::clicked, this, &TQm48C_232ConfigDlg::SpeedButtonPingClick);
    connect(ButtonReset, &QPushButton::clicked, this, &TQm48C_232ConfigDlg::ButtonResetClick);
    connect(ButtonFlashLed, &QPushButton::clicked, this, &TQm48C_232ConfigDlg::ButtonFlashLedClick);
}

bool TQm48C_232ConfigDlg::EditQm48cPorts()
{
    model_.Begin();
    {
        // The previous state is saved and restored so that a guard already raised by a caller
        // stays raised after the list is rebuilt.
        const bool updating = model_.Updating();
        model_.SetUpdating(true);
        // Clearing and adding items can change the combo's current index; the guard covers that
        // rebuild.
        ComboPortSelect->clear();
        for (const std::string& text : Qm48cPortDialogModel::PortListTexts())
            ComboPortSelect->addItem(QString::fromStdString(text));
        model_.SetUpdating(updating);
    }
    // Refreshed after the list is filled, so the page's PortIndex selects an entry that exists.
    RefreshQm48cPortPage();
    Cancelled = 1;  // anything but Accept (Escape, a shut-down ending the run) cancels
    const int result = ExecModal(*this);
    // Finish is told the run was cancelled if either the flag is set or the loop ended other than
    // by accept().
    return model_.Finish(Cancelled != 0 || result != QDialog::Accepted);
}

void TQm48C_232ConfigDlg::RefreshQm48cPortPage()
{
    Qm48cPortPage page;
    // The model gets the current tab count; on false the controls are left exactly as they are.
    if (!model_.RefreshQm48cPortPage(TabControl1->count(), page))
        return;
    // removeTab, addTab and setCurrentIndex all emit currentChanged, which TabControl1Change drops
    // while this is raised.
    model_.SetUpdating(true);  // the signals the controls send now change nothing
    if (page.TabsRebuilt) {
        // Tabs are removed from the end until the bar is empty, then rebuilt from the page's
        // texts.
        while (TabControl1->count() > 0)
            TabControl1->removeTab(TabControl1->count() - 1);
        for (const std::string& text : page.TabTexts)
            TabControl1->addTab(QString::fromStdString(text));
    }
    // A negative SelectedTab leaves the current tab alone.
    if (page.SelectedTab >= 0)
        TabControl1->setCurrentIndex(page.SelectedTab);
    ComboPortSelect->setCurrentIndex(page.PortIndex);
    // Auto-exclusive radios cannot be unchecked by setChecked(false), so exclusivity is lifted to
    // let the page show neither baud, or both, as it says.
    RadioBaud57600->setAutoExclusive(false);
    RadioBaud2p5->setAutoExclusive(false);
    RadioBaud57600->setChecked(page.Baud57600);
    RadioBaud2p5->setChecked(page.Baud2p5);
    RadioBaud57600->setAutoExclusive(true);
    RadioBaud2p5->setAutoExclusive(true);
    LabelStatus->setText(QString::fromStdString(page.StatusText));
    // On the 14 by 14 lamp a 7 pixel radius makes a circle. Every lamp value other than Lime shows
    // red.
    LampStatus->setStyleSheet(page.Lamp == Qm48cLamp::Lime ? QStringLiteral("background:lime;border-radius:7px;")
                                                           : QStringLiteral("background:red;border-radius:7px;"));
    ButtonFlashLed->setVisible(page.FlashLedVisible);
    // Cleared rather than restored, so the guard ends when any refresh ends.
    model_.SetUpdating(false);
}

void TQm48C_232ConfigDlg::OKBtnClick()
{
    // Accept is the only path that clears the flag, so Finish sees an accepted run.
    Cancelled = 0;
    accept();
}

void TQm48C_232ConfigDlg::CancelBtnClick()
{
    Cancelled = 1;
    // The base reject is called directly, because this class's override would only set the same
    // flag again.
    QDialog::reject();
}

void TQm48C_232ConfigDlg::reject()
{
    // Escape and closing the window come here, so they cancel just as the Cancel button does.
    Cancelled = 1;
    QDialog::reject();
}

void TQm48C_232ConfigDlg::TabControl1Change(int index)
{
    // Drops the currentChanged signals that a refresh raises; only tab changes made by the
    // operator reach the model.
    if (model_.Updating())
        return;
    model_.TabControl1Change(index);
    RefreshQm48cPortPage();
}

void TQm48C_232ConfigDlg::ComboPortSelectChange(int index)
{
    // Each handler below follows the same order: the model first, then a refresh so the controls
    // show the model's new page.
    model_.ComboPortSelectChange(index);
    RefreshQm48cPortPage();
}

void TQm48C_232ConfigDlg::RadioBaud57600Click()
{
    model_.RadioBaud57600Click();
    RefreshQm48cPortPage();
}

void TQm48C_232ConfigDlg::RadioBaud2p5Click()
{
    model_.RadioBaud2p5Click();
    RefreshQm48cPortPage();
}

void TQm48C_232ConfigDlg::SpeedButtonPingClick()
{
    model_.SpeedButtonPingClick();
    RefreshQm48cPortPage();
}

void TQm48C_232ConfigDlg::ButtonResetClick()
{
    model_.ButtonResetClick();
    RefreshQm48cPortPage();
}

void TQm48C_232ConfigDlg::ButtonFlashLedClick()
{
    model_.ButtonFlashLedClick();
    RefreshQm48cPortPage();
}
