// PCI access layer: census, card usability, open/close, configuration reads, slot detection,
// byte access, and the kernel-driver check with its install script.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "driver/core/moxplxgendriverunit.h"
#include "driver/pcibackendchoice.h"
#include "pcitestsupport.h"
#include "platform/sysfspcibackend.h"

using pcitest::Logged;
using pcitest::LoggedText;

namespace {

// A backend with one board whose items and configuration space the test sets directly.
class ScriptedBackend : public platform::PciBackend {
public:
    // Tests fill this configuration space directly and ReadConfig serves reads from it; SetBar
    // writes BARs 0 to 5 at offset 16 + 4*j and slot 6 at offset 48.
    uint8_t Config[256] = {};
    // CardInfo returns these items, but the handle holds its own copy, so a test that changes them
    // must call Refresh before calling into the library.
    platform::PciCardItems Items{};
    // ReadConfig records each request in order, so a test can check which widths the library asked
    // for.
    std::vector<std::pair<uint32_t, uint32_t>> ConfigReads;  // offset, bytes
    int Transfers = 0;

    // The BAR value is copied in host byte order, the same way ReadConfig copies it back out; for
    // example, j = 3 lands at offset 28.
    void SetBar(int j, uint32_t v) { std::memcpy(Config + (j == 6 ? 48 : 16 + 4 * j), &v, 4); }
    void AddItem(uint32_t kind, uint32_t v0, uint32_t v1 = 0, uint32_t v2 = 0, uint32_t v3 = 0)
    {
        // The item is stored at the next free index and ItemCount grows by one; v0 to v3 fill the
        // item's four values and its other fields stay zero.
        Items.Items[Items.ItemCount++] = {kind, 0, {0, 0}, {v0, v1, v2, v3}};
    }

    // 7 is the same handle that SetUp puts into the card handle.
    int32_t OpenDevice() override { return 7; }
    void CloseDevice(int32_t) override {}
    bool DriverVersion(uint32_t& v, std::string& t) override { v = 1; t.clear(); return true; }
    // Every scan reports the same single board at location {1, 2, 0}, whatever the filter
    // arguments are; the memset clears every unused entry.
    int32_t Scan(int32_t, uint32_t, uint32_t, platform::PciScanResult& out) override
    {
        std::memset(&out, 0, sizeof out);
        out.Count = 1;
        out.Ids[0] = {0x10B5, 0x9056};
        out.Locations[0] = {1, 2, 0};
        return 0;
    }
    int32_t CardInfo(int32_t, const platform::PciLocation&, platform::PciCardItems& out) override
    {
        out = Items;
        return 0;
    }
    int32_t RegisterCard(int32_t, const platform::PciLocation&, const platform::PciCardItems&, uint32_t& h) override
    {
        h = 5;
        return 0;
    }
    int32_t UnregisterCard(int32_t, uint32_t) override { return 0; }
    // v is zeroed first, so a 1-, 2- or 3-byte read leaves its upper bytes zero.
    int32_t ReadConfig(int32_t, const platform::PciLocation&, uint32_t off, uint32_t bytes, uint32_t& v) override
    {
        ConfigReads.emplace_back(off, bytes);
        v = 0;
        std::memcpy(&v, Config + off, bytes);
        return 0;
    }
    // Direction and width are ignored: each call counts once and yields 0x5A, so tests count calls
    // rather than check data.
    int32_t Transfer(int32_t, uint32_t, uint32_t, uint32_t, bool, platform::PciWidth, uint32_t& v) override
    {
        ++Transfers;
        v = 0x5A;
        return 0;
    }
    int32_t DisableInterrupt(int32_t, uint32_t, uint32_t) override { return 0; }
};

class ScriptedTest : public ::testing::Test {
protected:
    // The fake becomes the process-wide backend and is also set directly in the handle, so code
    // that uses either path reaches the same object.
    void SetUp() override
    {
        SetPciBackend(&Fake);
        Block.Backend = &Fake;
        Block.DeviceHandle = 7;
        Block.Register.Card = Fake.Items;
    }
    // The backend is cleared before the fixture's fake is destroyed, so no later test can reach
    // it.
    void TearDown() override { SetPciBackend(nullptr); }
    void Refresh() { Block.Register.Card = Fake.Items; }

