// The real Qm48V3 on the card model asked over remote control to power the host off or to
// restart it, in a root without AllowPowerOff.txt (so the system's power control only logs):
// the program shuts down, and the log it leaves says the request was not carried out.
#include "support/readfile.h"
#include "support/testenv.h"
#include "support/tcpclientloop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(Qm48V3PowerRequest, TheRefusalIsInTheLogAfterTheProgramEnded)
{
    const struct {
        const char* request;
        const char* received;
        const char* outcome;
    } cases[] = {
        {"WIN1=0", "Received Message to Shut Down Windows",
         "POWER OFF NOT CARRIED OUT: no AllowPowerOff.txt in the root folder"},
        {"WIN1=1", "Received Message to Restart Windows",
         "RESTART NOT CARRIED OUT: no AllowPowerOff.txt in the root folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string root = testenv::Root() + "/" + c.request;
        ASSERT_TRUE(std::filesystem::create_directory(root));
        ASSERT_EQ(::chdir(root.c_str()), 0);
        ASSERT_FALSE(std::filesystem::exists(root + "/AllowPowerOff.txt"));
        const uint16_t port = tcploop::FreePort();
        tcploop::Qm48V3WithRemote program;
        ASSERT_TRUE(program.Start(testenv::BinDir() + "/Qm48V3", root, port, "127.0.0.1"));
        int fd = -1;
        ASSERT_TRUE(tcploop::WaitFor(10000, [&] { return (fd = tcploop::Connect(port)) >= 0; }));
        ASSERT_TRUE(tcploop::SendAll(fd, c.request));
        std::string reply;
        EXPECT_TRUE(tcploop::ReadTo(fd, reply, 1));
        EXPECT_EQ(reply, "\x06");
        int status = 0;
        const bool ended = tcploop::WaitFor(20000, [&] { return ::waitpid(program.pid, &status, WNOHANG) == program.pid; });
        ::close(fd);
        ASSERT_TRUE(ended) << "the program did not shut down";
        program.pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        const std::string log = support::ReadFile(root + "/SYSTEM/ERLOGS/Qm48V3.Log");
        const size_t received = log.find(c.received);
        const size_t outcome = log.find(c.outcome);
        const size_t end = log.find("PROGRAM END");
        ASSERT_NE(outcome, std::string::npos) << log;
        EXPECT_LT(received, outcome);
        EXPECT_NE(end, std::string::npos);
        EXPECT_LT(outcome, end);
    }
}

}  // namespace
