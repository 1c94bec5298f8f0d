#include "testclient/core/netconfigmodel.h"

#include "common/core/formatting.h"
#include "common/core/ipv4.h"
#include "common/core/messageboxhook.h"
#include "common/core/moxspeakerclass.h"
#include "testclient/core/clientsettings.h"

bool ClientNetConfigModel::AlreadyTold(Refused& refused, const std::string& text)
{
    if (refused.Told && refused.Text == text)
        return true;
    refused = {true, text};
    return false;
}

std::string ClientNetConfigModel::Begin(const std::string& address, int32_t port)
{
    Cancelled = false;
    refusedAddress_ = {};
    refusedPort_ = {};
    Address = address;
    Port = port;
    return FormatFixed(5, 0, port);
}

void ClientNetConfigModel::CheckIpAddress(const std::string& text)
{
    if (Loading)
        return;
    if (IsValidIpAddress(text)) {
        Address = text;
        refusedAddress_ = {};
        return;
    }
    if (AlreadyTold(refusedAddress_, text))
        return;
    SpeakerWarble();
    ShowMessageBox(MsgInvalidAddress, "", BoxIcon::Warning);
}

void ClientNetConfigModel::CheckPort(const std::string& text)
{
    if (Loading)
        return;
    int32_t value = 0;
    if (TextToInt(text, value) && value > 0 && value <= MaxServerPort) {
        Port = value;
        refusedPort_ = {};
        return;
    }
    if (AlreadyTold(refusedPort_, text))
        return;
    SpeakerWarble();
    ShowMessageBox(MsgInvalidPort, "", BoxIcon::Warning);
}

void ClientNetConfigModel::Accept(const std::string& addressText, const std::string& portText)
{
    Cancelled = false;
    CheckIpAddress(addressText);
    CheckPort(portText);
}
