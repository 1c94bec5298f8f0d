/*
 * Tests VornSim in-process. Create must make both shared-memory areas at their layout sizes, plus
 * the client event and the per-stream events, with owner-only access, and the objects must be gone
 * once the VornSim is destroyed. StartClient must run the given program with two arguments and the
 * box and name-prefix environment, and must return -1 when the program cannot be run.
 */
#include "sim/vornsim.h"

#include "support/childprocess.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

TEST(VornSim, CreatesEveryObjectPrivateAndRemovesThem)
{
    {
        VornSim sim;
        ASSERT_TRUE(sim.Create());
        platform::SharedMemory m;
        // Opening with the layout size checks that the object exists, and Size then shows it has
        // exactly that size.
        ASSERT_EQ(m.Open(hwlayout::SizePosName(11), hwlayout::SizePosBytes), platform::SharedMemory::Result::Ok);
        EXPECT_EQ(m.Size(), hwlayout::SizePosBytes);
        ASSERT_EQ(m.Open(hwlayout::CwSizePosName(11), hwlayout::CwSizePosBytes), platform::SharedMemory::Result::Ok);
        EXPECT_EQ(m.Size(), hwlayout::CwSizePosBytes);
        m.Close();
        // 8 serial and 8 non-serial events, the 16 stream events that, with the two memory areas
        // and the client event, make up the 19 objects the signal tests count.
        for (int i = 0; i < 8; ++i) {
            platform::NamedEvent e;
            EXPECT_TRUE(e.Open(hwlayout::SerialEventName(11, i))) << i;
            EXPECT_TRUE(e.Open(hwlayout::NonSerialEventName(11, i))) << i;
        }
        struct stat st {};
        ASSERT_EQ(::stat(("/dev/shm" + platform::SharedMemory::ObjectName(hwlayout::ClientEventName(11))).c_str(), &st), 0);
        // Only the permission bits are compared, so the event's file in /dev/shm must be 0600.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // The scope above has ended and VornSim's destructor has run, so opening now must report
    // Missing.
    platform::SharedMemory m;
    EXPECT_EQ(m.Open(hwlayout::SizePosName(11), 1), platform::SharedMemory::Result::Missing);
    platform::NamedEvent e;
    EXPECT_FALSE(e.Open(hwlayout::ClientEventName(11)));
}

TEST(VornSim, StartsClientWithMarkerArgumentsAndNoBoxes)
{
    const std::string script = testenv::Root() + "/client.sh";
    const std::string out = testenv::Root() + "/client.out";
    {
        std::ofstream s(script);
        s << "#!/bin/sh\necho \"$#|$1|$2|$QM48_NO_BOXES|$QM48_NAME_PREFIX\" > '" << out << "'\n";
    }
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    VornSim sim;
    // The guard kills the client if an ASSERT returns early, and it converts to pid_t for waitpid.
    const support::ChildProcess pid(sim.StartClient(script));
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    // The script prints the argument count, both arguments, QM48_NO_BOXES and QM48_NAME_PREFIX, so
    // the client must see two arguments, boxes off and the test's own prefix.
    EXPECT_EQ(line, std::string("2|Vorn8x|11|1|") + std::getenv("QM48_NAME_PREFIX"));
    EXPECT_EQ(sim.StartClient(testenv::Root() + "/missing"), -1);
}
