/*
 * Builds one stream's radio panel. The panel either fills a parent panel's layout or floats as a
 * tool window. It is built from framed areas of labels, lamps, a gauge and a strip chart, with a
 * menu bar and three pop-up menus. State lives in presenter_. When an entry card is given, a
 * RadioEntry runs the entries that prompt. Refreshes fetch view structs from the presenter and
 * write them through setters that change a widget only when its value differs. Simple handlers
 * call the presenter and then AfterHandler; prompting ones go through RunEntry. A floating panel
 * saves its frame corner in RxOptions on deactivation and restores it on first show.
 */
#include "app/windows/tqm48p3radiommiform.h"

#include "app/core/qm48v3host.h"
#include "app/windows/radioentryhostqt.h"
#include "app/windows/tqm48p3stripform.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "common/gui/colorref.h"
#include "common/gui/gauge.h"
#include "common/gui/moxbormenus.h"
#include "common/gui/nestedloop.h"
#include "common/gui/windowsystem.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QVBoxLayout>

// A lamp: a small filled circle.
class PanelLamp final : public QWidget {
public:
    // The fixed 12 by 12 size is also the circle's bounding box.
    explicit PanelLamp(QWidget* parent, const char* name) : QWidget(parent)
    {
        setObjectName(QString::fromLatin1(name));
        setFixedSize(12, 12);
    }
    // An unchanged colour skips the repaint, since the lamps are set on every refresh.
    void SetColor(LampColor c)
    {
        if (c == color_)
            return;
        color_ = c;
        update();
    }
    LampColor Color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::black);
        // Lime and Yellow map to their panel colours; every other LampColor paints red.
        const uint32_t rgb = color_ == LampColor::Lime     ? panelcolor::Lime
                             : color_ == LampColor::Yellow ? panelcolor::Yellow
                                                           : panelcolor::Red;
        p.setBrush(ColorRefToQColor(rgb));
        // Inset by one pixel so the black outline is drawn fully inside the widget.
        p.drawEllipse(rect().adjusted(1, 1, -1, -1));
    }

private:
    // Yellow until the first refresh sets a lamp state.
    LampColor color_ = LampColor::Yellow;
};

namespace {

// autoFillBackground lets the Window colour set by SetBack fill the frame.
QFrame* Area(QWidget* parent, const char* name)
{
    auto* area = new QFrame(parent);
    area->setObjectName(QString::fromLatin1(name));
    area->setFrameShape(QFrame::StyledPanel);
    area->setAutoFillBackground(true);
    return area;
}

QLabel* Title(QWidget* parent, const char* text)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    // The object name is "Title" plus the text's letters and digits, so "AM Freq (Hz)" becomes
    // "TitleAMFreqHz".
    label->setObjectName(QStringLiteral("Title") + QString::fromLatin1(text).remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9]"))));
    return label;
}

// Items are checkable unless the caller passes false, as it does for the entries that act at once.
QAction* Item(QMenu* menu, const char* name, const char* caption, bool checkable = true)
{
    QAction* a = menu->addAction(QString::fromLatin1(caption));
    a->setObjectName(QString::fromLatin1(name));
    a->setCheckable(checkable);
    return a;
}

QMenu* SubMenu(QMenu* menu, const char* name, const char* caption)
{
    QMenu* m = menu->addMenu(QString::fromLatin1(caption));
    m->setObjectName(QString::fromLatin1(name));
    // The submenu's own action is named after the menu with "Item" added, so "MenuIfBw" gives
    // "MenuIfBwItem".
    m->menuAction()->setObjectName(QString::fromLatin1(name) + QStringLiteral("Item"));
    return m;
}

void SetText(QLabel* label, const std::string& text)
{
    const QString t = QString::fromStdString(text);
    // Comparing first avoids a repaint, and a relayout of unsized labels, when a tick brings the
    // same text.
    if (label->text() != t)
        label->setText(t);
}

void SetChecked(QAction* a, bool on)
{
    if (a->isChecked() != on)
        a->setChecked(on);
}

// Checks only the item at index and unchecks the rest. An index of -1 or past the end leaves all
// unchecked; index 2 of four items checks only the third.
void CheckOne(const std::vector<QAction*>& items, int32_t index)
{
    for (size_t i = 0; i < items.size(); ++i)
        SetChecked(items[i], static_cast<int32_t>(i) == index);
}

void SetBack(QWidget* w, uint32_t colorRef)
{
    QPalette p = w->palette();
    const QColor c = ColorRefToQColor(colorRef);
    // An equal colour returns early, so neither autoFillBackground nor the palette is touched.
    if (p.color(QPalette::Window) == c)
        return;
    p.setColor(QPalette::Window, c);
    w->setAutoFillBackground(true);
    w->setPalette(p);
}

void SetFore(QWidget* w, uint32_t colorRef)
{
    QPalette p = w->palette();
    const QColor c = ColorRefToQColor(colorRef);
    if (p.color(QPalette::WindowText) == c)
        return;
    p.setColor(QPalette::WindowText, c);
    // ButtonText is set too, so push buttons and check boxes take the colour as labels do.
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}


}  // namespace

// With no parent panel the form is a Qt::Tool top-level window; with one it is an ordinary child.
TQm48P3RadioMMIForm::TQm48P3RadioMMIForm(QWidget* parentPanel, int32_t radio, int32_t card, int32_t stream,
                                         RadioPanelCard& cardAccess, RadioEntryCard* entryCard)
    : QWidget(parentPanel, parentPanel != nullptr ? Qt::Widget : Qt::Tool), ParentPanel(parentPanel),
      presenter_(cardAccess, radio, card, stream)
{
    // Without an entry card entry_ stays null, and the prompting handlers only log through
    // EntryNotWired.
    if (entryCard != nullptr) {
        // The host reaches the panel only through these steps. Edited is read and written as 0 or
        // 1, and refresh, marking and caption go to this form's methods.
        entryHost_ = std::make_unique<RadioEntryQtHost>(
            this, RadioEntryQtHost::PanelSteps{[this] { return presenter_.Edited != 0; },
                                               [this](bool edited) { presenter_.Edited = edited ? 1 : 0; },
                                               [this] { RefreshRadioPanel(); }, [this] { MarkRadioSetupEdited(); },
                                               [this] { UpdateRadioPanelCaption(); }});
        // The entry is built over the host made just above.
        entry_ = std::make_unique<RadioEntry>(*entryHost_, *entryCard, stream);
    }
    setObjectName(QStringLiteral("Qm48P3RadioMMIForm%1").arg(stream));
    setFont(QFont(QStringLiteral("Arial"), 8));
    if (parentPanel != nullptr) {
        // Reuses the parent's layout or gives it a vertical one, so the panel fills the parent.
        auto* fill = parentPanel->layout() != nullptr ? parentPanel->layout() : new QVBoxLayout(parentPanel);
        fill->addWidget(this);
    }
    // Must precede BuildFixedMenus: BuildAreas creates the form's layout, and BuildFileMenu calls
    // layout()->setMenuBar on it.
    BuildAreas();
    BuildFixedMenus();
    // 2. the strip chart inside its area.
    StripForm = new TQm48P3StripForm(this, radio, card, stream, PanelStrip);
    // 3. radio 1 of a card has no reference of its own.
    const bool ref = presenter_.ReferenceVisible();
    // The reference label, lamp and title and the three reference menus are hidden together.
    LabelReference->setVisible(ref);
    LampRefPllLock->setVisible(ref);
    LabelRefPllTitle->setVisible(ref);
    MenuConfigSwitch->menuAction()->setVisible(ref);
    MenuReference->menuAction()->setVisible(ref);
    MenuExtRefFreq->menuAction()->setVisible(ref);
    // 4.
    SpeedButtonAgcZero->setVisible(presenter_.AgcZeroButtonVisible());
    // 5.
    BuildRadioPanelMenus();
    // AmAreaShown decides the AM area's first visibility; MenuViewAMDataClick changes it later.
    PanelAm->setVisible(presenter_.AmAreaShown);
    // Needs StripForm, which it colours, and it ends with a full refresh.
    ApplyRadioPanelColors();
    RefreshRadioPanel();
    // Showing raises a non-spontaneous showEvent, so FormShow places a floating panel now.
    show();
}

