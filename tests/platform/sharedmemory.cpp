/*
 * Tests the SharedMemory wrapper for POSIX shared-memory objects. They check that names take the
 * environment prefix, that Open never creates, that Create makes a private, correctly sized object
 * visible through every mapping and replaces an older one, and that Open refuses objects that are
 * too small or owned by someone else.
 */
#include "platform/sharedmemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::SharedMemory;
using R = SharedMemory::Result;

namespace {

// The destructor removes the named object when the test's scope ends, even after a failed ASSERT
// returns early, so no object outlives a run.
struct Removed {
    std::string name;
    ~Removed() { SharedMemory::Remove(name); }
};

}  // namespace

TEST(SharedMemory, NameKeepsBlanksAndTakesThePrefix)
{
    // The prefix comes from the environment, and the test fails outright if it is unset.
    const char* prefix = std::getenv("QM48_NAME_PREFIX");
    ASSERT_NE(prefix, nullptr);
    EXPECT_EQ(SharedMemory::ObjectName("Client 11 Process"), std::string("/") + prefix + "Client 11 Process");
    // A '/' inside the logical text must not make a second path level.
    EXPECT_EQ(SharedMemory::ObjectName("a/b").find('/', 1), std::string::npos);
}

TEST(SharedMemory, OpenNeverCreates)
{
    SharedMemory m;
    EXPECT_EQ(m.Open("never made", 1), R::Missing);
    EXPECT_FALSE(m.IsOpen());
    EXPECT_EQ(m.Open("never made", 1), R::Missing) << "the failed open must not have left an object";
}

TEST(SharedMemory, CreatedObjectIsPrivateAndSharedBetweenMappings)
{
    Removed guard{"area one"};
    SharedMemory server;
    ASSERT_EQ(server.Create("area one", 19), R::Ok);
    ASSERT_TRUE(server.Map());

    int fd = ::shm_open(SharedMemory::ObjectName("area one").c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    // Masked to 0777, the mode must be owner read/write only, and the size must be exactly the 19
    // bytes requested.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 19);

    SharedMemory client;
    ASSERT_EQ(client.Open("area one", 19), R::Ok);
    ASSERT_TRUE(client.Map());
    EXPECT_EQ(client.Size(), 19u);
    // A byte written at index 18 through the server's mapping must show through the client's
    // mapping.
    server.Data()[18] = 0xA5;
    EXPECT_EQ(client.Data()[18], 0xA5);
    EXPECT_TRUE(client.Unmap());
    EXPECT_FALSE(client.IsMapped());
}

TEST(SharedMemory, CreateReplacesAStaleObject)
{
    Removed guard{"stale"};
    SharedMemory first;
    ASSERT_EQ(first.Create("stale", 8), R::Ok);
    ASSERT_TRUE(first.Map());
    first.Data()[0] = 7;
    SharedMemory second;
    ASSERT_EQ(second.Create("stale", 16), R::Ok);
    ASSERT_TRUE(second.Map());
    // Byte 0 reads 0, not the 7 written before, so the second Create made a fresh 16-byte object.
    EXPECT_EQ(second.Data()[0], 0);
    EXPECT_EQ(second.Size(), 16u);
}

TEST(SharedMemory, RefusesTooSmallObject)
{
    Removed guard{"small"};
    SharedMemory server;
    ASSERT_EQ(server.Create("small", 100), R::Ok);
    SharedMemory client;
    // Asking for 101 bytes of a 100-byte object fails and leaves the client closed, so Map also
    // fails.
    EXPECT_EQ(client.Open("small", 101), R::TooSmall);
    EXPECT_FALSE(client.IsOpen());
    EXPECT_FALSE(client.Map());
}

TEST(SharedMemory, RefusesObjectOfAnotherUser)
{
    // Only root can give the object to another user id with fchown.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give an object to another user";
    Removed guard{"foreign"};
    SharedMemory server;
    ASSERT_EQ(server.Create("foreign", 64), R::Ok);
    int fd = ::shm_open(SharedMemory::ObjectName("foreign").c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    ::close(fd);
    SharedMemory client;
    EXPECT_EQ(client.Open("foreign", 64), R::WrongOwner);
    EXPECT_FALSE(client.IsOpen());
}
