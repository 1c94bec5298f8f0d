#include "platform/privateprofile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"

namespace platform {

namespace {

constinit std::atomic<uint64_t> ParsesDone{0};
constinit std::atomic<uint64_t> TempCounter{0};
constinit std::atomic<bool> SyncCommits{true};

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

void AppendLower(std::string& out, std::string_view text)
{
    const std::size_t at = out.size();
    out.resize(at + text.size());
    CopyLower(text, out.data() + at);
}

// An index key built on the stack: "<section>\n<key>" trimmed and lower-cased, as stored.
class LowerKey {
public:
    LowerKey(std::string_view section, std::string_view key, bool hasKey)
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

// ---- files ----

struct FileStamp {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    int64_t MtimeNs = 0;
    int64_t CtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const struct stat& st)
{
    FileStamp s;
    s.Device = st.st_dev;
    s.Inode = st.st_ino;
    s.Size = st.st_size;
    s.MtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.CtimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

struct CacheEntry {
    FileStamp Stamp;
    std::shared_ptr<const ProfileText> Text;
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

// What a missing or unreadable file reads as; shared, so such reads allocate nothing.
const std::shared_ptr<const ProfileText>& EmptyText()
{
    static auto* empty = new std::shared_ptr<const ProfileText>(ProfileText::Parse(std::string()));
    return *empty;
}

std::unordered_map<std::string, CacheEntry>& Cache()
{
    static auto* c = new std::unordered_map<std::string, CacheEntry>;
    return *c;
}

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

void StoreInCache(const std::string& path, const FileStamp& stamp, std::shared_ptr<const ProfileText> text)
{
    std::lock_guard<std::mutex> lock(CacheMutex());
    auto& cache = Cache();
    if (auto it = cache.find(path); it != cache.end()) EraseCached(it);
    auto& problems = KnownProblems();
    if (!text->Problem().empty()) {
        if (problems.size() >= MaxKnownProblems && problems.find(path) == problems.end())
            problems.erase(problems.begin());
        problems[path] = KnownProblemEntry{stamp, text->Problem()};
    } else {
        problems.erase(path);
    }
    // A parse too large for the budget is used once and not kept: the cache must never hold
    // many times the size of the files it serves.
    const std::size_t bytes = text->Footprint();
    if (bytes > ProfileCacheBudgetBytes) return;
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

// Opens without blocking: a FIFO opens at once (a plain open would wait for a writer), and a
// terminal never becomes the controlling one. Regular files ignore O_NONBLOCK.
int OpenForReading(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// False on a read error or when the file holds more than limit bytes.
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
        if (bytes.size() + static_cast<std::size_t>(n) > limit) return false;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string TooLargeProblem(off_t size)
{
    return "not read, " + std::to_string(size) + " bytes is more than the " + std::to_string(ProfileMaxFileBytes) +
           " an INI file may hold";
}

constexpr char NotRegularProblem[] = "not read, it is not a regular file";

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

// A symlinked INI file is updated where it points, not replaced by a plain file.
std::string ResolveTarget(const std::string& mapped)
{
    struct stat st;
    if (::lstat(mapped.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(mapped.c_str(), nullptr)) {
            std::string resolved(real);
            ::free(real);
            return resolved;
        }
    }
    return mapped;
}

// The file a mapped path names (a symlink's target) and its status: the status of anything but
// a symlink comes from the one lstat. False when nothing is there.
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
    target = ResolveTarget(mapped);
    return ::stat(target.c_str(), &st) == 0;
}

std::string FolderOf(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

class LockFile {
public:
    explicit LockFile(const std::string& path)
    {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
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
    ~LockFile()
    {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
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

// ---- ProfileText ----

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

namespace {

std::vector<ProfileText::ChangeView> ViewsOf(const std::vector<ProfileText::Change>& changes)
{
    std::vector<ProfileText::ChangeView> views;
    views.reserve(changes.size());
    for (const auto& c : changes) views.push_back(ProfileText::ChangeView{c.Section, c.Key, c.Value});
    return views;
}

}  // namespace

std::string ProfileText::Apply(const std::vector<Change>& changes) const { return Apply(ViewsOf(changes)); }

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

// ---- PrivateProfile ----

uint64_t PrivateProfile::ParseCount() { return ParsesDone.load(std::memory_order_relaxed); }

void PrivateProfile::SetSyncCommits(bool on) { SyncCommits.store(on, std::memory_order_relaxed); }
std::size_t PrivateProfile::CachedBytes()
{
    std::lock_guard<std::mutex> lock(CacheMutex());
    return CacheBytes;
}

namespace {

std::shared_ptr<const ProfileText> CachedText(const std::string& target, const FileStamp& stamp)
{
    std::lock_guard<std::mutex> lock(CacheMutex());
    auto& cache = Cache();
    if (auto it = cache.find(target); it != cache.end() && it->second.Stamp == stamp) return it->second.Text;
    return nullptr;
}

// PrivateProfile::Load; regularFile tells whether a regular file stood at the path.
std::shared_ptr<const ProfileText> LoadFile(const std::string& path, bool& regularFile)
{
    std::string target;
    struct stat st;
    regularFile = false;
    if (!StatTarget(MapPath(path), target, st)) return EmptyText();
    regularFile = S_ISREG(st.st_mode);
    // A file unchanged since its parse is not opened again.
    if (auto text = CachedText(target, StampOf(st))) return text;
    // Not even opened: a device or FIFO may block or answer forever.
    const bool regular = S_ISREG(st.st_mode);
    int fd = regular ? OpenForReading(target) : -1;
    if (regular && (fd < 0 || ::fstat(fd, &st) != 0)) {
        if (fd >= 0) ::close(fd);
        return EmptyText();
    }
    FileStamp stamp = StampOf(st);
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
            return EmptyText();  // a read error, or grown past the limit while read: next time
        }
        text = ProfileText::Parse(std::move(bytes));
    }
    if (fd >= 0) ::close(fd);
    StoreInCache(target, stamp, text);
    return text;
}

}  // namespace

std::shared_ptr<const ProfileText> PrivateProfile::Load(const std::string& path)
{
    bool regularFile = false;
    return LoadFile(path, regularFile);
}

std::string PrivateProfile::KnownProblem(const std::string& path)
{
    std::string target;
    struct stat st;
    if (!StatTarget(MapPath(path), target, st)) return std::string();
    if (!S_ISREG(st.st_mode)) return NotRegularProblem;
    if (static_cast<std::size_t>(st.st_size) > ProfileMaxFileBytes) return TooLargeProblem(st.st_size);
    std::lock_guard<std::mutex> lock(CacheMutex());
    auto& problems = KnownProblems();
    if (auto it = problems.find(target); it != problems.end() && it->second.Stamp == StampOf(st))
        return it->second.Problem;
    return std::string();
}

namespace {

// storable: every change already passed ProfileText::CanStore (a document's keys do when set).
bool CommitChanges(const std::string& path, std::span<const ProfileText::ChangeView> changes,
                   std::shared_ptr<const ProfileText>* committed, bool replacing, bool storable = false);

}  // namespace

bool PrivateProfile::Commit(const std::string& path, const std::vector<ProfileText::Change>& changes,
                            std::shared_ptr<const ProfileText>* committed)
{
    return CommitChanges(path, ViewsOf(changes), committed, false);
}

bool PrivateProfile::CommitReplacing(const std::string& path, const std::vector<ProfileText::Change>& changes,
                                     std::shared_ptr<const ProfileText>* committed)
{
    return CommitChanges(path, ViewsOf(changes), committed, true);
}

namespace {

bool CommitChanges(const std::string& path, std::span<const ProfileText::ChangeView> changes,
                   std::shared_ptr<const ProfileText>* committed, bool replacing, bool storable)
{
    if (!storable)
        for (const auto& c : changes)
            if (!ProfileText::CanStore(c.Section, c.Key, c.Value)) return false;
    std::string target = ResolveTarget(MapPath(path));
    LockFile lock(target + ".lock");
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

}  // namespace

bool PrivateProfile::CopyWhole(const std::string& source, const std::string& destination)
{
    const std::string from = ResolveTarget(MapPath(source));
    LockFile lock(from + ".lock");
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

std::string PrivateProfile::GetString(const std::string& path, std::string_view section, std::string_view key,
                                      std::string_view defaultValue, std::size_t bufferChars)
{
    const std::size_t room = bufferChars == 0 ? 0 : bufferChars - 1;
    std::string value;
    if (!Load(path)->Find(section, key, value)) value.assign(defaultValue);
    if (value.size() > room) value.resize(room);
    return value;
}

bool PrivateProfile::WriteString(const std::string& path, std::string_view section, std::string_view key,
                                 std::string_view value)
{
    const ProfileText::ChangeView change{section, key, value};
    return CommitChanges(path, std::span<const ProfileText::ChangeView>(&change, 1), nullptr, false);
}

// ---- ProfileDocument ----

bool ProfileDocument::Load(const std::string& path)
{
    path_ = path;
    ClearPending();
    bool regularFile = false;
    text_ = LoadFile(path, regularFile);
    return regularFile && !text_->NotRead();
}

void ProfileDocument::StartNew(const std::string& path)
{
    path_ = path;
    ClearPending();
    text_ = EmptyText();
}

bool ProfileDocument::Find(std::string_view section, std::string_view key, std::string& value) const
{
    // The last key set wins. Documents are read before they are written, so the pending keys are
    // searched in place instead of indexed on every set.
    if (!pending_.empty()) {
        const ProfileText::IndexProbe wanted = ProfileText::Probe(section, key);
        for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
            const ProfileText::ChangeView change = ViewOf(*it);
            const ProfileText::IndexProbe set = ProfileText::Probe(change.Section, change.Key);
            if (set.Key.size() == wanted.Key.size() && ProbeEqual()(set, wanted)) {
                value.assign(ProfileText::ReadBackValue(change.Value));
                return true;
            }
        }
    }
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
    if (!ProfileText::CanStore(section, key, value)) return false;
    // The texts go one after the other into one buffer; a run of keys of one section shares
    // its section text.
    PendingKey k;
    if (!pending_.empty() && ViewOf(pending_.back()).Section == section) {
        k.Section = pending_.back().Section;
        k.SectionLength = pending_.back().SectionLength;
    } else {
        k.Section = pendingText_.size();
        k.SectionLength = section.size();
        pendingText_.append(section);
    }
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
    if (pending_.empty() && !replacing) return true;
    if (path_.empty()) return false;
    std::shared_ptr<const ProfileText> committed;
    std::vector<ProfileText::ChangeView> changes;
    changes.reserve(pending_.size());
    for (const PendingKey& k : pending_) changes.push_back(ViewOf(k));
    if (!CommitChanges(path_, changes, &committed, replacing, true)) return false;
    text_ = std::move(committed);
    ClearPending();
    return true;
}

}  // namespace platform
