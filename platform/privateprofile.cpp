/*
 * Implements the PrivateProfile static calls as thin forwards to the profile read and commit
 * functions, and ProfileDocument, which holds one loaded text plus the keys set since the last
 * load or commit. Set keys are kept as offsets into one growing text buffer; Find searches them
 * newest first before falling back to the loaded text, and CommitWith turns them into views and
 * hands them to CommitChanges in a single call. Without Load or StartNew the path stays empty and
 * any commit with pending keys fails; a successful commit swaps in the text as written and clears
 * the pending keys.
 */
#include "platform/privateprofile.h"

#include <span>

#include "platform/privateprofile_commit.h"
#include "platform/privateprofile_read.h"

namespace platform {

// ---- PrivateProfile ----

uint64_t PrivateProfile::ParseCount() { return profile::ParseCount(); }

std::size_t PrivateProfile::CachedBytes() { return profile::CachedBytes(); }

void PrivateProfile::SetSyncCommits(bool on) { profile::SetSyncCommits(on); }

// The regular-file flag is dropped here, so a folder or FIFO at the path simply reads as whatever
// text LoadFile gives, with no failure reported.
std::shared_ptr<const ProfileText> PrivateProfile::Load(const std::string& path)
{
    bool regularFile = false;
    return profile::LoadFile(path, regularFile);
}

std::string PrivateProfile::KnownProblem(const std::string& path) { return profile::KnownProblem(path); }

bool PrivateProfile::Commit(const std::string& path, const std::vector<ProfileText::Change>& changes,
                            std::shared_ptr<const ProfileText>* committed)
{
    return profile::CommitChanges(path, profile::ViewsOf(changes), committed, false);
}

bool PrivateProfile::CommitReplacing(const std::string& path, const std::vector<ProfileText::Change>& changes,
                                     std::shared_ptr<const ProfileText>* committed)
{
    return profile::CommitChanges(path, profile::ViewsOf(changes), committed, true);
}

bool PrivateProfile::CopyWhole(const std::string& source, const std::string& destination)
{
    return profile::CopyWhole(source, destination);
}

std::string PrivateProfile::GetString(const std::string& path, std::string_view section, std::string_view key,
                                      std::string_view defaultValue, std::size_t bufferChars)
{
    // bufferChars counts the terminator, so 1024 leaves room for 1023 characters; zero leaves none
    // rather than wrapping 0 - 1 to a huge size.
    const std::size_t room = bufferChars == 0 ? 0 : bufferChars - 1;
    std::string value;
    if (!Load(path)->Find(section, key, value)) value.assign(defaultValue);
    // The cut applies to the default as well: with bufferChars 4, a default of "hello" comes back
    // as "hel".
    if (value.size() > room) value.resize(room);
    return value;
}

bool PrivateProfile::WriteString(const std::string& path, std::string_view section, std::string_view key,
                                 std::string_view value)
{
    const ProfileText::ChangeView change{section, key, value};
    // One change as a one-element span; storable stays false, so CommitChanges checks CanStore
    // itself.
    return profile::CommitChanges(path, std::span<const ProfileText::ChangeView>(&change, 1), nullptr, false);
}

// ---- ProfileDocument ----

bool ProfileDocument::Load(const std::string& path)
{
    path_ = path;
    // Keys set for an earlier path are discarded, never carried into the new file.
    ClearPending();
    bool regularFile = false;
    text_ = profile::LoadFile(path, regularFile);
    // A missing file gives false, since LoadFile leaves the flag false when the stat fails.
    return regularFile && !text_->NotRead();
}

void ProfileDocument::StartNew(const std::string& path)
{
    path_ = path;
    ClearPending();
    text_ = profile::EmptyText();
}

bool ProfileDocument::Find(std::string_view section, std::string_view key, std::string& value) const
{
    // The last key set wins. Documents are read before they are written, so the pending keys are
    // searched in place instead of indexed on every set.
    if (!pending_.empty()) {
        const ProfileText::IndexProbe wanted = ProfileText::Probe(section, key);
        // pending_ keeps every set, duplicates included, so walking it backwards makes the latest
        // set of a key win.
        for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
            const ProfileText::ChangeView change = ViewOf(*it);
            const ProfileText::IndexProbe set = ProfileText::Probe(change.Section, change.Key);
            // The size comparison is a cheap reject before SameIndexKey.
            if (set.Key.size() == wanted.Key.size() && profile::SameIndexKey(set, wanted)) {
                value.assign(ProfileText::ReadBackValue(change.Value));
                return true;
            }
        }
    }
    // text_ is null before any Load or StartNew, so a look-up then finds nothing.
    return text_ != nullptr && text_->Find(section, key, value);
}

std::string ProfileDocument::GetString(std::string_view section, std::string_view key,
                                       std::string_view defaultValue, std::size_t bufferChars) const
{
    const std::size_t room = bufferChars == 0 ? 0 : bufferChars - 1;
    std::string value;
    if (!Find(section, key, value)) value.assign(defaultValue);
    if (value.size() > room) value.resize(room);
    return value;
}

bool ProfileDocument::SetString(std::string_view section, std::string_view key, std::string_view value)
{
    // Rejected texts never reach the buffer, which is why CommitWith can tell CommitChanges its
    // changes are already storable.
    if (!ProfileText::CanStore(section, key, value)) return false;
    // The texts go one after the other into one buffer; a run of keys of one section shares
    // its section text.
    PendingKey k;
    // The comparison is byte-exact, so "Main" after "main" stores a second section text; sharing
    // only saves buffer space.
    if (!pending_.empty() && ViewOf(pending_.back()).Section == section) {
        k.Section = pending_.back().Section;
        k.SectionLength = pending_.back().SectionLength;
    } else {
        k.Section = pendingText_.size();
        k.SectionLength = section.size();
        pendingText_.append(section);
    }
    // Offsets rather than views are kept because each append may reallocate pendingText_ and leave
    // earlier views dangling.
    k.Key = pendingText_.size();
    k.KeyLength = key.size();
    pendingText_.append(key);
    k.Value = pendingText_.size();
    k.ValueLength = value.size();
    pendingText_.append(value);
    pending_.push_back(k);
    return true;
}

ProfileText::ChangeView ProfileDocument::ViewOf(const PendingKey& k) const
{
    // The views stay valid only until the next SetString or ClearPending.
    const std::string_view text(pendingText_);
    return ProfileText::ChangeView{text.substr(k.Section, k.SectionLength), text.substr(k.Key, k.KeyLength),
                                   text.substr(k.Value, k.ValueLength)};
}

void ProfileDocument::ClearPending()
{
    pending_.clear();
    pendingText_.clear();
}

bool ProfileDocument::Commit() { return CommitWith(false); }

bool ProfileDocument::CommitReplacing() { return CommitWith(true); }

bool ProfileDocument::CommitWith(bool replacing)
{
    // A replacing commit with nothing pending still goes on and writes a file holding no keys.
    if (pending_.empty() && !replacing) return true;
    if (path_.empty()) return false;
    std::shared_ptr<const ProfileText> committed;
    std::vector<ProfileText::ChangeView> changes;
    changes.reserve(pending_.size());
    for (const PendingKey& k : pending_) changes.push_back(ViewOf(k));
    // On failure this returns before ClearPending, so the pending keys and text_ stay as they were
    // for a retry.
    if (!profile::CommitChanges(path_, changes, &committed, replacing, true)) return false;
    text_ = std::move(committed);
    ClearPending();
    return true;
}

}  // namespace platform
