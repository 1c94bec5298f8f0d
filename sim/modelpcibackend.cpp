/*
 * Models the PCI side of the receiver boards behind the platform's PCI calls. Each Board holds a
 * configuration space, bridge registers with a bit-banged Microwire EEPROM behind one control
 * byte, a local memory window and a card register model, all built from one ModelConfig. Public
 * calls first check a device number issued by OpenDevice. They then find a board by
 * bus/slot/function or by a handle from RegisterCard, and Transfer routes each byte to the board's
 * slot. Words the EEPROM programs go straight back to the cfg file through Persist, and one mutex
 * guards every public call.
 */
#include "sim/modelpcibackend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/cardregisters.h"

namespace sim {

// ---------------------------------------------------------------------------------------------
// Microwire EEPROM

MicrowireEeprom::MicrowireEeprom(int addressBits, std::vector<uint16_t> words)
    : addressBits_(addressBits), words_(std::move(words))
{
    // The image is padded with erased words (0xFFFF) or cut to exactly 2^addressBits words: 256
    // for 8 address bits, 64 for 6.
    words_.resize(size_t{1} << addressBits_, 0xFFFF);
}

uint16_t MicrowireEeprom::Word(int address) const
{
    return address >= 0 && address < WordCount() ? words_[static_cast<size_t>(address)] : 0xFFFF;
}

void MicrowireEeprom::Reset()
{
    state_ = State::Idle;
    shift_ = 0;
    bits_ = 0;
    readBit_ = 0;
}

// An address outside the part changes nothing but still starts the busy count.
void MicrowireEeprom::StartProgram(int address, uint16_t value)
{
    if (address >= 0 && address < WordCount()) {
        words_[static_cast<size_t>(address)] = value;
        if (OnProgram) OnProgram(OnProgramContext, address, value);
    }
    busyLeft_ = BusyReads;
}

// Control bit 1 is chip select, bit 0 the clock and bit 2 data in; only a rising clock edge while
// selected shifts a bit.
void MicrowireEeprom::Drive(uint8_t controlByte)
{
    const bool cs = (controlByte & 0x02) != 0;
    const bool clk = (controlByte & 0x01) != 0;
    const bool di = (controlByte & 0x04) != 0;
    if (!cs) {
        if (cs_ && pending_) {  // a write or erase is programmed when chip select falls
            pending_ = false;
            StartProgram(pendingAddress_, pendingValue_);
        }
        cs_ = false;
        statusShown_ = false;
        clock_ = clk;
        // Reset leaves writeEnabled_ alone, so a write enable lasts across commands until a write
        // disable.
        Reset();
        return;
    }
    if (!cs_) {  // chip select rises: a new command; after a programming cycle DO shows the status
        cs_ = true;
        Reset();
        statusShown_ = true;
    }
    if (clk && !clock_) Clocked(di);
    clock_ = clk;
}

// Framing is a start bit of 1, two opcode bits and then addressBits address bits, most significant
// first. With 8 address bits, a read of word 5 is 1, 10, 00000101: after ten command bits shift_
// is 0x205, giving opcode 2 and address 5.
void MicrowireEeprom::Clocked(bool dataIn)
{
    const uint32_t bit = dataIn ? 1u : 0u;
    switch (state_) {
    case State::Idle:
        if (dataIn) {  // leading zeros before the start bit are ignored
            state_ = State::Command;
            statusShown_ = false;
            shift_ = 0;
            bits_ = 0;
        }
        break;
    case State::Command: {
        shift_ = (shift_ << 1) | bit;
        if (++bits_ < 2 + addressBits_) break;
        const uint32_t opcode = shift_ >> addressBits_;
        const int address = static_cast<int>(shift_ & ((1u << addressBits_) - 1));
        if (opcode == 2) {  // read: a dummy 0, then the data from the next clock on
            state_ = State::ReadData;
            address_ = address;
            readBit_ = 0;
            out_ = false;
        } else if (opcode == 1) {
            state_ = State::WriteData;
            address_ = address;
            shift_ = 0;
            bits_ = 0;
        } else if (opcode == 3) {
            // Erase needs a prior write enable and is held as a pending write of 0xFFFF until chip
            // select falls.
            if (writeEnabled_) {
                pending_ = true;
                pendingAddress_ = address;
                pendingValue_ = 0xFFFF;
            }
            state_ = State::Done;
        } else {
            // The top two address bits choose the extended command: 11 enables writing, 00
            // disables it.
            const int top = address >> (addressBits_ - 2);
            if (top == 3) writeEnabled_ = true;
            if (top == 0) writeEnabled_ = false;
            state_ = State::Done;  // erase-all and write-all are not used by the bridge code
        }
        break;
    }
    case State::ReadData: {
        const uint16_t w = Word(address_);
        // The clock that ended the address left out_ at 0, so the first data bit appears one clock
        // later, most significant first.
        out_ = ((w >> (15 - readBit_)) & 1) != 0;
        if (++readBit_ == 16) {  // sequential read goes on into the next word
            readBit_ = 0;
            address_ = (address_ + 1) % WordCount();
        }
        break;
    }
    case State::WriteData:
        shift_ = (shift_ << 1) | bit;
        if (++bits_ == 16) {
            // Without a write enable the 16 bits are clocked in but dropped.
            if (writeEnabled_) {
                pending_ = true;
                pendingAddress_ = address_;
                pendingValue_ = static_cast<uint16_t>(shift_);
            }
            state_ = State::Done;
        }
        break;
    case State::Done:
        break;
    }
}

bool MicrowireEeprom::DataOut() const
{
    if (state_ == State::ReadData) return out_;
    if (statusShown_) return !NeverReady && busyLeft_ == 0;
    return false;
}

// Runs on every read of the control byte, before DataOut. With BusyReads of 2, the first read
// after programming shows busy and the second shows ready.
void MicrowireEeprom::NoteStatusRead()
{
    if (statusShown_ && state_ != State::ReadData && busyLeft_ > 0) --busyLeft_;
}

// ---------------------------------------------------------------------------------------------
// Boards

namespace {

constexpr uint32_t BarCount = 4;
// BAR 1 is I/O space and the others are memory; Transfer's slot number indexes these arrays.
constexpr uint32_t BarSize[BarCount] = {0x200, 0x100, 0x20000, 0x100};
constexpr bool BarIsMemory[BarCount] = {true, false, true, true};
constexpr uint32_t BridgeRegisterBytes = 0x100;
constexpr uint32_t EepromControlOffset = 0x6F;
constexpr uint32_t BridgeKindOffset = 0x72;

// Image used where the cfg persists no word: ids in words 0 and 1, and words 10 to 12 chosen by
// the start mode.
std::vector<uint16_t> DefaultEepromImage(const ModelBoardConfig& bc)
{
    std::vector<uint16_t> w(256, 0x0000);
    w[0] = static_cast<uint16_t>(bc.DeviceId);
    w[1] = static_cast<uint16_t>(bc.VendorId);
    if (bc.Eeprom == EepromStartMode::Dos) {
        w[10] = 0xFFFF;
        w[11] = 0x800A;
        w[12] = 0x0004;
    } else {
        w[10] = 0xFFFE;
        w[11] = 0x0008;
        w[12] = 0x0000;
    }
    w[13] = 0x0001;
    return w;
}

std::string Hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

}  // namespace

// Boards live in unique_ptrs, so a Board's address stays fixed and the EEPROM's OnProgramContext
// stays valid as boards_ grows.
struct ModelPciBackend::Board {
    int Index = 0;
    ModelBoardConfig Cfg;
    std::string CfgPath;
    uint8_t Config[256] = {};
    uint32_t Physical[BarCount] = {};
    uint8_t Bridge[BridgeRegisterBytes] = {};
    std::unique_ptr<MicrowireEeprom> Eeprom;
    std::unique_ptr<CardRegisters> Registers;
    std::vector<uint8_t> LocalSpace;
    std::vector<uint32_t> Handles;

