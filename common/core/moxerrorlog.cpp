#include "common/core/moxerrorlog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "common/core/messageboxhook.h"
#include "common/core/moxspeakerclass.h"
#include "common/core/peerloglimit.h"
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

// Slots a line's kind may take from its home slot on.
constexpr int kKindProbes = 8;

// The kind of a line: its code and its text with each run of digits as one mark, so values
// (a frequency, a count, an address) make no new kinds. FNV-1a; never 0, which marks a free slot.
uint64_t LineKind(const std::string& message, size_t length, int32_t code)
{
    constexpr uint64_t kPrime = 1099511628211ULL;
    uint64_t h = 14695981039346656037ULL;
    auto mix = [&h](unsigned char c) { h = (h ^ c) * kPrime; };
    for (int shift = 0; shift < 32; shift += 8)
        mix(static_cast<unsigned char>(static_cast<uint32_t>(code) >> shift));
    bool inDigits = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = message[i];
        const bool digit = c >= '0' && c <= '9';
        if (!(digit && inDigits))
            mix(digit ? '#' : static_cast<unsigned char>(c));
        inDigits = digit;
    }
    return h == 0 ? 1 : h;
}

// The same test as the due time WriteRepeatsDue keeps; a clock that went back ends the window.
bool WindowPassed(double windowStart, double t)
{
    return t >= windowStart + moxerrorlog::RepeatWindowSeconds || t < windowStart;
}

// The count of lines of kinds that found no slot, after the last of them.
std::string OtherKindsLine(const std::string& last, int64_t held)
{
    return last + " [the last of " + std::to_string(held) + moxerrorlog::OtherKindsNote +
           std::to_string(std::llround(moxerrorlog::RepeatWindowSeconds)) + " s]";
}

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

    const std::string sample = PeerLogLimiter::RepeatLine("", 1, 2.0);
    const size_t one = sample.find('1');
    const size_t two = sample.find('2', one);
    if (one != std::string::npos && two != std::string::npos) {
        countHead_ = sample.substr(0, one);
        countMiddle_ = sample.substr(one + 1, two - one - 1);
        countTail_ = sample.substr(two + 1);
    }
}

