/*
 * Drives the PCI bridge's serial EEPROM one bit at a time through a single control byte in the
 * bridge's configuration space, and uses that to check and rewrite the three words that choose
 * between DOS and flat mapping of local space 0. Every EEPROM operation is built from select,
 * deselect and shift-out steps that read the control byte and write it back. Each step therefore
 * assumes no other writer touches that byte in between. PciCensus ties the parts together: it
 * counts and logs the boards, opens each one, and checks its mode under a cross-process lock keyed
 * by bus and slot. It rewrites a DOS board at most once per load and then closes it again.
 */
#include "driver/core/plxbridge.h"

#include <chrono>
#include <thread>

#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "driver/core/drivertiming.h"
#include "platform/namedmutex.h"

// Starts zeroed; the EEPROM ready timeout, the settle delay after a repair and the bridge lock
// wait are all read from here. With a ready timeout of 0, EepromWriteWord still samples the ready
// bit once before giving up.
constinit PciTiming PciTimes = {};

namespace {

// The word triple (range high, range low, base high) that IsCardInFlatMode treats as the DOS
// setting; it only decides the variant reported for a board that is not flat.
constexpr uint16_t DosRangeHigh = 0xFFFF, DosRangeLow = 0x800A, DosBaseHigh = 0x0004;
constexpr uint16_t FlatRangeHigh[2] = {0xFFFE, 0xFFFC};  // variant 0: 128 KB, variant 1: 256 KB
// Both flat variants share these two words, so only the range high word tells them apart.
constexpr uint16_t FlatRangeLow = 0x0008, FlatBaseHigh = 0x0000;

std::string Hex4(uint16_t v) { return FormatHex(v, 4, true); }
std::string Hex8(uint32_t v) { return FormatHex64(8, true, v); }

// Where the boards with an unfinished repair sit; a census counts at most 8 boards.
struct BoardPlace {
    uint32_t Bus, Slot, Function;
};
constexpr int32_t MaxUnfinishedRepairs = 8;
// Filled from the front: only the first UnfinishedRepairCount entries are valid, and
// ForgetUnfinishedFlatModeRepairs empties the table by resetting the count alone.
constinit BoardPlace UnfinishedRepairs[MaxUnfinishedRepairs] = {};
constinit int32_t UnfinishedRepairCount = 0;

bool SamePlace(const BoardPlace& p, const PciCensusRecord& r)
{
    return p.Bus == r.Bus && p.Slot == r.Slot && p.Function == r.Function;
}

// Linear search that matches on bus, slot and function; the other census fields play no part.
bool RepairUnfinished(const PciCensusRecord& r)
{
    for (int32_t i = 0; i < UnfinishedRepairCount; ++i) {
        if (SamePlace(UnfinishedRepairs[i], r))
            return true;
    }
    return false;
}

// A board already listed is not added twice. Once the table holds MaxUnfinishedRepairs entries, a
// further board is not recorded, so a later census in the same load would try that board's repair
// again.
void NoteUnfinishedRepair(const PciCensusRecord& r)
{
    if (!RepairUnfinished(r) && UnfinishedRepairCount < MaxUnfinishedRepairs)
        UnfinishedRepairs[UnfinishedRepairCount++] = BoardPlace{r.Bus, r.Slot, r.Function};
}

}  // namespace

void ForgetUnfinishedFlatModeRepairs() { UnfinishedRepairCount = 0; }

uint8_t ReadEepromControlByte(WinDriverCardHandle& block)
{
    return ReadByteAddrSpace(&block, BridgeConfigSlot, EepromControlByteOffset);
}

void WriteEepromControlByte(WinDriverCardHandle& block, uint8_t value)
{
    WriteByteAddrSpace(&block, BridgeConfigSlot, EepromControlByteOffset, value);
}

// Keeps only bit 0x80 (read enable, per the comment in EepromWriteWord) and clears chip select,
// clock and data in one write.
void EepromDeselect(WinDriverCardHandle& block)
{
    WriteEepromControlByte(block, static_cast<uint8_t>(ReadEepromControlByte(block) & 0x80));
}

// Deselecting first makes chip select rise from low, so a new command starts even if an earlier
// one was left half shifted.
void EepromSelect(WinDriverCardHandle& block)
{
    EepromDeselect(block);
    WriteEepromControlByte(block, static_cast<uint8_t>(ReadEepromControlByte(block) | 0x02));
}

