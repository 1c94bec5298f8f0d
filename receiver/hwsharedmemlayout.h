// Byte layouts and object names that Qm48V3 and the server share: SizePos (server to client),
// CwSizePos (client to server), the client event and the 16 stream events. Header only, so the
// server stand-in in sim/ uses the very same offsets without linking the program's library.
//
// Fields are little-endian and packed (the CwSizePos counters sit at odd offsets), so every
// access goes byte by byte through atomic byte loads and stores: never a cast into the mapping,
// and no data race with the other threads or the peer process that share the bytes.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "receiver/systemlimits.h"

static_assert(std::endian::native == std::endian::little, "the shared layouts are little-endian");

namespace hwlayout {

inline constexpr int32_t HwClientRows = 14;
inline constexpr int32_t StreamsPerRow = MaxStreams;   // a client row holds one entry per stream

// SizePos: created by the server 17,115,954 bytes long, of which the first 17,050,419 are used.
inline constexpr size_t SizePosBytes = 17115954;
inline constexpr size_t SizePosUsedBytes = 17050419;
inline constexpr size_t ServerProcessIdOffset = 0;
inline constexpr size_t ClientProcessIdOffset = 4;
inline constexpr size_t PlacementBlockOffset = 8;  // what ApplyServerPlacement is handed
inline constexpr size_t WindowWidthOffset = 12;
inline constexpr size_t WindowLeftOffset = 16;
inline constexpr size_t WindowTopOffset = 20;
inline constexpr size_t WindowMinimizedOffset = 24;
inline constexpr size_t MessageCodeOffset = 30;
inline constexpr size_t MessageCodeCopyOffset = 34;
inline constexpr size_t PlaybackFlagsOffset = 38;        // uint8[14][8]
inline constexpr size_t ProjectSetupNamesOffset = 150;   // char[14][8][64]
inline constexpr size_t ProjectSetupNameBytes = 64;
inline constexpr size_t HwDataAreaOffset = 7318;
inline constexpr size_t HwDataAreaBytes = 17043101;

// The same fields relative to the placement block (SizePos offset 8).
inline constexpr size_t PlacementWidth = WindowWidthOffset - PlacementBlockOffset;
inline constexpr size_t PlacementLeft = WindowLeftOffset - PlacementBlockOffset;
inline constexpr size_t PlacementTop = WindowTopOffset - PlacementBlockOffset;
inline constexpr size_t PlacementMinimized = WindowMinimizedOffset - PlacementBlockOffset;

// CwSizePos: 19 packed bytes written by the client.
inline constexpr size_t CwSizePosBytes = 19;
inline constexpr size_t CwWindowHeightOffset = 0;
inline constexpr size_t CwProgramStateOffset = 4;
inline constexpr size_t CwPlaybackModeOffset = 8;
inline constexpr size_t CwClosingOffset = 9;
inline constexpr size_t CwAliveOffset = 10;
inline constexpr size_t CwHeartbeatCounterOffset = 11;
inline constexpr size_t CwAckCounterOffset = 15;

static_assert(PlaybackFlagsOffset + HwClientRows * StreamsPerRow == ProjectSetupNamesOffset);
static_assert(ProjectSetupNamesOffset + HwClientRows * StreamsPerRow * ProjectSetupNameBytes == HwDataAreaOffset);
static_assert(HwDataAreaOffset + HwDataAreaBytes == SizePosUsedBytes);
static_assert(CwAckCounterOffset + 4 == CwSizePosBytes);

inline uint8_t LoadU8(const uint8_t* base, size_t offset)
{
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(base[offset])).load(std::memory_order_relaxed);
}

inline void StoreU8(uint8_t* base, size_t offset, uint8_t value)
{
    std::atomic_ref<uint8_t>(base[offset]).store(value, std::memory_order_relaxed);
}

inline uint32_t LoadU32(const uint8_t* base, size_t offset)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(LoadU8(base, offset + i)) << (8 * i);
    return v;
}

inline void StoreU32(uint8_t* base, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        StoreU8(base, offset + i, static_cast<uint8_t>(value >> (8 * i)));
}

inline int32_t LoadI32(const uint8_t* base, size_t offset) { return static_cast<int32_t>(LoadU32(base, offset)); }
inline void StoreI32(uint8_t* base, size_t offset, int32_t value) { StoreU32(base, offset, static_cast<uint32_t>(value)); }

inline size_t PlaybackFlagOffset(int32_t row, int32_t stream)
{
    return PlaybackFlagsOffset + static_cast<size_t>(row) * StreamsPerRow + static_cast<size_t>(stream);
}

inline size_t ProjectSetupNameOffset(int32_t row, int32_t stream)
{
    return ProjectSetupNamesOffset +
           (static_cast<size_t>(row) * StreamsPerRow + static_cast<size_t>(stream)) * ProjectSetupNameBytes;
}

// Logical names of the shared objects (exactly as the server spells them, single spaces, no
// leading zero); platform::MachineWideName adds the per-test prefix at the OS boundary.
inline std::string SizePosName(int32_t row) { return "Client " + std::to_string(row) + " Process"; }
inline std::string CwSizePosName(int32_t row) { return "ClientWrite " + std::to_string(row) + " Process"; }
inline std::string ClientEventName(int32_t row) { return SizePosName(row) + "EVENT"; }
inline std::string SerialEventName(int32_t row, int32_t stream)
{
    return ClientEventName(row) + "serial" + std::to_string(row) + "_" + std::to_string(stream);
}
inline std::string NonSerialEventName(int32_t row, int32_t stream)
{
    return ClientEventName(row) + "nonserial" + std::to_string(row) + "_" + std::to_string(stream);
}

}  // namespace hwlayout
