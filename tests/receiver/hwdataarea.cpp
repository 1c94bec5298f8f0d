// The data area's byte view: every field at its offset (literals here, as the server reads
// them), little-endian, and no write outside the block for any stream or slot index.
#include "receiver/hwdataarea.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using hwdata::HwDataAreaView;

// The block is 1109 bytes before the streams, then eight streams of 2130249 bytes each: 1109 + 8 ×
// 2130249 = 17043101.
class HwDataAreaTest : public ::testing::Test {
protected:
    // One guard byte on each side of the block.
    std::vector<uint8_t> bytes_ = std::vector<uint8_t>(17043101 + 2, 0);
    // The view starts one byte into bytes_, so the guard byte at each end catches a write just
    // outside the block.
    HwDataAreaView view_{bytes_.data() + 1};

    // Offsets count from the block start, skipping the leading guard byte.
    uint8_t At(size_t offset) const { return bytes_[1 + offset]; }
    size_t NonZeroBytes() const
    {
        return static_cast<size_t>(std::count_if(bytes_.begin(), bytes_.end(), [](uint8_t b) { return b != 0; }));
    }
};

TEST_F(HwDataAreaTest, FieldsLieAtTheirOffsetsLittleEndian)
{
    view_.SetHeader(0x01020304);
    EXPECT_EQ(At(0), 0);
    // The stream count is a little-endian int32 at offset 1, and byte 0 stays zero.
    EXPECT_EQ(At(1), 0x04);
    EXPECT_EQ(At(4), 0x01);
    EXPECT_EQ(view_.NumStreams(), 0x01020304);

    view_.MarkStream(0);
    view_.MarkStream(7);
    EXPECT_EQ(At(814), 1);
    EXPECT_EQ(At(1108), 1);

    view_.SetPollTime(0, 1.0);   // 1.0 = 00 .. 00 F0 3F
    const uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    EXPECT_EQ(std::memcmp(&bytes_[1 + 1117], one, 8), 0);
    view_.SetPollTime(7, 86400.5);
    EXPECT_EQ(view_.PollTime(7), 86400.5);
    double t;
    // Stream s starts at 1109 + s × 2130249, and its poll time sits 8 bytes in.
    std::memcpy(&t, &bytes_[1 + 1109 + 7 * 2130249 + 8], 8);
    EXPECT_EQ(t, 86400.5);

    // Stream 7's last slot ends with the block.
    view_.SetParameter(7, 39, -2.0);
    // 1109 + 7 × 2130249 + 2129929 + 39 × 8 = 17043093, and the 8 bytes there end exactly at
    // 17043101.
    std::memcpy(&t, &bytes_[1 + 17043093], 8);
    EXPECT_EQ(t, -2.0);
    // The trailing guard byte stays zero.
    EXPECT_EQ(bytes_.back(), 0);
    view_.SetParameter(2, 18, 5.5);
    std::memcpy(&t, &bytes_[1 + 1109 + 2 * 2130249 + 2129929 + 18 * 8], 8);
    EXPECT_EQ(t, 5.5);
    EXPECT_EQ(view_.Parameter(2, 18), 5.5);
}

TEST_F(HwDataAreaTest, IndexesOutsideTheBlockWriteNothing)
{
    for (int32_t s : {-1, 8, 1 << 30}) {
        view_.MarkStream(s);
        view_.SetPollTime(s, 3.0);
        view_.SetParameter(s, 0, 3.0);
        EXPECT_EQ(view_.StreamMark(s), 0);
        EXPECT_EQ(view_.Parameter(s, 0), 0.0);
    }
    for (int32_t k : {-1, 40})
        view_.SetParameter(0, k, 3.0);
    // The count covers every byte, guards included, so it shows that none of the calls above wrote
    // anywhere.
    EXPECT_EQ(NonZeroBytes(), 0u);

    // A default-constructed view has no block, so every write must do nothing and every read must
    // give zero.
    HwDataAreaView none;
    none.SetHeader(4);
    none.WriteDerivedParameterNames();
    none.ClearStreams();
    none.MarkStream(0);
    EXPECT_EQ(none.NumStreams(), 0);
    EXPECT_EQ(none.Parameter(0, 0), 0.0);
}

TEST_F(HwDataAreaTest, NameTableHoldsTheNineteenNamesZeroFilled)
{
    // Prefilling offsets 13 to 772 with 0xAA shows whether WriteDerivedParameterNames zero-fills
    // the space the names leave.
    std::fill(bytes_.begin() + 1 + 13, bytes_.begin() + 1 + 773, 0xAA);
    view_.WriteDerivedParameterNames();
    // The word at 5 holds the name count, 19, and the word at 9 holds zero.
    EXPECT_EQ(view_.LoadI32(5), 19);
    EXPECT_EQ(view_.LoadI32(9), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes_[1 + 13])), "D__48V3_VALID");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes_[1 + 13 + 13 * 19])), "D__48V3_AMOUTINV");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes_[1 + 13 + 18 * 19])), "D__48V3_PLLLCK");
    // Name slots are 19 bytes apart from offset 13. The 16-character name in slot 13 must be
    // followed by zeros up to slot 14.
    for (size_t i = 13 + 13 * 19 + 16; i < 13 + 14 * 19; ++i)
        EXPECT_EQ(At(i), 0) << i;
    // Past the 19 slots, which end at offset 374, the area must be zero up to 773.
    for (size_t i = 13 + 19 * 19; i < 773; ++i)
        ASSERT_EQ(At(i), 0) << i;
}

TEST_F(HwDataAreaTest, ClearStreamsKeepsTheHeaderWords)
{
    view_.SetHeader(6);
    view_.MarkStream(3);
    view_.SetParameter(5, 10, 1.5);
    view_.ClearStreams();
    // ClearStreams keeps the stream count and the name count but zeroes the marks and the
    // parameters.
    EXPECT_EQ(view_.NumStreams(), 6);
    EXPECT_EQ(view_.LoadI32(5), 19);
    EXPECT_EQ(view_.StreamMark(3), 0);
    EXPECT_EQ(view_.Parameter(5, 10), 0.0);
}

}  // namespace
