#include "app/windows/tgtcalcdialogdlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

#include "app/core/progqm48class.h"
#include "app/core/qm48v3host.h"
#include "app/core/serveroptionclass.h"
#include "app/windows/tgtcalcchpropertiesform.h"
#include "app/windows/tgtcalcchresultsform.h"
#include "app/windows/tgtcalcgetavgdialogdlg.h"
#include "app/core/programglobals.h"
#include "common/core/fileutil.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "common/gui/moxborprompts.h"
#include "common/gui/nestedloop.h"
#include "common/gui/savewindowimage.h"

TGTCalcDialogDlg* GTCalcDialog = nullptr;

namespace {

constexpr int ContainerStep = 172;
constexpr int ContainerWidth = 170;
constexpr int ButtonColumnLeft = 262;
constexpr int ReadingPromptOffset = 50;

QPushButton* Button(QWidget* parent, const char* name, const char* caption, const QRect& place)
{
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(place);
    return b;
}

QWidget* ColouredPanel(QWidget* parent, const char* name, int top)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setGeometry(ButtonColumnLeft, top, 110, 34);
    panel->setAutoFillBackground(true);
    return panel;
}

void SetBackColor(QWidget* w, GTColor color)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, GTQColor(color));
    w->setPalette(p);
}

void MakeRootDirCurrent()
{
    if (RootDir[0] != '\0')
        ChangeDriveAndDir(RootDir);
}

}  // namespace

QColor GTQColor(GTColor color)
{
    switch (color) {
    case GTColor::Red: return QColor(255, 0, 0);
    case GTColor::Green: return QColor(0, 128, 0);
    case GTColor::Lime: return QColor(0, 255, 0);
    case GTColor::Yellow: return QColor(255, 255, 0);
    }
    return QColor();
}