// The command length is 11 bits when the bridge's kind byte reads as the 9056 value, and 9 bits
// otherwise; the two extra bits carry address, as the trace in EepromSendCommand shows.
int EepromCommandBits(WinDriverCardHandle& block)
{
    return ReadByteAddrSpace(&block, BridgeConfigSlot, BridgeKindOffset) == BridgeKind9056 ? 11 : 9;
}

// Sends the top bits of value, most significant first, by shifting value left after each bit. For
// each bit the data line (0x04) is set with the clock low, then the clock (0x01, added by v + 1
// because v has bit 0 clear) is raised and lowered. Only chip select is carried over from the
// current byte, so read enable is off while shifting.
void EepromShiftOut(WinDriverCardHandle& block, uint16_t value, int bits)
{
    const uint8_t b = ReadEepromControlByte(block) & 0x02;  // chip select as it stands
    for (int i = 0; i < bits; ++i) {
        const uint8_t v = static_cast<uint8_t>(b | ((value & 0x8000) ? 0x04 : 0x00));
        WriteEepromControlByte(block, v);
        WriteEepromControlByte(block, static_cast<uint8_t>(v + 1));  // clock high
        WriteEepromControlByte(block, v);
        value = static_cast<uint16_t>(value << 1);
    }
}

void EepromSendCommand(WinDriverCardHandle& block, uint16_t address, uint16_t command)
{
    const int n = EepromCommandBits(block);
    EepromSelect(block);
    // The address is shifted to sit just below the bits the command carries, and the 0x1FFF mask
    // keeps it out of the top three. Example, 9 bits, read of word 10: 10 << 7 = 0x0500, OR 0xC000
    // gives 0xC500, whose top nine bits 110001010 are sent. With 11 bits: 10 << 5 = 0x0140, giving
    // 0xC140, and the top eleven bits 11000001010 are sent.
    const uint16_t word = static_cast<uint16_t>(command | ((static_cast<uint32_t>(address) << (16 - n)) & 0x1FFF));
    EepromShiftOut(block, word, n);
}

void EepromWriteEnable(WinDriverCardHandle& block)
{
    // Address 0 is passed because the write-enable command word carries all its own bits.
    EepromSendCommand(block, 0, EepromCmdWriteEnable);
    EepromDeselect(block);
}

