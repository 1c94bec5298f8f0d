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

bool UsableBase(const char* base)
{
    if (base == nullptr || base[0] != '/')
        return false;
    struct stat st {};
    return ::stat(base, &st) == 0 && S_ISDIR(st.st_mode) && ::access(base, W_OK | X_OK) == 0;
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

std::string RuntimeDir(std::string& refusal)
{
    refusal.clear();
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (UsableBase(xdg)) {
        std::string dir = std::string(xdg) + "/qm48";
        if (UsablePrivateFolder(dir, refusal))
            return dir;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string base = UsableBase(tmp) ? std::string(tmp) : std::string("/tmp");
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string dir = base + "/qm48-" + std::to_string(::geteuid());
    // The folder finally refused is the one to name.
    if (UsablePrivateFolder(dir, refusal)) {
        refusal.clear();
        return dir;
    }
    return {};
}

std::string RuntimeDir()
{
    std::string refusal;
    return RuntimeDir(refusal);
}

}  // namespace platform
