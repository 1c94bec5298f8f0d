#include "platform/namedmutex.h"
#include "platform/naming.h"
#include "support/childprocess.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <new>
#include <climits>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::NamedMutex;
using platform::WaitResult;
namespace fs = std::filesystem;

namespace {

// A forked child runs body and exits with its result; the parent talks to it over two pipes.
struct Child {
    support::ChildProcess pid;
    int toChild = -1;
    int fromChild = -1;

    static Child Start(const std::function<int(int in, int out)>& body)
    {
        int down[2], up[2];
        EXPECT_EQ(::pipe(down), 0);
        EXPECT_EQ(::pipe(up), 0);
        Child c;
        c.pid = ::fork();
        if (c.pid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            ::_exit(body(down[0], up[1]));
        }
        ::close(down[0]);
        ::close(up[1]);
        c.toChild = down[1];
        c.fromChild = up[0];
        return c;
    }
    void Send(char b) const { ASSERT_EQ(::write(toChild, &b, 1), 1); }
    char Receive() const
    {
        char b = 0;
        return ::read(fromChild, &b, 1) == 1 ? b : '\0';
    }
    int Wait()
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(toChild);
        ::close(fromChild);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }
};

void Tell(int fd, char b)
{
    (void)!::write(fd, &b, 1);
}

char Hear(int fd)
{
    char b = 0;
    return ::read(fd, &b, 1) == 1 ? b : '\0';
}

WaitResult LockFromOtherThread(const std::string& name, uint32_t ms)
{
    WaitResult r = WaitResult::Failed;
    std::thread t([&] {
        NamedMutex m(name);
        r = m.Lock(ms);
        if (r == WaitResult::Obtained)
            m.Unlock();
    });
    t.join();
    return r;
}

}  // namespace

TEST(NamedMutex, RecursiveForOwnerThreadAndTimesOutForOthers)
{
    NamedMutex m("QM48P3_CARD_0_COMMAND_MUTEX");
    ASSERT_TRUE(m.Valid());
    ASSERT_EQ(m.Lock(0), WaitResult::Obtained);
    ASSERT_EQ(m.Lock(0), WaitResult::Obtained);

    // Another object of the same name is the same mutex.
    NamedMutex again("QM48P3_CARD_0_COMMAND_MUTEX");
    EXPECT_EQ(again.Lock(0), WaitResult::Obtained);
    again.Unlock();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LockFromOtherThread("QM48P3_CARD_0_COMMAND_MUTEX", 60), WaitResult::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));

    m.Unlock();
    EXPECT_EQ(LockFromOtherThread("QM48P3_CARD_0_COMMAND_MUTEX", 0), WaitResult::Timeout) << "depth 2 needs two unlocks";
    m.Unlock();
    EXPECT_EQ(LockFromOtherThread("QM48P3_CARD_0_COMMAND_MUTEX", 0), WaitResult::Obtained);
}

TEST(NamedMutex, UnlockByNonOwnerHasNoEffect)
{
    NamedMutex m("unlock_test");
    ASSERT_EQ(m.Lock(0), WaitResult::Obtained);
    std::thread([&] { m.Unlock(); }).join();
    EXPECT_EQ(LockFromOtherThread("unlock_test", 0), WaitResult::Timeout);
    m.Unlock();
    m.Unlock();  // not held any more: nothing happens
    EXPECT_EQ(LockFromOtherThread("unlock_test", 0), WaitResult::Obtained);
}

