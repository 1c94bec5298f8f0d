// Number and text formatting and parsing. Never follows the user's locale.
// Callers across the programs and the driver library rely on these signatures: keep them, add freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string FormatFixed(int width, int decimals, double value);
std::string FormatNumber(double value, int width, int decimals);
std::string FormatHex(uint32_t value, int digits, bool prefix);
std::string FormatHexStd(uint32_t value, int digits, bool prefix);
std::string FormatHex64(int digits, bool prefix, uint64_t value);
std::string FormatOctal(uint32_t value, int digits, bool prefix);
std::string NibbleText(char c);
std::string FormatBinary(uint32_t value, int digits);
std::string YesNoText(bool value);

bool TextToDouble(const std::string& text, double& out);
bool TextToInt(const std::string& text, int32_t& out);
bool TextToUInt(const std::string& text, uint32_t& out, int base);
bool ParseLong(const std::string& text, int32_t& out, int base);
double SafeStrToDouble(const std::string& text);
bool ParseExponentInt(const std::string& text, int32_t& out);
bool ParseExponentDouble(const std::string& text, double& out);

std::string PadLeft(int width, char fill, const std::string& text);
std::string TrimLeadingChar(char c, const std::string& text);
std::string TrimTrailingChar(std::string& text, char c);
std::string ReplaceChar(std::string& text, char from, char to, bool trim);
void RemoveChar(char c, std::string& text);
std::string TextBefore(const std::string& text, const std::string& separator);
std::string TextAfter(const std::string& text, const std::string& separator);
bool GetSystemErrorText(int code, std::string& out);
std::string ErrorCodeToText(int code);

bool SplitSeconds(double timeOfYear, int32_t& day, int32_t& hour, int32_t& minute, double& seconds);
std::string FormatTimeOfYear(double timeOfYear);
std::string FormatTimeOfYearMs(double timeOfYear);
std::string TimeOfYearToDateText(int32_t year, double timeOfYear);
int32_t DayOfYear(int32_t year, int32_t month, int32_t day);
bool IsLeapYear(int32_t year);
struct CalendarDate {
    int32_t Year;
    int32_t Month;
    int32_t Day;
};
int32_t DayOfYearOfDate(const CalendarDate& date);

int32_t FloorToInt(double value);
int32_t CeilToInt(double value);
int32_t RoundToInt(double value);

void GetScreenSize(int32_t& width, int32_t& height);

// FormatHex64 for a value that may lie outside the 64-bit range: "OVERFLOW" below -2^63 or above
// 2^64 - 1; negative values show their two's complement.
std::string FormatHex64Real(int digits, bool prefix, long double value);

bool IsFinite(double value);
double SafeLog10(double value);
double SafePow(double base, double exponent);
double ClampValue(double bound1, double bound2, double value);
bool IsInRange(double value, double bound1, double bound2);
void SwapInts(int32_t& a, int32_t& b);
void SwapDoubles(double& a, double& b);
bool IsBitSet(uint32_t value, int bit);
uint32_t SetBit(uint32_t value, int bit);
uint32_t ClearBit(uint32_t value, int bit);
uint32_t BitMask(int n);
int32_t SignExtend(uint32_t value, int width);

// There is no display in the core: the screen size is 0 x 0 until a program installs its own
// reader (the Qt programs do). Null restores the default.
using ScreenSizeHook = void (*)(int32_t& width, int32_t& height);
void SetScreenSizeHook(ScreenSizeHook hook);

// The log line's pieces: "%06d" of a code and "%03d:%02d:%02d:%09.6f" of the split time, with
// no carry beyond SplitSeconds' own (so the log can show '60.000000').
std::string FormatCodeField(int32_t code);
std::string FormatTimeOfYearParts(int32_t day, int32_t hour, int32_t minute, double seconds);

// Text from a network peer as a log line shows it: bytes below 0x20 and from 0x7F up as \xNN, so
// a peer cannot forge log lines or break the file's line structure. Qm48V3's log also writes the
// backslash itself as \x5C, so an escape in the log always stands for one byte; the test client's
// log has always shown it as it came.
enum class BackslashInLog { Escaped, AsSent };
std::string EscapeNetworkText(const std::string& text, BackslashInLog backslash = BackslashInLog::Escaped);
// The same for a line's piece of network text, cut to its first LoggedNetworkChars characters:
// a longer text gets "... (N bytes)" with its whole length, so a line costs a few hundred bytes
// whatever a peer sends and still says how much came.
inline constexpr size_t LoggedNetworkChars = 64;
std::string CutNetworkText(const std::string& text, BackslashInLog backslash = BackslashInLog::Escaped);
