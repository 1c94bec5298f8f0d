// The "Network Configure" dialog without widgets: the server address and port it edits, and
// the checks each entry passes before it replaces the value.
#pragma once

#include <cstdint>
#include <string>

class ClientNetConfigModel {
public:
    // Starts a run with the current values; the port text the edit shows.
    std::string Begin(const std::string& address, int32_t port);
    // Each check takes a valid entry; an invalid one sounds the warning, shows its box and
    // keeps the value. Nothing while Loading. A refused text is told once: Enter, leaving the
    // edit and "Accept" may check the same entry in turn.
    void CheckIpAddress(const std::string& text);
    void CheckPort(const std::string& text);
    // "Accept" checks both entries; then the dialog closes accepted.
    void Accept(const std::string& addressText, const std::string& portText);
    void Cancel() { Cancelled = true; }

    std::string Address;
    int32_t Port = 0;
    bool Loading = false;
    bool Cancelled = false;

private:
    // The last text refused in each edit and told with its box; empty when none.
    struct Refused {
        bool Told = false;
        std::string Text;
    };
    // True when text was refused and told already; otherwise remembers it as told now.
    static bool AlreadyTold(Refused& refused, const std::string& text);
    // An accepted entry forgets its edit's refusal; a refused one warbles and shows its box
    // unless that text was told already.
    static void Tell(const std::string& message, Refused& refused, const std::string& text);

    Refused refusedAddress_;
    Refused refusedPort_;
};
