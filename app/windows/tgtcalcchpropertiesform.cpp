/*
 * Builds one channel's property panel in the GTCalc dialog: an enable toggle, a receiver group
 * with frequency, IF bandwidth and RF level, and an antenna group with diameter and beam width.
 * Texts, colours and menu items come from GTCalcSession's PropertiesView for the channel. Clicks
 * hand the edit to the session and then ask the dialog to refresh its calculation. FirstShow must
 * run first: it fills the IF bandwidth menu and sets shown_, and until then every click and
 * refresh is ignored. Ignored also stops handlers while a refresh runs and once the program is
 * ending.
 */
#include "app/windows/tgtcalcchpropertiesform.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/gtcalcsession.h"
#include "app/windows/tgtcalcdialogdlg.h"
#include "common/core/moxerrorlog.h"
#include "common/gui/disabledtext.h"
#include "common/gui/moxbormenus.h"

namespace {

// A value field: a flat button framed like an entry, wide enough for the widest text it shows.
QPushButton* Field(QWidget* parent, const char* name, const char* widest)
{
    auto* field = new QPushButton(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setFlat(true);
    field->setStyleSheet(
        QStringLiteral("text-align: right; border: 1px inset gray; background: white; padding: 1px;"));
    // The field is sized from the widest sample text, so the longest value it shows fits without
    // being cut.
    MakeRoomFor(field, QString::fromLatin1(widest));
    KeepDisabledTextsReadable(*field);   // the style sheet gave it a palette the group's does not reach
    return field;
}

QLabel* Caption(QWidget* parent, const char* text)
{
    return new QLabel(QString::fromLatin1(text), parent);
}

QGridLayout* Rows(QGroupBox* box)
{
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(2, 1, 2, 2);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    // Column 0 (the captions) takes the spare width, so the value fields stay at the size their
    // widest text gave them.
    grid->setColumnStretch(0, 1);
    return grid;
}

}  // namespace

TGTCalcChPropertiesForm::TGTCalcChPropertiesForm(QWidget* container, TGTCalcDialogDlg& dialog,
                                                 GTCalcSession& session, int channel)
    : QWidget(container), dialog_(dialog), session_(session), channel_(channel)
{
    // The channel number makes each panel's object name distinct.
    setObjectName(QStringLiteral("GTCalcChPropertiesForm%1").arg(channel));
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(2);

    PanelEnable = new QWidget(this);
    PanelEnable->setObjectName(QStringLiteral("PanelEnable"));
    PanelEnable->setAutoFillBackground(true);
    auto* enable = new QHBoxLayout(PanelEnable);
    enable->setContentsMargins(4, 3, 4, 3);
    // The caption is read from the session at once; RefreshPanel sets it again together with the
    // checked state.
    SpeedButtonEnable = new QPushButton(QString::fromStdString(session_.PropertiesView(channel_).EnableCaption), PanelEnable);
    SpeedButtonEnable->setObjectName(QStringLiteral("SpeedButtonEnable"));
    // Checkable, so a click flips the checked state before SpeedButtonEnableClick reads it.
    SpeedButtonEnable->setCheckable(true);
    enable->addWidget(SpeedButtonEnable);
    top->addWidget(PanelEnable);

    // The widest texts each field shows: a frequency below 10 GHz, the C-band one included, and
    // the few digits of a filter, a strength or an antenna.
    GroupBoxReceiver = new QGroupBox(QStringLiteral("Receiver"), this);
    GroupBoxReceiver->setObjectName(QStringLiteral("GroupBoxReceiver"));
    QGridLayout* receiver = Rows(GroupBoxReceiver);
    receiver->addWidget(Caption(GroupBoxReceiver, "Freq    (MHz)"), 0, 0);
    receiver->addWidget(PanelFreq = Field(GroupBoxReceiver, "PanelFreq", "8888.88 MHz"), 0, 1);
    receiver->addWidget(Caption(GroupBoxReceiver, "IF BW  (MHz)"), 1, 0);
    receiver->addWidget(PanelIFBw = Field(GroupBoxReceiver, "PanelIFBw", "888.88"), 1, 1);
    // The menu stays empty until FirstShow adds one item per IF bandwidth.
    PopupMenuIfBw = new QMenu(this);
    PopupMenuIfBw->setObjectName(QStringLiteral("PopupMenuIfBw"));
    // The level's caption is the widest of the three and its value the narrowest: a row of its
    // own across both columns keeps the caption from widening the column of the other two.
    auto* level = new QHBoxLayout();
    level->setSpacing(4);
    level->addWidget(Caption(GroupBoxReceiver, "RF Level (dBm)"));
    LabelRfLevel = new QLabel(GroupBoxReceiver);
    LabelRfLevel->setObjectName(QStringLiteral("LabelRfLevel"));
    LabelRfLevel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The label is at least as wide as "-888.8" plus 4 pixels, so the long caption beside it
    // cannot squeeze the value.
    LabelRfLevel->setMinimumWidth(LabelRfLevel->fontMetrics().horizontalAdvance(QStringLiteral("-888.8")) + 4);
    level->addWidget(LabelRfLevel, 1);
    // Placed in row 2, column 0, spanning one row and both columns.
    receiver->addLayout(level, 2, 0, 1, 2);
    top->addWidget(GroupBoxReceiver);

    GroupBoxAntenna = new QGroupBox(QStringLiteral("Antenna"), this);
    GroupBoxAntenna->setObjectName(QStringLiteral("GroupBoxAntenna"));
    QGridLayout* antenna = Rows(GroupBoxAntenna);
    antenna->addWidget(Caption(GroupBoxAntenna, "Diameter (meter)"), 0, 0);
    antenna->addWidget(PanelAntDiameter = Field(GroupBoxAntenna, "PanelAntDiameter", "8888.8"), 0, 1);
    antenna->addWidget(Caption(GroupBoxAntenna, "Beam Width (deg)"), 1, 0);
    antenna->addWidget(PanelAntBeamWidth = Field(GroupBoxAntenna, "PanelAntBeamWidth", "8888.8"), 1, 1);
    top->addWidget(GroupBoxAntenna);
    top->addStretch(1);
    // A disabled channel keeps showing its receiver's and antenna's values.
    for (QGroupBox* group : {GroupBoxReceiver, GroupBoxAntenna})
        KeepDisabledTextsReadable(*group);

    // Each field's click goes to its own handler, and each handler starts with the Ignored check.
    connect(SpeedButtonEnable, &QPushButton::clicked, this, &TGTCalcChPropertiesForm::SpeedButtonEnableClick);
    connect(PanelFreq, &QPushButton::clicked, this, &TGTCalcChPropertiesForm::PanelFreqClick);
    connect(PanelIFBw, &QPushButton::clicked, this, &TGTCalcChPropertiesForm::PanelIFBwClick);
    connect(PanelAntDiameter, &QPushButton::clicked, this, &TGTCalcChPropertiesForm::PanelAntDiameterClick);
    connect(PanelAntBeamWidth, &QPushButton::clicked, this, &TGTCalcChPropertiesForm::PanelAntBeamWidthClick);
}

void TGTCalcChPropertiesForm::FirstShow()
{
    const GTChannelPropertiesView v = session_.PropertiesView(channel_);
    // Cleared first, so another FirstShow does not add the items twice.
    ClearMenuItems(PopupMenuIfBw);
    for (int32_t i = 0; i < IfBwCount; ++i) {
        // Each item carries its index as its tag, which IfBwItemClick passes to ChooseIfBw. Items
        // the view marks invisible stay in the menu, so the indexes keep matching the check loop
        // in RefreshPanel.
        TMenuItem* item = AddMenuItem(PopupMenuIfBw, PopupMenuIfBw, v.IfItems[i].Name,
                                      [this](QObject* sender) { IfBwItemClick(sender); }, i, v.IfItems[i].Caption);
        item->setCheckable(true);
        item->setVisible(v.IfItems[i].Visible);
    }
    // shown_ is set only after the menu is built, so the refresh below is the first one that is
    // not ignored.
    shown_ = true;
    RefreshPanel();
}

// True while a refresh runs, before FirstShow, or once the program is ending.
bool TGTCalcChPropertiesForm::Ignored() const { return refreshing_ || !shown_ || ProgramEnding.load(); }

void TGTCalcChPropertiesForm::RefreshPanel()
{
    if (Ignored())
        return;
    // Any handler reached while the panel is being set returns at once through Ignored.
    refreshing_ = true;
    const GTChannelPropertiesView v = session_.PropertiesView(channel_);
    SpeedButtonEnable->setText(QString::fromStdString(v.EnableCaption));
    SpeedButtonEnable->setChecked(v.Enabled);
    // Disabling the groups disables their fields too, and the readable-text setting from
    // construction keeps their values legible.
    GroupBoxReceiver->setEnabled(v.Enabled);
    GroupBoxAntenna->setEnabled(v.Enabled);
    QPalette p = PanelEnable->palette();
    p.setColor(QPalette::Window, GTQColor(v.EnableColor));
    PanelEnable->setPalette(p);
    PanelFreq->setText(QString::fromStdString(v.FreqText));
    PanelIFBw->setText(QString::fromStdString(v.IfBwText));
    const QList<QAction*> items = PopupMenuIfBw->actions();
    // Only the item at CheckedIfBw is checked; a value outside the menu's range leaves none
    // checked.
    for (int i = 0; i < items.size(); ++i)
        items[i]->setChecked(i == v.CheckedIfBw);
    LabelRfLevel->setText(QString::fromStdString(v.RfLevelText));
    PanelAntDiameter->setText(QString::fromStdString(v.DiameterText));
    PanelAntBeamWidth->setText(QString::fromStdString(v.BeamWidthText));
    GroupBoxAntenna->setToolTip(QString::fromStdString(v.AntennaHint));
    refreshing_ = false;
}

void TGTCalcChPropertiesForm::SpeedButtonEnableClick()
{
    if (Ignored())
        return;
    // The new checked state goes to the session, and RefreshPanel then shows the state the session
    // reports.
    session_.EnableClick(channel_, SpeedButtonEnable->isChecked());
    RefreshPanel();
    dialog_.RefreshGTCalc();
}

void TGTCalcChPropertiesForm::PanelFreqClick()
{
    if (Ignored())
        return;
    // The dialog records the clicked field as the prompt's position before the session's edit asks
    // for a value.
    dialog_.SetPromptPoint(PanelFreq);
    session_.EditChannelFreq(channel_);
    dialog_.RefreshGTCalc();
}

void TGTCalcChPropertiesForm::PanelIFBwClick()
{
    if (Ignored())
        return;
    // This only opens the menu at the field; the choice arrives in IfBwItemClick.
    PopupMenuIfBw->popup(dialog_.PromptPointOf(PanelIFBw));
}

void TGTCalcChPropertiesForm::IfBwItemClick(QObject* sender)
{
    // A sender that is not a menu item gives null and is ignored.
    TMenuItem* item = AsMenuItem(sender);
    if (item == nullptr || Ignored())
        return;
    // The tag is the item's index into the view's IF items, as set in FirstShow.
    session_.ChooseIfBw(channel_, item->Tag);
    RefreshPanel();
    dialog_.RefreshGTCalc();
}

void TGTCalcChPropertiesForm::PanelAntDiameterClick()
{
    if (Ignored())
        return;
    dialog_.SetPromptPoint(PanelAntDiameter);
    session_.EditAntDiameter(channel_);
    dialog_.RefreshGTCalc();
}

void TGTCalcChPropertiesForm::PanelAntBeamWidthClick()
{
    if (Ignored())
        return;
    // Same order as the other edits: the prompt position first, then the session's edit, then the
    // dialog's refresh.
    dialog_.SetPromptPoint(PanelAntBeamWidth);
    session_.EditAntBeamWidth(channel_);
    dialog_.RefreshGTCalc();
}