TQm48P3RadioMMIForm::~TQm48P3RadioMMIForm() = default;

QLabel* TQm48P3RadioMMIForm::ValueLabel(QWidget* area, const char* name)
{
    auto* label = new QLabel(area);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setMinimumWidth(70);
    // Registered so ApplyRadioPanelColors gives the label the Value colour.
    valueLabels_.push_back(label);
    return label;
}

QLabel* TQm48P3RadioMMIForm::TickLabel(QWidget* area, const char* name, const char* widest)
{
    QLabel* label = ValueLabel(area, name);
    // A label of fixed size takes a new text without laying the whole window out again: these
    // change at every tick on every open panel.
    const QFontMetrics fm(label->font());
    // The width is the larger of the 70 pixel minimum and the widest sample text plus 4; the
    // height is the font height plus 2.
    label->setFixedSize(std::max(label->minimumWidth(), fm.horizontalAdvance(QString::fromLatin1(widest)) + 4),
                        fm.height() + 2);
    // It fills its own background in the area's colour, so a new text repaints the label alone
    // rather than the framed area beneath it as well.
    label->setAutoFillBackground(true);
    return label;
}

void TQm48P3RadioMMIForm::BuildAreas()
{
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(2, 2, 2, 2);
    // The areas stack top to bottom in the order they are added.
    top->setSpacing(2);
    top->addWidget(BuildSignalArea());
    top->addWidget(BuildStrengthArea());
    top->addWidget(BuildStripArea());
    top->addWidget(BuildAmArea());
    top->addWidget(BuildMainArea());

    // PanelAgc is listed though it sits inside PanelMain, so it gets the background and label
    // colours as well.
    areas_ = {PanelSignal, PanelStrength, PanelStrip, PanelAm, PanelMain, PanelAgc};
    // The AGC and signal areas have pop-up menus of their own; the rest of the window the general one.
    PanelAgc->installEventFilter(this);
    PanelSignal->installEventFilter(this);
}

QLabel* TQm48P3RadioMMIForm::AddTitle(QGridLayout* grid, QWidget* area, const char* text, int row, int col)
{
    QLabel* t = Title(area, text);
    titleLabels_.push_back(t);
    grid->addWidget(t, row, col);
    return t;
}

// Signal characterisation.
QFrame* TQm48P3RadioMMIForm::BuildSignalArea()
{
    // Each area is a grid: titles in column 0 and values in column 1, with column 1 stretching.
    PanelSignal = Area(this, "PanelSignal");
    auto* gs = new QGridLayout(PanelSignal);
    gs->setContentsMargins(4, 2, 4, 2);
    gs->setVerticalSpacing(0);
    QLabel* heading = Title(PanelSignal, "Signal Characterization Setup");
    titleLabels_.push_back(heading);
    // The heading spans all three columns of the first row.
    gs->addWidget(heading, 0, 0, 1, 3);
    AddTitle(gs, PanelSignal, "Bit Rate", 1);
    gs->addWidget(LabelBitRate = ValueLabel(PanelSignal, "LabelBitRate"), 1, 1);
    AddTitle(gs, PanelSignal, "PCM Code", 2);
    gs->addWidget(LabelPcmCode = ValueLabel(PanelSignal, "LabelPcmCode"), 2, 1);
    AddTitle(gs, PanelSignal, "Modulation", 3);
    gs->addWidget(LabelModulation = ValueLabel(PanelSignal, "LabelModulation"), 3, 1);
    AddTitle(gs, PanelSignal, "Viterbi Rate", 4);
    gs->addWidget(LabelViterbiRate = ValueLabel(PanelSignal, "LabelViterbiRate"), 4, 1);
    AddTitle(gs, PanelSignal, "Signal BW Ratio Const", 5);
    gs->addWidget(LabelRatioConstant = ValueLabel(PanelSignal, "LabelRatioConstant"), 5, 1);
    LabelCifModeTitle = AddTitle(gs, PanelSignal, "CIF Mode", 6);
    // The CIF mode value spans columns 1 and 2, since its row has no lamp.
    gs->addWidget(LabelCifMode = ValueLabel(PanelSignal, "LabelCifMode"), 6, 1, 1, 2);
    LabelQm48cModeTitle = AddTitle(gs, PanelSignal, "Qm48C Mode", 7);
    gs->addWidget(LabelQm48cMode = ValueLabel(PanelSignal, "LabelQm48cMode"), 7, 1);
    LampQm48cLock = new PanelLamp(PanelSignal, "LampQm48cLock");
    auto* lock = new QHBoxLayout();
    lock->addWidget(LampQm48cLock);
    LabelQm48cLockTitle = Title(PanelSignal, "Qm48C Lock");
    titleLabels_.push_back(LabelQm48cLockTitle);
    lock->addWidget(LabelQm48cLockTitle);
    // The lock lamp and its title share column 2 of the Qm48C row; ApplyView shows both only when
    // the mode row and the lamp are visible.
    gs->addLayout(lock, 7, 2);
    gs->setColumnStretch(1, 1);
    return PanelSignal;
}

// Strength: the value, the gauge with its delta marker, the lock lamps.
QFrame* TQm48P3RadioMMIForm::BuildStrengthArea()
{
    PanelStrength = Area(this, "PanelStrength");
    auto* gst = new QGridLayout(PanelStrength);
    gst->setContentsMargins(4, 2, 4, 2);
    gst->setVerticalSpacing(1);
    AddTitle(gst, PanelStrength, "Strength", 0);
    // The widest sample fixes the label's size, so each new strength text repaints only this
    // label.
    LabelStrength = TickLabel(PanelStrength, "LabelStrength", "-8888 dBm");
    gst->addWidget(LabelStrength, 0, 1, Qt::AlignRight);
    LabelDeltaRssi = TickLabel(PanelStrength, "LabelDeltaRssi", "dRssi -888.8 dBm");
    gst->addWidget(LabelDeltaRssi, 0, 2, 1, 2, Qt::AlignRight);
    GaugeStrength = new Gauge(PanelStrength);
    GaugeStrength->setObjectName(QStringLiteral("GaugeStrength"));
    GaugeStrength->SetMinValue(0);
    GaugeStrength->SetMaxValue(100);
    GaugeStrength->SetShowText(false);
    GaugeStrength->setFixedHeight(14);
    gst->addWidget(GaugeStrength, 1, 0, 1, 4);
    // A child of the gauge, 3 pixels wide and as tall as the gauge; MenuSetHotRSSIClick moves it
    // along the bar.
    ShapeHotRssi = new QWidget(GaugeStrength);
    ShapeHotRssi->setObjectName(QStringLiteral("ShapeHotRssi"));
    ShapeHotRssi->setAutoFillBackground(true);
    SetBack(ShapeHotRssi, panelcolor::Red);
    ShapeHotRssi->setGeometry(0, 0, 3, 14);
    auto* lamps = new QHBoxLayout();
    // Returns the title so the Ref PLL title can be kept and hidden along with its lamp.
    auto addLamp = [&](const char* name, const char* text, PanelLamp*& lamp) {
        lamp = new PanelLamp(PanelStrength, name);
        lamps->addWidget(lamp);
        QLabel* t = Title(PanelStrength, text);
        titleLabels_.push_back(t);
        lamps->addWidget(t);
        lamps->addSpacing(6);
        return t;
    };
    addLamp("LampLo1Lock", "LO-1 Lock", LampLo1Lock);
    addLamp("LampLo2Lock", "LO-2 Lock", LampLo2Lock);
    LabelRefPllTitle = addLamp("LampRefPllLock", "Ref PLL Lock", LampRefPllLock);
    LabelReference = ValueLabel(PanelStrength, "LabelReference");
    // Narrower than the usual 70 pixels of a value label, since the reference text sits in the
    // lamp row.
    LabelReference->setMinimumWidth(24);
    lamps->addWidget(LabelReference);
    lamps->addStretch(1);
    gst->addLayout(lamps, 2, 0, 1, 4);
    gst->setColumnStretch(1, 1);
    return PanelStrength;
}

