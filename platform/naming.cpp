#include "platform/naming.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A folder that holds other users' lock files must not be ours to trust: it has to be a real
// folder (no symlink), owned by us and closed to group and others. Created 0700 when missing.
bool UsablePrivateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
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

std::string RuntimeDir()
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (UsableBase(xdg)) {
        std::string dir = std::string(xdg) + "/qm48";
        if (UsablePrivateFolder(dir))
            return dir;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string base = UsableBase(tmp) ? std::string(tmp) : std::string("/tmp");
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string dir = base + "/qm48-" + std::to_string(::geteuid());
    if (UsablePrivateFolder(dir))
        return dir;
    return {};
}

}  // namespace platform
