// The built flasher under a real X server and window manager, driven from the keyboard as an
// operator would (xdotool): two cards ticked, "Flash DSP" pressed, and a SIGTERM (a session's
// end, a service stop) in the middle of card 1's flash. Card 1 is flashed whole, card 3 is never
// started, stderr and the log name the card left, and the program ends by itself with its
// clean-up. The test starts its own Xvfb (on a display the server chooses) and openbox and ends
// both by their ids; where they cannot start, the case skips and says why.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/core/inifile.h"
#include "sim/modelconfig.h"
#include "support/childprocess.h"
#include "support/readfile.h"
#include "support/spawn.h"
#include "support/testenv.h"
#include "support/waitfor.h"

namespace {

using support::ReadFile;
using support::RunCommand;
using support::Spawn;

// Xvfb and openbox for the programs this test starts.
class ManagedDisplay : public testing::Environment {
public:
    void SetUp() override { skipReason = Start(); }
    void TearDown() override
    {
        openbox_.Terminate();
        xvfb_.Terminate();
    }
    std::string skipReason;

private:
    std::string Start()
    {
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "wmctrl"})
            if (!RunCommand(std::string("command -v ") + tool))
                return std::string(tool) + " is not installed (scripts/setup.sh installs it)";
        int fds[2];
        if (::pipe(fds) != 0)
            return "no pipe for Xvfb's display number";
        xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten",
                       "tcp"},
                      fds[1]);
        ::close(fds[1]);
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&pfd, 1, 30000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (xvfb_ <= 0 || number.empty())
            return "Xvfb could not start a display server";
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        openbox_ = Spawn({"openbox"});
        if (!support::WaitFor(30000, [] { return RunCommand("wmctrl -m").has_value(); }))
            return "openbox did not come up";
        return {};
    }

    support::ChildProcess xvfb_;
    support::ChildProcess openbox_;
};

ManagedDisplay* const Display = static_cast<ManagedDisplay*>(testing::AddGlobalTestEnvironment(new ManagedDisplay));

TEST(FlasherProgramEnd, ASigtermDuringAFlashFinishesTheCardAndNamesTheCardLeft)
{
    if (!Display->skipReason.empty())
        GTEST_SKIP() << Display->skipReason;
    const std::string root = testenv::Root();
    const std::string cfg = sim::ModelConfigPathForRoot(root);
    ASSERT_TRUE(sim::CreateDefaultModelConfig(cfg));
    ASSERT_TRUE(IniWriteString(cfg, "Model", "Boards", "3"));
    // Each card's wait long enough for the signal to come inside it, whatever the machine's load.
    ASSERT_TRUE(IniWriteString(cfg, "Model", "FlashWaitStepMs", "100"));
    const auto capture = [&](int b) { return root + "/capture" + std::to_string(b) + ".bin"; };
    for (int b = 0; b < 3; ++b)
        ASSERT_TRUE(IniWriteString(cfg, "Board" + std::to_string(b), "DspCaptureFile", capture(b)));
    std::string image = "HEADER DSPDATE=20140102 ";
    for (int i = 0; i < 401; ++i)
        image += static_cast<char>((i * 29 + 5) & 0xFF);
    const std::string imagePath = root + "/end.bin";
    std::ofstream(imagePath, std::ios::binary) << image;
    std::ofstream(root + "/Qm48V3DspFlash.48Dsp", std::ios::binary)
        << "[Main Area]\r\nMainScreenPosX=20\r\nMainScreenPosY=40\r\nDspFlashFn=" << imagePath << "\r\n";

    const std::string out = root + "/flasher.out";
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    support::ChildProcess flasher = support::StartChild({testenv::BinDir() + "/Qm48V3_DspFlasher"}, fd);
    ::close(fd);
    const pid_t pid = flasher.Pid();
    ASSERT_GT(pid, 0);
    const std::string log = root + "/Qm48V3DspFlash.Log";
    std::string window;
    ASSERT_TRUE(support::WaitFor(60000, [&] {
        const auto found = RunCommand("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name Qm48V3DspFlash");
        if (found && !found->empty())
            window = found->substr(0, found->find('\n'));
        return !window.empty() && ReadFile(log).find("---- Creating Card Class") != std::string::npos;
    })) << ReadFile(out);
    // Focus starts on card 1's box: tick it, pass card 2's, tick card 3's, then the button that
    // the ticks brought up.
    ASSERT_TRUE(RunCommand("xdotool windowactivate --sync " + window));
    for (const char* key : {"space", "Tab", "Tab", "space", "Tab", "space"})
        ASSERT_TRUE(RunCommand(std::string("xdotool key --window ") + window + " " + key));
    ASSERT_TRUE(support::WaitFor(30000, [&] { return !ReadFile(capture(0)).empty(); }))
        << "no flash of card 1 began\n" << ReadFile(log);
    // Card 1's image is in the card; its wait runs.
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    EXPECT_EQ(flasher.WaitExit(60000), 0);
    std::printf("from the signal to the end: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - signalled)
                                           .count()));
    EXPECT_EQ(ReadFile(capture(0)), image + std::string(1, '\0')) << "card 1 was flashed whole";
    EXPECT_FALSE(std::ifstream(capture(2)).good()) << "card 3 was started";
    const std::string said = ReadFile(out);
    EXPECT_NE(said.find("DSP FLASH RUN ENDED, THE PROGRAM IS ENDING: not flashed: card 3\n"), std::string::npos)
        << said;
    const std::string text = ReadFile(log);
    const size_t signal = text.find("Signal 15 received");
    const size_t flashed = text.find("Flashed the DSP of card 1");
    ASSERT_NE(signal, std::string::npos) << text;
    EXPECT_LT(signal, flashed) << text;
    EXPECT_NE(text.find("DSP FLASH RUN ENDED, THE PROGRAM IS ENDING: not flashed: card 3", flashed), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Flashing the DSP of card 3"), std::string::npos) << text;
    EXPECT_NE(text.find("PROGRAM END"), std::string::npos) << text;
}

}  // namespace