// The strip chart's area; the chart itself comes in after the areas.
QFrame* TQm48P3RadioMMIForm::BuildStripArea()
{
    PanelStrip = Area(this, "PanelStrip");
    // The fixed height keeps the chart's area the same size when the AM area is shown or hidden.
    PanelStrip->setFixedHeight(90);
    // PanelStrip gets a layout now; the chart is built into the area after all the areas exist.
    new QVBoxLayout(PanelStrip);
    return PanelStrip;
}

QFrame* TQm48P3RadioMMIForm::BuildAmArea()
{
    PanelAm = Area(this, "PanelAm");
    auto* ga = new QGridLayout(PanelAm);
    ga->setContentsMargins(4, 2, 4, 2);
    ga->setVerticalSpacing(0);
    AddTitle(ga, PanelAm, "AM Index/Depth %", 0);
    ga->addWidget(LabelAmIndex = TickLabel(PanelAm, "LabelAmIndex", "8888.8"), 0, 1, Qt::AlignRight);
    AddTitle(ga, PanelAm, "AM Freq (Hz)", 1);
    ga->addWidget(LabelAmFreq = TickLabel(PanelAm, "LabelAmFreq", "888888888"), 1, 1, Qt::AlignRight);
    AddTitle(ga, PanelAm, "AM Output Level", 2);
    ga->addWidget(LabelAmLevel = ValueLabel(PanelAm, "LabelAmLevel"), 2, 1);
    ScrollBarAmGain = new QScrollBar(Qt::Horizontal, PanelAm);
    ScrollBarAmGain->setObjectName(QStringLiteral("ScrollBarAmGain"));
    // Positions 0 to 99; ScrollBarAmGainChange passes each one to the presenter, which decides
    // whether it changes anything.
    ScrollBarAmGain->setRange(0, 99);
    ga->addWidget(ScrollBarAmGain, 3, 0, 1, 2);
    AddTitle(ga, PanelAm, "AM LP Filter (Hz)", 4);
    ga->addWidget(LabelAmLpFilter = ValueLabel(PanelAm, "LabelAmLpFilter"), 4, 1);
    CheckBoxAmOutInverted = new QCheckBox(QStringLiteral("Invert AM Output"), PanelAm);
    CheckBoxAmOutInverted->setObjectName(QStringLiteral("CheckBoxAmOutInverted"));
    ga->addWidget(CheckBoxAmOutInverted, 5, 0, 1, 2);
    ga->setColumnStretch(1, 1);
    // valueChanged also fires on setValue from code, so the refresh and MenuOutputGainManualClick
    // call setValue only with care.
    connect(ScrollBarAmGain, &QScrollBar::valueChanged, this, &TQm48P3RadioMMIForm::ScrollBarAmGainChange);
    // clicked fires only for the operator, so the refresh's setChecked never calls this handler.
    connect(CheckBoxAmOutInverted, &QCheckBox::clicked, this, &TQm48P3RadioMMIForm::CheckBoxAmOutInvertedClick);
    return PanelAm;
}

// Main data with the inversion rows and the AGC area inside.
QFrame* TQm48P3RadioMMIForm::BuildMainArea()
{
    PanelMain = Area(this, "PanelMain");
    auto* gm = new QGridLayout(PanelMain);
    gm->setContentsMargins(4, 2, 4, 2);
    gm->setVerticalSpacing(0);
    LabelFreqTitle = AddTitle(gm, PanelMain, "Frequency ", 0);
    gm->addWidget(LabelFreq = ValueLabel(PanelMain, "LabelFreq"), 0, 1);
    // Both the frequency title and its value are watched, so a double-click on either opens the
    // frequency entry in eventFilter.
    LabelFreqTitle->installEventFilter(this);
    LabelFreq->installEventFilter(this);
    AddTitle(gm, PanelMain, "IF BW", 1);
    gm->addWidget(LabelIfBw = ValueLabel(PanelMain, "LabelIfBw"), 1, 1);
    gm->addWidget(BuildInversionRows(), 2, 0, 1, 2);
    gm->addWidget(BuildAgcArea(), 3, 0, 1, 2);
    gm->setColumnStretch(1, 1);
    return PanelMain;
}

QFrame* TQm48P3RadioMMIForm::BuildInversionRows()
{
    PanelInversion = new QFrame(PanelMain);
    PanelInversion->setObjectName(QStringLiteral("PanelInversion"));
    PanelInversion->setFrameShape(QFrame::NoFrame);   // the box without bevels
    auto* gi = new QGridLayout(PanelInversion);
    gi->setContentsMargins(0, 0, 0, 0);
    gi->setVerticalSpacing(0);
    // One text per RF band; the array is sized by RfBandCount, as the loop below is.
    static constexpr const char* InversionTexts[RfBandCount] = {
        "RF Band 1 Spectrally Inverted", "RF Band 2 Spectrally Inverted", "RF Band 3 Spectrally Inverted",
        "RF Band 4 Spectrally Inverted"};
    for (int32_t i = 0; i < RfBandCount; ++i) {
        // Lamp and text appear together, only for the tuned band when it is inverted.
        auto* row = new QWidget(PanelInversion);
        row->setObjectName(QStringLiteral("PanelInversion%1").arg(i + 1));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        const std::string name = "LampInversion" + std::to_string(i + 1);
        LampInversion[i] = new PanelLamp(row, name.c_str());
        // Always red: a row is shown only when its band is inverted, and then its lamp has nothing
        // else to say.
        LampInversion[i]->SetColor(LampColor::Red);
        h->addWidget(LampInversion[i]);
        QLabel* t = Title(row, InversionTexts[i]);
        titleLabels_.push_back(t);
        h->addWidget(t, 1);
        // Kept so ApplyView can show or hide the lamp and text of each band as one row.
        InversionRows[i] = row;
        gi->addWidget(row, i, 0);
    }
    return PanelInversion;
}

QFrame* TQm48P3RadioMMIForm::BuildAgcArea()
{
    // The AGC area is nested in the main area; the context menu it raises is chosen in
    // eventFilter.
    PanelAgc = Area(PanelMain, "PanelAgc");
    auto* gg = new QGridLayout(PanelAgc);
    gg->setContentsMargins(2, 1, 2, 1);
    gg->setVerticalSpacing(0);
    AddTitle(gg, PanelAgc, "AGC Time ", 0);
    gg->addWidget(LabelAgcTime = ValueLabel(PanelAgc, "LabelAgcTime"), 0, 1);
    AddTitle(gg, PanelAgc, "Pri. IF Output Select", 1);
    gg->addWidget(LabelOutputSelect = ValueLabel(PanelAgc, "LabelOutputSelect"), 1, 1);
    AddTitle(gg, PanelAgc, "DAGC Profile", 2);
    gg->addWidget(LabelDagcProfile = ValueLabel(PanelAgc, "LabelDagcProfile"), 2, 1);
    AddTitle(gg, PanelAgc, "AGC Slope/Range", 3);
    LabelAgcSlope = ValueLabel(PanelAgc, "LabelAgcSlope");
    gg->addWidget(LabelAgcSlope, 4, 0, 1, 2);
    auto* buttons = new QHBoxLayout();
    SpeedButtonAgcFreeze = new QPushButton(QStringLiteral("AGC Freeze"), PanelAgc);
    SpeedButtonAgcFreeze->setObjectName(QStringLiteral("SpeedButtonAgcFreeze"));
    // Checkable push buttons act as toggles; their handlers keep the two from being down together.
    SpeedButtonAgcFreeze->setCheckable(true);
    SpeedButtonAgcZero = new QPushButton(QStringLiteral("AGC Zero"), PanelAgc);
    SpeedButtonAgcZero->setObjectName(QStringLiteral("SpeedButtonAgcZero"));
    SpeedButtonAgcZero->setCheckable(true);
    buttons->addWidget(SpeedButtonAgcFreeze);
    buttons->addWidget(SpeedButtonAgcZero);
    gg->addLayout(buttons, 5, 0, 1, 2);
    gg->setColumnStretch(1, 1);
    // Connected to clicked rather than toggled, so ApplyView's setChecked does not re-enter these
    // handlers.
    connect(SpeedButtonAgcFreeze, &QPushButton::clicked, this, &TQm48P3RadioMMIForm::SpeedButtonAgcFreezeClick);
    connect(SpeedButtonAgcZero, &QPushButton::clicked, this, &TQm48P3RadioMMIForm::SpeedButtonAgcZeroClick);
    return PanelAgc;
}

