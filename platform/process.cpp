#include "platform/process.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

constexpr int IdleNice = 19;

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv)
{
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// In a forked child on its way to an exec (async-signal-safe calls only): the signal
// dispositions and mask a fresh program expects, and no descriptor of ours open but `keep`.
void ResetChildForExec(int keep)
{
    for (int sig = 1; sig < NSIG; ++sig)
        ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (keep > 3)
        ::close_range(3, static_cast<unsigned>(keep) - 1, 0);
    ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0);
}

// In that child: hands the errno of the failed step to the parent through `pipe` and ends.
[[noreturn]] void ReportChildFailure(int pipe, int e)
{
    ssize_t ignored = ::write(pipe, &e, sizeof e);
    (void)ignored;
    ::_exit(127);
}

// In the parent: the errno a child sent before its end, or 0 when the exec closed the pipe.
int ReadChildFailure(int pipe)
{
    int childErrno = 0;
    ssize_t n;
    do {
        n = ::read(pipe, &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof childErrno) ? childErrno : 0;
}

pid_t SpawnNormal(const std::vector<char*>& args, int* errorCode)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Descriptors of ours stay ours (no handle inheritance); a GUI program's blocked or
    // ignored signals must not leak into the started program either.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (errorCode)
            *errorCode = rc;
        return -1;
    }
    return pid;
}

// posix_spawn cannot renice the child, and renicing it from here after the start would miss
// threads it makes in its first moments (a nice value belongs to a thread on Linux). So the
// idle start forks, sets nice 19 in the child and execs; a close-on-exec pipe carries an exec
// failure back, so a missing program still fails the start as it does without idle.
pid_t SpawnIdle(const std::vector<char*>& args, int* errorCode)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        if (errorCode)
            *errorCode = errno;
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        if (errorCode)
            *errorCode = e;
        return -1;
    }
    if (pid == 0) {
        // Child: async-signal-safe calls only.
        ::setpriority(PRIO_PROCESS, 0, IdleNice);
        ResetChildForExec(fds[1]);
        ::execve(args[0], args.data(), environ);
        ReportChildFailure(fds[1], errno);
    }
    ::close(fds[1]);
    const int childErrno = ReadChildFailure(fds[0]);
    ::close(fds[0]);
    if (childErrno != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (errorCode)
            *errorCode = childErrno;
        return -1;
    }
    return pid;
}

// Online CPUs 0-31 from the kernel's list ("0-3,6,8-9").
uint32_t OnlineMask(uint32_t fallbackCount)
{
    uint32_t mask = 0;
    bool parsed = false;
    if (std::FILE* f = std::fopen("/sys/devices/system/cpu/online", "re")) {
        char buf[512] = {};
        if (std::fgets(buf, sizeof buf, f)) {
            const char* p = buf;
            while (*p >= '0' && *p <= '9') {
                char* end = nullptr;
                unsigned long first = std::strtoul(p, &end, 10);
                unsigned long last = first;
                p = end;
                if (*p == '-') {
                    last = std::strtoul(p + 1, &end, 10);
                    p = end;
                }
                for (unsigned long c = first; c <= last && c < 32; ++c)
                    mask |= 1u << c;
                parsed = true;
                if (*p != ',')
                    break;
                ++p;
            }
        }
        std::fclose(f);
    }
    if (!parsed)
        mask = fallbackCount >= 32 ? 0xFFFFFFFFu : (1u << fallbackCount) - 1u;
    return mask;
}

constinit std::atomic<PriorityControl*> SystemControl{nullptr};
constinit std::atomic<PriorityControl*> SetControl{nullptr};

}  // namespace

pid_t StartProcess(const std::vector<std::string>& argv, bool idle, int* errorCode)
{
    if (errorCode)
        *errorCode = 0;
    if (argv.empty() || argv[0].empty()) {
        if (errorCode)
            *errorCode = ENOENT;
        return -1;
    }
    const std::vector<char*> args = ArgvPointers(argv);
    return idle ? SpawnIdle(args, errorCode) : SpawnNormal(args, errorCode);
}