TEST(NamedMutex, WaitingThreadGetsItWhenOwnerReleases)
{
    NamedMutex m("handover");
    ASSERT_EQ(m.Lock(0), WaitResult::Obtained);
    WaitResult r = WaitResult::Failed;
    std::thread t([&] {
        NamedMutex other("handover");
        r = other.Lock(5000);
        if (r == WaitResult::Obtained)
            other.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    m.Unlock();
    t.join();
    EXPECT_EQ(r, WaitResult::Obtained);
}

// The child inherits the parent's NamedMutex object and its open lock file; neither may make
// it an owner of the parent's lock.
TEST(NamedMutex, ForkedChildDoesNotInheritHeldLock)
{
    NamedMutex m("QM48C_CARD_1_COMMAND_MUTEX");
    ASSERT_EQ(m.Lock(0), WaitResult::Obtained);
    Child c = Child::Start([&](int in, int out) {
        if (m.Lock(50) != WaitResult::Timeout)
            return 1;
        NamedMutex fresh("QM48C_CARD_1_COMMAND_MUTEX");
        if (fresh.Lock(0) != WaitResult::Timeout)
            return 2;
        NamedMutex other("QM48C_CARD_2_COMMAND_MUTEX");  // another name is free
        if (other.Lock(0) != WaitResult::Obtained)
            return 3;
        other.Unlock();
        m.Unlock();  // not the child's to release
        Tell(out, 'w');
        if (Hear(in) != 'u')
            return 4;
        if (m.Lock(5000) != WaitResult::Obtained)
            return 5;
        m.Unlock();
        return 0;
    });
    ASSERT_EQ(c.Receive(), 'w');
    // The child's Unlock must not have freed the parent's hold.
    EXPECT_EQ(LockFromOtherThread("QM48C_CARD_1_COMMAND_MUTEX", 0), WaitResult::Timeout);
    m.Unlock();
    c.Send('u');
    EXPECT_EQ(c.Wait(), 0);
}

TEST(NamedMutex, KilledHolderFreesTheLock)
{
    Child c = Child::Start([](int in, int out) {
        NamedMutex m("QM48P3_BRIDGE_EEPROM_1_2");
        if (m.Lock(0) != WaitResult::Obtained)
            return 1;
        Tell(out, 'h');
        Hear(in);  // hold until killed
        return 0;
    });
    ASSERT_EQ(c.Receive(), 'h');
    NamedMutex m("QM48P3_BRIDGE_EEPROM_1_2");
    EXPECT_EQ(m.Lock(0), WaitResult::Timeout);
    ::kill(c.pid, SIGKILL);
    EXPECT_EQ(c.Wait(), 100 + SIGKILL);
    EXPECT_EQ(m.Lock(1000), WaitResult::Obtained);
    m.Unlock();
}

TEST(NamedMutex, ThreadThatEndsHoldingItFreesIt)
{
    // The next thread often gets the ended thread's id; it must still wait for the lock and
    // then take it, not count as the holder.
    std::thread([] {
        NamedMutex m("ended_holder");
        ASSERT_EQ(m.Lock(0), WaitResult::Obtained);
        ASSERT_EQ(m.Lock(0), WaitResult::Obtained);
    }).join();
    NamedMutex m("ended_holder");
    EXPECT_EQ(LockFromOtherThread("ended_holder", 300), WaitResult::Obtained);
    ASSERT_EQ(m.Lock(300), WaitResult::Obtained);
    EXPECT_EQ(LockFromOtherThread("ended_holder", 0), WaitResult::Timeout);
    m.Unlock();
}

// Processes that open a name for the first time together, each taking it over and over: never
// two inside at once, and every take succeeds (the wait is long: a loaded machine may leave
// a holder unscheduled for a while). A lock file left by an
// earlier build (empty) or cut short is set up afresh the same way.
TEST(NamedMutex, ProcessesExcludeEachOtherFromTheFirstOpen)
{
    struct Case {
        const char* name;
        const char* leftOver;  // contents of a lock file there before, or null for none
    };
    const Case cases[] = {{"first_open", nullptr}, {"left_empty", ""}, {"left_short", "junk"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.leftOver != nullptr) {
            const std::string path = platform::LockFolder() + "/" + platform::MachineWideName(k.name) + ".lock";
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, k.leftOver, std::strlen(k.leftOver)), static_cast<ssize_t>(std::strlen(k.leftOver)));
            ::close(fd);
        }
        struct Shared {
            std::atomic<int> go;
            std::atomic<int> inside;
            std::atomic<int> overlaps;
            std::atomic<int> refused;
        };
        void* mem = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mem, MAP_FAILED);
        auto* shared = new (mem) Shared{};
        std::vector<Child> children;
        for (int i = 0; i < 4; ++i) {
            children.push_back(Child::Start([&](int, int) {
                while (shared->go.load() == 0) {
                }
                NamedMutex m(k.name);
                for (int n = 0; n < 200; ++n) {
                    if (m.Lock(10000) != WaitResult::Obtained) {
                        shared->refused.fetch_add(1);
                        continue;
                    }
                    if (shared->inside.fetch_add(1) != 0)
                        shared->overlaps.fetch_add(1);
                    std::this_thread::yield();
                    shared->inside.fetch_sub(1);
                    m.Unlock();
                }
                return 0;
            }));
        }
        shared->go.store(1);
        for (Child& c : children)
            EXPECT_EQ(c.Wait(), 0);
        EXPECT_EQ(shared->overlaps.load(), 0);
        EXPECT_EQ(shared->refused.load(), 0);
        ::munmap(mem, sizeof(Shared));
    }
}