    std::string Where() const { return std::to_string(Cfg.Bus) + ":" + std::to_string(Cfg.Slot); }

    // Writes each programmed word to the cfg file at once; with no cfg path nothing is persisted.
    static void Persist(void* context, int address, uint16_t value)
    {
        auto* b = static_cast<Board*>(context);
        if (!b->CfgPath.empty()) WriteModelEepromWord(b->CfgPath, b->Index, address, value);
    }

    // Must run after Index, Cfg and CfgPath are set, because it derives addresses from Index and
    // loads persisted words from CfgPath.
    void Build()
    {
        auto put32 = [this](uint32_t off, uint32_t v) { std::memcpy(Config + off, &v, 4); };
        put32(0, (Cfg.DeviceId << 16) | (Cfg.VendorId & 0xFFFF));
        put32(4, 0x02800007);                 // status / command: memory and I/O decoding on
        put32(8, 0x06800000 | 0xAB);          // class "other bridge", revision
        // Each board gets its own 1 MiB region and 256-byte I/O range: board 1 has BAR 0 at
        // 0xF0100000, BAR 1 at I/O 0xE100, BAR 2 at 0xF0180000 and BAR 3 at 0xF0101000.
        const uint32_t base = 0xF0000000u + static_cast<uint32_t>(Index) * 0x00100000u;
        Physical[0] = base;
        Physical[1] = 0xE000u + static_cast<uint32_t>(Index) * 0x100u;
        Physical[2] = base + 0x80000u;
        Physical[3] = base + 0x1000u;
        for (uint32_t j = 0; j < BarCount; ++j) {
            // Bit 3 (prefetchable) is set for BAR 2, and bit 0 marks the I/O BAR.
            uint32_t reg = BarIsMemory[j] ? Physical[j] | (j == 2 ? 0x8u : 0u) : Physical[j] | 0x1u;
            if (Cfg.NoAddrSpaces) reg += BarIsMemory[j] ? 0x10u : 0x4u;  // points at no item
            put32(16 + 4 * j, reg);
        }
        put32(44, Cfg.Subsystem);
        Config[60] = static_cast<uint8_t>(10 + Index);
        Config[61] = 1;
        // On a little-endian host byte 0x72 of this dword holds the kind, for example 0x56.
        const uint32_t hidr = (0x9000u | (Cfg.BridgeKind & 0xFF)) << 16 | 0x10B5u;
        std::memcpy(Bridge + 0x70, &hidr, 4);
        Bridge[0x74] = 0xAB;
        std::vector<uint16_t> words = DefaultEepromImage(Cfg);
        // 8 or 6 address bits match 11- and 9-bit commands (start, opcode, address), so only words
        // 0 to 63 survive for the 9-bit kind. Persisted words are laid over the image before the
        // EEPROM is built.
        const int addressBits = (Cfg.BridgeKind & 0xFF) == 0x56 ? 8 : 6;
        words.resize(size_t{1} << addressBits);
        if (!CfgPath.empty()) OverlayModelEepromWords(CfgPath, Index, words);
        Eeprom = std::make_unique<MicrowireEeprom>(addressBits, std::move(words));
        Eeprom->NeverReady = Cfg.EepromNeverReady;
        Eeprom->OnProgram = &Board::Persist;
        Eeprom->OnProgramContext = this;
    }

