// The derived-parameter data area: the block in which Qm48V3 publishes per-stream values for the
// server (live) and the server writes them back (playback). Under the server it lies inside
// SizePos at hwlayout::HwDataAreaOffset, otherwise in a private block of the same size.
//
// Header only, so the server stand-in reads and writes the block through the very same offsets.
// Little-endian and packed; every field goes through the byte helpers of hwsharedmemlayout.h
// (atomic byte stores), never through a cast into the mapping.
#pragma once

#include "receiver/hwsharedmemlayout.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hwdata {

inline constexpr size_t HwDataAreaBytes = 17043101;
inline constexpr int32_t DataAreaStreams = MaxStreams;   // one block per stream the program serves

// Header.
inline constexpr size_t LeadByteOffset = 0;
inline constexpr size_t NumStreamsOffset = 1;
inline constexpr size_t NumParametersOffset = 5;
inline constexpr size_t ReservedWordOffset = 9;
inline constexpr size_t NameTableOffset = 13;
inline constexpr int32_t NameSlotCount = 40;
inline constexpr size_t NameSlotBytes = 19;
inline constexpr size_t StreamBlocksOffset = 773;
inline constexpr size_t StreamBlockBytes = 42;
inline constexpr size_t StreamMarkInBlock = 41;

// StreamDataRecord.
inline constexpr size_t StreamRecordsOffset = 1109;
inline constexpr size_t StreamDataRecordBytes = 2130249;
inline constexpr size_t PollTimeInRecord = 8;
inline constexpr size_t ParameterSlotsInRecord = 2129929;
inline constexpr int32_t ParameterSlotCount = 40;

static_assert(NameTableOffset + NameSlotCount * NameSlotBytes == StreamBlocksOffset);
static_assert(StreamBlocksOffset + DataAreaStreams * StreamBlockBytes == StreamRecordsOffset);
static_assert(ParameterSlotsInRecord + ParameterSlotCount * sizeof(double) == StreamDataRecordBytes);
static_assert(StreamRecordsOffset + DataAreaStreams * StreamDataRecordBytes == HwDataAreaBytes);
static_assert(HwDataAreaBytes == hwlayout::HwDataAreaBytes);

// The derived parameters in slot order; the server finds them by these names.
enum DerivedParameter : int32_t {
    ParamValid = 0,
    ParamIntRef,
    ParamLimOut,
    ParamAgcFreeze,
    ParamAgcSlope,
    ParamDigAgc,
    ParamTc,
    ParamBwKhz,
    ParamAmLpHz,
    ParamDeltaRssiMode,
    ParamHotRssi,
    ParamMgc,
    ParamFreqMhz,
    ParamAmOutInv,
    ParamRssiRaw,
    ParamRssiDbm,
    ParamAmIndexPct,
    ParamAmFreqHz,
    ParamPllLock,
    DerivedParameterCount
};
static_assert(DerivedParameterCount == 19);

inline constexpr const char* DerivedParameterNames[DerivedParameterCount] = {
    "D__48V3_VALID",   "D__48V3_INTREF",  "D__48V3_LIMOUT",   "D__48V3_AGCFREZ", "D__48V3_AGCSLOP",
    "D__48V3_DIGAGC",  "D__48V3_TC",      "D__48V3_BWKHZ",    "D__48V3_AMLPHZ",  "D__48V3_DRSSIMD",
    "D__48V3_HOTRSSI", "D__48V3_MGC",     "D__48V3_FREQMHZ",  "D__48V3_AMOUTINV", "D__48V3_RSSIRAW",
    "D__48V3_RSSIDBM", "D__48V3_AMINDXP", "D__48V3_AMFREQR",  "D__48V3_PLLLCK",
};

inline constexpr size_t StreamMarkOffset(int32_t stream)
{
    return StreamBlocksOffset + static_cast<size_t>(stream) * StreamBlockBytes + StreamMarkInBlock;
}
inline constexpr size_t StreamRecordOffset(int32_t stream)
{
    return StreamRecordsOffset + static_cast<size_t>(stream) * StreamDataRecordBytes;
}
inline constexpr size_t PollTimeOffset(int32_t stream) { return StreamRecordOffset(stream) + PollTimeInRecord; }
inline constexpr size_t ParameterOffset(int32_t stream, int32_t slot)
{
    return StreamRecordOffset(stream) + ParameterSlotsInRecord + static_cast<size_t>(slot) * sizeof(double);
}

inline bool IsDataAreaStream(int32_t stream) { return stream >= 0 && stream < DataAreaStreams; }
inline bool IsParameterSlot(int32_t slot) { return slot >= 0 && slot < ParameterSlotCount; }

