/*
 * Builds the census, open, close and byte-access calls the card objects use on top of the
 * process's current PCI back end. P9080_CountCards scans for a vendor and device ID and keeps
 * boards whose subsystem field matches. It registers each one briefly through P9080_CardIsUsable
 * to check its interrupt and address items, then fills one census record per usable board.
 * P9080_Open later reopens a board from its record, repeats that check and takes a registration
 * that lasts until P9080_Close. Failures leave a code and a text in DriverErrorCode and
 * DriverErrorText; TakeDriverError reads the code and clears it.
 */
#include "driver/core/moxplxgendriverunit.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sysfspcibackend.h"

constinit char DriverErrorText[DriverErrorTextChars] = {};
constinit int32_t DriverErrorCode = 0;

namespace {

constexpr const char* TextNoDevice = "CountCards() Failed opening WinDriver device\n";
constexpr const char* TextLockFailed = "P9080_CardIsUsable->Failed locking device.\n";
constexpr const char* TextInterruptItems =
    "P9080_CardIsUsable->Card does not have all items (Interrupt) expected for the card\n";
constexpr const char* TextAddrSpaceItems =
    "P9080_CardIsUsable->Card does not have all items (Addr Space) expected for the card\n";
constexpr const char* TextRegisterFailed = "P9080_CardIsUsable->Failed Card Register.\n";
constexpr const char* TextNoCards = "P9080_CountCards->no cards found\n";
constexpr const char* TextNotCounted = "P9080_Open->Invalid physicaladdrmeminfo. Call P9080_CountCards() first!!! \n";

constexpr const char* TextDriverNotLoaded = "HARDWARE DRIVER NOT LOADED.  CANNOT NOT TALK TO HARDWARE!!!!!!!!!!!!!!";
constexpr const char* TextAttemptInstall = "Attempting to install HARDWARE DRIVER..........";
constexpr const char* TextInstallFailed =
    "ATTEMPT TO INSTALL HARDWARE DRIVER FAILED.  CANNOT NOT TALK TO HARDWARE!!!!!!!!!!!!!!";
constexpr const char* InstallScriptName = "WindriverLoad.bat";

constinit std::atomic<platform::PciBackend*> InstalledBackend{nullptr};
constinit std::atomic<platform::PciBackend*> ChosenBackend{nullptr};
constinit std::atomic<PciBackendChooser> InstalledChooser{nullptr};
constinit WinDriverVersionRecord VersionRecord = {};

// Copies at most DriverErrorTextChars - 1 characters and then terminates, so a longer text is cut
// instead of overrunning the buffer.
void SetErrorText(const char* text)
{
    std::strncpy(DriverErrorText, text, DriverErrorTextChars - 1);
    DriverErrorText[DriverErrorTextChars - 1] = '\0';
}

void SetError(int32_t code, const char* text)
{
    DriverErrorCode = code;
    SetErrorText(text);
}

// Only the two codes DetectAddrSpaces sets reach here; any code other than
// DriverErrorInterruptItems gets the address-space text.
const char* TextOfCode(int32_t code)
{
    return code == DriverErrorInterruptItems ? TextInterruptItems : TextAddrSpaceItems;
}

platform::PciLocation LocationOf(const WinDriverCardHandle& block)
{
    return {block.Bus, block.Slot, block.Function};
}

// Card-information request for the block's location; the items go into the register record.
void FetchCardItems(WinDriverCardHandle& block)
{
    // Cleared first so anything CardInfo leaves unset reads as zero, with no stale item count from
    // an earlier request.
    std::memset(&block.Register.Card, 0, sizeof block.Register.Card);
    block.Backend->CardInfo(block.DeviceHandle, LocationOf(block), block.Register.Card);
    // Clamped so every loop over Items stays inside the fixed array, whatever count the back end
    // reports.
    if (block.Register.Card.ItemCount > platform::PciMaxCardItems) block.Register.Card.ItemCount = platform::PciMaxCardItems;
}

void Unregister(WinDriverCardHandle& block)
{
    // Unregisters only when a handle is held; the handle is then zeroed so a second call does
    // nothing.
    if (block.Register.CardHandle != 0) block.Backend->UnregisterCard(block.DeviceHandle, block.Register.CardHandle);
    block.Register.CardHandle = 0;
}

// The presence test: the access device opens; the version record is fetched while it is open.
bool DriverPresent()
{
    platform::PciBackend& backend = CurrentPciBackend();
    const int32_t device = backend.OpenDevice();
    if (device == 0) return false;
    uint32_t version = 0;
    std::string text;
    // Zeroed before the query, so a failed version request leaves version 0 and empty text instead
    // of an earlier record.
    std::memset(&VersionRecord, 0, sizeof VersionRecord);
    if (backend.DriverVersion(version, text)) {
        VersionRecord.Version = version;
        // The record was zeroed above, so copying one less than the buffer size leaves a
        // terminator in place.
        std::strncpy(VersionRecord.Text, text.c_str(), sizeof VersionRecord.Text - 1);
    }
    backend.CloseDevice(device);
    return true;
}

}  // namespace

