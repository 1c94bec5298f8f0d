// Bridge EEPROM access, DOS-mode check and repair, and the census routine, on the card model.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/core/formatting.h"
#include "driver/core/drivertiming.h"
#include "driver/core/plxbridge.h"
#include "pcitestsupport.h"
#include "platform/namedmutex.h"
#include "support/refusedlockfolder.h"

using pcitest::Logged;
using pcitest::LoggedText;

namespace {

// These ids match every board in the default model file.
constexpr uint32_t Vendor = 0x10B5, Device = 0x9056, Subsystem = 0x0273B00B;

class BridgeTest : public pcitest::PciFixture {
protected:
    void SetUp() override
    {
        PciFixture::SetUp();
        // Timing goes back to defaults, then the EEPROM-ready and bridge-lock waits are cut to 20
        // ms and 50 ms so the failure paths finish quickly.
        PciTimes = PciTiming{};
        PciTimes.EepromReadyTimeoutMs = 20;
        PciTimes.BridgeLockWaitMs = 50;
        // This clears the process-wide record of unfinished repairs that
        // UnfinishedRepairIsNotRetriedInTheSameLoad depends on.
        ForgetUnfinishedFlatModeRepairs();  // each test is a load of its own
    }
    // The words go into the model file, so they only take effect after the next UseModel.
    void SetWords(int board, uint16_t a, uint16_t b, uint16_t c)
    {
        const std::string sec = sim::ModelBoardSection(board);
        Set(sec, "EepromWord10", FormatHex(a, 4, true));
        Set(sec, "EepromWord11", FormatHex(b, 4, true));
        Set(sec, "EepromWord12", FormatHex(c, 4, true));
    }
    // These are the model's live words, including any writes made since it was loaded, unlike the
    // file.
    std::vector<uint16_t> Words(int board)
    {
        return {Model->EepromWord(board, 10), Model->EepromWord(board, 11), Model->EepromWord(board, 12)};
    }
    int32_t Census(uint8_t& found)
    {
        // Variants is filled with 0xEE first, so a test can tell which entries the census wrote.
        std::fill(std::begin(Variants), std::end(Variants), 0xEE);
        return PciCensus("QM48", Vendor, Device, Subsystem, found, Variants, 8, Records);
    }
    // Open board i of a fresh census for direct EEPROM work.
    WinDriverCardHandle* Open(int i)
    {
        // A fresh count keeps Records matched to the model that is installed now.
        P9080_CountCards(Vendor, Device, Subsystem, 8, Records);
        WinDriverCardHandle* block = nullptr;
        EXPECT_TRUE(P9080_Open(block, 0, Records[i]));
        return block;
    }
    // Clock-high writes of the EEPROM control byte (chip select and clock set) in the access log.
    int ClockPulses()
    {
        int n = 0;
        for (const std::string& e : Model->AccessLog()) {
            // Only one-byte writes to offset 0x6F are counted, and only when both low bits are
            // set; for example, 0x07 counts and 0x05 does not.
            if (e.rfind("w1 ", 0) != 0 || e.find(" +6F =") == std::string::npos) continue;
            const uint32_t v = std::stoul(e.substr(e.find('=') + 1), nullptr, 16);
            if ((v & 0x03) == 0x03) ++n;
        }
        return n;
    }

