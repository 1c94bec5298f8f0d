/*
 * Checks each dialog entry through the netconfig helpers, which take a valid text into Address or
 * Port and otherwise return the message to show; Tell turns that message into at most one warning
 * per refused text.
 */
#include "testclient/core/netconfigmodel.h"

#include "common/core/messageboxhook.h"
#include "common/core/moxspeakerclass.h"
#include "common/core/netconfig.h"

bool ClientNetConfigModel::AlreadyTold(Refused& refused, const std::string& text)
{
    if (refused.Told && refused.Text == text)
        return true;
    refused = {true, text};
    return false;
}

void ClientNetConfigModel::Tell(const std::string& message, Refused& refused, const std::string& text)
{
    if (message.empty()) {
        // An empty message means the entry was taken, so the edit's remembered refusal is dropped
        // and the same bad text would be told again later.
        refused = {};
        return;
    }
    if (AlreadyTold(refused, text))
        return;
    SpeakerWarble();
    ShowMessageBox(message, "", BoxIcon::Warning);
}

std::string ClientNetConfigModel::Begin(const std::string& address, int32_t port)
{
    Cancelled = false;
    // Refusals from an earlier run are forgotten, so a text refused then is told again.
    refusedAddress_ = {};
    refusedPort_ = {};
    Address = address;
    Port = port;
    return netconfig::PortText(port);
}

void ClientNetConfigModel::CheckIpAddress(const std::string& text)
{
    if (Loading)
        return;
    Tell(netconfig::TakeIpAddress(text, Address), refusedAddress_, text);
}

void ClientNetConfigModel::CheckPort(const std::string& text)
{
    if (Loading)
        return;
    Tell(netconfig::TakePort(text, Port), refusedPort_, text);
}

void ClientNetConfigModel::Accept(const std::string& addressText, const std::string& portText)
{
    // Both checks run even when the first refuses.
    Cancelled = false;
    CheckIpAddress(addressText);
    CheckPort(portText);
}
