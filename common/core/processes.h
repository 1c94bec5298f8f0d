// Starting and ending another program, the process's priority class and its processor
// affinity.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// The caller's record of a program started by RunProgram.
struct processrecord {
    pid_t Handle = 0;  // 0 when none is running
};

// The program at applicationPath (a Windows path; mapped to this platform's file name) with
// the command line's arguments; idle starts it at the lowest priority. False when it cannot be
// started; the record is then unchanged.
bool RunProgram(const std::string& applicationPath, const std::string& commandLine, bool idle,
                processrecord& record);
// Ends the recorded program (when it still runs) and clears the record.
void EndProgram(processrecord& record);
bool IsWow64();
// A write past the process's file-size limit (ulimit -f) then fails with EFBIG, which the
// writers handle as they handle a full disk, instead of SIGXFSZ ending the program. Each
// program calls it first in main; the driver library never does, since a signal's disposition
// belongs to its host program.
void IgnoreFileSizeSignal();
void SetProcessPriority(bool high, bool realtime);
bool GetCpuAffinityInfo(uint32_t& systemMask, uint32_t& processorCount, uint32_t& processMask);
bool SetCpuAffinity(uint32_t requestedMask);

// The command line split into arguments as the Windows C runtime splits it: blanks separate,
// double quotes group, 2n backslashes before a quote give n and the quote groups, 2n+1 give n
// and a literal quote, other backslashes are literal, "" inside quotes is a literal quote.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
