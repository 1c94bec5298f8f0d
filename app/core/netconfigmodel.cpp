/*
 * Keeps the dialog's edited remote-control settings. Begin loads them and forgets earlier
 * refusals, the two checks pass entries through netconfig and TellOnce, and Finish hands the
 * values back unless the dialog was cancelled.
 */
#include "app/core/netconfigmodel.h"

#include "common/core/moxspeakerclass.h"

void NetConfigModel::Begin(bool enable, const std::string& address, int32_t port)
{
    Cancelled = false;
    NetEnable = enable;
    NetAddress = address;
    NetPort = port;
    toldAddress_.reset();
    toldPort_.reset();
}

std::string NetConfigModel::PortText() const { return netconfig::PortText(NetPort); }

void NetConfigModel::EnableClicked(bool checked)
{
    // While the controls are being filled, their change events leave the value alone.
    if (!Loading)
        NetEnable = checked;
}

std::string NetConfigModel::TellOnce(std::string message, std::optional<std::string>& told, const std::string& text)
{
    if (message.empty()) {
        told.reset();
        return {};
    }
    // Example: "abc" refused gives the message and a warble; "abc" again gives empty; "abd" gives
    // the message anew. An accepted entry resets told, so "abc" is told again later.
    if (told == text)
        return {};
    told = text;
    SpeakerWarble();
    return message;
}

std::string NetConfigModel::CheckIpAddress(const std::string& text)
{
    if (Loading)
        return {};
    return TellOnce(netconfig::TakeAllowedAddress(text, NetAddress), toldAddress_, text);
}

std::string NetConfigModel::CheckPort(const std::string& text)
{
    if (Loading)
        return {};
    return TellOnce(netconfig::TakePort(text, NetPort), toldPort_, text);
}

bool NetConfigModel::Finish(bool checkBoxState, bool& enable, std::string& address, int32_t& port) const
{
    if (Cancelled)
        return false;
    // Enable comes from the check box's state at the end, not from NetEnable.
    enable = checkBoxState;
    address = NetAddress;
    port = NetPort;
    return true;
}
