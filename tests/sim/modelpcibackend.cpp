// The card model behind the PCI layer: its file, its boards' PCI face, the microwire EEPROM and
// the persistence of what a process changed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/core/inifile.h"
#include "sim/cardregisters.h"
#include "sim/modelconfig.h"
#include "sim/modelpcibackend.h"
#include "support/testenv.h"

using namespace sim;

namespace {

// Microwire as the EEPROM's maker describes it: chip select high, one bit per rising clock.
struct Wire {
    // The EEPROM model driven directly; its Drive takes the control byte with bit 0x02 as chip
    // select, 0x01 as clock and 0x04 as data in.
    MicrowireEeprom& E;
    void Select() { E.Drive(0x02); }
    void Deselect() { E.Drive(0x00); }
    // One full clock pulse: data is set with the clock low, raised, DataOut is sampled while the
    // clock is high, then the clock drops again with the data unchanged.
    bool Clock(bool bit)
    {
        const uint8_t d = bit ? 0x04 : 0x00;
        E.Drive(0x02 | d);
        E.Drive(0x03 | d);
        const bool out = E.DataOut();
        E.Drive(0x02 | d);
        return out;
    }
    // Sends the low n bits most significant first.
    void Send(uint32_t bits, int n)
    {
        for (int i = n - 1; i >= 0; --i) Clock((bits >> i) & 1);
    }
    // Builds start bit, two-bit opcode and address into 3 + AddressBits bits; with 6 address bits,
    // a read (opcode 2) of word 10 is 0x100 | 0x80 | 10 = 0x18A sent as 9 bits.
    void Command(uint32_t opcode, uint32_t address)  // start bit, opcode, address
    {
        Select();
        Send(1u << (2 + E.AddressBits()) | opcode << E.AddressBits() | address, 3 + E.AddressBits());
    }
    // Chip select stays high after the address, so every further clock shifts out the next bit;
    // the test expects the word's first bit on the first clock after the address.
    uint32_t Read(uint32_t address, int bits)
    {
        Command(2, address);
        uint32_t v = 0;
        for (int i = 0; i < bits; ++i) v = v << 1 | (Clock(false) ? 1u : 0u);
        Deselect();
        return v;
    }
    // Opcode 1 followed by the 16 data bits; dropping chip select ends the command.
    void Write(uint32_t address, uint16_t value)
    {
        Command(1, address);
        Send(value, 16);
        Deselect();
    }
    // Opcode 0 with the top two address bits 11 enables writes and with 00 disables them; with 6
    // address bits that address is 0x30 or 0.
    void Enable(bool on)
    {
        Command(0, (on ? 3u : 0u) << (E.AddressBits() - 2));
        Deselect();
    }
};

// Every word the EEPROM programs is appended here through OnProgram; tests clear it first.
std::vector<std::pair<int, uint16_t>> Programmed;
void Note(void*, int address, uint16_t value) { Programmed.emplace_back(address, value); }

TEST(MicrowireEeprom, ReadsSequentiallyAndWritesOnlyWhenEnabled)
{
    // Covers both address widths, 64 and 256 words.
    for (int addressBits : {6, 8}) {
        std::vector<uint16_t> words(size_t{1} << addressBits, 0);
        words[10] = 0x1234;
        words[11] = 0xABCD;
        MicrowireEeprom e(addressBits, words);
        e.OnProgram = Note;
        Programmed.clear();
        Wire w{e};
        EXPECT_EQ(w.Read(10, 16), 0x1234u);
        // With chip select kept high, clocking past 16 bits reads word 11 after word 10.
        EXPECT_EQ(w.Read(10, 32), 0x1234ABCDu);  // a read goes on into the next word

        // A write before write-enable changes nothing and does not call OnProgram.
        w.Write(11, 0x5555);  // not enabled yet
        EXPECT_EQ(e.Word(11), 0xABCD);
        w.Enable(true);
        w.Write(11, 0x5555);
        EXPECT_EQ(e.Word(11), 0x5555);
        ASSERT_EQ(Programmed.size(), 1u);
        EXPECT_EQ(Programmed[0], (std::pair<int, uint16_t>{11, 0x5555}));
        w.Enable(false);
        w.Write(11, 0x0000);
        EXPECT_EQ(e.Word(11), 0x5555);
    }
}

TEST(MicrowireEeprom, ReadyShowsAfterTheBusyReadsUnlessNeverReady)
{
    for (bool never : {false, true}) {
        MicrowireEeprom e(8, {});
        e.BusyReads = 2;
        e.NeverReady = never;
        Wire w{e};
        w.Enable(true);
        w.Write(3, 0x0102);
        // Raising chip select after a write shows readiness on DataOut; each NoteStatusRead counts
        // one poll against BusyReads.
        w.Select();  // status on the data bit while chip select is high again
        int reads = 0;
        while (!e.DataOut() && reads < 50) {
            e.NoteStatusRead();
            ++reads;
        }
        // NeverReady keeps DataOut low through all 50 polls, yet the word is already stored in
        // both cases.
        EXPECT_EQ(reads, never ? 50 : 2);
        w.Deselect();
        EXPECT_EQ(e.Word(3), 0x0102);
    }
}

class ModelFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Removing any earlier file makes every test start from freshly created defaults.
        Path = ModelConfigPathForRoot(testenv::Root());
        ::unlink(Path.c_str());
        ASSERT_TRUE(CreateDefaultModelConfig(Path));
    }
    std::string Path;
};

