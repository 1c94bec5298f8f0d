/*
 * Reads and writes the server address and port in the settings file's "TCP INFO" section through
 * IniDocument, checking each read value with the same limits Connect applies, so a bad file cannot
 * replace a usable value.
 */
#include "testclient/core/clientsettings.h"

#include "common/core/inifile.h"
#include "common/core/moxerrorlog.h"
#include "common/core/netconfig.h"

std::string ClientConfigPath(const std::string& rootDir) { return rootDir + "/" + ClientConfigFileName; }

void LoadClientConfig(const std::string& path, ClientSettings& settings)
{
    IniDocument file;
    // A missing or unreadable file leaves every setting as it was.
    if (!file.Load(path))
        return;
    std::string address = settings.ServerAddress;
    if (file.ReadString(ClientConfigSection, KeyServerIpAddress, address)) {
        // A key that reads but fails the check is logged and the old value kept: a 300-character
        // address leaves ServerAddress unchanged.
        if (!address.empty() && address.size() <= MaxServerAddressChars)
            settings.ServerAddress = address;
        else
            LogInfo(std::string("Settings: ") + KeyServerIpAddress + " empty or longer than " +
                        std::to_string(MaxServerAddressChars) + " characters, kept " + settings.ServerAddress,
                    0, false);
    }
    int32_t port = settings.ServerPort;
    if (file.ReadInt(ClientConfigSection, KeyServerIpPort, port)) {
        if (netconfig::IsValidPort(port))
            settings.ServerPort = port;
        else
            LogInfo(std::string("Settings: ") + KeyServerIpPort + " " + std::to_string(port) +
                        " outside 1..65534, kept " + std::to_string(settings.ServerPort),
                    0, false);
    }
}

bool SaveClientConfig(const std::string& path, const ClientSettings& settings)
{
    IniDocument file;
    file.Load(path);  // other sections and lines of the file stay as they are
    // The && stops at the first failing write, so nothing is committed then and false is returned.
    return file.WriteString(ClientConfigSection, KeyServerIpAddress, settings.ServerAddress) &&
           file.WriteInt(ClientConfigSection, KeyServerIpPort, settings.ServerPort) && file.Commit();
}
