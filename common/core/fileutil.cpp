#include "common/core/fileutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/privateprofile.h"

char RootDir[4096] = {};

namespace {

constexpr std::size_t CopyBlockBytes = 8192;
constexpr std::size_t BaseNameMaxChars = 259;

bool StatOf(const std::string& path, struct stat& st)
{
    return ::stat(platform::MapPath(path).c_str(), &st) == 0;
}

// A regular file opened for reading, never blocking on the way: a FIFO or a device named where
// a file is expected would hold the caller forever. Null for anything else.
std::FILE* OpenRegularFile(const std::string& mapped)
{
    int fd = ::open(mapped.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr) ::close(fd);
    return f;
}

}  // namespace

bool IsDirectory(const std::string& path)
{
    struct stat st;
    return StatOf(path, st) && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path)
{
    struct stat st;
    return StatOf(path, st);
}

bool FileCanBeRead(const char* path)
{
    if (path == nullptr) return false;
    std::FILE* f = OpenRegularFile(platform::MapPath(path));
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

bool FileCanBeReadStd(const std::string& path) { return FileCanBeRead(path.c_str()); }

long FileSizeOf(const char* path)
{
    if (path == nullptr) return 0;
    std::FILE* f = OpenRegularFile(platform::MapPath(path));
    if (f == nullptr) return 0;
    long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : 0;
    std::fclose(f);
    return size < 0 ? 0 : size;
}

void CopyFileBlocks(const std::string& source, const std::string& destination)
{
    const std::string from = platform::MapPath(source);
    const std::string to = platform::MapPath(destination);
    std::FILE* in = OpenRegularFile(from);
    if (in == nullptr) return;
    // Opening the destination empties it: when it is the source itself, that would wipe the file.
    struct stat a;
    struct stat b;
    if (::fstat(fileno(in), &a) == 0 && ::stat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino) {
        std::fclose(in);
        return;
    }
    // Non-blocking as the source: a FIFO without a reader at the destination fails at once.
    const int outFd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    std::FILE* out = outFd >= 0 ? ::fdopen(outFd, "wb") : nullptr;
    if (out == nullptr && outFd >= 0) ::close(outFd);
    if (out == nullptr) {
        std::fclose(in);
        return;
    }
    char block[CopyBlockBytes];
    for (;;) {
        std::size_t got = std::fread(block, 1, sizeof block, in);
        if (got > 0) (void)std::fwrite(block, 1, got, out);
        if (got < sizeof block) break;
    }
    std::fclose(out);
    std::fclose(in);
}

void BackupFile(const std::string& path)
{
    // Written as the INI files are (temporary file, then rename): a copy cut short by a kill or
    // a full disk leaves the older backup whole instead of an empty one.
    if (PathExists(path)) (void)platform::PrivateProfile::CopyWhole(path, path + ".BAK");
}

void ChangeDriveAndDir(const char* path)
{
    if (path == nullptr) return;
    // No drives here: MapPath drops the letter, and the folder alone becomes current.
    (void)::chdir(platform::MapPath(path).c_str());
}

void ChangeDriveAndDirStd(const std::string& path)
{
    if (!path.empty()) ChangeDriveAndDir(path.c_str());
}

void SaveRootDir()
{
    char folder[sizeof RootDir];
    if (::getcwd(folder, sizeof folder) == nullptr) return;  // keeps the previous root
    std::size_t n = 0;
    for (; folder[n] != '\0'; ++n) RootDir[n] = folder[n];
    RootDir[n] = '\0';
}

std::string RootDirOrCurrent() { return platform::RootOrCurrentFolder(RootDir); }

std::string FileTitleOfPath(const std::string& path)
{
    std::size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string GetFileBaseName(const std::string& path)
{
    std::string text = path.size() > BaseNameMaxChars ? path.substr(0, BaseNameMaxChars) : path;
    auto isSpaceOrControl = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpaceOrControl(text[begin])) ++begin;
    while (end > begin && isSpaceOrControl(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
    // '/' as well as '\' and ':': paths built from RootDir hold both separators here.
    std::size_t cut = text.find_last_of("\\:/");
    std::string name = cut == std::string::npos ? text : text.substr(cut + 1);
    return name.substr(0, name.find('.'));
}

void WriteTextLine(std::FILE* stream, const std::string& text)
{
    if (stream == nullptr) return;
    // CR LF whatever the stream's mode: the files move between stations (Windows readers).
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputs("\r\n", stream);
}
