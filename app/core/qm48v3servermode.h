// What the data-processing server asks of Qm48V3: its mode codes (reload the options, load and
// unload a project, live, playback) and its two shut-down codes, the streams the rows show while
// it plays back, and who places the main window. Qm48V3Controller owns it and keeps the
// program's own flow; this class reaches the display through the controller's refresh calls.
#pragma once

#include "app/core/rxoptions.h"

#include <cstdint>

class MainHost;
class MainView;
class Qm48V3Controller;

inline constexpr const char* ProjectSetupFolder = "/USER/SERVERFILES/DDBASE/";

class Qm48V3ServerMode {
public:
    Qm48V3ServerMode(Qm48V3Controller& program, MainHost& host, MainView& view, rxv2options& options);
    Qm48V3ServerMode(const Qm48V3ServerMode&) = delete;
    Qm48V3ServerMode& operator=(const Qm48V3ServerMode&) = delete;

    // WM_SERVER_MODE with the server's code 6..10; other codes are ignored.
    void OnModeMessage(int64_t code);
    // The mode code that came while the program was not started, run once it is (the last counts).
    void RunPendingModeMessage();
    // WM_SERVER_SHUTDOWN: wParam > 0 ends at once (code 4), else the full clean-up (code 3).
    void OnShutdownMessage(int64_t wParam);

    // The rows: in playback the server's playback stream count, live the scanned streams.
    int32_t ShownStreams() const;

    // Under the server the server places the window; standalone it keeps its own position.
    void ResetOwnPlacement();
    void ApplyOwnPlacement();
    void KeepOwnPlacement();

private:
    void ReloadOptions();
    void LoadProject();
    void UnloadProject();
    void SetLiveMode();
    void SetPlaybackMode();
    void SetupAllStreams();

    Qm48V3Controller& program_;
    MainHost& host_;
    MainView& view_;
    rxv2options& options_;
    int32_t pendingModeCode_ = 0;
};
