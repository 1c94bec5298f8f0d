/*
 * Builds the G/T dialog's fixed layout in the constructor, with an empty container for every
 * possible channel. Only on the first non-spontaneous show does it create the per-channel
 * properties and results panels, size the columns and centre the window. Each control's click
 * calls a GTCalcSession method and is usually followed by RefreshGTCalc, which pulls every text,
 * check state and panel colour back from the session. As the session's notice and reading host,
 * the dialog opens prompts at the point the last clicked field set, and runs a new averaging
 * dialog for each reading. RunGTCalc runs it modally, then has the session finish and frees the
 * panels, while a global pointer lets the main window reach the open dialog.
 */
#include "app/windows/tgtcalcdialogdlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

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
#include "common/gui/windowsystem.h"

// Set only for the length of RunGTCalcDialog's modal run and cleared when it returns; every hook
// at the end tests it for null first.
TGTCalcDialogDlg* GTCalcDialog = nullptr;

namespace {

// Pixels added when placing the averaging dialog, both below the solar area's top and to the right
// of where the third channel column starts.
constexpr int ReadingPromptOffset = 50;
// Spacing between channel columns in both areas; CollectReading adds the same value to find the
// third column's left edge, so the two uses must agree.
constexpr int ColumnSpacing = 2;

QPushButton* Button(QWidget* parent, const char* name, const char* caption)
{
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// A coloured panel around one of the reading buttons.
QWidget* ColouredPanel(QWidget* parent, const char* name, QPushButton*& button, const char* buttonName,
                       const char* caption)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(QString::fromLatin1(name));
    // Without background filling, the Window colour that SetBackColor sets would not be painted
    // behind the button.
    panel->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(4, 3, 4, 3);
    // The button goes back through the reference, so the dialog keeps both the panel for its
    // colour and the button for clicks and check state.
    button = Button(panel, buttonName, caption);
    layout->addWidget(button);
    return panel;
}

// A solar reading's field, wide enough for the widest text it shows.
QPushButton* SolarField(QWidget* parent, const QString& name, const char* widest)
{
    auto* field = new QPushButton(parent);
    field->setObjectName(name);
    MakeRoomFor(field, QString::fromLatin1(widest));
    return field;
}

void SetBackColor(QWidget* w, GTColor color)
{
    // Only the Window role of a copy of the palette changes before it is set back, so the widget's
    // other colours stay as they were.
    QPalette p = w->palette();
    p.setColor(QPalette::Window, GTQColor(color));
    w->setPalette(p);
}

void MakeRootDirCurrent()
{
    // The directory changes only when RootDir holds a path; otherwise the current directory stays
    // as it is.
    if (RootDir[0] != '\0')
        ChangeDriveAndDir(RootDir);
}

}  // namespace

void MakeRoomFor(QPushButton* field, const QString& widest)
{
    // Measures by briefly showing the widest text, taking the size hint's width as the minimum,
    // then restoring the old text. A flux field measured with "88888.8" keeps that width when it
    // later shows a shorter value.
    const QString text = field->text();
    field->setText(widest);
    field->setMinimumWidth(field->sizeHint().width());
    field->setText(text);
}

GTChannelContainer::GTChannelContainer(QWidget* parent, const QString& name, int channel) : QFrame(parent)
{
    setObjectName(name);
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    // Channels are captioned one-based: channel 0 reads "No Receiver Ch 1".
    LabelCaption = new QLabel(QStringLiteral("No Receiver Ch %1").arg(channel + 1), this);
    LabelCaption->setObjectName(QStringLiteral("LabelCaption"));
    LabelCaption->setAlignment(Qt::AlignCenter);
    layout->addWidget(LabelCaption);
}

void GTChannelContainer::Fill(QWidget* panel)
{
    // The caption is hidden rather than removed, and the panel takes the next place in the same
    // vertical layout.
    LabelCaption->hide();
    layout()->addWidget(panel);
    panel->show();   // a child made after its window was shown stays hidden until told
}

QColor GTQColor(GTColor color)
{
    // Each of the four GTColor values maps to a fixed RGB; any other value falls through to a
    // default, invalid QColor.
    switch (color) {
    case GTColor::Red: return QColor(255, 0, 0);
    case GTColor::Green: return QColor(0, 128, 0);
    case GTColor::Lime: return QColor(0, 255, 0);
    case GTColor::Yellow: return QColor(255, 255, 0);
    }
    return QColor();
}

