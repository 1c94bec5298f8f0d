// Remote-control wire format shared by Qm48V3's request processor and the test client: one
// header with no code behind it, so the client follows the very same bytes without including a
// program's folder. Text is 8-bit ASCII with no terminator and no length field; one read of a
// connection is one request.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace remoteprotocol {

inline constexpr uint16_t DefaultTcpPort = 13000;

// One read takes at most this many bytes; a reply never outgrows the same size.
inline constexpr int32_t TcpBlockBytes = 1460;
// Items taken from one request; the rest of the request is ignored and gets no reply entry.
inline constexpr int32_t MaxTcpItems = 64;
// Longest reply entry ("FRQ1=12345.6" is 12 characters) and so the longest reply.
inline constexpr int32_t MaxTcpEntryBytes = 12;
inline constexpr int32_t MaxTcpReplyBytes = MaxTcpItems * MaxTcpEntryBytes + (MaxTcpItems - 1);

inline constexpr std::string_view TcpItemSeparator = ";";
inline constexpr std::string_view TcpValueSeparator = "=";

inline constexpr char TcpAck = 0x06;
inline constexpr char TcpNak = 0x15;

// The code kept in an item; TcpCommandNames lists the mnemonics in this order.
enum TcpCommand : int32_t {
  TcpFreq = 0,            // FRQ: tuning frequency, MHz
  TcpTimeConstant = 1,    // ATC: AGC time constant index 0..7
  TcpIfBandwidth = 2,     // IFB: IF bandwidth filter index 0..7
  TcpAmLowPass = 3,       // ALP: AM low-pass filter index 0..31
  TcpStrength = 4,        // STR: signal strength, dBm (query only)
  TcpWindows = 5,         // WIN: 0 shut down, 1 restart the receiver PC
  TcpNone = 6,            // a refused item
};

inline constexpr int32_t TcpCommandCount = 6;   // mnemonics before the none code
inline constexpr int32_t TcpMnemonicLength = 3;

// The mnemonics in TcpCommand order (exact case), followed by the ACK and NAK bytes.
inline constexpr std::array<std::string_view, TcpCommandCount + 2> TcpCommandNames = {
    "FRQ", "ATC", "IFB", "ALP", "STR", "WIN", std::string_view("\x06", 1),
    std::string_view("\x15", 1)};

// Index ranges a setting is checked against (after rounding to the nearest integer).
inline constexpr int32_t TcpMaxTcIndex = 7;
inline constexpr int32_t TcpMaxIfBwIndex = 7;
inline constexpr int32_t TcpMaxAmLoPassIndex = 31;

// Widths and decimals of the value text of an answer entry (fixed-point text cut to the width).
struct TcpAnswerFormat {
  int32_t width;
  int32_t decimals;
};
inline constexpr std::array<TcpAnswerFormat, TcpCommandCount> TcpAnswerFormats = {{
    {7, 2}, {3, 0}, {3, 0}, {3, 0}, {7, 2}, {7, 2}}};

}  // namespace remoteprotocol
