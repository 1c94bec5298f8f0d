/*
 * Builds the test client's main window from grey panels in two columns and wires each control to a
 * slot that calls TClientMainModel. After each action, the model's ClientView is copied back into
 * the labels and the command panel. The model is built over the form's TcpFormFactory and
 * LocalLoopWait, so it opens its link and waits through them on the GUI thread. A 100 ms timer
 * refreshes the view and drives the status requests while the model runs. The first completed
 * close saves the settings and quits the event loop; a close that arrives inside a wait is retried
 * after the wait returns.
 */
#include "testclient/windows/tclientmainform.h"

#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "common/gui/disabledtext.h"
#include "common/gui/windowsystem.h"
#include "testclient/windows/ttestqm48tcpnetconfigdlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

namespace {

// setAutoFillBackground is what makes the box paint its palette's Window colour; without it the
// grey would not show. The parent widget owns the box.
QGroupBox* GreyPanel(const char* title, QWidget* parent)
{
    auto* box = new QGroupBox(title, parent);
    box->setAutoFillBackground(true);
    QPalette p = box->palette();
    p.setColor(QPalette::Window, Qt::gray);
    box->setPalette(p);
    return box;
}

// The label starts empty; RefreshClient writes its text on every refresh.
QLabel* Label(const char* name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

// The items run "0" through last inclusive, so each item's index equals the number it shows and
// can be sent as the index itself; last 11 gives 12 items, 0 to 11.
QComboBox* IndexList(const char* name, int last, QWidget* parent)
{
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    for (int i = 0; i <= last; ++i)
        list->addItem(QString::number(i));
    list->setCurrentIndex(0);
    return list;
}

// Uses the steady clock, so changes to the wall clock cannot stretch or shrink the status timer's
// intervals; its epoch is arbitrary, so only differences between calls mean anything.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// links_ and wait_ are declared before model_, so both exist before the model is handed them.
TClientMainForm::TClientMainForm(std::string configPath, QWidget* parent)
    : QMainWindow(parent, Qt::Tool), configPath_(std::move(configPath)), model_(links_, wait_)
{
    setObjectName("ClientMainForm");
    auto* central = new QWidget(this);
    auto* top = new QVBoxLayout(central);

    auto* data = GreyPanel("Connection Data", central);
    auto* dataLayout = new QVBoxLayout(data);
    LabelRxMsgs = Label("LabelRxMsgs", data);
    LabelProcessed = Label("LabelProcessed", data);
    LabelSocketState = Label("LabelSocketState", data);
    for (QLabel* l : {LabelRxMsgs, LabelProcessed, LabelSocketState})
        dataLayout->addWidget(l);

    auto* control = GreyPanel("Connection Control", central);
    auto* controlLayout = new QHBoxLayout(control);
    ButtonConnectSocket = new QPushButton("Connect", control);
    ButtonConnectSocket->setObjectName("ButtonConnectSocket");
    ButtonDisconnectSocket = new QPushButton("Disconnect", control);
    ButtonDisconnectSocket->setObjectName("ButtonDisconnectSocket");
    ButtonStatusTimer = new QPushButton("Status Timer", control);
    ButtonStatusTimer->setObjectName("ButtonStatusTimer");
    ButtonStatusTimer->setCheckable(true);
    ButtonStatusTimer->setToolTip("Request Strength and Deviation at 10 Hz Rate");
    for (QPushButton* b : {ButtonConnectSocket, ButtonDisconnectSocket, ButtonStatusTimer})
        controlLayout->addWidget(b);

    auto* counters = GreyPanel("Response Counters", central);
    auto* countersLayout = new QVBoxLayout(counters);
    LabelInvalid = Label("LabelInvalid", counters);
    LabelAck = Label("LabelAck", counters);
    LabelNak = Label("LabelNak", counters);
    for (QLabel* l : {LabelInvalid, LabelAck, LabelNak})
        countersLayout->addWidget(l);

    auto* query = GreyPanel("Querry Data", central);
    auto* queryLayout = new QGridLayout(query);
    LabelStrength = Label("LabelStrength", query);
    LabelFreq = Label("LabelFreq", query);
    LabelIfBw = Label("LabelIfBw", query);
    LabelAmLp = Label("LabelAmLp", query);
    LabelTc = Label("LabelTc", query);
    const std::pair<const char*, QLabel*> rows[] = {{"Strength (dBm)", LabelStrength},
                                                    {"Freq (MHz)", LabelFreq},
                                                    {"IF BW Filter Index", LabelIfBw},
                                                    {"AM LP Filter Index", LabelAmLp},
                                                    {"TC Index", LabelTc}};
    int row = 0;
    for (const auto& [caption, value] : rows) {
        queryLayout->addWidget(new QLabel(caption, query), row, 0);
        queryLayout->addWidget(value, row++, 1);
    }

    PanelCommand = GreyPanel("Command Data", central);
    PanelCommand->setObjectName("PanelCommand");
    // The "Command Data" panel is silver while disabled: a darker grey than elsewhere keeps 7:1.
    KeepDisabledTextsReadable(*PanelCommand, QColor(0x30, 0x30, 0x30));
    auto* commandLayout = new QGridLayout(PanelCommand);
    EditFreq = new QLineEdit(PanelCommand);
    EditFreq->setObjectName("EditFreq");
    EditFreq->setToolTip("Press <CR> to send");
    // The frequency edit starts at 2200.0, shown with two decimals.
    EditFreq->setText(QString::fromStdString(FormatFixed(7, 2, 2200.0)));
    ComboIfBw = IndexList("ComboIfBw", 11, PanelCommand);
    ComboAmLp = IndexList("ComboAmLp", 3, PanelCommand);
    ComboTc = IndexList("ComboTc", 3, PanelCommand);
    ButtonRequestAll = new QPushButton("Request All", PanelCommand);
    ButtonRequestAll->setObjectName("ButtonRequestAll");
    const std::pair<const char*, QWidget*> commands[] = {{"Freq (MHz)", EditFreq},
                                                         {"IF BW Filter Index", ComboIfBw},
                                                         {"AM LP Filter Index", ComboAmLp},
                                                         {"TC Index", ComboTc}};
    row = 0;
    for (const auto& [caption, control] : commands) {
        commandLayout->addWidget(new QLabel(caption, PanelCommand), row, 0);
        commandLayout->addWidget(control, row++, 1);
    }
    // "Request All" takes row 4, below the four commands, and spans both columns.
    commandLayout->addWidget(ButtonRequestAll, row, 0, 1, 2);

    auto* windows = new QWidget(central);
    windows->setAutoFillBackground(true);
    QPalette maroon = windows->palette();
    maroon.setColor(QPalette::Window, QColor(0x80, 0, 0));
    windows->setPalette(maroon);
    auto* windowsLayout = new QHBoxLayout(windows);
    ButtonShutdownWindows = new QPushButton("Shut Down Windows", windows);
    ButtonShutdownWindows->setObjectName("ButtonShutdownWindows");
    ButtonRestartWindows = new QPushButton("Restart Windows", windows);
    ButtonRestartWindows->setObjectName("ButtonRestartWindows");
    windowsLayout->addWidget(ButtonShutdownWindows);
    windowsLayout->addWidget(ButtonRestartWindows);

    // Two columns: the connection on the left, the stream's data and commands on the right. In
    // one column the window is taller than an 800 x 600 screen, and its last buttons lie off it.
    auto* columns = new QHBoxLayout();
    auto* left = new QVBoxLayout();
    auto* right = new QVBoxLayout();
    // The casts give the initializer list a single element type, since the panels are QGroupBox
    // pointers and the maroon bar is a plain QWidget.
    for (QWidget* w : {static_cast<QWidget*>(data), static_cast<QWidget*>(control), static_cast<QWidget*>(counters)})
        left->addWidget(w);
    left->addStretch(1);
    for (QWidget* w : {static_cast<QWidget*>(query), static_cast<QWidget*>(PanelCommand), windows})
        right->addWidget(w);
    right->addStretch(1);
    columns->addLayout(left);
    columns->addLayout(right);
    top->addLayout(columns);
    setCentralWidget(central);
    // "Net Config" is a bare action on the menu bar, so a click runs NetConfigClick without
    // opening a menu.
    QAction* netConfig = menuBar()->addAction("Net Config");
    netConfig->setObjectName("NetConfig1");

    connect(netConfig, &QAction::triggered, this, &TClientMainForm::NetConfigClick);
    connect(ButtonConnectSocket, &QPushButton::clicked, this, &TClientMainForm::ButtonConnectSocketClick);
    connect(ButtonDisconnectSocket, &QPushButton::clicked, this, &TClientMainForm::ButtonDisconnectSocketClick);
    connect(ButtonRequestAll, &QPushButton::clicked, this, &TClientMainForm::ButtonRequestAllClick);
    connect(EditFreq, &QLineEdit::returnPressed, this, &TClientMainForm::EditFreqEnter);
    // Only the operator's choice sends, not a list set by the program.
    connect(ComboIfBw, &QComboBox::activated, this, &TClientMainForm::ComboIfBwChange);
    connect(ComboAmLp, &QComboBox::activated, this, &TClientMainForm::ComboAmLpChange);
    connect(ComboTc, &QComboBox::activated, this, &TClientMainForm::ComboTcChange);
    connect(ButtonShutdownWindows, &QPushButton::clicked, this, &TClientMainForm::ButtonShutdownWindowsClick);
    connect(ButtonRestartWindows, &QPushButton::clicked, this, &TClientMainForm::ButtonRestartWindowsClick);

    // The settings are loaded before the first refresh, so the first texts the labels show come
    // from the model with its settings loaded.
    model_.LoadClientConfig(configPath_);
    // commandEnabled_ starts true, so this call is not skipped by ApplyCommandEnabled's early
    // return and really disables and greys the command panel.
    ApplyCommandEnabled(false);
    setWindowTitle(QString::fromStdString(ClientCaption()));
    RefreshClient();

    // 100 ms gives the 10 Hz rate named in the "Status Timer" button's tooltip.
    StatusTimer.setInterval(100);
    connect(&StatusTimer, &QTimer::timeout, this, &TClientMainForm::StatusTimerTimer);
    StatusTimer.start();
}

// When the window was closed, closeEvent has already called model_.Closing(), so Disconnect is
// called here only when the window is destroyed without a completed close.
TClientMainForm::~TClientMainForm()
{
    StatusTimer.stop();
    if (!closed_)
        model_.Disconnect();
}

// Spontaneous shows, which come from the window system, never re-centre. placed_ limits centring
// to the first show, so hiding and showing again leaves the window where the operator put it.
void TClientMainForm::showEvent(QShowEvent* event)
{
    // The window keeps no place of its own: it comes up in the middle of the screen, and where
    // the operator moves it from there it stays while the program runs.
    if (!event->spontaneous() && !placed_) {
        placed_ = true;
        PlaceWindowCentred(*this);
    }
    QMainWindow::showEvent(event);
    model_.Shown();
}

void TClientMainForm::closeEvent(QCloseEvent* event)
{
    // The event is ignored and close is queued with a zero delay, so it is tried again from the
    // event loop; it completes once Waiting() is false.
    if (model_.Waiting()) {
        // Closed from inside a wait: end the wait, and close once it has returned.
        ProgramEnding = true;
        event->ignore();
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    // closed_ makes the stop, Closing and save happen once even if close arrives again, for
    // example from a termination signal after the operator's close.
    if (!closed_) {
        closed_ = true;
        StatusTimer.stop();
        model_.Closing();
        // A failed write is only logged; the window still closes and the program still ends.
        if (!model_.SaveClientConfig(configPath_))
            LogInfo("Could not write " + configPath_, 0, false);
    }
    event->accept();
    // Closing ends the program. Qt does not count a tool window as the last one open, so the
    // event loop would go on with no window, and the log would never end.
    QCoreApplication::quit();
}

// Returns early when nothing changes, because RefreshClient calls this on every 100 ms tick.
// Enabled panels are grey; disabled ones are silver, 0xC0C0C0.
void TClientMainForm::ApplyCommandEnabled(bool enabled)
{
    if (enabled == commandEnabled_)
        return;
    commandEnabled_ = enabled;
    PanelCommand->setEnabled(enabled);
    QPalette p = PanelCommand->palette();
    p.setColor(QPalette::Window, enabled ? QColor(Qt::gray) : QColor(0xC0, 0xC0, 0xC0));
    PanelCommand->setPalette(p);
}

// The model computes every text and the command state; the form only copies them. Every button
// slot calls this after acting, and so does each timer tick while the model runs.
void TClientMainForm::RefreshClient()
{
    const ClientView v = model_.RefreshClient();
    LabelRxMsgs->setText(QString::fromStdString(v.ReceivedText));
    LabelSocketState->setText(QString::fromStdString(v.SocketStateText));
    LabelProcessed->setText(QString::fromStdString(v.ProcessedText));
    LabelStrength->setText(QString::fromStdString(v.StrengthText));
    LabelFreq->setText(QString::fromStdString(v.FreqText));
    LabelIfBw->setText(QString::fromStdString(v.IfBwText));
    LabelAmLp->setText(QString::fromStdString(v.AmLpText));
    LabelTc->setText(QString::fromStdString(v.TcText));
    LabelInvalid->setText(QString::fromStdString(v.InvalidText));
    LabelAck->setText(QString::fromStdString(v.AckText));
    LabelNak->setText(QString::fromStdString(v.NakText));
    ApplyCommandEnabled(v.CommandEnabled);
}

void TClientMainForm::ButtonConnectSocketClick()
{
    model_.Connect();
    RefreshClient();
}

void TClientMainForm::ButtonDisconnectSocketClick()
{
    model_.Disconnect();
    RefreshClient();
}

// The command panel's values go to the model as they stand. When the request fails, the model may
// return a text for the frequency edit; an empty one leaves the typed text in place.
void TClientMainForm::ButtonRequestAllClick()
{
    std::string restore;
    if (!model_.RequestAll(EditFreq->text().toStdString(), ComboIfBw->currentIndex(), ComboAmLp->currentIndex(),
                           ComboTc->currentIndex(), restore) &&
        !restore.empty())
        EditFreq->setText(QString::fromStdString(restore));
    RefreshClient();
}

// Enter in the edit sends only the frequency; on failure, a non-empty restore text replaces the
// typed text.
void TClientMainForm::EditFreqEnter()
{
    std::string restore;
    if (!model_.SendFrequency(EditFreq->text().toStdString(), restore) && !restore.empty())
        EditFreq->setText(QString::fromStdString(restore));
    RefreshClient();
}

// Each combo slot sends only the chosen index and does no refresh; the timer's next tick refreshes
// while the model runs.
void TClientMainForm::ComboIfBwChange(int item) { model_.SelectIfBw(item); }
void TClientMainForm::ComboAmLpChange(int item) { model_.SelectAmLpFilter(item); }
void TClientMainForm::ComboTcChange(int item) { model_.SelectTc(item); }

// WindowsCommand(false) is the shut-down request; the restart button passes true.
void TClientMainForm::ButtonShutdownWindowsClick()
{
    model_.WindowsCommand(false);
    RefreshClient();
}

void TClientMainForm::ButtonRestartWindowsClick()
{
    model_.WindowsCommand(true);
    RefreshClient();
}

// Disconnects and refreshes before the modal dialog opens, so the window shows the link closed
// while the address is edited. The dialog writes straight into model_.Settings and the settings
// are saved only when it is accepted; a new address takes effect at the next Connect.
void TClientMainForm::NetConfigClick()
{
    model_.Disconnect();
    RefreshClient();
    TTestQm48TcpNetConfigDlg dialog(this);
    if (dialog.ShowNetConfig(model_.Settings.ServerAddress, model_.Settings.ServerPort))
        model_.SaveClientConfig(configPath_);
    RefreshClient();
}

// Returns early once the program is ending or while the model is not running. The model reports
// through release when the "Status Timer" toggle is to be switched off, and the form then unchecks
// the button.
void TClientMainForm::StatusTimerTimer()
{
    if (ProgramEnding || !model_.Running)
        return;
    RefreshClient();
    bool release = false;
    model_.StatusTimerTick(ButtonStatusTimer->isChecked(), NowMs(), release);
    if (release)
        ButtonStatusTimer->setChecked(false);
}
