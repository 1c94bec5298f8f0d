#include "app/core/rssistrip.h"

#include "app/core/serveroptionclass.h"
#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"

std::string RssiRecordFileName(int32_t card, int32_t radio)
{
    return "Qm48P3_C" + FormatFixed(2, 0, card + 1) + "_R" + FormatFixed(2, 0, radio + 1) + ".rssi";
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

bool RssiStripModel::FormShow(const std::string& folder)
{
    if (Started != 0)
        return false;
    RecordFileName = folder + RssiRecordFileName(Card, Radio);
    // Binary: the line ends are written as CR LF by WriteTextLine on every platform.
    recordFile_ = std::fopen(RecordFileName.c_str(), "w+b");
    Started = 1;
    return true;
}

void RssiStripModel::FormClose()
{
    if (recordFile_ != nullptr)
        std::fclose(recordFile_);
    recordFile_ = nullptr;
    Started = 0;
}

bool RssiStripModel::MenuRecordClick()
{
    Recording = FileOpen() && Recording == 0 ? 1 : 0;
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
    if (recordFile_ == nullptr)
        return;
    WriteTextLine(recordFile_, RssiRecordLine(timeOfYear, dbm));
    // Flushed per line: a record is read while it grows, and a crash keeps what was drawn.
    std::fflush(recordFile_);
}
