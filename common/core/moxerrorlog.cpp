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
constexpr double kSmallestUsableTime = 0.000001;

bool Given(const char* text) { return text != nullptr && text[0] != '\0'; }

void MakeRootCurrent() { ChangeDriveAndDir(RootDir); }

}  // namespace

// ---------------------------------------------------------------- moxerrorlog

moxerrorlog::moxerrorlog(const char* fileName, LogEchoCallback echo)
{
    Stopwatch = new Ctimerclass;
    FlushAfterWrite = false;
    FileName = platform::MapPath(fileName != nullptr ? fileName : DefaultFileName);

    MutexName = "ERRORLOGGING_" + FileTitleOfPath(FileName) + FormatNumber(static_cast<double>(::getpid()), 12, 0);
    RemoveChar(' ', MutexName);
    Mutex = new LocalTimedMutex;
    Mutex->unlock();   // released once after creation; not owned, so no effect

    // Each start of a program empties its log, but only a log nobody else holds: two processes
    // that load the library share its log, and emptying it under the other's feet would leave
    // a hole of NUL bytes and lose its lines. The exclusive lock that allows the truncation is
    // then eased to the shared one every holder keeps.
    HolderHandle = OpenLogFile();
    if (HolderHandle >= 0) {
        if (::flock(HolderHandle, LOCK_EX | LOCK_NB) == 0)
            (void)::ftruncate(HolderHandle, 0);
        // Waits only while another start holds the exclusive lock for its truncation.
        while (::flock(HolderHandle, LOCK_SH) != 0 && errno == EINTR) {
        }
    }
    FileHandle = -1;

    EchoEnabled = echo != nullptr;
    EchoCallback = echo;
}

moxerrorlog::~moxerrorlog()
{
    CloseLogFile();
    if (HolderHandle >= 0) {
        ::close(HolderHandle);   // releases the shared lock
        HolderHandle = -1;
    }
    delete Stopwatch;
    Stopwatch = nullptr;
    delete Mutex;
    Mutex = nullptr;
}

// Appending: every line lands at the file's end whoever else writes to it. Never blocks (a FIFO
// without a reader fails to open, so the entries are dropped).
int moxerrorlog::OpenLogFile() const
{
    return ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
}

bool moxerrorlog::Lock()
{
    return Mutex != nullptr && Mutex->try_lock_for(std::chrono::milliseconds(LockWaitMs));
}

void moxerrorlog::Unlock()
{
    if (Mutex != nullptr)
        Mutex->unlock();
}

void moxerrorlog::CloseLogFile()
{
    if (FileHandle >= 0) {
        ::close(FileHandle);
        FileHandle = -1;
    }
}

void moxerrorlog::WriteEntry(const std::string& message, int32_t code)
{
    if (!Lock())
        return;   // dropped without a trace, as a busy log always was
    if (FileHandle < 0 && !SizeLimitReached) {
        FileHandle = OpenLogFile();
        if (FileHandle < 0) {
            Unlock();
            return;   // the next entry tries again
        }
    }

    double t = Stopwatch->GetTime();
    bool reinit = false;
    bool cpuTime = false;
    if (t > MaxTimeOfYear) {
        Stopwatch->Start();
        t = Stopwatch->GetTime();
        reinit = true;
    }
    if (!(t >= kSmallestUsableTime)) {
        delete Stopwatch;
        Stopwatch = new Ctimerclass;
        t = Stopwatch->GetTime();
        cpuTime = true;
    }

    int32_t day, hour, minute;
    double seconds;
    SplitSeconds(t, day, hour, minute, seconds);
    std::string prefix = FormatCodeField(code) + "  " + FormatTimeOfYearParts(day, hour, minute, seconds) + "  ";
    size_t notesLength = (reinit ? std::strlen(ReinitNote) : 0) + (cpuTime ? std::strlen(CpuTimeNote) : 0);

    // The message is cut at its end so that the notes and the CR LF always fit.
    const size_t maxLine = LineBufferSize - 1;
    size_t room = maxLine - std::min(maxLine, prefix.size() + notesLength + 2);
    size_t messageLength = std::min(message.size(), room);
    size_t length = 0;
    auto append = [&](const char* text, size_t n) {
        n = std::min(n, maxLine - length);
        std::memcpy(LineBuffer + length, text, n);
        length += n;
    };
    append(prefix.data(), prefix.size());
    append(message.data(), messageLength);
    if (reinit)
        append(ReinitNote, std::strlen(ReinitNote));
    if (cpuTime)
        append(CpuTimeNote, std::strlen(CpuTimeNote));
    append("\r\n", 2);
    LineBuffer[length] = '\0';

    if (!SizeLimitReached)
        WriteLine(length);

    // The callback runs outside the lock, so it gets its own copy: another writer may refill
    // LineBuffer as soon as the lock is released.
    std::string echoLine;
    if (EchoEnabled)
        echoLine.assign(LineBuffer, length);
    LogEchoCallback echo = EchoCallback;
    Unlock();
    if (EchoEnabled && echo != nullptr)
        echo(echoLine.c_str());
}

// One write call per entry; the loop only finishes a write the kernel cut short. A failed write
// drops the rest of the line (a full disk may clear, so the next entry tries again), except at
// the file-size limit, which stays for the process's life: the log stops there, said once.
void moxerrorlog::WriteLine(size_t length)
{
    size_t written = 0;
    while (written < length) {
        ssize_t n = ::write(FileHandle, LineBuffer + written, length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EFBIG) {
            SizeLimitReached = true;
            CloseLogFile();
            std::fprintf(stderr, "%s: file size limit reached, no further lines are written to this log\n",
                         FileName.c_str());
            return;
        }
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    if (FlushAfterWrite)
        ::fsync(FileHandle);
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
    if (isLibrary) {
        LogMessage(kDllStart, 0);
        LogMessage("DLL Version " + version, 0);
    } else {
        LogMessage(kProgramStart, 0);
        LogMessage("Program Version " + version, 0);
    }
    CreateSpeaker();
    ProgramEnding = false;
    SimulationMode = false;
}

void EndLogging(bool isLibrary)
{
    DeleteSpeaker();
    LogMessage(isLibrary ? kDllEnd : kProgramEnd, 0);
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
    if (log == nullptr || !log->Lock())
        return -1.0;
    double t = log->Stopwatch != nullptr ? log->Stopwatch->GetTime() : -1.0;
    log->Unlock();
    return t;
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

void LogTextLine(const std::string& text, int32_t code, bool showBox)
{
    LogInfo(text + "\r\n", code, false);
    if (showBox)
        ShowMessageBox(text, "INFO", BoxIcon::Information, BoxButtons::Ok);
}