TEST_F(ModelFileTest, DefaultFileHasFourFlatBoardsAndIsNeverOverwritten)
{
    // The default file names four boards, each with a flat EEPROM.
    const ModelConfig c = ReadModelConfig(Path);
    EXPECT_EQ(c.BoardCount, 4);
    EXPECT_FALSE(c.DriverAbsent);
    EXPECT_EQ(c.Boards[3].Bus, 5u);
    EXPECT_EQ(c.Boards[0].Subsystem, 0x0273B00Bu);
    EXPECT_EQ(c.Boards[0].Eeprom, EepromStartMode::Flat);
    std::ifstream in(Path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Sections are written with CRLF line ends.
    EXPECT_NE(text.str().find("[Board3]\r\n"), std::string::npos);

    // CreateDefaultModelConfig still reports success on an existing file but keeps its contents.
    ASSERT_TRUE(IniWriteString(Path, "Model", "Boards", "9"));  // an operator's edit stays
    EXPECT_TRUE(CreateDefaultModelConfig(Path));
    // A count of 9 is read as 8, the most boards the model takes.
    EXPECT_EQ(ReadModelConfig(Path).BoardCount, 8);  // and is bounded
    EXPECT_EQ(FindModelConfig(testenv::Root()), Path);
}

TEST_F(ModelFileTest, BoardsAnswerAsPciDevices)
{
    // Board 1's vendor id no longer matches the scan, so three of the four boards are found.
    ASSERT_TRUE(IniWriteString(Path, "Board1", "VendorId", "0x1234"));
    ModelPciBackend m(Path);
    const int32_t d = m.OpenDevice();
    ASSERT_NE(d, 0);
    platform::PciScanResult scan{};
    ASSERT_EQ(m.Scan(d, 0x10B5, 0x9056, scan), platform::PciStatusOk);
    ASSERT_EQ(scan.Count, 3u);
    // The second board found is board 2, on bus 4, since board 1 drops out.
    EXPECT_EQ(scan.Locations[1].Bus, 4u);
    platform::PciCardItems items{};
    ASSERT_EQ(m.CardInfo(d, scan.Locations[0], items), platform::PciStatusOk);
    // Five items come back; the first four are address ranges mapped by BARs at config offsets 16,
    // 20, 24 and 28.
    ASSERT_EQ(items.ItemCount, 5u);
    // Every range item has a BAR that points at it.
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t bar = 0;
        ASSERT_EQ(m.ReadConfig(d, scan.Locations[0], 16 + 4 * i, 4, bar), platform::PciStatusOk);
        const bool io = items.Items[i].Kind == platform::PciItemIo;
        EXPECT_EQ(bar & 1u, io ? 1u : 0u);
        // An I/O BAR has bit 0 set and its address above bit 1; a memory BAR has bit 0 clear and
        // its address above bit 3.
        EXPECT_EQ(bar & (io ? ~3u : ~0xFu), items.Items[i].Value[0]);
    }
    uint32_t h = 0;
    ASSERT_EQ(m.RegisterCard(d, scan.Locations[0], items, h), platform::PciStatusOk);
    uint32_t v = 0;
    // Offset 0x72 of slot 1 is read here as 0x56; offset 0x100 lies past the slot and fails, as
    // does an unregistered handle.
    EXPECT_EQ(m.Transfer(d, h, 1, 0x72, true, platform::PciWidth::Byte, v), platform::PciStatusOk);
    EXPECT_EQ(v, 0x56u);
    EXPECT_NE(m.Transfer(d, h, 1, 0x100, true, platform::PciWidth::Byte, v), platform::PciStatusOk);
    EXPECT_NE(m.Transfer(d, h + 100, 1, 0, true, platform::PciWidth::Byte, v), platform::PciStatusOk);
    // Slot 3 is the card's register file.
    v = 0;
    // Reads through slot 3 go to the live register model of board 0, visible through
    // CardRegisters::Live and its read counter.
    EXPECT_EQ(m.Transfer(d, h, 3, 1, true, platform::PciWidth::Byte, v), platform::PciStatusOk);
    ASSERT_NE(CardRegisters::Live(0), nullptr);
    EXPECT_GE(CardRegisters::Live(0)->State().Reads, 1u);
    m.UnregisterCard(d, h);
    m.CloseDevice(d);
    // Closing the device after unregistering leaves no device open.
    EXPECT_EQ(m.OpenDevices(), 0);
}