bool HoldInstance(const std::string& name)
{
    std::string refusal;
    return platform::AcquireSingleInstance(name, refusal) == platform::InstanceLock::Held;
}

TEST(NamedMutex, PrefixSeparatesAndSingleInstanceHoldsForLife)
{
    ASSERT_TRUE(HoldInstance("Protect_Qm48V3"));
    Child c = Child::Start([](int, int) {
        std::string refusal;
        if (platform::AcquireSingleInstance("Protect_Qm48V3", refusal) != platform::InstanceLock::HeldElsewhere)
            return 1;  // the parent holds it
        const std::string mine = std::getenv("QM48_NAME_PREFIX");
        ::setenv("QM48_NAME_PREFIX", (mine + "other_").c_str(), 1);
        if (!HoldInstance("Protect_Qm48V3"))
            return 2;  // another prefix is another name
        return 0;
    });
    EXPECT_EQ(c.Wait(), 0);
}

// A card's command lock held by a program of one session keeps a program of another session
// (no runtime folder, another temp folder) waiting, as the flasher beside the operator's program.
TEST(NamedMutex, ProcessesOfTwoEnvironmentsShareOneLock)
{
    const std::string base = std::string(std::getenv("QM48_TEST_ROOT") ? std::getenv("QM48_TEST_ROOT") : "/tmp") + "/sessions";
    const std::string desktop = base + "/desktop";
    const std::string other = base + "/other";
    ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(desktop.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
    const char* name = "QM48_CARD_LOCK_0";
    Child holder = Child::Start([&](int in, int out) {
        ::unsetenv("QM48_TEST_LOCK_BASE");
        ::setenv("XDG_RUNTIME_DIR", desktop.c_str(), 1);
        NamedMutex m(name);
        if (m.Lock(0) != WaitResult::Obtained)
            return 1;
        char b = 'h';
        if (::write(out, &b, 1) != 1 || ::read(in, &b, 1) != 1)
            return 2;
        m.Unlock();
        return 0;
    });
    ASSERT_EQ(holder.Receive(), 'h');
    Child waiter = Child::Start([&](int, int) {
        ::unsetenv("QM48_TEST_LOCK_BASE");
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("TMPDIR", other.c_str(), 1);
        NamedMutex m(name);
        return m.Lock(200) == WaitResult::Timeout ? 0 : 1;
    });
    EXPECT_EQ(waiter.Wait(), 0) << "the second session's program got the lock the first one holds";
    holder.Send('r');
    EXPECT_EQ(holder.Wait(), 0);
    // This test's lock file is not left in the machine's folder.
    const std::string testBase = std::getenv("QM48_TEST_LOCK_BASE") ? std::getenv("QM48_TEST_LOCK_BASE") : "";
    ::unsetenv("QM48_TEST_LOCK_BASE");
    const std::string folder = platform::LockFolder();
    if (!testBase.empty())
        ::setenv("QM48_TEST_LOCK_BASE", testBase.c_str(), 1);
    if (!folder.empty())
        ::unlink((folder + "/" + platform::MachineWideName(name) + ".lock").c_str());
}

TEST(Naming, MachineWideNameHasPrefixAndNoSlash)
{
    const std::string prefix = std::getenv("QM48_NAME_PREFIX") ? std::getenv("QM48_NAME_PREFIX") : "";
    EXPECT_EQ(platform::MachineWideName("Client 11 Process"), prefix + "Client 11 Process");
    EXPECT_EQ(platform::MachineWideName("a/b"), prefix + "a_b");
    ::setenv("QM48_NAME_PREFIX", "zz_", 1);
    EXPECT_EQ(platform::MachineWideName("x"), "zz_x");
    ::setenv("QM48_NAME_PREFIX", prefix.c_str(), 1);
}

// The machine's lock folder is the same whatever the environment says, so a program started
// from a desktop session, ssh, cron or a service meets the others.
TEST(Naming, LockFolderIsTheSameWhateverTheEnvironment)
{
    const std::string base = std::string(std::getenv("QM48_TEST_ROOT") ? std::getenv("QM48_TEST_ROOT") : "/tmp") + "/env";
    ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
    Child c = Child::Start([&](int, int) {
        ::unsetenv("QM48_TEST_LOCK_BASE");
        struct Env {
            const char* xdg;  // null: unset
            const char* tmp;
        };
        const std::string a = base + "/a";
        const std::string b = base + "/b";
        ::mkdir(a.c_str(), 0700);
        ::mkdir(b.c_str(), 0700);
        const Env envs[] = {{a.c_str(), b.c_str()}, {nullptr, b.c_str()}, {nullptr, a.c_str()}, {nullptr, nullptr}};
        const std::string uid = std::to_string(::geteuid());
        // /run/lock comes first wherever this user may keep a folder there (a folder of root's or
        // ours, sticky when others may write it); /tmp only where it may not.
        struct stat runLock {};
        const bool runLockUsable = ::stat("/run/lock", &runLock) == 0 && S_ISDIR(runLock.st_mode) &&
                                   (runLock.st_uid == 0 || runLock.st_uid == ::geteuid()) &&
                                   ((runLock.st_mode & S_IWOTH) == 0 || (runLock.st_mode & S_ISVTX) != 0) &&
                                   ::access("/run/lock", W_OK | X_OK) == 0;
        const std::string expected = (runLockUsable ? "/run/lock/qm48-" : "/tmp/qm48-") + uid;
        std::string first;
        for (const Env& e : envs) {
            e.xdg ? ::setenv("XDG_RUNTIME_DIR", e.xdg, 1) : ::unsetenv("XDG_RUNTIME_DIR");
            e.tmp ? ::setenv("TMPDIR", e.tmp, 1) : ::unsetenv("TMPDIR");
            std::string refusal;
            const std::string dir = platform::LockFolder(refusal);
            if (dir != expected) {
                std::fprintf(stderr, "lock folder '%s' (%s)\n", dir.c_str(), refusal.c_str());
                return 1;
            }
            if (first.empty())
                first = dir;
            if (dir != first)
                return 2;
            struct stat st {};
            if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 0777) != 0700 ||
                st.st_uid != ::geteuid())
                return 3;
        }
        // Nothing was made in the folders the environment named.
        struct stat st {};
        for (const std::string& made : {a + "/qm48", b + "/qm48-" + uid, a + "/qm48-" + uid})
            if (::lstat(made.c_str(), &st) == 0)
                return 4;
        return 0;
    });
    EXPECT_EQ(c.Wait(), 0);
}

