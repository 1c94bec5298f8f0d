#include "app/core/qm48v3controller.h"

#include "app/core/hwclienttable.h"
#include "app/core/netconfigmodel.h"
#include "app/core/programglobals.h"
#include "app/core/progqm48class.h"
#include "app/core/programstate.h"
#include "common/core/formatting.h"
#include "common/core/messageboxhook.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "platform/descriptorreserve.h"
#include "platform/namedmutex.h"
#include "platform/naming.h"
#include "receiver/programlocks.h"
#include "receiver/receiverrecords.h"

#include <algorithm>

InstanceCheck AcquireProgramInstanceLocks(std::string& refusal, platform::LockHolder* holder)
{
    platform::LockHolder found;
    // Both locks stay held for the life of the process.
    switch (platform::AcquireSingleInstance(ReceiverInstanceLock, refusal, &found)) {
    case platform::InstanceLock::Held: break;
    case platform::InstanceLock::HeldElsewhere:
        if (holder != nullptr)
            *holder = found;
        return InstanceCheck::AlreadyRunning;
    case platform::InstanceLock::Refused: return InstanceCheck::LockRefused;
    }
    switch (platform::AcquireSingleInstance(ConflictingProgramMutex, refusal, &found)) {
    case platform::InstanceLock::Held: break;
    case platform::InstanceLock::HeldElsewhere:
        if (holder != nullptr)
            *holder = found;
        // A copy of this program holds it too (its own lock file was removed under it): that
        // is the copy running, not the other program.
        return found.program == HwClientBaseName() ? InstanceCheck::AlreadyRunning : InstanceCheck::ConflictingProgram;
    case platform::InstanceLock::Refused: return InstanceCheck::LockRefused;
    }
    // Looked at, not taken, so a flasher that starts now is not told it runs twice.
    switch (platform::ProbeSingleInstance(FlasherInstanceLock, refusal, &found)) {
    case platform::InstanceProbe::Free: break;
    case platform::InstanceProbe::Held:
        if (holder != nullptr)
            *holder = found;
        return InstanceCheck::FlasherRunning;
    case platform::InstanceProbe::Refused: return InstanceCheck::LockRefused;
    }
    return InstanceCheck::Ok;
}

Qm48V3Controller::Qm48V3Controller(MainHost& host, MainView& view, rxv2options& options)
    : host_(host), view_(view), options_(options), server_(*this, host, view, options)
{
}

bool Qm48V3Controller::Ending() const { return ProgramEnding.load() || cleanupBegun_; }

int32_t Qm48V3Controller::NumStreams() const
{
    MainCardAccess* card = Card();
    return card ? std::clamp(card->NumStreams(), 0, MaxStreams) : 0;
}

int32_t Qm48V3Controller::CardCount() const
{
    MainCardAccess* card = Card();
    return card ? std::max(card->CardCount(), 0) : 0;
}

// ---- start-up -------------------------------------------------------------------------------

void Qm48V3Controller::InitProgram()
{
    started_ = false;
    host_.StartLogging();
    // A copy whose locks are apart from the others' (a test's name prefix or lock base) meets
    // none of them: said at once, so such a copy on a station is never a silent one.
    if (const std::string apart = platform::LocksApartNote(LocksApartUnguarded); !apart.empty())
        LogMessage(apart, 0);
    host_.InstallTerminateHandler();
    platform::ReserveDescriptors();  // for the clean-up's commits, should peers use up the rest
    DeveloperMode = host_.RootFileExists(DeveloperMarkerFile);
    if (DeveloperMode)
        LogMessage("DEBUG ->  MOXE MODE ACTIVE", 0);
    view_.SetDebugMenuVisible(host_.RootFileExists(KillMarkerFile));
    ShutdownWindowsRequested = false;
    RestartWindowsRequested = false;
    host_.CreateServerOptions();

    UnderServer = host_.IsRunningUnderServer();
    if (!UnderServer)
        host_.LogPcInfo();
    PlaybackMode = false;
    ProgramState = StateClosed;
    if (UnderServer)
        host_.CreateAliveThread();

    LogMessage("---- Creating Shared Memory", 0);
    host_.CreateServerLink(UnderServer);
    LogMessage("---- Creating Card Class", 0);
    host_.CreateCardClass();

    CreateQuickStatusPanels();
    refreshBusy_ = false;

    SetRxOptionsDefaults(options_);
    server_.ResetOwnPlacement();
    host_.SetGTCalcDefaults(options_);
    host_.LoadLastStateFile();
    options_.NumQm48cCards = std::clamp(options_.NumQm48cCards, 0, MaxQm48C);
    server_.ApplyOwnPlacement();
    UpdateMenuStates();
    UpdateWindowHeight();
    UpdateCaption();
}

