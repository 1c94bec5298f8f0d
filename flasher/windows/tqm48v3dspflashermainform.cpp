#include "flasher/windows/tqm48v3dspflashermainform.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <exception>

#include "common/core/fileutil.h"
#include "common/core/messageboxhook.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "common/core/pcinfo.h"
#include "common/core/winoffclass.h"
#include "common/gui/colorref.h"
#include "common/gui/moxboraboutbox.h"
#include "common/gui/moxborfiledialogs.h"
#include "common/gui/nestedloop.h"
#include "common/gui/terminationsignals.h"
#include "common/gui/windowsystem.h"
#include "flasher/core/flashertiming.h"
#include "platform/naming.h"
#include "platform/powercontrol.h"

namespace {

TQm48V3DspFlasherMainForm* TerminateTarget = nullptr;

// How soon a close that had to wait looks again.
constexpr int CloseRetryMs = 20;

[[noreturn]] void TerminateHandler()
{
    SpeakerAlarm();
    LogMessage("Abnormal Program Termination", 5000);
    if (TerminateTarget != nullptr)
        TerminateTarget->Model().ShutdownProgram(TerminateTarget->x(), TerminateTarget->y());
    std::abort();
}

void SetPanelColour(QWidget* panel, uint32_t colourRef)
{
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, ColorRefToQColor(colourRef));
    panel->setPalette(palette);
}

}  // namespace

TQm48V3DspFlasherMainForm::TQm48V3DspFlasherMainForm(const flasher::FlasherCardPlaces& places, QWidget* parent)
    : QMainWindow(parent, Qt::Tool), places_(places)
{
    setObjectName("Qm48V3DspFlasherMainForm");
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    PanelCards = new QGroupBox(central);
    PanelCards->setObjectName("PanelCards");
    auto* grid = new QGridLayout(PanelCards);
    // The rows keep their places whatever the window's size: the operator's next click on a
    // box must meet it where the last one left it, though panels below come and go and a long
    // text widens the window.
    grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LabelCardCount = new QLabel("0", PanelCards);
    LabelCardCount->setObjectName("LabelCardCount");
    grid->addWidget(LabelCardCount, 0, 0);
    grid->addWidget(new QLabel("DSP Version", PanelCards), 0, 1);
    grid->addWidget(new QLabel("Flash Update Enable", PanelCards), 0, 2);
    for (int i = 0; i < flasher::FlasherRows; ++i) {
        LabelVer[i] = new QLabel(PanelCards);
        LabelVer[i]->setObjectName(QString("LabelVer%1").arg(i + 1));
        CheckBox[i] = new QCheckBox(PanelCards);
        CheckBox[i]->setObjectName(QString("CheckBox%1").arg(i + 1));
        grid->addWidget(LabelVer[i], i + 1, 1);
        grid->addWidget(CheckBox[i], i + 1, 2);
        connect(CheckBox[i], &QCheckBox::clicked, this, [this, i](bool on) {
            model_.SetTicked(i, on);
            CheckBox1Click();
        });
    }
    layout->addWidget(PanelCards);

    auto* fileBox = new QGroupBox("DSP File", central);
    auto* fileLayout = new QVBoxLayout(fileBox);
    PanelFile = new QFrame(fileBox);
    PanelFile->setObjectName("PanelFile");
    PanelFile->setToolTip("Click to select file");
    static_cast<QFrame*>(PanelFile)->setFrameShape(QFrame::Panel);
    auto* panelFileLayout = new QVBoxLayout(PanelFile);
    LabelFile = new QLabel(flasher::NoFileText, PanelFile);
    panelFileLayout->addWidget(LabelFile);
    PanelFile->installEventFilter(this);
    LabelFile->installEventFilter(this);
    fileLayout->addWidget(PanelFile);
    layout->addWidget(fileBox);

    PanelFlashDsp = new QFrame(central);
    PanelFlashDsp->setObjectName("PanelFlashDsp");
    auto* flashLayout = new QVBoxLayout(PanelFlashDsp);
    SpeedButtonFlashDsp = new QPushButton("Flash DSP", PanelFlashDsp);
    SpeedButtonFlashDsp->setObjectName("SpeedButtonFlashDsp");
    SpeedButtonFlashDsp->setCheckable(true);
    connect(SpeedButtonFlashDsp, &QPushButton::clicked, this, &TQm48V3DspFlasherMainForm::SpeedButtonFlashDspClick);
    flashLayout->addWidget(SpeedButtonFlashDsp);
    layout->addWidget(PanelFlashDsp);

    LabelFlashing = new QLabel(flasher::FlashingDesignText, central);
    LabelFlashing->setObjectName("LabelFlashing");
    LabelFlashing->hide();
    layout->addWidget(LabelFlashing);
    PanelProgress = new QWidget(central);
    PanelProgress->setObjectName("PanelProgress");
    auto* progressLayout = new QVBoxLayout(PanelProgress);
    ProgressBar1 = new QProgressBar(PanelProgress);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, flasher::ProgressMax);
    ProgressBar1->setTextVisible(false);
    progressLayout->addWidget(ProgressBar1);
    layout->addWidget(PanelProgress);

    LabelRunNote = new QLabel(central);
    LabelRunNote->setObjectName("LabelRunNote");
    LabelRunNote->setStyleSheet("color: red; font-weight: bold;");
    LabelRunNote->setWordWrap(true);
    LabelRunNote->hide();
    layout->addWidget(LabelRunNote);

    LabelNeedsReboot = new QLabel("System Needs Rebooted", central);
    LabelNeedsReboot->setObjectName("LabelNeedsReboot");
    LabelNeedsReboot->setStyleSheet("color: red; font-weight: bold;");
    layout->addWidget(LabelNeedsReboot);
    layout->addStretch(1);  // room the window has beyond its panels stays below them all
    setCentralWidget(central);

    MenuSystem = menuBar()->addMenu("System");
    MenuSystem->setObjectName("MenuSystem");
    MenuFlashBoardIdLeds = MenuSystem->addMenu("Flash Board ID Leds");
    MenuFlashBoardIdLeds->setObjectName("MenuFlashBoardIdLeds");
    MenuSystem->addSeparator();
    MenuRestartWindows = MenuSystem->addAction("Restart Windows");
    MenuRestartWindows->setObjectName("MenuRestartWindows");
    connect(MenuRestartWindows, &QAction::triggered, this, &TQm48V3DspFlasherMainForm::MenuRestartWindowsClick);
    MenuAbout = menuBar()->addAction("About");
    MenuAbout->setObjectName("MenuAbout");
    connect(MenuAbout, &QAction::triggered, this, &TQm48V3DspFlasherMainForm::MenuAboutClick);

    Timer10 = new QTimer(this);
    Timer10->setObjectName("Timer10");
    Timer10->setInterval(static_cast<int>(flasher::FlasherTimes.TimerMs));
    connect(Timer10, &QTimer::timeout, this, &TQm48V3DspFlasherMainForm::Timer10Timer);
    ProgressTimer = new QTimer(this);
    ProgressTimer->setInterval(static_cast<int>(flasher::FlasherTimes.ProgressStepMs));
    connect(ProgressTimer, &QTimer::timeout, this, &TQm48V3DspFlasherMainForm::ProgressStep);
    // The native window is made at the size the layout asks for, not at a new widget's 640x480:
    // the first stage runs inside the first show, and a window-system event of that first size
    // that a box's loop delivers there would otherwise stretch the window for good.
    adjustSize();
}

