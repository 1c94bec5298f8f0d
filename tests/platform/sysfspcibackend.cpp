// The sysfs PCI backend against a fake devices tree: regular files stand in for vendor, device,
// resource, irq, config and resourceN.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "platform/sysfspcibackend.h"
#include "support/testenv.h"

using namespace platform;

namespace {

// Each test gets a freshly built devices tree under the test environment root. It holds four
// boards, and three of them share vendor 0x10b5 and device 0x9056.
class SysfsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Root = testenv::Root() + "/devices";
        // Removing leftovers first lets the mkdir below succeed on a rerun, and the assert stops
        // the test if the tree cannot be made.
        std::system(("rm -rf '" + Root + "'").c_str());
        ASSERT_EQ(::mkdir(Root.c_str(), 0755), 0);
        // Listed out of bus order on purpose; a board of another device id in between.
        MakeBoard("0000:05:02.0", "0x9056");
        MakeBoard("0000:03:01.0", "0x9054");
        MakeBoard("0001:02:1f.7", "0x9056");
        MakeBoard("0000:03:04.0", "0x9056");
    }
    void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // Byte i holds i & 0xFF, so every read can be checked by its offset alone. For example, four
    // bytes at 44 read little-endian give 0x2F2E2D2C.
    void MakeFile(const std::string& path, size_t size)
    {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i & 0xFF);
        Write(path, bytes);
    }
    void MakeBoard(const std::string& name, const std::string& device)
    {
        const std::string d = Root + "/" + name;
        ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
        Write(d + "/vendor", "0x10b5\n");
        Write(d + "/device", device + "\n");
        Write(d + "/irq", "17\n");
        // Each row gives start, end and flags for one region, and the size is end minus start plus
        // one. Region 0 is 0x200 bytes of memory at 0xF7E00000, region 1 is 0x100 bytes of I/O at
        // 0xE000, and region 3 is 0x100 bytes of memory. All-zero rows are empty regions.
        Write(d + "/resource",
              "0x00000000f7e00000 0x00000000f7e001ff 0x0000000000040200\n"
              "0x000000000000e000 0x000000000000e0ff 0x0000000000040101\n"
              "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
              "0x00000000f7e10000 0x00000000f7e100ff 0x0000000000040200\n"
              "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
              "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
              "0x0000000000000000 0x0000000000000000 0x0000000000000000\n");
        MakeFile(d + "/config", 256);
        // Each resourceN file has exactly its region's size, so an access past a region's end
        // would also run past its file.
        MakeFile(d + "/resource0", 0x200);
        MakeFile(d + "/resource1", 0x100);
        MakeFile(d + "/resource3", 0x100);
    }
    // Reads n bytes at offset straight from the file, without going through the backend, to see
    // what a transfer left behind.
    std::string FileBytes(const std::string& path, size_t offset, size_t n)
    {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::string s(n, '\0');
        in.read(s.data(), static_cast<std::streamsize>(n));
        return s;
    }

    std::string Root;
};

TEST(SysfsNames, EntryNamesRoundTrip)
{
    const struct {
        const char* Name;
        bool Ok;
        PciLocation Where;
    } cases[] = {{"0000:03:04.0", true, {3, 4, 0}},
                 {"0001:02:1f.7", true, {0x102, 0x1F, 7}},
                 {"0000:03:04", false, {}},
                 {"0000:03:20.0", false, {}},
                 {"0000:03:04.8", false, {}},
                 {"..", false, {}}};
    for (const auto& c : cases) {
        PciLocation w{};
        // Parsing folds the domain into the high byte of the bus, so "0001:02:1f.7" gives 0x0001
        // << 8 | 0x02 = 0x102. A name without a function is refused, as are slot 0x20, function 8
        // and "..".
        EXPECT_EQ(SysfsPciBackend::ParseEntryName(c.Name, w), c.Ok) << c.Name;
        if (!c.Ok) continue;
        EXPECT_EQ(w.Bus, c.Where.Bus);
        EXPECT_EQ(w.Slot, c.Where.Slot);
        EXPECT_EQ(w.Function, c.Where.Function);
        // Formatting the parsed location must give back the exact name, including lowercase hex.
        EXPECT_EQ(SysfsPciBackend::EntryName(w), c.Name);
    }
}

