// TCP ports for a program under test to listen on, that nothing else takes meanwhile.
//
// A port the kernel hands out for bind(0) is an ephemeral one: once closed, any outgoing connect
// on the machine may take it before the program under test binds it a few seconds later (the
// flood tests make thousands). So the ports come from outside the ephemeral range, which
// connects never use, and each is reserved by a lock on a file of its own in a folder that every
// test process on the machine shares, held until the process ends: two copies of the suite
// running side by side never pick the same port, nor one process twice.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace support {

// Where the port locks live: not under TMPDIR, which may differ between the copies.
inline constexpr const char* PortLockFolder = "/tmp/qm48-test-ports";

// The kernel's ephemeral range, first and last.
inline void EphemeralPorts(int& first, int& last)
{
    first = 32768;   // the kernel's default, should the file not read
    last = 60999;
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int a = 0;
    int b = 0;
    if (in >> a >> b && a > 0 && b >= a) {
        first = a;
        last = b;
    }
}

// True when nothing listens on `port` on any IPv4 address (bound as the programs listen, with
// address reuse, so connections of an earlier user in TIME_WAIT do not count).
inline bool CanListenOn(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return ok;
}

// A port outside the ephemeral range that no test process holds and nothing listens on,
// reserved for the rest of this process by a lock in lockFolder; 0 when none is left.
inline uint16_t FreePortIn(const char* lockFolder)
{
    int first = 0;
    int last = 0;
    EphemeralPorts(first, last);
    // Another user may have planted a link in /tmp in the folder's place, or in it in a lock's
    // place: the folder is opened as itself and its locks within it, neither through a link,
    // and its mode is set through its descriptor, only when it is ours.
    ::mkdir(lockFolder, 01777);
    const int folder = ::open(lockFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return 0;
    struct stat st {};
    if (::fstat(folder, &st) == 0 && st.st_uid == ::geteuid())
        ::fchmod(folder, 01777);   // shared by every user's runs, whatever the umask
    // Above the well-known ports and the programs' own defaults (13000); outside the ephemeral
    // range, unless that covers all of them.
    constexpr int Low = 20000;
    constexpr int High = 65535;
    std::vector<uint16_t> candidates;
    for (int port = Low; port <= High; ++port)
        if (port < first || port > last)
            candidates.push_back(static_cast<uint16_t>(port));
    if (candidates.empty())
        for (int port = Low; port <= High; ++port)
            candidates.push_back(static_cast<uint16_t>(port));
    // Each process starts at a place of its own, so that processes seldom try the same locks.
    const size_t start = static_cast<size_t>(::getpid()) % candidates.size();
    for (size_t i = 0; i < candidates.size(); ++i) {
        const uint16_t port = candidates[(start + i) % candidates.size()];
        const int fd = ::openat(folder, std::to_string(port).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0)
            continue;
        // A lock belongs to its open file, so a second FreePort() of this process skips it too.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !CanListenOn(port)) {
            ::close(fd);
            continue;
        }
        ::close(folder);
        return port;   // fd stays open: the reservation lasts the process
    }
    ::close(folder);
    return 0;
}

inline uint16_t FreePort() { return FreePortIn(PortLockFolder); }

}  // namespace support