    ScriptedBackend Fake;
    WinDriverCardHandle Block{};
};

TEST_F(ScriptedTest, ConfigReadWidthFollowsTheHeaderField)
{
    // Each of the first 64 bytes gets a different value, so a read at the wrong offset or width
    // gives a different number.
    for (int i = 0; i < 64; ++i) Fake.Config[i] = static_cast<uint8_t>(0xA0 + i);
    // Offset is the header offset the test asks for, ReadAt is where the library is expected to
    // read, and Bytes is the width; the last two cases expect a 2-byte read at offset 0 (0xA1A0).
    struct Case {
        uint32_t Offset, ReadAt, Bytes;
    } cases[] = {{0, 0, 4},  {2, 2, 2},  {6, 6, 2},  {8, 8, 1},  {9, 9, 3},   {13, 13, 1}, {16, 16, 4},
                 {36, 36, 4}, {44, 44, 4}, {46, 46, 2}, {48, 48, 4}, {60, 60, 1}, {63, 63, 2}, {5, 0, 2},
                 {50, 0, 2}};
    for (const Case& c : cases) {
        uint32_t expected = 0;
        // The expected value is built from the bytes, lowest byte first; for example, offset 9
        // with 3 bytes gives 0xA9 | 0xAA<<8 | 0xAB<<16 = 0xABAAA9.
        for (uint32_t b = 0; b < c.Bytes; ++b) expected |= static_cast<uint32_t>(Fake.Config[c.ReadAt + b]) << (8 * b);
        EXPECT_EQ(ReadPciConfigReg(Block, c.Offset), expected) << "offset " << c.Offset;
    }
}

TEST_F(ScriptedTest, SlotsMatchBarsToItemsWithSizeMasks)
{
    // v0 is the address that a BAR must match, v1 is the size, and the test expects v2 as the
    // slot's Base.
    Fake.AddItem(platform::PciItemMemory, 0xF0000000, 0x180, 0xD0000000, 0x40000000);
    Fake.AddItem(platform::PciItemIo, 0xE000, 0x100);
    Fake.AddItem(platform::PciItemMemory, 0xF0100000, 0x20000, 0xD0100000, 0);
    Fake.AddItem(platform::PciItemInterrupt, 11);
    Fake.SetBar(0, 0xF0000000);
    // Bit 0 marks an I/O BAR; slot 1 is expected to match the I/O item at 0xE000 with that bit
    // stripped.
    Fake.SetBar(1, 0xE000 | 1);
    Fake.SetBar(3, 0xF0100000 | 0x8);  // prefetchable flag in the low bits
    Refresh();
    int32_t code = 0;
    ASSERT_TRUE(DetectAddrSpaces(Block, code));
    EXPECT_TRUE(Block.AddrSpaces[0].Active && Block.AddrSpaces[0].IsMemory);
    EXPECT_EQ(Block.AddrSpaces[0].SizeMask, 0x1FFu);  // 0x180 rounds up to 512
    EXPECT_EQ(Block.AddrSpaces[0].Base, 0xD0000000u);
    EXPECT_TRUE(Block.AddrSpaces[1].Active && !Block.AddrSpaces[1].IsMemory);
    EXPECT_EQ(Block.AddrSpaces[1].Base, 0xE000u);
    EXPECT_EQ(Block.AddrSpaces[1].ItemIndex, 1u);
    // BAR 2 was never set and stays zero, so no item matches it and the slot stays inactive.
    EXPECT_FALSE(Block.AddrSpaces[2].Active);
    EXPECT_TRUE(Block.AddrSpaces[3].Active);
    // A size of 0x20000 is already a power of two, so the mask is 0x20000 - 1.
    EXPECT_EQ(Block.AddrSpaces[3].SizeMask, 0x1FFFFu);
    EXPECT_EQ(Block.InterruptNumber, 11u);
}

// Each part resets the items and refreshes the handle, so no fault carries over into the next
// part.
TEST_F(ScriptedTest, ItemFaultsGiveTheirCodes)
{
    // A second interrupt item.
    Fake.AddItem(platform::PciItemInterrupt, 11);
    Fake.AddItem(platform::PciItemInterrupt, 12);
    Refresh();
    int32_t code = 0;
    EXPECT_FALSE(DetectAddrSpaces(Block, code));
    EXPECT_EQ(code, DriverErrorInterruptItems);

    // A memory item that no BAR points at; an I/O-only card whose BARs match nothing is fine.
    Fake.Items = {};
    Fake.AddItem(platform::PciItemMemory, 0xF0000000, 0x100);
    // Above the low flag bits, 0xF0000010 differs from the item's 0xF0000000, so the memory item
    // matches no BAR.
    Fake.SetBar(0, 0xF0000010);
    Refresh();
    code = 0;
    EXPECT_FALSE(DetectAddrSpaces(Block, code));
    EXPECT_EQ(code, DriverErrorAddrSpaceItems);
    // P9080_CardIsUsable fails for the same reason, and the test checks the code and text it
    // leaves behind.
    EXPECT_FALSE(P9080_CardIsUsable(Block));
    EXPECT_EQ(TakeDriverError(), DriverErrorAddrSpaceItems);
    EXPECT_STREQ(DriverErrorText,
                 "P9080_CardIsUsable->Card does not have all items (Addr Space) expected for the card\n");
    EXPECT_EQ(TakeDriverError(), 0);  // taken means cleared

    Fake.Items = {};
    Fake.AddItem(platform::PciItemIo, 0xE000, 0x100);
    Refresh();
    // The BARs from the previous part still hold 0xF0000010, yet a card with only an I/O item
    // passes.
    EXPECT_TRUE(DetectAddrSpaces(Block, code));
}

TEST_F(ScriptedTest, CensusRecordTakesAtMostEightMemoryRanges)
{
    Fake.AddItem(platform::PciItemIo, 0xE000, 0x80);
    // The ranges j = 0..8 give nine memory items; for j = 7 the record is expected to hold
    // physical 0x8000, bytes 0x107, address 0x2007 and direct 0x3007.
    for (uint32_t j = 0; j < 9; ++j) Fake.AddItem(platform::PciItemMemory, 0x1000 * (j + 1), 0x100 + j, 0x2000 + j, 0x3000 + j);
    Fake.AddItem(platform::PciItemInterrupt, 9);  // after the eighth memory range: not looked at
    Refresh();
    // Bus and slot in the record come from the handle, not from the items.
    Block.Bus = 4;
    Block.Slot = 5;
    PciCensusRecord r{};
    FillCensusRecord(Block, r);
    EXPECT_EQ(r.Bus, 4u);
    EXPECT_EQ(r.Slot, 5u);
    EXPECT_EQ(r.NumMemRanges, 8u);
    EXPECT_EQ(r.Interrupt, CensusNoInterrupt);
    EXPECT_EQ(r.IoAddress, 0xE000u);
    EXPECT_EQ(r.IoBytes, 0x80u);
    EXPECT_EQ(r.MemPhysical[7], 0x8000u);
    EXPECT_EQ(r.MemBytes[7], 0x107u);
    EXPECT_EQ(r.MemAddress[7], 0x2007u);
    EXPECT_EQ(r.MemDirect[7], 0x3007u);
}

TEST_F(ScriptedTest, ByteAccessStaysInsideActiveSlots)
{
    // Slot 3 is set up so that offsets up to 0xFF pass and 0x100 does not, as the range case below
    // relies on.
    Block.AddrSpaces[3] = {0, 0xFF, true, true, 0};
    EXPECT_EQ(ReadByteAddrSpace(&Block, 3, 0x10), 0x5A);
    EXPECT_EQ(Fake.Transfers, 1);
    // Each rejected call below returns 0 without reaching the backend, which is why Transfers is
    // still 1 afterwards.
    EXPECT_EQ(ReadByteAddrSpace(&Block, 2, 0x10), 0);  // inactive: nothing sent
    WriteByteAddrSpace(&Block, 9, 0, 1);                 // no such slot
    EXPECT_EQ(ReadByteAddrSpace(&Block, 3, 0x100), 0);   // beyond the range
    EXPECT_EQ(ReadByteAddrSpace(nullptr, 3, 0), 0);
    EXPECT_EQ(Fake.Transfers, 1);
    uint8_t buf[4];
    // Four bytes here take two backend calls, so Transfers rises from 1 to 3.
    EXPECT_EQ(TransferAddrSpace(Block, 3, 0, true, buf, 4, 1), 0);  // two words, auto-increment
    EXPECT_EQ(Fake.Transfers, 3);
}

// ---------------------------------------------------------------------------------------------
// Census and open/close against the card model.

class ModelTest : public pcitest::PciFixture {};

TEST_F(ModelTest, CensusCountsEveryBoardAndLeavesNothingOpen)
{
    // The default model file has four boards on buses 2 to 5, and each board's slot is 4.
    auto& model = UseModel();
    PciCensusRecord records[8];
    const int32_t n = P9080_CountCards(0x10B5, 0x9056, 0x0273B00B, 8, records);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(records[0].Bus, 2u);
    EXPECT_EQ(records[3].Bus, 5u);
    EXPECT_EQ(records[0].Slot, 4u);
    EXPECT_EQ(records[0].NumMemRanges, 3u);
    EXPECT_EQ(records[0].IoBytes, 0x100u);
    EXPECT_NE(records[0].Interrupt, CensusNoInterrupt);
    // Entries past the count are marked as unfilled, so a caller can find the end of the list
    // without the return value.
    EXPECT_EQ(records[4].Slot, CensusSlotUnfilled);
    // The census closes the device and unregisters every card it opened, so nothing stays held
    // afterwards.
    EXPECT_EQ(model.OpenDevices(), 0);
    EXPECT_EQ(model.Registrations(), 0);

    EXPECT_EQ(P9080_CountCards(0x10B5, 0x9056, 0x0273B00B, 2, records), 2);  // the maximum holds
}

TEST_F(ModelTest, CensusSkipsOtherSubsystemsSilentlyAndLogsUnusableBoards)
{
    // Board1 is taken out by its subsystem id, which no log line reports, while Boards 2 and 3
    // fail usability and are logged; only Board0 is counted.
    Set("Board1", "Subsystem", "0x12345678");
    Set("Board2", "RegisterFailure", "YES");
    Set("Board3", "LockFailure", "YES");
    UseModel();
    PciCensusRecord records[8];
    EXPECT_EQ(P9080_CountCards(0x10B5, 0x9056, 0x0273B00B, 8, records), 1);
    EXPECT_EQ(records[0].Bus, 2u);
    // The second argument of Logged is the line's code; for these lines it is the scan index of
    // the board.
    EXPECT_FALSE(Logged("----", 1));  // the other product (scan index 1) left no lines
    EXPECT_TRUE(Logged("----", 2));
    EXPECT_TRUE(Logged("P9080_CardIsUsable->Failed Card Register.", DriverErrorRegisterFailed));
    EXPECT_TRUE(Logged("      For Vendor ID : 10B5  Device ID : 9056", 2));
    EXPECT_TRUE(Logged("P9080_CardIsUsable->Failed locking device.", DriverErrorLockFailed));
    EXPECT_TRUE(Logged("      For Vendor ID : 10B5  Device ID : 9056", 3));
}

TEST_F(ModelTest, CensusWithoutDriverOrBoards)
{
    Set("Model", "DriverAbsent", "YES");
    UseModel();
    PciCensusRecord records[2];
    EXPECT_EQ(P9080_CountCards(0x10B5, 0x9056, 0x0273B00B, 2, records), 0);
    EXPECT_EQ(TakeDriverError(), DriverErrorNoDevice);
    EXPECT_STREQ(DriverErrorText, "CountCards() Failed opening WinDriver device\n");
    // Even when the device cannot be opened, the records are marked unfilled.
    EXPECT_EQ(records[1].Slot, CensusSlotUnfilled);

    Set("Model", "DriverAbsent", "NO");
    Set("Model", "NoBoards", "YES");
    auto& model = UseModel();
    EXPECT_EQ(P9080_CountCards(0x10B5, 0x9056, 0x0273B00B, 2, records), 0);
    EXPECT_STREQ(DriverErrorText, "P9080_CountCards->no cards found\n");
    EXPECT_EQ(model.OpenDevices(), 0);
}

TEST_F(ModelTest, OpenRegistersUntilCloseAndReachesTheBridge)
{
    auto& model = UseModel();
    PciCensusRecord records[8];
    ASSERT_EQ(P9080_CountCards(0x10B5, 0x9056, 0x0273B00B, 8, records), 4);

    // The holder is given a dummy non-null value, so the test can see that a failed open sets it
    // to null.
    WinDriverCardHandle* block = reinterpret_cast<WinDriverCardHandle*>(1);
    PciCensusRecord unfilled{};
    unfilled.Slot = CensusSlotUnfilled;
    EXPECT_FALSE(P9080_Open(block, 0, unfilled));
    EXPECT_EQ(block, nullptr);
    EXPECT_STREQ(DriverErrorText, "P9080_Open->Invalid physicaladdrmeminfo. Call P9080_CountCards() first!!! \n");

    ASSERT_TRUE(P9080_Open(block, 1, records[1]));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(block->InterruptWanted);
    EXPECT_EQ(model.Registrations(), 1);
    EXPECT_TRUE(IsAddrSpaceActive(*block, BridgeConfigSlot));
    EXPECT_TRUE(IsAddrSpaceActive(*block, CardRegisterSlot));
    EXPECT_EQ(ReadByteAddrSpace(block, BridgeConfigSlot, 0x72), 0x56);  // the bridge's device id byte
    // Configuration offset 44 reads back the subsystem id that the census filtered on.
    EXPECT_EQ(ReadPciConfigReg(*block, 44), 0x0273B00Bu);
    // Close sets the holder to null and undoes both the registration and the device open.
    P9080_Close(block);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(model.Registrations(), 0);
    EXPECT_EQ(model.OpenDevices(), 0);
    P9080_Close(block);  // a null holder is left alone
}

TEST_F(ModelTest, OpenFailsWhenTheBoardIsNoLongerUsable)
{
    UseModel();
    PciCensusRecord records[8];
    ASSERT_EQ(P9080_CountCards(0x10B5, 0x9056, 0x0273B00B, 8, records), 4);
    // Changing the file only takes effect once UseModel rebuilds the model, so the records come
    // from a census of healthy boards and the board now fails at open.
    Set("Board0", "RegisterFailure", "YES");
    auto& model = UseModel();
    WinDriverCardHandle* block = nullptr;
    EXPECT_FALSE(P9080_Open(block, 0, records[0]));
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(model.OpenDevices(), 0);
}

// The library's chooser: the model file of the root, else the one the environment names, else
// sysfs; each choice logged with what it chose.
TEST_F(ModelTest, LibraryBackendChoiceFollowsTheModelFile)
{
    ::unsetenv("QM48_MODEL_CFG");
    // With the environment variable unset, the model file in the root is found.
    std::unique_ptr<platform::PciBackend> chosen(ChooseLibraryPciBackend(testenv::Root()));
    EXPECT_NE(dynamic_cast<sim::ModelPciBackend*>(chosen.get()), nullptr);
    EXPECT_TRUE(LoggedText("PCI back end: card model, file " + Cfg));
    // The log is cleared so the checks below see only the second choice.
    logcapture::Clear();
    // This folder has no model file, so the chooser falls back to sysfs.
    const std::string empty = testenv::Root() + "/elsewhere";
    ::mkdir(empty.c_str(), 0700);
    chosen.reset(ChooseLibraryPciBackend(empty));
    EXPECT_NE(dynamic_cast<platform::SysfsPciBackend*>(chosen.get()), nullptr);
    EXPECT_TRUE(LoggedText("PCI back end: sysfs, /sys/bus/pci/devices"));
    EXPECT_FALSE(LoggedText("card model"));
    ::setenv("QM48_MODEL_CFG", Cfg.c_str(), 1);
    chosen.reset(ChooseLibraryPciBackend(empty));
    EXPECT_NE(dynamic_cast<sim::ModelPciBackend*>(chosen.get()), nullptr);
    ::unsetenv("QM48_MODEL_CFG");
}

// ---------------------------------------------------------------------------------------------
// Kernel driver check and install.

TEST_F(ModelTest, PresentDriverLogsItsVersion)
{
    // The raw version 1203 is expected to be logged as "12.3" with 1203 as the line's code, while
    // GetDriverVersion returns 1203 unchanged.
    Set("Model", "DriverVersion", "1203");
    UseModel();
    EXPECT_TRUE(CheckKernelDriver());
    EXPECT_TRUE(Logged(std::string(55, '>'), 1));
    EXPECT_TRUE(Logged("WINDRIVER Version 12.3", 1203));
    WinDriverVersionRecord v{};
    GetDriverVersion(v);
    EXPECT_EQ(v.Version, 1203u);
    EXPECT_FALSE(LoggedText("NOT LOADED"));
}

TEST_F(ModelTest, AbsentDriverWithoutInstallScript)
{
    Set("Model", "DriverAbsent", "YES");
    UseModel();
    EXPECT_FALSE(CheckKernelDriver());
    // The script path is made from RootDir, the folder the fixture saved.
    const std::string path = std::string(RootDir) + "/DriverTools/WindriverLoad.sh";
    EXPECT_TRUE(Logged("HARDWARE DRIVER NOT LOADED.  CANNOT NOT TALK TO HARDWARE!!!!!!!!!!!!!!", 1));
    EXPECT_TRUE(Logged("Attempting to install HARDWARE DRIVER..........", 1));
    EXPECT_TRUE(Logged("    .... Tried to run " + path +
                           "  and it does not exist.  Located on your Install CD and put it here.",
                       1));
    EXPECT_TRUE(Logged("ATTEMPT TO INSTALL HARDWARE DRIVER FAILED.  CANNOT NOT TALK TO HARDWARE!!!!!!!!!!!!!!", 1));
    EXPECT_FALSE(LoggedText("WINDRIVER Version"));
}

TEST_F(ModelTest, InstallRunsTheScriptInItsFolderWithoutAShell)
{
    Set("Model", "DriverAbsent", "YES");
    UseModel();
    const std::string tools = std::string(RootDir) + "/DriverTools";
    ::mkdir(tools.c_str(), 0700);
    ::unlink((tools + "/ran.txt").c_str());
    // The script writes pwd to a relative file name, so the marker shows which working directory
    // it ran in.
    std::ofstream(tools + "/WindriverLoad.sh") << "pwd > ran.txt\n";
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    EXPECT_FALSE(InstallKernelDriver());  // the model's driver stays absent
    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    // The caller's working directory must be the same after the install attempt.
    EXPECT_STREQ(before, after);
    const std::string marker = tools + "/ran.txt";
    // The wait allows up to 5 s (500 × 10 ms) for the marker, in case the script finishes after
    // InstallKernelDriver returns.
    for (int i = 0; i < 500 && ::access(marker.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string where;
    // The file can exist before pwd has written its line, so reading is retried until the line is
    // non-empty.
    for (int i = 0; i < 100 && where.empty(); ++i) {
        std::ifstream in(marker);
        std::getline(in, where);
        if (where.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    char real[4096];
    // The folder is resolved with realpath because pwd prints the resolved path, so a symlink in
    // the root would otherwise make the comparison fail.
    ASSERT_NE(::realpath(tools.c_str(), real), nullptr);
    EXPECT_EQ(where, real);
    EXPECT_FALSE(LoggedText("and it failed"));
    EXPECT_TRUE(Logged("ATTEMPT TO INSTALL HARDWARE DRIVER FAILED.  CANNOT NOT TALK TO HARDWARE!!!!!!!!!!!!!!", 1));
}

}  // namespace
