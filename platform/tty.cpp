/*
 * Serial port access through termios. Port numbers map to "COMn" names, and each name to a link
 * under a root folder when one exists, otherwise to /dev/ttyS<n>. The expected order is TtyOpen,
 * which also takes an exclusive flock, then TtyMakeRaw, then TtySetLine. After that, TtyRead and
 * TtyWrite move bytes without waiting and TtyModemLines reports ring and carrier. Every failing
 * call stores errno in the optional error pointer.
 */
#include "platform/tty.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

std::string TtyPortName(int portIndex)
{
    // The index is zero-based, so index 0 is "COM1". Indexes outside 0 to TtyMaxPorts-1 give an
    // empty name.
    if (portIndex < 0 || portIndex >= TtyMaxPorts)
        return {};
    return "COM" + std::to_string(portIndex + 1);
}

std::string TtyDevicePath(const std::string& rootDir, int portIndex)
{
    const std::string name = TtyPortName(portIndex);
    if (name.empty())
        return {};
    std::string link = rootDir;
    if (!link.empty() && link.back() != '/')
        link += '/';
    link += TtyPortLinkFolder;
    link += '/';
    link += name;
    struct stat st;
    // lstat checks the link itself, so a link counts even when its target is missing.
    if (::lstat(link.c_str(), &st) == 0)
        return link;
    // Without a link, index 2 (named COM3) opens /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(portIndex);
}

int TtyOpen(const std::string& devicePath, int* error)
{
    // O_NONBLOCK keeps open from waiting on the modem lines and makes reads return at once.
    // O_NOCTTY keeps the port from becoming the process's controlling terminal.
    int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errno;
        return -1;
    }
    // The port is not shared: a second opener, in this process or another, is refused.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before close, which could overwrite it.
        const int e = errno;
        ::close(fd);
        if (error) *error = e;
        return -1;
    }
    return fd;
}

void TtyClose(int fd)
{
    if (fd >= 0)
        ::close(fd);   // drops the flock with the last reference
}

bool TtyMakeRaw(int fd, int* error)
{
    struct termios t;
    if (::tcgetattr(fd, &t) != 0) {
        if (error) *error = errno;
        return false;
    }
    ::cfmakeraw(&t);
    // CLOCAL ignores the modem control lines, and CREAD turns the receiver on.
    t.c_cflag |= CREAD | CLOCAL;
    // With VMIN and VTIME both 0, a read returns whatever has arrived, possibly nothing.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        if (error) *error = errno;
        return false;
    }
    return true;
}

namespace {

speed_t SpeedConstant(uint32_t baud)
{
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    // B0 stands for a rate with no constant; TtySetLine then sets the exact rate another way.
    default: return B0;
    }
}

}  // namespace

bool TtySetLine(int fd, const TtyLine& line, int* error)
{
    // A zero rate is refused before the port is touched.
    if (line.Baud == 0) {
        if (error) *error = EINVAL;
        return false;
    }
    struct termios t;
    if (::tcgetattr(fd, &t) != 0) {
        if (error) *error = errno;
        return false;
    }
    // All framing and flow bits are cleared first, so settings from an earlier call cannot linger.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    switch (line.DataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    // Any data-bit count other than 5, 6 or 7 gives 8 bits.
    default: t.c_cflag |= CS8; break;
    }
    switch (line.Parity) {
    case TtyParity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case TtyParity::Even: t.c_cflag |= PARENB; break;
    // With CMSPAR the parity bit is fixed: PARODD makes it always 1 (mark), its absence always 0
    // (space).
    case TtyParity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case TtyParity::Space: t.c_cflag |= PARENB | CMSPAR; break;
    case TtyParity::None: break;
    }
    if (line.StopBits >= 2)
        t.c_cflag |= CSTOPB;
    // Flow None leaves both software and hardware flow control off.
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (line.Flow == TtyFlow::RtsCts)
        t.c_cflag |= CRTSCTS;
    else if (line.Flow == TtyFlow::XonXoff) {
        t.c_iflag |= IXON | IXOFF;
        t.c_cc[VSTART] = line.XonChar;
        t.c_cc[VSTOP] = line.XoffChar;
    }
    const speed_t speed = SpeedConstant(line.Baud);
    // Without a constant, the speeds already in the termios stay, and only the framing is applied
    // in the tcsetattr call below.
    if (speed != B0) {
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
    }
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        if (error) *error = errno;
        return false;
    }
    if (speed == B0)   // no B-constant (14400, 28750, 56000, 128000, ...): the exact rate
        return detail::TtySetBaudOther(fd, line.Baud, error);
    return true;
}

uint32_t TtyGetBaud(int fd) { return detail::TtyGetBaudOther(fd); }

long TtyRead(int fd, void* buffer, size_t count, int* error)
{
    const ssize_t n = ::read(fd, buffer, count);
    // A negative count is passed on as -1 with errno stored. A count of 0 means nothing had
    // arrived.
    if (n < 0 && error)
        *error = errno;
    return static_cast<long>(n);
}

long TtyWrite(int fd, const void* buffer, size_t count, int* error)
{
    const ssize_t n = ::write(fd, buffer, count);
    if (n < 0 && error)
        *error = errno;
    return static_cast<long>(n);
}

bool TtyModemLines(int fd, bool* ring, bool* carrier)
{
    int lines = 0;
    // When the ioctl fails, false is returned and the outputs are untouched. Either output pointer
    // may be null.
    if (::ioctl(fd, TIOCMGET, &lines) != 0)
        return false;
    if (ring) *ring = (lines & TIOCM_RNG) != 0;
    if (carrier) *carrier = (lines & TIOCM_CAR) != 0;
    return true;
}

}  // namespace platform
