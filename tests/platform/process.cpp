// Detached start: the program runs in the folder given, the caller's own folder stays, nothing
// is left for the caller to reap, and a start that cannot happen is reported as failed.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/testenv.h"

namespace {

std::string Cwd()
{
    char buf[4096];
    return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

// The file's whole text once a line has arrived in it (waits up to 5 s for the started program).
std::string WaitForLine(const std::string& path)
{
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find('\n') != std::string::npos)
            return text.str();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

TEST(StartDetached, RunsTheProgramInItsFolderAndLeavesNothingToReap)
{
    const std::string folder = testenv::Root() + "/detached";
    ::mkdir(folder.c_str(), 0700);
    std::ofstream(folder + "/where.sh") << "pwd > where.txt\n";
    const std::string before = Cwd();

    int error = -1;
    ASSERT_TRUE(platform::StartDetached({"/bin/sh", folder + "/where.sh"}, folder, &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(Cwd(), before);

    char real[4096];
    ASSERT_NE(::realpath(folder.c_str(), real), nullptr);
    EXPECT_EQ(WaitForLine(folder + "/where.txt"), std::string(real) + "\n");
    // The middle process was reaped by the start and the program is not our child.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(StartDetached, AStartThatCannotHappenFails)
{
    const std::string folder = testenv::Root() + "/detached-fail";
    ::mkdir(folder.c_str(), 0700);
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string folder;
        int error;
    } cases[] = {
        {"no program", {folder + "/absent"}, folder, ENOENT},
        {"no folder", {"/bin/sh", "-c", "true"}, folder + "/absent", ENOENT},
        {"empty argv", {}, folder, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int error = 0;
        EXPECT_FALSE(platform::StartDetached(c.argv, c.folder, &error));
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

}  // namespace
