#include "sim/cardmodelstore.h"

#include <charconv>
#include <utility>

#include "common/core/inifile.h"
#include "sim/modelconfig.h"

namespace sim {
namespace {

bool ParseNumber(const std::string& text, int64_t& out)
{
    std::string t = text;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.pop_back();
    size_t start = 0;
    while (start < t.size() && (t[start] == ' ' || t[start] == '\t'))
        ++start;
    bool negative = false;
    if (start < t.size() && t[start] == '-') {
        negative = true;
        ++start;
    }
    int base = 10;
    if (t.size() - start > 2 && t[start] == '0' && (t[start + 1] == 'x' || t[start + 1] == 'X')) {
        base = 16;
        start += 2;
    }
    if (start >= t.size())
        return false;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(t.data() + start, t.data() + t.size(), v, base);
    if (ec != std::errc() || p != t.data() + t.size() || v > 0x7FFFFFFFull)
        return false;
    out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

bool ParseDouble(const std::string& text, double& out)
{
    size_t start = 0;
    while (start < text.size() && text[start] == ' ')
        ++start;
    size_t end = text.size();
    while (end > start && text[end - 1] == ' ')
        --end;
    auto [p, ec] = std::from_chars(text.data() + start, text.data() + end, out);
    return ec == std::errc() && p == text.data() + end && start < end;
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
            if (ReadNumber(PageWordKey(r, w), v))
                pages[r][w] = static_cast<uint16_t>(v);
        }
    }
}

void CardModelStore::WritePageWord(int radio, int word, uint16_t value) const
{
    if (path_.empty())
        return;
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4)
        text += Hex[(value >> shift) & 0xF];
    IniWriteString(path_, section_, PageWordKey(radio, word), text);
}

}  // namespace sim
