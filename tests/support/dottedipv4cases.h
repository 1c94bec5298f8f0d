// The allowed-address texts and what the plain dotted-decimal reading makes of them: four
// decimal numbers 0..255, no leading zeros, nothing around them. One table for the reader's own
// test and for the listener's, which lets in exactly the peers the reading names.
#pragma once

#include <cstdint>

namespace dottedipv4 {

struct Case {
    const char* text;
    bool ok;
    uint32_t value;  // host byte order, when ok
};

inline constexpr Case Cases[] = {
    {"127.0.0.1", true, 0x7F000001u},  {"0.0.0.0", true, 0u},     {"255.255.255.255", true, 0xFFFFFFFFu},
    {"10.200.30.4", true, 0x0AC81E04u}, {"0177.0.0.1", false, 0}, {"010.0.0.1", false, 0},
    {"127.0.0.01", false, 0},           {"0x7f.0.0.1", false, 0}, {"127.1", false, 0},
    {"2130706433", false, 0},           {"256.0.0.1", false, 0},  {"1.2.3.4.5", false, 0},
    {"1.2.3.", false, 0},               {"1..2.3", false, 0},     {" 1.2.3.4", false, 0},
    {"1.2.3.4 ", false, 0},             {"+1.2.3.4", false, 0},   {"1.2.3.1000", false, 0},
    {"", false, 0},                     {"255.255.255.0255", false, 0},
};

}  // namespace dottedipv4
