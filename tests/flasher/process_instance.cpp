// The built program: a second copy is refused (the "RUN FAIL" box, not shown with boxes off, and
// its text on stderr) and ends at once with exit code 1, before it touches the cards.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/namedmutex.h"
#include "support/testenv.h"

namespace {

TEST(FlasherProcess, ASecondCopyIsRefusedAndEnds)
{
    ASSERT_TRUE(platform::AcquireSingleInstance("Protect_Qm48V3DspFlash"));   // the first copy
    const std::string command = testenv::BinDir() + "/Qm48V3_DspFlasher 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, out) != nullptr)
        text += buf;
    const int status = ::pclose(out);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(text.find("ALREADY HAVE THE PROGRAM RUNNING.  KILL IT FIRST!"), std::string::npos) << text;
}

}  // namespace
