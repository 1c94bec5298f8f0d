#include "platform/privateprofile_text.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

constinit std::atomic<uint64_t> ParsesDone{0};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Byte tables instead of comparisons: these loops run over every key text read or written, and
// a fuzzing build reports every comparison to the fuzzer.
constexpr unsigned char ControlByte = 1;  // not understood in a line: below 0x20 (tab aside) or DEL
struct ByteTables {
    unsigned char Lower[256];
    unsigned char Class[256];
};
constexpr ByteTables MakeByteTables()
{
    ByteTables t{};
    for (int c = 0; c < 256; ++c) {
        t.Lower[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        t.Class[c] = (c < 0x20 && c != '\t') || c == 0x7f ? ControlByte : 0;
    }
    return t;
}
constexpr ByteTables Bytes = MakeByteTables();

char Lower(char c) { return static_cast<char>(Bytes.Lower[static_cast<unsigned char>(c)]); }

// Eight bytes at a time: 'A'..'Z' become 'a'..'z', every other byte stays (bytes >= 0x80 too).
uint64_t LowerWord(uint64_t x)
{
    constexpr uint64_t Ones = 0x0101010101010101ull;
    const uint64_t low7 = x & (0x7f * Ones);
    const uint64_t aboveZ = low7 + (0x7f - 'Z') * Ones;  // high bit set where the byte > 'Z'
    const uint64_t fromA = low7 + (0x80 - 'A') * Ones;   // high bit set where the byte >= 'A'
    const uint64_t upper = (fromA ^ aboveZ) & ~x & (0x80 * Ones);
    return x | (upper >> 2);
}

// Copies text lower-cased to out (room for text.size() bytes).
char* CopyLower(std::string_view text, char* out)
{
    const char* in = text.data();
    std::size_t n = text.size();
    for (; n >= 8; n -= 8, in += 8, out += 8) {
        uint64_t w;
        std::memcpy(&w, in, 8);
        w = LowerWord(w);
        std::memcpy(out, &w, 8);
    }
    for (; n > 0; --n) *out++ = Lower(*in++);
    return out;
}

bool EqualLower(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    std::size_t n = a.size();
    for (; n >= 8; n -= 8, p += 8, q += 8) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, p, 8);
        std::memcpy(&y, q, 8);
        if (LowerWord(x) != LowerWord(y)) return false;
    }
    for (; n > 0; --n)
        if (Lower(*p++) != Lower(*q++)) return false;
    return true;
}

bool HoldsControlBytes(std::string_view text)
{
    unsigned char seen = 0;
    for (char c : text) seen |= Bytes.Class[static_cast<unsigned char>(c)];
    return seen != 0;
}

inline void AppendLower(std::string& out, std::string_view text)
{
    const std::size_t at = out.size();
    out.resize(at + text.size());
    CopyLower(text, out.data() + at);
}

// An index key built on the stack: "<section>\n<key>" trimmed and lower-cased, as stored.
class LowerKey {
public:
    // Forced inline: built for every key looked up or written, and GCC leaves it out of line in
    // this unit otherwise, which costs the commits of a large file a few per cent.
    [[gnu::always_inline]] LowerKey(std::string_view section, std::string_view key, bool hasKey)
    {
        const std::size_t size = section.size() + (hasKey ? 1 + key.size() : 0);
        char* out = local_;
        if (size > sizeof local_) {
            large_.resize(size);
            out = large_.data();
        }
        char* p = CopyLower(section, out);
        if (hasKey) {
            *p++ = '\n';
            CopyLower(key, p);
        }
        view_ = std::string_view(out, size);
    }
    LowerKey(const LowerKey&) = delete;
    LowerKey& operator=(const LowerKey&) = delete;
    std::string_view View() const { return view_; }

private:
    char local_[256];
    std::string large_;
    std::string_view view_;
};

// The hash of stored index keys, and so of a probe's parts joined and lower-cased as they would be.
std::size_t HashStored(std::string_view stored) { return std::hash<std::string_view>()(stored); }