// Lays out only the fixed parts: the button bar, the properties and results areas, the solar
// table, the reading buttons and Finished/Cancel. The session is created here with the system
// clock and the global developer flag; the channel panels wait for the first show.
TGTCalcDialogDlg::TGTCalcDialogDlg(QWidget* owner, GTCardAccess& cards, GTCalcInfo& program, GTCalcTiming timing)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      timing_(timing),
      session_(std::make_unique<GTCalcSession>(cards, program, *this, GTCalcClock::System(), DeveloperMode.load()))
{
    setObjectName(QStringLiteral("GTCalcDialogDlg"));
    setWindowTitle(QString::fromLatin1(GTCalcSession::CaptionText));

    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(4, 4, 4, 4);
    top->setSpacing(4);
    // The dialog takes the size of what it shows: the columns of the channels present.
    top->setSizeConstraint(QLayout::SetFixedSize);

    auto* bar = new QHBoxLayout();
    ButtonSave = Button(this, "ButtonSave", "Save");
    ButtonSave->setToolTip(QStringLiteral("Save Setup and Results"));
    ButtonReset = Button(this, "ButtonReset", "Reset");
    ButtonReset->setToolTip(QStringLiteral("Reset values to original values"));
    ButtonHardcopy = Button(this, "ButtonHardcopy", "Hardcopy");
    ButtonHardcopy->setToolTip(QStringLiteral("Make Hardcopy of Screen"));
    ButtonDefaults = Button(this, "ButtonDefaults", "Defauts");
    ButtonDefaults->setToolTip(QStringLiteral("Set Default Values"));
    for (QPushButton* b : {ButtonSave, ButtonReset, ButtonHardcopy, ButtonDefaults})
        bar->addWidget(b);
    bar->addStretch(1);
    top->addLayout(bar);

    GroupBoxChannelProperties = new QGroupBox(QStringLiteral("Channel Properties"), this);
    GroupBoxChannelProperties->setObjectName(QStringLiteral("GroupBoxChannelProperties"));
    auto* properties = new QVBoxLayout(GroupBoxChannelProperties);
    properties->setContentsMargins(2, 2, 2, 2);
    properties->setSpacing(2);
    CheckBoxControlAll = new QCheckBox(QStringLiteral("Control All Enabled Channels"), GroupBoxChannelProperties);
    CheckBoxControlAll->setObjectName(QStringLiteral("CheckBoxControlAll"));
    properties->addWidget(CheckBoxControlAll);
    auto* propertyColumns = new QHBoxLayout();
    propertyColumns->setSpacing(ColumnSpacing);
    properties->addLayout(propertyColumns);
    GroupBoxResults = new QGroupBox(QStringLiteral("Calculation Results"), this);
    GroupBoxResults->setObjectName(QStringLiteral("GroupBoxResults"));
    auto* resultColumns = new QHBoxLayout(GroupBoxResults);
    resultColumns->setContentsMargins(2, 2, 2, 2);
    resultColumns->setSpacing(ColumnSpacing);
    // A container for every possible channel, not only those present; StartGTCalc later hides the
    // ones beyond the shown count.
    for (int c = 0; c < GTChannelCount; ++c) {
        PanelProperties[c] =
            new GTChannelContainer(GroupBoxChannelProperties, QStringLiteral("PanelProperties%1").arg(c + 1), c);
        propertyColumns->addWidget(PanelProperties[c]);
        PanelResults[c] = new GTChannelContainer(GroupBoxResults, QStringLiteral("PanelResults%1").arg(c + 1), c);
        resultColumns->addWidget(PanelResults[c]);
    }
    propertyColumns->addStretch(1);
    resultColumns->addStretch(1);
    top->addWidget(GroupBoxChannelProperties);

    auto* middle = new QHBoxLayout();
    middle->setSpacing(6);
    GroupBoxSolar = new QGroupBox(QStringLiteral("NOAA Solar Flux Density"), this);
    GroupBoxSolar->setObjectName(QStringLiteral("GroupBoxSolar"));
    auto* solar = new QGridLayout(GroupBoxSolar);
    solar->setContentsMargins(6, 2, 6, 4);
    solar->setHorizontalSpacing(8);
    solar->setVerticalSpacing(2);
    solar->addWidget(new QLabel(QStringLiteral("Updated at"), GroupBoxSolar), 0, 0);
    LabelUpdatedAt = new QLabel(GroupBoxSolar);
    LabelUpdatedAt->setObjectName(QStringLiteral("LabelUpdatedAt"));
    // The widest time of year with its year.
    LabelUpdatedAt->setMinimumWidth(
        LabelUpdatedAt->fontMetrics().horizontalAdvance(QStringLiteral("888:88:88:88.888  8888")) + 4);
    solar->addWidget(LabelUpdatedAt, 0, 1, 1, 4);
    // Readings 1 to 3 and 4 to 6 side by side, each half top to bottom: the dialog then fits an
    // 800 x 600 screen whole, with its bottom bar on it.
    constexpr int HalfRows = SolarFluxReadingCount / 2;
    for (int half = 0; half < 2; ++half) {
        solar->addWidget(new QLabel(QStringLiteral("Freq (MHz)"), GroupBoxSolar), 1, 1 + 2 * half);
        solar->addWidget(new QLabel(QStringLiteral("Flux"), GroupBoxSolar), 1, 2 + 2 * half);
    }
    for (int k = 0; k < SolarFluxReadingCount; ++k) {
        PanelSolarFreq[k] = SolarField(GroupBoxSolar, QStringLiteral("PanelSolarFreq%1").arg(k + 1), "888888");
        PanelSolarFlux[k] = SolarField(GroupBoxSolar, QStringLiteral("PanelSolarFlux%1").arg(k + 1), "88888.8");
        // Reading k goes to row 2 + k mod HalfRows, and to the left or right pair of columns by k
        // / HalfRows. With six readings, k = 4 lands in row 3, with its frequency in column 3 and
        // its flux in column 4.
        const int row = 2 + k % HalfRows;
        const int column = 1 + 2 * (k / HalfRows);
        solar->addWidget(PanelSolarFreq[k], row, column);
        solar->addWidget(PanelSolarFlux[k], row, column + 1);
        // The field becomes the prompt point before the session edits it, so any prompt the edit
        // raises opens beside that field. k is captured by value, so each lambda keeps its own
        // index.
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
    middle->addWidget(GroupBoxSolar);

    auto* readings = new QVBoxLayout();
    readings->setSpacing(3);
    PanelStartTest = ColouredPanel(this, "PanelStartTest", SpeedButtonStartTest, "SpeedButtonStartTest", "Start Test");
    PanelHotSky = ColouredPanel(this, "PanelHotSky", SpeedButtonHotSky, "SpeedButtonHotSky", "Hot Sky");
    PanelColdSky = ColouredPanel(this, "PanelColdSky", SpeedButtonColdSky, "SpeedButtonColdSky", "Cold Sky");
    PanelCalculate = ColouredPanel(this, "PanelCalculate", ButtonCalculate, "ButtonCalculate", "Calculate Results");
    for (QWidget* panel : {PanelStartTest, PanelHotSky, PanelColdSky, PanelCalculate})
        readings->addWidget(panel);
    readings->addStretch(1);
    // One exclusive group in which all may be up: each releases the others when pressed.
    for (QPushButton* b : {SpeedButtonStartTest, SpeedButtonHotSky, SpeedButtonColdSky})
        b->setCheckable(true);
    middle->addLayout(readings);
    middle->addStretch(1);
    top->addLayout(middle);
    // The results area is added only after the solar and reading row, so it sits below the reading
    // buttons even though it was created earlier.
    top->addWidget(GroupBoxResults);

    auto* bottom = new QHBoxLayout();
    ButtonFinished = Button(this, "ButtonFinished", "Finished");
    ButtonCancel = Button(this, "ButtonCancel", "Cancel");
    bottom->addWidget(ButtonFinished);
    bottom->addWidget(ButtonCancel);
    bottom->addStretch(1);
    top->addLayout(bottom);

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

// FreePanels nulls each pointer it deletes, so running it again after RunGTCalc has already freed
// the panels deletes nothing twice.
TGTCalcDialogDlg::~TGTCalcDialogDlg() { FreePanels(); }

QPoint TGTCalcDialogDlg::PromptPointOf(QWidget* field) const
{
    // The point is mapped to screen coordinates because the prompt opens as a separate window.
    return field->mapToGlobal(QPoint(field->width(), field->height() - 15));
}

bool TGTCalcDialogDlg::Prompt(const std::string& caption, std::string& text, const std::string& prompt)
{
    NestedLoopScope scope;
    const bool accepted = PromptInputAt(promptPoint_.x(), promptPoint_.y(), caption, text, prompt);
    // An accepted prompt still counts as declined if the program began ending meanwhile, so the
    // session applies no edit during shut-down.
    return accepted && !ProgramEnding.load();
}

void TGTCalcDialogDlg::RunGTCalc()
{
    // Blocks until the dialog closes. Only then does the session finish, told whether the program
    // is ending, and the panels are deleted last.
    ExecModal(*this);
    session_->FinishGTCalc(ProgramEnding.load());
    FreePanels();
}

void TGTCalcDialogDlg::FreePanels()
{
    // Each slot is nulled after deletion, which RefreshGTCalc's null checks and a repeated
    // FreePanels rely on.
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
    // Only the first show that the program itself makes starts the run. A spontaneous show from
    // the window system, and any show after MarkShown, returns at once.
    if (e->spontaneous() || session_->Shown())
        return;
    // Order matters: StartGTCalc creates the panels before the session counts as shown, and every
    // panel is marked shown before the single RefreshGTCalc fills them all.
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
    // Developer mode shows Cancel and Defaults and labels the reset button Reset. Otherwise both
    // are hidden and the button reads Recall, though its click calls the session's Recall either
    // way.
    const bool developer = session_->DeveloperMode();
    ButtonCancel->setVisible(developer);
    ButtonDefaults->setVisible(developer);
    ButtonReset->setText(developer ? QStringLiteral("Reset") : QStringLiteral("Recall"));
    const int n = session_->ChannelCount();
    for (int c = 0; c < n; ++c) {
        // Each panel is parented to its channel's container, whose Fill then shows it in place of
        // the caption.
        ResultsPanels[c] = new TGTCalcChResultsForm(PanelResults[c], *session_, c);
        PropertiesPanels[c] = new TGTCalcChPropertiesForm(PanelProperties[c], *this, *session_, c);
        PanelResults[c]->Fill(ResultsPanels[c]);
        PanelProperties[c]->Fill(PropertiesPanels[c]);
    }
    // The columns of the channels present, two at least (room for the solar area and the reading
    // buttons), all as wide as the widest, so a channel's properties and results line up.
    const int shown = std::max(2, n);
    int column = 0;
    for (int c = 0; c < shown; ++c)
        column = std::max({column, PanelProperties[c]->sizeHint().width(), PanelResults[c]->sizeHint().width()});
    for (int c = 0; c < GTChannelCount; ++c) {
        PanelProperties[c]->setVisible(c < shown);
        PanelResults[c]->setVisible(c < shown);
        PanelProperties[c]->setMinimumWidth(column);
        PanelResults[c]->setMinimumWidth(column);
    }
    // The panels came in after Qt placed the dialog: take the new size at once and centre the
    // frame, title bar included, on the screen.
    for (QGroupBox* area : {GroupBoxChannelProperties, GroupBoxResults})
        area->layout()->activate();
    layout()->activate();
    PlaceWindowCentred(*this);
    // The session starts only once the panels exist and the window has its final size and place.
    session_->StartGTCalc();
}

void TGTCalcDialogDlg::TimerRefreshGTCalc()
{
    // Timer ticks refresh only between the first show and shut-down.
    if (session_->Shown() && !ProgramEnding.load())
        RefreshGTCalc();
}

void TGTCalcDialogDlg::RefreshGTCalc()
{
    // No refresh runs while a hot or cold reading is in progress (its button checked). refreshing_
    // also makes handlers that test it, such as CheckBoxControlAllClick, ignore changes made
    // during the refresh.
    if (refreshing_ || !session_->Shown() || ProgramEnding.load() || SpeedButtonHotSky->isChecked() ||
        SpeedButtonColdSky->isChecked())
        return;
    refreshing_ = true;
    GTCalcSession& s = *session_;
    setWindowTitle(QString::fromStdString(s.Caption()));
    for (int c = 0; c < s.ChannelCount(); ++c) {
        // The null checks cover a refresh that arrives after FreePanels.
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
    // When RefreshFlags returns true, Start Test is released before the colours are chosen, so
    // Colors gets the button's new state.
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
    // The new state goes to the session, and the refresh reads it back from the session's working
    // copy.
    session_->SetControlAllChannels(CheckBoxControlAll->isChecked());
    RefreshGTCalc();
}

const GTCalcAverager* TGTCalcDialogDlg::CollectReading(bool cold)
{
    // Each reading gets its own dialog; all of them go with this one.
    averaging_ = new TGTCalcGetAvgDialogDlg(this, *session_, timing_);
    // For example, with the dialog at y 50 and the solar area at y 200 within it, top is 50 + 200
    // + 50 = 300. left likewise adds the dialog's x, the properties area's x, the third column's
    // start and 50.
    const int top = y() + GroupBoxSolar->y() + ReadingPromptOffset;
    // Where the third column begins (shown or not).
    const int third = PanelProperties[1]->geometry().right() + 1 + ColumnSpacing;
    const int left = x() + GroupBoxChannelProperties->x() + third + ReadingPromptOffset;
    // A failed run gives null. Otherwise the pointer refers into averaging_, the newest averaging
    // dialog, which LastAveragingDialog also returns.
    return averaging_->RunAveraging(top, left, cold) ? &averaging_->Averager() : nullptr;
}

bool TGTCalcDialogDlg::Ending() const { return ProgramEnding.load(); }

void TGTCalcDialogDlg::ShowReading(bool cold, bool running)
{
    // Starting one reading releases the other button, so at most one of hot and cold is checked;
    // stopping a reading releases only its own button.
    QPushButton* button = cold ? SpeedButtonColdSky : SpeedButtonHotSky;
    if (running)
        (cold ? SpeedButtonHotSky : SpeedButtonColdSky)->setChecked(false);
    button->setChecked(running);
}

void TGTCalcDialogDlg::ShowStartTest(bool down) { SpeedButtonStartTest->setChecked(down); }

void TGTCalcDialogDlg::SpeedButtonHotSkyClick()
{
    // Only a press that leaves the button checked starts a reading, and a release does nothing
    // here. The dialog refreshes only when RunReading returns true.
    if (!SpeedButtonHotSky->isChecked() || ProgramEnding.load())
        return;
    if (session_->RunReading(false, *this))
        RefreshGTCalc();
}

void TGTCalcDialogDlg::SpeedButtonColdSkyClick()
{
    if (!SpeedButtonColdSky->isChecked() || ProgramEnding.load())
        return;
    if (session_->RunReading(true, *this))
        RefreshGTCalc();
}

void TGTCalcDialogDlg::SpeedButtonStartTestClick() { session_->RunStartTest(*this); }

void TGTCalcDialogDlg::ButtonCalculateClick()
{
    session_->CalculateResults();
    RefreshGTCalc();
}

void TGTCalcDialogDlg::ButtonSaveClick() { session_->Save(); }

void TGTCalcDialogDlg::ButtonHardcopyClick()
{
    // Without server options the BMP choice is false, so SaveWindowImage receives true for its
    // format flag.
    const bool bmp = ServerOptions != nullptr && ServerOptions->srvoptinfo.HardcopyFileTypeBmp;
    const QRect frame = frameGeometry();
    QImage bitmap;
    SaveWindowImage(this, bitmap, frame.height(), frame.width(), !bmp, session_->HardcopyPath());
    SpeakerClick();
    // Goes back to the root directory after saving, when RootDir holds one.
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
    // The session's finish handling runs before accept closes the dialog and lets the ExecModal
    // call in RunGTCalc return.
    session_->FinishedClick();
    accept();
}

void TGTCalcDialogDlg::CancelBtnClick()
{
    session_->CancelBtnClick();
    // Calls the base reject explicitly, because this class's reject can call back into this
    // method. It does so only while the dialog is visible, so a cancel from CancelGTCalcDialog
    // after the dialog has closed changes nothing further here.
    if (isVisible())
        QDialog::reject();
}

void TGTCalcDialogDlg::reject()
{
    if (session_->DeveloperMode() || ProgramEnding.load())
        CancelBtnClick();
    else
        ButtonFinishedClick();
}

void TGTCalcDialogDlg::closeEvent(QCloseEvent* e)
{
    // The title bar's close leaves as "Finished" does, in developer mode too: the operator who
    // closes the window expects the radios back and the work kept. A shut-down keeps its cancel.
    if (isVisible()) {
        if (ProgramEnding.load())
            CancelBtnClick();
        else
            ButtonFinishedClick();
    }
    // The close is accepted only if a handler above actually hid the dialog; one that is still
    // visible stays open.
    e->setAccepted(!isVisible());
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
    // Opens at most one dialog, and none without the card object or once the program is ending.
    if (GTCalcDialog != nullptr || CardClass == nullptr || ProgramEnding.load())
        return;
    CardClassGTAccess cards(*CardClass);
    // The dialog and its card access live on this stack frame for the whole modal run, and
    // GTCalcDialog points at the dialog only until RunGTCalc returns.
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
    // Goes through TimerRefreshGTCalc, so nothing refreshes before the first show or during
    // shut-down.
    if (GTCalcDialog != nullptr)
        GTCalcDialog->TimerRefreshGTCalc();
}
