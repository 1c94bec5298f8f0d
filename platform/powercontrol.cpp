/*
 * Carries power-off and restart requests behind PowerControl. SystemPowerControl runs systemctl
 * poweroff or reboot through a replaceable spawn function, but only when the operator's marker
 * file is in the root folder, logging each step through the SetPowerLog hook or to stderr.
 * RecordingPowerControl only records requests under a mutex. CurrentPowerControl gives the control
 * set by SetCurrentPowerControl, else one SystemPowerControl made on first use and kept for the
 * process's life.
 */
#include "platform/powercontrol.h"

#include "platform/paths.h"
#include "platform/process.h"

#include <atomic>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr uint32_t SystemctlWaitMs = 30000;

constinit std::atomic<PowerLogFunction> PowerLog{nullptr};
constinit std::atomic<PowerControl*> SystemControl{nullptr};
constinit std::atomic<PowerControl*> SetControl{nullptr};

void Log(const std::string& line, int32_t code)
{
    if (PowerLogFunction log = PowerLog.load())
        log(line, code);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

bool SpawnSystemctl(const std::vector<std::string>& argv)
{
    // systemctl is looked for where the distributions put it; argv is fixed, never a shell.
    std::vector<std::string> args = argv;
    // When neither path is executable, args[0] stays as the caller gave it.
    for (const char* path : {"/usr/bin/systemctl", "/bin/systemctl"}) {
        if (::access(path, X_OK) == 0) {
            args[0] = path;
            break;
        }
    }
    int error = 0;
    const pid_t pid = StartProcess(args, false, &error);
    if (pid < 0)
        return false;
    int status = 0;
    // A systemctl still running after 30 s, or a failed wait, counts as failure; only exit status
    // 0 is success.
    if (!WaitProcess(pid, SystemctlWaitMs, &status))
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void SetPowerLog(PowerLogFunction log)
{
    PowerLog.store(log);
}

SystemPowerControl::SystemPowerControl(std::string rootDir, PowerSpawnFunction spawn)
    : rootDir_(std::move(rootDir)), spawn_(spawn ? std::move(spawn) : PowerSpawnFunction(&SpawnSystemctl))
{
}

bool SystemPowerControl::PowerOff()
{
    return Request("POWER OFF", "poweroff");
}

bool SystemPowerControl::Restart()
{
    return Request("RESTART", "reboot");
}

// Switching a machine off must never happen by accident (a demo, a manual run, a test): only
// the operator's marker file in the root folder turns the dry run into the real request.
bool SystemPowerControl::Allowed() const
{
    const std::string marker = RootOrCurrentFolder(rootDir_) + "/" + AllowPowerOffMarker;
    struct stat st {};
    // stat follows links, so a link to a regular file counts; a folder of that name does not.
    return ::stat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SystemPowerControl::Request(const char* what, const char* verb)
{
    if (!Allowed()) {
        Log(std::string(what) + " NOT CARRIED OUT: no " + AllowPowerOffMarker + " in the root folder", 1);
        return false;
    }
    Log(std::string(what) + ": systemctl " + verb, 1);
    if (spawn_({"systemctl", verb}))
        return true;
    Log(std::string(what) + " FAILED: systemctl " + verb, 1);
    return false;
}

bool RecordingPowerControl::PowerOff()
{
    std::lock_guard<std::mutex> hold(lock_);
    requests_.push_back(Request::PowerOff);
    return true;
}

bool RecordingPowerControl::Restart()
{
    std::lock_guard<std::mutex> hold(lock_);
    requests_.push_back(Request::Restart);
    return true;
}

std::vector<RecordingPowerControl::Request> RecordingPowerControl::Requests() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

PowerControl& CurrentPowerControl()
{
    if (PowerControl* set = SetControl.load(std::memory_order_acquire))
        return *set;
    PowerControl* control = SystemControl.load(std::memory_order_acquire);
    if (control == nullptr) {
        PowerControl* fresh = new SystemPowerControl;
        // Two threads calling first at once may both build one; the compare-exchange keeps the
        // first stored and the loser deletes its own, so every caller gets the same object.
        if (SystemControl.compare_exchange_strong(control, fresh, std::memory_order_acq_rel))
            control = fresh;
        else
            delete fresh;
    }
    return *control;
}

void SetCurrentPowerControl(PowerControl* control)
{
    // The caller keeps ownership and must keep the object alive while it is set; null falls back
    // to the system control.
    SetControl.store(control, std::memory_order_release);
}

}  // namespace platform
