// Error log, stopwatch and time of year: one log per process (the driver library has its own).
// The declarations below are used across the tree (the programs and the driver library's own
// copy): the implementation may add members but keeps these signatures.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "common/core/logfloodbound.h"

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

// Two lines that belong together (a check's own line, then the refusal that names the item),
// written as one entry, or held back together.
void LogInfoPair(const std::string& first, int32_t firstCode, const std::string& second, int32_t secondCode);
// The log's flood bound on (the default) or off (a debug switch is on).
void SetLogBounded(bool bounded);
// Why this module's log file could not be opened or written, as said once on standard error;
// empty while nothing failed. A program shows it where it shows its start-up notices.
std::string LogFileProblem();

// The same as LogInfo and LogInfoPair for an entry that stands for lines held back upstream.
void LogCounted(const std::string& message, int32_t code, const LogCount& count);
void LogPairCounted(const std::string& first, int32_t firstCode, const std::string& second, int32_t secondCode,
                    const LogCount& count);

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

    // The flood bound (its members defined in logfloodbound.cpp). Lines of one kind (the
    // message with each run of digits taken as one, and the code) beyond
    // the first RepeatLinesPerWindow of a window are held back and counted; so are lines beyond
    // the byte budget. The first line held back in a window is followed at once by a short
    // notice; the count is written as one entry when the kind's window ends (by a timer, also
    // when no further line comes): one of the lines held, with the number of the others, saying
    // "repeated" only when every line held back was the same text. A start-up or a controller's
    // work (a dozen tunes a second, some 180 kB of the library's lines a minute) stays whole; a
    // flood of any shape adds at most ByteBurst + BytesPerMinute, counts included, to the file in
    // any minute. Kinds beyond the table share its last slot, so the entries per window stay
    // bounded. Banners are never held, counted or charged.
    static constexpr int32_t RepeatLinesPerWindow = 1000;
    static constexpr double RepeatWindowSeconds = 60.0;
    static constexpr int RepeatKindSlots = 128;
    static constexpr const char* OtherKindsNote = " lines of other kinds held back within ";
    static constexpr double DefaultBytesPerMinute = 200.0 * 1024;
    static constexpr double DefaultByteBurst = 48.0 * 1024;
    // The part of the budget only count entries may use, so a flood never keeps its own count
    // out; a count the budget cannot take yet waits (its kind holding on) until it can. The
    // notices may use half of it.
    static constexpr double CountReserveBytes = 8.0 * 1024;
    static constexpr size_t CountEntryBytes = 400;   // a count entry's text, its note included
    // How often the timer looks for windows that have ended while counts are held.
    static constexpr int TimerPeriodMs = 1000;

    struct Bounds {
        int32_t LinesPerWindow = RepeatLinesPerWindow;   // 0 or less: every line is written
        double BytesPerMinute = DefaultBytesPerMinute;   // 0 or less: no byte budget
        double ByteBurst = DefaultByteBurst;
    };
    // Null: the write system call; a test puts a disk that fills up in its place.
    using WriteFunction = ssize_t (*)(int fd, const void* data, size_t size);

    bool Lock();
    void Unlock();
    void CloseLogFile();
    void WriteEntry(const std::string& message, int32_t code);
    // Two lines with their own codes as one entry: written with one write call, or held back
    // and counted together, never one without the other (a check's line and the refusal after it).
    void WritePair(const std::string& first, int32_t firstCode, const std::string& second, int32_t secondCode);
    // An entry that stands for count.Lines lines a bound upstream held back: of the kind of its
    // text, it weighs those lines when held here in turn, so a count of counts stays exact.
    void WriteCounted(const std::string& message, int32_t code, const LogCount& count);
    void WritePairCounted(const std::string& first, int32_t firstCode, const std::string& second,
                          int32_t secondCode, const LogCount& count);
    // A start or end banner: written whatever the bound, never held, counted or charged.
    void WriteBanner(const std::string& message);
    // Writes every count held back, whether or not its window has passed (before the log ends).
    void WriteHeldRepeats();
    // Writes the counts whose window has ended; the timer calls it, and so may a test.
    void WriteRepeatsDueNow();
    // Off while a debug switch is on: every line is written (the file-size limit still holds),
    // and what was held back is written at once.
    void SetBounded(bool bounded);
    bool Bounded();
    void SetBounds(const Bounds& bounds);
    void SetWriteFunction(WriteFunction write);
    // Null: no echo.
    void SetEcho(LogEchoCallback echo);
    bool Echoes() const { return echoEnabled_; }

    // The stopwatch's time of year, read under the log's lock (an entry may replace the
    // stopwatch under it); -1 when the lock is not obtained.
    double StopwatchTime();
    // Re-bases the stopwatch on the local clock now.
    void RestartStopwatch();
    // The stopwatch in use (a new one after a failed read).
    const Ctimerclass* Stopwatch() const { return stopwatch_; }
    const std::string& FileName() const { return fileName_; }
    // The name of the writers' lock: the log file's title and the process id.
    const std::string& MutexName() const { return mutexName_; }
    // The last line built, CR LF included.
    const char* LastLine() const { return lineBuffer_; }
    // Open from the first entry until CloseLogFile.
    bool FileOpen() const { return fileHandle_ >= 0; }
    // The first failure to open or write the file (the line said on standard error), empty
    // while there was none.
    std::string Problem();
    // A file that could not be opened is tried again after this long, not at every entry.
    static constexpr double ReopenSeconds = 60.0;

