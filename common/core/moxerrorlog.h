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
    // the first RepeatLinesPerWindow of a window are held back and counted; so are lines beyond
    // the byte budget. The count is written as one entry when the kind's window ends (by a timer,
    // also when no further line comes), saying "repeated" only when every line held back was
    // the same text. A start-up or a controller's work (a dozen tunes a second, some 180 kB of
    // the library's lines a minute) stays whole; a flood of any shape adds at most ByteBurst +
    // BytesPerMinute, counts included, to the file in any minute. Kinds beyond the table share
    // its last slot, so the entries per window stay bounded.
    static constexpr int32_t RepeatLinesPerWindow = 1000;
    static constexpr double RepeatWindowSeconds = 60.0;
    static constexpr int RepeatKindSlots = 128;
    static constexpr const char* OtherKindsNote = " lines of other kinds held back within ";
    static constexpr double DefaultBytesPerMinute = 200.0 * 1024;
    static constexpr double DefaultByteBurst = 48.0 * 1024;
    // The part of the budget only count entries may use, so a flood never keeps its own count
    // out; a count the budget cannot take yet waits (its kind holding on) until it can.
    static constexpr double CountReserveBytes = 8.0 * 1024;
    static constexpr size_t CountEntryBytes = 400;   // a count entry's text, its note included
    // How often the timer looks for windows that have ended while counts are held.
    static constexpr int TimerPeriodMs = 1000;

    bool Lock();
    void Unlock();
    void CloseLogFile();
    void WriteEntry(const std::string& message, int32_t code);
    // Two lines with their own codes as one entry: written with one write call, or held back
    // and counted together, never one without the other (a check's line and the refusal after it).
    void WritePair(const std::string& first, int32_t firstCode, const std::string& second, int32_t secondCode);
    // Writes every count held back, whether or not its window has passed (before the log ends).
    void WriteHeldRepeats();
    // Writes the counts whose window has ended; the timer calls it, and so may a test.
    void WriteRepeatsDueNow();
    // Off while a debug switch is on: every line is written (the file-size limit still holds),
    // and what was held back is written at once.
    void SetBounded(bool bounded);
    bool Bounded();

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
    double BytesPerMinute = DefaultBytesPerMinute;   // 0 or less: no byte budget
    double ByteBurst = DefaultByteBurst;
    // Null: the write system call; a test puts a disk that fills up in its place.
    using WriteFunction = ssize_t (*)(int fd, const void* data, size_t size);
    WriteFunction WriteCall = nullptr;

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
        int64_t held = 0;
        bool sameText = true;        // every line held back was lastHeld
        double lastHeldTime = 0.0;
        std::vector<Part> lastHeld;  // the last entry held back, without an upstream count
    };

    int OpenLogFile() const;
    void WriteParts(std::vector<Part>& parts);
    size_t BuildLine(const std::vector<Part>& parts, double t, bool reinit, bool cpuTime,
                     std::vector<size_t>* lineEnds = nullptr);
    void WriteLine(size_t length);
    bool AdmitLine(std::vector<Part>& parts, double t);
    bool TakeBytes(size_t bytes, double t, bool countEntry);
    size_t CountedPart(const std::string& message, int64_t& lines, bool& sameText) const;
    void WriteRepeatsDue(double t, bool all);
    bool WriteRepeatLine(RepeatKind& kind, bool otherKinds, double t, bool force);
    void ArmTimer();
    void TimerLoop();
    void StopTimer();

    RepeatKind repeatKinds_[RepeatKindSlots + 1];   // the last: kinds that found no slot
    double repeatsDue_ = 0.0;    // the earliest window end with lines held back; 0 when none
    double lastLineTime_ = 0.0;
    bool bounded_ = true;
    double bytesLeft_ = 0.0;     // of the byte budget, refilled with the time
    double bytesTime_ = -1.0;    // when it was last refilled; below 0 before the first line
    // The forms of a count line another limiter wrote: the pieces around its two numbers
    // (count, window), to know one again, and whether it says every line was the same text.
    struct CountForm {
        std::string head, middle, tail;
        bool sameText;
    };
    std::vector<CountForm> countForms_;
    // The timer that writes counts when their window ends; started when the first line is held.
    std::unique_ptr<std::thread> timer_;
    pid_t timerOwner_ = 0;       // a forked child leaves the parent's thread alone
    std::mutex timerMutex_;
    std::condition_variable timerWake_;
    bool timerStop_ = false;     // under timerMutex_
    std::atomic<bool> timerArmed_{false};
};
