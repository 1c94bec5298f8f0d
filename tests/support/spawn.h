// Helper programs a test starts beside the one it checks (a display server, a window manager,
// X tools): started quietly, ended by their id, their output read.
#pragma once

#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace support {

// Starts argv with its output discarded; keepFd, when given, stays open in the child.
inline pid_t Spawn(const std::vector<std::string>& argv, int keepFd = -1)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd)
            ::close(fd);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

// Ends a program this test started, by its id: a request first, then the kill.
inline void EndProcess(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    if (!platform::WaitProcess(pid, 5000)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

// What a command prints, when it ends with 0.
inline std::optional<std::string> RunCommand(const std::string& command)
{
    std::FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return std::nullopt;
    std::string out;
    char buffer[512];
    for (size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    if (::pclose(p) != 0)
        return std::nullopt;
    return out;
}

}  // namespace support
