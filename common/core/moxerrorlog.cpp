#include "common/core/moxerrorlog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "common/core/messageboxhook.h"
#include "common/core/moxspeakerclass.h"
#include "common/core/timeclass.h"
#include "platform/paths.h"

// Constant-initialised: the driver library links this unit and may log from its attach
// constructor before any dynamic initialiser has run.
constinit void* MainWindowHandle = nullptr;
constinit moxerrorlog* ErrorLog = nullptr;
constinit int32_t ScreenWidth = 0;
constinit int32_t ScreenHeight = 0;
constinit std::atomic<bool> ProgramEnding{false};
constinit std::atomic<bool> SimulationMode{false};

namespace {

constexpr const char* kDllStart = "--------------------DLL START----------------------";
constexpr const char* kProgramStart = "------------------PROGRAM START--------------------";
constexpr const char* kDllEnd = "--------------------DLL END----------------------";
constexpr const char* kProgramEnd = "------------------PROGRAM END--------------------";
constexpr const char* kDefaultFallbackName = "LogFile";

bool Given(const char* text) { return text != nullptr && text[0] != '\0'; }

void MakeRootCurrent() { ChangeDriveAndDir(RootDir); }

}  // namespace

// ---------------------------------------------------------------- moxerrorlog

moxerrorlog::moxerrorlog(const char* fileName, LogEchoCallback echo)
{
    stopwatch_ = new Ctimerclass;
    flushAfterWrite_ = false;
    fileName_ = platform::MapPath(fileName != nullptr ? fileName : DefaultFileName);

    mutexName_ = "ERRORLOGGING_" + FileTitleOfPath(fileName_) + FormatNumber(static_cast<double>(::getpid()), 12, 0);
    RemoveChar(' ', mutexName_);
    mutex_ = new LocalTimedMutex;
    mutex_->unlock();   // released once after creation; not owned, so no effect

    // Each start of a program empties its log, but only a log nobody else holds: two processes
    // that load the library share its log, and emptying it under the other's feet would leave
    // a hole of NUL bytes and lose its lines. The exclusive lock that allows the truncation is
    // then eased to the shared one every holder keeps.
    holderHandle_ = OpenLogFile();
    if (holderHandle_ < 0) {
        NoteProblem("cannot open the log file", errno);
        reopenAt_ = stopwatch_->GetTime() + ReopenSeconds;
    }
    if (holderHandle_ >= 0) {
        if (::flock(holderHandle_, LOCK_EX | LOCK_NB) == 0)
            (void)::ftruncate(holderHandle_, 0);
        // Waits only while another start holds the exclusive lock for its truncation.
        while (::flock(holderHandle_, LOCK_SH) != 0 && errno == EINTR) {
        }
    }
    fileHandle_ = -1;

    echoEnabled_ = echo != nullptr;
    echoCallback_ = echo;
}

moxerrorlog::~moxerrorlog()
{
    StopTimer();
    WriteHeldRepeats();
    CloseLogFile();
    if (holderHandle_ >= 0) {
        ::close(holderHandle_);   // releases the shared lock
        holderHandle_ = -1;
    }
    delete stopwatch_;
    stopwatch_ = nullptr;
    delete mutex_;
    mutex_ = nullptr;
}

// Appending: every line lands at the file's end whoever else writes to it. Never blocks (a FIFO
// without a reader fails to open, so the entries are dropped).
int moxerrorlog::OpenLogFile() const
{
    return ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
}

// A read-only or missing folder fails the same way at every entry: one try a minute, so a run
// without its log costs no system calls per line; a clock that went back tries at once.
bool moxerrorlog::EnsureOpen(double t)
{
    if (fileHandle_ >= 0)
        return true;
    if (sizeLimitReached_)
        return false;
    if (reopenAt_ >= 0.0 && t < reopenAt_ && t >= reopenAt_ - ReopenSeconds)
        return false;
    fileHandle_ = OpenLogFile();
    if (fileHandle_ >= 0)
        return true;
    NoteProblem("cannot open the log file", errno);
    reopenAt_ = t + ReopenSeconds;
    return false;
}

// Once for the log's life: a log that cannot be written must not fill standard error instead.
void moxerrorlog::NoteProblem(const char* what, int error)
{
    if (!problem_.empty())
        return;
    problem_ = fileName_ + ": " + what + " (" + std::strerror(error) + "): its lines are not written";
    std::fprintf(stderr, "%s\n", problem_.c_str());
}

std::string moxerrorlog::Problem()
{
    if (mutex_ != nullptr)
        mutex_->lock();
    std::string problem = problem_;
    if (mutex_ != nullptr)
        mutex_->unlock();
    return problem;
}

