/*
 * Reads and writes one board's section of the model INI file. Every typed read goes through
 * ReadText, with blanks trimmed and an empty value treated as absent. OverlayPageWords lays
 * Radio<r>Word<w> keys over already built pages. WritePageWords loads the document, sets only the
 * given keys and commits once. An empty path makes every read fail and every write succeed.
 */
#include "sim/cardmodelstore.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/core/formatting.h"
#include "common/core/inifile.h"
#include "platform/numberparse.h"
#include "sim/modelconfig.h"

namespace sim {
namespace {

// Model-file values: blanks around the value are ignored and an empty value is no value (the
// common parsers' "empty is 0" suits INI keys, not a knob that must be set on purpose).
std::string_view Trimmed(std::string_view t)
{
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    return t;
}

bool ParseNumber(const std::string& text, int64_t& out)
{
    const std::string_view t = Trimmed(text);
    if (t.empty()) return false;
    // The minus sign is skipped only to spot a 0x prefix. The whole text, sign included, goes to
    // the parser with the chosen base and the ±0x7FFFFFFF bounds.
    const std::string_view digits = t.front() == '-' ? t.substr(1) : t;
    // Requiring more than two characters keeps a bare "0x" from being taken as hex.
    const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    return platform::ParseInteger(t, hex ? 16 : 10, -0x7FFFFFFFll, 0x7FFFFFFFll, out);
}

bool ParseDouble(const std::string& text, double& out)
{
    const std::string_view t = Trimmed(text);
    return !t.empty() && TextToDouble(std::string(t), out);
}

std::string PageWordKey(int radio, int word) { return "Radio" + std::to_string(radio) + "Word" + std::to_string(word); }

}  // namespace

CardModelStore::CardModelStore(std::string cfgPath, int boardIndex)
    : path_(std::move(cfgPath)), section_(ModelBoardSection(boardIndex))
{
}

bool CardModelStore::ReadText(const std::string& key, std::string& value) const
{
    if (path_.empty())
        return false;
    return IniReadString(path_, section_, key, value);
}

bool CardModelStore::ReadNumber(const std::string& key, int64_t& value) const
{
    std::string s;
    return ReadText(key, s) && ParseNumber(s, value);
}

bool CardModelStore::ReadDouble(const std::string& key, double& value) const
{
    std::string s;
    return ReadText(key, s) && ParseDouble(s, value);
}

void CardModelStore::OverlayPageWords(CardEepromPages& pages) const
{
    int64_t v = 0;
    for (int r = 0; r < 2; ++r) {
        for (int w = 0; w < CardPageWords; ++w) {
            // A missing or unparsable key leaves the built word. A parsed value keeps only its low
            // 16 bits, so -1 becomes 0xFFFF.
            if (ReadNumber(PageWordKey(r, w), v))
                pages[r][w] = static_cast<uint16_t>(v);
        }
    }
}

bool CardModelStore::WritePageWords(std::span<const PageWord> words, std::string& problem) const
{
    if (path_.empty())
        return true;
    static constexpr char Hex[] = "0123456789ABCDEF";
    IniDocument doc;
    doc.Load(path_);
    for (const PageWord& w : words) {
        std::string text = "0x";
        // Four nibbles, highest first: a value of 0x704 becomes "0x0704".
        for (int shift = 12; shift >= 0; shift -= 4)
            text += Hex[(w.Value >> shift) & 0xF];
        doc.WriteString(section_, PageWordKey(w.Radio, w.Word), text);
    }
    // errno is cleared first, so a failed commit that sets no errno is not blamed on an earlier
    // error.
    errno = 0;
    if (doc.Commit())
        return true;
    // A file without any write bit is refused before a system call could say why.
    problem = errno != 0 ? std::strerror(errno) : "the file refuses writing";
    return false;
}

}  // namespace sim