void TQm48P3RadioMMIForm::BuildFixedMenus()
{
    BuildFileMenu();
    BuildGeneralMenu();
    BuildAgcMenu();
    BuildSignalMenu();
}

void TQm48P3RadioMMIForm::BuildFileMenu()
{
    MainMenu = new QMenuBar(this);
    MainMenu->setObjectName(QStringLiteral("MainMenu"));
    // Relies on the layout from BuildAreas; the menu bar is laid out above the areas.
    layout()->setMenuBar(MainMenu);
    MenuFile = MainMenu->addMenu(QStringLiteral("File"));
    MenuFile->setObjectName(QStringLiteral("MenuFile"));
    MenuSave = Item(MenuFile, "MenuSave", "Save", false);
    MenuSaveAs = Item(MenuFile, "MenuSaveAs", "Save As", false);
    MenuRecall = Item(MenuFile, "MenuRecall", "Recall", false);
    connect(MenuSave, &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuSaveClick);
    connect(MenuSaveAs, &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuSaveAsClick);
    connect(MenuRecall, &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuRecallClick);
}

// The general pop-up menu, of the window outside the AGC and signal areas.
void TQm48P3RadioMMIForm::BuildGeneralMenu()
{
    PopupMenuGeneral = new QMenu(this);
    PopupMenuGeneral->setObjectName(QStringLiteral("PopupMenuGeneral"));
    QMenu* g = PopupMenuGeneral;
    MenuCardRadioNumber = Item(g, "MenuCardRadioNumber", "Card/Radio Number", false);
    MenuFrequency = Item(g, "MenuFrequency", "Frequency (MHz)", false);
    // The Frequency item opens the same entry as a double-click on the frequency label.
    connect(MenuFrequency, &QAction::triggered, this, &TQm48P3RadioMMIForm::LabelFreqDblClick);
    MenuIfBw = SubMenu(g, "MenuIfBw", "IF Bandwidth (MHz)");
    MenuAmLpFilter = SubMenu(g, "MenuAmLpFilter", "AM LP Filter (Hz)");
    // Only the empty group submenus are made here; BuildRadioPanelMenus fills them.
    for (int32_t i = 0; i < AmLpGroupCount; ++i) {
        const std::string name = "MenuAmLpGroup" + std::to_string(i + 1);
        MenuAmLpGroups[i] = SubMenu(MenuAmLpFilter, name.c_str(), AmLpGroupCaptions[i]);
    }
    MenuOutputGain = SubMenu(g, "MenuOutputGain", "AM Output Voltage");
    MenuOutputGainAuto = Item(MenuOutputGain, "MenuOutputGainAuto", "Auto");
    MenuOutputGainManual = Item(MenuOutputGain, "MenuOutputGainManual", "Manual");
    MenuViewAMData = Item(g, "MenuViewAMData", "View AM Data");
    MenuDeltaRSSIMode = Item(g, "MenuDeltaRSSIMode", "Delta RSSI Mode");
    MenuSetHotRSSI = Item(g, "MenuSetHotRSSI", "Set RSSI Delta Point", false);
    MenuReference = SubMenu(g, "MenuReference", "Reference");
    MenuRefInternal = Item(MenuReference, "MenuRefInternal", "Internal");
    MenuRefExternal = Item(MenuReference, "MenuRefExternal", "External");
    MenuExtRefFreq = SubMenu(g, "MenuExtRefFreq", "Ext Ref Freq (MHz)");
    static constexpr const char* ExtRefNames[4] = {"MenuExtRef5MHz", "MenuExtRef10MHz", "MenuExtRef20MHz",
                                                   "MenuExtRef25MHz"};
    // The four items line up with the four ExtRef handlers connected below by index 0 to 3.
    for (int i = 0; i < 4; ++i)
        MenuExtRef[i] = Item(MenuExtRefFreq, ExtRefNames[i], PanelExtRefCaptions[i]);
    MenuConfigSwitch = SubMenu(g, "MenuConfigSwitch", "Config Switch Status");
    static constexpr const char* SwitchNames[4] = {"MenuAutoSetupEnable", "MenuSwSimModeEnable",
                                                   "MenuDisableRfAutoSense", "MenuSw2_4"};
    for (int i = 0; i < 4; ++i) {
        MenuSwitch[i] = Item(MenuConfigSwitch, SwitchNames[i], PanelSwitchCaptions[i]);
        MenuSwitch[i]->setEnabled(false);   // shows the card's switches; nothing to set
    }
    connect(MenuOutputGainAuto, &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuOutputGainAutoClick);
    connect(MenuOutputGainManual, &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuOutputGainManualClick);
    connect(MenuViewAMData, &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuViewAMDataClick);
    connect(MenuDeltaRSSIMode, &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuDeltaRSSIModeClick);
    connect(MenuSetHotRSSI, &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuSetHotRSSIClick);
    connect(MenuRefInternal, &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuRefInternalClick);
    connect(MenuRefExternal, &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuRefExternalClick);
    connect(MenuExtRef[0], &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuExtRef5MHzClick);
    connect(MenuExtRef[1], &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuExtRef10MHzClick);
    connect(MenuExtRef[2], &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuExtRef20MHzClick);
    connect(MenuExtRef[3], &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuExtRef25MHzClick);
}

