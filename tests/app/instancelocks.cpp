// Qm48V3's single-instance checks: each refusal names its cause, only a lock another process
// holds is taken for a running program, and the program it names is the one that holds it.
#include "app/core/hwclienttable.h"
#include "app/core/qm48v3controller.h"
#include "platform/namedmutex.h"
#include "platform/naming.h"
#include "receiver/programlocks.h"
#include "sim/modelconfig.h"
#include "support/childprocess.h"
#include "support/readfile.h"
#include "support/runningcopy.h"
#include "support/testenv.h"
#include "support/waitfor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Holder = support::RunningCopyProcess;

std::string LockFile(const std::string& name)
{
    return platform::LockFolder() + "/" + platform::MachineWideName(name) + ".lock";
}

// The checks run in a process of their own, since they hold what they take for its life.
struct Outcome {
    InstanceCheck check = InstanceCheck::Ok;
    std::string refusal;
    long holderPid = 0;
};

Outcome CheckInChild()
{
    int up[2];
    EXPECT_EQ(::pipe(up), 0);
    support::ChildProcess pid(::fork());
    if (pid == 0) {
        ::close(up[0]);
        std::string refusal;
        platform::LockHolder holder;
        const InstanceCheck check = AcquireProgramInstanceLocks(refusal, &holder);
        const std::string line = std::to_string(static_cast<int>(check)) + " " + std::to_string(holder.pid) + " " + refusal;
        (void)!::write(up[1], line.data(), line.size());
        ::_exit(0);
    }
    ::close(up[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(up[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    ::close(up[0]);
    pid.WaitExit(20000);
    Outcome o;
    int check = -1;
    long holder = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "%d %ld %n", &check, &holder, &used) >= 2) {
        o.check = static_cast<InstanceCheck>(check);
        o.holderPid = holder;
        o.refusal = text.substr(static_cast<size_t>(used));
    }
    return o;
}

TEST(Qm48V3InstanceLocks, TheReceiversLockIsTheOneTheFlasherLooksFor)
{
    EXPECT_EQ("Protect_" + HwClientBaseName(), ReceiverInstanceLock);
    EXPECT_STREQ(ReceiverInstanceLock, "Protect_Qm48V3");
    EXPECT_STREQ(FlasherInstanceLock, "Protect_Qm48V3DspFlash");
}

// Each case on locks of its own (a name prefix of its own), planted or held by another process.
TEST(Qm48V3InstanceLocks, EachRefusalNamesItsCause)
{
    struct Case {
        const char* name;
        // Plants the lock files or starts the holders; what it returns lives for the case.
        std::function<std::vector<std::unique_ptr<Holder>>()> arrange;
        InstanceCheck expected;
        const char* refusalEnd;  // the refusal ends so, after the lock file's path; null: empty
        const char* heldLock;    // the lock whose holder is named, or null
    };
    const auto plantLink = [](const char* lock) {
        const std::string target = testenv::Root() + "/elsewhere";
        std::fclose(std::fopen(target.c_str(), "w"));
        EXPECT_EQ(::symlink(target.c_str(), LockFile(lock).c_str()), 0);
    };
    const auto hold = [](const char* lock) {
        std::vector<std::unique_ptr<Holder>> held;
        held.push_back(std::make_unique<Holder>(lock));
        EXPECT_TRUE(held.back()->Held());
        return held;
    };
    const Case cases[] = {
        {"free", [] { return std::vector<std::unique_ptr<Holder>>{}; }, InstanceCheck::Ok, nullptr, nullptr},
        {"another_copy", [&] { return hold("Protect_Qm48V3"); }, InstanceCheck::AlreadyRunning, nullptr,
         "Protect_Qm48V3"},
        {"other_program", [&] { return hold("Protect_VulmVorn"); }, InstanceCheck::ConflictingProgram, nullptr,
         "Protect_VulmVorn"},
        {"flasher", [&] { return hold("Protect_Qm48V3DspFlash"); }, InstanceCheck::FlasherRunning, nullptr,
         "Protect_Qm48V3DspFlash"},
        {"own_link",
         [&] {
             plantLink("Protect_Qm48V3");
             return std::vector<std::unique_ptr<Holder>>{};
         },
         InstanceCheck::LockRefused, "Protect_Qm48V3.lock is a symbolic link", nullptr},
        {"other_link",
         [&] {
             plantLink("Protect_VulmVorn");
             return std::vector<std::unique_ptr<Holder>>{};
         },
         InstanceCheck::LockRefused, "Protect_VulmVorn.lock is a symbolic link", nullptr},
        {"flasher_fifo",
         [] {
             EXPECT_EQ(::mkfifo(LockFile("Protect_Qm48V3DspFlash").c_str(), 0600), 0);
             return std::vector<std::unique_ptr<Holder>>{};
         },
         InstanceCheck::LockRefused, "Protect_Qm48V3DspFlash.lock is not a regular file", nullptr},
    };
    const std::string prefix = std::getenv("QM48_NAME_PREFIX") ? std::getenv("QM48_NAME_PREFIX") : "";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ::setenv("QM48_NAME_PREFIX", (prefix + k.name + "_").c_str(), 1);
        std::vector<std::unique_ptr<Holder>> held = k.arrange();
        const Outcome o = CheckInChild();
        EXPECT_EQ(static_cast<int>(o.check), static_cast<int>(k.expected)) << o.refusal;
        if (k.refusalEnd == nullptr) {
            EXPECT_EQ(o.refusal, "");
        } else {
            EXPECT_EQ(o.refusal, "lock file " + platform::LockFolder() + "/" + prefix + k.name + "_" + k.refusalEnd);
        }
        EXPECT_EQ(o.holderPid, k.heldLock != nullptr && !held.empty() ? held.front()->Pid() : 0);
        ::setenv("QM48_NAME_PREFIX", prefix.c_str(), 1);
    }
}

// A program started with its output in a file; ended by its id on every path.
class Program {
public:
    Program(const std::vector<std::string>& argv, const std::string& output)
    {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        child_ = support::StartChild(argv, fd);
        ::close(fd);
    }
    pid_t Pid() const { return child_.Pid(); }
    int Exit(int ms, int signal = 0)
    {
        if (signal != 0 && child_.Pid() > 0)
            ::kill(child_.Pid(), signal);
        return child_.WaitExit(ms);
    }

private:
    support::ChildProcess child_;
};

using support::WaitFor;

// The receiver's own lock file removed under a running copy: a second start gets past it and
// finds the other program's lock held, by that copy, which it names as the running program.
TEST(Qm48V3InstanceLocks, ACopyWhoseOwnLockFileWasRemovedIsStillTheCopyRunning)
{
    const std::string root = testenv::Root();
    fs::create_directories(root + "/SYSTEM/ERLOGS");
    ASSERT_TRUE(sim::CreateDefaultModelConfig(sim::ModelConfigPathForRoot(root)));
    Program first({testenv::BinDir() + "/Qm48V3"}, root + "/first.out");
    ASSERT_GT(first.Pid(), 0);
    std::string refusal;
    ASSERT_TRUE(WaitFor(20000, [&] {
        return platform::ProbeSingleInstance("Protect_VulmVorn", refusal) == platform::InstanceProbe::Held;
    }));
    ASSERT_EQ(::unlink(LockFile("Protect_Qm48V3").c_str()), 0);

    Program second({testenv::BinDir() + "/Qm48V3"}, root + "/second.out");
    EXPECT_EQ(second.Exit(20000), 1);
    const std::string said = support::ReadFile(root + "/second.out");
    EXPECT_NE(said.find("ALREADY HAVE THE PROGRAM RUNNING.  KILL IT FIRST!\n(held by process " +
                        std::to_string(first.Pid()) + " (Qm48V3))"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("VULM"), std::string::npos) << said;
    EXPECT_EQ(first.Exit(20000, SIGTERM), 0);
}

// Started with the test's name prefix, the program's log says its locks are apart from other
// copies'.
TEST(Qm48V3InstanceLocks, AStartApartFromOtherCopiesSaysSoInItsLog)
{
    const std::string root = testenv::Root();
    fs::create_directories(root + "/SYSTEM/ERLOGS");
    ASSERT_TRUE(sim::CreateDefaultModelConfig(sim::ModelConfigPathForRoot(root)));
    Program program({testenv::BinDir() + "/Qm48V3"}, root + "/program.out");
    const std::string log = root + "/SYSTEM/ERLOGS/Qm48V3.Log";
    const std::string note = std::string("LOCKS APART FROM OTHER COPIES (name prefix \"") +
                             std::getenv("QM48_NAME_PREFIX") + "\", lock base " + std::getenv("QM48_TEST_LOCK_BASE") +
                             "): a copy started without the same setting is neither refused nor kept off the cards";
    EXPECT_TRUE(WaitFor(20000, [&] { return support::ReadFile(log).find(note) != std::string::npos; }))
        << support::ReadFile(log);
    EXPECT_EQ(program.Exit(20000, SIGTERM), 0);
}

}  // namespace