// The first usable base decides; its folder is made private, and once refused it is never
// replaced by the next base's.
TEST(Naming, LockFolderIsPrivateAndARefusedOneIsNeverReplaced)
{
    const std::string root = std::string(std::getenv("QM48_TEST_ROOT") ? std::getenv("QM48_TEST_ROOT") : "/tmp") + "/bases";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    const std::string first = root + "/first";
    const std::string second = root + "/second";
    const std::string open = root + "/open";  // writable by all, not sticky: unusable as a base
    const std::string sticky = root + "/sticky";
    ASSERT_EQ(::mkdir(second.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(sticky.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const std::string uid = std::to_string(::geteuid());
    std::string refusal;

    // A missing base and an open one are passed over.
    EXPECT_EQ(platform::LockFolderUnder({first, open, second}, refusal), second + "/qm48-" + uid);
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(platform::LockFolderUnder({sticky, second}, refusal), sticky + "/qm48-" + uid);
    ASSERT_EQ(::mkdir(first.c_str(), 0755), 0);
    const std::string dir = first + "/qm48-" + uid;
    EXPECT_EQ(platform::LockFolderUnder({first, second}, refusal), dir);
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // A base of another user is passed over, though this process may write it.
    if (::geteuid() == 0) {
        const std::string foreign = root + "/foreign";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0755), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
        EXPECT_EQ(platform::LockFolderUnder({foreign, second}, refusal), second + "/qm48-" + uid);
        EXPECT_FALSE(fs::exists(foreign + "/qm48-" + uid));
    } else {
        std::printf("skipped the foreign base: planting another user's folder needs root\n");
    }

    // Refused for its mode: no fallback to the second base's folder, which is fine.
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    EXPECT_EQ(platform::LockFolderUnder({first, second}, refusal), "");
    EXPECT_EQ(refusal, "lock folder " + dir + " is writable by other users (mode 0777)");

    // Nowhere to go at all.
    EXPECT_EQ(platform::LockFolderUnder({root + "/none", open}, refusal), "");
    EXPECT_EQ(refusal, "no lock folder can be made: none of " + root + "/none, " + open +
                           " is a folder this user may use");

    // A lock of a refused folder fails, and works once the folder is put right.
    Child c = Child::Start([&](int, int) {
        ::setenv("QM48_TEST_LOCK_BASE", first.c_str(), 1);
        NamedMutex m("refused");
        if (m.Valid() || m.Lock(0) != WaitResult::Failed)
            return 1;
        ::chmod(dir.c_str(), 0700);
        if (m.Lock(0) != WaitResult::Obtained || !m.Valid())
            return 2;
        m.Unlock();
        return 0;
    });
    EXPECT_EQ(c.Wait(), 0);
}

// A folder planted in the lock folder's place is refused, and the refusal says why, so the
// program can tell it from another instance.
TEST(Naming, RefusedLockFolderIsReportedWithItsReason)
{
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;  // 0: ours
        const char* reason;
        bool symlink;  // the folder is a link to a private folder of ours
    };
    const Case cases[] = {
        {"open_mode", 0777, 0, "is writable by other users (mode 0777)", false},
        {"group_writable", 0770, 0, "is writable by other users (mode 0770)", false},
        {"foreign_owner", 0700, 4242, "belongs to user 4242, not to user ", false},
        {"symlink", 0700, 0, " is a symbolic link", true},
    };
    const std::string root = std::getenv("QM48_TEST_ROOT") ? std::getenv("QM48_TEST_ROOT") : "/tmp";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.owner != 0 && ::geteuid() != 0) {
            std::printf("skipped %s: planting another user's folder needs root\n", k.name);
            continue;
        }
        const std::string base = root + "/" + k.name;
        ASSERT_EQ(::mkdir(base.c_str(), 0755), 0);
        const std::string planted = base + "/qm48-" + std::to_string(::geteuid());
        const std::string made = k.symlink ? base + "/target" : planted;
        ASSERT_EQ(::mkdir(made.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(made.c_str(), k.mode), 0);
        if (k.symlink) {
            ASSERT_EQ(::symlink(made.c_str(), planted.c_str()), 0);
        }
        if (k.owner != 0) {
            ASSERT_EQ(::chown(planted.c_str(), k.owner, k.owner), 0);
        }
        Child c = Child::Start([&](int, int) {
            ::setenv("QM48_TEST_LOCK_BASE", base.c_str(), 1);
            std::string refusal;
            if (!platform::LockFolder(refusal).empty())
                return 1;
            if (refusal.find(planted) == std::string::npos || refusal.find(k.reason) == std::string::npos)
                return 2;
            if (platform::AcquireSingleInstance("Protect_Qm48V3", refusal) != platform::InstanceLock::Refused)
                return 3;
            if (refusal.find(planted) == std::string::npos || refusal.find(k.reason) == std::string::npos)
                return 4;
            return 0;
        });
        EXPECT_EQ(c.Wait(), 0);
    }
}

