/*
 * Main tool window: a grey header row of column titles over one quick-status row per stream, under
 * the System, Setup, Utilities, About and hidden Debug menus. It acts as the controller's view:
 * menu clicks, timer ticks, key releases, shows, closes and posted window messages go to
 * Qm48V3Controller, which calls back through the view methods to set the caption, menu states,
 * rows, height, radio panels and dialogs. Radio panels and dialogs are reached through tables of
 * std::function, and each call checks that its function is set. The constructor wires host, row
 * source, controller, panels and dialogs before InitProgram runs and the 50 ms timer starts; the
 * destructor stops the timer and frees rows and panels before the controller and host.
 */
#include "app/windows/tqm48v3mainform.h"

#include "app/core/hwclienttable.h"
#include "app/core/programglobals.h"
#include "app/core/programstate.h"
#include "app/core/qm48v3host.h"
#include "app/core/serveroptionclass.h"
#include "app/windows/serverwindowqt.h"
#include "app/windows/tgtcalcdialogdlg.h"
#include "app/windows/tqm48p3radiommiform.h"
#include "app/windows/tqm48p3radiopanels.h"
#include "app/windows/tqm48c_232configdlg.h"
#include "app/windows/tqm48v3netconfigdlg.h"
#include "app/windows/tqm48v3servertcpform.h"
#include "common/core/fileutil.h"
#include "common/gui/colorref.h"
#include "common/gui/moxboraboutbox.h"
#include "common/gui/moxborprompts.h"
#include "common/gui/nestedloop.h"
#include "common/gui/qtboxhooks.h"
#include "common/gui/titlewidth.h"
#include "common/gui/windowsystem.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

namespace {

// Height in pixels of the header row; the rows start below it and the client height is derived
// from it.
constexpr int HeaderHeight = 16;
constexpr const char* WindowFontName = "Arial";

// Makes a right-aligned column title at the column's left edge and width, with its text from
// QuickStatusColumnTitles.
QLabel* HeaderLabel(QWidget* parent, const char* name, const QuickStatusColumn& column, QuickStatusColumnIndex index)
{
    auto* label = new QLabel(QString::fromLatin1(QuickStatusColumnTitles[index]), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(column.Left, 0, column.Width, HeaderHeight);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// Changes only the text colour in the palette, converted from a colour-reference value by
// ColorRefToQColor.
void SetTextColor(QWidget* w, uint32_t colorRef)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, ColorRefToQColor(colorRef));
    w->setPalette(p);
}

void SetBackColor(QWidget* w, uint32_t colorRef)
{
    // Auto-fill is turned on because a plain child QWidget does not paint its palette's Window
    // colour without it.
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, ColorRefToQColor(colorRef));
    w->setPalette(p);
}

}  // namespace

