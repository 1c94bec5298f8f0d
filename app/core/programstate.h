// Program-wide state of Qm48V3 that the server link mirrors into CwSizePos, and the numbers of
// the window messages the program posts to its main window.
#pragma once

#include <atomic>
#include <cstdint>

enum ProgramStateValue : int32_t {
    StateClosed = 0,
    StateClosing = 3,
    StateBusy = 5,          // second start-up stage, and while a server mode message is handled
    StateRunning = 6,
    StateProjectLoaded = 7,  // after a project load; any later mode message returns it to 6
};

// Read by the heartbeat thread and the server link, written by the GUI thread.
inline constinit std::atomic<int32_t> ProgramState{StateClosed};
inline constinit std::atomic<bool> PlaybackMode{false};

// Window messages of Qm48V3 (custom event types; all lie in Qt's user range).
inline constexpr int WM_START_AFTER_SHOW = 35769;
inline constexpr int WM_SERVER_SHUTDOWN = 35770;  // wParam 1 = immediate, lParam = server code 3 or 4
inline constexpr int WM_SERVER_MODE = 35773;      // wParam = server code 6..10
inline constexpr int WM_WINDOWS_OFF = 20000;