TEST_F(SysfsTest, MissingTreeIsAnAbsentDriver)
{
    SysfsPciBackend b(Root + "/nothing");
    // With no tree, OpenDevice returns 0 and DriverVersion fails. With the tree present,
    // DriverVersion succeeds.
    EXPECT_EQ(b.OpenDevice(), 0);
    uint32_t v = 0;
    std::string t;
    EXPECT_FALSE(b.DriverVersion(v, t));
    SysfsPciBackend present(Root);
    EXPECT_TRUE(present.DriverVersion(v, t));
    EXPECT_GE(v, 300u);  // a kernel release: major x 100 + minor
}

TEST_F(SysfsTest, ScanFindsMatchingBoardsInBusOrder)
{
    SysfsPciBackend b(Root);
    const int32_t d = b.OpenDevice();
    ASSERT_NE(d, 0);
    PciScanResult r{};
    // A board counts only if both its vendor and its device match, so 0000:03:01.0, with device
    // 0x9054, is skipped.
    ASSERT_EQ(b.Scan(d, 0x10B5, 0x9056, r), PciStatusOk);
    ASSERT_EQ(r.Count, 3u);
    // Results are ordered by folded bus, then slot: 3, then 5, then 0x102. This holds whatever
    // order the directories were made in.
    EXPECT_EQ(SysfsPciBackend::EntryName(r.Locations[0]), "0000:03:04.0");
    EXPECT_EQ(SysfsPciBackend::EntryName(r.Locations[1]), "0000:05:02.0");
    EXPECT_EQ(SysfsPciBackend::EntryName(r.Locations[2]), "0001:02:1f.7");
    EXPECT_EQ(r.Ids[0].DeviceId, 0x9056u);
    b.CloseDevice(d);
    // Scan refuses a handle once it has been closed.
    EXPECT_EQ(b.Scan(d, 0x10B5, 0x9056, r), PciStatusInvalidHandle);
}

TEST_F(SysfsTest, CardItemsAndConfigReads)
{
    SysfsPciBackend b(Root);
    const int32_t d = b.OpenDevice();
    const PciLocation w{3, 4, 0};
    PciCardItems items{};
    ASSERT_EQ(b.CardInfo(d, w, items), PciStatusOk);
    // CardInfo gives one item per nonempty region in region order, then the interrupt read from
    // irq. Region 2 is empty and gives no item.
    ASSERT_EQ(items.ItemCount, 4u);  // memory 0, I/O 1, memory 3, interrupt
    EXPECT_EQ(items.Items[0].Kind, PciItemMemory);
    EXPECT_EQ(items.Items[0].Value[0], 0xF7E00000u);
    EXPECT_EQ(items.Items[0].Value[1], 0x200u);
    EXPECT_EQ(items.Items[1].Kind, PciItemIo);
    EXPECT_EQ(items.Items[1].Value[0], 0xE000u);
    EXPECT_EQ(items.Items[1].Value[1], 0x100u);
    EXPECT_EQ(items.Items[2].Value[0], 0xF7E10000u);
    EXPECT_EQ(items.Items[3].Kind, PciItemInterrupt);
    EXPECT_EQ(items.Items[3].Value[0], 17u);

    uint32_t v = 0;
    ASSERT_EQ(b.ReadConfig(d, w, 44, 4, v), PciStatusOk);
    EXPECT_EQ(v, 0x2F2E2D2Cu);  // little-endian
    ASSERT_EQ(b.ReadConfig(d, w, 9, 1, v), PciStatusOk);
    EXPECT_EQ(v, 9u);
    // 254 + 4 = 258, which runs past the 256-byte config file.
    EXPECT_NE(b.ReadConfig(d, w, 254, 4, v), PciStatusOk);  // past the end of the file
    // A width of 3 is refused.
    EXPECT_NE(b.ReadConfig(d, w, 0, 3, v), PciStatusOk);
    // Bus 9, slot 9 has no directory in the tree.
    EXPECT_NE(b.ReadConfig(d, {9, 9, 0}, 0, 4, v), PciStatusOk);
}

