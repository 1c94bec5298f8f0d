/*
 * Reads and writes typed keys of INI files, either one call per key against a file path or through
 * an IniDocument that holds the parsed text. Every read takes the same path: the source's Find, a
 * cut to the value buffer, the missing-marker check, then a converter that writes the caller's
 * value only on success, so a default set beforehand survives a missing or unreadable key. Writes
 * first turn the value into text with fixed formats (decimal, binary, octal, hex, YES/NO) and then
 * store it as a string. Path-based reads load the file on each call and log a damaged or unread
 * file once per version.
 */
#include "common/core/inifile.h"

#include <cstdio>
#include <memory>

#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"

namespace {

// The readers' shared steps: marker means missing, a failed conversion leaves the caller's value.
bool ConvertString(const std::string& text, std::string& value)
{
    if (text == IniMissingMarker) return false;
    value = text;
    return true;
}

// Parsed into a local first, so a text that TextToInt rejects leaves the caller's value as it was.
bool ConvertInt(const std::string& text, int32_t& value)
{
    if (text == IniMissingMarker) return false;
    int32_t parsed = 0;
    if (!TextToInt(text, parsed)) return false;
    value = parsed;
    return true;
}

// The base goes straight to TextToUInt, with a range of 0 to 2^32 - 1, so a negative or larger
// text fails rather than wrapping.
bool ConvertIntRadix(const std::string& text, int base, uint32_t& value)
{
    if (text == IniMissingMarker) return false;
    uint32_t parsed = 0;
    if (!TextToUInt(text, parsed, base)) return false;
    value = parsed;
    return true;
}

// TextToDouble accepts an empty text as 0, so a key stored with an empty value reads as 0.0 and
// returns true.
bool ConvertDouble(const std::string& text, double& value)
{
    if (text == IniMissingMarker) return false;
    double parsed = 0.0;
    if (!TextToDouble(text, parsed)) return false;
    value = parsed;
    return true;
}

bool ConvertBool(const std::string& text, bool& value)
{
    if (text == IniMissingMarker) return false;
    value = text == "YES";  // exactly, case included: "yes" is a stored false
    return true;
}

// Passed as the code of every log line that ReportProblem writes.
constexpr int32_t DamagedFileCode = 1;

// One log line per version of a file that is damaged or was not read, however often it is read.
void ReportProblem(const std::string& file, const platform::ProfileText& text)
{
    if (text.TakeProblemReport()) LogMessage("INI file " + file + ": " + text.Problem(), DamagedFileCode);
}

// The stored value cut to the value buffer; false when missing. A stored text equal to the
// marker reads as missing too, as the marker has always been what a missing key reads as.
template <class Source>
bool ReadRaw(const Source& source, std::string_view section, std::string_view key, std::string& value)
{
    if (!source.Find(section, key, value)) return false;
    // Keeps at most ProfileValueBufferChars - 1 characters. The marker check comes after the cut,
    // so a long value whose kept part equals the marker also reads as missing.
    if (value.size() >= platform::ProfileValueBufferChars) value.resize(platform::ProfileValueBufferChars - 1);
    return value != IniMissingMarker;
}

// Reads and converts one key; value keeps what it held when the key is missing or not understood.
template <class Source, class T, class Convert>
bool ReadKey(const Source& source, std::string_view section, std::string_view key, T& value, Convert convert)
{
    std::string text;
    // The && skips the converter for a missing key, so value is never touched then.
    return ReadRaw(source, section, key, text) && convert(text, value);
}

// held owns the loaded text; the returned reference is valid only while the caller keeps held
// alive, which is why each reader declares it before the call.
const platform::ProfileText& LoadReported(const std::string& file, std::shared_ptr<const platform::ProfileText>& held)
{
    held = platform::PrivateProfile::Load(file);
    ReportProblem(file, *held);
    return *held;
}

}  // namespace

// FormatFixed with width 16 only cuts, never pads; an int32 needs at most 11 characters
// ("-2147483648"), so nothing is lost.
std::string IniIntText(int32_t value) { return FormatFixed(16, 0, value); }

// Widths cover a full uint32: 32 binary digits, 11 octal (37777777777) and 8 hex digits, upper
// case, without prefix. The text carries no base marker, so a reader must pass the same base. Any
// other base is written in decimal.
std::string IniIntRadixText(int base, uint32_t value)
{
    switch (base) {
    case 2: return FormatBinary(value, 32);
    case 8: return FormatOctal(value, 11, false);
    case 16: return FormatHex(value, 8, false);
    default: return FormatFixed(16, 0, static_cast<double>(value));
    }
}

// The text is cut at 18 characters, so large values keep fewer decimals: 1234567890.5 becomes
// "1234567890.500000000" and is cut to "1234567890.5000000", 7 decimals instead of 9.
std::string IniDoubleText(double value) { return FormatFixed(18, 9, value); }