moxerrorlog::~moxerrorlog()
{
    WriteHeldRepeats();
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

    if (!AdmitLine(message, code, t)) {
        Unlock();
        return;   // counted; the count is written when the kind's window has passed
    }
    const size_t length = BuildLine(message, code, t, reinit, cpuTime);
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

size_t moxerrorlog::BuildLine(const std::string& message, int32_t code, double t, bool reinit, bool cpuTime)
{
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
    return length;
}

// One write call per entry; the loop only finishes a write the kernel cut short. A line the file
// takes only in part (a full disk, the file-size limit) is taken back, so the file holds whole
// lines only and the next one never runs on from a cut. A full disk may clear, so the next entry
// tries again; the file-size limit stays for the process's life: the log stops there, said once.
void moxerrorlog::WriteLine(size_t length)
{
    const WriteFunction write = WriteCall != nullptr ? WriteCall : &::write;
    size_t written = 0;
    int error = 0;
    while (written < length) {
        ssize_t n = write(FileHandle, LineBuffer + written, length - written);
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
        const off_t end = ::lseek(FileHandle, 0, SEEK_CUR);
        if (end >= static_cast<off_t>(written))
            (void)::ftruncate(FileHandle, end - static_cast<off_t>(written));
    }
    if (error == EFBIG) {
        SizeLimitReached = true;
        CloseLogFile();
        std::fprintf(stderr, "%s: file size limit reached, no further lines are written to this log\n",
                     FileName.c_str());
        return;
    }
    if (written == length && FlushAfterWrite)
        ::fsync(FileHandle);
}

bool moxerrorlog::AdmitLine(const std::string& message, int32_t code, double t)
{
    if (LinesPerWindow <= 0)
        return true;
    WriteRepeatsDue(t, false);
    int64_t lines = 1;
    const size_t kindLength = CountedPart(message, lines);
    const uint64_t key = LineKind(message, kindLength, code);
    const size_t home = key % RepeatKindSlots;
    RepeatKind* kind = nullptr;
    RepeatKind* spare = nullptr;
    for (int i = 0; i < kKindProbes && kind == nullptr; ++i) {
        RepeatKind& k = repeatKinds_[(home + i) % RepeatKindSlots];
        if (k.key == key)
            kind = &k;
        else if (spare == nullptr && (k.key == 0 || (k.held == 0 && WindowPassed(k.windowStart, t))))
            spare = &k;
    }
    if (kind == nullptr && spare != nullptr) {
        spare->key = key;
        spare->windowStart = t;
        spare->written = 0;
        kind = spare;
    }
    if (kind == nullptr)
        kind = &repeatKinds_[RepeatKindSlots];
    if (WindowPassed(kind->windowStart, t)) {   // what it held was written just above
        kind->windowStart = t;
        kind->written = 0;
    }
    if (kind->written < LinesPerWindow) {
        ++kind->written;
        return true;
    }
    if (kind->held == 0) {
        const double due = kind->windowStart + RepeatWindowSeconds;
        if (repeatsDue_ == 0.0 || due < repeatsDue_)
            repeatsDue_ = due;
    }
    kind->held += lines;
    kind->code = code;
    kind->lastHeld.assign(message, 0, kindLength);
    return false;
}

// A line that already stands for repeats (a limiter upstream wrote it, "... [repeated N more
// times within W s]") is of the kind of the line it counts and weighs N + 1, so that a count of
// counts stays exact. The length of the counted line's text; `lines` the lines it stands for.
size_t moxerrorlog::CountedPart(const std::string& message, int64_t& lines) const
{
    lines = 1;
    if (countTail_.empty() || message.size() < countTail_.size() ||
        message.compare(message.size() - countTail_.size(), countTail_.size(), countTail_) != 0)
        return message.size();
    const size_t head = message.rfind(countHead_);
    if (head == std::string::npos)
        return message.size();
    auto digits = [&message](size_t from) {
        size_t end = from;
        while (end < message.size() && message[end] >= '0' && message[end] <= '9')
            ++end;
        return end;
    };
    const size_t countStart = head + countHead_.size();
    const size_t countEnd = digits(countStart);
    if (countEnd == countStart || countEnd - countStart > 15 ||
        message.compare(countEnd, countMiddle_.size(), countMiddle_) != 0)
        return message.size();
    const size_t windowStart = countEnd + countMiddle_.size();
    const size_t windowEnd = digits(windowStart);
    if (windowEnd == windowStart || windowEnd + countTail_.size() != message.size())
        return message.size();
    lines = std::stoll(message.substr(countStart, countEnd - countStart)) + 1;
    return head;
}

// A clock that went back (the stopwatch re-based or replaced) ends every window.
void moxerrorlog::WriteRepeatsDue(double t, bool all)
{
    const bool back = t < lastLineTime_;
    lastLineTime_ = t;
    if (repeatsDue_ == 0.0 || (!all && !back && t < repeatsDue_))
        return;
    repeatsDue_ = 0.0;
    for (int i = 0; i <= RepeatKindSlots; ++i) {
        RepeatKind& k = repeatKinds_[i];
        if (k.held == 0)
            continue;
        const double due = k.windowStart + RepeatWindowSeconds;
        if (all || back || t >= due)
            WriteRepeatLine(k, i == RepeatKindSlots, t);
        else if (repeatsDue_ == 0.0 || due < repeatsDue_)
            repeatsDue_ = due;
    }
}

void moxerrorlog::WriteRepeatLine(RepeatKind& kind, bool otherKinds, double t)
{
    const int64_t held = kind.held;
    kind.held = 0;
    // The count goes on the entry's first line, beside its code and time, also when the entry
    // holds several lines (a slope block).
    const size_t firstEnd = std::min(kind.lastHeld.find("\r\n"), kind.lastHeld.size());
    const std::string first = kind.lastHeld.substr(0, firstEnd);
    const std::string text = (otherKinds ? OtherKindsLine(first, held)
                                         : PeerLogLimiter::RepeatLine(first, held, RepeatWindowSeconds)) +
                             kind.lastHeld.substr(firstEnd);
    const size_t length = BuildLine(text, kind.code, t, false, false);
    if (!SizeLimitReached && FileHandle >= 0)
        WriteLine(length);
}

void moxerrorlog::WriteHeldRepeats()
{
    if (!Lock())
        return;
    if (repeatsDue_ != 0.0) {
        if (FileHandle < 0 && !SizeLimitReached)
            FileHandle = OpenLogFile();
        const double t = Stopwatch->GetTime();
        WriteRepeatsDue(t >= kSmallestUsableTime ? t : lastLineTime_, true);
    }
    Unlock();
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
    if (ErrorLog != nullptr)
        ErrorLog->WriteHeldRepeats();   // the counts come before the end banner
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
