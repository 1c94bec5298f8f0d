// PCI access on Linux through sysfs: /sys/bus/pci/devices/<domain:bus:slot.function>/ with its
// vendor, device, resource, irq, config and resourceN files. Memory slots are mapped from their
// resourceN file, I/O slots read and written with pread/pwrite on it. The operator gets access to
// the cards' files from the udev rule that DriverTools/WindriverLoad.sh installs (or runs as root).
// The root of the tree is injectable, so tests point it at a folder of regular files.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/pcibackend.h"

namespace platform {

class SysfsPciBackend : public PciBackend {
public:
    static constexpr const char* DefaultRoot = "/sys/bus/pci/devices";
    explicit SysfsPciBackend(std::string devicesRoot = DefaultRoot);
    ~SysfsPciBackend() override;

    int32_t OpenDevice() override;
    void CloseDevice(int32_t device) override;
    // Present when the devices folder can be read; the version is the kernel release.
    bool DriverVersion(uint32_t& versionTimes100, std::string& text) override;
    int32_t Scan(int32_t device, uint32_t vendorId, uint32_t deviceId, PciScanResult& out) override;
    int32_t CardInfo(int32_t device, const PciLocation& where, PciCardItems& out) override;
    int32_t RegisterCard(int32_t device, const PciLocation& where, const PciCardItems& items,
                         uint32_t& cardHandle) override;
    int32_t UnregisterCard(int32_t device, uint32_t cardHandle) override;
    int32_t ReadConfig(int32_t device, const PciLocation& where, uint32_t offset, uint32_t bytes,
                       uint32_t& value) override;
    int32_t Transfer(int32_t device, uint32_t cardHandle, uint32_t slot, uint32_t offset, bool read,
                     PciWidth width, uint32_t& value) override;
    int32_t DisableInterrupt(int32_t device, uint32_t cardHandle, uint32_t interrupt) override;

    // "0000:03:04.0" of a location (Bus holds domain << 8 | bus); false for a malformed name.
    static std::string EntryName(const PciLocation& where);
    static bool ParseEntryName(const std::string& name, PciLocation& where);

private:
    struct SlotAccess {
        int Fd = -1;
        bool IsMemory = false;
        void* Map = nullptr;
        uint64_t Size = 0;
    };
    struct Registration {
        std::string Entry;
        SlotAccess Slots[PciSlotCount];
    };
    bool DeviceOpen(int32_t device) const;
    static void Release(Registration& r);

    std::string root_;
    mutable std::mutex mutex_;
    std::map<int32_t, bool> devices_;
    std::map<uint32_t, Registration> registrations_;
    int32_t nextDevice_ = 1;
    uint32_t nextHandle_ = 1;
};

}  // namespace platform
