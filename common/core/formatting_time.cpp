// Time of year (seconds from the start of the year) and calendar dates.
#include "common/core/formatting.h"

#include <algorithm>
#include <cmath>

#include "common/core/formatting_detail.h"
#include "common/core/moxerrorlog.h"

using formatting_detail::ZeroPadFixed;
using formatting_detail::ZeroPadInt;

namespace {

constexpr double kSecondsPerDay = 86400.0;

}  // namespace

bool SplitSeconds(double timeOfYear, int32_t& day, int32_t& hour, int32_t& minute, double& seconds)
{
    day = hour = minute = 0;
    seconds = 0;
    if (!std::isfinite(timeOfYear) || timeOfYear < 0 || timeOfYear > MaxTimeOfYear)
        return false;
    day = FloorToInt(timeOfYear / kSecondsPerDay);
    double rest = timeOfYear - day * kSecondsPerDay;
    hour = FloorToInt(rest / 3600.0);
    rest -= hour * 3600.0;
    minute = FloorToInt(rest / 60.0);
    seconds = rest - minute * 60.0;
    if (seconds < 0)
        seconds = 0;   // a rounding residue, never a real negative
    // Floating-point residue can leave exactly 60 seconds; the chain carries it through minute,
    // hour and day.
    if (seconds >= 60) {
        seconds = 0;
        ++minute;
    }
    if (minute >= 60) {
        minute = 0;
        ++hour;
    }
    if (hour >= 24) {
        hour = 0;
        ++day;
    }
    return true;
}

namespace {

// Day is three digits and hour and minute two; seconds are padded to secondsWidth, which counts
// the point and decimals: 1.5 with width 9 and 6 decimals is "01.500000".
std::string FormatTimeParts(int32_t day, int32_t hour, int32_t minute, double seconds, int secondsWidth,
                            int decimals)
{
    std::string text = ZeroPadInt(day, 3);
    text += ':';
    text += ZeroPadInt(hour, 2);
    text += ':';
    text += ZeroPadInt(minute, 2);
    text += ':';
    text += ZeroPadFixed(seconds, secondsWidth, decimals);
    return text;
}

// A time that SplitSeconds rejects gives the placeholder text. Any seconds at or above carryAt
// become 0 of the next minute.
std::string FormatTimeWithCarry(double timeOfYear, double carryAt, int secondsWidth, int decimals,
                                const char* placeholder)
{
    int32_t day, hour, minute;
    double seconds;
    if (!SplitSeconds(timeOfYear, day, hour, minute, seconds))
        return placeholder;
    // Carry before the conversion would show 60 seconds.
    if (seconds >= carryAt) {
        seconds = 0;
        ++minute;
        if (minute >= 60) {
            minute = 0;
            ++hour;
        }
        if (hour >= 24) {
            hour = 0;
            ++day;
        }
    }
    return FormatTimeParts(day, hour, minute, seconds, secondsWidth, decimals);
}

}  // namespace

std::string FormatTimeOfYearParts(int32_t day, int32_t hour, int32_t minute, double seconds)
{
    return FormatTimeParts(day, hour, minute, seconds, 9, 6);
}

// Six digits, with a minus sign counting towards the six: -42 gives "-00042".
std::string FormatCodeField(int32_t code) { return ZeroPadInt(code, 6); }

std::string FormatTimeOfYear(double timeOfYear)
{
    return FormatTimeWithCarry(timeOfYear, 59.999999, 9, 6, "XXX:XX:XX:XX.XXXXXX");
}

std::string FormatTimeOfYearMs(double timeOfYear)
{
    return FormatTimeWithCarry(timeOfYear, 59.999, 6, 3, "XXX:XX:XX:XX.XXX");
}

std::string TimeOfYearToDateText(int32_t year, double timeOfYear)
{
    static constexpr int32_t kStart[12] = {32, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
    static constexpr int32_t kLeapStart[12] = {32, 61, 92, 122, 153, 183, 214, 245, 275, 306, 336, 367};
    // The day is read back from the formatted text so that the carry made there also moves the
    // date. For a rejected time the "XXX" fails to parse, d stays 0, and the time part shows as
    // "XX:XX:XX.XXX".
    std::string s = FormatTimeOfYearMs(timeOfYear);
    int32_t d = 0;
    TextToInt(s.substr(0, 3), d);
    const int32_t* start = IsLeapYear(year) ? kLeapStart : kStart;
    int32_t month = 1;
    // kStart holds the day of year on which February to December begin, plus one past the year;
    // each start reached adds one month. Example: d 32 reaches only 32, so month 2 and day 32 - 32
    // + 1 = 1.
    for (int i = 0; i < 12; ++i) {
        if (start[i] <= d)
            ++month;
    }
    month = std::min(month, 12);
    int32_t dayOfMonth = month == 1 ? d : d - start[month - 2] + 1;
    // Day 0 (the first 86400 seconds) shows as 12/31 of the same year.
    if (dayOfMonth == 0) {
        month = 12;
        dayOfMonth = 31;
    }
    std::string date = PadLeft(2, '0', FormatFixed(2, 0, month)) + "/" + PadLeft(2, '0', FormatFixed(2, 0, dayOfMonth)) +
                       "/" + FormatFixed(4, 0, year);
    // Any spaces in the date become zeros; s.substr(4, 12) is the "HH:MM:SS.mmm" part.
    ReplaceChar(date, ' ', '0', true);
    return date + " " + s.substr(4, 12);
}

// A month outside 0 to 12 counts as 1, and a day past its month's length counts as 1. Example:
// DayOfYear(2024, 3, 1) is 31 + 29 + 1 = 61.
int32_t DayOfYear(int32_t year, int32_t month, int32_t day)
{
    // Days before months 1 to 12 without February; month 0 counts 31 days before it.
    static constexpr int32_t kBefore[13] = {31, 0, 31, 31, 62, 92, 123, 153, 184, 215, 245, 276, 306};
    int32_t february = year % 4 == 0 ? 29 : 28;   // no century rule here
    if (month > 12 || month < 0)
        month = 1;
    int32_t length = 31;
    if (month == 2)
        length = february;
    else if (month == 4 || month == 6 || month == 9 || month == 11)
        length = 30;
    if (day > length)
        day = 1;
    return kBefore[month] + (month > 2 ? february : 0) + day;
}

// The full Gregorian rule: 2000 is a leap year, 1900 is not.
bool IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Months past 12 add only the twelve lengths. Example: 2024-03-01 gives 1 + 31 + 28 + 1 = 61.
int32_t DayOfYearOfDate(const CalendarDate& date)
{
    static constexpr int32_t kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int32_t result = date.Day;
    for (int32_t m = 1; m < date.Month && m <= 12; ++m)
        result += kLength[m - 1];
    if (date.Year % 100 != 0 && date.Year % 4 == 0 && date.Month > 2)   // no 400 rule here
        ++result;
    return result;
}
