// Stand-in for the data-processing server on the other end of Qm48V3's server link: creates
// the shared objects as the server does (0600), writes placement, playback flags, project
// names and playback data, sends message codes (waiting for each acknowledgement, or in the
// faulty forms a peer might produce), reads the client's heartbeat, state and data area, and
// starts a client with the marker arguments.
#pragma once

#include "receiver/hwsharedmemlayout.h"
#include "platform/namedevent.h"
#include "platform/sharedmemory.h"

#include <array>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class VornSim {
public:
    explicit VornSim(int32_t row = 11);
    ~VornSim();  // removes what it created
    VornSim(const VornSim&) = delete;
    VornSim& operator=(const VornSim&) = delete;

    // Events first and SizePos last, so a client that finds SizePos finds everything. The
    // sizes may be given smaller than the server's to test a client's refusal.
    bool Create(size_t sizePosBytes = hwlayout::SizePosBytes, size_t cwSizePosBytes = hwlayout::CwSizePosBytes);
    void Destroy();
    bool Created() const { return sizePos_.IsMapped() && cwSizePos_.IsMapped(); }
    int32_t Row() const { return row_; }

    // Server to client.
    void WritePlacement(int32_t left, int32_t top, int32_t width, bool minimized);
    void WritePlaybackFlag(int32_t stream, uint8_t value);
    // At most 64 bytes are written; a name of exactly 64 bytes has no NUL.
    void WriteProjectName(int32_t stream, const std::string& name);
    void WriteDataArea(size_t offset, const void* data, size_t length);
    void WriteCodes(int32_t code, int32_t copy);
    bool Signal();

    // The code twice, the event, then the wait for AckCounter to step by exactly one.
    bool SendCode(int32_t code, uint32_t timeoutMs = 2000);
    // Copies as given and the event; true when an acknowledgement came within waitMs.
    bool SendRaw(int32_t code, int32_t copy, uint32_t waitMs = 200);
    // The code twice and the event, no wait (codes 3 and 4 are never acknowledged).
    bool PostCode(int32_t code);
    // AckCounter read until it equals expected (a torn read of the byte-wise counter never
    // equals a value it was not written as).
    bool WaitAck(uint32_t expected, uint32_t timeoutMs);

    // Client to server.
    uint32_t ClientProcessId() const;
    uint32_t WindowHeight() const;
    uint32_t ProgramState() const;
    uint8_t PlaybackMode() const;
    uint8_t Closing() const;
    uint8_t Alive() const;
    uint32_t HeartbeatCounter() const;
    uint32_t AckCounter() const;
    bool ReadDataArea(size_t offset, void* out, size_t length) const;
    bool WaitForClient(uint32_t timeoutMs) const;

    // argv = {program, "Vorn8x", row} by posix_spawn (no shell), the caller's environment (and
    // with it the name prefix) with QM48_NO_BOXES=1. -1 when the start fails.
    pid_t StartClient(const std::string& program, const std::vector<std::string>& moreArguments = {});

    // Every wait gives up early once stopped() is true (a program that has been told to end).
    void StopWaitsWhen(bool (*stopped)()) { stopped_ = stopped; }

    uint8_t* SizePos() const { return sizePos_.Data(); }
    uint8_t* CwSizePos() const { return cwSizePos_.Data(); }

private:
    int32_t row_;
    platform::SharedMemory sizePos_;
    platform::SharedMemory cwSizePos_;
    platform::NamedEvent clientEvent_;
    std::array<platform::NamedEvent, 8> serialEvents_;
    std::array<platform::NamedEvent, 8> nonSerialEvents_;
    bool created_ = false;
    bool (*stopped_)() = nullptr;
};