TQm48V3DspFlasherMainForm::~TQm48V3DspFlasherMainForm()
{
    ShutdownProgram();
    if (TerminateTarget == this)
        TerminateTarget = nullptr;
}

// ---------------------------------------------------------------- start-up

void TQm48V3DspFlasherMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous() && !initDone_ && !model_.Started) {
        initDone_ = true;
        {
            // The library's load may show boxes, whose loops may bring a close.
            const NestedLoopScope scope;
            InitProgram();
        }
        QCoreApplication::postEvent(this, new QEvent(WM_FLASHER_START_AFTER_SHOW));
    }
}

void TQm48V3DspFlasherMainForm::InitProgram()
{
    ::StartLogging(false, flasher::ProgramVersion, reinterpret_cast<void*>(winId()), flasher::ProgramName, "",
                   flasher::ProgramName);
    logging_ = true;
    // Said before any card is touched, so a copy that meets none of the others is never silent.
    if (const std::string apart = platform::LocksApartNote(flasher::LocksApartUnguarded); !apart.empty())
        LogMessage(apart, 0);
    TerminateTarget = this;
    std::set_terminate(&TerminateHandler);
    model_.RestartWindowsRequested = false;
    PanelProgress->hide();
    LogPcInfo();
    for (QCheckBox* box : CheckBox)
        box->setChecked(false);
    model_.NeedsReboot = false;
    LogMessage("---- Creating Card Class", 0);
    model_.CreateCards(places_);
    BuildLedMenu();
    model_.RefreshBusy = false;
    model_.Options = flasher::rxv2options{};
    flasher::LoadFlasherSettings(model_.Options);
    RefreshDisplay();
    // The saved corner is the frame's, as the clean-up takes it, brought onto the screen; placed
    // once the texts that size the window are in.
    PlaceWindowFrame(*this, model_.Options.MainScreenPosX, model_.Options.MainScreenPosY);
    Timer10->start();
    ProgressTimer->start();
}

