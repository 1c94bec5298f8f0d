// The built program: a second copy is refused (the "RUN FAIL" box, not shown with boxes off, and
// its text on stderr) and ends at once with exit code 1, before it touches the cards.
#include <gtest/gtest.h>

#include <string>

#include "support/childprocess.h"
#include "support/runningcopy.h"
#include "support/testenv.h"

namespace {

TEST(FlasherProcess, ASecondCopyIsRefusedAndEnds)
{
    const support::RunningCopy first("Protect_Qm48V3DspFlash");
    ASSERT_TRUE(first.Holds());
    const support::ProgramRun run = support::RunAndRead({testenv::BinDir() + "/Qm48V3_DspFlasher"}, 20000);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("ALREADY HAVE THE PROGRAM RUNNING.  KILL IT FIRST!"), std::string::npos) << run.output;
}

}  // namespace
