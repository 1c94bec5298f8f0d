// The life cycle of Qm48V3 without widgets: the two start-up stages, the 50 ms tick, the
// caption and menu rules, the remote-control entry and the two clean-ups; the server's requests
// go to its Qm48V3ServerMode. TQm48V3MainForm binds its widgets to it; the program objects (log,
// options, server link, heartbeat thread, card access object, files, listener) sit behind
// MainHost, the window behind MainView, so tests record both.
#pragma once

#include "app/core/qm48v3servermode.h"
#include "app/core/rxoptions.h"
#include "platform/namedmutex.h"

#include <array>
#include <cstdint>
#include <string>

inline constexpr const char* MsgAlreadyRunning = "ALREADY HAVE THE PROGRAM RUNNING.  KILL IT FIRST!";
inline constexpr const char* MsgAlreadyRunningTitle = "RUN FAIL";
inline constexpr const char* MsgConflictingProgram = "Cannot have VULM running with an QM48.  KILL IT FIRST!";
inline constexpr const char* ConflictingProgramMutex = "Protect_VulmVorn";
inline constexpr const char* MsgFlasherRunning =
    "CANNOT START WHILE THE DSP FLASHER Qm48V3_DspFlasher RUNS: IT REPROGRAMS THE CARDS.  CLOSE IT FIRST!";
// What a copy whose locks are apart from this one's (a test's setting) may do.
inline constexpr const char* LocksApartUnguarded =
    "a copy started without the same setting is neither refused nor kept off the cards";
inline constexpr const char* DeveloperMarkerFile = "usemoxemode3.txt";
inline constexpr const char* KillMarkerFile = "AllowClientAppKill.txt";
inline constexpr int KillKeyCode = 75;  // the letter K, any modifiers
inline constexpr const char* StartupNoticeCaption = "WARNING";

// The card access object as the main window uses it (progqm48class in the program).
class MainCardAccess {
public:
    virtual ~MainCardAccess() = default;
    virtual bool SimulateMode() const = 0;
    virtual int32_t NumStreams() const = 0;
    virtual int32_t CardCount() const = 0;
    virtual bool CardValid(int32_t card) const = 0;
    virtual bool CanDoQm48C(int32_t card) const = 0;
    virtual int32_t LedFlashCount(int32_t card) const = 0;
    virtual void SetLedFlashCount(int32_t card, int32_t count) = 0;
    virtual void SetupQm48(int32_t card, int32_t radio) = 0;
    virtual void SetNumQm48C(int32_t count) = 0;
    virtual bool InitComQm48C(int32_t k) = 0;
    virtual void KillComQm48C(int32_t k) = 0;
    virtual void PollStreamStatus() = 0;
    virtual void UpdateCardLedFlash(int32_t card) = 0;
    virtual void ScanCards() = 0;
    // SetupFileName[stream] := path and the file recalled into the radio's setup.
    virtual void RecallProjectSetup(int32_t stream, const std::string& path) = 0;
    // What the scan left for the operator (empty: nothing), handed over once.
    virtual std::string TakeStartupNotice() = 0;
    // Streams that stopped answering since the last call (empty: none), handed over once.
    virtual std::string TakeRadioNotice() { return {}; }
};

// The program objects the main window creates, uses and frees.
class MainHost {
public:
    virtual ~MainHost() = default;
    // First stage.
    virtual void StartLogging() = 0;
    // Empty while the program's log is written; else why it cannot be (file and cause).
    virtual std::string LogFileProblem() = 0;
    virtual void InstallTerminateHandler() = 0;
    virtual bool RootFileExists(const char* name) = 0;  // a file or folder in the root
    virtual void CreateServerOptions() = 0;
    virtual bool IsRunningUnderServer() = 0;
    virtual void LogPcInfo() = 0;
    virtual void CreateAliveThread() = 0;
    virtual void CreateServerLink(bool underServer) = 0;
    virtual void CreateCardClass() = 0;
    virtual MainCardAccess* Card() = 0;  // null before CreateCardClass and after FreeCardClass
    virtual void SetGTCalcDefaults(rxv2options& options) = 0;
    virtual void LoadLastStateFile() = 0;
    // Second stage.
    virtual void ResumeAliveThread() = 0;
    virtual void MarkServerLinkReady() = 0;
    virtual void ProcessServerMessages() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
    virtual void StartTcpServer() = 0;
    // Options of the server's file.
    virtual int32_t RxStatusSampleRateHz() = 0;
    virtual bool DisplayLastHwSetup() = 0;
    virtual bool StayOnTop() = 0;
    virtual void ReloadServerOptions() = 0;
    // Server link reads for the mode handlers.
    virtual int32_t PlaybackStreamCount() = 0;
    virtual void SetPlaybackStreamCount(int32_t count) = 0;
    virtual int32_t CountPlaybackStreams() = 0;
    virtual bool ReadProjectSetupName(int32_t stream, std::string& name) = 0;
    virtual void ApplyServerPlacement() = 0;
    // Before a working tick: drops the link (logged) when the server shrank its objects.
    virtual void CheckServerLink() = 0;
    virtual std::string RootDir() = 0;
    virtual bool FileExists(const std::string& path) = 0;
    // Remote control.
    virtual bool HasTcpProcessor() = 0;
    // True when the request held a setting: queries and refused items change nothing shown.
    virtual bool ProcessTcpMessage(int32_t count, const uint8_t* bytes) = 0;
    // Clean-ups.
    virtual void SaveLastStateFile() = 0;
    virtual void FreeTcp() = 0;  // processor, then listener
    virtual void StopAliveThread() = 0;
    virtual void FreeCardClass() = 0;
    virtual void EndLogging() = 0;
    virtual void LastHeartbeat() = 0;
    virtual void FreeServerLink() = 0;
    virtual void PowerOffHost(bool restart) = 0;
};

