// Loads of the driver library in a child process, so each starts from a fresh process: the child
// runs in its own root folder (made current) and reports through a pipe; a line that starts with
// "FAIL" fails the test.
#pragma once

#include "support/childprocess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace dllchild {

struct Child {
    int status = -1;
    std::string report;
    bool Failed() const { return report.find("FAIL") != std::string::npos; }
};

// The write end of the report pipe, in the child.
inline int ReportFd = -1;

inline void Say(const std::string& text)
{
    const std::string line = text + "\n";
    (void)!::write(ReportFd, line.data(), line.size());
}

inline void Check(bool ok, const std::string& what)
{
    if (!ok)
        Say("FAIL " + what);
}

inline Child RunChild(const std::string& root, const std::function<int()>& body)
{
    int fds[2];
    Child result;
    if (::pipe(fds) != 0)
        return result;
    std::fflush(nullptr);
    const support::ChildProcess pid(::fork());
    if (pid == 0) {
        ::close(fds[0]);
        ReportFd = fds[1];
        if (::chdir(root.c_str()) != 0) {
            Say("FAIL chdir " + root);
            _exit(3);
        }
        _exit(body());
    }
    ::close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        result.report.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, &result.status, 0);
    return result;
}

}  // namespace dllchild
