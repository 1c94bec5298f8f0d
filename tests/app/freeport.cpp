// The ports the tests hand to the programs they start: never one an outgoing connect can take
// (outside the kernel's ephemeral range), nothing listening on it, and reserved for the life of
// the process that took it, against itself and against every other test process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "support/childprocess.h"
#include "support/tcpclientloop.h"
#include "support/testenv.h"

namespace {

// The lock file of a port, as every copy of the suite on the machine shares it.
std::string LockOf(uint16_t port) { return "/tmp/qm48-test-ports/" + std::to_string(port); }

// True when this open of the port's lock file could take the lock, i.e. nobody holds it.
bool Unheld(uint16_t port)
{
    const int fd = ::open(LockOf(port).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return taken;
}

TEST(TestPorts, AreOutsideTheEphemeralRangeAndFreeToListenOn)
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int first = 0;
    int last = 0;
    ASSERT_TRUE(range >> first >> last);
    std::set<uint16_t> seen;
    for (int i = 0; i < 20; ++i) {
        const uint16_t port = tcploop::FreePort();
        ASSERT_NE(port, 0);
        EXPECT_TRUE(port < first || port > last) << port << " in " << first << "-" << last;
        EXPECT_TRUE(seen.insert(port).second) << port << " handed out twice";
        // What the program does with it: listen on every address.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port;
        EXPECT_EQ(::listen(fd, 1), 0) << port;
        ::close(fd);
    }
}

// A second process (a second copy of the suite) never gets a port this one holds, and a port is
// free again once the process that held it has ended.
TEST(TestPorts, AreHeldAgainstOtherProcessesUntilTheHolderEnds)
{
    const uint16_t mine = tcploop::FreePort();
    ASSERT_NE(mine, 0);
    EXPECT_FALSE(Unheld(mine));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const support::ChildProcess child(::fork());
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        // Ten of its own, and none of them ours; ours stays locked against a fresh open here too.
        bool ok = !Unheld(mine);
        uint16_t theirs = 0;
        for (int i = 0; i < 10; ++i) {
            theirs = tcploop::FreePort();
            ok = ok && theirs != 0 && theirs != mine;
        }
        ok = ok && ::write(fds[1], &theirs, sizeof theirs) == sizeof theirs;
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    uint16_t theirs = 0;
    EXPECT_EQ(::read(fds[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_NE(theirs, 0);
    EXPECT_TRUE(Unheld(theirs)) << theirs << " still held after its process ended";
}

// The shared folder lies in /tmp, where another user may plant links: neither a link in the
// folder's place nor links in the locks' places are followed, and nothing they point to has
// its mode changed or is locked.
TEST(TestPorts, LinksPlantedForTheFolderOrItsLocksAreNotFollowed)
{
    const std::string root = testenv::Root();
    const std::string target = root + "/private";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    const std::string linkedFolder = root + "/linked-ports";
    ASSERT_EQ(::symlink(target.c_str(), linkedFolder.c_str()), 0);
    EXPECT_EQ(support::FreePortIn(linkedFolder.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "the link's target had its mode changed";
    EXPECT_EQ(::rmdir(target.c_str()), 0) << "a lock was made in the link's target";

    // Every lock of the folder planted as a link to one file elsewhere.
    const std::string folder = root + "/ports";
    ASSERT_EQ(::mkdir(folder.c_str(), 01777), 0);
    const std::string elsewhere = root + "/elsewhere";
    ASSERT_EQ(::close(::open(elsewhere.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
    for (int port = 20000; port <= 65535; ++port)
        ASSERT_EQ(::symlink(elsewhere.c_str(), (folder + "/" + std::to_string(port)).c_str()), 0);
    EXPECT_EQ(support::FreePortIn(folder.c_str()), 0);
    const int fd = ::open(elsewhere.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the file a link points to was locked";
    ::close(fd);
}

}  // namespace
