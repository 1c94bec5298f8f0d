// Error log, stopwatch and time of year: one log per process (the driver library has its own).
// The declarations below are used across the tree (the programs and the driver library's own
// copy): the implementation may add members but keeps these signatures.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class Ctimerclass;
class LocalTimedMutex;
class moxerrorlog;

using LogEchoCallback = void (*)(const char* line);

// Globals of the common library (one set per program or library). All constant-initialised:
// the driver library's copy must have no dynamic initialisers or static destructors.
extern void* MainWindowHandle;
extern moxerrorlog* ErrorLog;
extern int32_t ScreenWidth;
extern int32_t ScreenHeight;
extern std::atomic<bool> ProgramEnding;   // the driver library calls it LibraryEnding
extern std::atomic<bool> SimulationMode;

inline constexpr double MaxTimeOfYear = 31708800.0;  // 367 days

double SecondsOfYear();
bool MakeLogFileName(const char* name, const char* subfolder, const char* fallback, std::string& outPath);
void StartLogging(bool isLibrary, const std::string& version, void* windowHandle, const char* logName,
                  const char* logSubfolder, const char* fallbackName);
void EndLogging(bool isLibrary);

void LogMessage(const std::string& message, int32_t code);
void LogInfoStr(const char* message, int32_t code, bool showBox);
void LogInfo(const std::string& message, int32_t code, bool showBox);
void LogWarning(const std::string& message, int32_t code, bool showBox);
void LogError(const std::string& message, int32_t code, bool showBox);
double GetLogTime();
// GetLogTime without making the root current, for a caller that reads the clock many times a
// second (the status poll, once per stream and tick).
double LogStopwatchTime();
// LogStopwatchTime, or before there is a log the clock's time of year (the same scale).
double LogTimeOfYear();

// Driver library additions.
void LogWithLocation(const char* sourceFile, uint32_t line, const char* function, const std::string& message,
                     int32_t code);
void LogTextLine(const std::string& text, int32_t code, bool showBox);

// The log object. Plain class; the process has one (ErrorLog), the tests build their own.
class moxerrorlog {
public:
    static constexpr int LineBufferSize = 16384;   // the whole line, CR LF included, is at most 16,383
    static constexpr int LockWaitMs = 100;
    static constexpr const char* DefaultFileName = "ErrorLog.Log";
    static constexpr const char* ReinitNote = "  >>>> HAD TO REINIT ErrorLog TIMER";
    static constexpr const char* CpuTimeNote = "  >>>> HAD TO USE THE CPU TIME";

    moxerrorlog(const char* fileName, LogEchoCallback echo);
    ~moxerrorlog();
    moxerrorlog(const moxerrorlog&) = delete;
    moxerrorlog& operator=(const moxerrorlog&) = delete;

    bool Lock();
    void Unlock();
    void CloseLogFile();
    void WriteEntry(const std::string& message, int32_t code);

    // Serialises writers of this log; process-local (the name holds the pid), so an in-process
    // timed mutex. MutexName keeps its name (log file title and pid) for callers that read it.
    LocalTimedMutex* Mutex = nullptr;
    std::string MutexName;
    Ctimerclass* Stopwatch = nullptr;
    LogEchoCallback EchoCallback = nullptr;
    bool EchoEnabled = false;
    int FileHandle = -1;            // -1 until the first entry opens the file, and after CloseLogFile
    // Held for the log's life with a shared flock: while any live process (or log object) holds
    // the file, no other start empties it; -1 when the file could not be opened.
    int HolderHandle = -1;
    std::string FileName;
    char LineBuffer[LineBufferSize] = {};   // keeps the last line after the write
    bool FlushAfterWrite = false;
    // Set by the first write refused by the file-size limit (said once on standard error);
    // the file gets no further lines, the echo still does.
    bool SizeLimitReached = false;

private:
    int OpenLogFile() const;
    void WriteLine(size_t length);
};
