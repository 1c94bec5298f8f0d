// The TestQm48TcpClient program itself: one instance per machine, and a stop by signal closes
// it as the window's close does (settings file written, log ended). Offscreen.
#include "platform/process.h"
#include "support/childprocess.h"
#include "support/readfile.h"
#include "support/testenv.h"
#include "support/waitfor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using support::ReadFile;

TEST(TestClientProgram, RunsOnceAndASignalClosesItWithItsSettingsSaved)
{
    const std::string root = testenv::Root();
    const std::string program = testenv::BinDir() + "/TestQm48TcpClient";
    support::ChildProcess first(platform::StartProcess({program}, false));
    ASSERT_GT(first, 0);
    // Logged once it holds its instance lock and its signal handler is in place; a signal from
    // then on is read by the event loop, which runs once the window is up.
    const std::string log = root + "/TestQm48V3Client.Log";
    ASSERT_TRUE(support::WaitFor(20000, [&] { return ReadFile(log).find("PROGRAM START") != std::string::npos; }));

    support::ChildProcess second(platform::StartProcess({program}, false));
    ASSERT_GT(second, 0);
    EXPECT_EQ(second.WaitExit(20000), 1);

    EXPECT_EQ(first.Terminate(20000), 0);
    EXPECT_EQ(ReadFile(root + "/TestQm48V3Cfg.cfg"),
              "[TCP INFO]\r\nServerIpAddress=192.168.1.100\r\nServerIpPort=13000\r\n");
    EXPECT_NE(ReadFile(log).find("PROGRAM END"), std::string::npos) << ReadFile(log);
    // Started with the test's name prefix: its locks are apart from other copies', and it says
    // so in its own terms (it has no cards).
    const std::string note = ReadFile(log);
    const size_t at = note.find(std::string("LOCKS APART FROM OTHER COPIES (name prefix \"") +
                                std::getenv("QM48_NAME_PREFIX") + "\"");
    ASSERT_NE(at, std::string::npos) << note;
    const std::string line = note.substr(at, note.find_first_of("\r\n", at) - at);
    EXPECT_THAT(line, ::testing::EndsWith("): a copy started without the same setting is not refused")) << line;
}

}  // namespace