TQm48V3MainForm::TQm48V3MainForm(HostFactory makeHost, QuickStatusSource* rowSource)
    : QMainWindow(nullptr, Qt::Tool)
{
    setObjectName(QStringLiteral("Qm48V3MainForm"));
    QFont f(QString::fromLatin1(WindowFontName));
    setFont(f);

    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("ClientArea"));
    SetBackColor(client_, 0x00FF0000u);  // blue, until the options' colours come
    setCentralWidget(client_);
    PanelQuickStatusLabels = new QWidget(client_);
    PanelQuickStatusLabels->setObjectName(QStringLiteral("PanelQuickStatusLabels"));
    // The rows, children of the same window, lay out the same columns from the same font.
    const auto columns = QuickStatusColumns(fontMetrics());
    // The width of all the columns sets the header width and the smallest width any row gets.
    clientWidth_ = QuickStatusColumnsWidth(fontMetrics());
    PanelQuickStatusLabels->setGeometry(0, 0, clientWidth_, HeaderHeight);
    SetBackColor(PanelQuickStatusLabels, 0x00C0C0C0u);  // grey
    LabelCard = HeaderLabel(PanelQuickStatusLabels, "LabelCard", columns[ColStream], ColStream);
    LabelRssi = HeaderLabel(PanelQuickStatusLabels, "LabelRssi", columns[ColStrength], ColStrength);
    LabelFreq = HeaderLabel(PanelQuickStatusLabels, "LabelFreq", columns[ColFreq], ColFreq);
    LabelIfBw = HeaderLabel(PanelQuickStatusLabels, "LabelIfBw", columns[ColIfBw], ColIfBw);
    LabelPostDetect = HeaderLabel(PanelQuickStatusLabels, "LabelPostDetect", columns[ColGauge], ColGauge);
    // The gauge column title is centred, unlike the other, right-aligned titles.
    LabelPostDetect->setAlignment(Qt::AlignCenter);
    BuildMenus();
    // The starting height covers only the header and menu bar; UpdateWindowHeight adds room for
    // rows later.
    resize(InitialWidth(), HeaderHeight + menuBar()->sizeHint().height());

    Timer20 = new QTimer(this);
    Timer20->setObjectName(QStringLiteral("Timer20"));
    // 50 ms gives 20 ticks a second, each passed to the controller.
    Timer20->setInterval(50);
    connect(Timer20, &QTimer::timeout, this, &TQm48V3MainForm::Timer20Timer);

    serverWindow_ = std::make_unique<ServerWindowQt>(this);
    // A supplied factory makes the host; without one a Qm48V3ProgramHost over the server window
    // and RxOptions is made.
    host_ = makeHost ? makeHost(serverWindow_.get(), this)
                     : std::make_unique<Qm48V3ProgramHost>(serverWindow_.get(), this, RxOptions);
    // Without a supplied row source the form owns one that reads CardClass; rowSource_ points to
    // whichever is used.
    if (rowSource == nullptr) {
        ownRowSource_ = std::make_unique<CardClassQuickStatusSource>(&CardClass);
        rowSource = ownRowSource_.get();
    }
    rowSource_ = rowSource;
    controller_ = std::make_unique<Qm48V3Controller>(*host_, *this, RxOptions);
    // The panels get the address of CardClass, not its value, so a card access object made anew
    // later is still seen.
    radioPanels_ = std::make_unique<TQm48P3RadioPanels>(&CardClass);
    TQm48P3RadioPanels* panels = radioPanels_.get();
    // The table lets the view methods below reach the panels through plain functions, each lambda
    // forwarding one call to the panel set.
    Panels.Open = [panels](int32_t s) { panels->Open(s); };
    Panels.Exists = [panels](int32_t s) { return panels->Exists(s); };
    Panels.Visible = [panels](int32_t s) { return panels->Visible(s); };
    Panels.Refresh = [panels](int32_t s) { panels->Refresh(s); };
    Panels.RefreshLive = [panels](int32_t s) { panels->RefreshLive(s); };
    Panels.ToFront = [panels](int32_t s) { panels->ToFront(s); };
    Panels.KeepPlaces = [panels] { panels->KeepPlaces(); };
    Panels.HideAll = [panels] { panels->HideAll(); };
    Panels.FreeAll = [panels] { panels->FreeAll(); };
    Panels.ApplyColors = [panels] { panels->ApplyColors(); };
    // Only a Qm48V3ProgramHost gets the controller and the TCP hooks, whose commands reach
    // OnTcpCommand as a byte count and a byte pointer.
    if (auto* programHost = dynamic_cast<Qm48V3ProgramHost*>(host_.get())) {
        programHost->SetController(controller_.get());
        InstallTcpHooks(programHost->Tcp, this,
                        [this](int32_t count, const uint8_t* bytes) { controller_->OnTcpCommand(count, bytes); });
    }
    Dialogs.NetConfig = [this] {
        TQm48v3NetConfigDlg dialog(this);
        // The dialog is given the TCP fields of RxOptions, and its result is what
        // RunNetConfigDialog returns.
        return dialog.ShowNetConfig(RxOptions.WantTcpControl, RxOptions.TcpRemoteAddress, RxOptions.TcpPortNum);
    };

    Dialogs.GTOpen = &GTCalcDialogOpen;
    Dialogs.GTToFront = &GTCalcDialogToFront;
    Dialogs.GTRun = [this] { RunGTCalcDialog(this); };
    Dialogs.GTCancel = &CancelGTCalcDialog;
    Dialogs.GTRefresh = &RefreshGTCalcDialog;

    // FormCreate.
    controller_->InitProgram();
    // Only leaving the active state is passed on; becoming active again is ignored.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            controller_->OnApplicationDeactivate();
    });
    // The timer starts last, so no tick reaches a form that is still being built.
    Timer20->start();
}