TGTCalcDialogDlg::TGTCalcDialogDlg(QWidget* owner, GTCardAccess& cards, GTCalcInfo& program, GTCalcTiming timing)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), timing_(timing),
      session_(std::make_unique<GTCalcSession>(cards, program, *this, GTCalcClock::System(), DeveloperMode.load()))
{
    setObjectName(QStringLiteral("GTCalcDialogDlg"));
    setWindowTitle(QString::fromLatin1(GTCalcSession::CaptionText));

    ButtonSave = Button(this, "ButtonSave", "Save", {5, 4, 70, 24});
    ButtonSave->setToolTip(QStringLiteral("Save Setup and Results"));
    ButtonReset = Button(this, "ButtonReset", "Reset", {80, 4, 70, 24});
    ButtonReset->setToolTip(QStringLiteral("Reset values to original values"));
    ButtonHardcopy = Button(this, "ButtonHardcopy", "Hardcopy", {155, 4, 70, 24});
    ButtonHardcopy->setToolTip(QStringLiteral("Make Hardcopy of Screen"));
    ButtonDefaults = Button(this, "ButtonDefaults", "Defauts", {230, 4, 70, 24});
    ButtonDefaults->setToolTip(QStringLiteral("Set Default Values"));

    GroupBoxChannelProperties = new QGroupBox(QStringLiteral("Channel Properties"), this);
    GroupBoxChannelProperties->setObjectName(QStringLiteral("GroupBoxChannelProperties"));
    GroupBoxChannelProperties->setGeometry(5, 34, 4 * ContainerStep + 12, 240);
    CheckBoxControlAll = new QCheckBox(QStringLiteral("Control All Enabled Channels"), GroupBoxChannelProperties);
    CheckBoxControlAll->setObjectName(QStringLiteral("CheckBoxControlAll"));
    CheckBoxControlAll->setGeometry(8, 18, 250, 20);
    GroupBoxResults = new QGroupBox(QStringLiteral("Calculation Results"), this);
    GroupBoxResults->setObjectName(QStringLiteral("GroupBoxResults"));
    GroupBoxResults->setGeometry(5, 490, 4 * ContainerStep + 12, 140);
    for (int c = 0; c < GTChannelCount; ++c) {
        const QString caption = QStringLiteral("No Receiver Ch %1").arg(c + 1);
        PanelProperties[c] = new QGroupBox(caption, GroupBoxChannelProperties);
        PanelProperties[c]->setObjectName(QStringLiteral("PanelProperties%1").arg(c + 1));
        PanelProperties[c]->setGeometry(6 + c * ContainerStep, 42, ContainerWidth, 192);
        PanelResults[c] = new QGroupBox(caption, GroupBoxResults);
        PanelResults[c]->setObjectName(QStringLiteral("PanelResults%1").arg(c + 1));
        PanelResults[c]->setGeometry(6 + c * ContainerStep, 18, ContainerWidth, 116);
    }

    GroupBoxSolar = new QGroupBox(QStringLiteral("NOAA Solar Flux Density"), this);
    GroupBoxSolar->setObjectName(QStringLiteral("GroupBoxSolar"));
    GroupBoxSolar->setGeometry(5, 280, 250, 204);
    auto* updated = new QLabel(QStringLiteral("Updated at"), GroupBoxSolar);
    updated->setGeometry(8, 18, 70, 18);
    LabelUpdatedAt = new QLabel(GroupBoxSolar);
    LabelUpdatedAt->setObjectName(QStringLiteral("LabelUpdatedAt"));
    LabelUpdatedAt->setGeometry(80, 18, 165, 18);
    auto* freqHead = new QLabel(QStringLiteral("Freq (MHz)"), GroupBoxSolar);
    freqHead->setGeometry(20, 40, 90, 18);
    auto* fluxHead = new QLabel(QStringLiteral("Flux"), GroupBoxSolar);
    fluxHead->setGeometry(130, 40, 90, 18);
    for (int k = 0; k < SolarFluxReadingCount; ++k) {
        PanelSolarFreq[k] = Button(GroupBoxSolar, "", "", {20, 60 + k * 23, 90, 21});
        PanelSolarFreq[k]->setObjectName(QStringLiteral("PanelSolarFreq%1").arg(k + 1));
        PanelSolarFlux[k] = Button(GroupBoxSolar, "", "", {130, 60 + k * 23, 90, 21});
        PanelSolarFlux[k]->setObjectName(QStringLiteral("PanelSolarFlux%1").arg(k + 1));
        connect(PanelSolarFreq[k], &QPushButton::clicked, this, [this, k] {
            SetPromptPoint(PanelSolarFreq[k]);
            session_->EditSolarFreq(k);
            RefreshGTCalc();
        });
        connect(PanelSolarFlux[k], &QPushButton::clicked, this, [this, k] {
            SetPromptPoint(PanelSolarFlux[k]);
            session_->EditSolarFlux(k);
            RefreshGTCalc();
        });
    }

    PanelStartTest = ColouredPanel(this, "PanelStartTest", 290);
    SpeedButtonStartTest = Button(PanelStartTest, "SpeedButtonStartTest", "Start Test", {5, 5, 100, 24});
    PanelHotSky = ColouredPanel(this, "PanelHotSky", 330);
    SpeedButtonHotSky = Button(PanelHotSky, "SpeedButtonHotSky", "Hot Sky", {5, 5, 100, 24});
    PanelColdSky = ColouredPanel(this, "PanelColdSky", 370);
    SpeedButtonColdSky = Button(PanelColdSky, "SpeedButtonColdSky", "Cold Sky", {5, 5, 100, 24});
    // One exclusive group in which all may be up: each releases the others when pressed.
    for (QPushButton* b : {SpeedButtonStartTest, SpeedButtonHotSky, SpeedButtonColdSky})
        b->setCheckable(true);
    PanelCalculate = ColouredPanel(this, "PanelCalculate", 410);
    ButtonCalculate = Button(PanelCalculate, "ButtonCalculate", "Calculate Results", {5, 5, 100, 24});

    ButtonFinished = Button(this, "ButtonFinished", "Finished", {5, 636, 80, 26});
    ButtonCancel = Button(this, "ButtonCancel", "Cancel", {90, 636, 80, 26});
    resize(4 * ContainerStep + 22, 668);

    connect(ButtonSave, &QPushButton::clicked, this, &TGTCalcDialogDlg::ButtonSaveClick);
    connect(ButtonReset, &QPushButton::clicked, this, &TGTCalcDialogDlg::ButtonResetClick);
    connect(ButtonHardcopy, &QPushButton::clicked, this, &TGTCalcDialogDlg::ButtonHardcopyClick);
    connect(ButtonDefaults, &QPushButton::clicked, this, &TGTCalcDialogDlg::ButtonDefaultsClick);
    connect(CheckBoxControlAll, &QCheckBox::clicked, this, &TGTCalcDialogDlg::CheckBoxControlAllClick);
    connect(SpeedButtonStartTest, &QPushButton::clicked, this, &TGTCalcDialogDlg::SpeedButtonStartTestClick);
    connect(SpeedButtonHotSky, &QPushButton::clicked, this, &TGTCalcDialogDlg::SpeedButtonHotSkyClick);
    connect(SpeedButtonColdSky, &QPushButton::clicked, this, &TGTCalcDialogDlg::SpeedButtonColdSkyClick);
    connect(ButtonCalculate, &QPushButton::clicked, this, &TGTCalcDialogDlg::ButtonCalculateClick);
    connect(ButtonFinished, &QPushButton::clicked, this, &TGTCalcDialogDlg::ButtonFinishedClick);
    connect(ButtonCancel, &QPushButton::clicked, this, &TGTCalcDialogDlg::CancelBtnClick);
}