void SetPciBackendChooser(PciBackendChooser chooser) { InstalledChooser.store(chooser); }

void SetPciBackend(platform::PciBackend* backend) { InstalledBackend.store(backend); }

platform::PciBackend& CurrentPciBackend()
{
    // An installed back end wins and is looked up on every call, so installing or clearing one
    // takes effect at once.
    if (platform::PciBackend* b = InstalledBackend.load()) return *b;
    if (platform::PciBackend* b = ChosenBackend.load()) return *b;
    // The mutex is allocated once and never freed, so no static destructor runs for it; call_once
    // makes that allocation happen once among racing threads.
    static constinit std::mutex* chooseMutex = nullptr;
    static constinit std::once_flag once;
    std::call_once(once, [] { chooseMutex = new std::mutex; });
    std::lock_guard lock(*chooseMutex);
    // Checked again under the lock, because another thread may have chosen between the first check
    // and here; this keeps the process to one chosen back end.
    if (platform::PciBackend* b = ChosenBackend.load()) return *b;
    const PciBackendChooser chooser = InstalledChooser.load();
    // Leaked: the back end lives for the process.
    platform::PciBackend* b = chooser ? chooser(RootDirOrCurrent()) : new platform::SysfsPciBackend();
    ChosenBackend.store(b);
    return *b;
}

// Clears the code so a success leaves no earlier failure. The block keeps the back end it opened
// with, and closing and later access go through that one even if another is installed meanwhile.
bool OpenWinDriver(WinDriverCardHandle& block)
{
    DriverErrorCode = 0;
    block.Backend = &CurrentPciBackend();
    block.DeviceHandle = block.Backend->OpenDevice();
    if (block.DeviceHandle != 0) return true;
    SetError(DriverErrorNoDevice, TextNoDevice);
    return false;
}

void CloseWinDriver(WinDriverCardHandle& block)
{
    // The handle is zeroed after closing, so a second call does nothing.
    if (block.Backend && block.DeviceHandle != 0) block.Backend->CloseDevice(block.DeviceHandle);
    block.DeviceHandle = 0;
}

int32_t TakeDriverError()
{
    // Gives the last code and resets it to 0; DriverErrorText keeps its text.
    const int32_t code = DriverErrorCode;
    DriverErrorCode = 0;
    return code;
}

uint32_t ReadPciConfigReg(WinDriverCardHandle& block, uint32_t offset)
{
    // The byte count follows the standard header field at that offset.
    uint32_t bytes = 2;
    // Example: offset 44 reads four bytes, offset 8 one byte, and offset 9 the three-byte class
    // code.
    switch (offset) {
    case 0: bytes = 4; break;
    case 2: case 4: case 6: bytes = 2; break;
    case 8: bytes = 1; break;
    case 9: bytes = 3; break;
    case 12: case 13: case 14: case 15: bytes = 1; break;
    case 16: case 20: case 24: case 28: case 32: case 36: case 40: case 44: case 48: bytes = 4; break;
    case 46: bytes = 2; break;
    case 60: case 61: case 62: bytes = 1; break;
    case 63: bytes = 2; break;
    // An unlisted offset is read as the two-byte word at offset 0 rather than failing.
    default: offset = 0; bytes = 2; break;
    }
    // Without an open device every offset reads 0, as does any failed read below.
    if (!block.Backend || block.DeviceHandle == 0) return 0;
    const platform::PciLocation where = LocationOf(block);
    uint32_t value = 0;
    if (bytes == 3) {  // the class code: one byte and one word
        uint32_t lo = 0, hi = 0;
        if (block.Backend->ReadConfig(block.DeviceHandle, where, offset, 1, lo) != platform::PciStatusOk ||
            block.Backend->ReadConfig(block.DeviceHandle, where, offset + 1, 2, hi) != platform::PciStatusOk)
            return 0;
        // Example: byte 0x01 at offset 9 and word 0x0604 at offset 10 combine to 0x060401.
        value = (lo & 0xFF) | (hi & 0xFFFF) << 8;
    } else if (block.Backend->ReadConfig(block.DeviceHandle, where, offset, bytes, value) != platform::PciStatusOk) {
        return 0;
    }
    // Masks the value to the requested width. Four bytes skip the mask, because shifting 1u by 32
    // is undefined. Two bytes give the mask 0xFFFF.
    return bytes == 4 ? value : value & ((1u << (8 * bytes)) - 1);
}