void TQm48P3RadioMMIForm::BuildAgcMenu()
{
    PopupMenuAgc = new QMenu(this);
    PopupMenuAgc->setObjectName(QStringLiteral("PopupMenuAgc"));
    MenuAgcTc = SubMenu(PopupMenuAgc, "MenuAgcTc", "AGC Time Constant (msec)");
    MenuCustomTc = SubMenu(PopupMenuAgc, "MenuCustomTc", "Custom Time Constants");
    static constexpr const char* CustomNames[3] = {"MenuCustomTc1", "MenuCustomTc2", "MenuCustomTc3"};
    static constexpr const char* CustomCaptions[3] = {"Custom 1", "Custom 2", "Custom 3"};
    for (int i = 0; i < 3; ++i) {
        MenuCustomTcItems[i] = Item(MenuCustomTc, CustomNames[i], CustomCaptions[i], false);
        // All three custom items share one handler, which tells them apart by the sender's object
        // name.
        connect(MenuCustomTcItems[i], &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuCustomTc1Click);
    }
    MenuAgcSlopeRange = SubMenu(PopupMenuAgc, "MenuAgcSlopeRange", "AGC Slope/Range");
    MenuPositiveSlopes = SubMenu(MenuAgcSlopeRange, "MenuPositiveSlopes", "Positive Slopes");
    MenuNegativeSlopes = SubMenu(MenuAgcSlopeRange, "MenuNegativeSlopes", "Negative Slopes");
    MenuAgcSlopeUserDefined = Item(MenuAgcSlopeRange, "MenuAgcSlopeUserDefined", "User Defined");
    connect(MenuAgcSlopeUserDefined, &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuAgcSlopeUserDefinedClick);
    MenuPriIfOutput = SubMenu(PopupMenuAgc, "MenuPriIfOutput", "Pri. IF Output Select");
    // Checkable, so the refresh can mark the output in use.
    xMenuAgcModeLimited = Item(MenuPriIfOutput, "xMenuAgcModeLimited", "HW Limited Out");
    xMenuAgcModeDigital = Item(MenuPriIfOutput, "xMenuAgcModeDigital", "DAGC Out");
    MenuDagcProfile = SubMenu(PopupMenuAgc, "MenuDagcProfile", "DAGC Profile");
    xMenuDAgcModeHardwareLimited = Item(MenuDagcProfile, "xMenuDAgcModeHardwareLimited", "DAGC Limited");
    xMenuDAgcModeProfileA = Item(MenuDagcProfile, "xMenuDAgcModeProfileA", "DAGC Linear");
    connect(xMenuAgcModeLimited, &QAction::triggered, this, &TQm48P3RadioMMIForm::xMenuAgcModeLimitedClick);
    connect(xMenuAgcModeDigital, &QAction::triggered, this, &TQm48P3RadioMMIForm::xMenuAgcModeDigitalClick);
    connect(xMenuDAgcModeHardwareLimited, &QAction::triggered, this,
            &TQm48P3RadioMMIForm::xMenuDAgcModeHardwareLimitedClick);
    connect(xMenuDAgcModeProfileA, &QAction::triggered, this, &TQm48P3RadioMMIForm::xMenuDAgcModeProfileAClick);
}

// The signal characterisation pop-up menu.
void TQm48P3RadioMMIForm::BuildSignalMenu()
{
    PopupMenuSignal = new QMenu(this);
    PopupMenuSignal->setObjectName(QStringLiteral("PopupMenuSignal"));
    QMenu* s = PopupMenuSignal;
    MenuBitRate = Item(s, "MenuBitRate", "Bit Rate", false);
    MenuPcmCode = SubMenu(s, "MenuPcmCode", "PCM Code");
    MenuIsNRZPCMCode = Item(MenuPcmCode, "MenuIsNRZPCMCode", "NRZ Code");
    MenuNotNRZPCMCode = Item(MenuPcmCode, "MenuNotNRZPCMCode", "Non-NRZ Code");
    MenuModulationType = SubMenu(s, "MenuModulationType", "Modulation Type");
    MenuViterbiRate = SubMenu(s, "MenuViterbiRate", "Viterbi Rate");
    MenuViterbi[0] = Item(MenuViterbiRate, "MenuViterbiRateNone", "None");
    MenuViterbi[1] = Item(MenuViterbiRate, "MenuViterbiRateThird", "K = 1/3");
    MenuViterbi[2] = Item(MenuViterbiRate, "MenuViterbiRateHalf", "K = 1/2");
    MenuViterbi[3] = Item(MenuViterbiRate, "MenuViterbiRate3Quarter", "K = 3/4");
    MenuBwRatioConstant = Item(s, "MenuBwRatioConstant", "Bw Ratio Constant", false);
    MenuCifTuningMode = SubMenu(s, "MenuCifTuningMode", "CIF Tuning Mode");
    TranslatedCBandTuningMode1 = Item(MenuCifTuningMode, "TranslatedCBandTuningMode1", "Translated C-Band Tuning Mode");
    DirectCIFTuning1 = Item(MenuCifTuningMode, "DirectCIFTuning1", "Direct CIF Tuning");
    MenuAutoInvertSpectrallyInvertedRF =
        Item(s, "MenuAutoInvertSpectrallyInvertedRF", "Auto Invert Spectrally Inverted RF");
    connect(MenuBitRate, &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuBitRateClick);
    connect(MenuIsNRZPCMCode, &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuIsNRZPCMCodeClick);
    connect(MenuNotNRZPCMCode, &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuNotNRZPCMCodeClick);
    connect(MenuViterbi[0], &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuViterbiRateNoneClick);
    connect(MenuViterbi[1], &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuViterbiRateThirdClick);
    connect(MenuViterbi[2], &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuViterbiRateHalfClick);
    connect(MenuViterbi[3], &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuViterbiRate3QuarterClick);
    connect(MenuBwRatioConstant, &QAction::triggered, this, &TQm48P3RadioMMIForm::MenuBwRatioConstantClick);
    connect(TranslatedCBandTuningMode1, &QAction::triggered, this,
            &TQm48P3RadioMMIForm::TranslatedCBandTuningMode1Click);
    connect(DirectCIFTuning1, &QAction::triggered, this, &TQm48P3RadioMMIForm::DirectCIFTuning1Click);
    connect(MenuAutoInvertSpectrallyInvertedRF, &QAction::triggered, this,
            &TQm48P3RadioMMIForm::MenuAutoInvertSpectrallyInvertedRFClick);
}

void TQm48P3RadioMMIForm::BuildRadioPanelMenus()
{
    // The descriptions are kept in menus_, and each menu below is rebuilt from them.
    menus_ = presenter_.BuildRadioPanelMenus();
    MenuCardRadioNumber->setText(QString::fromStdString(menus_.CardRadioCaption));
    // Empties the menu and its action list, then adds one checkable action per item in order, so a
    // CheckOne index is the item's position in the list.
    auto fill = [this](QMenu* menu, const std::vector<RadioPanelMenuItem>& items, std::vector<QAction*>& out,
                       void (TQm48P3RadioMMIForm::*handler)()) {
        ClearMenuItems(menu);
        out.clear();
        for (const RadioPanelMenuItem& it : items) {
            // The callback puts the sender in clickedItem_ for the handler's ClickedTag and clears
            // it after. The member pointer lets one lambda serve every menu.
            TMenuItem* a = AddMenuItem(menu, menu, it.Name, [this, handler](QObject* sender) {
                clickedItem_ = sender;
                (this->*handler)();
                clickedItem_ = nullptr;
            }, it.Tag, it.Caption);
            a->setCheckable(true);
            // Hidden items stay in the list, so the indices the view checks still match the item
            // positions.
            a->setVisible(!it.Hidden);
            out.push_back(a);
        }
    };
    fill(MenuModulationType, menus_.Modulation, ModulationItems, &TQm48P3RadioMMIForm::ModulationItemClick);
    fill(MenuIfBw, menus_.IfBw, IfBwItems, &TQm48P3RadioMMIForm::IfBwItemClick);
    fill(MenuAgcTc, menus_.AgcTc, AgcTcItems, &TQm48P3RadioMMIForm::AgcTcItemClick);
    // Both slope menus share a handler; the item's tag tells the presenter which slope was chosen.
    fill(MenuPositiveSlopes, menus_.PositiveSlopes, PositiveSlopeItems, &TQm48P3RadioMMIForm::AgcSlopeItemClick);
    fill(MenuNegativeSlopes, menus_.NegativeSlopes, NegativeSlopeItems, &TQm48P3RadioMMIForm::AgcSlopeItemClick);
    MenuAgcSlopeUserDefined->setVisible(menus_.UserDefinedVisible);
    for (int32_t gi = 0; gi < AmLpGroupCount; ++gi)
        fill(MenuAmLpGroups[gi], menus_.AmLpGroups[gi], AmLpItems[gi], &TQm48P3RadioMMIForm::AmLpItemClick);
}

// ---- refresh -------------------------------------------------------------------------------------

void TQm48P3RadioMMIForm::RefreshRadioPanel(bool tick) { RefreshRadioPanel(tick, nullptr); }