bool StartDetached(const std::vector<std::string>& argv, const std::string& folder, int* errorCode)
{
    if (errorCode)
        *errorCode = 0;
    if (argv.empty() || argv[0].empty()) {
        if (errorCode)
            *errorCode = ENOENT;
        return false;
    }
    const std::vector<char*> args = ArgvPointers(argv);
    const char* dir = folder.c_str();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        if (errorCode)
            *errorCode = errno;
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        if (errorCode)
            *errorCode = e;
        return false;
    }
    if (child == 0) {
        // Async-signal-safe calls only from here to the exec. The middle process ends at once,
        // so the grandchild belongs to init and the caller reaps only the middle one.
        ::close(fds[0]);
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        ResetChildForExec(fds[1]);
        if (::chdir(dir) == 0)
            ::execve(args[0], args.data(), environ);
        ReportChildFailure(fds[1], errno);
    }
    ::close(fds[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Nothing on the pipe: the exec closed it and the program runs.
    const int childErrno = ReadChildFailure(fds[0]);
    ::close(fds[0]);
    if (childErrno != 0) {
        if (errorCode)
            *errorCode = childErrno;
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (errorCode)
            *errorCode = EAGAIN;   // the second fork failed
        return false;
    }
    return true;
}

bool WaitProcess(pid_t pid, uint32_t timeoutMs, int* exitStatus)
{
    if (pid <= 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (exitStatus)
                *exitStatus = status;
            return true;
        }
        if (r < 0 && errno != EINTR)
            return false;  // not our child (or reaped already)
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool EndProcess(pid_t pid, uint32_t graceMs)
{
    // kill(0) or kill(-1) would reach a whole process group or every process we may signal.
    if (pid <= 0)
        return false;
    // Only a child of ours is signalled: one that has ended is reaped as it is, and a pid that
    // is no child of ours (reaped elsewhere, perhaps reused since) is left alone.
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid)
        return true;
    if (r < 0)
        return false;
    ::kill(pid, SIGTERM);
    if (WaitProcess(pid, graceMs))
        return true;
    ::kill(pid, SIGKILL);
    for (;;) {
        r = ::waitpid(pid, &status, 0);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

bool SystemPriorityControl::SetOwnNice(int nice)
{
    return ::setpriority(PRIO_PROCESS, 0, nice) == 0;
}

// On Linux a nice value belongs to a thread: each thread of /proc/self/task is set, the caller
// first, so threads it starts afterwards inherit the value too.
bool SystemPriorityControl::SetProcessNice(int nice)
{
    bool ok = ::setpriority(PRIO_PROCESS, 0, nice) == 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return false;
    while (dirent* d = ::readdir(tasks)) {
        const long tid = std::strtol(d->d_name, nullptr, 10);
        // A thread that has ended since the listing is no failure.
        if (tid > 0 && ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0 && errno != ESRCH)
            ok = false;
    }
    ::closedir(tasks);
    return ok;
}

bool SystemPriorityControl::ReadAffinity(AffinityInfo& info)
{
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    const long configured = ::sysconf(_SC_NPROCESSORS_CONF);
    if (online < 1)
        return false;
    const int cpus = static_cast<int>(configured > online ? configured : online) + 64;
    cpu_set_t* set = CPU_ALLOC(cpus);
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const bool ok = ::sched_getaffinity(0, size, set) == 0;
    uint32_t mask = 0;
    for (int c = 0; ok && c < 32 && c < cpus; ++c) {
        if (CPU_ISSET_S(c, size, set))
            mask |= 1u << c;
    }
    CPU_FREE(set);
    if (!ok)
        return false;
    info.processorCount = static_cast<uint32_t>(online);
    info.systemMask = OnlineMask(info.processorCount);
    info.processMask = mask;
    return true;
}

bool SystemPriorityControl::WriteAffinity(uint32_t mask)
{
    if (mask == 0)
        return false;
    const long configured = ::sysconf(_SC_NPROCESSORS_CONF);
    const int cpus = static_cast<int>(configured > 0 ? configured : 1) + 64;
    cpu_set_t* set = CPU_ALLOC(cpus);
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    bool ok = ::sched_getaffinity(0, size, set) == 0;
    if (ok) {
        for (int c = 0; c < 32 && c < cpus; ++c) {
            if (mask & (1u << c))
                CPU_SET_S(c, size, set);
            else
                CPU_CLR_S(c, size, set);
        }
        // The Windows mask is the process's: every thread gets it, not only the caller.
        ok = ::sched_setaffinity(0, size, set) == 0;
        if (ok) {
            if (DIR* tasks = ::opendir("/proc/self/task")) {
                while (dirent* d = ::readdir(tasks)) {
                    const long tid = std::strtol(d->d_name, nullptr, 10);
                    if (tid > 0)
                        ::sched_setaffinity(static_cast<pid_t>(tid), size, set);
                }
                ::closedir(tasks);
            }
        }
    }
    CPU_FREE(set);
    return ok;
}

bool FakePriorityControl::SetOwnNice(int nice)
{
    std::lock_guard<std::mutex> hold(lock);
    niceRequests.push_back(nice);
    return niceAllowed;
}

bool FakePriorityControl::SetProcessNice(int nice)
{
    std::lock_guard<std::mutex> hold(lock);
    processNiceRequests.push_back(nice);
    return niceAllowed;
}

bool FakePriorityControl::ReadAffinity(AffinityInfo& out)
{
    std::lock_guard<std::mutex> hold(lock);
    if (!affinityReadable)
        return false;
    out = info;
    return true;
}

bool FakePriorityControl::WriteAffinity(uint32_t mask)
{
    std::lock_guard<std::mutex> hold(lock);
    affinityRequests.push_back(mask);
    if (mask == 0)
        return false;
    info.processMask = mask;
    return true;
}

PriorityControl& CurrentPriorityControl()
{
    if (PriorityControl* set = SetControl.load(std::memory_order_acquire))
        return *set;
    PriorityControl* control = SystemControl.load(std::memory_order_acquire);
    if (control == nullptr) {
        PriorityControl* fresh = new SystemPriorityControl;
        if (SystemControl.compare_exchange_strong(control, fresh, std::memory_order_acq_rel))
            control = fresh;
        else
            delete fresh;
    }
    return *control;
}

void SetCurrentPriorityControl(PriorityControl* control)
{
    SetControl.store(control, std::memory_order_release);
}

}  // namespace platform
