// What the card driver needs of the PCI bus, cut where the kernel-driver requests of the access
// layer (driver/core/moxplxgendriverunit) stand: open the access device, scan by vendor and
// device id, card items of one bus location, register and unregister a card, configuration
// reads, one byte/word/dword transfer in a base-address slot, interrupt disable, presence and
// version. Two implementations: SysfsPciBackend (real boards) and sim::ModelPciBackend (the
// card model). The layer above never asks which one it has.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline constexpr uint32_t PciMaxScanBoards = 100;
inline constexpr uint32_t PciMaxCardItems = 20;
inline constexpr uint32_t PciSlotCount = 7;  // base-address slots 0..5 and the expansion ROM (6)

enum PciItemKind : uint32_t { PciItemInterrupt = 1, PciItemMemory = 2, PciItemIo = 3 };

// One card item as the card information gives it. Memory: Value = physical address, length,
// kernel-mapped address, user-mapped address. I/O: port address, length. Interrupt: number.
struct PciItem {
    uint32_t Kind;
    uint32_t NotSharable;
    uint32_t Reserved[2];
    uint32_t Value[4];
};

struct PciLocation {
    uint32_t Bus;
    uint32_t Slot;
    uint32_t Function;
};

struct PciBoardId {
    uint32_t VendorId;
    uint32_t DeviceId;
};

struct PciScanResult {
    uint32_t Count;
    PciBoardId Ids[PciMaxScanBoards];
    PciLocation Locations[PciMaxScanBoards];
};

struct PciCardItems {
    uint32_t ItemCount;
    PciItem Items[PciMaxCardItems];
};

enum class PciWidth : uint32_t { Byte = 0, Word = 1, Dword = 2 };

inline constexpr uint32_t PciWidthBytes(PciWidth w) { return w == PciWidth::Byte ? 1u : w == PciWidth::Word ? 2u : 4u; }

// Status values: 0 is success, anything else a failure (as the kernel driver's status).
inline constexpr int32_t PciStatusOk = 0;
inline constexpr int32_t PciStatusInvalidHandle = -1;
inline constexpr int32_t PciStatusFailed = 1;

class PciBackend {
public:
    virtual ~PciBackend() = default;

    // The access device. OpenDevice gives a handle > 0, or 0 when the bus cannot be reached
    // (the kernel driver is absent). Every other call but the presence test takes a handle.
    virtual int32_t OpenDevice() = 0;
    virtual void CloseDevice(int32_t device) = 0;

    // Version times 100 (major x 100 + minor) and a free text; false when absent.
    virtual bool DriverVersion(uint32_t& versionTimes100, std::string& text) = 0;

    virtual int32_t Scan(int32_t device, uint32_t vendorId, uint32_t deviceId, PciScanResult& out) = 0;
    virtual int32_t CardInfo(int32_t device, const PciLocation& where, PciCardItems& out) = 0;

    // Claims the card's items; cardHandle 0 on return means "not locked".
    virtual int32_t RegisterCard(int32_t device, const PciLocation& where, const PciCardItems& items,
                                 uint32_t& cardHandle) = 0;
    virtual int32_t UnregisterCard(int32_t device, uint32_t cardHandle) = 0;

    // bytes is 1, 2 or 4; the value is the little-endian field at offset.
    virtual int32_t ReadConfig(int32_t device, const PciLocation& where, uint32_t offset, uint32_t bytes,
                               uint32_t& value) = 0;

    // One transfer in base-address slot `slot` of a registered card. For a read, value receives
    // the data; for a write, value holds it. An offset outside the slot is a failure status.
    virtual int32_t Transfer(int32_t device, uint32_t cardHandle, uint32_t slot, uint32_t offset, bool read,
                             PciWidth width, uint32_t& value) = 0;

    virtual int32_t DisableInterrupt(int32_t device, uint32_t cardHandle, uint32_t interrupt) = 0;
};

}  // namespace platform