TQm48V3MainForm::~TQm48V3MainForm()
{
    // The timer stops first so no tick runs into a part that is being freed; the host drops its
    // controller pointer before the controller is destroyed.
    Timer20->stop();
    FreeQuickStatusRows();
    radioPanels_.reset();
    if (auto* programHost = dynamic_cast<Qm48V3ProgramHost*>(host_.get()))
        programHost->SetController(nullptr);
    controller_.reset();
    host_.reset();
}

void TQm48V3MainForm::BuildMenus()
{
    QMenuBar* bar = menuBar();
    MenuSystem = bar->addMenu(QStringLiteral("System"));
    MenuSystem->setObjectName(QStringLiteral("MenuSystem"));
    MenuFlashBoardIdLeds = MenuSystem->addMenu(QStringLiteral("Flash Board ID Leds"));
    MenuFlashBoardIdLeds->setObjectName(QStringLiteral("MenuFlashBoardIdLeds"));
    MenuSystem->addSeparator();
    MenuNumQm48CCards = MenuSystem->addAction(QStringLiteral("Num Qm48C Cards"));
    MenuNumQm48CCards->setObjectName(QStringLiteral("MenuNumQm48CCards"));
    MenuQm48CConfigure = MenuSystem->addAction(QStringLiteral("Qm48C USB Configure"));
    MenuQm48CConfigure->setObjectName(QStringLiteral("MenuQm48CConfigure"));
    MenuSystem->addSeparator();
    PopMenuNetConfig = MenuSystem->addAction(QStringLiteral("Net Config"));
    PopMenuNetConfig->setObjectName(QStringLiteral("PopMenuNetConfig"));
    MenuSetup = bar->addMenu(QStringLiteral("Setup"));
    MenuSetup->setObjectName(QStringLiteral("MenuSetup"));
    MenuUtilities = bar->addMenu(QStringLiteral("Utilities"));
    MenuUtilities->setObjectName(QStringLiteral("MenuUtilities"));
    MenuGoverT = MenuUtilities->addAction(QStringLiteral("G/T"));
    MenuGoverT->setObjectName(QStringLiteral("MenuGoverT"));
    MenuAbout = bar->addAction(QStringLiteral("About"));
    MenuAbout->setObjectName(QStringLiteral("MenuAbout"));
    MenuDebug = bar->addMenu(QStringLiteral("Debug"));
    MenuDebug->setObjectName(QStringLiteral("MenuDebug"));
    MenuKillProgram = MenuDebug->addAction(QStringLiteral("Kill Program"));
    MenuKillProgram->setObjectName(QStringLiteral("MenuKillProgram"));
    // The Debug menu starts hidden until SetDebugMenuVisible turns it on.
    MenuDebug->menuAction()->setVisible(false);

    connect(MenuNumQm48CCards, &QAction::triggered, this, &TQm48V3MainForm::MenuNumQm48CCardsClick);
    connect(MenuQm48CConfigure, &QAction::triggered, this, &TQm48V3MainForm::MenuQm48CConfigureClick);
    connect(PopMenuNetConfig, &QAction::triggered, this, &TQm48V3MainForm::PopMenuNetConfigClick);
    connect(MenuGoverT, &QAction::triggered, this, &TQm48V3MainForm::MenuGoverTClick);
    connect(MenuAbout, &QAction::triggered, this, &TQm48V3MainForm::MenuAboutClick);
    connect(MenuKillProgram, &QAction::triggered, this, &TQm48V3MainForm::ButtonKillClick);
    BuildStreamMenus();
}