bool DetectAddrSpaces(WinDriverCardHandle& block, int32_t& code)
{
    // Starts from empty slots and no interrupt, so nothing carries over from an earlier detection
    // on this block.
    std::memset(block.AddrSpaces, 0, sizeof block.AddrSpaces);
    block.InterruptNumber = 0;
    block.InterruptRecord = nullptr;
    block.InterruptMarker = false;
    bool sawInterrupt = false;
    bool sawMemory = false;
    bool anyActive = false;
    const platform::PciCardItems& card = block.Register.Card;
    // Each memory or I/O item is bound to the first inactive slot whose base-address register has
    // the same type and the same base.
    for (uint32_t i = 0; i < card.ItemCount && i < platform::PciMaxCardItems; ++i) {
        const platform::PciItem& item = card.Items[i];
        if (item.Kind == platform::PciItemInterrupt) {
            // A second interrupt item fails the whole detection with DriverErrorInterruptItems.
            if (sawInterrupt) {
                code = DriverErrorInterruptItems;
                return false;
            }
            sawInterrupt = true;
            block.InterruptNumber = item.Value[0];
            continue;
        }
        if (item.Kind != platform::PciItemMemory && item.Kind != platform::PciItemIo) continue;
        const bool isMemory = item.Kind == platform::PciItemMemory;
        sawMemory = sawMemory || isMemory;
        for (uint32_t j = 0; j < platform::PciSlotCount; ++j) {
            AddrSpaceDesc& slot = block.AddrSpaces[j];
            if (slot.Active) continue;
            // j 0 to 5 read offsets 16 to 36 in steps of four; j 6 reads offset 48 instead.
            const uint32_t bar = ReadPciConfigReg(block, j == 6 ? 48 : 16 + 4 * j);
            // Bit 0 of a base-address register is 0 for memory and 1 for I/O.
            const bool barIsMemory = (bar & 1) == 0;
            if (barIsMemory != isMemory) continue;
            // Flag bits are dropped before comparing with the item's address: four for memory, two
            // for I/O. Example: 0xF7F0000C compares as 0xF7F00000.
            const uint32_t base = isMemory ? bar & ~0xFu : bar & ~0x3u;
            if (base != item.Value[0]) continue;
            slot.Active = true;
            slot.ItemIndex = i;
            slot.IsMemory = isMemory;
            // Memory slots keep Value[2], the address the item gives as mapped; I/O slots keep the
            // port address itself.
            slot.Base = isMemory ? item.Value[2] : item.Value[0];
            // The item's length is rounded up to a power of two. Example: length 0x300 becomes
            // 0x400, giving SizeMask 0x3FF; a length of 0 or 1 gives mask 0.
            uint64_t size = 1;
            while (size < item.Value[1]) size <<= 1;
            slot.SizeMask = static_cast<uint32_t>(size - 1);
            anyActive = true;
            // An item binds to at most one slot.
            break;
        }
    }
    // Fails only when memory items exist and no item of either kind bound to a slot. A card with
    // only I/O items, or no items, passes even if nothing matched.
    if (sawMemory && !anyActive) {
        code = DriverErrorAddrSpaceItems;
        return false;
    }
    return true;
}