TGTCalcDialogDlg::~TGTCalcDialogDlg() { FreePanels(); }

QPoint TGTCalcDialogDlg::PromptPointOf(QWidget* field) const
{
    return field->mapToGlobal(QPoint(field->width(), field->height() - 15));
}

bool TGTCalcDialogDlg::Prompt(const std::string& caption, std::string& text, const std::string& prompt)
{
    NestedLoopScope scope;
    const bool accepted = PromptInputAt(promptPoint_.x(), promptPoint_.y(), caption, text, prompt);
    return accepted && !ProgramEnding.load();
}

void TGTCalcDialogDlg::RunGTCalc()
{
    ExecModal(*this);
    session_->FinishGTCalc(ProgramEnding.load());
    FreePanels();
}

void TGTCalcDialogDlg::FreePanels()
{
    for (auto& panel : ResultsPanels) {
        delete panel;
        panel = nullptr;
    }
    for (auto& panel : PropertiesPanels) {
        delete panel;
        panel = nullptr;
    }
}

void TGTCalcDialogDlg::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    if (e->spontaneous() || session_->Shown())
        return;
    StartGTCalc();
    refreshing_ = false;
    session_->MarkShown();
    for (int c = 0; c < session_->ChannelCount(); ++c) {
        ResultsPanels[c]->FirstShow();
        PropertiesPanels[c]->FirstShow();
    }
    RefreshGTCalc();
}

void TGTCalcDialogDlg::StartGTCalc()
{
    const bool developer = session_->DeveloperMode();
    ButtonCancel->setVisible(developer);
    ButtonDefaults->setVisible(developer);
    ButtonReset->setText(developer ? QStringLiteral("Reset") : QStringLiteral("Recall"));
    for (int c = 0; c < session_->ChannelCount(); ++c) {
        ResultsPanels[c] = new TGTCalcChResultsForm(PanelResults[c], *session_, c);
        PropertiesPanels[c] = new TGTCalcChPropertiesForm(PanelProperties[c], *this, *session_, c);
        ResultsPanels[c]->show();
        PropertiesPanels[c]->show();
    }
    // Only the columns of the channels present.
    const int areaLeft = GroupBoxChannelProperties->x();
    const int n = session_->ChannelCount();
    int width;
    if (n <= 2)
        width = areaLeft + PanelProperties[2]->x();
    else if (n == 3)
        width = areaLeft + PanelProperties[3]->x();
    else
        width = PanelProperties[3]->geometry().right() + 1 + PanelProperties[0]->x() + areaLeft;
    setFixedWidth(width + 10);
    session_->StartGTCalc();
}

void TGTCalcDialogDlg::TimerRefreshGTCalc()
{
    if (session_->Shown() && !ProgramEnding.load())
        RefreshGTCalc();
}

void TGTCalcDialogDlg::RefreshGTCalc()
{
    if (refreshing_ || !session_->Shown() || ProgramEnding.load() || SpeedButtonHotSky->isChecked() ||
        SpeedButtonColdSky->isChecked())
        return;
    refreshing_ = true;
    GTCalcSession& s = *session_;
    setWindowTitle(QString::fromStdString(s.Caption()));
    for (int c = 0; c < s.ChannelCount(); ++c) {
        if (PropertiesPanels[c] != nullptr)
            PropertiesPanels[c]->RefreshPanel();
        if (ResultsPanels[c] != nullptr)
            ResultsPanels[c]->RefreshPanel();
    }
    LabelUpdatedAt->setText(QString::fromStdString(s.UpdatedAtText()));
    for (int k = 0; k < SolarFluxReadingCount; ++k) {
        PanelSolarFreq[k]->setText(QString::fromStdString(s.SolarFreqText(k)));
        PanelSolarFlux[k]->setText(QString::fromStdString(s.SolarFluxText(k)));
    }
    CheckBoxControlAll->setChecked(s.Work().ControlAllChannels);
    if (s.RefreshFlags())
        SpeedButtonStartTest->setChecked(false);
    const GTButtonColors colors = s.Colors(SpeedButtonStartTest->isChecked());
    SetBackColor(PanelCalculate, colors.Calculate);
    SetBackColor(PanelHotSky, colors.HotSky);
    SetBackColor(PanelColdSky, colors.ColdSky);
    SetBackColor(PanelStartTest, colors.StartTest);
    refreshing_ = false;
}