void TQm48V3MainForm::BuildStreamMenus()
{
    // Both menus are cleared first, so a rebuild replaces the stream items instead of adding a
    // second set.
    MenuSetup->clear();
    MenuFlashBoardIdLeds->clear();
    for (int32_t s = 0; s < MaxStreams; ++s) {
        // Captions count from 1 while the data and object names count from 0: index 0 is captioned
        // "Stream 1".
        const QString caption = QStringLiteral("Stream %1").arg(s + 1);
        QAction* setup = MenuSetup->addAction(caption);
        setup->setObjectName(QStringLiteral("SubMenuSetupStream%1").arg(s));
        // The stream index travels as the action's data and is read back by the click handler.
        setup->setData(s);
        connect(setup, &QAction::triggered, this, &TQm48V3MainForm::SetupStreamClick);
        setupItems_[s] = setup;
        QAction* flash = MenuFlashBoardIdLeds->addAction(caption);
        flash->setObjectName(QStringLiteral("SubMenuFlashLedStream%1").arg(s));
        flash->setData(s);
        connect(flash, &QAction::triggered, this, &TQm48V3MainForm::FlashLedStreamClick);
        flashItems_[s] = flash;
    }
}

TQm48V3QuickStatusForm* TQm48V3MainForm::QuickStatusRow(int32_t i) const
{
    // An out-of-range index gives null, the same as a missing row.
    return i >= 0 && i < MaxStreams ? rows_[i] : nullptr;
}

// ---- posted messages and window events ------------------------------------------------------------

bool TQm48V3MainForm::event(QEvent* e)
{
    // Posted messages arrive as custom event types; each known one goes to the controller and is
    // consumed, and any other goes on to Qt's own handling.
    const int type = static_cast<int>(e->type());
    switch (type) {
    case WM_START_AFTER_SHOW:
        controller_->StartAfterShow();
        return true;
    case WM_SERVER_SHUTDOWN:
        // The event is cast to WindowMessageEvent to read its WParam.
        controller_->OnServerShutdownMessage(static_cast<WindowMessageEvent*>(e)->WParam);
        return true;
    case WM_SERVER_MODE:
        controller_->OnServerModeMessage(static_cast<WindowMessageEvent*>(e)->WParam);
        return true;
    case WM_WINDOWS_OFF:
        controller_->OnWindowsOffMessage();
        return true;
    default:
        return QMainWindow::event(e);
    }
}

void TQm48V3MainForm::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    // Only a show requested by the program, not a spontaneous one from the window system, asks the
    // controller; if it agrees, WM_START_AFTER_SHOW is posted so the start-up work runs after the
    // show has returned to the event loop.
    if (!e->spontaneous() && controller_->FormShow())
        QCoreApplication::postEvent(this, new WindowMessageEvent(WM_START_AFTER_SHOW, 0, 0));
}

void TQm48V3MainForm::closeEvent(QCloseEvent* e)
{
    // closing_ keeps CloseWindow from calling close() again during this close; the close is
    // accepted whatever the controller does.
    closing_ = true;
    controller_->FormCloseQuery();
    e->accept();
}

void TQm48V3MainForm::keyReleaseEvent(QKeyEvent* e)
{
    // Qt's key codes of the letters are their virtual-key codes ('K' = 75).
    const int key = e->key();
    // Only letter keys reach the controller, and the event still goes on to the base class.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        controller_->FormKeyUp(key);
    QMainWindow::keyReleaseEvent(e);
}

// ---- handlers --------------------------------------------------------------------------------------