bool IsAddrSpaceActive(const WinDriverCardHandle& block, uint32_t slot)
{
    // A slot number past the table counts as inactive, so callers need no bounds check.
    return slot < platform::PciSlotCount && block.AddrSpaces[slot].Active;
}

bool P9080_CardIsUsable(WinDriverCardHandle& block)
{
    DriverErrorCode = 0;
    // The registration taken here lasts only for the check. The slot table DetectAddrSpaces fills
    // stays in the block afterwards.
    block.Register.CheckLockOnly = 0;
    block.Register.CardHandle = 0;
    uint32_t handle = 0;
    const int32_t status =
        block.Backend->RegisterCard(block.DeviceHandle, LocationOf(block), block.Register.Card, handle);
    // A refused registration and a granted but zero handle are told apart: the first is code 9,
    // the second code 5.
    if (status != platform::PciStatusOk) {
        SetError(DriverErrorRegisterFailed, TextRegisterFailed);
        return false;
    }
    block.Register.CardHandle = handle;
    if (handle == 0) {
        SetError(DriverErrorLockFailed, TextLockFailed);
        return false;
    }
    int32_t code = 0;
    const bool ok = DetectAddrSpaces(block, code);
    if (!ok) SetError(code, TextOfCode(code));
    // Unregistered whatever detection gave. P9080_Open registers again for the registration that
    // lasts while the card is open.
    Unregister(block);
    return ok;
}

void FillCensusRecord(const WinDriverCardHandle& block, PciCensusRecord& record)
{
    // Fields this loop does not set keep whatever the caller's record held.
    record.Bus = block.Bus;
    record.Slot = block.Slot;
    record.Function = block.Function;
    // Stays CensusNoInterrupt when the card lists no interrupt item.
    record.Interrupt = CensusNoInterrupt;
    uint32_t mem = 0;
    const platform::PciCardItems& card = block.Register.Card;
    // The loop stops once CensusMaxMemRanges memory items are stored, so interrupt or I/O items
    // after that point are not read.
    for (uint32_t i = 0; i < card.ItemCount && i < platform::PciMaxCardItems && mem < CensusMaxMemRanges; ++i) {
        const platform::PciItem& item = card.Items[i];
        switch (item.Kind) {
        case platform::PciItemInterrupt: record.Interrupt = item.Value[0]; break;
        case platform::PciItemIo:
            // With several I/O items the last one wins.
            record.IoAddress = item.Value[0];
            record.IoBytes = item.Value[1];
            break;
        case platform::PciItemMemory:
            record.MemBytes[mem] = item.Value[1];
            record.MemAddress[mem] = item.Value[2];
            record.MemDirect[mem] = item.Value[3];
            record.MemPhysical[mem] = item.Value[0];
            ++mem;
            break;
        default: break;
        }
    }
    record.NumMemRanges = mem;
}

int32_t P9080_CountCards(uint32_t vendorId, uint32_t deviceId, uint32_t subsystem, int32_t maximum,
                         PciCensusRecord* records)
{
    // Null records or a maximum below 1 counts nothing and leaves every record as it was.
    if (!records || maximum < 1) return 0;
    // Each record up to maximum is reset and marked unfilled, so P9080_Open refuses records beyond
    // the returned count.
    for (int32_t i = 0; i < maximum; ++i) {
        records[i] = PciCensusRecord{};
        records[i].Slot = CensusSlotUnfilled;
    }
    const auto block = std::make_unique<WinDriverCardHandle>();
    if (!OpenWinDriver(*block)) return 0;
    const auto scan = std::make_unique<platform::PciScanResult>();
    // A failed scan is handled like an empty one.
    if (block->Backend->Scan(block->DeviceHandle, vendorId, deviceId, *scan) != platform::PciStatusOk) scan->Count = 0;
    if (scan->Count == 0) {
        SetErrorText(TextNoCards);
        CloseWinDriver(*block);
        return 0;
    }
    const uint32_t found = scan->Count < platform::PciMaxScanBoards ? scan->Count : platform::PciMaxScanBoards;
    int32_t counted = 0;
    for (uint32_t i = 0; i < found && counted < maximum; ++i) {
        // Register is cleared per board, so neither items nor a handle from the previous board
        // carry over.
        std::memset(&block->Register, 0, sizeof block->Register);
        block->Bus = scan->Locations[i].Bus;
        block->Slot = scan->Locations[i].Slot;
        block->Function = scan->Locations[i].Function;
        FetchCardItems(*block);
        // The four bytes at offset 44 are compared whole with subsystem, so a board is kept only
        // if both halves match.
        if (ReadPciConfigReg(*block, 44) != subsystem) continue;  // another product on the same bridge
        if (P9080_CardIsUsable(*block)) {
            // Clears a usable board's code so it does not remain as the last error.
            DriverErrorCode = 0;
            FillCensusRecord(*block, records[counted]);
            ++counted;
            continue;
        }
        // The scan index is the log code of every line about this rejected board.
        const auto code = static_cast<int32_t>(i);
        LogMessage("----", code);
        LogMessage(DriverErrorText, DriverErrorCode);
        LogMessage("      For Vendor ID : " + FormatHexStd(scan->Ids[i].VendorId, 4, false) +
                       "  Device ID : " + FormatHexStd(scan->Ids[i].DeviceId, 4, false),
                   code);
        LogMessage("----", code);
    }
    CloseWinDriver(*block);
    return counted;
}

