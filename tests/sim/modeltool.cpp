// qm48-model, which prepares a root folder for the card model: asked for help it says how it is
// used and creates nothing; an option it does not know is refused, never taken for a folder.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/readfile.h"
#include "support/testenv.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The tool run in the test's root with one argument (a plain word: no shell quoting needed).
ToolRun Model(const std::string& arg)
{
    const std::string root = testenv::Root();
    const std::string command = "cd '" + root + "' && '" + testenv::BinDir() + "/qm48-model' " + arg + " > '" +
                                root + "/out.txt' 2> '" + root + "/err.txt'";
    const int rc = std::system(command.c_str());
    ToolRun run;
    run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    run.out = support::ReadFile(root + "/out.txt");
    run.err = support::ReadFile(root + "/err.txt");
    fs::remove(root + "/out.txt");
    fs::remove(root + "/err.txt");
    return run;
}

// What the root holds besides the tool's output files.
std::vector<std::string> Entries()
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(testenv::Root()))
        names.push_back(e.path().filename().string());
    return names;
}

TEST(ModelTool, HelpAndUnknownOptionsCreateNothingAndAFolderGetsTheModelFile)
{
    struct Case {
        const char* arg;
        int status;
        bool usageOnStdout;
    };
    for (const Case& c : {Case{"--help", 0, true}, Case{"-h", 0, true}, Case{"--root", 2, false}, Case{"-x", 2, false}}) {
        const ToolRun run = Model(c.arg);
        EXPECT_EQ(run.status, c.status) << c.arg;
        const std::string& usage = c.usageOnStdout ? run.out : run.err;
        EXPECT_EQ(usage.rfind("usage: qm48-model [ROOT]\n", 0), 0u) << c.arg << ": '" << usage << "'";
        EXPECT_TRUE(Entries().empty()) << c.arg << " created " << Entries().front();
    }
    const ToolRun run = Model("station");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "station/SYSTEM/HARDWARECONFIGURATION/Qm48P3_Model.cfg\n");
    EXPECT_TRUE(fs::is_regular_file(testenv::Root() + "/station/SYSTEM/HARDWARECONFIGURATION/Qm48P3_Model.cfg"));
}

}  // namespace