private:
    // A piece of an entry: one line (or a block of lines) with its code.
    struct Part {
        std::string text;
        int32_t code = 0;
        bool operator==(const Part&) const = default;
    };
    struct RepeatKind {
        uint64_t key = 0;            // 0: a free slot
        double windowStart = 0.0;
        int32_t written = 0;
        int64_t held = 0;            // lines, those that upstream counts stand for included
        int64_t entries = 0;         // entries held
        bool sameText = true;        // every line held back was lastHeld
        double lastHeldTime = 0.0;
        std::vector<Part> lastHeld;  // the last entry held back
        LogCount lastCount;          // what it stood for
    };
    enum class Charge { Line, Notice, Count };

    int OpenLogFile() const;
    // Under the lock: opens the file for an entry at t unless a failed open is too recent.
    bool EnsureOpen(double t);
    // Says a failure on standard error, the first one only.
    void NoteProblem(const char* what, int error);
    void WriteParts(std::vector<Part>& parts, const LogCount& count, bool banner);
    size_t BuildLine(const std::vector<Part>& parts, double t, bool reinit, bool cpuTime,
                     std::vector<size_t>* lineEnds = nullptr);
    void WriteLine(size_t length);
    bool AdmitLine(std::vector<Part>& parts, const LogCount& count, double t);
    bool TakeBytes(size_t bytes, double t, Charge charge);
    void WriteNotice(const Part& held, double t);
    void WriteRepeatsDue(double t, bool all);
    bool WriteRepeatLine(RepeatKind& kind, bool otherKinds, double t, bool force);
    void ArmTimer();
    void TimerLoop();
    void StopTimer();

    // Serialises writers of this log; process-local (the name holds the pid), so an in-process
    // timed mutex.
    LocalTimedMutex* mutex_ = nullptr;
    std::string mutexName_;
    Ctimerclass* stopwatch_ = nullptr;
    LogEchoCallback echoCallback_ = nullptr;
    bool echoEnabled_ = false;
    int fileHandle_ = -1;           // -1 until the first entry opens the file, and after CloseLogFile
    // Held for the log's life with a shared flock: while any live process (or log object) holds
    // the file, no other start empties it; -1 when the file could not be opened.
    int holderHandle_ = -1;
    std::string fileName_;
    char lineBuffer_[LineBufferSize] = {};   // keeps the last line after the write
    bool flushAfterWrite_ = false;
    // Set by the first write refused by the file-size limit (said once on standard error);
    // the file gets no further lines, the echo still does.
    bool sizeLimitReached_ = false;
    double reopenAt_ = -1.0;     // stopwatch time of the next try after a failed open; below 0: none failed
    std::string problem_;        // under the lock
    Bounds bounds_;
    WriteFunction writeCall_ = nullptr;

    RepeatKind repeatKinds_[RepeatKindSlots + 1];   // the last: kinds that found no slot
    double repeatsDue_ = 0.0;    // the earliest window end with lines held back; 0 when none
    double lastLineTime_ = 0.0;
    bool bounded_ = true;
    double bytesLeft_ = 0.0;     // of the byte budget, refilled with the time
    double bytesTime_ = -1.0;    // when it was last refilled; below 0 before the first line
    // The timer that writes counts when their window ends; started when the first line is held.
    std::unique_ptr<std::thread> timer_;
    pid_t timerOwner_ = 0;       // a forked child leaves the parent's thread alone
    std::mutex timerMutex_;
    std::condition_variable timerWake_;
    bool timerStop_ = false;     // under timerMutex_
    std::atomic<bool> timerArmed_{false};
};
