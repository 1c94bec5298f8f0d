#include "common/core/winoffclass.h"

#include "common/core/moxerrorlog.h"
#include "platform/powercontrol.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t OsValueChars = 100;  // the buffer the variable was read into

void PowerLine(const std::string& line, int32_t code)
{
    LogMessage(line, code);
}

platform::PowerControl& Power()
{
    // The platform layer cannot reach the error log itself; its power lines go there.
    platform::SetPowerLog(&PowerLine);
    return platform::CurrentPowerControl();
}

}  // namespace

winoffclass::winoffclass()
{
    const char* os = std::getenv("OS");
    // A value that does not fit the 100-character buffer could not be read, so it is not NT.
    IsNt = os != nullptr && std::strlen(os) < OsValueChars && std::strcmp(os, "Windows_NT") == 0;
}

void winoffclass::ShutDownWindows()
{
    if (IsNt)
        EnableShutdownPrivilege();
    Power().PowerOff();
    if (IsNt)
        DisableShutdownPrivilege();
}

void winoffclass::RestartWindows()
{
    if (IsNt)
        EnableShutdownPrivilege();
    Power().Restart();
    if (IsNt)
        DisableShutdownPrivilege();
}

// There is no shut-down privilege in a process token here: whether the host may be powered
// off is the power control's business (systemd's policy and the operator's marker file), so
// nothing can fail and there is nothing to log.
void EnableShutdownPrivilege() {}

void DisableShutdownPrivilege() {}
