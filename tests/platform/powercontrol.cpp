/*
 * Tests that SystemPowerControl asks for a power-off or restart only when a file (not a folder)
 * named AllowPowerOff.txt sits in its root folder, and that winoffclass sets IsNt only for the
 * exact OS value "Windows_NT" and hands both calls to the current power control. Each test's log
 * lines go through SetPowerLog into one static list, which SetUp clears and TearDown unhooks. The
 * spawn stub records each argv instead of starting a process, so the tests can compare the exact
 * systemctl commands. The fixture needs QM48_TEST_ROOT set in the environment.
 */
#include "platform/powercontrol.h"

#include "common/core/winoffclass.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

using platform::RecordingPowerControl;
using platform::SystemPowerControl;

namespace {

// A function-local static, so one list is shared by every test in the process; SetUp empties it so
// lines from an earlier test never reach a later comparison.
std::vector<std::string>& LogLines()
{
    static std::vector<std::string> lines;
    return lines;
}

// Has the shape of the log hook; the second argument is ignored because the tests compare only the
// text.
void CaptureLog(const std::string& line, int32_t)
{
    LogLines().push_back(line);
}

class PowerTest : public ::testing::Test {
protected:
    // The log is hooked before the test body builds its SystemPowerControl, so every line that
    // object writes is captured. QM48_TEST_ROOT must be set, because getenv's result goes straight
    // into std::string with no check. mkdir's result is ignored, so a folder that already exists
    // is simply reused.
    void SetUp() override
    {
        LogLines().clear();
        platform::SetPowerLog(&CaptureLog);
        // A folder of its own, never the current root, so no marker can ever sit beside a run.
        folder = std::string(std::getenv("QM48_TEST_ROOT")) + "/powerroot";
        ::mkdir(folder.c_str(), 0700);
    }
    // Undoes the hook from SetUp, so the capture function is no longer set once the test ends.
    void TearDown() override { platform::SetPowerLog(nullptr); }

    // The spawn seam: records what would have been started, starts nothing.
    platform::PowerSpawnFunction Stub()
    {
        // Returning true stands for a spawn that worked, so with the marker present PowerOff and
        // Restart report success.
        return [this](const std::vector<std::string>& argv) {
            spawned.push_back(argv);
            return true;
        };
    }
    std::string folder;
    std::vector<std::vector<std::string>> spawned;
};

}  // namespace

// With no marker, both calls return false, nothing is spawned, and each call writes one line that
// names the missing marker.
TEST_F(PowerTest, WithoutMarkerOnlyLogs)
{
    SystemPowerControl power(folder, Stub());
    EXPECT_FALSE(power.PowerOff());
    EXPECT_FALSE(power.Restart());
    EXPECT_TRUE(spawned.empty());
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "POWER OFF NOT CARRIED OUT: no AllowPowerOff.txt in the root folder",
                              "RESTART NOT CARRIED OUT: no AllowPowerOff.txt in the root folder"}));
}

// The argv is compared element by element in call order, so any extra argument or a different
// command fails the test.
TEST_F(PowerTest, MarkerMakesTheFixedSystemctlRequest)
{
    std::ofstream(folder + "/AllowPowerOff.txt") << "yes\n";
    SystemPowerControl power(folder, Stub());
    EXPECT_TRUE(power.PowerOff());
    EXPECT_TRUE(power.Restart());
    EXPECT_EQ(spawned, (std::vector<std::vector<std::string>>{{"systemctl", "poweroff"}, {"systemctl", "reboot"}}));
}

// A folder that carries the marker's name does not allow power-off, and nothing is spawned.
TEST_F(PowerTest, MarkerThatIsAFolderDoesNotCount)
{
    ::mkdir((folder + "/AllowPowerOff.txt").c_str(), 0700);
    SystemPowerControl power(folder, Stub());
    EXPECT_FALSE(power.PowerOff());
    EXPECT_TRUE(spawned.empty());
}

// The seam returns false here, so the request fails: PowerOff returns false, and the last log line
// names the command that was attempted.
TEST_F(PowerTest, FailedRequestIsLoggedAndReported)
{
    std::ofstream(folder + "/AllowPowerOff.txt") << "yes\n";
    SystemPowerControl power(folder, [](const std::vector<std::string>&) { return false; });
    EXPECT_FALSE(power.PowerOff());
    ASSERT_FALSE(LogLines().empty());
    EXPECT_EQ(LogLines().back(), "POWER OFF FAILED: systemctl poweroff");
}

// IsNt is non-zero only for the exact spelling: a different case, a trailing space, an empty value
// and an unset variable all give zero.
TEST(Winoff, IsNtOnlyForExactValue)
{
    struct Case {
        const char* value;  // nullptr: unset
        bool nt;
    };
    const Case cases[] = {{"Windows_NT", true}, {"windows_nt", false}, {"Windows_NT ", false}, {"", false}, {nullptr, false}};
    for (const Case& c : cases) {
        // Each winoffclass is built after the variable is set, so each case sees its own value;
        // the last argument of setenv lets it overwrite the value from the previous case.
        if (c.value)
            ::setenv("OS", c.value, 1);
        else
            ::unsetenv("OS");
        // The value is streamed out on failure, with "(unset)" for the null case, so a failing row
        // can be identified.
        EXPECT_EQ(winoffclass().IsNt != 0, c.nt) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("OS");
}

// For both OS values, ShutDownWindows and RestartWindows reach the fake, so the requests do not
// depend on IsNt.
TEST(Winoff, DrivesTheCurrentPowerControl)
{
    RecordingPowerControl fake;
    platform::SetCurrentPowerControl(&fake);
    for (const char* os : {"Windows_NT", "Linux"}) {
        ::setenv("OS", os, 1);
        winoffclass off;
        off.ShutDownWindows();
        off.RestartWindows();
    }
    // The current control is cleared before the assertions, while fake is still in scope, so no
    // pointer to it is left set.
    platform::SetCurrentPowerControl(nullptr);
    ::unsetenv("OS");
    using R = RecordingPowerControl::Request;
    // Four requests are expected, one PowerOff and one Restart for each OS value, in the order
    // they were made.
    EXPECT_EQ(fake.Requests(), (std::vector<R>{R::PowerOff, R::Restart, R::PowerOff, R::Restart}));
}
