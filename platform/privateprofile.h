// Private-profile INI files with the Windows rules, on our own line-based engine: sections and
// keys found without regard to case (the first match wins), blanks trimmed around key and value,
// one pair of enclosing quotes stripped, CR LF or LF read and CR LF written. A write replaces a
// value in place, or adds the key at the end of its section, or the section at the end of the
// file; every other line keeps its bytes, because the files are shared with the server and with
// Windows stations, which must not see their layout change. Comment lines (';' or '#') and lines
// without '=' are kept and ignored by look-ups.
//
// Every commit writes a temporary file in the same folder, fsyncs it and renames it over the
// original while holding flock on "<file>.lock" (a lock on the data file itself would be lost with
// the rename), re-reading the file under that lock so concurrent writers keep each other's keys.
// Under that lock the temporary files of writers that died during a commit are removed.
//
// Files are never opened in a way that can block: a FIFO, a device or a folder at an INI path
// reads as empty and is never written. A file larger than ProfileMaxFileBytes is not read (its
// keys read as missing, so the callers' defaults hold).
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

// Value texts are read into a buffer of this size including the terminator.
inline constexpr std::size_t ProfileValueBufferChars = 1024;
// The largest INI file read; the system's files are a few kilobytes.
inline constexpr std::size_t ProfileMaxFileBytes = 4u << 20;
// What all cached parses may hold together; a parse larger than this is not kept.
inline constexpr std::size_t ProfileCacheBudgetBytes = 32u << 20;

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

class PrivateProfile {
public:
    // The stored value cut to bufferChars - 1 characters, or the default (cut the same way) when
    // the file, the section or the key is missing.
    static std::string GetString(const std::string& path, std::string_view section, std::string_view key,
                                 std::string_view defaultValue,
                                 std::size_t bufferChars = ProfileValueBufferChars);
    // Writes through at once; false when the file cannot be written or the texts cannot be stored
    // (a line break, a NUL, '=' in a key, ']' in a section).
    static bool WriteString(const std::string& path, std::string_view section, std::string_view key,
                            std::string_view value);

    // The parsed file, reused while inode, size and nanosecond times are unchanged; a missing or
    // unreadable file gives an empty text.
    static std::shared_ptr<const ProfileText> Load(const std::string& path);
    // Applies the changes to the file as it stands under the lock and renames the result over it.
    // The text as committed is returned through `committed` when given. False, the file
    // untouched, when the caller could not write the file itself (no write permission for it, or
    // no write bit at all: a read-only file), when it is not a regular file, or when it is too
    // large to read.
    static bool Commit(const std::string& path, const std::vector<ProfileText::Change>& changes,
                       std::shared_ptr<const ProfileText>* committed = nullptr);
    // The same, but the changes are applied to an empty text: the file is replaced whole, so no
    // key of an earlier version survives (files a program owns and rewrites completely). The old
    // text is not read, so a file too large to read is replaced all the same.
    static bool CommitReplacing(const std::string& path, const std::vector<ProfileText::Change>& changes,
                                std::shared_ptr<const ProfileText>* committed = nullptr);

    // Copies the file's bytes as they stand under its lock to `destination`, written as a commit
    // writes (a temporary file renamed over it), so a copy cut short never leaves a damaged one.
    // False when the source is missing, not a regular file or unreadable, or the copy failed.
    static bool CopyWhole(const std::string& source, const std::string& destination);

    // Test seam: false skips the fsyncs of every later commit (the rename stays atomic, only the
    // durability across a power cut is lost), for harnesses that commit thousands of times a second.
    static void SetSyncCommits(bool on);
    // Why the file at path, as it stands now, is not a sound INI file, known without reading it:
    // not a regular file, too large, or damaged as its last parse in this process found it.
    // Empty when nothing is known against it (a missing file included).
    static std::string KnownProblem(const std::string& path);

    // Diagnostics: how many texts were parsed in this process, and the bytes the cache holds.
    static uint64_t ParseCount();
    static std::size_t CachedBytes();
};

// Load once, read and set many keys, commit once. Reads see the keys set here; Commit applies
// only those keys to the file as it then stands, so two writers never undo each other's keys.
class ProfileDocument {
public:
    // True when the file exists and was read; a missing file gives an empty document that Commit
    // creates. A file that was not read (too large, not a regular file) gives false and an empty
    // document whose Text() tells why.
    bool Load(const std::string& path);
    const std::shared_ptr<const ProfileText>& Text() const { return text_; }
    // An empty document for a file that CommitReplacing writes anew: the file is not read.
    void StartNew(const std::string& path);
    bool Find(std::string_view section, std::string_view key, std::string& value) const;
    std::string GetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                          std::size_t bufferChars = ProfileValueBufferChars) const;
    bool SetString(std::string_view section, std::string_view key, std::string_view value);
    // Nothing set: true without touching the file. On failure the keys stay pending.
    bool Commit();
    // Replaces the file with only the keys set here (Commit keeps every other key of the file).
    bool CommitReplacing();
    bool HasPendingChanges() const { return !pending_.empty(); }
    const std::string& Path() const { return path_; }

private:
    // Where a key set here has its texts in pendingText_.
    struct PendingKey {
        std::size_t Section = 0;
        std::size_t SectionLength = 0;
        std::size_t Key = 0;
        std::size_t KeyLength = 0;
        std::size_t Value = 0;
        std::size_t ValueLength = 0;
    };

    bool CommitWith(bool replacing);
    ProfileText::ChangeView ViewOf(const PendingKey& k) const;
    void ClearPending();

    std::string path_;
    std::shared_ptr<const ProfileText> text_;
    std::vector<PendingKey> pending_;
    std::string pendingText_;
};

}  // namespace platform