// Compares text, lower-cased, with the front of stored and drops that front on a match.
bool TakeLower(std::string_view& stored, std::string_view text)
{
    if (stored.size() < text.size() || !EqualLower(text, stored.substr(0, text.size()))) return false;
    stored.remove_prefix(text.size());
    return true;
}

}  // namespace

uint64_t profile::ParseCount() { return ParsesDone.load(std::memory_order_relaxed); }

std::string_view ProfileText::ReadBackValue(std::string_view stored)
{
    std::string_view v = Trim(stored);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

std::string ProfileText::SectionKey(std::string_view section)
{
    std::string out;
    AppendLower(out, Trim(section));
    return out;
}

std::string ProfileText::IndexKey(std::string_view section, std::string_view key)
{
    const std::string_view s = Trim(section);
    const std::string_view k = Trim(key);
    std::string out;
    out.reserve(s.size() + 1 + k.size());
    AppendLower(out, s);
    out.push_back('\n');
    AppendLower(out, k);
    return out;
}

ProfileText::IndexProbe ProfileText::Probe(std::string_view section, std::string_view key)
{
    return IndexProbe{Trim(section), Trim(key), true};
}

ProfileText::IndexProbe ProfileText::SectionProbe(std::string_view section)
{
    return IndexProbe{Trim(section), {}, false};
}

std::size_t ProfileText::IndexHash::operator()(std::string_view stored) const { return HashStored(stored); }

std::size_t ProfileText::IndexHash::operator()(const IndexProbe& probe) const
{
    return HashStored(LowerKey(probe.Section, probe.Key, probe.HasKey).View());
}

bool ProfileText::IndexEqual::operator()(const IndexProbe& probe, std::string_view stored) const
{
    if (!TakeLower(stored, probe.Section)) return false;
    if (probe.HasKey) {
        if (stored.empty() || stored.front() != '\n') return false;
        stored.remove_prefix(1);
        if (!TakeLower(stored, probe.Key)) return false;
    }
    return stored.empty();
}

namespace {

// Two probes that name the same index key.
struct ProbeEqual {
    bool operator()(const ProfileText::IndexProbe& a, const ProfileText::IndexProbe& b) const
    {
        return a.HasKey == b.HasKey && EqualLower(a.Section, b.Section) && (!a.HasKey || EqualLower(a.Key, b.Key));
    }
};

}  // namespace

bool profile::SameIndexKey(const ProfileText::IndexProbe& a, const ProfileText::IndexProbe& b)
{
    return ProbeEqual()(a, b);
}

bool ProfileText::CanStore(std::string_view section, std::string_view key, std::string_view value)
{
    // A search per byte value, not per byte: this runs for every key of every commit.
    auto holdsNone = [](std::string_view t, char also) {
        return t.find('\n') == std::string_view::npos && t.find('\r') == std::string_view::npos &&
               t.find('\0') == std::string_view::npos && t.find(also) == std::string_view::npos;
    };
    if (!holdsNone(section, ']') || !holdsNone(key, '=') || !holdsNone(value, '\n')) return false;
    // Such a key line would read back as a section header or a comment.
    std::string_view k = Trim(key);
    if (!k.empty() && (k.front() == '[' || k.front() == ';' || k.front() == '#')) return false;
    return true;
}

std::shared_ptr<const ProfileText> ProfileText::Parse(std::string bytes)
{
    ParsesDone.fetch_add(1, std::memory_order_relaxed);
    std::shared_ptr<ProfileText> text(new ProfileText);
    text->bytes_ = std::move(bytes);
    const std::string& b = text->bytes_;
    // Room for every line at once, so the index grows by no copies.
    std::size_t lineCount = 1;
    for (const char* p = b.data(); (p = static_cast<const char*>(std::memchr(p, '\n', b.size() - (p - b.data())))) != nullptr;
         ++p)
        ++lineCount;
    text->lines_.reserve(lineCount);
    text->keyEntries_.reserve(lineCount);
    text->keyText_.reserve(b.size());

    std::string currentSection;
    bool inSection = false;
    bool inFirstOccurrence = false;
    Section* first = nullptr;
    std::size_t pos = 0;
    std::size_t notUnderstood = 0;
    const char* firstReason = nullptr;
    std::size_t firstLine = 0;
    auto notUnderstoodLine = [&](const char* reason, std::size_t index) {
        if (notUnderstood++ == 0) {
            firstReason = reason;
            firstLine = index + 1;
        }
    };
    while (pos < b.size()) {
        Line line;
        line.Begin = pos;
        std::size_t nl = b.find('\n', pos);
        std::size_t end = nl == std::string::npos ? b.size() : nl;
        line.Length = end - pos;
        line.EolLength = nl == std::string::npos ? 0 : 1;
        if (line.EolLength == 1 && line.Length > 0 && b[end - 1] == '\r') {
            --line.Length;
            line.EolLength = 2;
        }
        pos = nl == std::string::npos ? b.size() : nl + 1;
        const std::size_t index = text->lines_.size();

        std::string_view content(b.data() + line.Begin, line.Length);
        std::string_view trimmed = Trim(content);
        const bool controlBytes = HoldsControlBytes(content);
        if (controlBytes) notUnderstoodLine("NUL or control bytes", index);
        if (!trimmed.empty() && trimmed.front() == '[' && trimmed.find(']') == std::string_view::npos &&
            !controlBytes)
            notUnderstoodLine("a section name without ']'", index);
        if (!trimmed.empty() && trimmed.front() == '[' && trimmed.find(']') != std::string_view::npos) {
            std::string_view name = trimmed.substr(1, trimmed.find(']') - 1);
            currentSection = SectionKey(name);
            inSection = true;
            auto [it, added] = text->sections_.try_emplace(currentSection, Section{index});
            inFirstOccurrence = added;
            first = added ? &it->second : nullptr;
        } else if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#') {
            std::size_t eq = content.find('=');
            if (eq != std::string_view::npos && inSection) {
                line.EqualsAt = eq;
                std::string_view raw = content.substr(eq + 1);
                std::string_view value = ReadBackValue(raw);
                line.ValueBegin = line.Begin + static_cast<std::size_t>(value.data() - content.data());
                line.ValueLength = value.size();
                const std::size_t at = text->keyText_.size();
                text->keyText_.append(currentSection);
                text->keyText_.push_back('\n');
                AppendLower(text->keyText_, Trim(content.substr(0, eq)));
                const std::size_t length = text->keyText_.size() - at;
                text->keyEntries_.push_back(
                    KeyEntry{HashStored(std::string_view(text->keyText_).substr(at, length)), at, length, index});
            } else if (!controlBytes && trimmed.front() != '[') {
                notUnderstoodLine(eq == std::string_view::npos ? "neither a section, a key nor a comment"
                                                               : "a key before any section",
                                  index);
            }
        }
        // New keys go after the last non-blank line of the section's first occurrence, so the
        // blank lines that separate it from the next section stay where they are.
        if (inFirstOccurrence && first != nullptr && !trimmed.empty()) first->InsertAfter = index;
        text->lines_.push_back(line);
    }
    text->IndexKeys();
    if (notUnderstood > 0)
        text->problem_ = std::to_string(notUnderstood) + (notUnderstood == 1 ? " line" : " lines") +
                         " not understood, the first is line " + std::to_string(firstLine) + ": " + firstReason;
    return text;
}

