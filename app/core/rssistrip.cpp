#include "app/core/rssistrip.h"

#include "app/core/serveroptionclass.h"
#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string RssiRecordFileName(int32_t card, int32_t radio)
{
    return "Qm48P3_C" + FormatFixed(2, 0, card + 1) + "_R" + FormatFixed(2, 0, radio + 1) + ".rssi";
}

std::string RssiPreviousRecordFileName(int32_t card, int32_t radio)
{
    return "Qm48P3_C" + FormatFixed(2, 0, card + 1) + "_R" + FormatFixed(2, 0, radio + 1) + ".prev.rssi";
}

std::string RssiRecordLine(double timeOfYear, double dbm)
{
    return FormatTimeOfYear(timeOfYear) + "  " + FormatFixed(6, 1, dbm);
}

uint32_t StripTraceColor(double dbm, double warningMin, double warningMax, uint32_t low, uint32_t high,
                         uint32_t trace)
{
    if (dbm < warningMin)
        return low;
    if (dbm > warningMax)
        return high;
    return trace;
}

RssiStripOptions RssiStripOptionValues()
{
    RssiStripOptions o;
    if (ServerOptions != nullptr) {
        o.Samples = ServerOptions->srvoptinfo.RxRssiStripSamples;
        o.WarningMax = ServerOptions->srvoptinfo.RxSignalStrengthWarningMax;
        o.WarningMin = ServerOptions->srvoptinfo.RxSignalStrengthWarningMin;
    }
    return o;
}

RssiStripModel::~RssiStripModel() { FormClose(); }

void RssiStripModel::Report(const std::string& text)
{
    LogError(text, Stream + 1, false);
    if (Notice)
        Notice(text);
}

bool RssiStripModel::FormShow(const std::string& folder)
{
    if (Started != 0)
        return false;
    Started = 1;
    RecordFileName = folder + RssiRecordFileName(Card, Radio);
    openProblem_.clear();
    // The last run's record is the operator's: kept before the new one empties the name. A
    // keep that fails leaves it untouched, and then nothing is recorded over it.
    struct stat st {};
    if (::stat(RecordFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const std::string previous = folder + RssiPreviousRecordFileName(Card, Radio);
        if (std::rename(RecordFileName.c_str(), previous.c_str()) != 0) {
            openProblem_ = "RSSI record file " + RecordFileName + " holds the last record, which cannot be kept as " +
                           previous + ": " + std::strerror(errno) + "; the file is left as it was, nothing is recorded";
            LogError(openProblem_, Stream + 1, false);
            return true;
        }
    }
    recordFd_ = ::open(RecordFileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    wholeBytes_ = 0;
    if (recordFd_ < 0) {
        openProblem_ = "RSSI record file " + RecordFileName + " cannot be opened: " + std::strerror(errno);
        LogError(openProblem_, Stream + 1, false);
    }
    return true;
}

void RssiStripModel::FormClose()
{
    if (recordFd_ >= 0)
        ::close(recordFd_);
    recordFd_ = -1;
    Started = 0;
}

bool RssiStripModel::MenuRecordClick()
{
    Recording = FileOpen() && Recording == 0 ? 1 : 0;
    // Logged when the show found it; the operator who asks for a record is told why there is none.
    if (!FileOpen() && Started != 0 && !openProblem_.empty() && Notice)
        Notice(openProblem_);
    return Recording != 0;
}

RssiStripModel::Point RssiStripModel::AppendStripPoint(double dbm, bool visible, const RssiStripOptions& options)
{
    Point p;
    if (Started == 0)
        return p;
    p.Draw = true;
    p.Span = options.Samples;
    p.Color = StripTraceColor(dbm, options.WarningMin, options.WarningMax, LowColor, HighColor, TraceColor);
    if (Recording != 0 && visible && FileOpen())
        RecordRssiLine(dbm, Clock());
    return p;
}

void RssiStripModel::RecordRssiLine(double dbm, double timeOfYear)
{
    if (recordFd_ < 0)
        return;
    // Written whole per line, unbuffered: a record is read while it grows, and a crash keeps
    // what was drawn. CR LF whatever the platform, for Windows readers.
    const std::string line = RssiRecordLine(timeOfYear, dbm) + "\r\n";
    size_t done = 0;
    int cause = 0;
    while (done < line.size()) {
        const ssize_t n = ::pwrite(recordFd_, line.data() + done, line.size() - done, wholeBytes_ + static_cast<int64_t>(done));
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            cause = n < 0 ? errno : ENOSPC;
            break;
        }
    }
    if (cause == 0) {
        wholeBytes_ += static_cast<int64_t>(line.size());
        return;
    }
    // A cut line would glue the next record's first line to it: back to whole lines, and the
    // record stops until the operator starts it again.
    if (done > 0)
        (void)::ftruncate(recordFd_, wholeBytes_);
    Recording = 0;
    Report("RSSI record file " + RecordFileName + " cannot be written: " + std::strerror(cause) +
           "; recording stopped");
}