    uint8_t BridgeRead(uint32_t off)
    {
        // Other offsets read back what was last written or what Build put there.
        if (off != EepromControlOffset) return Bridge[off];
        // Any read covering this byte counts as a status poll, even inside a 32-bit read at 0x6C.
        Eeprom->NoteStatusRead();
        uint8_t v = static_cast<uint8_t>(Bridge[off] & ~0x08);
        if ((Bridge[off] & 0x80) && Eeprom->DataOut()) v |= 0x08;  // bit 7 enables the EEPROM's data bit
        return v;
    }

    void BridgeWrite(uint32_t off, uint8_t v)
    {
        // Keeps the ids and revision written by Build.
        if (off >= 0x70 && off < 0x78) return;  // hard-coded ids and revision
        Bridge[off] = v;
        if (off == EepromControlOffset) Eeprom->Drive(v);
    }

    uint8_t ByteRead(uint32_t slot, uint32_t off)
    {
        switch (slot) {
        case 0:
        // The mask makes slot 0's upper 0x100 bytes alias the same registers; Transfer has already
        // bounded the offset.
        case 1: return BridgeRead(off & (BridgeRegisterBytes - 1));
        case 2:
            // The 128 KiB window is allocated, zeroed, on first touch.
            if (LocalSpace.empty()) LocalSpace.assign(BarSize[2], 0);
            return LocalSpace[off];
        default:
            // Created on the first access to slot 3.
            if (!Registers) Registers = std::make_unique<CardRegisters>(CfgPath, Index);
            return Registers->Read(off);
        }
    }

