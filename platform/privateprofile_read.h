// Reading private-profile files and the parse cache: a file is found (a symlink followed), opened
// so that nothing at its path can block, read up to the size limit and parsed once while its
// stamp stays the same. The damage a parse found is remembered per file, so a writer can tell
// without reading it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/privateprofile.h"

namespace platform::profile {

// What tells one version of a file from the next: inode, size and nanosecond times.
struct FileStamp {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    int64_t MtimeNs = 0;
    int64_t CtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const struct stat& st);

// Opens without blocking: a FIFO opens at once (a plain open would wait for a writer), and a
// terminal never becomes the controlling one. Regular files ignore O_NONBLOCK.
int OpenForReading(const std::string& path);
// False on a read error or when the file holds more than limit bytes.
bool ReadAll(int fd, std::string& bytes, std::size_t limit);

// A symlinked INI file is updated where it points, not replaced by a plain file.
std::string ResolveTarget(const std::string& mapped);
// The file a mapped path names (a symlink's target) and its status: the status of anything but
// a symlink comes from the one lstat. False when nothing is there.
bool StatTarget(const std::string& mapped, std::string& target, struct stat& st);

// What a missing or unreadable file reads as; shared, so such reads allocate nothing.
const std::shared_ptr<const ProfileText>& EmptyText();

// PrivateProfile::Load; regularFile tells whether a regular file stood at the path.
std::shared_ptr<const ProfileText> LoadFile(const std::string& path, bool& regularFile);
// PrivateProfile::KnownProblem.
std::string KnownProblem(const std::string& path);

// The text a file (resolved) holds as of stamp, for the next loads; and its removal.
void StoreInCache(const std::string& target, const FileStamp& stamp, std::shared_ptr<const ProfileText> text);
void DropFromCache(const std::string& target);
std::size_t CachedBytes();

}  // namespace platform::profile