void TQm48V3MainForm::Timer20Timer() { controller_->Timer20Timer(); }
void TQm48V3MainForm::MenuAboutClick() { controller_->MenuAboutClick(); }
void TQm48V3MainForm::PopMenuNetConfigClick() { controller_->PopMenuNetConfigClick(); }
void TQm48V3MainForm::MenuGoverTClick() { controller_->MenuGoverTClick(); }
void TQm48V3MainForm::MenuQm48CConfigureClick() { controller_->MenuQm48CConfigureClick(); }
void TQm48V3MainForm::MenuNumQm48CCardsClick() { controller_->MenuNumQm48CCardsClick(); }
void TQm48V3MainForm::ButtonKillClick() { controller_->ButtonKillClick(); }

void TQm48V3MainForm::SetupStreamClick()
{
    // The stream comes from the sending action's data; a sender that is not an action is ignored.
    if (auto* item = qobject_cast<QAction*>(sender()))
        controller_->SetupStreamClick(item->data().toInt());
}

void TQm48V3MainForm::FlashLedStreamClick()
{
    if (auto* item = qobject_cast<QAction*>(sender()))
        controller_->FlashLedStreamClick(item->data().toInt());
}

// Wide enough for the caption with all its states, which the window shows nowhere else, and for
// the rows; never wider than the screen leaves room for, frame included.
int TQm48V3MainForm::InitialWidth() const
{
    // Example: rows 400 wide, a caption needing 600 and a 500-wide screen with an allowance of 20
    // give max(400, 600) = 600, then min(600, 480) = 480.
    int width = std::max(clientWidth_, TitleReadableWidth(QString::fromStdString(Qm48V3Controller::WidestCaptionText())));
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        width = std::min(width, screen->availableGeometry().width() - ScreenFrameAllowance);
    // The rows' width wins over the screen limit, so a narrow screen still gets every column.
    return std::max(width, clientWidth_);
}

// ---- MainView ----------------------------------------------------------------------------------------

void TQm48V3MainForm::SetCaption(const std::string& text) { setWindowTitle(QString::fromStdString(text)); }

void TQm48V3MainForm::SetDebugMenuVisible(bool visible)
{
    // The flag is kept so DebugMenuVisible answers without asking the action.
    debugVisible_ = visible;
    MenuDebug->menuAction()->setVisible(visible);
}

bool TQm48V3MainForm::DebugMenuVisible() { return debugVisible_; }

// Each flag of MainMenuStates drives one item, except that the two Qm48C items share one
// visibility flag and each stream's Setup and Flash items share one.
void TQm48V3MainForm::ApplyMenuStates(const MainMenuStates& m)
{
    MenuAbout->setVisible(m.AboutVisible);
    MenuFlashBoardIdLeds->menuAction()->setEnabled(m.FlashLedsEnabled);
    PopMenuNetConfig->setEnabled(m.NetConfigEnabled);
    MenuQm48CConfigure->setEnabled(m.Qm48cConfigureEnabled);
    MenuNumQm48CCards->setEnabled(m.NumQm48cEnabled);
    MenuQm48CConfigure->setVisible(m.Qm48cItemsVisible);
    MenuNumQm48CCards->setVisible(m.Qm48cItemsVisible);
    for (int32_t i = 0; i < MaxStreams; ++i) {
        setupItems_[i]->setVisible(m.StreamItemVisible[i]);
        flashItems_[i]->setVisible(m.StreamItemVisible[i]);
    }
}

void TQm48V3MainForm::CreateQuickStatusRows(int32_t count)
{
    // Old rows are freed first, so a second call replaces them; at most MaxStreams rows are made
    // even for a larger count.
    FreeQuickStatusRows();
    const QuickStatusColors colors = QuickStatusOptionColors();
    for (int32_t i = 0; i < std::min(count, MaxStreams); ++i) {
        // Row i sits at y = HeaderHeight + i * QuickStatusRowHeight and gets i % RadiosPerCard and
        // i / RadiosPerCard, the same split of a stream as the radio panels use.
        auto* row = new TQm48V3QuickStatusForm(client_, 0, HeaderHeight + i * QuickStatusRowHeight, i % RadiosPerCard,
                                               i / RadiosPerCard, i, WindowFontName, rowSource_);
        row->ApplyQuickStatusColors(colors);
        // A row takes the client width, but never less than the width of the columns.
        row->setFixedWidth(std::max(client_->width(), clientWidth_));
        rows_[i] = row;
    }
}

