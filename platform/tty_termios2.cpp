// Arbitrary line rates through termios2 and BOTHER. Kept apart from tty.cpp: the kernel's
// <asm/termbits.h> redefines what <termios.h> declares.
#include <asm/termbits.h>
#include <cerrno>
#include <cstdint>
#include <sys/ioctl.h>

namespace platform::detail {

bool TtySetBaudOther(int fd, uint32_t baud, int* error)
{
    struct termios2 t;
    if (::ioctl(fd, TCGETS2, &t) != 0) {
        if (error) *error = errno;
        return false;
    }
    t.c_cflag &= ~CBAUD;
    t.c_cflag |= BOTHER;
    t.c_cflag &= ~(CBAUD << IBSHIFT);
    t.c_cflag |= BOTHER << IBSHIFT;
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    if (::ioctl(fd, TCSETS2, &t) != 0) {
        if (error) *error = errno;
        return false;
    }
    return true;
}

uint32_t TtyGetBaudOther(int fd)
{
    struct termios2 t;
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return 0;
    return t.c_ospeed;
}

}  // namespace platform::detail
