// For the life of the object, every named lock this process sets up anew cannot be had: the
// lock folder is one planted open to every user (under a base of the test's, in place of the
// machine's), which the lock layer refuses. The names get a prefix of their own, so locks set up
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
        ::setenv("QM48_TEST_LOCK_BASE", base.c_str(), 1);
        ::setenv("QM48_NAME_PREFIX", (prefix_.value_or("") + "refused" + std::to_string(made) + "_").c_str(), 1);
    }
    ~RefusedLockFolder()
    {
        Restore("QM48_TEST_LOCK_BASE", base_);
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
    std::optional<std::string> base_ = Get("QM48_TEST_LOCK_BASE");
    std::optional<std::string> prefix_ = Get("QM48_NAME_PREFIX");
    std::string planted_;
};

}  // namespace support
