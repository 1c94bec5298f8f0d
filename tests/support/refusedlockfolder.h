// For the life of the object, every named lock this process sets up anew cannot be had: the
// user's runtime folder is hidden and the lock folder under the temp folder is one planted open to
// every user, which the lock layer refuses. The names get a prefix of their own, so locks set up
// before (under the test's prefix) are not reused; they keep working.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/testenv.h"

namespace support {

class RefusedLockFolder {
public:
    RefusedLockFolder()
    {
        static int made = 0;
        const std::string base = testenv::Root() + "/refusedlocks" + std::to_string(++made);
        planted_ = base + "/qm48-" + std::to_string(::geteuid());
        ::mkdir(base.c_str(), 0755);
        ::mkdir(planted_.c_str(), 0700);
        ::chmod(planted_.c_str(), 0777);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("TMPDIR", base.c_str(), 1);
        ::setenv("QM48_NAME_PREFIX", (prefix_.value_or("") + "refused" + std::to_string(made) + "_").c_str(), 1);
    }
    ~RefusedLockFolder()
    {
        Restore("XDG_RUNTIME_DIR", xdg_);
        Restore("TMPDIR", tmp_);
        Restore("QM48_NAME_PREFIX", prefix_);
    }
    RefusedLockFolder(const RefusedLockFolder&) = delete;
    RefusedLockFolder& operator=(const RefusedLockFolder&) = delete;

    // The refusal as the lock layer words it.
    std::string Reason() const { return "lock folder " + planted_ + " is writable by other users (mode 0777)"; }

private:
    static std::optional<std::string> Get(const char* name)
    {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void Restore(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::optional<std::string> xdg_ = Get("XDG_RUNTIME_DIR");
    std::optional<std::string> tmp_ = Get("TMPDIR");
    std::optional<std::string> prefix_ = Get("QM48_NAME_PREFIX");
    std::string planted_;
};

}  // namespace support
