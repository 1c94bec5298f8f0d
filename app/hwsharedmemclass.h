// Opens (client) or creates (server side) the server link's shared objects: the SizePos and
// CwSizePos areas, the client event and the own row's 16 stream events.
#pragma once

#include "platform/namedevent.h"
#include "platform/sharedmemory.h"

#include <array>
#include <cstdint>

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
    bool OpenOrCreateEvent(platform::NamedEvent& event, const std::string& name);
};
