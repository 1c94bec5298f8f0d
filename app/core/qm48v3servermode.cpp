/*
 * Turns the data-processing server's window messages into program actions. A mode code in range is
 * either held in pendingModeCode_ until the program has started, or dispatched at once with the
 * state set busy. Each handler returns at once when not UnderServer; otherwise it ends by setting
 * ProgramState and refreshing the display. The three placement helpers act only when standalone,
 * keeping MainScreenPosX/Y in step with the window.
 */
#include "app/core/qm48v3servermode.h"

#include "app/core/programglobals.h"
#include "app/core/programstate.h"
#include "app/core/qm48setupfiles.h"
#include "app/core/qm48v3controller.h"
#include "common/core/moxerrorlog.h"
#include "receiver/receiverrecords.h"

#include <algorithm>
#include <string>

Qm48V3ServerMode::Qm48V3ServerMode(Qm48V3Controller& program, MainHost& host, MainView& view, rxv2options& options)
    : program_(program), host_(host), view_(view), options_(options)
{
}

// ---- mode codes -----------------------------------------------------------------------------

void Qm48V3ServerMode::OnModeMessage(int64_t code)
{
    // Codes outside 6..10, and any code that arrives while ending, are dropped and not kept.
    if (program_.Ending() || code < 6 || code > 10)
        return;
    if (!program_.Started()) {
        // The server already has its acknowledgement: dropping the code would leave the
        // program live while the server plays back into its data area. The last one counts.
        pendingModeCode_ = static_cast<int32_t>(code);
        LogMessage("Server mode message kept until the program resumes", static_cast<int32_t>(code));
        return;
    }
    // The scope object lives until this function returns, so it covers the handler and the three
    // window updates below.
    Qm48V3Controller::NestedScope scope(program_);
    ProgramState = StateBusy;
    switch (code) {
    case 6:
        LogMessage("got message to reload options", 1);
        ReloadOptions();
        break;
    case 7:
        LogMessage("got message to load project", 1);
        LoadProject();
        break;
    case 8:
        LogMessage("got message to unload project", 1);
        UnloadProject();
        break;
    case 9:
        LogMessage("got message to set to live mode", 1);
        SetLiveMode();
        break;
    // The range check leaves only code 10 for this branch.
    default:
        LogMessage("got message to set to playback mode", 1);
        SetPlaybackMode();
        break;
    }
    // A handler can end the program; the window is then left alone.
    if (program_.Ending())
        return;
    program_.UpdateWindowHeight();
    program_.RefreshDisplay();
    program_.UpdateCaption();
}

void Qm48V3ServerMode::RunPendingModeMessage()
{
    // The code is cleared before the dispatch so it runs once; if the program is still not
    // started, OnModeMessage stores it again.
    const int32_t code = pendingModeCode_;
    pendingModeCode_ = 0;
    if (code != 0)
        OnModeMessage(code);
}

void Qm48V3ServerMode::OnShutdownMessage(int64_t wParam)
{
    if (program_.Ending())
        return;
    // A positive wParam ends at once; zero or a negative value takes the full clean-up.
    if (wParam > 0)
        program_.ShutdownImmediate();
    else
        program_.ShutdownProgram();
}

void Qm48V3ServerMode::SetupAllStreams()
{
    // Stream s goes to card s / RadiosPerCard, radio s % RadiosPerCard; with 4 radios a card,
    // stream 5 is card 1, radio 1. Without a card object nothing is set up.
    if (MainCardAccess* card = host_.Card())
        for (int32_t s = 0; s < program_.NumStreams(); ++s)
            card->SetupQm48(s / RadiosPerCard, s % RadiosPerCard);
}

void Qm48V3ServerMode::ReloadOptions()
{
    if (!UnderServer)
        return;
    host_.ReloadServerOptions();
    program_.ApplyColors();
    ProgramState = StateRunning;
    program_.RefreshDisplay();
}

