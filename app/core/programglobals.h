// Program-wide flags of Qm48V3 besides ProgramState and PlaybackMode (app/programstate.h) and
// ProgramEnding (common/core/moxerrorlog.h). The remote command processor sets the two
// power requests; the main window acts on them.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr const char* ProgramVersion = "2.43";

inline constinit std::atomic<bool> DeveloperMode{false};
inline constinit std::atomic<bool> UnderServer{false};
inline constinit std::atomic<bool> ShutdownWindowsRequested{false};
inline constinit std::atomic<bool> RestartWindowsRequested{false};

// Main window position when not under the server (the last-state file keeps it).
inline constexpr int32_t DefaultMainScreenPosX = 20;
inline constexpr int32_t DefaultMainScreenPosY = 40;
inline constinit int32_t MainScreenPosX = DefaultMainScreenPosX;
inline constinit int32_t MainScreenPosY = DefaultMainScreenPosY;
