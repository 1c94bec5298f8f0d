// SizePos and CwSizePos as the server sees them: every field the client reads or writes at its
// byte offset, written here as literals and reached through raw bytes of the stand-in's
// objects, so a wrong constant in the shared layout header cannot hide behind the same
// constant on both ends.
#include "app/core/hwclientsharebaseclass.h"
#include "app/core/hwclienttable.h"
#include "app/core/programstate.h"
#include "platform/tonesink.h"
#include "support/serverlinkfixture.h"
#include "sim/vornsim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Row 11, the client's own, is the only row it may read.
constexpr size_t Row = 11;

uint8_t Byte(const uint8_t* base, size_t offset)
{
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(base[offset])).load();
}

uint32_t U32(const uint8_t* base, size_t offset)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(Byte(base, offset + i)) << (8 * i);
    return v;
}

void PutU32(uint8_t* base, size_t offset, uint32_t v)
{
    for (size_t i = 0; i < 4; ++i)
        std::atomic_ref<uint8_t>(base[offset + i]).store(static_cast<uint8_t>(v >> (8 * i)));
}

class SharedLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProgramEnding = false;
        ProgramState = StateClosed;
        PlaybackMode = false;
        platform::SetCurrentToneSink(&tones);
        ASSERT_TRUE(sim.Create());
        sizePos = sim.SizePos();
        cw = sim.CwSizePos();
    }
    void TearDown() override
    {
        link.reset();
        platform::SetCurrentToneSink(nullptr);
        ProgramEnding = false;
        ProgramState = StateClosed;
        PlaybackMode = false;
    }
    void Attach()
    {
        link = std::make_unique<hwclientsharebaseclass>(true, HwClientIndex, &window, DataAreaByte, [] {});
        ASSERT_TRUE(link->IsServerLinkReady());
    }
    bool WaitAck(uint32_t expected)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (U32(cw, 15) != expected) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    LogCapture log;
    platform::RecordingToneSink tones;
    FakeWindow window;
    VornSim sim;
    uint8_t* sizePos = nullptr;
    uint8_t* cw = nullptr;
    std::unique_ptr<hwclientsharebaseclass> link;
};

}  // namespace

TEST_F(SharedLayout, ObjectSizes)
{
    EXPECT_EQ(hwlayout::SizePosBytes, 17115954u);
    EXPECT_EQ(hwlayout::CwSizePosBytes, 19u);
    // The client takes an object that holds the used part and refuses one byte less.
    for (size_t bytes : {size_t{17050419}, size_t{17050418}}) {
        ASSERT_TRUE(sim.Create(bytes));
        hwclientsharebaseclass l(true, HwClientIndex, &window, DataAreaByte, [] {});
        EXPECT_EQ(l.IsServerLinkReady(), bytes == 17050419) << bytes;
    }
}

TEST_F(SharedLayout, FieldsTheClientWritesAtAttach)
{
    PutU32(sizePos, 0, 0xA1A2A3A4u);
    sizePos[7318] = 0xEE;
    sizePos[7317] = 0x55;
    Attach();
    EXPECT_EQ(U32(sizePos, 0), 0xA1A2A3A4u) << "ServerProcessId is the server's";
    EXPECT_EQ(U32(sizePos, 4), static_cast<uint32_t>(::getpid())) << "ClientProcessId";
    EXPECT_EQ(Byte(sizePos, 7318), 0) << "the data area's first byte";
    EXPECT_EQ(Byte(sizePos, 7317), 0x55) << "the byte before the data area";
}

TEST_F(SharedLayout, PlacementAtTwelveToTwentyFour)
{
    Attach();
    PutU32(sizePos, 8, 999);           // placement word 0: not read
    PutU32(sizePos, 12, 0x00000321);   // WindowWidth
    PutU32(sizePos, 16, 0xFFFFFFF6);   // WindowLeft -10
    PutU32(sizePos, 20, 0x00000123);   // WindowTop
    sizePos[24] = 1;                   // WindowMinimized
    for (size_t b = 25; b < 30; ++b)
        sizePos[b] = 0xFF;              // not read
    link->ApplyServerPlacement();
    EXPECT_EQ(window.width, 0x321);
    EXPECT_EQ(window.left, -10);
    EXPECT_EQ(window.top, 0x123);
    EXPECT_TRUE(window.minimized);
    sizePos[24] = 0;
    link->ApplyServerPlacement();
    EXPECT_FALSE(window.minimized);
}

