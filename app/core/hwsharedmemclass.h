// Opens (client) or creates (server side) the server link's shared objects: the SizePos and
// CwSizePos areas, the client event and the own row's 16 stream events.
#pragma once

#include "platform/namedevent.h"
#include "platform/sharedmemory.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

class hwsharedmemclass {
public:
    hwsharedmemclass(bool serverSide, int32_t row, uint32_t processId, uint8_t dataAreaByte);
    ~hwsharedmemclass();
    hwsharedmemclass(const hwsharedmemclass&) = delete;
    hwsharedmemclass& operator=(const hwsharedmemclass&) = delete;

    bool AttachSharedMem();
    bool OpenSharedMem();
    bool CreateSharedMem();
    bool MapSharedMem();
    bool UnmapSharedMem();
    bool DetachSharedMem() { return UnmapSharedMem(); }

    // Before each pass that touches the mapped objects: true while both still hold what the
    // link uses. When the server has shrunk one (touching it would raise SIGBUS), logs it once
    // and puts private memory in place of both views: pointers into them (the card access
    // object's data area among them) stay valid, and nothing reaches the objects any more.
    bool CheckObjectSizes() { return CheckSizes(true); }
    // The same for a pass that touches CwSizePos only (one fstat instead of two).
    bool CheckCwObjectSize() { return CheckSizes(false); }
    bool Dropped() const { return dropped_.load(); }

    platform::SharedMemory SizePosMapping;
    uint8_t* SizePosView = nullptr;
    platform::SharedMemory CwSizePosMapping;
    uint8_t* CwSizePosView = nullptr;
    bool ServerSide = false;
    int32_t ClientRow = 0;
    uint8_t DataAreaByte = 0;
    platform::NamedEvent ClientEvent;
    // [row][stream]; only the own row is opened.
    std::array<std::array<platform::NamedEvent, 8>, 14> SerialEvents;
    std::array<std::array<platform::NamedEvent, 8>, 14> NonSerialEvents;

private:
    bool CheckSizes(bool sizePosToo);

    std::atomic<bool> dropped_{false};
    std::mutex dropLock_;  // the heartbeat, message and GUI threads all check

    bool OpenOrCreateEvent(platform::NamedEvent& event, const std::string& name);
};