TEST_F(ModelFileTest, FaultKnobs)
{
    ASSERT_TRUE(IniWriteString(Path, "Board0", "RegisterFailure", "YES"));
    ASSERT_TRUE(IniWriteString(Path, "Board1", "LockFailure", "YES"));
    {
        ModelPciBackend m(Path);
        const int32_t d = m.OpenDevice();
        platform::PciCardItems items{};
        uint32_t h = 5;
        // Location {2,4,0} is board 0, whose RegisterFailure makes registration fail; board 1's
        // LockFailure still lets it register, with handle 0.
        EXPECT_NE(m.RegisterCard(d, {2, 4, 0}, items, h), platform::PciStatusOk);
        EXPECT_EQ(m.RegisterCard(d, {3, 4, 0}, items, h), platform::PciStatusOk);
        EXPECT_EQ(h, 0u);
        m.CloseDevice(d);
    }
    // With DriverAbsent the device cannot be opened and no driver version is reported.
    ASSERT_TRUE(IniWriteString(Path, "Model", "DriverAbsent", "YES"));
    ModelPciBackend absent(Path);
    EXPECT_EQ(absent.OpenDevice(), 0);
    uint32_t version = 0;
    std::string text;
    EXPECT_FALSE(absent.DriverVersion(version, text));
}

TEST_F(ModelFileTest, EepromChangesPersistOneKeyAtATime)
{
    // In DOS mode board 2's EEPROM starts with word 11 at 0x800A and word 10 at 0xFFFF.
    ASSERT_TRUE(IniWriteString(Path, "Board2", "EepromMode", "DOS"));
    {
        ModelPciBackend m(Path);
        EXPECT_EQ(m.EepromWord(2, 11), 0x800A);
        const int32_t d = m.OpenDevice();
        platform::PciCardItems items{};
        uint32_t h = 0;
        ASSERT_EQ(m.RegisterCard(d, {4, 4, 0}, items, h), platform::PciStatusOk);
        // Another program edits the file meanwhile; this one's write must not undo that.
        ASSERT_TRUE(IniWriteString(Path, "Board2", "DspDate", "20240101"));
        // Bytes written at offset 0x6F of slot 1 drive the EEPROM wires with the same bits as
        // Wire.
        auto ctl = [&](uint8_t b) {
            uint32_t v = b;
            m.Transfer(d, h, 1, 0x6F, false, platform::PciWidth::Byte, v);
        };
        auto send = [&](uint32_t bits, int n) {
            for (int i = n - 1; i >= 0; --i) {
                const uint8_t db = ((bits >> i) & 1) ? 0x04 : 0x00;
                ctl(0x02 | db);
                ctl(0x03 | db);
                ctl(0x02 | db);
            }
        };
        // Start bit, opcode 00 and the address 11000000: write enable, which shows board 2's
        // EEPROM takes 8 address bits (3 + 8 = 11 bits).
        send(0b10011u << 6, 11);  // write enable
        ctl(0x00);
        // Start bit, opcode 01 and address 11, then 16 data bits; dropping chip select after them
        // ends the write.
        send(0b101u << 8 | 11, 11);  // write word 11
        send(0x0008, 16);
        ctl(0x00);
        m.CloseDevice(d);
    }
    ModelPciBackend again(Path);
    EXPECT_EQ(again.EepromWord(2, 11), 0x0008);
    // Word 10 was never written, so it keeps its DOS-mode value and gets no key of its own.
    EXPECT_EQ(again.EepromWord(2, 10), 0xFFFF);
    std::string v;
    // The other program's DspDate edit survives, because only the changed word is written back.
    ASSERT_TRUE(IniReadString(Path, "Board2", "DspDate", v));
    EXPECT_EQ(v, "20240101");
    EXPECT_FALSE(IniReadString(Path, "Board2", "EepromWord10", v));
}

}  // namespace