TEST_F(SysfsTest, TransfersReachTheResourceFiles)
{
    SysfsPciBackend b(Root);
    const int32_t d = b.OpenDevice();
    const PciLocation w{3, 4, 0};
    PciCardItems items{};
    b.CardInfo(d, w, items);
    uint32_t h = 0;
    // A successful registration yields a nonzero handle, which every transfer below uses.
    ASSERT_EQ(b.RegisterCard(d, w, items, h), PciStatusOk);
    ASSERT_NE(h, 0u);
    const std::string dir = Root + "/0000:03:04.0";

    uint32_t v = 0xA5;
    EXPECT_EQ(b.Transfer(d, h, 3, 0x10, false, PciWidth::Byte, v), PciStatusOk);  // memory: mapped
    v = 0xBEEF;
    EXPECT_EQ(b.Transfer(d, h, 1, 0x6E, false, PciWidth::Word, v), PciStatusOk);  // I/O: pwrite
    v = 0;
    EXPECT_EQ(b.Transfer(d, h, 3, 0x10, true, PciWidth::Byte, v), PciStatusOk);
    EXPECT_EQ(v, 0xA5u);
    // Region 0 was never written, so offset 0x20 still holds the fill bytes 20 21 22 23.
    EXPECT_EQ(b.Transfer(d, h, 0, 0x20, true, PciWidth::Dword, v), PciStatusOk);
    EXPECT_EQ(v, 0x23222120u);
    ASSERT_EQ(b.UnregisterCard(d, h), PciStatusOk);
    // The files are read only after UnregisterCard. They must hold byte A5 and the word 0xBEEF
    // stored low byte first.
    EXPECT_EQ(FileBytes(dir + "/resource3", 0x10, 1), "\xA5");
    EXPECT_EQ(FileBytes(dir + "/resource1", 0x6E, 2), "\xEF\xBE");

    // Out of range, misaligned on memory, unknown slot, after unregistering: refused.
    ASSERT_EQ(b.RegisterCard(d, w, items, h), PciStatusOk);
    // Region 3 is 0x100 bytes long, so offset 0x100 is one past its end.
    EXPECT_NE(b.Transfer(d, h, 3, 0x100, true, PciWidth::Byte, v), PciStatusOk);
    // 0xFE + 4 = 0x102, which crosses the end of region 3.
    EXPECT_NE(b.Transfer(d, h, 3, 0xFE, true, PciWidth::Dword, v), PciStatusOk);
    // Offset 0x21 lies inside region 0 but is not aligned to a word.
    EXPECT_NE(b.Transfer(d, h, 0, 0x21, true, PciWidth::Word, v), PciStatusOk);
    // Region 2 is empty.
    EXPECT_NE(b.Transfer(d, h, 2, 0, true, PciWidth::Byte, v), PciStatusOk);
    b.UnregisterCard(d, h);
    // After UnregisterCard, the handle is refused for transfers and for a second unregister.
    EXPECT_NE(b.Transfer(d, h, 3, 0, true, PciWidth::Byte, v), PciStatusOk);
    EXPECT_NE(b.UnregisterCard(d, h), PciStatusOk);
}

TEST_F(SysfsTest, RegistrationFailsWithoutAccessToEveryRange)
{
    SysfsPciBackend b(Root);
    const int32_t d = b.OpenDevice();
    const PciLocation w{5, 2, 0};
    // Registration needs a file for every region, so with resource1 gone it must fail.
    ASSERT_EQ(::unlink((Root + "/0000:05:02.0/resource1").c_str()), 0);  // as without the udev rule
    PciCardItems items{};
    uint32_t h = 77;
    // h starts at 77, so the check shows that a failed registration writes 0 to it.
    EXPECT_NE(b.RegisterCard(d, w, items, h), PciStatusOk);
    EXPECT_EQ(h, 0u);
}

}  // namespace
