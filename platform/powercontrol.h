// Powering the host off or restarting it, in place of the Windows exit call. The system
// instance only does it when the operator has put "AllowPowerOff.txt" in the root folder;
// without that file it logs what it would have done. Tests use the recording fake.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* AllowPowerOffMarker = "AllowPowerOff.txt";

class PowerControl {
public:
    virtual ~PowerControl() = default;
    // True when the request was handed to the system.
    virtual bool PowerOff() = 0;
    virtual bool Restart() = 0;
    // Whether a request now would be handed to the system, so a program can tell its operator
    // beforehand that the machine will stay on.
    virtual bool Allowed() const = 0;
};

// Starts argv (argv[0] a program path, no shell) and says whether it ran and succeeded.
using PowerSpawnFunction = std::function<bool(const std::vector<std::string>& argv)>;
// Where the power lines go; the common library points it at its error log.
using PowerLogFunction = void (*)(const std::string& line, int32_t code);

void SetPowerLog(PowerLogFunction log);  // nullptr: standard error

class SystemPowerControl : public PowerControl {
public:
    // rootDir empty: the current directory at the time of the request (the log makes the root
    // folder current before every line). spawn empty: the real start of "systemctl".
    explicit SystemPowerControl(std::string rootDir = {}, PowerSpawnFunction spawn = {});
    bool PowerOff() override;
    bool Restart() override;
    bool Allowed() const override;   // the root holds the marker file

private:
    bool Request(const char* what, const char* verb);
    std::string rootDir_;
    PowerSpawnFunction spawn_;
};

class RecordingPowerControl : public PowerControl {
public:
    enum class Request { PowerOff, Restart };
    bool PowerOff() override;
    bool Restart() override;
    bool Allowed() const override { return true; }
    std::vector<Request> Requests() const;

private:
    mutable std::mutex lock_;
    std::vector<Request> requests_;
};

// The process-wide instance: the one set last, else a SystemPowerControl created on first use
// and kept for the process's life. The caller keeps ownership of an instance it sets.
PowerControl& CurrentPowerControl();
void SetCurrentPowerControl(PowerControl* control);

}  // namespace platform
