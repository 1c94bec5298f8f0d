/*
 * Reads private-profile files and caches their parses by resolved path, together with the problems
 * those parses found. LoadFile stats the target and returns the cached text while its FileStamp
 * matches; otherwise it opens only regular files, without blocking, stamps the open file with
 * fstat, parses it and stores the result. The cache map, its byte total and the problem map share
 * one mutex, taken only inside each function. StampOf, OpenForReading, ReadAll, ResolveTarget,
 * StoreInCache and DropFromCache are also used by the commit side.
 */
#include "platform/privateprofile_read.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <unordered_map>

#include "platform/paths.h"

namespace platform::profile {

namespace {

struct CacheEntry {
    FileStamp Stamp;
    std::shared_ptr<const ProfileText> Text;
    // The footprint counted into CacheBytes when stored, kept so removal subtracts exactly what
    // was added.
    std::size_t Bytes = 0;
};

constexpr std::size_t MaxCachedFiles = 64;
constexpr std::size_t MaxKnownProblems = 64;

struct KnownProblemEntry {
    FileStamp Stamp;
    std::string Problem;
};

// Leaked on purpose: the driver library links this and must run no static destructor.
std::mutex& CacheMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

std::unordered_map<std::string, CacheEntry>& Cache()
{
    static auto* c = new std::unordered_map<std::string, CacheEntry>;
    return *c;
}

// Equals the sum of Bytes over all cache entries, because every removal goes through EraseCached.
constinit std::size_t CacheBytes = 0;  // under CacheMutex

// Damaged files as their last parse found them, so a later rewrite can tell without reading.
std::unordered_map<std::string, KnownProblemEntry>& KnownProblems()
{
    static auto* p = new std::unordered_map<std::string, KnownProblemEntry>;
    return *p;
}

void EraseCached(std::unordered_map<std::string, CacheEntry>::iterator it)
{
    CacheBytes -= it->second.Bytes;
    Cache().erase(it);
}

std::shared_ptr<const ProfileText> CachedText(const std::string& target, const FileStamp& stamp)
{
    std::lock_guard<std::mutex> lock(CacheMutex());
    auto& cache = Cache();
    // A stale entry is not erased here; the next StoreInCache for the path replaces it.
    if (auto it = cache.find(target); it != cache.end() && it->second.Stamp == stamp) return it->second.Text;
    return nullptr;
}

std::string TooLargeProblem(off_t size)
{
    // For example a 5000000-byte file reads "not read, 5000000 bytes is more than the 4194304 an
    // INI file may hold".
    return "not read, " + std::to_string(size) + " bytes is more than the " + std::to_string(ProfileMaxFileBytes) +
           " an INI file may hold";
}

constexpr char NotRegularProblem[] = "not read, it is not a regular file";

}  // namespace

FileStamp StampOf(const struct stat& st)
{
    FileStamp s;
    s.Device = st.st_dev;
    s.Inode = st.st_ino;
    s.Size = st.st_size;
    // Times in nanoseconds, so a rewrite of the same size within one second still changes the
    // stamp.
    s.MtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.CtimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

int OpenForReading(const std::string& path)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool ReadAll(int fd, std::string& bytes, std::size_t limit)
{
    bytes.clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        // Checked before appending: a file of exactly limit bytes is read, one byte more fails
        // with bytes partly filled.
        if (bytes.size() + static_cast<std::size_t>(n) > limit) return false;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string ResolveTarget(const std::string& mapped)
{
    struct stat st;
    // Only a symbolic link at the path itself is resolved; when realpath fails, for a dangling
    // link, the mapped path is returned unchanged.
    if (::lstat(mapped.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(mapped.c_str(), nullptr)) {
            std::string resolved(real);
            ::free(real);
            return resolved;
        }
    }
    return mapped;
}

bool StatTarget(const std::string& mapped, std::string& target, struct stat& st)
{
    if (::lstat(mapped.c_str(), &st) != 0) {
        target = mapped;
        return false;
    }
    if (!S_ISLNK(st.st_mode)) {
        target = mapped;
        return true;
    }
    // For a link, st is refilled from the file it points to, and a dangling link gives false.
    target = ResolveTarget(mapped);
    return ::stat(target.c_str(), &st) == 0;
}

const std::shared_ptr<const ProfileText>& EmptyText()
{
    static auto* empty = new std::shared_ptr<const ProfileText>(ProfileText::Parse(std::string()));
    return *empty;
}

void StoreInCache(const std::string& path, const FileStamp& stamp, std::shared_ptr<const ProfileText> text)
{
    std::lock_guard<std::mutex> lock(CacheMutex());
    auto& cache = Cache();
    // The old entry goes first so its bytes are never counted twice.
    if (auto it = cache.find(path); it != cache.end()) EraseCached(it);
    auto& problems = KnownProblems();
    if (!text->Problem().empty()) {
        // When the problem map is full and the path is new, an arbitrary entry is dropped, since
        // unordered_map has no age order.
        if (problems.size() >= MaxKnownProblems && problems.find(path) == problems.end())
            problems.erase(problems.begin());
        problems[path] = KnownProblemEntry{stamp, text->Problem()};
    } else {
        problems.erase(path);
    }
    // A parse too large for the budget is used once and not kept: the cache must never hold
    // many times the size of the files it serves.
    const std::size_t bytes = text->Footprint();
    // The problem was already recorded above, so an uncached oversized parse is still known to
    // KnownProblem.
    if (bytes > ProfileCacheBudgetBytes) return;
    // Eviction takes whatever entry comes first in the unordered map, not the oldest, and repeats
    // until both the count and the byte budget leave room.
    while (!cache.empty() && (cache.size() >= MaxCachedFiles || CacheBytes + bytes > ProfileCacheBudgetBytes))
        EraseCached(cache.begin());
    cache[path] = CacheEntry{stamp, std::move(text), bytes};
    CacheBytes += bytes;
}

void DropFromCache(const std::string& path)
{
    std::lock_guard<std::mutex> lock(CacheMutex());
    if (auto it = Cache().find(path); it != Cache().end()) EraseCached(it);
}

std::shared_ptr<const ProfileText> LoadFile(const std::string& path, bool& regularFile)
{
    std::string target;
    struct stat st;
    regularFile = false;
    // A missing path gives the shared empty text with regularFile false.
    if (!StatTarget(MapPath(path), target, st)) return EmptyText();
    regularFile = S_ISREG(st.st_mode);
    // A file unchanged since its parse is not opened again.
    if (auto text = CachedText(target, StampOf(st))) return text;
    // Not even opened: a device or FIFO may block or answer forever.
    const bool regular = S_ISREG(st.st_mode);
    int fd = regular ? OpenForReading(target) : -1;
    // The fstat after open describes the file actually opened, in case the path was replaced since
    // the stat.
    if (regular && (fd < 0 || ::fstat(fd, &st) != 0)) {
        if (fd >= 0) ::close(fd);
        return EmptyText();
    }
    FileStamp stamp = StampOf(st);
    // Checked again with the stamp of the opened file, which may differ from the first stat.
    if (auto text = CachedText(target, stamp)) {
        if (fd >= 0) ::close(fd);
        return text;
    }
    std::shared_ptr<const ProfileText> text;
    if (!S_ISREG(st.st_mode)) {
        text = ProfileText::Refused(NotRegularProblem);
    } else if (static_cast<std::size_t>(st.st_size) > ProfileMaxFileBytes) {
        text = ProfileText::Refused(TooLargeProblem(st.st_size));
    } else {
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(st.st_size));
        const bool read = ReadAll(fd, bytes, ProfileMaxFileBytes);
        if (!read) {
            ::close(fd);
            // Nothing is cached, so the next load tries the file again.
            return EmptyText();  // a read error, or grown past the limit while read: next time
        }
        text = ProfileText::Parse(std::move(bytes));
    }
    if (fd >= 0) ::close(fd);
    // Stored under the stamp taken before reading; a file changed during the read gets a new stamp
    // and misses the cache next time.
    StoreInCache(target, stamp, text);
    return text;
}

std::string KnownProblem(const std::string& path)
{
    std::string target;
    struct stat st;
    if (!StatTarget(MapPath(path), target, st)) return std::string();
    if (!S_ISREG(st.st_mode)) return NotRegularProblem;
    if (static_cast<std::size_t>(st.st_size) > ProfileMaxFileBytes) return TooLargeProblem(st.st_size);
    std::lock_guard<std::mutex> lock(CacheMutex());
    auto& problems = KnownProblems();
    // A problem is reported only while the file's stamp still matches the parse that found it; a
    // rewrite since then gives empty.
    if (auto it = problems.find(target); it != problems.end() && it->second.Stamp == StampOf(st))
        return it->second.Problem;
    return std::string();
}

std::size_t CachedBytes()
{
    std::lock_guard<std::mutex> lock(CacheMutex());
    return CacheBytes;
}

}  // namespace platform::profile
