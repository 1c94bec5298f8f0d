#include "platform/naming.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A folder that holds other users' lock files must not be ours to trust: it has to be a real
// folder (no symlink), owned by us and closed to group and others. Created 0700 when missing.
// When it is refused, refusal says why.
bool UsablePrivateFolder(const std::string& path, std::string& refusal)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        refusal = "lock folder " + path + " cannot be made: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        refusal = "lock folder " + path + " cannot be read: " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        refusal = "lock folder " + path + " is a symbolic link";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        refusal = "lock folder " + path + " is not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        refusal = "lock folder " + path + " belongs to user " + std::to_string(st.st_uid) + ", not to user " +
                  std::to_string(::geteuid());
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        refusal = "lock folder " + path + " is writable by other users (mode " + mode + ")";
        return false;
    }
    return true;
}

// A base the lock folder may live in: a folder we can write, owned by root or by us, and, when
// others may write it, sticky, so nobody else can rename our folder away.
bool UsableBase(const std::string& base)
{
    struct stat st {};
    if (base.empty() || base[0] != '/' || ::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
        return false;
    return ::access(base.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string MachineWideName(const std::string& logicalName)
{
    const char* prefix = std::getenv("QM48_NAME_PREFIX");
    std::string name = prefix ? prefix : "";
    name += logicalName;
    for (char& c : name) {
        if (c == '/' || c == '\0')
            c = '_';
    }
    return name;
}

std::string LockFolderUnder(const std::vector<std::string>& bases, std::string& refusal)
{
    refusal.clear();
    for (std::string base : bases) {
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        if (!UsableBase(base))
            continue;
        // The first usable base decides: its folder refused refuses, with no other folder tried.
        const std::string dir = base + "/qm48-" + std::to_string(::geteuid());
        return UsablePrivateFolder(dir, refusal) ? dir : std::string();
    }
    std::string tried;
    for (const std::string& base : bases)
        tried += (tried.empty() ? "" : ", ") + base;
    refusal = "no lock folder can be made: none of " + tried + " is a folder this user may use";
    return {};
}

std::string LockFolder(std::string& refusal)
{
    const char* testBase = std::getenv("QM48_TEST_LOCK_BASE");
    if (testBase != nullptr && testBase[0] != '\0')
        return LockFolderUnder({testBase}, refusal);
    return LockFolderUnder({"/run/lock", "/tmp"}, refusal);
}

std::string LockFolder()
{
    std::string refusal;
    return LockFolder(refusal);
}

std::string LocksApartNote(const std::string& unguarded)
{
    const char* prefix = std::getenv("QM48_NAME_PREFIX");
    const char* base = std::getenv("QM48_TEST_LOCK_BASE");
    const bool hasPrefix = prefix != nullptr && prefix[0] != '\0';
    const bool hasBase = base != nullptr && base[0] != '\0';
    if (!hasPrefix && !hasBase)
        return {};
    std::string how;
    if (hasPrefix)
        how = "name prefix \"" + std::string(prefix) + "\"";
    if (hasBase)
        how += std::string(how.empty() ? "" : ", ") + "lock base " + base;
    return "LOCKS APART FROM OTHER COPIES (" + how + "): " + unguarded;
}

}  // namespace platform
