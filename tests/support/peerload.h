// What the tests and benchmarks that load the real Qm48V3 with peers share: a round trip on a
// connection that also carries other clients' replies, reading and dropping what arrives,
// connections that wait while the program cannot take them, and the program's resident
// memory, CPU time and open descriptors from /proc.
#pragma once

#include "support/tcpclientloop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace peerload {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// One round trip of `request` whose answer begins with `answer`, on a connection that also
// carries every other client's replies: milliseconds, or a negative value when none came.
inline double RoundTrip(int fd, const std::string& request, const std::string& answer, int ms)
{
    const auto t0 = Clock::now();
    if (fd < 0 || !tcploop::SendAll(fd, request))
        return -1.0;
    std::string tail;
    char buffer[65536];
    while (MsSince(t0) < ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return -1.0;
        tail.append(buffer, static_cast<size_t>(n));
        if (tail.find(answer) != std::string::npos)
            return MsSince(t0);
        tail.erase(0, tail.size() > answer.size() ? tail.size() - answer.size() : 0);
    }
    return -1.0;
}

// Reads and drops what arrives for ms milliseconds, so replies to others never pile up.
inline void Drain(int fd, int ms)
{
    const auto t0 = Clock::now();
    char buffer[65536];
    while (MsSince(t0) < ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2) > 0 && ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0)
            return;
    }
}

// A connection from `from` that may have to wait: the connect waits at most waitMs (a full
// backlog holds it back) and the socket is kept either way. receiveBuffer > 0 makes the
// client's receive buffer that small, so replies to a client that never reads pile up in the
// program at once. -1 when no socket could be made.
inline int ConnectWaiting(uint16_t port, const char* from = "127.0.0.1", int receiveBuffer = 0, int waitMs = 50)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local = tcploop::Ipv4Address(from);
    sockaddr_in to = tcploop::Ipv4Address(nullptr, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, waitMs);
    }
    return fd;
}

// Closes them all; reset: with a reset instead of an orderly close.
inline void CloseAll(std::vector<int>& fds, bool reset = false)
{
    for (int fd : fds) {
        if (reset) {
            const linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(fd);
    }
    fds.clear();
}

// Resident memory of a process, kB.
inline long ResidentKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// User and system time of a process, seconds.
inline double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1.0;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(f);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

inline size_t OpenDescriptors(pid_t pid)
{
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

}  // namespace peerload