void TQm48V3DspFlasherMainForm::BuildLedMenu()
{
    MenuFlashBoardIdLeds->clear();
    for (int i = 0; i < flasher::FlasherRows; ++i) {
        QAction* item = MenuFlashBoardIdLeds->addAction(QString("Card %1").arg(i + 1));
        item->setObjectName(QString("SubMenuFlashLedStream%1").arg(i));
        item->setData(i);
        connect(item, &QAction::triggered, this, [this, i] { FlashLedCardClick(i); });
        SubMenuFlashLedStream[i] = item;
    }
}

void TQm48V3DspFlasherMainForm::StartAfterShow()
{
    if (model_.Started || closePending_)
        return;
    {
        const NestedLoopScope scope;
        model_.StartAfterShow();
    }
    RefreshDisplay();
}

bool TQm48V3DspFlasherMainForm::event(QEvent* event)
{
    if (event->type() == WM_FLASHER_START_AFTER_SHOW) {
        StartAfterShow();
        return true;
    }
    if (event->type() == WM_FLASHER_WINDOWS_OFF) {
        OnWindowsOffMessage();
        return true;
    }
    return QMainWindow::event(event);
}

// ---------------------------------------------------------------- display

void TQm48V3DspFlasherMainForm::RefreshDisplay()
{
    if (model_.RefreshBusy || ProgramEnding.load())
        return;
    model_.RefreshBusy = true;
    const flasher::FlasherView v = model_.View();
    setWindowTitle(QString::fromStdString(v.Caption));
    LabelCardCount->setText(QString::fromStdString(v.CardCountText));
    for (int i = 0; i < flasher::FlasherRows; ++i) {
        LabelVer[i]->setVisible(v.Rows[i].Visible);
        CheckBox[i]->setVisible(v.Rows[i].Visible);
        LabelVer[i]->setText(QString::fromStdString(v.Rows[i].Label));
        CheckBox[i]->setChecked(v.Rows[i].Checked);
        CheckBox[i]->setEnabled(v.Rows[i].Enabled);
        if (SubMenuFlashLedStream[i] != nullptr)
            SubMenuFlashLedStream[i]->setVisible(v.LedItemVisible[i]);
    }
    LabelFile->setText(QString::fromStdString(v.FileText));
    PanelFlashDsp->setVisible(v.FlashPanelVisible);
    SetPanelColour(PanelFlashDsp, v.FlashPanelColour);
    SpeedButtonFlashDsp->setChecked(v.ButtonDown);
    SpeedButtonFlashDsp->setEnabled(v.ButtonEnabled);
    LabelFlashing->setVisible(v.LabelFlashingVisible);
    LabelFlashing->setText(QString::fromStdString(v.FlashingText));
    PanelProgress->setVisible(v.ProgressVisible);
    ProgressBar1->setValue(v.ProgressPosition);
    LabelRunNote->setText(QString::fromStdString(v.RunNote));
    LabelRunNote->setVisible(!v.RunNote.empty());
    LabelNeedsReboot->setVisible(v.NeedsRebootVisible);
    model_.RefreshBusy = false;
}

void TQm48V3DspFlasherMainForm::Timer10Timer()
{
    if (ProgramEnding.load() || !model_.Started)
        return;
    const bool blink = model_.CaptionBlink;
    model_.TimerTick();
    if (blink != model_.CaptionBlink)
        setWindowTitle(QString::fromStdString(model_.CaptionText()));
}

void TQm48V3DspFlasherMainForm::ProgressStep()
{
    if (!model_.View().ProgressVisible)
        return;
    model_.ProgressStep();
    ProgressBar1->setValue(model_.View().ProgressPosition);
}

void TQm48V3DspFlasherMainForm::CheckBox1Click() { RefreshDisplay(); }

// ---------------------------------------------------------------- file and flash