void TQm48P3RadioMMIForm::RefreshRadioPanel(bool tick, const std::string* amIndexText)
{
    // Widget setters here can emit signals whose handlers call RefreshRadioPanel again; the
    // Refreshing flag drops that nested call instead of writing the view twice.
    if (presenter_.Refreshing != 0 || ProgramEnding.load())
        return;
    presenter_.Refreshing = 1;
    RadioPanelView v = presenter_.RefreshRadioPanel(tick);
    // A text the caller already holds, from the live tick, replaces the view's AM index text.
    if (amIndexText != nullptr)
        v.AmIndexText = *amIndexText;
    ApplyView(v);
    presenter_.Refreshing = 0;
}

void TQm48P3RadioMMIForm::ApplyView(const RadioPanelView& v)
{
    SetText(LabelBitRate, v.BitRateText);
    SetText(LabelPcmCode, v.PcmCodeText);
    SetChecked(MenuIsNRZPCMCode, v.NrzChecked);
    SetChecked(MenuNotNRZPCMCode, v.NonNrzChecked);
    SetText(LabelModulation, v.ModulationText);
    CheckOne(ModulationItems, v.ModulationChecked);
    SetText(LabelRatioConstant, v.RatioConstantText);
    SetText(LabelCifMode, v.CifModeText);
    LabelCifModeTitle->setVisible(v.CifModeVisible);
    LabelCifMode->setVisible(v.CifModeVisible);
    MenuCifTuningMode->menuAction()->setVisible(v.CifModeVisible);
    LabelQm48cModeTitle->setVisible(v.Qm48cModeVisible);
    LabelQm48cMode->setVisible(v.Qm48cModeVisible);
    SetText(LabelQm48cMode, v.Qm48cModeText);
    // The lamp and its title appear only when the Qm48C mode row is visible and the view asks for
    // the lamp.
    LampQm48cLock->setVisible(v.Qm48cModeVisible && v.Qm48cLampVisible);
    LabelQm48cLockTitle->setVisible(v.Qm48cModeVisible && v.Qm48cLampVisible);
    LampQm48cLock->SetColor(v.Qm48cLamp);
    SetText(LabelViterbiRate, v.ViterbiText);
    for (int32_t i = 0; i < ViterbiRateCount; ++i)
        SetChecked(MenuViterbi[i], i == v.ViterbiChecked);
    SetChecked(TranslatedCBandTuningMode1, v.CifTranslatedChecked);
    SetChecked(DirectCIFTuning1, v.CifDirectChecked);
    SetChecked(MenuAutoInvertSpectrallyInvertedRF, v.AutoInvertChecked);

    SetText(LabelAgcTime, v.AgcTimeText);
    CheckOne(AgcTcItems, v.AgcTcChecked);
    SetText(LabelAgcSlope, v.SlopeText);
    // Group 0 is the positive slopes and group 1 the negative. With Group 1 and Item 3, every
    // positive slope is unchecked and the fourth negative one is checked.
    CheckOne(PositiveSlopeItems, v.SlopeChecked.Group == 0 ? v.SlopeChecked.Item : -1);
    CheckOne(NegativeSlopeItems, v.SlopeChecked.Group == 1 ? v.SlopeChecked.Item : -1);
    SetChecked(MenuAgcSlopeUserDefined, v.UserDefinedChecked);
    SetText(LabelOutputSelect, v.OutputSelectText);
    SetChecked(xMenuAgcModeLimited, v.HwLimitedChecked);
    SetChecked(xMenuAgcModeDigital, v.DagcOutChecked);
    SetText(LabelDagcProfile, v.DagcProfileText);
    SetChecked(xMenuDAgcModeHardwareLimited, v.DagcLimitedChecked);
    SetChecked(xMenuDAgcModeProfileA, v.DagcLinearChecked);
    SpeedButtonAgcFreeze->setEnabled(v.FreezeEnabled);
    // Changed only when it differs. setChecked does not emit clicked, so no handler runs.
    if (SpeedButtonAgcFreeze->isChecked() != v.FreezeDown)
        SpeedButtonAgcFreeze->setChecked(v.FreezeDown);
    SetFore(SpeedButtonAgcFreeze, v.FreezeCaptionColor);
    if (SpeedButtonAgcZero->isChecked() != v.ZeroDown)
        SpeedButtonAgcZero->setChecked(v.ZeroDown);
    SetFore(SpeedButtonAgcZero, v.ZeroCaptionColor);
    MenuAgcSlopeRange->menuAction()->setEnabled(v.SlopeMenuEnabled);

    for (int i = 0; i < 4; ++i)
        SetChecked(MenuSwitch[i], v.SwitchChecked[i]);
    SetText(LabelIfBw, v.IfBwText);
    CheckOne(IfBwItems, v.IfBwChecked);
    SetChecked(MenuRefInternal, v.RefInternalChecked);
    SetChecked(MenuRefExternal, v.RefExternalChecked);
    SetText(LabelReference, v.RefText);
    for (int i = 0; i < 4; ++i)
        SetChecked(MenuExtRef[i], i == v.ExtRefChecked);
    SetChecked(MenuViewAMData, v.ViewAmChecked);
    SetChecked(MenuOutputGainAuto, v.GainAutoChecked);
    SetChecked(MenuOutputGainManual, v.GainManualChecked);
    for (int32_t gi = 0; gi < AmLpGroupCount; ++gi)
        CheckOne(AmLpItems[gi], v.AmLpChecked.Group == gi ? v.AmLpChecked.Item : -1);

    LabelDeltaRssi->setVisible(v.DeltaVisible);
    ShapeHotRssi->setVisible(v.DeltaVisible);
    UpdateRadioPanelCaption();
    SetText(LabelFreq, v.FreqText);
    SetText(LabelStrength, v.StrengthText);
    GaugeStrength->SetBackColor(v.GaugeBackColor);
    for (int32_t i = 0; i < RfBandCount; ++i)
        InversionRows[i]->setVisible(v.InversionLampVisible[i]);
    // The reference lamp is updated only on panels where it is shown.
    if (presenter_.ReferenceVisible())
        LampRefPllLock->SetColor(v.RefPllLamp);
    LampLo1Lock->SetColor(v.Lo1Lamp);
    LampLo2Lock->SetColor(v.Lo2Lamp);

    SetText(LabelAmIndex, v.AmIndexText);
    SetText(LabelAmFreq, v.AmFreqText);
    SetText(LabelAmLpFilter, v.AmLpText);
    if (CheckBoxAmOutInverted->isChecked() != v.InvertAmChecked)
        CheckBoxAmOutInverted->setChecked(v.InvertAmChecked);
    // setValue emits valueChanged, so it is called only when the position really differs.
    if (ScrollBarAmGain->value() != v.ScrollPosition)
        ScrollBarAmGain->setValue(v.ScrollPosition);
    ScrollBarAmGain->setVisible(v.ScrollVisible);
    SetText(LabelAmLevel, v.AmLevelText);
    // The window colour is applied last, once the view's other values are in.
    SetBack(this, v.WindowColor);
}

void TQm48P3RadioMMIForm::RefreshRadioPanelAm()
{
    if (ProgramEnding.load())
        return;
    // The AM fields are refreshed without touching the rest of the panel.
    ApplyAm(presenter_.RefreshRadioPanelAm());
}

void TQm48P3RadioMMIForm::ApplyAm(const RadioPanelAmView& v)
{
    SetText(LabelAmIndex, v.AmIndexText);
    SetFore(LabelAmIndex, v.AmIndexColor);
    SetText(LabelAmFreq, v.AmFreqText);
    SetText(LabelStrength, v.StrengthText);
    GaugeStrength->SetForeColor(v.GaugeBarColor);
    // The delta text is written only while delta mode is shown; otherwise the label keeps its old
    // text.
    if (v.DeltaShown)
        SetText(LabelDeltaRssi, v.DeltaText);
}

