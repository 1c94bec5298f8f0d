/*
 * Maps Windows path and program names to POSIX forms by plain text edits; only RootOrCurrentFolder
 * asks the system, for the current folder.
 */
#include "platform/paths.h"

#include <array>
#include <string_view>
#include <unistd.h>

namespace platform {

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWithNoCase(const std::string& text, std::string_view suffix)
{
    // The suffix is compared with lowered text, so suffixes must be given in lower case;
    // "SETUP.EXE" then still matches ".exe".
    if (text.size() <= suffix.size()) return false;  // a bare ".exe" is not a program name
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (Lower(text[text.size() - suffix.size() + i]) != suffix[i]) return false;
    return true;
}

}  // namespace

std::string MapPath(const std::string& windowsPath)
{
    std::string path = windowsPath;
    // Only a letter followed by ':' is a drive: "C:\Data\x.txt" becomes "/Data/x.txt", the
    // backslashes turned after the erase.
    if (path.size() >= 2 && path[1] == ':' && IsLetter(path[0])) path.erase(0, 2);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::string PlatformFileName(const std::string& windowsName)
{
    struct Rule {
        std::string_view Windows;
        std::string_view Here;
    };
    static constexpr std::array<Rule, 3> Rules{{{".exe", ""}, {".dll", ".so"}, {".bat", ".sh"}}};
    for (const Rule& r : Rules) {
        if (EndsWithNoCase(windowsName, r.Windows))
            return windowsName.substr(0, windowsName.size() - r.Windows.size()) + std::string(r.Here);
    }
    return windowsName;
}

std::string RootOrCurrentFolder(const std::string& root)
{
    if (!root.empty()) return root;
    char folder[4096];
    // getcwd fails when the path exceeds the 4096-byte buffer or the folder no longer exists; "."
    // then stands in for it.
    return ::getcwd(folder, sizeof folder) != nullptr ? std::string(folder) : std::string(".");
}

}  // namespace platform