struct MainMenuStates {
    bool AboutVisible = false;
    bool FlashLedsEnabled = false;
    bool NetConfigEnabled = false;
    bool Qm48cConfigureEnabled = false;
    bool NumQm48cEnabled = false;
    bool Qm48cItemsVisible = false;
    std::array<bool, MaxStreams> StreamItemVisible{};
};

// The window, its rows, the radio panels and the dialogs it runs.
class MainView {
public:
    virtual ~MainView() = default;
    virtual void SetCaption(const std::string& text) = 0;
    virtual void SetDebugMenuVisible(bool visible) = 0;
    virtual bool DebugMenuVisible() = 0;
    virtual void ApplyMenuStates(const MainMenuStates& states) = 0;
    virtual void CreateQuickStatusRows(int32_t count) = 0;
    virtual void FreeQuickStatusRows() = 0;
    virtual bool HasQuickStatusRow(int32_t index) = 0;
    virtual void RefreshQuickStatusRow(int32_t index) = 0;
    virtual void UpdateWindowHeight(int32_t shownRows) = 0;
    virtual void ApplyColors() = 0;
    virtual int32_t WindowLeft() = 0;
    virtual int32_t WindowTop() = 0;
    virtual void PlaceWindow(int32_t left, int32_t top) = 0;
    // Radio panels.
    virtual bool RadioPanelExists(int32_t stream) = 0;
    virtual bool RadioPanelVisible(int32_t stream) = 0;
    virtual void OpenRadioPanel(int32_t stream) = 0;  // created when missing, shown, to front, refreshed
    virtual void RefreshRadioPanel(int32_t stream) = 0;
    virtual void RefreshRadioPanelLive(int32_t stream) = 0;  // full, AM and strength refresh
    virtual void BringRadioPanelToFront(int32_t stream) = 0;
    virtual void KeepRadioPanelPlaces() = 0;  // each shown panel's place into the options
    virtual void HideRadioPanels() = 0;
    virtual void FreeRadioPanels() = 0;
    // Dialogs and boxes; each may spin a nested event loop.
    virtual void ShowAbout() = 0;
    virtual bool RunNetConfigDialog() = 0;
    virtual bool RunQm48cPortDialog() = 0;
    virtual bool PromptNumQm48cCards(int32_t& value) = 0;
    virtual bool GTDialogOpen() = 0;
    virtual void BringGTDialogToFront() = 0;
    virtual void RunGTDialog() = 0;  // created, run modally, freed
    virtual void CancelGTDialog() = 0;  // its Cancel handler and the end of its modal run
    virtual void TimerRefreshGTCalc() = 0;
    virtual void EndModalRuns() = 0;
    // A box that does not wait for its OK (logged only where boxes are not shown).
    virtual void ShowNotice(const std::string& text, const std::string& caption) = 0;
    // Nested loops running now that the controller's own handlers did not open (0 in the main loop).
    virtual int NestedLoopDepth() = 0;
    // Posted to the window, handled after the current event.
    virtual void PostWindowsOff() = 0;
    virtual void PostDeferredShutdown() = 0;
    // A zero-time call of RunPostedDisplayRefresh in the next event-loop pass; one at a time.
    virtual void PostDisplayRefresh() = 0;
    virtual void CloseWindow() = 0;
    virtual void QuitEventLoop() = 0;
};

