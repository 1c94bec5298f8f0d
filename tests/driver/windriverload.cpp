// DriverTools/WindriverLoad.sh, run against a temporary folder in place of the udev rules folder.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "support/childprocess.h"
#include "support/testenv.h"
#include "support/readfile.h"

extern char** environ;

namespace {

// Runs the script by argv, as the library does; returns its exit status.
int RunScript(const std::vector<std::string>& args)
{
    // Runs the script from the source tree through /bin/sh, so it need not be executable.
    const std::string script = testenv::SourceDir() + "/DriverTools/WindriverLoad.sh";
    std::vector<std::string> all = {"/bin/sh", script};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers point into the strings of all, which must stay alive and unchanged until
    // posix_spawn returns.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // A spawn failure returns -1, the same as a WaitExit result of 128 or more.
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    const int code = support::ChildProcess(pid).WaitExit(60000);
    return code >= 128 ? -1 : code;
}

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        // Every name except . and .. is returned. A folder that cannot be opened gives an empty
        // list.
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.emplace_back(e->d_name);
        closedir(d);
    }
    return out;
}

using support::ReadFile;

class RulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = testenv::Root() + "/rules.d";
        // Removes any folder left by an earlier test and recreates it empty, so entry checks start
        // from nothing.
        std::system(("rm -rf '" + Dir + "'").c_str());
        ASSERT_EQ(mkdir(Dir.c_str(), 0755), 0);
    }
    std::string Dir;
};

TEST_F(RulesTest, InstallsOneRuleForTheCardsIdsAndGroup)
{
    ASSERT_EQ(RunScript({Dir, "operators"}), 0);
    ASSERT_EQ(RunScript({Dir, "operators"}), 0);  // a second run replaces, never appends
    ASSERT_EQ(Entries(Dir), std::vector<std::string>{"99-qm48p3-cards.rules"});
    const std::string path = Dir + "/99-qm48p3-cards.rules";
    const std::string rule = ReadFile(path);
    for (const char* part : {"SUBSYSTEM==\"pci\"", "ATTR{vendor}==\"0x10b5\"", "ATTR{device}==\"0x9056\"",
                             "ATTR{subsystem_vendor}==\"0xb00b\"", "ATTR{subsystem_device}==\"0x0273\"",
                             "chgrp operators /sys%p/config /sys%p/resource[0-5]", "chmod g+rw"})
        EXPECT_NE(rule.find(part), std::string::npos) << part;
    // Only lines that are neither empty nor start with '#' count as rules, and exactly one is
    // expected.
    size_t ruleLines = 0;
    std::istringstream lines(rule);
    for (std::string l; std::getline(lines, l);)
        if (!l.empty() && l[0] != '#') ++ruleLines;
    EXPECT_EQ(ruleLines, 1u);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only permission bits are compared: owner read-write, everyone else read-only.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(RulesTest, FolderAndGroupFromTheEnvironment)
{
    setenv("QM48_UDEV_RULES_DIR", Dir.c_str(), 1);
    setenv("QM48_CARD_GROUP", "rx_ops", 1);
    // With no arguments, the folder and group come from the two variables.
    EXPECT_EQ(RunScript({}), 0);
    // Unset right away so that later tests see the defaults.
    unsetenv("QM48_UDEV_RULES_DIR");
    unsetenv("QM48_CARD_GROUP");
    EXPECT_NE(ReadFile(Dir + "/99-qm48p3-cards.rules").find("chgrp rx_ops "), std::string::npos);
}

TEST_F(RulesTest, RefusesUnsafeGroupsAndMissingFolders)
{
    for (const char* group : {"a;reboot", "$(id)", "-x", "x y", "a'b"})
        EXPECT_EQ(RunScript({Dir, group}), 2) << group;
    EXPECT_TRUE(Entries(Dir).empty());
    // A folder that does not exist exits with 3.
    EXPECT_EQ(RunScript({Dir + "/missing", "qm48"}), 3);
}

}  // namespace