TEST_F(SharedLayout, WhatTheClientReportsInCwSizePos)
{
    PutU32(cw, 11, 0x11223344u);   // HeartbeatCounter, unaligned
    PutU32(cw, 15, 0x55667788u);   // AckCounter, unaligned
    Attach();
    window.height = 0x01020304;
    ProgramState = StateProjectLoaded;
    PlaybackMode = true;
    link->ApplyServerPlacement();
    const uint8_t expected[9] = {0x04, 0x03, 0x02, 0x01, 7, 0, 0, 0, 1};   // WindowHeight, ProgramState, PlaybackMode
    EXPECT_EQ(std::memcmp(cw, expected, sizeof expected), 0);

    link->WriteHeartbeat();
    EXPECT_EQ(Byte(cw, 9), 0) << "Closing";
    EXPECT_EQ(Byte(cw, 10), 1) << "Alive";
    EXPECT_EQ(U32(cw, 11), 0x11223345u) << "HeartbeatCounter";
    EXPECT_EQ(U32(cw, 15), 0x55667788u) << "AckCounter untouched by the heartbeat";

    ProgramState = StateClosed;
    ProgramEnding = true;
    link->WriteHeartbeat();
    EXPECT_EQ(Byte(cw, 9), 1) << "Closing";
    EXPECT_EQ(Byte(cw, 10), 0) << "Alive";
    EXPECT_EQ(U32(cw, 11), 0x11223345u);
    ProgramEnding = false;
    link.reset();
    EXPECT_EQ(U32(cw, 15), 0x55667789u) << "the tear-down's acknowledge step";
}

TEST_F(SharedLayout, MessageCodeAndItsCopyAtThirtyAndThirtyFour)
{
    Attach();
    const struct {
        uint32_t at30, at34;
        bool acked;
    } cases[] = {{2, 2, true}, {0xFFFFFFFFu, 0xFFFFFFFFu, true}, {2, 0, false}, {0, 2, false}};
    uint32_t acks = 0;
    for (const auto& c : cases) {
        // The unread bytes before them hold what a shifted reader would pair with offset 30.
        PutU32(sizePos, 26, 2);
        PutU32(sizePos, 30, c.at30);
        PutU32(sizePos, 34, c.at34);
        ASSERT_TRUE(sim.Signal());
        if (c.acked) {
            EXPECT_TRUE(WaitAck(++acks)) << c.at30 << "/" << c.at34;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(U32(cw, 15), acks) << c.at30 << "/" << c.at34;
        }
    }
}

TEST_F(SharedLayout, OwnRowOfPlaybackFlagsAndProjectNames)
{
    Attach();
    // PlaybackFlags uint8[14][8] at 38: row 11 is bytes 126..133. The transposed table
    // ([stream][row]) and the neighbour rows hold flags that must not count.
    for (size_t stream = 0; stream < 8; ++stream)
        sizePos[38 + stream * 14 + Row] = 1;
    for (size_t stream = 0; stream < 8; ++stream) {
        sizePos[38 + 10 * 8 + stream] = 1;
        sizePos[38 + 12 * 8 + stream] = 1;
    }
    sizePos[38 + 11 * 8 + 0] = 0;
    EXPECT_EQ(link->CountPlaybackStreams(), 0);
    sizePos[126] = 1;
    sizePos[127] = 1;
    sizePos[128] = 1;
    sizePos[129] = 0;
    EXPECT_EQ(link->CountPlaybackStreams(), 3);

    // ProjectSetupNames char[14][8][64] at 150: row 11 stream s at 150 + (88 + s) * 64.
    const auto put = [&](size_t offset, const std::string& text) {
        std::memcpy(sizePos + offset, text.c_str(), text.size() + 1);
    };
    put(150 + (11 * 8 + 3) * 64, "Row11Stream3");
    put(150 + (3 * 14 + 11) * 64, "Transposed");
    put(150 + (11 * 8 + 2) * 64, "Row11Stream2");
    put(150 + (10 * 8 + 3) * 64, "Row10Stream3");
    std::string name;
    ASSERT_TRUE(link->ReadProjectSetupName(3, name));
    EXPECT_EQ(name, "Row11Stream3");
    ASSERT_TRUE(link->ReadProjectSetupName(2, name));
    EXPECT_EQ(name, "Row11Stream2");
    // Row 11's last name ends right before the next row's table entry.
    put(150 + (11 * 8 + 7) * 64, std::string(63, 'Z'));
    ASSERT_TRUE(link->ReadProjectSetupName(7, name));
    EXPECT_EQ(name, std::string(63, 'Z'));
}
