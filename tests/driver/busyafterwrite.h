// Between the card object and the card model: once armed, the n-th write to one card register
// makes the next `reads` reads of a radio's R+6 show BUSY, so exactly the BUSY wait that follows
// that write gives up while every other write of the same operation goes through. The model's
// own knobs stick a radio for good (StuckBusy) or after every command (BusyReads); this picks
// one write of a sequence.
#pragma once

#include <cstdint>
#include <string>

#include "driver/core/moxplxgendriverunit.h"
#include "platform/pcibackend.h"

namespace cardtest {

class BusyAfterWrite : public platform::PciBackend {
public:
    explicit BusyAfterWrite(platform::PciBackend& inner) : inner_(inner) {}

    // After the nth write (from now) to register `trigger`, `reads` reads of radio's R+6 are busy.
    void Arm(uint8_t trigger, int nth, int32_t radio, int reads)
    {
        trigger_ = trigger;
        writesLeft_ = nth;
        busyReg_ = static_cast<uint32_t>(8 * radio + 6);
        pending_ = reads;
        busyLeft_ = 0;
    }
    int BusyLeft() const { return busyLeft_; }

    int32_t OpenDevice() override { return inner_.OpenDevice(); }
    void CloseDevice(int32_t device) override { inner_.CloseDevice(device); }
    bool DriverVersion(uint32_t& version, std::string& text) override { return inner_.DriverVersion(version, text); }
    int32_t Scan(int32_t device, uint32_t vendor, uint32_t id, platform::PciScanResult& out) override
    {
        return inner_.Scan(device, vendor, id, out);
    }
    int32_t CardInfo(int32_t device, const platform::PciLocation& where, platform::PciCardItems& out) override
    {
        return inner_.CardInfo(device, where, out);
    }
    int32_t RegisterCard(int32_t device, const platform::PciLocation& where, const platform::PciCardItems& items,
                         uint32_t& handle) override
    {
        return inner_.RegisterCard(device, where, items, handle);
    }
    int32_t UnregisterCard(int32_t device, uint32_t handle) override { return inner_.UnregisterCard(device, handle); }
    int32_t ReadConfig(int32_t device, const platform::PciLocation& where, uint32_t offset, uint32_t bytes,
                       uint32_t& value) override
    {
        return inner_.ReadConfig(device, where, offset, bytes, value);
    }
    int32_t DisableInterrupt(int32_t device, uint32_t handle, uint32_t interrupt) override
    {
        return inner_.DisableInterrupt(device, handle, interrupt);
    }
    int32_t Transfer(int32_t device, uint32_t handle, uint32_t slot, uint32_t offset, bool read, platform::PciWidth width,
                     uint32_t& value) override
    {
        const int32_t status = inner_.Transfer(device, handle, slot, offset, read, width, value);
        if (slot != CardRegisterSlot)
            return status;
        if (!read && offset == trigger_ && writesLeft_ > 0 && --writesLeft_ == 0)
            busyLeft_ = pending_;
        if (read && offset == busyReg_ && busyLeft_ > 0) {
            --busyLeft_;
            value |= 1;
        }
        return status;
    }

private:
    platform::PciBackend& inner_;
    uint32_t trigger_ = 0;
    int writesLeft_ = 0;
    uint32_t busyReg_ = 0;
    int pending_ = 0;
    int busyLeft_ = 0;
};

}  // namespace cardtest
