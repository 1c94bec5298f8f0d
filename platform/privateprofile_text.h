// The text layer of the private-profile files: one INI text held as read, its lines, its
// sections and the index of its keys, and a set of changes applied to it. Nothing here touches a
// file; reading, caching and committing build on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// One INI text as it stands, with an index of the first occurrence of every section and key.
class ProfileText {
public:
    struct Change {
        std::string Section;
        std::string Key;
        std::string Value;
    };
    // A change whose texts are held elsewhere.
    struct ChangeView {
        std::string_view Section;
        std::string_view Key;
        std::string_view Value;
    };

    static std::shared_ptr<const ProfileText> Parse(std::string bytes);
    // An empty text standing for a file that was not read; problem says why.
    static std::shared_ptr<const ProfileText> Refused(std::string problem);

    // The stored value of the first matching key (trimmed, enclosing quotes removed), uncut.
    bool Find(std::string_view section, std::string_view key, std::string& value) const;
    // The text with the changes applied in order; lines not changed keep their bytes.
    std::string Apply(const std::vector<Change>& changes) const;
    std::string Apply(std::span<const ChangeView> changes) const;
    const std::string& Bytes() const { return bytes_; }
    // What was not understood (lines that are neither a section, a key, a comment nor blank,
    // and lines holding NUL or control bytes), or why the file was not read; empty when none.
    const std::string& Problem() const { return problem_; }
    // True once per text that has a problem, so a file is reported once per version.
    bool TakeProblemReport() const { return !problem_.empty() && !reported_.exchange(true); }
    // The file was not read (too large, not a regular file): its keys read as missing.
    bool NotRead() const { return notRead_; }
    // Memory held, about: what the parse cache counts against its budget.
    std::size_t Footprint() const;

    // A section, key and value that can be stored without breaking the line structure.
    static bool CanStore(std::string_view section, std::string_view key, std::string_view value);
    // The value a stored text reads back as (trimmed, one pair of enclosing quotes removed).
    static std::string_view ReadBackValue(std::string_view stored);
    // Index key of a section and key: both trimmed and lower-cased, joined by '\n'.
    static std::string IndexKey(std::string_view section, std::string_view key);
    static std::string SectionKey(std::string_view section);

    // An index key as its parts, looked up without building the joined, lower-cased text: the
    // files are read hundreds of keys at a time.
    struct IndexProbe {
        std::string_view Section;  // trimmed
        std::string_view Key;      // trimmed; ignored when !HasKey
        bool HasKey = true;
    };
    struct IndexHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view stored) const;
        std::size_t operator()(const std::string& stored) const { return (*this)(std::string_view(stored)); }
        std::size_t operator()(const IndexProbe& probe) const;
    };
    struct IndexEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const { return a == b; }
        bool operator()(const IndexProbe& probe, std::string_view stored) const;
        bool operator()(std::string_view stored, const IndexProbe& probe) const { return (*this)(probe, stored); }
    };
    static IndexProbe Probe(std::string_view section, std::string_view key);
    static IndexProbe SectionProbe(std::string_view section);

private:
    struct Line {
        std::size_t Begin = 0;
        std::size_t Length = 0;     // without the line end
        std::size_t EolLength = 0;  // 0 (last line only), 1 (LF) or 2 (CR LF)
        std::size_t EqualsAt = 0;   // key lines: offset of the first '=' in the line
        std::size_t ValueBegin = 0; // key lines: the value as read back
        std::size_t ValueLength = 0;
    };
    struct Section {
        std::size_t InsertAfter = 0;  // last non-blank line of the section's first occurrence
    };

    std::string bytes_;
    std::string problem_;
    bool notRead_ = false;
    mutable std::atomic<bool> reported_{false};
    // The index keys of all key lines, one after the other in keyText_; keyTable_ finds the
    // first line of each (entry number + 1, 0 for a free slot).
    struct KeyEntry {
        std::size_t Hash = 0;
        std::size_t At = 0;
        std::size_t Length = 0;
        std::size_t Line = 0;
    };
    static constexpr std::size_t NoLine = static_cast<std::size_t>(-1);
    void IndexKeys();
    std::size_t KeyLine(std::string_view indexKey) const;
    std::size_t KeyLine(std::string_view indexKey, std::size_t hash) const;

    std::vector<Line> lines_;
    std::string keyText_;
    std::vector<KeyEntry> keyEntries_;
    std::vector<uint32_t> keyTable_;
    std::unordered_map<std::string, Section, IndexHash, IndexEqual> sections_;
};

// For the reading and commit layers of the profile files, not for their callers.
namespace profile {

// Two probes that name the same index key.
bool SameIndexKey(const ProfileText::IndexProbe& a, const ProfileText::IndexProbe& b);

std::vector<ProfileText::ChangeView> ViewsOf(const std::vector<ProfileText::Change>& changes);

// How many texts were parsed in this process.
uint64_t ParseCount();

}  // namespace profile

}  // namespace platform
