// Private-profile INI files with the Windows rules, on our own line-based engine: sections and
// keys found without regard to case (the first match wins), blanks trimmed around key and value,
// one pair of enclosing quotes stripped, CR LF or LF read and CR LF written. A write replaces a
// value in place, or adds the key at the end of its section, or the section at the end of the
// file; every other line keeps its bytes, because the files are shared with the server and with
// Windows stations, which must not see their layout change. Comment lines (';' or '#') and lines
// without '=' are kept and ignored by look-ups.
//
// Every commit writes a temporary file in the same folder, fsyncs it and renames it over the
// original while holding flock on the file's folder (a lock on the data file itself would be lost
// with the rename, and a lock file beside it would be left in the operator's folder), re-reading
// the file under that lock so concurrent writers keep each other's keys.
// Under that lock the temporary files of writers that died during a commit are removed.
//
// Files are never opened in a way that can block: a FIFO, a device or a folder at an INI path
// reads as empty and is never written. A file larger than ProfileMaxFileBytes is not read (its
// keys read as missing, so the callers' defaults hold).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/privateprofile_text.h"

namespace platform {

// Value texts are read into a buffer of this size including the terminator.
inline constexpr std::size_t ProfileValueBufferChars = 1024;
// The largest INI file read; the system's files are a few kilobytes.
inline constexpr std::size_t ProfileMaxFileBytes = 4u << 20;
// What all cached parses may hold together; a parse larger than this is not kept.
inline constexpr std::size_t ProfileCacheBudgetBytes = 32u << 20;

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