namespace {

std::string LockFilePath(const std::string& name)
{
    return platform::LockFolder() + "/" + platform::MachineWideName(name) + ".lock";
}

std::string OwnProgram()
{
    char path[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
    return exe.substr(exe.rfind('/') + 1);
}

}  // namespace

// Whatever lies in a lock file's place is refused with its cause, in the take and in the look
// alike, so a start can tell it from another copy and the operator knows what to remove.
TEST(SingleInstance, RefusedLockFileIsReportedWithItsCause)
{
    struct Case {
        const char* name;
        const char* reason;
        std::function<bool(const std::string& path)> plant;
        bool needsRoot;
    };
    const std::string target = testenv::Root() + "/target.lock";
    const Case cases[] = {
        {"Protect_Link", " is a symbolic link",
         [&](const std::string& p) {
             std::fclose(std::fopen(target.c_str(), "w"));
             return ::symlink(target.c_str(), p.c_str()) == 0;
         },
         false},
        {"Protect_Dangling", " is a symbolic link",
         [&](const std::string& p) { return ::symlink((target + ".none").c_str(), p.c_str()) == 0; }, false},
        {"Protect_Folder", " is not a regular file", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; },
         false},
        {"Protect_Fifo", " is not a regular file", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
         false},
        {"Protect_Foreign", " belongs to user 4242, not to user ",
         [](const std::string& p) {
             std::fclose(std::fopen(p.c_str(), "w"));
             return ::chown(p.c_str(), 4242, 4242) == 0;
         },
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.needsRoot && ::geteuid() != 0) {
            std::printf("skipped %s: planting another user's file needs root\n", k.name);
            continue;
        }
        const std::string path = LockFilePath(k.name);
        ASSERT_TRUE(k.plant(path));
        std::string refusal;
        EXPECT_EQ(platform::AcquireSingleInstance(k.name, refusal), platform::InstanceLock::Refused);
        EXPECT_EQ(refusal.rfind("lock file " + path + k.reason, 0), 0u) << refusal;
        EXPECT_EQ(platform::ProbeSingleInstance(k.name, refusal), platform::InstanceProbe::Refused);
        EXPECT_EQ(refusal.rfind("lock file " + path + k.reason, 0), 0u) << refusal;
        EXPECT_EQ(platform::LockRefusal(k.name).rfind("lock file " + path + k.reason, 0), 0u);
    }
}