bool moxerrorlog::Lock()
{
    return mutex_ != nullptr && mutex_->try_lock_for(std::chrono::milliseconds(LockWaitMs));
}

void moxerrorlog::Unlock()
{
    if (mutex_ != nullptr)
        mutex_->unlock();
}

// Under the lock (it is recursive): the timer may be writing a count.
void moxerrorlog::CloseLogFile()
{
    if (mutex_ != nullptr)
        mutex_->lock();
    if (fileHandle_ >= 0) {
        ::close(fileHandle_);
        fileHandle_ = -1;
    }
    if (mutex_ != nullptr)
        mutex_->unlock();
}

void moxerrorlog::SetWriteFunction(WriteFunction write)
{
    mutex_->lock();
    writeCall_ = write;
    mutex_->unlock();
}

void moxerrorlog::SetEcho(LogEchoCallback echo)
{
    mutex_->lock();
    echoCallback_ = echo;
    echoEnabled_ = echo != nullptr;
    mutex_->unlock();
}

double moxerrorlog::StopwatchTime()
{
    if (!Lock())
        return -1.0;
    const double t = stopwatch_ != nullptr ? stopwatch_->GetTime() : -1.0;
    Unlock();
    return t;
}

void moxerrorlog::RestartStopwatch()
{
    mutex_->lock();
    stopwatch_->Start();
    mutex_->unlock();
}

void moxerrorlog::WriteEntry(const std::string& message, int32_t code)
{
    std::vector<Part> parts{Part{message, code}};
    WriteParts(parts, LogCount{}, false);
}

void moxerrorlog::WritePair(const std::string& first, int32_t firstCode, const std::string& second,
                            int32_t secondCode)
{
    std::vector<Part> parts{Part{first, firstCode}, Part{second, secondCode}};
    LogCount count;
    count.Lines = 2;
    count.EntryLines = 2;
    WriteParts(parts, count, false);
}

void moxerrorlog::WriteCounted(const std::string& message, int32_t code, const LogCount& count)
{
    std::vector<Part> parts{Part{message, code}};
    WriteParts(parts, count, false);
}

void moxerrorlog::WritePairCounted(const std::string& first, int32_t firstCode, const std::string& second,
                                   int32_t secondCode, const LogCount& count)
{
    std::vector<Part> parts{Part{first, firstCode}, Part{second, secondCode}};
    WriteParts(parts, count, false);
}

void moxerrorlog::WriteBanner(const std::string& message)
{
    std::vector<Part> parts{Part{message, 0}};
    WriteParts(parts, LogCount{}, true);
}

void moxerrorlog::WriteParts(std::vector<Part>& parts, const LogCount& given, bool banner)
{
    // A count is of lines: an entry shown stands at least for its own.
    LogCount count = given;
    if (count.Shown && count.Lines > 0) {
        count.EntryLines = static_cast<int64_t>(parts.size());
        count.Lines = std::max(count.Lines, count.EntryLines);
    }
    if (!Lock())
        return;   // dropped without a trace, as a busy log always was

    double t = stopwatch_->GetTime();
    bool reinit = false;
    bool cpuTime = false;
    if (t > MaxTimeOfYear) {
        stopwatch_->Start();
        t = stopwatch_->GetTime();
        reinit = true;
    }
    if (!(t >= logbound::SmallestUsableTime)) {
        delete stopwatch_;
        stopwatch_ = new Ctimerclass;
        t = stopwatch_->GetTime();
        cpuTime = true;
    }
    // Without its file the entry still goes through the bound and to the echo.
    EnsureOpen(t);

    if (banner) {
        WriteRepeatsDue(t, false);   // only so the clock's going back is seen in order
    } else if (!AdmitLine(parts, count, t)) {
        Unlock();
        return;   // counted; the count is written when the kind's window has passed
    }
    logbound::AddNote(parts.back().text, CountNote(count));
    std::vector<size_t> lineEnds;
    const size_t length = BuildLine(parts, t, reinit, cpuTime, &lineEnds);
    if (fileHandle_ >= 0)
        WriteLine(length);

    // The callback runs outside the lock, so it gets its own copy: another writer may refill
    // the line buffer as soon as the lock is released. Each line of a pair is a line of its own.
    std::vector<std::string> echoLines;
    if (echoEnabled_) {
        size_t from = 0;
        for (const size_t end : lineEnds) {
            echoLines.emplace_back(lineBuffer_ + from, end - from);
            from = end;
        }
    }
    LogEchoCallback echo = echoEnabled_ ? echoCallback_ : nullptr;
    Unlock();
    if (echo != nullptr)
        for (const std::string& line : echoLines)
            echo(line.c_str());
}