std::shared_ptr<const ProfileText> ProfileText::Refused(std::string problem)
{
    std::shared_ptr<ProfileText> text(new ProfileText);
    text->problem_ = std::move(problem);
    text->notRead_ = true;
    return text;
}

// An open-addressing table over the key entries, at most half full, filled in file order so
// the first of repeated keys is the one found.
void ProfileText::IndexKeys()
{
    std::size_t size = 16;
    while (size < 2 * keyEntries_.size()) size *= 2;
    keyTable_.assign(size, 0);
    const std::size_t mask = size - 1;
    for (std::size_t e = 0; e < keyEntries_.size(); ++e) {
        const KeyEntry& entry = keyEntries_[e];
        const std::string_view text = std::string_view(keyText_).substr(entry.At, entry.Length);
        std::size_t i = entry.Hash & mask;
        for (; keyTable_[i] != 0; i = (i + 1) & mask) {
            const KeyEntry& held = keyEntries_[keyTable_[i] - 1];
            if (held.Hash == entry.Hash && std::string_view(keyText_).substr(held.At, held.Length) == text) break;
        }
        if (keyTable_[i] == 0) keyTable_[i] = static_cast<uint32_t>(e + 1);
    }
}

std::size_t ProfileText::KeyLine(std::string_view indexKey) const
{
    return keyEntries_.empty() ? NoLine : KeyLine(indexKey, HashStored(indexKey));
}