// The single-instance checks of the first stage, before anything else starts. LockRefused: no
// instance lock can be had here (a lock folder planted by another user, a lock file that is a
// link, ...); refusal says why. FlasherRunning: the DSP flasher holds its instance lock, and this
// program's library load would write the cards it is reprogramming. holder, when given, names
// the process behind a refusal for another program.
enum class InstanceCheck { Ok, AlreadyRunning, ConflictingProgram, FlasherRunning, LockRefused };
InstanceCheck AcquireProgramInstanceLocks(std::string& refusal, platform::LockHolder* holder = nullptr);

class Qm48V3Controller {
public:
    Qm48V3Controller(MainHost& host, MainView& view, rxv2options& options);

    void InitProgram();
    // True once: the window posts WM_START_AFTER_SHOW.
    bool FormShow();
    void StartAfterShow();
    void Timer20Timer();

    void OnServerModeMessage(int64_t code);
    void OnServerShutdownMessage(int64_t wParam);
    void OnWindowsOffMessage();
    void OnTcpCommand(int32_t count, const uint8_t* bytes);
    // The display refresh that remote requests asked for, once for all of them.
    void RunPostedDisplayRefresh();
    void OnApplicationDeactivate();
    // Always true: the window may close.
    bool FormCloseQuery();
    void FormKeyUp(int key);

    void SetupStreamClick(int32_t stream);
    void FlashLedStreamClick(int32_t stream);
    void MenuAboutClick();
    void PopMenuNetConfigClick();
    void MenuGoverTClick();
    void MenuQm48CConfigureClick();
    void MenuNumQm48CCardsClick();
    void ButtonKillClick();

    void ShutdownProgram();
    void ShutdownImmediate();
    void TerminateHandler();
    // The queued end of a clean-up that came while a nested loop ran.
    void RunDeferredShutdown();

    void RefreshDisplay();
    void UpdateStreamDisplays();
    void UpdateCaption();
    void UpdateMenuStates();
    void UpdateWindowHeight();
    void CreateQuickStatusPanels();
    void FreeQuickStatusPanels();
    void ApplyColors();

    std::string CaptionText() const;
    // The caption with every state that can show at once, the widest it gets.
    static std::string WidestCaptionText();
    int32_t ShownStreams() const;
    MainMenuStates MenuStates() const;

    bool Started() const { return started_; }
    // A clean-up has begun: every handler returns at once.
    bool Ending() const;
    int32_t NumStreams() const;
    bool CaptionBlink() const { return captionBlink_; }
    bool NetConfigChanged() const { return netConfigChanged_; }

    // Handlers that may spin a nested event loop hold one of these, so a shut-down never frees an
    // object whose operation is still on the stack: a shut-down that arrives meanwhile ends the
    // modal runs and its clean-up waits until the outermost handler has returned.
    class NestedScope {
    public:
        explicit NestedScope(Qm48V3Controller& c) : c_(c) { ++c_.nestDepth_; }
        ~NestedScope() { c_.LeaveNested(); }
        NestedScope(const NestedScope&) = delete;
        NestedScope& operator=(const NestedScope&) = delete;

    private:
        Qm48V3Controller& c_;
    };

private:
    enum class Pending { None, Full, Immediate };

    void LeaveNested();
    void BlinkTick();
    void ShowStartupNotice();
    void Defer(Pending kind);
    void FullCleanup();
    void ImmediateCleanup();
    void FinishShutdown();
    bool Nested();
    MainCardAccess* Card() const { return host_.Card(); }
    int32_t CardCount() const;

    // The end of a pause of the timer (a downconverter menu): started again, then the mode
    // code that came meanwhile.
    void Resume();
    void KillAllLinks(int32_t count);
    void InitLinks(int32_t count);

    MainHost& host_;
    MainView& view_;
    rxv2options& options_;
    Qm48V3ServerMode server_;

    bool started_ = false;
    bool startPosted_ = false;
    bool halfTick_ = false;
    bool captionBlink_ = false;
    int32_t blinkCounter_ = 0;
    bool netConfigChanged_ = false;
    bool refreshBusy_ = false;
    bool displayRefreshPosted_ = false;

    int32_t nestDepth_ = 0;
    bool cleanupBegun_ = false;  // either clean-up has been asked for (once per run)
    Pending pending_ = Pending::None;
    bool pendingPowerOff_ = false;
    bool pendingRestart_ = false;
    bool deferredPosted_ = false;
};
