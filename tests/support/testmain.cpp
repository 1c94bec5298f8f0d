// main() of every test program. Before any test runs, the process-wide priority, power and
// tone instances are replaced by recording fakes, so no test (nor code it reaches by accident)
// can renice or pin the test runner, power off the machine or make a sound. A test that needs
// its own fake sets it and puts these back afterwards.
#include "platform/powercontrol.h"
#include "platform/process.h"
#include "platform/tonesink.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Leaked: threads a test leaves behind may still reach them while the process exits.
    platform::SetCurrentPriorityControl(new platform::FakePriorityControl);
    platform::SetCurrentPowerControl(new platform::RecordingPowerControl);
    platform::SetCurrentToneSink(new platform::RecordingToneSink);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