bool Qm48V3Controller::FormShow()
{
    if (started_ || startPosted_)
        return false;
    startPosted_ = true;
    return true;
}

void Qm48V3Controller::StartAfterShow()
{
    if (started_ || Ending())
        return;
    NestedScope scope(*this);
    ProgramState = StateBusy;
    host_.ResumeAliveThread();
    UpdateWindowHeight();
    host_.MarkServerLinkReady();
    host_.ProcessServerMessages();
    host_.SleepMs(1);

    // A shut-down that came in a box of this stage (a downconverter's port, a card) ends the
    // stage at the next step: the clean-up waits for it.
    if (MainCardAccess* card = Card(); card != nullptr && !Ending()) {
        card->SetNumQm48C(options_.NumQm48cCards);
        for (int32_t k = 0; k < options_.NumQm48cCards && !Ending(); ++k) {
            if (!card->InitComQm48C(k))
                LogMessage("Qm48cInitComm failed", k);
            host_.SleepMs(20);
        }
        const bool reopen = host_.DisplayLastHwSetup();
        for (int32_t s = 0; s < NumStreams() && !Ending(); ++s) {
            card->SetupQm48(s / RadiosPerCard, s % RadiosPerCard);
            if (reopen && options_.ScreenWasVisible[s])
                view_.OpenRadioPanel(s);
        }
    }
    if (Ending())
        return;
    host_.ProcessServerMessages();
    host_.SleepMs(1);
    if (Ending())
        return;

    netConfigChanged_ = false;
    if (options_.WantTcpControl)
        host_.StartTcpServer();
    started_ = true;
    ProgramState = StateRunning;
    ApplyColors();
    RefreshDisplay();
    server_.RunPendingModeMessage();
    ShowStartupNotice();
}

void Qm48V3Controller::ShowStartupNotice()
{
    // What the first stage found for the operator (a card the library did not open) is shown once
    // the program runs, and without a modal run: under the server nothing may wait for a click.
    if (Ending())
        return;
    MainCardAccess* card = Card();
    // A log that cannot be written leaves no other trace of this run: said first.
    std::string notice = host_.LogFileProblem();
    if (const std::string found = card != nullptr ? card->TakeStartupNotice() : std::string(); !found.empty())
        notice += (notice.empty() ? "" : "\r\n\r\n") + found;
    if (!notice.empty())
        view_.ShowNotice(notice, StartupNoticeCaption);
}

// ---- timer ----------------------------------------------------------------------------------

void Qm48V3Controller::Timer20Timer()
{
    if (Ending() || !started_)
        return;
    halfTick_ = !halfTick_;
    if (!halfTick_ && host_.RxStatusSampleRateHz() <= 10)
        return;
    NestedScope scope(*this);
    // The rows and the poll read and write the data area, which lies in the server's object.
    host_.CheckServerLink();
    BlinkTick();
    if (PlaybackMode) {
        UpdateStreamDisplays();
        return;
    }
    MainCardAccess* card = Card();
    if (card == nullptr)
        return;
    card->PollStreamStatus();
    // A radio that stuck is told without a modal run, as the start-up notice is.
    if (const std::string notice = card->TakeRadioNotice(); !notice.empty())
        view_.ShowNotice(notice, StartupNoticeCaption);
    UpdateStreamDisplays();
    for (int32_t c = 0; c < CardCount(); ++c)
        card->UpdateCardLedFlash(c);
    if (view_.GTDialogOpen())
        view_.TimerRefreshGTCalc();
}

void Qm48V3Controller::BlinkTick()
{
    if (++blinkCounter_ >= 5) {
        blinkCounter_ = 0;
        captionBlink_ = !captionBlink_;
        UpdateCaption();
    }
}

// ---- caption, rows, menus -------------------------------------------------------------------

int32_t Qm48V3Controller::ShownStreams() const { return server_.ShownStreams(); }

namespace {

std::string CaptionBase() { return HwClientBaseName() + " Ver " + ProgramVersion + " (Receiver)"; }
constexpr const char* CaptionPlayback = " PLAYBACK";
constexpr const char* CaptionSimulation = "  SIMULATION";
constexpr const char* CaptionNoCards = " NO CARDS INSTALLED";
constexpr const char* CaptionNetwork = " Network";
constexpr const char* CaptionDeveloper = " (D)";

}  // namespace