bool TQm48V3DspFlasherMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == PanelFile || watched == LabelFile) && event->type() == QEvent::MouseButtonRelease) {
        PanelFileClick();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TQm48V3DspFlasherMainForm::PanelFileClick()
{
    if (!model_.FileChoiceAllowed())
        return;
    const std::string folder = model_.FileStartFolder();
    ChangeDriveAndDirStd(RootDirOrCurrent());
    std::string chosen;
    bool picked = false;
    {
        const NestedLoopScope scope;
        picked = PromptOpenFile(this, folder, flasher::ImageExtension, model_.Options.DspFlashFn, chosen);
    }
    if (ProgramEnding.load())
        return;
    if (picked)
        model_.FileChosen(chosen);
    RefreshDisplay();
}

void TQm48V3DspFlasherMainForm::SpeedButtonFlashDspClick()
{
    if (closePending_) {
        RefreshDisplay();
        return;
    }
    std::string refusal;
    bool ran = false;
    {
        // The library pumps events throughout: a shut-down that comes meanwhile ends the run after
        // the card in progress, and the library is not told of it, so no wait inside a card's
        // flash gives up half-way.
        const NestedLoopScope scope;
        const UncutWorkScope uncut;
        ran = model_.RunFlash(*this, refusal);
    }
    if (!ran && !refusal.empty())
        ShowMessageBox(refusal, "DSP FLASH", BoxIcon::Error, BoxButtons::Ok);
    RefreshDisplay();
    CloseWhenFree();
}

void TQm48V3DspFlasherMainForm::RequestClose()
{
    closePending_ = true;
    if (model_.EndAfterCurrentCard())
        RefreshDisplay();   // what the end leaves undone, on the screen at once
    CloseWhenFree();
}

void TQm48V3DspFlasherMainForm::CloseWhenFree()
{
    if (!closePending_)
        return;
    // A handler of ours is still on the stack (a start-up stage, a file choice, a flash run):
    // the clean-up would free the card object under it. Its boxes have ended; look again soon.
    if (NestedLoopDepth() > 0 || model_.Running()) {
        QTimer::singleShot(CloseRetryMs, this, &TQm48V3DspFlasherMainForm::CloseWhenFree);
        return;
    }
    closePending_ = false;
    close();
}

void TQm48V3DspFlasherMainForm::ShowState()
{
    RefreshDisplay();
    QCoreApplication::processEvents();
}

void TQm48V3DspFlasherMainForm::SetBusyCursor(bool on)
{
    static bool busy = false;
    if (on && !busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (!on && busy)
        QApplication::restoreOverrideCursor();
    busy = on;
}

void TQm48V3DspFlasherMainForm::ShowFlashFailed(const std::string& text)
{
    ShowMessageBox(text, "", BoxIcon::None, BoxButtons::Ok);
}

void TQm48V3DspFlasherMainForm::TellEnding(const std::string& text)
{
    // The log has it too; a service manager's stop or a session's end has no one at the screen,
    // and its journal gets the line. The window has said it since the close.
    std::fprintf(stderr, "%s\n", text.c_str());
}

void TQm48V3DspFlasherMainForm::Chime()
{
    if (Speaker == nullptr)
        Speaker = new moxspeakerclass();
    Speaker->Chime();
}

// ---------------------------------------------------------------- LEDs, About, restart, close

void TQm48V3DspFlasherMainForm::FlashLedCardClick(int card) { model_.FlashLedCardClick(card); }

void TQm48V3DspFlasherMainForm::MenuAboutClick()
{
    TMoxBorAboutBoxForm about(this);
    about.ShowAbout(flasher::ProgramName, flasher::ProgramVersion, flasher::ProgramComment, RootDirOrCurrent(),
                    flasher::ProgramName);
}

void TQm48V3DspFlasherMainForm::MenuRestartWindowsClick()
{
    if (model_.RequestRestart())
        QCoreApplication::postEvent(this, new QEvent(WM_FLASHER_WINDOWS_OFF));
    else
        RefreshDisplay();   // the refusal, on the screen
}

void TQm48V3DspFlasherMainForm::OnWindowsOffMessage()
{
    if (!model_.TakeRestartRequest())
        return;
    // Without the operator's leave the machine stays on while the program still ends: said
    // while a box can still be shown, before the clean-up.
    if (!platform::CurrentPowerControl().Allowed()) {
        const NestedLoopScope scope;
        ShowMessageBox(flasher::MsgRestartNotAllowed, "Restart Windows", BoxIcon::Warning, BoxButtons::Ok);
    }
    // Asked for before the log ends, so whether it was carried out is in the log.
    ShutdownProgram([] {
        winoffclass off;
        off.RestartWindows();
    });
    close();
}

void TQm48V3DspFlasherMainForm::ShutdownProgram(const std::function<void()>& beforeLogEnds)
{
    // From the window system, where the frame really is; where it was placed while not shown.
    QPoint corner(model_.Options.MainScreenPosX, model_.Options.MainScreenPosY);
    WindowFrameCorner(*this, corner);
    const bool ended = model_.ShutdownProgram(corner.x(), corner.y());
    if (beforeLogEnds)
        beforeLogEnds();
    if (ended && logging_) {
        ::EndLogging(false);
        logging_ = false;
    }
}

void TQm48V3DspFlasherMainForm::closeEvent(QCloseEvent* event)
{
    if (model_.Running()) {
        // The card in progress must not be cut: the window closes once it is flashed.
        if (!closePending_)
            LogMessage("Window closed during a DSP flash run", 0);
        event->ignore();
        RequestClose();
        return;
    }
    ShutdownProgram();
    event->accept();
    QCoreApplication::quit();
}
