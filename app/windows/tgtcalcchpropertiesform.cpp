#include "app/windows/tgtcalcchpropertiesform.h"

#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include "app/core/gtcalcsession.h"
#include "app/windows/tgtcalcdialogdlg.h"
#include "common/core/moxerrorlog.h"
#include "common/gui/moxbormenus.h"

namespace {

QPushButton* Field(QWidget* parent, const char* name, int x, int y)
{
    auto* field = new QPushButton(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setFlat(true);
    field->setGeometry(x, y, 70, 20);
    field->setStyleSheet(QStringLiteral("text-align: right; border: 1px inset gray; background: white;"));
    return field;
}

void Caption(QWidget* parent, const char* text, int x, int y)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setGeometry(x, y, 90, 20);
}

}  // namespace

TGTCalcChPropertiesForm::TGTCalcChPropertiesForm(QWidget* container, TGTCalcDialogDlg& dialog,
                                                 GTCalcSession& session, int channel)
    : QWidget(container), dialog_(dialog), session_(session), channel_(channel)
{
    setObjectName(QStringLiteral("GTCalcChPropertiesForm%1").arg(channel));
    setGeometry(container->contentsRect());

    PanelEnable = new QWidget(this);
    PanelEnable->setObjectName(QStringLiteral("PanelEnable"));
    PanelEnable->setGeometry(4, 2, 160, 28);
    PanelEnable->setAutoFillBackground(true);
    SpeedButtonEnable = new QPushButton(QString::fromStdString(session_.PropertiesView(channel_).EnableCaption), PanelEnable);
    SpeedButtonEnable->setObjectName(QStringLiteral("SpeedButtonEnable"));
    SpeedButtonEnable->setCheckable(true);
    SpeedButtonEnable->setGeometry(4, 3, 152, 22);

    GroupBoxReceiver = new QGroupBox(QStringLiteral("Receiver"), this);
    GroupBoxReceiver->setObjectName(QStringLiteral("GroupBoxReceiver"));
    GroupBoxReceiver->setGeometry(4, 32, 160, 84);
    Caption(GroupBoxReceiver, "Freq    (MHz)", 4, 16);
    PanelFreq = Field(GroupBoxReceiver, "PanelFreq", 86, 16);
    Caption(GroupBoxReceiver, "IF BW  (MHz)", 4, 38);
    PanelIFBw = Field(GroupBoxReceiver, "PanelIFBw", 86, 38);
    PopupMenuIfBw = new QMenu(this);
    PopupMenuIfBw->setObjectName(QStringLiteral("PopupMenuIfBw"));
    Caption(GroupBoxReceiver, "RF Level (dBm)", 4, 60);
    LabelRfLevel = new QLabel(GroupBoxReceiver);
    LabelRfLevel->setObjectName(QStringLiteral("LabelRfLevel"));
    LabelRfLevel->setGeometry(86, 60, 70, 20);
    LabelRfLevel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    GroupBoxAntenna = new QGroupBox(QStringLiteral("Antenna"), this);
    GroupBoxAntenna->setObjectName(QStringLiteral("GroupBoxAntenna"));
    GroupBoxAntenna->setGeometry(4, 118, 160, 62);
    Caption(GroupBoxAntenna, "Diameter (meter)", 4, 16);
    PanelAntDiameter = Field(GroupBoxAntenna, "PanelAntDiameter", 86, 16);
    Caption(GroupBoxAntenna, "Beam Width (deg)", 4, 38);
    PanelAntBeamWidth = Field(GroupBoxAntenna, "PanelAntBeamWidth", 86, 38);

    connect(SpeedButtonEnable, &QPushButton::clicked, this, &TGTCalcChPropertiesForm::SpeedButtonEnableClick);
    connect(PanelFreq, &QPushButton::clicked, this, &TGTCalcChPropertiesForm::PanelFreqClick);
    connect(PanelIFBw, &QPushButton::clicked, this, &TGTCalcChPropertiesForm::PanelIFBwClick);
    connect(PanelAntDiameter, &QPushButton::clicked, this, &TGTCalcChPropertiesForm::PanelAntDiameterClick);
    connect(PanelAntBeamWidth, &QPushButton::clicked, this, &TGTCalcChPropertiesForm::PanelAntBeamWidthClick);
}

void TGTCalcChPropertiesForm::FirstShow()
{
    const GTChannelPropertiesView v = session_.PropertiesView(channel_);
    ClearMenuItems(PopupMenuIfBw);
    for (int32_t i = 0; i < IfBwCount; ++i) {
        TMenuItem* item = AddMenuItem(PopupMenuIfBw, PopupMenuIfBw, v.IfItems[i].Name,
                                      [this](QObject* sender) { IfBwItemClick(sender); }, i, v.IfItems[i].Caption);
        item->setCheckable(true);
        item->setVisible(v.IfItems[i].Visible);
    }
    shown_ = true;
    RefreshPanel();
}

bool TGTCalcChPropertiesForm::Ignored() const { return refreshing_ || !shown_ || ProgramEnding.load(); }

void TGTCalcChPropertiesForm::RefreshPanel()
{
    if (Ignored())
        return;
    refreshing_ = true;
    const GTChannelPropertiesView v = session_.PropertiesView(channel_);
    SpeedButtonEnable->setText(QString::fromStdString(v.EnableCaption));
    SpeedButtonEnable->setChecked(v.Enabled);
    GroupBoxReceiver->setEnabled(v.Enabled);
    GroupBoxAntenna->setEnabled(v.Enabled);
    QPalette p = PanelEnable->palette();
    p.setColor(QPalette::Window, GTQColor(v.EnableColor));
    PanelEnable->setPalette(p);
    PanelFreq->setText(QString::fromStdString(v.FreqText));
    PanelIFBw->setText(QString::fromStdString(v.IfBwText));
    const QList<QAction*> items = PopupMenuIfBw->actions();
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
    session_.EnableClick(channel_, SpeedButtonEnable->isChecked());
    RefreshPanel();
    dialog_.RefreshGTCalc();
}

void TGTCalcChPropertiesForm::PanelFreqClick()
{
    if (Ignored())
        return;
    dialog_.SetPromptPoint(PanelFreq);
    session_.EditChannelFreq(channel_);
    dialog_.RefreshGTCalc();
}

void TGTCalcChPropertiesForm::PanelIFBwClick()
{
    if (Ignored())
        return;
    PopupMenuIfBw->popup(dialog_.PromptPointOf(PanelIFBw));
}

void TGTCalcChPropertiesForm::IfBwItemClick(QObject* sender)
{
    TMenuItem* item = AsMenuItem(sender);
    if (item == nullptr || Ignored())
        return;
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
    dialog_.SetPromptPoint(PanelAntBeamWidth);
    session_.EditAntBeamWidth(channel_);
    dialog_.RefreshGTCalc();
}
