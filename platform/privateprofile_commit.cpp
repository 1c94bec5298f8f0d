#include "platform/privateprofile_commit.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/naming.h"
#include "platform/paths.h"
#include "platform/privateprofile_read.h"

namespace platform::profile {

namespace {

constinit std::atomic<uint64_t> TempCounter{0};
constinit std::atomic<bool> SyncCommits{true};

bool WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// True for a path with no file name: empty, a folder's with its trailing separator, "." or "..".
// Nothing can be written there.
bool NamesNoFile(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    return name.empty() || name == "." || name == "..";
}

std::string FolderOf(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The commit lock of a file: flock on the folder that holds it. The folder is never renamed by a
// commit and every writer of the file, whatever path it came by, opens the same folder, so two
// commits to one file never overlap; and nothing is created beside the operator's files. A folder
// this user may write but not read takes a lock file named after the folder's identity in the
// machine's lock folder instead. Commits are short, so files sharing a folder share a lock.
class CommitLock {
public:
    explicit CommitLock(const std::string& target)
    {
        const std::string folder = FolderOf(target);
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0 && errno == EACCES) fd_ = OpenInLockFolder(folder);
        if (fd_ < 0) return;
        int rc;
        do {
            rc = ::flock(fd_, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~CommitLock()
    {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    CommitLock(const CommitLock&) = delete;
    CommitLock& operator=(const CommitLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    static int OpenInLockFolder(const std::string& folder)
    {
        struct stat st;
        const std::string locks = LockFolder();
        if (locks.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
        const std::string name = locks + "/" +
                                 MachineWideName("INI_FOLDER_" + std::to_string(st.st_dev) + "_" +
                                                 std::to_string(st.st_ino)) +
                                 ".lock";
        return ::open(name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    }

    int fd_ = -1;
};

std::string TempPrefix(const std::string& target) { return target + ".tmp"; }

// "<pid>.<n>", as ReplaceFile names its temporary files after the prefix; 0 for anything else.
pid_t TempFileWriter(std::string_view rest)
{
    const std::size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == rest.size()) return 0;
    auto digits = [](std::string_view t) {
        return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(rest.substr(0, dot)) || !digits(rest.substr(dot + 1)) || dot > 9) return 0;
    return static_cast<pid_t>(std::strtol(std::string(rest.substr(0, dot)).c_str(), nullptr, 10));
}

// Called under the target's lock, where no live writer of this file is between its create and
// its rename: a temporary file whose writer has died was left by a kill during a commit.
void RemoveDeadWritersTempFiles(const std::string& target)
{
    const std::string folder = FolderOf(target);
    const std::string prefix = TempPrefix(target).substr(target.find_last_of('/') + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const pid_t writer = TempFileWriter(name.substr(prefix.size()));
        if (writer <= 0 || writer == ::getpid()) continue;
        if (::kill(writer, 0) == 0 || errno != ESRCH) continue;  // alive (or not ours to signal)
        (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// The caller could write the file itself: a write permission for it, and at least one write bit
// (a file with none is read-only, which a rename over it must not get round, for root neither).
bool CallerMayWrite(const std::string& target, const struct stat& st)
{
    return (st.st_mode & 0222) != 0 && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
}

// Writes the bytes to a fresh file beside the target and renames it over the target, so a crash
// leaves either the old or the new file, never half of one.
bool ReplaceFile(const std::string& target, const std::string& bytes, const struct stat* original)
{
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = TempPrefix(target) + std::to_string(::getpid()) + "." +
               std::to_string(TempCounter.fetch_add(1, std::memory_order_relaxed));
        // Mode 0644 less the umask for a new file, as an ordinary create would give.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = true;
    if (original != nullptr) {
        ok = ::fchmod(fd, original->st_mode & 07777) == 0;
        if (ok && (original->st_uid != ::geteuid() || original->st_gid != ::getegid()))
            (void)::fchown(fd, original->st_uid, original->st_gid);  // only root may; best effort
    }
    const bool sync = SyncCommits.load(std::memory_order_relaxed);
    ok = ok && WriteAll(fd, bytes) && (!sync || ::fsync(fd) == 0);
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    int dir = sync ? ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace

void SetSyncCommits(bool on) { SyncCommits.store(on, std::memory_order_relaxed); }

bool CommitChanges(const std::string& path, std::span<const ProfileText::ChangeView> changes,
                   std::shared_ptr<const ProfileText>* committed, bool replacing, bool storable)
{
    if (!storable)
        for (const auto& c : changes)
            if (!ProfileText::CanStore(c.Section, c.Key, c.Value)) return false;
    if (NamesNoFile(MapPath(path))) return false;
    std::string target = ResolveTarget(MapPath(path));
    CommitLock lock(target);
    if (!lock.Held()) return false;

    // Always the file as it stands now, never the cache: another process may have renamed a new
    // file in since, and its keys must survive this commit.
    struct stat st;
    bool exists = false;
    std::string bytes;
    if (::stat(target.c_str(), &st) == 0) {
        exists = true;
        if (!S_ISREG(st.st_mode) || !CallerMayWrite(target, st)) return false;
        if (!replacing && static_cast<std::size_t>(st.st_size) > ProfileMaxFileBytes) return false;
    } else if (errno != ENOENT) {
        return false;
    }
    RemoveDeadWritersTempFiles(target);
    bool unchanged = false;
    std::string result;
    if (!replacing) {
        if (exists) {
            int fd = OpenForReading(target);
            bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      ReadAll(fd, bytes, ProfileMaxFileBytes);
            if (fd >= 0) ::close(fd);
            if (!ok) return false;  // unreadable: writing would lose what it holds
        }
        result = ProfileText::Parse(bytes)->Apply(changes);
        unchanged = exists && result == bytes;
    } else {
        // Replacing keeps the file's permissions but none of its text; the old text is read only
        // to leave an identical file untouched, and only when its size says it may be.
        result = EmptyText()->Apply(changes);
        if (exists && static_cast<std::size_t>(st.st_size) == result.size()) {
            int fd = OpenForReading(target);
            unchanged = fd >= 0 && ReadAll(fd, bytes, result.size()) && bytes == result;
            if (fd >= 0) ::close(fd);
        }
    }
    if (unchanged) {
        if (committed) *committed = ProfileText::Parse(std::move(result));
        return true;
    }
    if (!ReplaceFile(target, result, exists ? &st : nullptr)) {
        DropFromCache(target);
        return false;
    }
    auto text = ProfileText::Parse(std::move(result));
    struct stat after;
    if (::stat(target.c_str(), &after) == 0)
        StoreInCache(target, StampOf(after), text);
    else
        DropFromCache(target);
    if (committed) *committed = text;
    return true;
}

bool CopyWhole(const std::string& source, const std::string& destination)
{
    if (NamesNoFile(MapPath(source)) || NamesNoFile(MapPath(destination))) return false;
    const std::string from = ResolveTarget(MapPath(source));
    CommitLock lock(from);
    if (!lock.Held()) return false;
    // Non-blocking, so a FIFO at the path is refused instead of waiting for a writer.
    int fd = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    std::string bytes;
    const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      static_cast<std::size_t>(st.st_size) <= ProfileMaxFileBytes &&
                      ReadAll(fd, bytes, ProfileMaxFileBytes);
    ::close(fd);
    if (!read) return false;
    // The copy is only ever written under the source's lock, so its dead writers' leftovers can go.
    const std::string to = ResolveTarget(MapPath(destination));
    RemoveDeadWritersTempFiles(to);
    return ReplaceFile(to, bytes, &st);
}

}  // namespace platform::profile