void Qm48V3ServerMode::LoadProject()
{
    if (!UnderServer)
        return;
    // Decides whether the panels that were open come back after the load.
    const bool reopen = host_.DisplayLastHwSetup();
    const int32_t streams = program_.NumStreams();
    // Visibility is recorded before the panels are hidden; without reopen every flag is false.
    for (int32_t s = 0; s < streams; ++s)
        options_.ScreenWasVisible[s] = reopen && view_.RadioPanelExists(s) && view_.RadioPanelVisible(s);
    view_.HideRadioPanels();
    MainCardAccess* card = host_.Card();
    // In playback or without a card no project file is recalled and the panels stay hidden, yet
    // the state still becomes project loaded.
    if (!PlaybackMode && card != nullptr) {
        for (int32_t s = 0; s < streams; ++s) {
            std::string name;
            if (!host_.ReadProjectSetupName(s, name))
                continue;  // refused name: the stream keeps its setup
            // The path is RootDir, then the folder, then the name with the server's project
            // extension; a missing file leaves that stream as it was.
            const std::string path = host_.RootDir() + ProjectSetupFolder + name + "." + ServerProjectExtension;
            if (host_.FileExists(path))
                card->RecallProjectSetup(s, path);
        }
        SetupAllStreams();
        if (reopen) {
            for (int32_t s = 0; s < streams; ++s)
                if (options_.ScreenWasVisible[s] && view_.RadioPanelExists(s))
                    view_.OpenRadioPanel(s);
        }
    }
    ProgramState = StateProjectLoaded;
    program_.RefreshDisplay();
}

void Qm48V3ServerMode::UnloadProject()
{
    if (!UnderServer)
        return;
    ProgramState = StateRunning;
    program_.RefreshDisplay();
}

void Qm48V3ServerMode::SetLiveMode()
{
    if (!UnderServer)
        return;
    const bool wasPlayback = PlaybackMode;
    PlaybackMode = false;
    // Only a switch out of playback rebuilds the status panels, places the window and rescans the
    // cards; the streams are set up either way.
    if (wasPlayback) {
        program_.CreateQuickStatusPanels();
        host_.ApplyServerPlacement();
        if (MainCardAccess* card = host_.Card())
            card->ScanCards();
    }
    SetupAllStreams();
    ProgramState = StateRunning;
    program_.RefreshDisplay();
}

void Qm48V3ServerMode::SetPlaybackMode()
{
    if (!UnderServer)
        return;
    // Panels are hidden only on entering playback, not on a repeated playback code.
    if (!PlaybackMode)
        view_.HideRadioPanels();
    PlaybackMode = true;
    // The server's count is kept within 0..MaxStreams before it is stored.
    host_.SetPlaybackStreamCount(std::clamp(host_.CountPlaybackStreams(), 0, MaxStreams));
    program_.CreateQuickStatusPanels();
    host_.ApplyServerPlacement();
    ProgramState = StateRunning;
    program_.RefreshDisplay();
}

// ---- streams and placement ------------------------------------------------------------------

int32_t Qm48V3ServerMode::ShownStreams() const
{
    const int32_t n = PlaybackMode ? host_.PlaybackStreamCount() : program_.NumStreams();
    // The row count stays within 0..MaxStreams in both modes.
    return std::clamp(n, 0, MaxStreams);
}

void Qm48V3ServerMode::ResetOwnPlacement()
{
    // Under the server these three leave MainScreenPosX/Y and the window untouched.
    if (!UnderServer) {
        MainScreenPosX = DefaultMainScreenPosX;
        MainScreenPosY = DefaultMainScreenPosY;
    }
}

void Qm48V3ServerMode::ApplyOwnPlacement()
{
    if (!UnderServer)
        view_.PlaceWindow(MainScreenPosX, MainScreenPosY);
}

void Qm48V3ServerMode::KeepOwnPlacement()
{
    if (!UnderServer) {
        MainScreenPosX = view_.WindowLeft();
        MainScreenPosY = view_.WindowTop();
    }
}
