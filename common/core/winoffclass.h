// Powering the host off or restarting it on request (the remote "WIN" command, the flasher's
// restart), through the process-wide power control (platform/powercontrol.h).
#pragma once

#include <cstdint>

class winoffclass {
public:
    winoffclass();
    ~winoffclass() = default;

    void ShutDownWindows();
    void RestartWindows();

    uint8_t IsNt;  // the environment's "OS" is exactly "Windows_NT"
};

void EnableShutdownPrivilege();
void DisableShutdownPrivilege();