std::size_t ProfileText::KeyLine(std::string_view indexKey, std::size_t hash) const
{
    if (keyEntries_.empty()) return NoLine;
    const std::size_t mask = keyTable_.size() - 1;
    for (std::size_t i = hash & mask; keyTable_[i] != 0; i = (i + 1) & mask) {
        const KeyEntry& held = keyEntries_[keyTable_[i] - 1];
        if (held.Hash == hash && std::string_view(keyText_).substr(held.At, held.Length) == indexKey) return held.Line;
    }
    return NoLine;
}

std::size_t ProfileText::Footprint() const
{
    // A section's hash node holds its string, its place and the bucket's pointer: about 64 bytes.
    constexpr std::size_t NodeBytes = 64;
    return sizeof(*this) + bytes_.capacity() + lines_.capacity() * sizeof(Line) + keyText_.capacity() +
           keyEntries_.capacity() * sizeof(KeyEntry) + keyTable_.capacity() * sizeof(uint32_t) +
           sections_.size() * NodeBytes + sections_.bucket_count() * 8;
}

bool ProfileText::Find(std::string_view section, std::string_view key, std::string& value) const
{
    const std::size_t at = KeyLine(LowerKey(Trim(section), Trim(key), true).View());
    if (at == NoLine) return false;
    const Line& line = lines_[at];
    value.assign(bytes_, line.ValueBegin, line.ValueLength);
    return true;
}

std::vector<ProfileText::ChangeView> profile::ViewsOf(const std::vector<ProfileText::Change>& changes)
{
    std::vector<ProfileText::ChangeView> views;
    views.reserve(changes.size());
    for (const auto& c : changes) views.push_back(ProfileText::ChangeView{c.Section, c.Key, c.Value});
    return views;
}

std::string ProfileText::Apply(const std::vector<Change>& changes) const { return Apply(profile::ViewsOf(changes)); }