void TQm48V3MainForm::FreeQuickStatusRows()
{
    for (auto& row : rows_) {
        // delete on a null pointer does nothing, so empty slots need no check.
        delete row;
        row = nullptr;
    }
}

bool TQm48V3MainForm::HasQuickStatusRow(int32_t index) { return QuickStatusRow(index) != nullptr; }

void TQm48V3MainForm::RefreshQuickStatusRow(int32_t index)
{
    if (TQm48V3QuickStatusForm* row = QuickStatusRow(index))
        row->RefreshQuickStatus();
}

void TQm48V3MainForm::UpdateWindowHeight(int32_t shownRows)
{
    // The row count is clamped to 0..MaxStreams; 3 rows give a client of 16 + 3 *
    // QuickStatusRowHeight pixels.
    const int rows = std::clamp(shownRows, 0, static_cast<int>(MaxStreams));
    const int clientHeight = HeaderHeight + rows * QuickStatusRowHeight;
    client_->setFixedHeight(clientHeight);
    // Only the height is fixed: under the server the width is the server's.
    setFixedHeight(clientHeight + menuBar()->sizeHint().height());
}

void TQm48V3MainForm::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    // After each resize the header and every row are set to the client area's width.
    const int width = client_->width();
    PanelQuickStatusLabels->setFixedWidth(width);
    for (TQm48V3QuickStatusForm* row : rows_)
        if (row != nullptr)
            row->setFixedWidth(width);
}

void TQm48V3MainForm::ApplyColors()
{
    // Without server options the client and header keep their colours; the rows and panels are
    // recoloured in either case.
    if (ServerOptions != nullptr) {
        const auto& colors = ServerOptions->srvoptinfo.OptionColors;
        SetBackColor(client_, colors[optcolor::DeviceMainBackgroundColor]);
        SetBackColor(PanelQuickStatusLabels, colors[optcolor::DeviceMainBackgroundColor]);
        // "PD" keeps its design colour.
        for (QLabel* label : {LabelCard, LabelRssi, LabelFreq, LabelIfBw})
            SetTextColor(label, colors[optcolor::DeviceMainLabelColor]);
    }
    const QuickStatusColors rowColors = QuickStatusOptionColors();
    for (TQm48V3QuickStatusForm* row : rows_)
        if (row != nullptr)
            row->ApplyQuickStatusColors(rowColors);
    if (Panels.ApplyColors)
        Panels.ApplyColors();
}

// The frame's corner from the window system; where it was placed while it is not on the screen.
int32_t TQm48V3MainForm::WindowLeft()
{
    QPoint corner(MainScreenPosX, MainScreenPosY);
    WindowFrameCorner(*this, corner);
    return corner.x();
}

int32_t TQm48V3MainForm::WindowTop()
{
    QPoint corner(MainScreenPosX, MainScreenPosY);
    WindowFrameCorner(*this, corner);
    return corner.y();
}

void TQm48V3MainForm::PlaceWindow(int32_t left, int32_t top) { PlaceWindowFrame(*this, left, top); }

// An unset table function answers false.
bool TQm48V3MainForm::RadioPanelExists(int32_t s) { return Panels.Exists && Panels.Exists(s); }
bool TQm48V3MainForm::RadioPanelVisible(int32_t s) { return Panels.Visible && Panels.Visible(s); }

void TQm48V3MainForm::OpenRadioPanel(int32_t s)
{
    if (Panels.Open)
        Panels.Open(s);
}

void TQm48V3MainForm::RefreshRadioPanel(int32_t s)
{
    if (Panels.Refresh)
        Panels.Refresh(s);
}

void TQm48V3MainForm::RefreshRadioPanelLive(int32_t s)
{
    if (Panels.RefreshLive)
        Panels.RefreshLive(s);
}

void TQm48V3MainForm::BringRadioPanelToFront(int32_t s)
{
    if (Panels.ToFront)
        Panels.ToFront(s);
}

