// How a program a test started ended.
#pragma once

#include "platform/process.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cstdint>

namespace support {

// Exit code (128 + the signal when a signal ended it), or -1 when the program did not end
// within ms (then it is ended by its id).
inline int WaitExit(pid_t pid, int ms)
{
    int status = 0;
    if (!platform::WaitProcess(pid, static_cast<uint32_t>(ms), &status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace support
