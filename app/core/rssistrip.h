// The RSSI strip chart of a radio panel without widgets: the trace colour rule, the chart's
// fixed range and captions, and the RSSI record file ("Qm48P3_C1_R2.rssi"), one line per
// drawn value while "Record" is on: time of year, two blanks, dBm, CR LF. A record that holds
// lines is kept as the previous one ("Qm48P3_C1_R2.prev.rssi") before the first show creates
// the file anew, and a write that fails stops the record, leaving whole lines only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/core/moxerrorlog.h"

inline constexpr double StripDisplayMin = -110.0;
inline constexpr double StripDisplayMax = -10.0;
inline constexpr double StripAreaLeft = 0.09;
inline constexpr uint32_t StripTrackTicColor = 0x00808080u;   // grey, red, green and blue 128
inline constexpr int32_t DefaultRssiStripSamples = 600;

// "Qm48P3_C" + card + "_R" + radio + ".rssi", both counted from 1.
std::string RssiRecordFileName(int32_t card, int32_t radio);
// The previous record beside it: "Qm48P3_C" + card + "_R" + radio + ".prev.rssi".
std::string RssiPreviousRecordFileName(int32_t card, int32_t radio);
// Caption of the notice that a record file cannot be kept, opened or written.
inline constexpr char RssiRecordNoticeCaption[] = "RSSI RECORD";
// One line of the record file, without its line end.
std::string RssiRecordLine(double timeOfYear, double dbm);
// Below the lower warning threshold low, above the upper one high, else the trace colour.
uint32_t StripTraceColor(double dbm, double warningMin, double warningMax, uint32_t low, uint32_t high,
                         uint32_t trace);

// The options the chart follows (RxRssiStripSamples and the two warning thresholds).
struct RssiStripOptions {
    int32_t Samples = DefaultRssiStripSamples;
    double WarningMax = -5.0;
    double WarningMin = -80.0;
};
RssiStripOptions RssiStripOptionValues();

class RssiStripModel {
public:
    RssiStripModel(int32_t radio, int32_t card, int32_t stream) : Stream(stream), Card(card), Radio(radio) {}
    ~RssiStripModel();
    RssiStripModel(const RssiStripModel&) = delete;
    RssiStripModel& operator=(const RssiStripModel&) = delete;

    const int32_t Stream;
    const int32_t Card;
    const int32_t Radio;

    uint8_t Started = 0;
    uint8_t Recording = 0;
    std::string RecordFileName;
    uint32_t LowColor = 0x000000FFu, HighColor = 0x0000FFFFu, TraceColor = 0x0000FF00u, ChartBackColor = 0;

    // First show only: keeps a record file in folder (which ends in '/') that holds lines as
    // the previous one, then creates it empty. A file that cannot be kept is left as it is and
    // not opened. True when this was the first show, so the chart is set up now.
    bool FormShow(const std::string& folder);
    void FormClose();
    // Recording := a file is open and not recording; the new state is the item's check mark.
    // Without a file the notice says why.
    bool MenuRecordClick();
    bool FileOpen() const { return recordFd_ >= 0; }

    // Told, with one log line beside it, when the record file cannot be kept, opened or written
    // (the text names the file and the cause); a write that fails has cleared Recording.
    std::function<void(const std::string& text)> Notice;

    // What AppendStripPoint draws: nothing before the first show.
    struct Point {
        bool Draw = false;
        int32_t Span = 0;
        uint32_t Color = 0;
    };
    // visible: the form is shown; a hidden panel records nothing. The clock is read only for a
    // line that is written: every open panel draws a point at each tick.
    Point AppendStripPoint(double dbm, bool visible, const RssiStripOptions& options);
    void RecordRssiLine(double dbm, double timeOfYear);

    // The time of year of each record line, read without making the root current.
    std::function<double()> Clock = LogTimeOfYear;

private:
    void Report(const std::string& text);

    int recordFd_ = -1;
    int64_t wholeBytes_ = 0;       // the record's length in whole lines
    std::string openProblem_;      // why the first show left no file open
};