void TQm48V3MainForm::KeepRadioPanelPlaces()
{
    if (Panels.KeepPlaces)
        Panels.KeepPlaces();
}

void TQm48V3MainForm::HideRadioPanels()
{
    if (Panels.HideAll)
        Panels.HideAll();
}

void TQm48V3MainForm::FreeRadioPanels()
{
    if (Panels.FreeAll)
        Panels.FreeAll();
}

void TQm48V3MainForm::ShowAbout()
{
    const std::string name = HwClientBaseName();
    TMoxBorAboutBoxForm about(this);
    // The error log folder is RootDir followed by /SYSTEM/ERLOGS/.
    about.ShowAbout(name, ProgramVersion, "QM48v3 Application", std::string(::RootDir) + "/SYSTEM/ERLOGS/", name);
}

bool TQm48V3MainForm::RunNetConfigDialog() { return Dialogs.NetConfig && Dialogs.NetConfig(); }

bool TQm48V3MainForm::RunQm48cPortDialog()
{
    // The links object gives the port dialog access to CardClass and RxOptions for as long as the
    // dialog runs.
    CardClassQm48cLinks links(CardClass, RxOptions);
    TQm48C_232ConfigDlg dialog(this, RxOptions, links);
    return dialog.EditQm48cPorts();
}

bool TQm48V3MainForm::PromptNumQm48cCards(int32_t& value)
{
    return PromptInt("Enter Number of Qm48C cards installed", value, MaxQm48C, 10, 0);
}

bool TQm48V3MainForm::GTDialogOpen() { return Dialogs.GTOpen && Dialogs.GTOpen(); }

void TQm48V3MainForm::BringGTDialogToFront()
{
    if (Dialogs.GTToFront)
        Dialogs.GTToFront();
}

void TQm48V3MainForm::RunGTDialog()
{
    if (Dialogs.GTRun)
        Dialogs.GTRun();
}

void TQm48V3MainForm::CancelGTDialog()
{
    if (Dialogs.GTCancel)
        Dialogs.GTCancel();
}

void TQm48V3MainForm::TimerRefreshGTCalc()
{
    if (Dialogs.GTRefresh)
        Dialogs.GTRefresh();
}

// The :: calls the free function of the same name, not this method.
void TQm48V3MainForm::EndModalRuns() { ::EndModalRuns(); }

void TQm48V3MainForm::ShowNotice(const std::string& text, const std::string& caption)
{
    ShowModelessBox(this, text, caption, BoxIcon::Warning);
}

// The :: calls the global nested-loop depth, not this method itself.
int TQm48V3MainForm::NestedLoopDepth() { return ::NestedLoopDepth(); }

void TQm48V3MainForm::PostWindowsOff()
{
    // Posted, so OnWindowsOffMessage runs from the event loop after the current call has returned.
    QCoreApplication::postEvent(this, new WindowMessageEvent(WM_WINDOWS_OFF, 0, 0));
}

void TQm48V3MainForm::PostDeferredShutdown()
{
    // A timer, not a queued call: a nested loop that is still unwinding must not spin on it.
    QTimer::singleShot(1, this, [this] { controller_->RunDeferredShutdown(); });
}

void TQm48V3MainForm::PostDisplayRefresh()
{
    // At most one refresh is pending: further requests before it runs fold into it.
    if (displayRefreshPending_)
        return;
    displayRefreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // The flag is cleared before the refresh runs, so a request made during it posts a new
        // one; the refresh is skipped once the controller is gone.
        displayRefreshPending_ = false;
        if (controller_)
            controller_->RunPostedDisplayRefresh();
    });
}

void TQm48V3MainForm::CloseWindow()
{
    if (!closing_)
        close();
}

void TQm48V3MainForm::QuitEventLoop()
{
    // The flag is set and the timer stopped before the event loop is told to quit, so no further
    // tick reaches the controller.
    quitRequested_ = true;
    Timer20->stop();
    QCoreApplication::quit();
}