bool EepromWriteWord(WinDriverCardHandle& block, uint16_t data, uint16_t address)
{
    // Sequence: a clean deselect, then the write command with its address, then sixteen data bits.
    // After that a reset to read enable only and a fresh select, so the ready bit 0x08 can be
    // polled.
    EepromDeselect(block);
    EepromSendCommand(block, address, EepromCmdWrite);
    EepromShiftOut(block, data, 16);
    WriteEepromControlByte(block, 0x80);  // chip select, clock and data low; read enable on
    EepromSelect(block);
    // The EEPROM raises its data bit when the programming cycle is done. A part that never does
    // must not hang the library load: the wait is bounded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PciTimes.EepromReadyTimeoutMs);
    bool ready = false;
    for (;;) {
        if (ReadEepromControlByte(block) & 0x08) {
            ready = true;
            break;
        }
        // This test comes after the ready test, so the bit is read at least once even when the
        // deadline has already passed. The loop polls without sleeping.
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    EepromDeselect(block);
    return ready;
}

uint16_t EepromReadWord(WinDriverCardHandle& block, uint16_t address)
{
    // An odd word is read by a sequential read from the even word before it.
    const int bits = (address & 1) ? 32 : 16;
    EepromSendCommand(block, static_cast<uint16_t>(address & ~1u), EepromCmdRead);
    WriteEepromControlByte(block, 0x82);  // read enable and chip select
    uint32_t result = 0;
    for (int i = 0; i < bits; ++i) {
        result <<= 1;
        WriteEepromControlByte(block, static_cast<uint8_t>(ReadEepromControlByte(block) | 0x03));  // clock high
        const uint8_t b = ReadEepromControlByte(block);
        // Each sample is taken from bit 0x08 after the clock is raised and added as the new lowest
        // bit, so the first bit clocked ends up most significant.
        result += (b >> 3) & 1;
        WriteEepromControlByte(block, static_cast<uint8_t>(b & 0x82));  // clock low, data to the EEPROM 0
    }
    EepromDeselect(block);
    // Bits enter at the bottom, so for an odd address the even word ends in the upper half and
    // this mask keeps the odd one. Example: address 11 reads words 10 then 11 and returns word 11.
    return static_cast<uint16_t>(result & 0xFFFF);
}

// Reports flat only when range low and base high match and range high equals one of the two flat
// values; variant then says which. Otherwise variant is 1 only for the exact DOS triple and 0 for
// any other content, and the words are logged in C,B,A order.
bool IsCardInFlatMode(WinDriverCardHandle& block, uint8_t& variant)
{
    const uint16_t a = EepromReadWord(block, EepromWordRangeHigh);
    const uint16_t b = EepromReadWord(block, EepromWordRangeLow);
    const uint16_t c = EepromReadWord(block, EepromWordBaseHigh);
    if (b == FlatRangeLow && c == FlatBaseHigh) {
        if (a == FlatRangeHigh[0]) {
            variant = 0;
            return true;
        }
        if (a == FlatRangeHigh[1]) {
            variant = 1;
            return true;
        }
    }
    variant = (a == DosRangeHigh && b == DosRangeLow && c == DosBaseHigh) ? 1 : 0;
    LogInfo("Card is set to DOS mode.  EEPROM C,B,A =.. " + Hex4(c) + " " + Hex4(b) + " " + Hex4(a) + " ", 1, false);
    return false;
}

bool SetCardFlatMode(WinDriverCardHandle& block, uint8_t variant)
{
    LogMessage("--------SETQM63FLAT BEGIN------------", 0);
    LogMessage("  writing eeprom", 0);
    EepromWriteEnable(block);
    // Written in order: range high, range low, then base high. Any variant other than 1 writes the
    // variant 0 range. A stop partway leaves the earlier words written, which is why PciCensus
    // records the board and does not retry it.
    const struct {
        uint16_t Word, Value;
    } writes[] = {{EepromWordRangeHigh, FlatRangeHigh[variant == 1 ? 1 : 0]},
                  {EepromWordRangeLow, FlatRangeLow},
                  {EepromWordBaseHigh, FlatBaseHigh}};
    bool ok = true;
    for (const auto& w : writes) {
        if (EepromWriteWord(block, w.Value, w.Word)) continue;
        LogMessage("  EEPROM did not report ready after writing word " + std::to_string(w.Word) + " within " +
                       std::to_string(PciTimes.EepromReadyTimeoutMs) + " ms; the remaining words are not written",
                   1);
        ok = false;
        break;
    }
    // The settle delay and read-back run even after a failed write, so the log always shows what
    // the EEPROM holds. The return value still comes only from ok.
    std::this_thread::sleep_for(std::chrono::milliseconds(PciTimes.FlatModeSettleMs));
    const uint16_t a = EepromReadWord(block, EepromWordRangeHigh);
    const uint16_t b = EepromReadWord(block, EepromWordRangeLow);
    const uint16_t c = EepromReadWord(block, EepromWordBaseHigh);
    LogInfo("Resulting EEPROM Readings (A,B,C) = " + Hex4(a) + " " + Hex4(b) + " " + Hex4(c), 0, false);
    LogMessage("--------SETQM63FLAT END------------", 0);
    return ok;
}

// The card index c doubles as the log code. With count below 1 or no records, a single notice is
// logged instead.
void LogPciCensusReport(int32_t count, const PciCensusRecord* records)
{
    if (count < 1 || !records) {
        LogMessage("NO CARDS TO LOG INFO ON", 0);
        return;
    }
    for (int32_t c = 0; c < count; ++c) {
        const PciCensusRecord& r = records[c];
        std::string t;
        auto line = [&t](const std::string& l) { t += l + "\r\n"; };
        line("PCI Card Info for Card Index " + FormatFixed(3, 0, c));
        line("Bus      " + FormatFixed(5, 0, r.Bus));
        line("Slot     " + FormatFixed(5, 0, r.Slot));
        line("Function " + FormatFixed(5, 0, r.Function));
        line("  Physical Info for card ->");
        line("   NumMemAddresses " + FormatFixed(8, 0, r.NumMemRanges));
        // NumMemRanges is printed as reported, but the loop is capped at CensusMaxMemRanges
        // entries.
        const uint32_t ranges = r.NumMemRanges < CensusMaxMemRanges ? r.NumMemRanges : CensusMaxMemRanges;
        for (uint32_t j = 0; j < ranges; ++j) {
            const std::string index = FormatFixed(2, 0, j);
            line("      Mem Bytes            MemIndex(" + index + ")  " + FormatFixed(8, 0, r.MemBytes[j]));
            line("      Mem Address          MemIndex(" + index + ")  " + Hex8(r.MemAddress[j]));
            line("      Mem Direct           MemIndex(" + index + ")  " + Hex8(r.MemDirect[j]));
            line("      Mem Physical Address MemIndex(" + index + ")  " + Hex8(r.MemPhysical[j]));
        }
        line("      Interrupt     " + FormatFixed(8, 0, r.Interrupt));
        line("      I/O Address   " + Hex8(r.IoAddress));
        line("      I/O Bytes     " + FormatFixed(8, 0, r.IoBytes));
        LogMessage(t, c);
    }
}

// Returns the number of matching boards, or 0 when none is found or any checked board was in DOS
// mode; dosModeFound tells these two zero cases apart. variants[i] is written only for boards
// whose EEPROM was actually read.
int32_t PciCensus(const std::string& cardName, uint32_t vendorId, uint32_t deviceId, uint32_t subsystem,
                  uint8_t& dosModeFound, uint8_t* variants, int32_t maximum, PciCensusRecord* records)
{
    dosModeFound = 0;
    LogInfo("Counting installed cards for cardname " + cardName, 0, false);
    LogInfo("  Vendor ID " + FormatHex(vendorId, 4, false) + "  Device ID " + FormatHex(deviceId, 4, false) +
                "  Sub Vendor ID " + FormatHex(subsystem, 8, false),
            0, false);
    const int32_t n = P9080_CountCards(vendorId, deviceId, subsystem, maximum, records);
    LogPciCensusReport(n, records);
    if (n < 1) {
        std::string text = "  Found 0 Cards Installed";
        if (DriverErrorText[0] != '\0') text += std::string("  Error Found is ") + DriverErrorText;
        LogMessage(text, 0);
        return 0;
    }
    for (int32_t i = 0; i < n; ++i) {
        WinDriverCardHandle* block = nullptr;
        // A board that does not open is skipped without P9080_Close, yet it is still counted in n.
        if (!P9080_Open(block, 0, records[i])) {
            LogError("COULD NOT OPEN CARD " + FormatFixed(3, 0, i + 1) + " See SW", i, false);
            continue;
        }
        // Boards reporting fewer than two memory ranges skip the EEPROM check, and their variants
        // entry is left unchanged.
        if (records[i].NumMemRanges >= 2) {
            // Two programs starting together must not interleave their bit-banging on one EEPROM
            // (the other's half-done command reads as a DOS setting and gets "repaired").
            platform::NamedMutex mutex("QM48P3_BRIDGE_EEPROM_" + std::to_string(records[i].Bus) + "_" +
                                       std::to_string(records[i].Slot));
            platform::NamedMutexLock lock(mutex, PciTimes.BridgeLockWaitMs);
            uint8_t variant = 0;
            // When the lock is not held within BridgeLockWaitMs, the check is skipped and
            // dosModeFound is not touched, so a busy board cannot make the census return 0.
            if (!lock.Owns()) {
                const std::string why = lock.Result() == platform::WaitResult::Timeout
                                            ? std::string("is busy in another program")
                                            : "cannot be locked (" + platform::LockRefusal(mutex.Name()) + ")";
                LogMessage("  Bridge EEPROM of card " + FormatFixed(3, 0, i + 1) + " " + why +
                               ": flat mode check skipped for this load",
                           i + 1);
            } else if (!IsCardInFlatMode(*block, variant)) {
                if (variants) variants[i] = variant;
                dosModeFound = 1;
                // A board whose repair stopped earlier in this load still counts as DOS, but
                // nothing is written to it.
                if (RepairUnfinished(records[i])) {
                    LogMessage("  Flat mode repair of card " + FormatFixed(3, 0, i + 1) +
                                   " did not finish earlier in this load: not retried, nothing written",
                               i + 1);
                } else {
                    LogMessage("  Setting to Flat Mode (Windows).  You Need To REBOOT for this to work", i + 1);
                    // Only a write the EEPROM never acknowledged is recorded. A completed repair
                    // still leaves dosModeFound set, since the board stays in DOS mode until
                    // reboot.
                    if (!SetCardFlatMode(*block, variant))
                        NoteUnfinishedRepair(records[i]);
                }
            } else if (variants) {
                variants[i] = variant;
            }
        }
        P9080_Close(block);
    }
    // Any DOS board makes the whole census return 0 after every opened board has been closed, even
    // when its repair was written.
    if (dosModeFound == 1) {
        LogError("Found a card in DOS mode.  You NEED to REBOOT before contining", 255, true);
        return 0;
    }
    LogMessage("  Total cards of this type found is " + FormatFixed(2, 0, n), 0);
    return n;
}