// Another process's hold is seen and named without taking the lock; a hold of this process, a
// free lock and a dead holder's lock are not "held elsewhere".
TEST(SingleInstance, AHolderIsSeenAndNamedWithoutTakingTheLock)
{
    Child holder = Child::Start([](int in, int out) {
        if (!HoldInstance("Protect_Held"))
            return 1;
        Tell(out, 'h');
        Hear(in);  // held until killed
        return 0;
    });
    ASSERT_EQ(holder.Receive(), 'h');
    std::string refusal;
    platform::LockHolder seen;
    EXPECT_EQ(platform::ProbeSingleInstance("Protect_Held", refusal, &seen), platform::InstanceProbe::Held);
    EXPECT_EQ(seen.pid, holder.pid);
    EXPECT_EQ(seen.program, OwnProgram());
    EXPECT_EQ(platform::HolderText(seen), "process " + std::to_string(holder.pid) + " (" + OwnProgram() + ")");
    seen = {};
    EXPECT_EQ(platform::AcquireSingleInstance("Protect_Held", refusal, &seen), platform::InstanceLock::HeldElsewhere);
    EXPECT_EQ(seen.pid, holder.pid);

    // A look never takes it: the holder's peer taking and releasing it meanwhile is never refused.
    Child taker = Child::Start([](int, int out) {
        NamedMutex m("Protect_Busy");
        Tell(out, 'g');
        for (int n = 0; n < 20000; ++n) {
            if (m.Lock(0) != WaitResult::Obtained)
                return 1;
            m.Unlock();
        }
        return 0;
    });
    ASSERT_EQ(taker.Receive(), 'g');
    pollfd done{taker.fromChild, POLLIN, 0};
    while (::poll(&done, 1, 0) == 0)
        platform::ProbeSingleInstance("Protect_Busy", refusal);
    EXPECT_EQ(taker.Wait(), 0) << "a look took the lock from under a process taking it";

    ::kill(holder.pid, SIGKILL);
    EXPECT_EQ(holder.Wait(), 100 + SIGKILL);
    EXPECT_EQ(platform::ProbeSingleInstance("Protect_Held", refusal, &seen), platform::InstanceProbe::Free);
    EXPECT_EQ(seen.pid, 0);

    ASSERT_TRUE(HoldInstance("Protect_Mine"));
    EXPECT_EQ(platform::ProbeSingleInstance("Protect_Mine", refusal), platform::InstanceProbe::Free);
    EXPECT_EQ(platform::HolderText({}), "another process");
}

// A start whose locks are apart from other copies' says so; one on the machine's locks says
// nothing.
TEST(Naming, LocksApartFromOtherCopiesAreNamed)
{
    struct Case {
        const char* prefix;  // null: unset
        const char* base;
        const char* note;
    };
    const Case cases[] = {
        {nullptr, nullptr, ""},
        {"", "", ""},
        {"p1_", nullptr, "LOCKS APART FROM OTHER COPIES (name prefix \"p1_\"): what a copy may do"},
        {nullptr, "/srv/locks", "LOCKS APART FROM OTHER COPIES (lock base /srv/locks): what a copy may do"},
        {"p1_", "/srv/locks",
         "LOCKS APART FROM OTHER COPIES (name prefix \"p1_\", lock base /srv/locks): what a copy may do"},
    };
    Child c = Child::Start([&](int, int) {
        int failed = 0;
        for (const Case& k : cases) {
            k.prefix ? ::setenv("QM48_NAME_PREFIX", k.prefix, 1) : ::unsetenv("QM48_NAME_PREFIX");
            k.base ? ::setenv("QM48_TEST_LOCK_BASE", k.base, 1) : ::unsetenv("QM48_TEST_LOCK_BASE");
            if (platform::LocksApartNote("what a copy may do") != k.note) {
                std::fprintf(stderr, "got '%s'\n", platform::LocksApartNote("what a copy may do").c_str());
                ++failed;
            }
        }
        return failed;
    });
    EXPECT_EQ(c.Wait(), 0);
}
