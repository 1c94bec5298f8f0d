#include "app/core/netconfigmodel.h"

#include "common/core/moxspeakerclass.h"

void NetConfigModel::Begin(bool enable, const std::string& address, int32_t port)
{
    Cancelled = false;
    NetEnable = enable;
    NetAddress = address;
    NetPort = port;
}

std::string NetConfigModel::PortText() const { return netconfig::PortText(NetPort); }

void NetConfigModel::EnableClicked(bool checked)
{
    if (!Loading)
        NetEnable = checked;
}

std::string NetConfigModel::CheckIpAddress(const std::string& text)
{
    if (Loading)
        return {};
    std::string message = netconfig::TakeAllowedAddress(text, NetAddress);
    if (!message.empty())
        SpeakerWarble();
    return message;
}

std::string NetConfigModel::CheckPort(const std::string& text)
{
    if (Loading)
        return {};
    std::string message = netconfig::TakePort(text, NetPort);
    if (!message.empty())
        SpeakerWarble();
    return message;
}

bool NetConfigModel::Finish(bool checkBoxState, bool& enable, std::string& address, int32_t& port) const
{
    if (Cancelled)
        return false;
    enable = checkBoxState;
    address = NetAddress;
    port = NetPort;
    return true;
}