std::string ProfileText::Apply(std::span<const ChangeView> changes) const
{
    // Lines written are emitted straight from the changes, which outlive this call.
    struct Added {
        std::size_t Anchor;  // emitted after this original line; lines_.size() = at the end
        std::size_t Group;   // 0 = an existing section; n = the n-th new section
        const ChangeView* Change;
        bool Header;         // the line of a new section, else a key line
    };
    std::vector<Added> added;
    std::vector<const ChangeView*> replaced;  // per original line: the change written there
    // The keys added so far, as lower-cased index keys in addedText, found through addedTable
    // (entry number + 1 there, 0 for a free slot; at most half full).
    struct AddedKey {
        std::size_t Hash;
        std::size_t At;
        std::size_t Length;
        std::size_t Added;  // its line in added
    };
    std::string addedText;
    std::vector<AddedKey> addedKeys;
    added.reserve(2 * changes.size());
    addedKeys.reserve(changes.size());
    std::size_t tableSize = 16;
    while (tableSize < 2 * changes.size()) tableSize *= 2;
    std::vector<uint32_t> addedTable(tableSize, 0);
    const std::size_t mask = tableSize - 1;
    struct NewSection {
        std::size_t Anchor;
        std::size_t Group;
    };
    std::unordered_map<IndexProbe, NewSection, IndexHash, ProbeEqual> newSections;
    std::size_t groups = 0;

    // Changes come in runs of one section: the last one's place is kept.
    IndexProbe lastSection{};
    std::size_t lastAnchor = 0;
    std::size_t lastGroup = 0;
    bool haveLast = false;

    for (const ChangeView& c : changes) {
        const IndexProbe index = Probe(c.Section, c.Key);
        const LowerKey lowered(index.Section, index.Key, true);
        const std::string_view indexKey = lowered.View();
        const std::size_t hash = HashStored(indexKey);
        if (const std::size_t at = KeyLine(indexKey, hash); at != NoLine) {
            const Line& line = lines_[at];
            std::string_view stored(bytes_.data() + line.Begin + line.EqualsAt + 1, line.Length - line.EqualsAt - 1);
            if (replaced.empty()) replaced.assign(lines_.size(), nullptr);
            // The same value leaves the line, and so an unchanged file, untouched.
            replaced[at] = stored == c.Value ? nullptr : &c;
            continue;
        }
        std::size_t slot = hash & mask;
        for (; addedTable[slot] != 0; slot = (slot + 1) & mask) {
            const AddedKey& held = addedKeys[addedTable[slot] - 1];
            if (held.Hash == hash && std::string_view(addedText).substr(held.At, held.Length) == indexKey) break;
        }
        if (addedTable[slot] != 0) {
            added[addedKeys[addedTable[slot] - 1].Added].Change = &c;  // the later spelling of the key and its value
            continue;
        }
        const IndexProbe section = SectionProbe(c.Section);
        std::size_t anchor;
        std::size_t group;
        if (haveLast && ProbeEqual()(section, lastSection)) {
            anchor = lastAnchor;
            group = lastGroup;
        } else if (auto it = sections_.find(section); it != sections_.end()) {
            anchor = it->second.InsertAfter;
            group = 0;
        } else if (auto nit = newSections.find(section); nit != newSections.end()) {
            anchor = nit->second.Anchor;
            group = nit->second.Group;
        } else {
            anchor = lines_.size();
            group = ++groups;
            newSections.emplace(section, NewSection{anchor, group});
            added.push_back(Added{anchor, group, &c, true});
        }
        lastSection = section;
        lastAnchor = anchor;
        lastGroup = group;
        haveLast = true;
        addedKeys.push_back(AddedKey{hash, addedText.size(), indexKey.size(), added.size()});
        addedText.append(indexKey);
        addedTable[slot] = static_cast<uint32_t>(addedKeys.size());
        added.push_back(Added{anchor, group, &c, false});
    }
    auto before = [](const Added& a, const Added& b) {
        return a.Anchor != b.Anchor ? a.Anchor < b.Anchor : a.Group < b.Group;
    };
    if (!std::is_sorted(added.begin(), added.end(), before)) std::stable_sort(added.begin(), added.end(), before);

    std::size_t size = bytes_.size();
    for (const Added& a : added) size += a.Change->Section.size() + a.Change->Key.size() + a.Change->Value.size() + 4;
    for (const ChangeView* c : replaced)
        if (c != nullptr) size += c->Key.size() + c->Value.size() + 4;
    std::string out;
    out.reserve(size + 2);
    bool needEol = false;
    auto startWritten = [&] {
        if (needEol) out += "\r\n";
        needEol = false;
    };
    std::size_t next = 0;
    auto emitAddedUpTo = [&](std::size_t anchor) {
        for (; next < added.size() && added[next].Anchor == anchor; ++next) {
            const Added& a = added[next];
            startWritten();
            if (a.Header) {
                out += '[';
                out += Trim(a.Change->Section);
                out += ']';
            } else {
                out += Trim(a.Change->Key);
                out += '=';
                out += a.Change->Value;
            }
            out += "\r\n";
        }
    };
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (!replaced.empty() && replaced[i] != nullptr) {
            startWritten();
            out.append(bytes_, line.Begin, line.EqualsAt + 1);
            out += replaced[i]->Value;
            out += "\r\n";
        } else {
            out.append(bytes_, line.Begin, line.Length + line.EolLength);
            needEol = line.EolLength == 0;
        }
        emitAddedUpTo(i);
    }
    emitAddedUpTo(lines_.size());
    return out;
}

}  // namespace platform