// A small view over the block. It owns nothing; a null base makes every access a no-op (reads 0).
// Stream and slot indexes outside the block are ignored, so a bad index can never write past it.
class HwDataAreaView {
public:
    explicit HwDataAreaView(uint8_t* base = nullptr) : base_(base) {}

    uint8_t* Base() const { return base_; }
    explicit operator bool() const { return base_ != nullptr; }

    void StoreU8(size_t offset, uint8_t value) const
    {
        if (base_ != nullptr)
            hwlayout::StoreU8(base_, offset, value);
    }
    uint8_t LoadU8(size_t offset) const { return base_ != nullptr ? hwlayout::LoadU8(base_, offset) : 0; }
    void StoreI32(size_t offset, int32_t value) const
    {
        if (base_ != nullptr)
            hwlayout::StoreI32(base_, offset, value);
    }
    int32_t LoadI32(size_t offset) const { return base_ != nullptr ? hwlayout::LoadI32(base_, offset) : 0; }
    void StoreDouble(size_t offset, double value) const
    {
        if (base_ == nullptr)
            return;
        const uint64_t bits = std::bit_cast<uint64_t>(value);
        for (size_t i = 0; i < 8; ++i)
            hwlayout::StoreU8(base_, offset + i, static_cast<uint8_t>(bits >> (8 * i)));
    }
    double LoadDouble(size_t offset) const
    {
        if (base_ == nullptr)
            return 0.0;
        uint64_t bits = 0;
        for (size_t i = 0; i < 8; ++i)
            bits |= static_cast<uint64_t>(hwlayout::LoadU8(base_, offset + i)) << (8 * i);
        return std::bit_cast<double>(bits);
    }

    int32_t NumStreams() const { return LoadI32(NumStreamsOffset); }
    void SetHeader(int32_t numStreams) const
    {
        StoreU8(LeadByteOffset, 0);
        StoreI32(NumStreamsOffset, numStreams);
    }

    // Header words at 5 and 9 and the name table: 40 zeroed slots, the names in the first 19.
    void WriteDerivedParameterNames() const
    {
        if (base_ == nullptr)
            return;
        StoreI32(ReservedWordOffset, 0);
        StoreI32(NumParametersOffset, DerivedParameterCount);
        for (size_t i = 0; i < NameSlotCount * NameSlotBytes; ++i)
            StoreU8(NameTableOffset + i, 0);
        for (int32_t k = 0; k < DerivedParameterCount; ++k) {
            const char* name = DerivedParameterNames[k];
            const size_t length = std::strlen(name);   // each fits its slot with its NUL
            for (size_t i = 0; i < length && i + 1 < NameSlotBytes; ++i)
                StoreU8(NameTableOffset + static_cast<size_t>(k) * NameSlotBytes + i, static_cast<uint8_t>(name[i]));
        }
    }

    // Zeroes the 8 stream blocks and the 8 StreamDataRecords, then writes the names again.
    void ClearStreams() const
    {
        if (base_ == nullptr)
            return;
        // 17 MB at start-up and on a rescan request; no other thread of this process touches the
        // block, so one memset (the server process only reads it while live).
        std::memset(base_ + StreamBlocksOffset, 0, HwDataAreaBytes - StreamBlocksOffset);
        WriteDerivedParameterNames();
    }

    void MarkStream(int32_t stream) const
    {
        if (IsDataAreaStream(stream))
            StoreU8(StreamMarkOffset(stream), 1);
    }
    uint8_t StreamMark(int32_t stream) const { return IsDataAreaStream(stream) ? LoadU8(StreamMarkOffset(stream)) : 0; }

    void SetPollTime(int32_t stream, double seconds) const
    {
        if (IsDataAreaStream(stream))
            StoreDouble(PollTimeOffset(stream), seconds);
    }
    double PollTime(int32_t stream) const
    {
        return IsDataAreaStream(stream) ? LoadDouble(PollTimeOffset(stream)) : 0.0;
    }

    void SetParameter(int32_t stream, int32_t slot, double value) const
    {
        if (IsDataAreaStream(stream) && IsParameterSlot(slot))
            StoreDouble(ParameterOffset(stream, slot), value);
    }
    double Parameter(int32_t stream, int32_t slot) const
    {
        return IsDataAreaStream(stream) && IsParameterSlot(slot) ? LoadDouble(ParameterOffset(stream, slot)) : 0.0;
    }

private:
    uint8_t* base_;
};

}  // namespace hwdata