std::string Qm48V3Controller::CaptionText() const
{
    std::string text = CaptionBase();
    MainCardAccess* card = Card();
    if (PlaybackMode)
        text += CaptionPlayback;
    else if (card != nullptr && card->SimulateMode() && captionBlink_)
        text += CaptionSimulation;
    if (ShownStreams() == 0)
        text += CaptionNoCards;
    if (options_.WantTcpControl && !PlaybackMode && !netConfigChanged_)
        text += CaptionNetwork;
    if (DeveloperMode)
        text += CaptionDeveloper;
    return text;
}

// Playback excludes both the simulation and the network state, which together are longer.
std::string Qm48V3Controller::WidestCaptionText()
{
    return CaptionBase() + CaptionSimulation + CaptionNoCards + CaptionNetwork + CaptionDeveloper;
}

void Qm48V3Controller::UpdateCaption() { view_.SetCaption(CaptionText()); }

void Qm48V3Controller::CreateQuickStatusPanels()
{
    FreeQuickStatusPanels();
    view_.CreateQuickStatusRows(ShownStreams());
    UpdateWindowHeight();
}

void Qm48V3Controller::FreeQuickStatusPanels() { view_.FreeQuickStatusRows(); }

void Qm48V3Controller::UpdateWindowHeight() { view_.UpdateWindowHeight(ShownStreams()); }

MainMenuStates Qm48V3Controller::MenuStates() const
{
    MainMenuStates m;
    const bool playback = PlaybackMode;
    m.AboutVisible = !UnderServer;
    m.FlashLedsEnabled = !playback;
    m.NetConfigEnabled = !playback && ProgramState == StateRunning;
    m.Qm48cConfigureEnabled = m.NetConfigEnabled;
    m.NumQm48cEnabled = m.NetConfigEnabled;
    if (MainCardAccess* card = Card()) {
        for (int32_t c = 0; c < CardCount(); ++c)
            m.Qm48cItemsVisible = m.Qm48cItemsVisible || card->CanDoQm48C(c);
    }
    const int32_t streams = NumStreams();
    for (int32_t i = 0; i < MaxStreams; ++i)
        m.StreamItemVisible[i] = i < streams && view_.HasQuickStatusRow(i);
    return m;
}

void Qm48V3Controller::UpdateMenuStates() { view_.ApplyMenuStates(MenuStates()); }

void Qm48V3Controller::ApplyColors() { view_.ApplyColors(); }

void Qm48V3Controller::RefreshDisplay()
{
    if (refreshBusy_ || Ending())
        return;
    refreshBusy_ = true;
    UpdateMenuStates();
    UpdateCaption();
    for (int32_t s = 0; s < NumStreams(); ++s) {
        if (view_.RadioPanelExists(s))
            view_.RefreshRadioPanel(s);
    }
    refreshBusy_ = false;
}

void Qm48V3Controller::UpdateStreamDisplays()
{
    // The rows decide: live they are the scanned streams, in playback the server's count.
    for (int32_t i = 0; i < MaxStreams; ++i) {
        if (!view_.HasQuickStatusRow(i))
            continue;
        view_.RefreshQuickStatusRow(i);
        if (view_.RadioPanelVisible(i))
            view_.RefreshRadioPanelLive(i);
    }
}

// ---- menus ----------------------------------------------------------------------------------

void Qm48V3Controller::SetupStreamClick(int32_t stream)
{
    if (Ending() || stream < 0 || stream >= NumStreams())
        return;
    NestedScope scope(*this);
    MainCardAccess* card = Card();
    if (card != nullptr && card->CardValid(stream / RadiosPerCard)) {
        view_.OpenRadioPanel(stream);
        return;
    }
    SpeakerWarble();
    const std::string text = "Stream " + FormatFixed(1, 0, stream + 1) + " is INVALID.  Cannot Setup the Card";
    LogMessage(text, 255);
    ShowMessageBox(text, "STREAM INVALID", BoxIcon::Warning);
}

void Qm48V3Controller::FlashLedStreamClick(int32_t stream)
{
    MainCardAccess* card = Card();
    if (Ending() || card == nullptr || stream < 0 || stream >= NumStreams())
        return;
    const int32_t c = stream / RadiosPerCard;
    card->SetLedFlashCount(c, card->LedFlashCount(c) < progqm48class::LedBlinkSteps ? progqm48class::LedBlinkSteps : 0);
}

void Qm48V3Controller::MenuAboutClick()
{
    if (Ending())
        return;
    NestedScope scope(*this);
    view_.ShowAbout();
}

