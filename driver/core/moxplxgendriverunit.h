// PCI access layer of the card driver: census of the boards, open/close of one board, PCI
// configuration reads, base-address-slot detection and byte access. The bus is reached through
// the process's current platform::PciBackend, chosen at first use.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pcibackend.h"

inline constexpr uint32_t CensusSlotUnfilled = 0xFFFFFFFF;  // Slot of a record no census filled
inline constexpr uint32_t CensusNoInterrupt = 0xFFFF;
inline constexpr uint32_t CensusMaxMemRanges = 8;

// Base-address slots the library uses.
inline constexpr uint32_t BridgeConfigSlot = 1;   // the bridge's I/O-mapped configuration registers
inline constexpr uint32_t CardRegisterSlot = 3;   // the card's byte registers

// Where one counted board sits and what items it has.
struct PciCensusRecord {
    uint32_t Bus;
    uint32_t Slot;
    uint32_t Function;
    uint32_t NumMemRanges;
    uint32_t Interrupt;
    uint32_t IoAddress;
    uint32_t IoBytes;
    uint32_t MemBytes[CensusMaxMemRanges];
    uint32_t MemAddress[CensusMaxMemRanges];
    uint32_t MemDirect[CensusMaxMemRanges];
    uint32_t MemPhysical[CensusMaxMemRanges];
};

struct AddrSpaceDesc {
    uint32_t ItemIndex;
    uint32_t SizeMask;
    bool IsMemory;
    bool Active;
    uint32_t Base;  // memory: kernel-mapped address; I/O: port address
};

struct WinDriverRegisterRecord {
    platform::PciCardItems Card;
    uint32_t CheckLockOnly;
    uint32_t CardHandle;  // 0 = not registered or not locked
    uint32_t Options;
    char Name[32];
    char Description[100];
};

// The access block of one open board; one per card object.
struct WinDriverCardHandle {
    platform::PciBackend* Backend;  // the backend whose device this block opened
    int32_t DeviceHandle;           // 0 = none
    bool InterruptWanted;
    uint32_t Bus;
    uint32_t Slot;
    uint32_t Function;
    WinDriverRegisterRecord Register;
    AddrSpaceDesc AddrSpaces[platform::PciSlotCount];
    uint32_t InterruptNumber;
    void* InterruptRecord;  // never set by any operation of this system
    bool InterruptMarker;
};

// The driver's version record: first word = version x 100.
struct WinDriverVersionRecord {
    uint32_t Version;
    char Text[128];
};
static_assert(sizeof(WinDriverVersionRecord) == 132);

// Last failure of the access layer (text and code), read and cleared by TakeDriverError.
inline constexpr int32_t DriverErrorTextChars = 1024;
extern char DriverErrorText[DriverErrorTextChars];
extern int32_t DriverErrorCode;

inline constexpr int32_t DriverErrorNoDevice = 1;
inline constexpr int32_t DriverErrorLockFailed = 5;
inline constexpr int32_t DriverErrorInterruptItems = 6;
inline constexpr int32_t DriverErrorAddrSpaceItems = 7;
inline constexpr int32_t DriverErrorRegisterFailed = 9;

// Backend selection: the backend installed by SetPciBackend (not owned; null chooses again), else
// the one chosen at first use and kept for the process's life. The chooser that the library
// installs at load makes that choice from the root folder, returning a new backend; without a
// chooser the real cards are reached through sysfs.
using PciBackendChooser = platform::PciBackend* (*)(const std::string& root);
void SetPciBackendChooser(PciBackendChooser chooser);
void SetPciBackend(platform::PciBackend* backend);
platform::PciBackend& CurrentPciBackend();

// Opens the access device into block.Backend/DeviceHandle; false with error 1 when absent.
bool OpenWinDriver(WinDriverCardHandle& block);
void CloseWinDriver(WinDriverCardHandle& block);
int32_t TakeDriverError();

int32_t P9080_CountCards(uint32_t vendorId, uint32_t deviceId, uint32_t subsystem, int32_t maximum,
                         PciCensusRecord* records);
bool P9080_CardIsUsable(WinDriverCardHandle& block);
void FillCensusRecord(const WinDriverCardHandle& block, PciCensusRecord& record);
bool P9080_Open(WinDriverCardHandle*& out, uint32_t interruptWanted, const PciCensusRecord& census);
void P9080_Close(WinDriverCardHandle*& holder);

uint32_t ReadPciConfigReg(WinDriverCardHandle& block, uint32_t offset);
bool DetectAddrSpaces(WinDriverCardHandle& block, int32_t& code);
bool IsAddrSpaceActive(const WinDriverCardHandle& block, uint32_t slot);
// width: 0 byte, 1 word, 2 doubleword; bytes is a multiple of the width.
int32_t TransferAddrSpace(WinDriverCardHandle& block, uint32_t slot, uint32_t offset, bool read, void* data,
                          uint32_t bytes, uint32_t width);
// Byte access in one base-address slot. A null block or an inactive slot touches nothing
// (the read gives 0).
uint8_t ReadByteAddrSpace(WinDriverCardHandle* block, uint32_t slot, uint32_t offset);
void WriteByteAddrSpace(WinDriverCardHandle* block, uint32_t slot, uint32_t offset, uint8_t value);

void GetDriverVersion(WinDriverVersionRecord& out);
bool CheckKernelDriver();
bool InstallKernelDriver();

// Interrupt release: idle in this system, since no operation creates an interrupt record.
bool HasInterruptRecord(const WinDriverCardHandle& block);
void ReleaseCardInterrupt(WinDriverCardHandle& block);
