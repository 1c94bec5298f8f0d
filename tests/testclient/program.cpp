// The TestQm48TcpClient program itself: one instance per machine, and a stop by signal closes
// it as the window's close does (settings file written, log ended). Offscreen.
#include "platform/process.h"
#include "support/testenv.h"
#include "support/childexit.h"
#include "support/readfile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

using support::ReadFile;

using support::WaitExit;

TEST(TestClientProgram, RunsOnceAndASignalClosesItWithItsSettingsSaved)
{
    const std::string root = testenv::Root();
    const std::string program = testenv::BinDir() + "/TestQm48TcpClient";
    const pid_t first = platform::StartProcess({program}, false);
    ASSERT_GT(first, 0);
    const std::string log = root + "/TestQm48V3Client.Log";
    for (int i = 0; i < 200 && ReadFile(log).find("PROGRAM START") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(log));

    const pid_t second = platform::StartProcess({program}, false);
    ASSERT_GT(second, 0);
    EXPECT_EQ(WaitExit(second, 20000), 1);

    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the window is up
    ::kill(first, SIGTERM);
    EXPECT_EQ(WaitExit(first, 20000), 0);
    EXPECT_EQ(ReadFile(root + "/TestQm48V3Cfg.cfg"),
              "[TCP INFO]\r\nServerIpAddress=192.168.1.100\r\nServerIpPort=13000\r\n");
    EXPECT_NE(ReadFile(log).find("PROGRAM END"), std::string::npos) << ReadFile(log);
}

}  // namespace
