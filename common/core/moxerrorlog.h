// Error log, stopwatch and time of year: one log per process (the driver library has its own).
// The declarations below are used across the tree (the programs and the driver library's own
// copy): the implementation may add members but keeps these signatures.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>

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

    // Lines of one kind (the message with each run of digits taken as one, and the code) beyond
    // the first RepeatLinesPerWindow of a window are held back and counted; the count is written
    // as one line once the window has passed. A request that a peer repeats without end then
    // costs a few lines a minute, while a start-up or an operator's work (tens of a kind) stays
    // whole. Kinds beyond the table share its last slot, so the lines per window stay bounded.
    static constexpr int32_t RepeatLinesPerWindow = 64;
    static constexpr double RepeatWindowSeconds = 60.0;
    static constexpr int RepeatKindSlots = 128;
    static constexpr const char* OtherKindsNote = " lines of other kinds held back within ";

    bool Lock();
    void Unlock();
    void CloseLogFile();
    void WriteEntry(const std::string& message, int32_t code);
    // Writes every count held back, whether or not its window has passed (before the log ends).
    void WriteHeldRepeats();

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
    int32_t LinesPerWindow = RepeatLinesPerWindow;   // 0 or less: every line is written
    // Null: the write system call; a test puts a disk that fills up in its place.
    using WriteFunction = ssize_t (*)(int fd, const void* data, size_t size);
    WriteFunction WriteCall = nullptr;

private:
    struct RepeatKind {
        uint64_t key = 0;            // 0: a free slot
        double windowStart = 0.0;
        int32_t written = 0;
        int32_t code = 0;            // of the last line held back
        int64_t held = 0;
        std::string lastHeld;
    };

    int OpenLogFile() const;
    size_t BuildLine(const std::string& message, int32_t code, double t, bool reinit, bool cpuTime);
    void WriteLine(size_t length);
    bool AdmitLine(const std::string& message, int32_t code, double t);
    size_t CountedPart(const std::string& message, int64_t& lines) const;
    void WriteRepeatsDue(double t, bool all);
    void WriteRepeatLine(RepeatKind& kind, bool otherKinds, double t);

    RepeatKind repeatKinds_[RepeatKindSlots + 1];   // the last: kinds that found no slot
    double repeatsDue_ = 0.0;    // the earliest window end with lines held back; 0 when none
    double lastLineTime_ = 0.0;
    // The pieces of a count line around its two numbers (count, window), to know one again.
    std::string countHead_, countMiddle_, countTail_;
};
