#include "app/core/netconfigmodel.h"

#include "common/core/formatting.h"
#include "common/core/ipv4.h"
#include "common/core/moxspeakerclass.h"

void NetConfigModel::Begin(bool enable, const std::string& address, int32_t port)
{
    Cancelled = false;
    NetEnable = enable;
    NetAddress = address;
    NetPort = port;
}

std::string NetConfigModel::PortText() const { return FormatFixed(5, 0, NetPort); }

void NetConfigModel::EnableClicked(bool checked)
{
    if (!Loading)
        NetEnable = checked;
}

std::string NetConfigModel::CheckIpAddress(const std::string& text)
{
    if (Loading)
        return {};
    if (IsValidIpAddress(text)) {
        NetAddress = text;
        return {};
    }
    SpeakerWarble();
    return InvalidAddressText;
}

std::string NetConfigModel::CheckPort(const std::string& text)
{
    if (Loading)
        return {};
    int32_t value = 0;
    if (TextToInt(text, value) && IsValidPort(value)) {
        NetPort = value;
        return {};
    }
    SpeakerWarble();
    return InvalidPortText;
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