bool P9080_Open(WinDriverCardHandle*& out, uint32_t interruptWanted, const PciCensusRecord& census)
{
    out = nullptr;
    // Clears only the text; OpenWinDriver clears the code.
    DriverErrorText[0] = '\0';
    // A record no census filled is refused before the device is opened.
    if (census.Slot == CensusSlotUnfilled) {
        SetErrorText(TextNotCounted);
        return false;
    }
    auto block = std::make_unique<WinDriverCardHandle>();
    if (!OpenWinDriver(*block)) return false;
    block->Bus = census.Bus;
    block->Slot = census.Slot;
    block->Function = census.Function;
    FetchCardItems(*block);
    if (!P9080_CardIsUsable(*block)) {
        // The usability failure's code is taken and discarded, leaving only its text.
        TakeDriverError();
        CloseWinDriver(*block);
        return false;
    }
    // Only bit 0 of interruptWanted counts.
    block->InterruptWanted = (interruptWanted & 1) != 0;
    block->Register.CheckLockOnly = 0;
    // The registration that stays in force while the card is open. A refusal here (another
    // process took the board meanwhile) fails the open instead of handing out a dead block.
    uint32_t handle = 0;
    const int32_t status =
        block->Backend->RegisterCard(block->DeviceHandle, LocationOf(*block), block->Register.Card, handle);
    // A failed status is stored as a zero handle, so one test below covers both outcomes.
    block->Register.CardHandle = status == platform::PciStatusOk ? handle : 0;
    if (block->Register.CardHandle == 0) {
        if (status != platform::PciStatusOk)
            SetError(DriverErrorRegisterFailed, TextRegisterFailed);
        else
            SetError(DriverErrorLockFailed, TextLockFailed);
        CloseWinDriver(*block);
        return false;
    }
    out = block.release();  // the caller's until P9080_Close
    return true;
}

void P9080_Close(WinDriverCardHandle*& holder)
{
    // Frees the interrupt, then the registration, then the device, then the block. It nulls the
    // caller's pointer, so a second close does nothing.
    if (!holder) return;
    if (HasInterruptRecord(*holder)) ReleaseCardInterrupt(*holder);
    if (holder->Backend) Unregister(*holder);
    CloseWinDriver(*holder);
    delete holder;
    holder = nullptr;
}

