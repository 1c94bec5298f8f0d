// Thin serial-line layer: open a tty exclusively, set its line, read and write without blocking.
// The worker thread, the callback kinds and every log line live above this, in serialcomclass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

inline constexpr int TtyMaxPorts = 32;   // "COM1" .. "COM32"

// Folder (under the root) where "COMn" symlinks point a port at any tty, a pseudo-terminal included.
inline constexpr const char* TtyPortLinkFolder = "SYSTEM/HARDWARECONFIGURATION/ports";

// "COM1" for index 0 up to "COM32" for 31; empty outside 0..31.
std::string TtyPortName(int portIndex);

// Device for a port index: <rootDir>/SYSTEM/HARDWARECONFIGURATION/ports/COMn when that entry
// exists, else /dev/ttyS<n-1>. Empty for an index outside 0..31.
std::string TtyDevicePath(const std::string& rootDir, int portIndex);

// Opens the device read/write, non-blocking, no controlling tty, close-on-exec, and takes an
// exclusive flock so a second opener (another program included) is refused, as an unshared
// Windows port is. Returns the descriptor, or -1 with *error set to the errno.
int TtyOpen(const std::string& devicePath, int* error);
void TtyClose(int fd);

enum class TtyParity { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class TtyFlow { None = 0, RtsCts = 1, XonXoff = 2 };

struct TtyLine {
    uint32_t Baud = 9600;
    int DataBits = 8;            // 5 to 8
    TtyParity Parity = TtyParity::None;
    int StopBits = 1;            // 1 or 2 (one and a half is sent as two on this platform)
    TtyFlow Flow = TtyFlow::None;
    uint8_t XonChar = 0x11;
    uint8_t XoffChar = 0x13;
};

// Raw mode (no echo, no line editing, no translation), receiver on, modem lines ignored, and
// VMIN/VTIME 0 so a read returns what has arrived. False with *error on failure.
bool TtyMakeRaw(int fd, int* error);

// Rate, character size, parity, stop bits and flow control. Rates with a B-constant use it; any
// other rate goes through termios2 (BOTHER). A rate of 0 is refused (it would hang up the line).
bool TtySetLine(int fd, const TtyLine& line, int* error);

// Rate the line reports (termios2), 0 when it cannot be read.
uint32_t TtyGetBaud(int fd);

// Non-blocking transfer: bytes moved, 0 at end of file (a hung-up line), -1 with *error (EAGAIN
// when nothing can move now).
long TtyRead(int fd, void* buffer, size_t count, int* error);
long TtyWrite(int fd, const void* buffer, size_t count, int* error);

// Ring and carrier-detect lines. False when the device has no modem lines (a pseudo-terminal).
bool TtyModemLines(int fd, bool* ring, bool* carrier);

// termios2 half, in a file of its own because <asm/termbits.h> and <termios.h> clash.
namespace detail {
bool TtySetBaudOther(int fd, uint32_t baud, int* error);
uint32_t TtyGetBaudOther(int fd);
}  // namespace detail

}  // namespace platform
