// The card model behind the PCI access layer: up to 8 boards, each with a PCI configuration
// space, the bridge's register file (slot 1) with its microwire serial EEPROM, and the card's
// byte registers (slot 3, sim::CardRegisters). Configured and persisted by "Qm48P3_Model.cfg".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pcibackend.h"
#include "sim/modelconfig.h"

namespace sim {

// Microwire serial EEPROM as wired to the bridge's EEPROM control byte: 9-bit commands address
// 64 words, 11-bit commands 256. Driven by writes of the control byte, answers on its bit 3.
class MicrowireEeprom {
public:
    MicrowireEeprom(int addressBits, std::vector<uint16_t> words);

    // One write of the control byte (bit 0 clock, 1 chip select, 2 data in).
    void Drive(uint8_t controlByte);
    bool DataOut() const;  // the data bit the EEPROM presents now
    uint16_t Word(int address) const;
    int WordCount() const { return static_cast<int>(words_.size()); }
    int AddressBits() const { return addressBits_; }

    bool NeverReady = false;
    int BusyReads = 3;  // status reads that show "busy" after a programming cycle starts
    // Called for every word programmed (address, value): the model persists it.
    void (*OnProgram)(void* context, int address, uint16_t value) = nullptr;
    void* OnProgramContext = nullptr;
    void NoteStatusRead();  // a read of the control byte while the status shows

private:
    enum class State { Idle, Command, ReadData, WriteData, Done };
    void Reset();
    void Clocked(bool dataIn);
    void StartProgram(int address, uint16_t value);

    int addressBits_;
    std::vector<uint16_t> words_;
    State state_ = State::Idle;
    bool cs_ = false;
    bool clock_ = false;
    bool out_ = true;
    uint32_t shift_ = 0;
    int bits_ = 0;
    int address_ = 0;
    int readBit_ = 0;
    bool writeEnabled_ = false;
    bool pending_ = false;  // a programming cycle waits for chip select to fall
    int pendingAddress_ = 0;
    uint16_t pendingValue_ = 0;
    bool statusShown_ = false;
    int busyLeft_ = 0;
};

class ModelPciBackend : public platform::PciBackend {
public:
    explicit ModelPciBackend(const std::string& modelCfgPath);
    ~ModelPciBackend() override;

    int32_t OpenDevice() override;
    void CloseDevice(int32_t device) override;
    bool DriverVersion(uint32_t& versionTimes100, std::string& text) override;
    int32_t Scan(int32_t device, uint32_t vendorId, uint32_t deviceId, platform::PciScanResult& out) override;
    int32_t CardInfo(int32_t device, const platform::PciLocation& where, platform::PciCardItems& out) override;
    int32_t RegisterCard(int32_t device, const platform::PciLocation& where, const platform::PciCardItems& items,
                         uint32_t& cardHandle) override;
    int32_t UnregisterCard(int32_t device, uint32_t cardHandle) override;
    int32_t ReadConfig(int32_t device, const platform::PciLocation& where, uint32_t offset, uint32_t bytes,
                       uint32_t& value) override;
    int32_t Transfer(int32_t device, uint32_t cardHandle, uint32_t slot, uint32_t offset, bool read,
                     platform::PciWidth width, uint32_t& value) override;
    int32_t DisableInterrupt(int32_t device, uint32_t cardHandle, uint32_t interrupt) override;

    // Inspection for tests and tools.
    const ModelConfig& Config() const { return cfg_; }
    int BoardCount();
    uint16_t EepromWord(int board, int word);
    int OpenDevices();     // devices opened and not closed
    int Registrations();   // card handles in force
    // Every request in order: "open", "close", "scan", "info B:S", "register B:S", "unregister B:S",
    // "config B:S +off", "r1 B:S +off =v" / "w1 B:S +off =v" (slot, offset, value in hex).
    // The log is off by default (a long run would grow it); it keeps at most MaxLogEntries.
    void SetAccessLogging(bool on);
    static constexpr size_t MaxLogEntries = 200000;
    std::vector<std::string> AccessLog();
    void ClearAccessLog();

private:
    struct Board;
    Board* FindBoard(const platform::PciLocation& where);
    Board* BoardOfHandle(uint32_t cardHandle);
    void Note(std::string entry);
    bool DeviceOpen(int32_t device) const;

    ModelConfig cfg_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Board>> boards_;
    std::vector<int32_t> openDevices_;
    int32_t nextDevice_ = 1;
    uint32_t nextHandle_ = 1;
    bool logging_ = false;
    std::vector<std::string> log_;
};

}  // namespace sim
