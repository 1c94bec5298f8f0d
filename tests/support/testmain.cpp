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
    // Never freed (threads a test leaves behind may still reach them while the process exits),
    // but kept reachable from here so the leak checker does not count them when a test swaps
    // in a fake of its own.
    static platform::FakePriorityControl* const priority = new platform::FakePriorityControl;
    static platform::RecordingPowerControl* const power = new platform::RecordingPowerControl;
    static platform::RecordingToneSink* const tones = new platform::RecordingToneSink;
    platform::SetCurrentPriorityControl(priority);
    platform::SetCurrentPowerControl(power);
    platform::SetCurrentToneSink(tones);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