void TQm48P3RadioMMIForm::RefreshRadioPanelStrength()
{
    if (ProgramEnding.load())
        return;
    const RadioPanelStrengthView v = presenter_.RefreshRadioPanelStrength();
    SetText(LabelStrength, v.StrengthText);
    GaugeStrength->SetProgress(v.GaugeProgress);
    // The strip chart gets a point only when the presenter says one is due this time.
    if (v.StripFed)
        StripForm->AppendStripPoint(v.StripValue);
}

void TQm48P3RadioMMIForm::RefreshRadioPanelLive()
{
    // The AM refresh right after writes the AM index in a format of its own: the panel's refresh
    // takes that text at once, so the label is not set twice, and repainted, at every tick.
    const RadioPanelAmView am = presenter_.RefreshRadioPanelAm();
    RefreshRadioPanel(true, &am.AmIndexText);
    // RefreshRadioPanel may have returned early on shut-down, so the AM view is applied only while
    // the program is still running.
    if (!ProgramEnding.load())
        ApplyAm(am);
    RefreshRadioPanelStrength();
}

void TQm48P3RadioMMIForm::ApplyRadioPanelColors()
{
    const RadioPanelColors c = RadioPanelOptionColors();
    // The presenter is given the colours too, since the views it builds carry colours of their
    // own.
    presenter_.SetColors(c);
    SetBack(this, c.Background);
    for (QFrame* area : areas_) {
        SetBack(area, c.Background);
        SetFore(area, c.Label);
    }
    for (QLabel* t : titleLabels_)
        SetFore(t, c.Label);
    // Tick labels are value labels as well, so they take the Value colour here and the StatusData
    // colour just below.
    for (QLabel* l : valueLabels_)
        SetFore(l, c.Value);
    // The check box copies the AM area's palette so its text and background match the area.
    CheckBoxAmOutInverted->setPalette(PanelAm->palette());
    for (QLabel* l : {LabelStrength, LabelAmIndex, LabelAmFreq})
        SetFore(l, c.StatusData);
    GaugeStrength->SetBackColor(c.GaugeBack);
    GaugeStrength->SetForeColor(c.GaugeBar);
    StripForm->SetColors(c);
    // Refreshed so the colours the presenter now holds reach the gauge and the labels.
    RefreshRadioPanel();
}

void TQm48P3RadioMMIForm::UpdateRadioPanelCaption()
{
    setWindowTitle(QString::fromStdString(presenter_.UpdateRadioPanelCaption()));
}

void TQm48P3RadioMMIForm::MarkRadioSetupEdited() { presenter_.MarkRadioSetupEdited(); }

void TQm48P3RadioMMIForm::AfterHandler()
{
    // Every simple handler ends here: a full refresh, then the caption, which may now show the
    // setup as edited.
    RefreshRadioPanel();
    UpdateRadioPanelCaption();
}

// ---- window events --------------------------------------------------------------------------------

void TQm48P3RadioMMIForm::showEvent(QShowEvent* e)
{
    // Spontaneous shows, such as a restore from minimised, are not a first show and do not move
    // the window.
    if (!e->spontaneous())
        FormShow();
    QWidget::showEvent(e);
}

void TQm48P3RadioMMIForm::FormShow()
{
    // Placed only once; later shows keep whatever place the window then has.
    if (presenter_.Shown != 0)
        return;
    const int32_t s = presenter_.Stream;
    // An embedded panel has its place in its parent. The saved corner is the frame's (see
    // FormDeactivate), brought onto the screen when it lies beyond it.
    if (ParentPanel == nullptr && s >= 0 && s < MaxStreams)
        PlaceWindowFrame(*this, RxOptions.ScreenPosX[s], RxOptions.ScreenPosY[s]);
    presenter_.Shown = 1;
}

void TQm48P3RadioMMIForm::FormDeactivate()
{
    const int32_t s = presenter_.Stream;
    // Nothing is saved for an embedded panel, before the first show, or for a stream outside the
    // arrays.
    if (ParentPanel != nullptr || presenter_.Shown == 0 || s < 0 || s >= MaxStreams)
        return;
    // From the window system: Qt's frame is the client area's until the manager has framed the
    // window and once it has let it go, and a place saved then moves the panel at each restart.
    QPoint corner;
    if (!WindowFrameCorner(*this, corner))
        return;
    RxOptions.ScreenPosX[s] = corner.x();
    RxOptions.ScreenPosY[s] = corner.y();
}

void TQm48P3RadioMMIForm::changeEvent(QEvent* e)
{
    // Saves the place each time the floating panel loses activation.
    if (e->type() == QEvent::ActivationChange && !isActiveWindow())
        FormDeactivate();
    QWidget::changeEvent(e);
}

void TQm48P3RadioMMIForm::hideEvent(QHideEvent* e)
{
    // A window hidden without losing focus first keeps its place too (the main window's panels
    // take theirs before they hide, while the window system still shows them).
    if (!e->spontaneous())
        FormDeactivate();
    QWidget::hideEvent(e);
}

void TQm48P3RadioMMIForm::closeEvent(QCloseEvent* e)
{
    // Closing the panel only hides it; the main window frees it in its clean-up.
    FormDeactivate();
    // The close is ignored so the widget lives on, hidden, until its owner deletes it.
    hide();
    e->ignore();
}

