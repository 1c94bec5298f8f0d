// What the "Network Configure" dialog decides: the three remote-control settings being edited,
// the checks of the address and port entries and their messages. The dialog only shows it.
#pragma once

#include "common/core/netconfig.h"

#include <cstdint>
#include <optional>
#include <string>

class NetConfigModel {
public:
    static constexpr const char* Caption = netconfig::Caption;
    static constexpr const char* RestartText = "You Must Restart Application for this to take affect";

    // The ports remote control may use, here and where the listener takes the last-state value.
    static constexpr bool IsValidPort(int32_t port) { return netconfig::IsValidPort(port); }

    // The start of ShowNetConfig: the values to edit, not cancelled.
    void Begin(bool enable, const std::string& address, int32_t port);
    // The port field's text when the dialog opens.
    std::string PortText() const;

    void EnableClicked(bool checked);
    // Each takes the field's text; an entry it refuses leaves the value, warbles and returns the
    // message to show. Empty: accepted, the controls being filled, or this very text refused and
    // told already: Enter, leaving the field and "Accept" may check one entry in turn, and the
    // operator hears and reads the refusal once.
    std::string CheckIpAddress(const std::string& text);
    std::string CheckPort(const std::string& text);

    // The end of ShowNetConfig: when not cancelled the edited values go to the arguments and the
    // result is true; otherwise the arguments stay as they are.
    bool Finish(bool checkBoxState, bool& enable, std::string& address, int32_t& port) const;

    bool NetEnable = false;
    std::string NetAddress;
    int32_t NetPort = 0;
    bool Loading = false;
    bool Cancelled = false;

private:
    // The message for a refused text unless that text was told last; an accepted entry (empty
    // message) forgets the field's last refusal.
    static std::string TellOnce(std::string message, std::optional<std::string>& told, const std::string& text);

    std::optional<std::string> toldAddress_;  // the field's text last refused and told
    std::optional<std::string> toldPort_;
};