    void ByteWrite(uint32_t slot, uint32_t off, uint8_t v)
    {
        switch (slot) {
        case 0:
        case 1: BridgeWrite(off & (BridgeRegisterBytes - 1), v); break;
        case 2:
            if (LocalSpace.empty()) LocalSpace.assign(BarSize[2], 0);
            LocalSpace[off] = v;
            break;
        default:
            if (!Registers) Registers = std::make_unique<CardRegisters>(CfgPath, Index);
            Registers->Write(off, v);
            break;
        }
    }
};

// No boards are built when NoBoards is set; Boards entries past BoardCount stay unused.
ModelPciBackend::ModelPciBackend(const std::string& modelCfgPath) : cfg_(ReadModelConfig(modelCfgPath))
{
    cfg_.Path = modelCfgPath;
    const int n = cfg_.NoBoards ? 0 : cfg_.BoardCount;
    for (int i = 0; i < n; ++i) {
        auto b = std::make_unique<Board>();
        b->Index = i;
        b->Cfg = cfg_.Boards[i];
        b->CfgPath = modelCfgPath;
        b->Build();
        boards_.push_back(std::move(b));
    }
}

ModelPciBackend::~ModelPciBackend() = default;

// Once MaxLogEntries is reached, new entries are dropped.
void ModelPciBackend::Note(std::string entry)
{
    if (logging_ && log_.size() < MaxLogEntries) log_.push_back(std::move(entry));
}

ModelPciBackend::Board* ModelPciBackend::FindBoard(const platform::PciLocation& where)
{
    for (auto& b : boards_)
        if (b->Cfg.Bus == where.Bus && b->Cfg.Slot == where.Slot && b->Cfg.Function == where.Function) return b.get();
    return nullptr;
}

// Handle 0 never matches, so a card registered under LockFailure cannot be accessed.
ModelPciBackend::Board* ModelPciBackend::BoardOfHandle(uint32_t cardHandle)
{
    if (cardHandle == 0) return nullptr;
    for (auto& b : boards_)
        if (std::find(b->Handles.begin(), b->Handles.end(), cardHandle) != b->Handles.end()) return b.get();
    return nullptr;
}

bool ModelPciBackend::DeviceOpen(int32_t device) const
{
    return std::find(openDevices_.begin(), openDevices_.end(), device) != openDevices_.end();
}

// With DriverAbsent the open returns 0; otherwise each call issues a new device number that stays
// valid until CloseDevice.
int32_t ModelPciBackend::OpenDevice()
{
    std::lock_guard lock(mutex_);
    if (cfg_.DriverAbsent) {
        Note("open failed");
        return 0;
    }
    const int32_t d = nextDevice_++;
    openDevices_.push_back(d);
    Note("open");
    return d;
}

void ModelPciBackend::CloseDevice(int32_t device)
{
    std::lock_guard lock(mutex_);
    auto it = std::find(openDevices_.begin(), openDevices_.end(), device);
    if (it == openDevices_.end()) return;
    openDevices_.erase(it);
    Note("close");
}

bool ModelPciBackend::DriverVersion(uint32_t& versionTimes100, std::string& text)
{
    std::lock_guard lock(mutex_);
    if (cfg_.DriverAbsent) return false;
    versionTimes100 = cfg_.DriverVersion;
    text = "card model " + cfg_.Path;
    return true;
}

// Lists matching boards in board order, at most PciMaxScanBoards; finding none still returns Ok
// with Count 0.
int32_t ModelPciBackend::Scan(int32_t device, uint32_t vendorId, uint32_t deviceId, platform::PciScanResult& out)
{
    std::lock_guard lock(mutex_);
    if (!DeviceOpen(device)) return platform::PciStatusInvalidHandle;
    Note("scan");
    std::memset(&out, 0, sizeof out);
    for (auto& b : boards_) {
        if (b->Cfg.VendorId != vendorId || b->Cfg.DeviceId != deviceId || out.Count >= platform::PciMaxScanBoards)
            continue;
        out.Ids[out.Count] = {b->Cfg.VendorId, b->Cfg.DeviceId};
        out.Locations[out.Count] = {b->Cfg.Bus, b->Cfg.Slot, b->Cfg.Function};
        ++out.Count;
    }
    return platform::PciStatusOk;
}

// BARs come from Physical, not the configuration space, so under NoAddrSpaces the two disagree;
// the interrupt item is last.
int32_t ModelPciBackend::CardInfo(int32_t device, const platform::PciLocation& where, platform::PciCardItems& out)
{
    std::lock_guard lock(mutex_);
    if (!DeviceOpen(device)) return platform::PciStatusInvalidHandle;
    std::memset(&out, 0, sizeof out);
    Board* b = FindBoard(where);
    if (!b) return platform::PciStatusFailed;
    Note("info " + b->Where());
    for (uint32_t j = 0; j < BarCount; ++j) {
        platform::PciItem& it = out.Items[out.ItemCount++];
        if (BarIsMemory[j]) {
            it.Kind = platform::PciItemMemory;
            it.Value[0] = b->Physical[j];
            it.Value[1] = BarSize[j];
            // Keeps the low 28 bits of the base: BAR 0 of board 0 (0xF0000000) gives 0xD0000000
            // and 0x40000000.
            it.Value[2] = 0xD0000000u + (b->Physical[j] & 0x0FFFFFFFu);  // stand-in mapped addresses
            it.Value[3] = 0x40000000u + (b->Physical[j] & 0x0FFFFFFFu);
        } else {
            it.Kind = platform::PciItemIo;
            it.Value[0] = b->Physical[j];
            it.Value[1] = BarSize[j];
        }
    }
    platform::PciItem& irq = out.Items[out.ItemCount++];
    irq.Kind = platform::PciItemInterrupt;
    irq.Value[0] = b->Config[60];
    return platform::PciStatusOk;
}

// cardHandle stays 0 on every failure and under LockFailure. Each success adds a new handle, so
// one board can hold several registrations.
int32_t ModelPciBackend::RegisterCard(int32_t device, const platform::PciLocation& where,
                                      const platform::PciCardItems& /*items*/, uint32_t& cardHandle)
{
    std::lock_guard lock(mutex_);
    cardHandle = 0;
    if (!DeviceOpen(device)) return platform::PciStatusInvalidHandle;
    Board* b = FindBoard(where);
    if (!b) return platform::PciStatusFailed;
    Note("register " + b->Where());
    if (b->Cfg.RegisterFailure) return platform::PciStatusFailed;
    if (b->Cfg.LockFailure) return platform::PciStatusOk;
    cardHandle = nextHandle_++;
    b->Handles.push_back(cardHandle);
    return platform::PciStatusOk;
}

int32_t ModelPciBackend::UnregisterCard(int32_t device, uint32_t cardHandle)
{
    std::lock_guard lock(mutex_);
    if (!DeviceOpen(device)) return platform::PciStatusInvalidHandle;
    Board* b = BoardOfHandle(cardHandle);
    if (!b) return platform::PciStatusFailed;
    Note("unregister " + b->Where());
    // BoardOfHandle found the handle in this list, so find cannot return end.
    b->Handles.erase(std::find(b->Handles.begin(), b->Handles.end(), cardHandle));
    return platform::PciStatusOk;
}

// Accepts 1, 2 or 4 bytes inside the 256-byte space; value is cleared first, so a narrow read
// leaves the upper bytes 0.
int32_t ModelPciBackend::ReadConfig(int32_t device, const platform::PciLocation& where, uint32_t offset,
                                    uint32_t bytes, uint32_t& value)
{
    std::lock_guard lock(mutex_);
    if (!DeviceOpen(device)) return platform::PciStatusInvalidHandle;
    Board* b = FindBoard(where);
    if (!b || (bytes != 1 && bytes != 2 && bytes != 4) || offset + bytes > sizeof b->Config)
        return platform::PciStatusFailed;
    if (logging_) Note("config " + b->Where() + " +" + Hex(offset));
    value = 0;
    std::memcpy(&value, b->Config + offset, bytes);
    return platform::PciStatusOk;
}

// Splits each access into bytes, lowest offset first, with the byte at offset as least
// significant; the logged value is cut to the access width. Writing the test as BarSize - offset <
// n keeps it from overflowing.
int32_t ModelPciBackend::Transfer(int32_t device, uint32_t cardHandle, uint32_t slot, uint32_t offset, bool read,
                                  platform::PciWidth width, uint32_t& value)
{
    std::lock_guard lock(mutex_);
    if (!DeviceOpen(device)) return platform::PciStatusInvalidHandle;
    Board* b = BoardOfHandle(cardHandle);
    const uint32_t n = platform::PciWidthBytes(width);
    if (!b || slot >= BarCount || offset >= BarSize[slot] || BarSize[slot] - offset < n)
        return platform::PciStatusFailed;
    if (read) {
        value = 0;
        for (uint32_t i = 0; i < n; ++i) value |= static_cast<uint32_t>(b->ByteRead(slot, offset + i)) << (8 * i);
    } else {
        for (uint32_t i = 0; i < n; ++i) b->ByteWrite(slot, offset + i, static_cast<uint8_t>(value >> (8 * i)));
    }
    // Every register access passes here: its text is made only while the log is on.
    if (logging_)
        Note(std::string(read ? "r" : "w") + std::to_string(slot) + " " + b->Where() + " +" + Hex(offset) + " =" +
             Hex(n == 4 ? value : value & ((1u << (8 * n)) - 1)));
    return platform::PciStatusOk;
}

// Only the device is checked; the handle and interrupt are ignored.
int32_t ModelPciBackend::DisableInterrupt(int32_t device, uint32_t /*cardHandle*/, uint32_t /*interrupt*/)
{
    std::lock_guard lock(mutex_);
    return DeviceOpen(device) ? platform::PciStatusOk : platform::PciStatusInvalidHandle;
}

int ModelPciBackend::BoardCount()
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(boards_.size());
}

// An unknown board or word gives 0xFFFF.
uint16_t ModelPciBackend::EepromWord(int board, int word)
{
    std::lock_guard lock(mutex_);
    if (board < 0 || board >= static_cast<int>(boards_.size())) return 0xFFFF;
    return boards_[static_cast<size_t>(board)]->Eeprom->Word(word);
}

int ModelPciBackend::OpenDevices()
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(openDevices_.size());
}

int ModelPciBackend::Registrations()
{
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto& b : boards_) n += static_cast<int>(b->Handles.size());
    return n;
}

void ModelPciBackend::SetAccessLogging(bool on)
{
    std::lock_guard lock(mutex_);
    logging_ = on;
}

std::vector<std::string> ModelPciBackend::AccessLog()
{
    std::lock_guard lock(mutex_);
    return log_;
}

// Logging stays on or off as it was.
void ModelPciBackend::ClearAccessLog()
{
    std::lock_guard lock(mutex_);
    log_.clear();
}

}  // namespace sim