size_t moxerrorlog::BuildLine(const std::vector<Part>& parts, double t, bool reinit, bool cpuTime,
                              std::vector<size_t>* lineEnds)
{
    int32_t day, hour, minute;
    double seconds;
    SplitSeconds(t, day, hour, minute, seconds);
    const std::string time = FormatTimeOfYearParts(day, hour, minute, seconds);
    const size_t notesLength = (reinit ? std::strlen(ReinitNote) : 0) + (cpuTime ? std::strlen(CpuTimeNote) : 0);

    const size_t maxLine = LineBufferSize - 1;
    size_t length = 0;
    auto append = [&](const char* text, size_t n) {
        n = std::min(n, maxLine - length);
        std::memcpy(lineBuffer_ + length, text, n);
        length += n;
    };
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string prefix = FormatCodeField(parts[i].code) + "  " + time + "  ";
        // The notes (on the first line) and the CR LF always fit, and so do the code and time
        // fields of the lines after it: a message is cut at its end.
        size_t reserved = prefix.size() + (i == 0 ? notesLength : 0) + 2;
        for (size_t j = i + 1; j < parts.size(); ++j)
            reserved += FormatCodeField(parts[j].code).size() + time.size() + 6;
        const size_t room = maxLine - std::min(maxLine, length + reserved);
        append(prefix.data(), prefix.size());
        append(parts[i].text.data(), std::min(parts[i].text.size(), room));
        if (i == 0 && reinit)
            append(ReinitNote, std::strlen(ReinitNote));
        if (i == 0 && cpuTime)
            append(CpuTimeNote, std::strlen(CpuTimeNote));
        append("\r\n", 2);
        if (lineEnds != nullptr)
            lineEnds->push_back(length);
    }
    lineBuffer_[length] = '\0';
    return length;
}

