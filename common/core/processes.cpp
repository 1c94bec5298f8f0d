#include "common/core/processes.h"

#include "common/core/moxerrorlog.h"
#include "platform/paths.h"
#include "platform/process.h"

#include <csignal>

namespace {

constexpr uint32_t EndGraceMs = 1000;  // a program that ignores SIGTERM is killed after this
constexpr int HighNice = -10;
constexpr int RealtimeNice = -20;
constexpr int NormalNice = 0;

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> args;
    const size_t n = commandLine.size();
    size_t i = 0;
    for (;;) {
        while (i < n && (commandLine[i] == ' ' || commandLine[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            const char c = commandLine[i];
            if (!quoted && (c == ' ' || c == '\t'))
                break;
            if (c == '\\') {
                size_t slashes = 0;
                while (i < n && commandLine[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && commandLine[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                    // An even run leaves the quote to the next round, where it groups.
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// The program sees the command line split as a Windows program's C runtime would split it; no
// shell ever reads it, so nothing in it can run a command.
bool RunProgram(const std::string& applicationPath, const std::string& commandLine, bool idle,
                processrecord& record)
{
    const std::string program = platform::PlatformFileName(platform::MapPath(applicationPath));
    if (program.empty())
        return false;
    std::vector<std::string> argv;
    if (EndsWith(program, ".sh"))
        argv.push_back("/bin/sh");  // scripts in place of batch files run by the shell program
    argv.push_back(program);
    for (std::string& a : SplitCommandLine(commandLine))
        argv.push_back(std::move(a));
    const pid_t pid = platform::StartProcess(argv, idle);
    if (pid <= 0)
        return false;
    record.Handle = pid;
    return true;
}

// A program that has ended already is still reaped here, so it leaves no zombie behind.
void EndProgram(processrecord& record)
{
    if (record.Handle == 0)
        return;
    platform::EndProcess(record.Handle, EndGraceMs);
    record.Handle = 0;
}

bool IsWow64()
{
    return false;  // a native 64-bit build: never a 32-bit program on a 64-bit system
}

void IgnoreFileSizeSignal()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

void SetProcessPriority(bool high, bool realtime)
{
    const char* name;
    int nice;
    if (high) {
        name = "HIGH";
        nice = HighNice;
    } else if (realtime) {
        name = "REALTIME";
        nice = RealtimeNice;
    } else {
        name = "NORMAL";
        nice = NormalNice;
    }
    if (platform::CurrentPriorityControl().SetProcessNice(nice))
        LogMessage(std::string("SETTING PRIORITY OF APPLICATION TO ") + name, 0);
    else
        LogMessage(std::string("COULD NOT SET PRIORITY OF APPLICATION TO ") + name, 1);
}

bool GetCpuAffinityInfo(uint32_t& systemMask, uint32_t& processorCount, uint32_t& processMask)
{
    platform::AffinityInfo info;
    const bool read = platform::CurrentPriorityControl().ReadAffinity(info);
    processorCount = info.processorCount;
    if (read) {
        systemMask = info.systemMask;
        processMask = info.processMask;
    }
    return read && processorCount >= 1;
}

bool SetCpuAffinity(uint32_t requestedMask)
{
    uint32_t systemMask = 0, count = 0, processMask = 0;
    if (!GetCpuAffinityInfo(systemMask, count, processMask))
        return false;
    const uint32_t perProcessor = count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1u;
    const uint32_t allowed = requestedMask & perProcessor & systemMask;
    return platform::CurrentPriorityControl().WriteAffinity(allowed) && count > 0;
}