// Each call loads and reports the file again; for many keys of one file, IniDocument reads from
// text already held.
bool IniReadString(const std::string& file, const std::string& section, const std::string& key, std::string& value)
{
    std::shared_ptr<const platform::ProfileText> held;
    return ReadKey(LoadReported(file, held), section, key, value, ConvertString);
}

bool IniReadInt(const std::string& file, const std::string& section, const std::string& key, int32_t& value)
{
    std::shared_ptr<const platform::ProfileText> held;
    return ReadKey(LoadReported(file, held), section, key, value, ConvertInt);
}

bool IniReadIntRadix(const std::string& file, const std::string& section, const std::string& key, int base,
                     uint32_t& value)
{
    std::shared_ptr<const platform::ProfileText> held;
    return ReadKey(LoadReported(file, held), section, key, value,
                   [base](const std::string& text, uint32_t& v) { return ConvertIntRadix(text, base, v); });
}

bool IniReadDouble(const std::string& file, const std::string& section, const std::string& key, double& value)
{
    std::shared_ptr<const platform::ProfileText> held;
    return ReadKey(LoadReported(file, held), section, key, value, ConvertDouble);
}

bool IniReadBool(const std::string& file, const std::string& section, const std::string& key, bool& value)
{
    std::shared_ptr<const platform::ProfileText> held;
    return ReadKey(LoadReported(file, held), section, key, value, ConvertBool);
}

// Goes straight to PrivateProfile with the text unchanged; every typed writer below ends here.
bool IniWriteString(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& value)
{
    return platform::PrivateProfile::WriteString(file, section, key, value);
}

bool IniWriteInt(const std::string& file, const std::string& section, const std::string& key, int32_t value)
{
    return IniWriteString(file, section, key, IniIntText(value));
}

bool IniWriteIntRadix(const std::string& file, const std::string& section, const std::string& key, int base,
                      uint32_t value)
{
    return IniWriteString(file, section, key, IniIntRadixText(base, value));
}

bool IniWriteDouble(const std::string& file, const std::string& section, const std::string& key, double value)
{
    return IniWriteString(file, section, key, IniDoubleText(value));
}

bool IniWriteBool(const std::string& file, const std::string& section, const std::string& key, bool value)
{
    return IniWriteString(file, section, key, YesNoText(value));
}

// Single-key writes reach the file at once, so only the program's own streams are left to flush.
bool IniFlush(const std::string& /*file*/)
{
    // A null argument makes fflush flush every open output stream; the file argument is not used
    // and the result is always true.
    std::fflush(nullptr);
    return true;
}

// ---- IniDocument ----

bool IniDocument::Load(const std::string& path)
{
    // Text() can be null, so a problem is reported only when there is text. The result of Load is
    // returned whether or not a problem was logged.
    const bool loaded = document_.Load(path);
    if (document_.Text() != nullptr) ReportProblem(path, *document_.Text());
    return loaded;
}

void IniDocument::StartNew(const std::string& path) { document_.StartNew(path); }

// Reads run against the text in document_ and load nothing from disk.
bool IniDocument::ReadString(std::string_view section, std::string_view key, std::string& value) const
{
    return ReadKey(document_, section, key, value, ConvertString);
}

bool IniDocument::ReadInt(std::string_view section, std::string_view key, int32_t& value) const
{
    return ReadKey(document_, section, key, value, ConvertInt);
}

bool IniDocument::ReadIntRadix(std::string_view section, std::string_view key, int base, uint32_t& value) const
{
    return ReadKey(document_, section, key, value,
                   [base](const std::string& text, uint32_t& v) { return ConvertIntRadix(text, base, v); });
}

bool IniDocument::ReadDouble(std::string_view section, std::string_view key, double& value) const
{
    return ReadKey(document_, section, key, value, ConvertDouble);
}

bool IniDocument::ReadBool(std::string_view section, std::string_view key, bool& value) const
{
    return ReadKey(document_, section, key, value, ConvertBool);
}

// Stores into document_ through SetString; the typed writers below format with the same functions
// as the path-based ones, so both forms write identical text.
bool IniDocument::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    return document_.SetString(section, key, value);
}

bool IniDocument::WriteInt(std::string_view section, std::string_view key, int32_t value)
{
    return WriteString(section, key, IniIntText(value));
}

bool IniDocument::WriteIntRadix(std::string_view section, std::string_view key, int base, uint32_t value)
{
    return WriteString(section, key, IniIntRadixText(base, value));
}

bool IniDocument::WriteDouble(std::string_view section, std::string_view key, double value)
{
    return WriteString(section, key, IniDoubleText(value));
}

bool IniDocument::WriteBool(std::string_view section, std::string_view key, bool value)
{
    return WriteString(section, key, YesNoText(value));
}

bool IniDocument::Commit() { return document_.Commit(); }

bool IniDocument::CommitReplacing() { return document_.CommitReplacing(); }