int32_t TransferAddrSpace(WinDriverCardHandle& block, uint32_t slot, uint32_t offset, bool read, void* data,
                          uint32_t bytes, uint32_t width)
{
    // An inactive or out-of-range slot returns success without touching data, so a read leaves the
    // caller's buffer unchanged.
    if (!IsAddrSpaceActive(block, slot)) return platform::PciStatusOk;  // nothing is sent
    // A width above 2, a null buffer or a missing back end fails before anything is sent.
    if (width > 2 || !data || !block.Backend) return platform::PciStatusFailed;
    const auto w = static_cast<platform::PciWidth>(width);
    const uint32_t unit = platform::PciWidthBytes(w);
    // Stay inside the slot: the address is base + offset, and a stray offset must not reach
    // whatever lies behind the range.
    const uint64_t last = static_cast<uint64_t>(offset) + bytes;
    // The end is summed in 64 bits so a large offset cannot wrap. Example: with SizeMask 0xFF,
    // offset 0xFC and 4 bytes give last - 1 = 0xFF, which is accepted; offset 0xFD fails.
    if (bytes == 0 || bytes % unit != 0 || last - 1 > block.AddrSpaces[slot].SizeMask) return platform::PciStatusFailed;
    auto* p = static_cast<uint8_t*>(data);
    // One back-end transfer per unit. The first failing status is returned, and units already
    // moved stay done.
    for (uint32_t done = 0; done < bytes; done += unit) {
        uint32_t value = 0;
        // Each unit travels through a 32-bit word; only its first unit bytes are copied in or out.
        if (!read) std::memcpy(&value, p + done, unit);
        const int32_t status =
            block.Backend->Transfer(block.DeviceHandle, block.Register.CardHandle, slot, offset + done, read, w, value);
        if (status != platform::PciStatusOk) return status;
        if (read) std::memcpy(p + done, &value, unit);
    }
    return platform::PciStatusOk;
}

uint8_t ReadByteAddrSpace(WinDriverCardHandle* block, uint32_t slot, uint32_t offset)
{
    uint8_t value = 0;
    // The status is dropped; a null block, an inactive slot or a failed transfer all read 0.
    if (block) TransferAddrSpace(*block, slot, offset, true, &value, 1, 0);
    return value;
}

void WriteByteAddrSpace(WinDriverCardHandle* block, uint32_t slot, uint32_t offset, uint8_t value)
{
    if (block) TransferAddrSpace(*block, slot, offset, false, &value, 1, 0);
}

// Gives the record the last DriverPresent call filled; it is all zero before any call or after a
// failed version query.
void GetDriverVersion(WinDriverVersionRecord& out) { out = VersionRecord; }

bool HasInterruptRecord(const WinDriverCardHandle& block) { return block.InterruptRecord != nullptr; }

void ReleaseCardInterrupt(WinDriverCardHandle& block)
{
    // Does nothing without an interrupt record; clears the record even when no back end is set.
    if (!block.InterruptRecord) return;
    if (block.Backend)
        block.Backend->DisableInterrupt(block.DeviceHandle, block.Register.CardHandle, block.InterruptNumber);
    block.InterruptRecord = nullptr;
    block.InterruptMarker = false;
}

bool CheckKernelDriver()
{
    bool present = DriverPresent();
    if (!present) {
        LogMessage(TextDriverNotLoaded, 1);
        // A missing driver gets one install attempt.
        present = InstallKernelDriver();
    }
    if (!present) return false;
    const std::string bar(55, '>');
    const uint32_t version = VersionRecord.Version;
    LogMessage(bar, 1);
    // The version is stored times 100 and is also passed as the log code. Example: 1250 prints as
    // 12.50.
    LogMessage("WINDRIVER Version " + std::to_string(version / 100) + "." + std::to_string(version % 100),
               static_cast<int32_t>(version));
    LogMessage(bar, 1);
    return true;
}

bool InstallKernelDriver()
{
    LogMessage(TextAttemptInstall, 1);
    // The script is looked for in the DriverTools folder under RootDirOrCurrent.
    const std::string folder = RootDirOrCurrent() + "/DriverTools";
    const std::string path = folder + "/" + platform::PlatformFileName(InstallScriptName);
    // A missing script fails without starting anything.
    if (!FileCanBeReadStd(path)) {
        LogMessage("    .... Tried to run " + path + "  and it does not exist.  Located on your Install CD and put it here.",
                   1);
        LogMessage(TextInstallFailed, 1);
        return false;
    }
    // By argv, never a shell string; the script runs in its own folder.
    if (!platform::StartDetached({"/bin/sh", path}, folder)) {
        LogMessage("    .... Tried to run " + path + "  and it failed", 1);
        LogMessage(TextInstallFailed, 1);
        return false;
    }
    // The result rests only on a fresh presence check made right after the script is started.
    const bool present = DriverPresent();
    if (!present) LogMessage(TextInstallFailed, 1);
    return present;
}