void Qm48V3Controller::PopMenuNetConfigClick()
{
    if (Ending())
        return;
    NestedScope scope(*this);
    const bool accepted = view_.RunNetConfigDialog();
    if (Ending())
        return;
    if (accepted) {
        SpeakerWarble();
        ShowMessageBox(NetConfigModel::RestartText, "", BoxIcon::None);
        if (Ending())
            return;
        netConfigChanged_ = true;
    }
    RefreshDisplay();
}

void Qm48V3Controller::MenuGoverTClick()
{
    if (Ending())
        return;
    if (view_.GTDialogOpen()) {
        view_.BringGTDialogToFront();
        return;
    }
    NestedScope scope(*this);
    view_.RunGTDialog();
}

void Qm48V3Controller::KillAllLinks(int32_t count)
{
    if (MainCardAccess* card = Card())
        for (int32_t k = 0; k < count; ++k)
            card->KillComQm48C(k);
}

void Qm48V3Controller::InitLinks(int32_t count)
{
    if (MainCardAccess* card = Card())
        for (int32_t k = 0; k < count; ++k)
            card->InitComQm48C(k);
}

void Qm48V3Controller::MenuQm48CConfigureClick()
{
    if (Ending() || Card() == nullptr)
        return;
    NestedScope scope(*this);
    started_ = false;
    host_.SleepMs(500);
    const int32_t count = options_.NumQm48cCards;
    KillAllLinks(count);
    InitLinks(count);
    host_.SaveLastStateFile();
    const bool accepted = view_.RunQm48cPortDialog();
    if (Ending())
        return;
    if (accepted)
        host_.SaveLastStateFile();
    KillAllLinks(options_.NumQm48cCards);
    InitLinks(options_.NumQm48cCards);
    Resume();
}

void Qm48V3Controller::MenuNumQm48CCardsClick()
{
    if (Ending() || Card() == nullptr)
        return;
    NestedScope scope(*this);
    started_ = false;
    host_.SleepMs(500);
    int32_t answer = options_.NumQm48cCards;
    const bool accepted = view_.PromptNumQm48cCards(answer);
    if (Ending())
        return;
    // The prompt keeps to 0..4; a value outside would index the four port slots.
    if (accepted && answer >= 0 && answer <= MaxQm48C) {
        options_.NumQm48cCards = answer;
        RefreshDisplay();
        UpdateCaption();
    }
    host_.SaveLastStateFile();
    MainCardAccess* card = Card();
    KillAllLinks(MaxQm48C);
    card->SetNumQm48C(options_.NumQm48cCards);
    InitLinks(options_.NumQm48cCards);
    Resume();
}

void Qm48V3Controller::ButtonKillClick()
{
    if (!view_.DebugMenuVisible())
        return;
    LogMessage("Debug->Kill Program Called", 0);
    view_.CloseWindow();
}

void Qm48V3Controller::FormKeyUp(int key)
{
    if (key == KillKeyCode)
        view_.CloseWindow();
}

void Qm48V3Controller::OnApplicationDeactivate()
{
    if (Ending() || !host_.StayOnTop())
        return;
    for (int32_t s = 0; s < NumStreams(); ++s) {
        if (view_.RadioPanelVisible(s))
            view_.BringRadioPanelToFront(s);
    }
}

// ---- server requests and the end of a pause ---------------------------------------------------

void Qm48V3Controller::OnServerModeMessage(int64_t code) { server_.OnModeMessage(code); }

void Qm48V3Controller::OnServerShutdownMessage(int64_t wParam) { server_.OnShutdownMessage(wParam); }

void Qm48V3Controller::Resume()
{
    started_ = true;
    server_.RunPendingModeMessage();
}

// ---- remote control -------------------------------------------------------------------------

void Qm48V3Controller::OnTcpCommand(int32_t count, const uint8_t* bytes)
{
    if (Ending() || !host_.HasTcpProcessor() || PlaybackMode)
        return;
    NestedScope scope(*this);
    const bool setting = host_.ProcessTcpMessage(count, bytes);
    if (Ending())
        return;
    // A burst of requests in one event-loop pass refreshes the panels and the window once,
    // after the pass and well before the next tick; a request of queries changed nothing.
    if (setting && !displayRefreshPosted_) {
        displayRefreshPosted_ = true;
        view_.PostDisplayRefresh();
    }
    // Run the shut-down after the socket event has returned.
    if (ShutdownWindowsRequested || RestartWindowsRequested)
        view_.PostWindowsOff();
}

void Qm48V3Controller::RunPostedDisplayRefresh()
{
    displayRefreshPosted_ = false;
    if (!Ending())
        RefreshDisplay();
}