void TGTCalcDialogDlg::CheckBoxControlAllClick()
{
    if (refreshing_ || !session_->Shown() || ProgramEnding.load())
        return;
    session_->SetControlAllChannels(CheckBoxControlAll->isChecked());
    RefreshGTCalc();
}

bool TGTCalcDialogDlg::RunReading(bool cold)
{
    QPushButton* button = cold ? SpeedButtonColdSky : SpeedButtonHotSky;
    (cold ? SpeedButtonHotSky : SpeedButtonColdSky)->setChecked(false);
    button->setChecked(true);
    // Each reading gets its own dialog; all of them go with this one.
    averaging_ = new TGTCalcGetAvgDialogDlg(this, *session_, timing_);
    const int top = y() + GroupBoxSolar->y() + ReadingPromptOffset;
    const int left = x() + GroupBoxChannelProperties->x() + PanelProperties[2]->x() + ReadingPromptOffset;
    const bool done = averaging_->RunAveraging(top, left, cold);
    // A shut-down ended the run: nothing here may touch the radios or the record any more.
    if (ProgramEnding.load())
        return false;
    if (done)
        session_->ApplyReading(averaging_->Averager());
    session_->EndReading();
    button->setChecked(false);
    return true;
}

void TGTCalcDialogDlg::SpeedButtonHotSkyClick()
{
    if (!SpeedButtonHotSky->isChecked() || ProgramEnding.load())
        return;
    if (RunReading(false))
        RefreshGTCalc();
}

void TGTCalcDialogDlg::SpeedButtonColdSkyClick()
{
    if (!SpeedButtonColdSky->isChecked() || ProgramEnding.load())
        return;
    if (RunReading(true))
        RefreshGTCalc();
}

void TGTCalcDialogDlg::SpeedButtonStartTestClick()
{
    if (ProgramEnding.load())
        return;
    SpeedButtonStartTest->setChecked(true);
    session_->BeginStartTest();
    RefreshGTCalc();
    if (!RunReading(false))
        return;
    RefreshGTCalc();
    if (!RunReading(true))
        return;
    RefreshGTCalc();
    SpeedButtonStartTest->setChecked(false);
    RefreshGTCalc();
}

void TGTCalcDialogDlg::ButtonCalculateClick()
{
    session_->CalculateResults();
    RefreshGTCalc();
}

void TGTCalcDialogDlg::ButtonSaveClick() { session_->Save(); }

void TGTCalcDialogDlg::ButtonHardcopyClick()
{
    const bool bmp = ServerOptions != nullptr && ServerOptions->srvoptinfo.HardcopyFileTypeBmp;
    const QRect frame = frameGeometry();
    QImage bitmap;
    SaveWindowImage(this, bitmap, frame.height(), frame.width(), !bmp, session_->HardcopyPath());
    SpeakerClick();
    MakeRootDirCurrent();
}

void TGTCalcDialogDlg::ButtonResetClick()
{
    session_->Recall();
    RefreshGTCalc();
}

void TGTCalcDialogDlg::ButtonDefaultsClick()
{
    session_->Defaults();
    RefreshGTCalc();
}

void TGTCalcDialogDlg::ButtonFinishedClick()
{
    session_->FinishedClick();
    accept();
}

void TGTCalcDialogDlg::CancelBtnClick()
{
    session_->CancelBtnClick();
    if (isVisible())
        QDialog::reject();
}

void TGTCalcDialogDlg::reject()
{
    if (session_->DeveloperMode())
        CancelBtnClick();
}

// ---------------------------------------------------------------- the main window's hooks

bool GTCalcDialogOpen() { return GTCalcDialog != nullptr; }

void GTCalcDialogToFront()
{
    if (GTCalcDialog != nullptr) {
        GTCalcDialog->raise();
        GTCalcDialog->activateWindow();
    }
}

void RunGTCalcDialog(QWidget* owner)
{
    if (GTCalcDialog != nullptr || CardClass == nullptr || ProgramEnding.load())
        return;
    CardClassGTAccess cards(*CardClass);
    TGTCalcDialogDlg dialog(owner, cards, RxOptions.GTCalcInfo);
    GTCalcDialog = &dialog;
    dialog.RunGTCalc();
    GTCalcDialog = nullptr;
}

void CancelGTCalcDialog()
{
    if (GTCalcDialog != nullptr)
        GTCalcDialog->CancelBtnClick();
}

void RefreshGTCalcDialog()
{
    if (GTCalcDialog != nullptr)
        GTCalcDialog->TimerRefreshGTCalc();
}