bool TQm48P3RadioMMIForm::eventFilter(QObject* watched, QEvent* e)
{
    // A double-click on the frequency value or its title opens the frequency entry; returning true
    // stops the label's own handling.
    if (e->type() == QEvent::MouseButtonDblClick && (watched == LabelFreq || watched == LabelFreqTitle)) {
        LabelFreqDblClick();
        return true;
    }
    // Context menus of the AGC and signal areas get their own pop-ups; every other event goes on
    // to the base filter.
    if (e->type() == QEvent::ContextMenu) {
        auto* ce = static_cast<QContextMenuEvent*>(e);
        if (watched == PanelAgc) {
            PopupMenuAgc->popup(ce->globalPos());
            return true;
        }
        if (watched == PanelSignal) {
            PopupMenuSignal->popup(ce->globalPos());
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

// A context menu that reaches the form itself, outside the two filtered areas, gets the general
// pop-up.
void TQm48P3RadioMMIForm::contextMenuEvent(QContextMenuEvent* e) { PopupMenuGeneral->popup(e->globalPos()); }

// ---- handlers of the simple settings --------------------------------------------------------------

int TQm48P3RadioMMIForm::ClickedTag() const
{
    // clickedItem_ is set only while an AddMenuItem callback runs; otherwise the Qt sender is
    // used. A sender that is not a menu item, or none, yields -1, and the handlers then do
    // nothing.
    QObject* item = clickedItem_ != nullptr ? clickedItem_ : sender();
    if (auto* menuItem = AsMenuItem(item))
        return menuItem->Tag;
    return -1;
}

void TQm48P3RadioMMIForm::IfBwItemClick()
{
    const int tag = ClickedTag();
    if (tag < 0)
        return;
    presenter_.IfBwItemClick(tag);
    AfterHandler();
}

void TQm48P3RadioMMIForm::AgcTcItemClick()
{
    const int tag = ClickedTag();
    if (tag < 0)
        return;
    presenter_.AgcTcItemClick(tag);
    AfterHandler();
}

void TQm48P3RadioMMIForm::AgcSlopeItemClick()
{
    const int tag = ClickedTag();
    if (tag < 0)
        return;
    presenter_.AgcSlopeItemClick(tag);
    AfterHandler();
}

void TQm48P3RadioMMIForm::AmLpItemClick()
{
    const int tag = ClickedTag();
    if (tag < 0)
        return;
    presenter_.AmLpItemClick(tag);
    AfterHandler();
}

void TQm48P3RadioMMIForm::MenuRefInternalClick()
{
    presenter_.MenuRefClick(true);
    AfterHandler();
}

void TQm48P3RadioMMIForm::MenuRefExternalClick()
{
    presenter_.MenuRefClick(false);
    AfterHandler();
}

void TQm48P3RadioMMIForm::MenuExtRef5MHzClick()
{
    presenter_.MenuExtRefClick(0);
    AfterHandler();
}

void TQm48P3RadioMMIForm::MenuExtRef10MHzClick()
{
    presenter_.MenuExtRefClick(1);
    AfterHandler();
}

void TQm48P3RadioMMIForm::MenuExtRef20MHzClick()
{
    presenter_.MenuExtRefClick(2);
    AfterHandler();
}

void TQm48P3RadioMMIForm::MenuExtRef25MHzClick()
{
    presenter_.MenuExtRefClick(3);
    AfterHandler();
}

void TQm48P3RadioMMIForm::xMenuAgcModeLimitedClick()
{
    presenter_.OutputSelectClick(true);
    AfterHandler();
}

void TQm48P3RadioMMIForm::xMenuAgcModeDigitalClick()
{
    presenter_.OutputSelectClick(false);
    AfterHandler();
}

void TQm48P3RadioMMIForm::xMenuDAgcModeHardwareLimitedClick()
{
    presenter_.DagcProfileClick(DigitalAgcLimited);
    AfterHandler();
}

void TQm48P3RadioMMIForm::xMenuDAgcModeProfileAClick()
{
    presenter_.DagcProfileClick(DigitalAgcLinear);
    AfterHandler();
}

void TQm48P3RadioMMIForm::SpeedButtonAgcFreezeClick()
{
    // One group: pressing one button releases the other.
    const bool down = SpeedButtonAgcFreeze->isChecked();
    // Only pressing releases the other; releasing this one leaves the other as it is.
    if (down)
        SpeedButtonAgcZero->setChecked(false);
    presenter_.SpeedButtonAgcFreezeClick(down);
    AfterHandler();
}

void TQm48P3RadioMMIForm::SpeedButtonAgcZeroClick()
{
    const bool down = SpeedButtonAgcZero->isChecked();
    if (down)
        SpeedButtonAgcFreeze->setChecked(false);
    presenter_.SpeedButtonAgcZeroClick(down);
    AfterHandler();
}

void TQm48P3RadioMMIForm::CheckBoxAmOutInvertedClick()
{
    // The panel is refreshed only when the presenter reports that the click changed something.
    if (presenter_.CheckBoxAmOutInvertedClick(CheckBoxAmOutInverted->isChecked()))
        AfterHandler();
}

void TQm48P3RadioMMIForm::MenuOutputGainAutoClick()
{
    presenter_.MenuOutputGainAutoClick();
    AfterHandler();
}

void TQm48P3RadioMMIForm::MenuOutputGainManualClick()
{
    const int32_t position = presenter_.MenuOutputGainManualClick();
    // Refreshing is raised around setValue, so a RefreshRadioPanel reached through valueChanged
    // returns at once.
    presenter_.Refreshing = 1;
    ScrollBarAmGain->setValue(position);
    presenter_.Refreshing = 0;
    // The handler then runs once with the bar's value, which setValue clamps to 0 to 99: a
    // position of 120 arrives as 99.
    ScrollBarAmGainChange(ScrollBarAmGain->value());
    AfterHandler();
}

void TQm48P3RadioMMIForm::ScrollBarAmGainChange(int position)
{
    // A position the presenter does not take brings neither the click sound nor a refresh.
    if (!presenter_.ScrollBarAmGainChange(position))
        return;
    SpeakerClick();
    AfterHandler();
}

void TQm48P3RadioMMIForm::MenuViewAMDataClick()
{
    presenter_.MenuViewAMDataClick();
    PanelAm->setVisible(presenter_.AmAreaShown);
    // The form shrinks or grows to fit the AM area just shown or hidden.
    adjustSize();
    AfterHandler();
}

void TQm48P3RadioMMIForm::MenuDeltaRSSIModeClick()
{
    presenter_.MenuDeltaRSSIModeClick();
    AfterHandler();
}

void TQm48P3RadioMMIForm::MenuSetHotRSSIClick()
{
    // The marker is a child of the gauge: its left counts from the gauge's own left edge.
    const int32_t left = presenter_.MenuSetHotRSSIClick(0, GaugeStrength->width());
    // Only the right end is bounded. With a gauge 200 pixels wide and the 3 pixel marker, a left
    // of 250 becomes 197.
    ShapeHotRssi->move(std::min(left, GaugeStrength->width() - ShapeHotRssi->width()), 0);
    AfterHandler();
}

// ---- entries that prompt or recompute (setup entry and files) -------------------------------------

void TQm48P3RadioMMIForm::EntryNotWired(const char* handler)
{
    // Logged against the panel's stream.
    LogInfo(std::string("Radio panel: ") + handler + " is not available in this build", presenter_.Stream, false);
}

void TQm48P3RadioMMIForm::RunEntry(const char* handler, const std::function<void(RadioEntry&)>& run)
{
    if (entry_ == nullptr) {
        EntryNotWired(handler);
        return;
    }
    if (ProgramEnding.load())
        return;
    {
        // The entry runs inside a NestedLoopScope, since it may open prompts with loops of their
        // own.
        NestedLoopScope scope;
        run(*entry_);
    }
    // The caption is updated only if the program did not begin ending during the entry.
    if (!ProgramEnding.load())
        UpdateRadioPanelCaption();
}

// Each generated handler forwards to the RadioEntry method of the same name; the stringised name
// is what RunEntry logs.
#define QM48_PANEL_ENTRY(Handler)                                                                   \
    void TQm48P3RadioMMIForm::Handler()                                                             \
    {                                                                                               \
        RunEntry(#Handler, [](RadioEntry& entry) { entry.Handler(); });                             \
    }
QM48_PANEL_ENTRY(LabelFreqDblClick)
QM48_PANEL_ENTRY(MenuBitRateClick)
QM48_PANEL_ENTRY(MenuBwRatioConstantClick)
QM48_PANEL_ENTRY(MenuIsNRZPCMCodeClick)
QM48_PANEL_ENTRY(MenuNotNRZPCMCodeClick)
QM48_PANEL_ENTRY(MenuViterbiRateNoneClick)
QM48_PANEL_ENTRY(MenuViterbiRateThirdClick)
QM48_PANEL_ENTRY(MenuViterbiRateHalfClick)
QM48_PANEL_ENTRY(MenuViterbiRate3QuarterClick)
QM48_PANEL_ENTRY(TranslatedCBandTuningMode1Click)
QM48_PANEL_ENTRY(DirectCIFTuning1Click)
QM48_PANEL_ENTRY(MenuAutoInvertSpectrallyInvertedRFClick)
QM48_PANEL_ENTRY(MenuAgcSlopeUserDefinedClick)
QM48_PANEL_ENTRY(MenuSaveClick)
QM48_PANEL_ENTRY(MenuSaveAsClick)
QM48_PANEL_ENTRY(MenuRecallClick)
#undef QM48_PANEL_ENTRY

void TQm48P3RadioMMIForm::ModulationItemClick()
{
    const int tag = ClickedTag();
    if (tag < 0)
        return;
    // The tag is captured by value, while the sender is still known, before the entry runs.
    RunEntry("ModulationItemClick", [tag](RadioEntry& entry) { entry.ModulationItemClick(tag); });
}

// Shared by "Custom 1" to "Custom 3": the item's name picks the slot.
void TQm48P3RadioMMIForm::MenuCustomTc1Click()
{
    // The sender's name, such as "MenuCustomTc2", picks the slot; with no sender the name is
    // empty.
    const std::string name = sender() != nullptr ? sender()->objectName().toStdString() : std::string();
    // Capturing name by reference holds because RunEntry calls the lambda before this method
    // returns.
    RunEntry("MenuCustomTc1Click", [&name](RadioEntry& entry) { entry.MenuCustomTc1Click(name); });
}