// One write call per entry; the loop only finishes a write the kernel cut short. A line the file
// takes only in part (a full disk, the file-size limit) is taken back, so the file holds whole
// lines only and the next one never runs on from a cut. A full disk may clear, so the next entry
// tries again; the file-size limit stays for the process's life: the log stops there, said once.
void moxerrorlog::WriteLine(size_t length)
{
    const WriteFunction write = writeCall_ != nullptr ? writeCall_ : &::write;
    size_t written = 0;
    int error = 0;
    while (written < length) {
        ssize_t n = write(fileHandle_, lineBuffer_ + written, length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (written > 0 && written < length) {
        // Appending leaves the offset at the end of this line's part. A line another process
        // appended in between would be cut with it; that takes a second writer failing at once.
        const off_t end = ::lseek(fileHandle_, 0, SEEK_CUR);
        if (end >= static_cast<off_t>(written))
            (void)::ftruncate(fileHandle_, end - static_cast<off_t>(written));
    }
    if (error == EFBIG) {
        sizeLimitReached_ = true;
        CloseLogFile();
        std::fprintf(stderr, "%s: file size limit reached, no further lines are written to this log\n",
                     fileName_.c_str());
        return;
    }
    if (error != 0)
        NoteProblem("cannot write the log file", error);
    if (written == length && flushAfterWrite_)
        ::fsync(fileHandle_);
}

// ---------------------------------------------------------------- start and end

bool MakeLogFileName(const char* name, const char* subfolder, const char* fallback, std::string& outPath)
{
    outPath.clear();
    if (!Given(name) && !Given(subfolder) && !Given(fallback))
        return false;
    std::string fallbackName = Given(fallback) ? fallback : kDefaultFallbackName;
    if (Given(subfolder) && Given(name) && RootDir[0] != '\0') {
        std::string folder = platform::MapPath(std::string(RootDir) + subfolder);
        if (IsDirectory(folder)) {
            outPath = folder + platform::MapPath(name) + ".Log";
            return true;
        }
    }
    outPath = platform::MapPath(fallbackName + ".Log");
    return true;
}

void StartLogging(bool isLibrary, const std::string& version, void* windowHandle, const char* logName,
                  const char* logSubfolder, const char* fallbackName)
{
    MainWindowHandle = windowHandle;
    GetScreenSize(ScreenWidth, ScreenHeight);
    SaveRootDir();
    if (ErrorLog != nullptr) {   // a second start must not leak the first log's file and lock
        delete ErrorLog;
        ErrorLog = nullptr;
    }
    std::string path;
    if (MakeLogFileName(logName, logSubfolder, fallbackName, path))
        ErrorLog = new moxerrorlog(path.c_str(), nullptr);
    MakeRootCurrent();
    if (ErrorLog != nullptr) {
        ErrorLog->WriteBanner(isLibrary ? kDllStart : kProgramStart);
        ErrorLog->WriteBanner((isLibrary ? "DLL Version " : "Program Version ") + version);
    }
    CreateSpeaker();
    ProgramEnding = false;
    SimulationMode = false;
}

void EndLogging(bool isLibrary)
{
    DeleteSpeaker();
    if (ErrorLog != nullptr)
        ErrorLog->WriteHeldRepeats();   // the counts come before the end banner
    MakeRootCurrent();
    if (ErrorLog != nullptr)
        ErrorLog->WriteBanner(isLibrary ? kDllEnd : kProgramEnd);
    if (ErrorLog != nullptr) {
        ErrorLog->CloseLogFile();
        delete ErrorLog;
        ErrorLog = nullptr;
    }
}

// ---------------------------------------------------------------- log functions

void LogMessage(const std::string& message, int32_t code)
{
    MakeRootCurrent();
    if (ErrorLog != nullptr)
        ErrorLog->WriteEntry(message, code);
}

void LogInfoStr(const char* message, int32_t code, bool showBox)
{
    LogInfo(message != nullptr ? std::string(message) : std::string(), code, showBox);
}

void LogInfo(const std::string& message, int32_t code, bool showBox)
{
    MakeRootCurrent();
    if (ErrorLog == nullptr)
        return;   // neither the entry nor the box while there is no log
    ErrorLog->WriteEntry(message, code);
    if (showBox)
        ShowMessageBox(message, "INFO", BoxIcon::Information, BoxButtons::Ok);
}

void LogWarning(const std::string& message, int32_t code, bool showBox)
{
    MakeRootCurrent();
    SpeakerWarble();
    LogInfo(message, code, false);
    if (showBox)
        ShowMessageBox(message, "WARNING", BoxIcon::Warning, BoxButtons::Ok);
}

void LogError(const std::string& message, int32_t code, bool showBox)
{
    MakeRootCurrent();
    SpeakerAlarm();
    LogInfo(message, code, false);
    if (showBox)
        ShowMessageBox(message, "ERROR", BoxIcon::Error, BoxButtons::Ok);
}

double GetLogTime()
{
    MakeRootCurrent();
    return LogStopwatchTime();
}

// Under the log's lock: WriteEntry may replace the stopwatch under that same lock.
double LogStopwatchTime()
{
    moxerrorlog* log = ErrorLog;
    return log != nullptr ? log->StopwatchTime() : -1.0;
}

double LogTimeOfYear()
{
    const double t = LogStopwatchTime();
    return t < 0.0 ? SecondsOfYear() : t;
}

void LogWithLocation(const char* sourceFile, uint32_t line, const char* function, const std::string& message,
                     int32_t code)
{
    std::string file = sourceFile != nullptr ? sourceFile : "";
    size_t slash = file.find_last_of("/\\");
    if (slash != std::string::npos)
        file.erase(0, slash + 1);
    std::string text = "[" + file + ":" + FormatFixed(9, 0, static_cast<double>(line)) + " " +
                       (function != nullptr ? function : "") + "()] " + message;
    LogInfo(text, code, false);
}

void LogInfoPair(const std::string& first, int32_t firstCode, const std::string& second, int32_t secondCode)
{
    MakeRootCurrent();
    if (ErrorLog != nullptr)
        ErrorLog->WritePair(first, firstCode, second, secondCode);
}

void LogCounted(const std::string& message, int32_t code, const LogCount& count)
{
    MakeRootCurrent();
    if (ErrorLog != nullptr)
        ErrorLog->WriteCounted(message, code, count);
}

void LogPairCounted(const std::string& first, int32_t firstCode, const std::string& second, int32_t secondCode,
                    const LogCount& count)
{
    MakeRootCurrent();
    if (ErrorLog != nullptr)
        ErrorLog->WritePairCounted(first, firstCode, second, secondCode, count);
}

std::string LogFileProblem()
{
    return ErrorLog != nullptr ? ErrorLog->Problem() : std::string();
}

void SetLogBounded(bool bounded)
{
    if (ErrorLog != nullptr)
        ErrorLog->SetBounded(bounded);
}

void LogTextLine(const std::string& text, int32_t code, bool showBox)
{
    LogInfo(text + "\r\n", code, false);
    if (showBox)
        ShowMessageBox(text, "INFO", BoxIcon::Information, BoxButtons::Ok);
}
