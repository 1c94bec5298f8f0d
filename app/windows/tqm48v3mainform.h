// The main window of Qm48V3: caption, main menu, the column titles and one quick-status row
// per stream, and the 50 ms timer. Everything it decides is Qm48V3Controller's; the window
// only binds its widgets and posted messages to it.
#pragma once

#include "app/core/qm48v3controller.h"
#include "app/windows/quickstatusrows.h"

#include <QMainWindow>

#include <array>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QTimer;
class ServerWindow;
class ServerWindowQt;
class TQm48P3RadioPanels;

class TQm48V3MainForm final : public QMainWindow, public MainView {
    Q_OBJECT
public:
    // Empty makeHost: the program's own objects (Qm48V3ProgramHost). The window runs the
    // first start-up stage (FormCreate) before the constructor returns.
    using HostFactory = std::function<std::unique_ptr<MainHost>(ServerWindow* window, void* windowHandle)>;
    explicit TQm48V3MainForm(HostFactory makeHost = {}, QuickStatusSource* rowSource = nullptr);
    ~TQm48V3MainForm() override;

    // Dereferences controller_ with no null check, so callers rely on it having been created
    // before any use.
    Qm48V3Controller& Controller() { return *controller_; }
    MainHost& Host() { return *host_; }
    // The index goes into rows_, which holds MaxStreams slots.
    TQm48V3QuickStatusForm* QuickStatusRow(int32_t i) const;
    bool QuitRequested() const { return quitRequested_; }

    // The radio panels' hooks act on the program's panels (TQm48P3RadioPanels over CardClass);
    // a test may put its own. The G/T hooks are the G/T dialog's own.
    struct PanelHooks {
        std::function<void(int32_t stream)> Open;
        std::function<bool(int32_t stream)> Exists;
        std::function<bool(int32_t stream)> Visible;
        std::function<void(int32_t stream)> Refresh;
        std::function<void(int32_t stream)> RefreshLive;
        std::function<void(int32_t stream)> ToFront;
        std::function<void()> KeepPlaces;
        std::function<void()> HideAll;
        std::function<void()> FreeAll;
        std::function<void()> ApplyColors;
    } Panels;
    // NetConfig and GTOpen return bool, which the matching MainView calls RunNetConfigDialog and
    // GTDialogOpen pass on to the controller; like the panel hooks, an empty one throws when
    // called.
    struct DialogHooks {
        std::function<bool()> NetConfig;
        std::function<bool()> GTOpen;
        std::function<void()> GTToFront;
        std::function<void()> GTRun;
        std::function<void()> GTCancel;
        std::function<void()> GTRefresh;
    } Dialogs;

    // All widget pointers start null and stay null until the window builds its menus and labels,
    // so nothing may touch them earlier.
    QWidget* PanelQuickStatusLabels = nullptr;
    // Card, RSSI, frequency, IF bandwidth and post-detect are the column titles placed over the
    // quick-status rows.
    QLabel* LabelCard = nullptr;
    QLabel* LabelRssi = nullptr;
    QLabel* LabelFreq = nullptr;
    QLabel* LabelIfBw = nullptr;
    QLabel* LabelPostDetect = nullptr;
    QMenu* MenuSystem = nullptr;
    QMenu* MenuFlashBoardIdLeds = nullptr;
    QAction* MenuNumQm48CCards = nullptr;
    QAction* MenuQm48CConfigure = nullptr;
    QAction* PopMenuNetConfig = nullptr;
    QMenu* MenuSetup = nullptr;
    QMenu* MenuUtilities = nullptr;
    QAction* MenuGoverT = nullptr;
    QAction* MenuAbout = nullptr;
    QMenu* MenuDebug = nullptr;
    QAction* MenuKillProgram = nullptr;
    // Fires Timer20Timer, which hands each tick to the controller.
    QTimer* Timer20 = nullptr;