void Qm48V3Controller::OnWindowsOffMessage()
{
    const bool off = ShutdownWindowsRequested;
    const bool restart = RestartWindowsRequested;
    if (!off && !restart)
        return;
    if (cleanupBegun_)
        return;  // a clean-up already runs; the program is going anyway
    LogMessage(off ? "=====>>>>>>  Received Message to Shut Down Windows  <<<<<<====="
                   : "=====>>>>>>  Received Message to Restart Windows  <<<<<<=====",
               1);
    pendingPowerOff_ = true;
    pendingRestart_ = !off;
    ShutdownProgram();
}

// ---- shut-down ------------------------------------------------------------------------------

bool Qm48V3Controller::FormCloseQuery()
{
    ShutdownProgram();
    return true;
}

void Qm48V3Controller::ShutdownProgram()
{
    if (Ending())
        return;
    cleanupBegun_ = true;
    if (Nested()) {
        ProgramState = StateClosing;
        Defer(Pending::Full);
        return;
    }
    FullCleanup();
    FinishShutdown();
}

void Qm48V3Controller::ShutdownImmediate()
{
    if (Ending())
        return;
    cleanupBegun_ = true;
    if (Nested()) {
        Defer(Pending::Immediate);
        return;
    }
    ImmediateCleanup();
    FinishShutdown();
}

void Qm48V3Controller::TerminateHandler()
{
    SpeakerAlarm();
    LogMessage("Abnormal Program Termination", 5000);
    // The process ends right after: no nested loop gets the chance to return.
    if (cleanupBegun_ && pending_ == Pending::None)
        return;
    cleanupBegun_ = true;
    pending_ = Pending::None;
    pendingPowerOff_ = false;  // an abnormal end carries out no power request
    FullCleanup();
}

void Qm48V3Controller::Defer(Pending kind)
{
    // Every timer, refresh, message and socket path returns at once from here on.
    ProgramEnding = true;
    pending_ = kind;
    view_.EndModalRuns();
    // A loop none of our handlers opened: nothing of ours will leave, so look again later.
    if (nestDepth_ == 0 && !deferredPosted_) {
        deferredPosted_ = true;
        view_.PostDeferredShutdown();
    }
}

bool Qm48V3Controller::Nested() { return nestDepth_ > 0 || view_.NestedLoopDepth() > 0; }

void Qm48V3Controller::LeaveNested()
{
    --nestDepth_;
    if (nestDepth_ == 0 && pending_ != Pending::None && !deferredPosted_) {
        deferredPosted_ = true;
        view_.PostDeferredShutdown();
    }
}

void Qm48V3Controller::RunDeferredShutdown()
{
    deferredPosted_ = false;
    if (pending_ == Pending::None || nestDepth_ > 0)
        return;  // the outermost handler posts again when it leaves
    if (view_.NestedLoopDepth() > 0) {
        view_.EndModalRuns();
        deferredPosted_ = true;
        view_.PostDeferredShutdown();
        return;
    }
    const Pending kind = pending_;
    pending_ = Pending::None;
    if (kind == Pending::Full)
        FullCleanup();
    else
        ImmediateCleanup();
    FinishShutdown();
}

void Qm48V3Controller::FullCleanup()
{
    ProgramEnding = true;
    ProgramState = StateClosing;
    host_.SleepMs(10);
    server_.KeepOwnPlacement();
    view_.KeepRadioPanelPlaces();  // a panel moved and not left since
    // The clients go first: peers may hold every descriptor the files need.
    host_.FreeTcp();
    platform::ReleaseReservedDescriptors();  // with no client to free, the commits need these
    host_.SaveLastStateFile();
    host_.StopAliveThread();
    // The dialog's opener frees it when its modal run returns.
    if (view_.GTDialogOpen())
        view_.CancelGTDialog();
    FreeQuickStatusPanels();
    view_.FreeRadioPanels();
    host_.FreeCardClass();
    ProgramState = StateClosed;
    // Asked for while the log is still open, so whether it was carried out is logged.
    if (pendingPowerOff_) {
        pendingPowerOff_ = false;
        host_.PowerOffHost(pendingRestart_);
    }
    host_.EndLogging();
    if (UnderServer) {
        host_.LastHeartbeat();
        host_.FreeServerLink();
    }
}

void Qm48V3Controller::ImmediateCleanup()
{
    ProgramEnding = true;
    ProgramState = StateClosed;
    host_.EndLogging();
    // No heartbeat may be written once the link is gone.
    host_.StopAliveThread();
    host_.FreeServerLink();
}

void Qm48V3Controller::FinishShutdown()
{
    view_.CloseWindow();
    view_.QuitEventLoop();
}