    uint8_t Variants[8] = {};
    PciCensusRecord Records[8] = {};
};

TEST_F(BridgeTest, FlatBoardsAreCountedAndLeftAlone)
{
    // With Board0 at the default words FFFE 0008 0000 (variant 0), both boards are flat, so found
    // stays 0 and all four are counted.
    SetWords(1, 0xFFFC, 0x0008, 0x0000);  // variant 1 is flat too
    UseModel();
    uint8_t found = 9;
    EXPECT_EQ(Census(found), 4);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(Variants[0], 0);
    EXPECT_EQ(Variants[1], 1);
    EXPECT_EQ(Words(0), (std::vector<uint16_t>{0xFFFE, 0x0008, 0x0000}));
    std::string v;
    // The file has no key for Board0, which shows that the census wrote nothing back.
    EXPECT_FALSE(IniReadString(Cfg, "Board0", "EepromWord10", v));  // nothing was written
    EXPECT_TRUE(Logged("Counting installed cards for cardname QM48", 0));
    EXPECT_TRUE(Logged("  Vendor ID 10B5  Device ID 9056  Sub Vendor ID 0273B00B", 0));
    EXPECT_TRUE(Logged("  Total cards of this type found is " + FormatFixed(2, 0, 4), 0));
    EXPECT_FALSE(LoggedText("SETQM63FLAT"));
    EXPECT_EQ(Model->OpenDevices(), 0);
    EXPECT_EQ(Model->Registrations(), 0);
}

TEST_F(BridgeTest, DosBoardIsRepairedAndTheCensusGivesNone)
{
    Set("Board1", "EepromMode", "DOS");
    UseModel();
    uint8_t found = 0;
    // While any board is in DOS mode the census returns 0, so no board is used before the restart,
    // and found reports one such board.
    EXPECT_EQ(Census(found), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(Variants[1], 1);
    // Board1 was variant 1 and gets that variant's words, FFFC 0008 0000.
    EXPECT_EQ(Words(1), (std::vector<uint16_t>{0xFFFC, 0x0008, 0x0000}));
    EXPECT_EQ(Words(0), (std::vector<uint16_t>{0xFFFE, 0x0008, 0x0000}));  // the flat board is untouched
    // The log prints the DOS words in C, B, A order, that is, words 12, 11 and 10.
    EXPECT_TRUE(Logged("Card is set to DOS mode.  EEPROM C,B,A =.. 0x0004 0x800A 0xFFFF ", 1));
    EXPECT_TRUE(Logged("  Setting to Flat Mode (Windows).  You Need To REBOOT for this to work", 2));
    EXPECT_TRUE(Logged("--------SETQM63FLAT BEGIN------------", 0));
    EXPECT_TRUE(Logged("Resulting EEPROM Readings (A,B,C) = 0xFFFC 0x0008 0x0000", 0));
    EXPECT_TRUE(Logged("Found a card in DOS mode.  You NEED to REBOOT before contining", 255));

    // The repair persists: the next load (a new model from the file) counts the board normally.
    UseModel();
    EXPECT_EQ(Census(found), 4);
    EXPECT_EQ(found, 0);
}

TEST_F(BridgeTest, AnyOtherSettingIsRepairedToVariantZero)
{
    // The words match no known setting, so the check reports variant 0 and not flat, and the
    // repair writes variant 0's words.
    SetWords(0, 0x1234, 0x0008, 0x0001);
    UseModel();
    WinDriverCardHandle* block = Open(0);
    ASSERT_NE(block, nullptr);
    uint8_t variant = 9;
    EXPECT_FALSE(IsCardInFlatMode(*block, variant));
    EXPECT_EQ(variant, 0);
    EXPECT_TRUE(SetCardFlatMode(*block, variant));
    EXPECT_EQ(Words(0), (std::vector<uint16_t>{0xFFFE, 0x0008, 0x0000}));
    EXPECT_TRUE(IsCardInFlatMode(*block, variant));
    P9080_Close(block);
}

TEST_F(BridgeTest, CommandLengthFollowsTheBridgeKind)
{
    // With bridge kind 0x54 the test expects 9 command bits; Board1 keeps the default kind and
    // uses 11.
    Set("Board0", "BridgeKind", "0x54");
    SetWords(0, 0xAAAA, 0x5555, 0x0F0F);
    SetWords(1, 0xAAAA, 0x5555, 0x0F0F);
    UseModel();
    struct Case {
        int Board, Word;
        uint16_t Value;
        int Pulses;  // command bits + data bits clocked
    } cases[] = {{0, 10, 0xAAAA, 9 + 16}, {0, 11, 0x5555, 9 + 32}, {1, 11, 0x5555, 11 + 32}, {1, 12, 0x0F0F, 11 + 16}};
    for (const Case& c : cases) {
        WinDriverCardHandle* block = Open(c.Board);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(EepromCommandBits(*block), c.Board == 0 ? 9 : 11);
        // The log is cleared after the open, so only the pulses of this single read are counted.
        Model->ClearAccessLog();
        EXPECT_EQ(EepromReadWord(*block, static_cast<uint16_t>(c.Word)), c.Value) << c.Board << "/" << c.Word;
        EXPECT_EQ(ClockPulses(), c.Pulses) << c.Board << "/" << c.Word;
        P9080_Close(block);
    }
}

TEST_F(BridgeTest, TwoBoardsSecondInDosMode)
{
    Set("Model", "Boards", "2");
    Set("Board1", "EepromMode", "DOS");
    UseModel();
    uint8_t found = 0;
    Model->ClearAccessLog();
    EXPECT_EQ(Census(found), 0);
    const auto log = Model->AccessLog();
    // Access log entries name boards by bus:slot, here Board0 at 2:4 and Board1 at 3:4.
    for (const char* where : {"2:4", "3:4"}) {
        // Each board: the count's usability check, then the open (its own check and the registration
        // that lasts until the census closes it again).
        EXPECT_EQ(std::count(log.begin(), log.end(), std::string("register ") + where), 3) << where;
        EXPECT_EQ(std::count(log.begin(), log.end(), std::string("unregister ") + where), 3) << where;
    }
    EXPECT_EQ(Words(0), (std::vector<uint16_t>{0xFFFE, 0x0008, 0x0000}));
    EXPECT_EQ(Words(1), (std::vector<uint16_t>{0xFFFC, 0x0008, 0x0000}));
    EXPECT_FALSE(Logged("  Setting to Flat Mode (Windows).  You Need To REBOOT for this to work", 1));
    EXPECT_EQ(Model->Registrations(), 0);
}

TEST_F(BridgeTest, NeverReadyEepromGivesUpTheRepair)
{
    Set("Board0", "EepromMode", "DOS");
    Set("Board0", "EepromNeverReady", "YES");
    UseModel();
    uint8_t found = 0;
    // The partial write never finished, so the board still counts as DOS and found is 1.
    EXPECT_EQ(Census(found), 0);  // still a DOS board: no board is used until the restart
    EXPECT_EQ(found, 1);
    EXPECT_TRUE(LoggedText("EEPROM did not report ready after writing word 10"));
    // Word 11 keeps its DOS value 0x800A.
    EXPECT_EQ(Words(0)[1], 0x800A);  // words after the unacknowledged one are not written
    // The END line is logged even when the repair gives up.
    EXPECT_TRUE(Logged("--------SETQM63FLAT END------------", 0));
}

// The load's second census finds the half-written words of the first one's repair: it must not
// pick a variant from them and write again. A new load tries the repair once more.
TEST_F(BridgeTest, UnfinishedRepairIsNotRetriedInTheSameLoad)
{
    Set("Board0", "EepromMode", "DOS");
    Set("Board0", "EepromNeverReady", "YES");
    UseModel();
    uint8_t found = 0;
    EXPECT_EQ(Census(found), 0);
    const std::vector<uint16_t> afterFirst = Words(0);
    // The half-written words no longer match the DOS pattern, and this is what the second census
    // finds.
    EXPECT_NE(afterFirst, (std::vector<uint16_t>{0xFFFF, 0x800A, 0x0004}));  // word 10 went in
    logcapture::Clear();

    EXPECT_EQ(Census(found), 0);  // still no board to use
    EXPECT_EQ(found, 1);
    EXPECT_EQ(Words(0), afterFirst);
    EXPECT_TRUE(Logged("  Flat mode repair of card 1 did not finish earlier in this load: not retried, nothing written",
                       1))
        << logcapture::Dump();
    EXPECT_FALSE(LoggedText("SETQM63FLAT BEGIN"));
    EXPECT_FALSE(LoggedText("  Setting to Flat Mode (Windows)."));

    logcapture::Clear();
    // Forgetting the unfinished repair behaves like a new load, so the repair is tried again.
    ForgetUnfinishedFlatModeRepairs();
    Census(found);
    EXPECT_TRUE(LoggedText("SETQM63FLAT BEGIN"));
}

TEST_F(BridgeTest, BoardThatFailsToOpenStaysCounted)
{
    // A model whose registrations of board 2 fail once the census has counted it.
    struct LateFailure : sim::ModelPciBackend {
        using ModelPciBackend::ModelPciBackend;
        int Calls = 0;
        int32_t RegisterCard(int32_t d, const platform::PciLocation& w, const platform::PciCardItems& i,
                             uint32_t& h) override
        {
            // The first registration of the board on bus 3, which is the count's usability check,
            // succeeds; every later one fails, so the census counts the board and then cannot open
            // it.
            if (w.Bus == 3 && ++Calls > 1) {
                h = 0;
                return platform::PciStatusFailed;
            }
            return ModelPciBackend::RegisterCard(d, w, i, h);
        }
    } model(Cfg);
    SetPciBackend(&model);
    uint8_t found = 0;
    EXPECT_EQ(Census(found), 4);
    // The board is named by its census index 2, formatted to width 3.
    EXPECT_TRUE(Logged("COULD NOT OPEN CARD " + FormatFixed(3, 0, 2) + " See SW", 1));
    EXPECT_EQ(model.Registrations(), 0);
    // The model lives on the stack and dies at the end of this body, so the backend is cleared
    // before then.
    SetPciBackend(nullptr);
}

TEST_F(BridgeTest, BusyBridgeLockSkipsTheCheck)
{
    Set("Board0", "EepromMode", "DOS");
    UseModel();
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        // The lock name includes Board0's bus and slot, 2 and 4, so it matches the census's lock
        // for that board.
        platform::NamedMutex m("QM48P3_BRIDGE_EEPROM_2_4");
        platform::NamedMutexLock lock(m, 1000);
        // held is set only after the lock attempt, and the main thread waits for it, so the census
        // runs while the lock is taken.
        held = lock.Owns();
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint8_t found = 0;
    // The lock wait runs out after 50 ms, the DOS board is not checked, and so it is counted like
    // a flat board.
    EXPECT_EQ(Census(found), 4);
    release = true;
    holder.join();
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(LoggedText("flat mode check skipped for this load"));
    EXPECT_EQ(Words(0), (std::vector<uint16_t>{0xFFFF, 0x800A, 0x0004}));  // nothing written
}

// A bridge lock that cannot be had at all is not another program at work: the line says why.
TEST_F(BridgeTest, RefusedBridgeLockSkipsTheCheckAndSaysWhy)
{
    Set("Board0", "EepromMode", "DOS");
    UseModel();
    uint8_t found = 0;
    {
        // The refusal lasts only for this scope; its Reason text has to appear in the log line.
        const support::RefusedLockFolder refused;
        EXPECT_EQ(Census(found), 4);
        EXPECT_TRUE(Logged("  Bridge EEPROM of card " + FormatFixed(3, 0, 1) + " cannot be locked (" + refused.Reason() +
                               "): flat mode check skipped for this load",
                           1));
    }
    EXPECT_FALSE(LoggedText("busy in another program"));
    EXPECT_EQ(found, 0);
    EXPECT_EQ(Words(0), (std::vector<uint16_t>{0xFFFF, 0x800A, 0x0004}));  // nothing written
}

TEST_F(BridgeTest, NoBoardsReportsTheDriverError)
{
    Set("Model", "DriverAbsent", "YES");
    UseModel();
    uint8_t found = 0;
    EXPECT_EQ(Census(found), 0);
    EXPECT_TRUE(Logged("NO CARDS TO LOG INFO ON", 0));
    // The driver error text from the count is reused in the summary line.
    EXPECT_TRUE(Logged("  Found 0 Cards Installed  Error Found is CountCards() Failed opening WinDriver device", 0));
}

TEST_F(BridgeTest, ReportListsEveryRange)
{
    PciCensusRecord r{};
    r.Bus = 2;
    r.Slot = 4;
    r.NumMemRanges = 2;
    r.MemBytes[1] = 131072;
    r.MemAddress[1] = 0xD0080000;
    r.MemDirect[1] = 0x40080000;
    r.MemPhysical[1] = 0xF0080000;
    r.Interrupt = 10;
    r.IoAddress = 0xE000;
    r.IoBytes = 256;
    LogPciCensusReport(1, &r);
    // The whole report goes out as one log entry with \r\n between its lines, so each part is
    // searched for inside that entry.
    ASSERT_EQ(pcitest::Lines().size(), 1u);
    const std::string& e = pcitest::Lines()[0];
    const std::string ff8 = FormatFixed(8, 0, 131072);
    for (const std::string& part : {"PCI Card Info for Card Index " + FormatFixed(3, 0, 0) + "\r\n",
                                    "\r\nBus      " + FormatFixed(5, 0, 2) + "\r\nSlot     " + FormatFixed(5, 0, 4),
                                    "\r\n  Physical Info for card ->\r\n   NumMemAddresses " + FormatFixed(8, 0, 2),
                                    "\r\n      Mem Bytes            MemIndex(" + FormatFixed(2, 0, 1) + ")  " + ff8,
                                    "\r\n      Mem Direct           MemIndex(" + FormatFixed(2, 0, 1) + ")  0x40080000",
                                    "\r\n      Mem Physical Address MemIndex(" + FormatFixed(2, 0, 1) + ")  0xF0080000",
                                    std::string("\r\n      I/O Address   0x0000E000\r\n")})
        EXPECT_NE(e.find(part), std::string::npos) << part;
}

}  // namespace