    // MainView.
    void SetCaption(const std::string& text) override;
    void SetDebugMenuVisible(bool visible) override;
    bool DebugMenuVisible() override;
    void ApplyMenuStates(const MainMenuStates& states) override;
    // Count is at most MaxStreams, the size of rows_, setupItems_ and flashItems_.
    void CreateQuickStatusRows(int32_t count) override;
    void FreeQuickStatusRows() override;
    bool HasQuickStatusRow(int32_t index) override;
    void RefreshQuickStatusRow(int32_t index) override;
    void UpdateWindowHeight(int32_t shownRows) override;
    void ApplyColors() override;
    int32_t WindowLeft() override;
    int32_t WindowTop() override;
    void PlaceWindow(int32_t left, int32_t top) override;
    bool RadioPanelExists(int32_t stream) override;
    bool RadioPanelVisible(int32_t stream) override;
    void OpenRadioPanel(int32_t stream) override;
    void RefreshRadioPanel(int32_t stream) override;
    void RefreshRadioPanelLive(int32_t stream) override;
    void BringRadioPanelToFront(int32_t stream) override;
    void KeepRadioPanelPlaces() override;
    void HideRadioPanels() override;
    void FreeRadioPanels() override;
    void ShowAbout() override;
    bool RunNetConfigDialog() override;
    bool RunQm48cPortDialog() override;
    bool PromptNumQm48cCards(int32_t& value) override;
    bool GTDialogOpen() override;
    void BringGTDialogToFront() override;
    void RunGTDialog() override;
    void CancelGTDialog() override;
    void TimerRefreshGTCalc() override;
    void EndModalRuns() override;
    void ShowNotice(const std::string& text, const std::string& caption) override;
    int NestedLoopDepth() override;
    void PostWindowsOff() override;
    void PostDeferredShutdown() override;
    void PostDisplayRefresh() override;
    void CloseWindow() override;
    void QuitEventLoop() override;

public slots:
    void Timer20Timer();
    void MenuAboutClick();
    void PopMenuNetConfigClick();
    void MenuGoverTClick();
    void MenuQm48CConfigureClick();
    void MenuNumQm48CCardsClick();
    void ButtonKillClick();
    // One slot serves every stream's item; the per-stream actions in setupItems_ and flashItems_
    // share it.
    void SetupStreamClick();
    void FlashLedStreamClick();

protected:
    // Receives the messages queued by the Post* calls, so their work runs after the handler that
    // posted them has returned.
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void BuildMenus();
    void BuildStreamMenus();

    // Members are destroyed in reverse order of declaration: controller_ goes first, then
    // ownRowSource_, host_, radioPanels_ and serverWindow_ last. Reordering these changes what
    // still exists while each one is torn down.
    std::unique_ptr<ServerWindowQt> serverWindow_;
    std::unique_ptr<TQm48P3RadioPanels> radioPanels_;
    std::unique_ptr<MainHost> host_;
    std::unique_ptr<QuickStatusSource> ownRowSource_;
    // Rows read through this pointer; ownRowSource_ above is the owned object it may point to.
    QuickStatusSource* rowSource_ = nullptr;
    std::unique_ptr<Qm48V3Controller> controller_;
    // The braces zero these slots, so a stream without a created row or menu item reads as null.
    std::array<TQm48V3QuickStatusForm*, MaxStreams> rows_{};
    std::array<QAction*, MaxStreams> setupItems_{};
    std::array<QAction*, MaxStreams> flashItems_{};
    QWidget* client_ = nullptr;
    int clientWidth_ = 0;  // what the columns need in the window's font
    // What a manager's frame may add to each side together.
    static constexpr int ScreenFrameAllowance = 18;
    int InitialWidth() const;
    bool debugVisible_ = false;
    bool closing_ = false;
    // Read back through QuitRequested().
    bool quitRequested_ = false;
    bool displayRefreshPending_ = false;
};
