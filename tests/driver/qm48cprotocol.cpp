/*
 * Unit tests for the downconverter's serial protocol helpers. They cover the four-byte tune word
 * and request frames made of a header, a command code, a length and data. They also cover the
 * command table with each command's expected reply header, the echo check, the reply decoders,
 * values read from EEPROM words, and small text and port-name helpers. Every test calls the pure
 * functions directly with fixed byte arrays and compares the result with hand-built bytes, so the
 * tests share no state.
 */
#include "driver/core/qm48cprotocol.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Wraps the out-parameter form so a word compares as a vector. Byte 1 carries hundredths of a MHz,
// and bytes 2 and 3 carry the whole MHz, low byte first.
std::vector<uint8_t> Tune(double mhz)
{
    uint8_t w[4];
    BuildQm48CTuneWord(mhz, w);
    return {w[0], w[1], w[2], w[3]};
}

TEST(Qm48CTuneWord, KnownFrequencies)
{
    struct Case {
        double Mhz;
        std::vector<uint8_t> Word;
    };
    // Worked case: 4000.07 MHz gives 7 hundredths in byte 1, and 4000 = 0x0FA0 is split as 0xA0,
    // 0x0F. Zero, negative, NaN and infinite input each give a zero word.
    const Case cases[] = {
        {4000.07, {0x00, 0x07, 0xA0, 0x0F}},
        {4199.99, {0x00, 0x63, 0x67, 0x10}},
        {3625.0, {0x00, 0x00, 0x29, 0x0E}},
        {3400.005, {0x00, 0x00, 0x48, 0x0D}},   // steps are cut down, never rounded
        {255.99, {0x00, 0x63, 0xFF, 0x00}},
        {256.0, {0x00, 0x00, 0x00, 0x01}},
        {0.0, {0, 0, 0, 0}},
        {-5.0, {0, 0, 0, 0}},
        {std::nan(""), {0, 0, 0, 0}},
        {INFINITY, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tune(c.Mhz), c.Word) << c.Mhz;
}

// The plain floor of h mod 1e6 x 1e-4 sends one step low wherever x.yz has no exact binary form;
// every 10-kHz step of the C band must come back as itself.
TEST(Qm48CTuneWord, EveryStepOfTheBandRoundTrips)
{
    int wrong = 0;
    // 340000 to 420000 hundredths cover 3400.00 to 4200.00 MHz inclusive, which is 80001
    // frequencies.
    for (int64_t steps = 340000; steps <= 420000; ++steps) {
        const std::vector<uint8_t> w = Tune(static_cast<double>(steps) / 100.0);
        // Rebuilds the hundredths count: whole MHz from bytes 3 and 2, times 100, plus byte 1.
        const int64_t back = (w[3] * 256 + w[2]) * 100 + w[1];
        // Only the first four misses print a message, but every miss is counted for the final
        // check.
        if (back != steps && ++wrong < 5)
            ADD_FAILURE() << steps << " sent as " << back;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(Qm48CRequest, BuildsHeaderLengthAndData)
{
    const uint8_t header[2] = {Qm48CHeaderByte0, Qm48CHeaderByte1};
    uint8_t frame[Qm48CFrameBufferSize] = {};
    const uint8_t word[4] = {0x00, 0x07, 0xA0, 0x0F};
    // A 4-byte tune request is 10 bytes long. It has two header bytes, the command code low byte
    // first (0x00, 0x10 reads as 0x1000), the data length low byte first, and then the data.
    ASSERT_EQ(BuildQm48CRequest(header, Qm48CCmdTune, 4, word, frame, sizeof frame), 10);
    const uint8_t expect[10] = {0x2C, 0x00, 0x00, 0x10, 0x04, 0x00, 0x00, 0x07, 0xA0, 0x0F};
    EXPECT_EQ(std::memcmp(frame, expect, 10), 0);
    // Reads the length field back and adds the 6 header bytes.
    EXPECT_EQ(Qm48CFrameLength(frame, 10), 10);

    // Reuses one byte of the previous expected frame as page data. The code goes out as 0x09,
    // 0x20, which is 0x2009.
    ASSERT_EQ(BuildQm48CRequest(header, Qm48CCmdEepromPage, 1, expect + 6, frame, sizeof frame), 7);
    EXPECT_EQ(frame[2], 0x09);
    EXPECT_EQ(frame[3], 0x20);

    // The largest frame fills the buffer exactly; its length bytes say 0x4000.
    std::vector<uint8_t> data(Qm48CMaxDataBytes, 0x5A);
    // The buffer is sized to the largest frame, 6 + Qm48CMaxDataBytes, so a full data load fits
    // with nothing to spare.
    ASSERT_EQ(BuildQm48CRequest(header, Qm48CCmdSecondary, Qm48CMaxDataBytes, data.data(), frame, sizeof frame),
              Qm48CFrameBufferSize);
    EXPECT_EQ(frame[4], 0x00);
    EXPECT_EQ(frame[5], 0x40);
}

TEST(Qm48CRequest, RefusesWhatWouldOverrun)
{
    const uint8_t header[2] = {0x2C, 0x00};
    std::vector<uint8_t> data(Qm48CMaxDataBytes + 1, 1);
    uint8_t frame[16] = {0x77};
    // Each refused call returns -1. The cases are data over the maximum, a frame larger than the
    // given buffer (6 + 11 = 17 > 16), a nonzero length with no data, and a negative length. The
    // 0x77 in frame[0] shows that none of them wrote.
    EXPECT_EQ(BuildQm48CRequest(header, 0, Qm48CMaxDataBytes + 1, data.data(), frame, Qm48CFrameBufferSize + 10),
              -1);
    EXPECT_EQ(BuildQm48CRequest(header, 0, 11, data.data(), frame, sizeof frame), -1);   // 17 > 16
    EXPECT_EQ(BuildQm48CRequest(header, 0, 2, nullptr, frame, sizeof frame), -1);
    EXPECT_EQ(BuildQm48CRequest(header, 0, -1, data.data(), frame, sizeof frame), -1);
    EXPECT_EQ(frame[0], 0x77);   // untouched
    // A zero-length request needs no data pointer and is just the 6 header bytes.
    EXPECT_EQ(BuildQm48CRequest(header, 0, 0, nullptr, frame, sizeof frame), 6);

    const uint8_t big[6] = {0x2C, 0x00, 0x00, 0x00, 0xFF, 0xFF};
    // A length field of 0xFFFF is over the maximum, and 5 bytes cannot hold the length field, so
    // both give -1.
    EXPECT_EQ(Qm48CFrameLength(big, 6), -1);
    EXPECT_EQ(Qm48CFrameLength(big, 5), -1);
}

TEST(Qm48CCommands, TableMatchesTheWire)
{
    struct Case {
        uint16_t Code;
        int32_t Data;
        int32_t Reply;
    };
    // Each row gives a code, the request data length and the reply length. The EEPROM page command
    // 0x2009 sends 1 byte and gets 134 back, which is 6 + 64 two-byte words.
    const Case cases[] = {{0x0000, 0, 6}, {0x1000, 4, 14}, {0x2000, 0, 10}, {0x1001, 6, 10}, {0x2009, 1, 134}};
    for (const Case& c : cases) {
        const Qm48CCommandFrame* s = FindQm48CCommand(c.Code);
        ASSERT_NE(s, nullptr) << c.Code;
        EXPECT_EQ(s->DataLength, c.Data);
        EXPECT_EQ(s->ReplyLength, c.Reply);
        // The expected header is the reply's own: code echoed, M = reply length - 6.
        EXPECT_EQ(s->ExpectedHeader[2] | s->ExpectedHeader[3] << 8, c.Code);
        EXPECT_EQ(s->ExpectedHeader[4] | s->ExpectedHeader[5] << 8, c.Reply - 6);
    }
    // A code with no table entry gives null rather than a default.
    EXPECT_EQ(FindQm48CCommand(0x1002), nullptr);
}

TEST(Qm48CEcho, FirstDifferingByteOrShortReply)
{
    const uint8_t good[6] = {0x2C, 0x00, 0x00, 0x00, 0x00, 0x00};
    const uint8_t lastWrong[6] = {0x2C, 0x00, 0x00, 0x00, 0x00, 0x01};
    const uint8_t tune[6] = {0x2C, 0x00, 0x00, 0x10, 0x08, 0x00};
    // Returns -1 when the reply's first six bytes equal the frame's expected header, and otherwise
    // the index of the first differing byte. A reply shorter than six bytes gives its own length,
    // and a null reply gives 0.
    EXPECT_EQ(Qm48CEchoMismatch(good, 6, Qm48CPingFrame), -1);
    EXPECT_EQ(Qm48CEchoMismatch(lastWrong, 6, Qm48CPingFrame), 5);
    EXPECT_EQ(Qm48CEchoMismatch(tune, 6, Qm48CTuneFrame), -1);
    // The tune reply carries 0x10 at byte 3, so against the status frame the first difference is
    // at byte 3.
    EXPECT_EQ(Qm48CEchoMismatch(tune, 6, Qm48CStatusFrame), 3);
    EXPECT_EQ(Qm48CEchoMismatch(good, 4, Qm48CPingFrame), 4);
    EXPECT_EQ(Qm48CEchoMismatch(nullptr, 6, Qm48CPingFrame), 0);
}

TEST(Qm48CReplies, TuneReply)
{
    // Bytes 7 to 9 give 0x32 = 50 hundredths and 0x048C = 1164 MHz, so 1164.50. Bytes 10 and 11,
    // read high byte first, give 0xFF38 = -200, and bytes 12 and 13 give 10. Each value is one
    // tenth of its word.
    uint8_t r[14] = {0x2C, 0x00, 0x00, 0x10, 0x08, 0x00, 0x00, 0x32, 0x8C, 0x04, 0xFF, 0x38, 0x00, 0x0A};
    Qm48CTuning t{};
    ASSERT_TRUE(DecodeQm48CTuneReply(r, 14, t));
    EXPECT_TRUE(t.OutputValid);
    EXPECT_NEAR(t.OutputMhz, 1164.50, 1e-9);
    EXPECT_EQ(t.OutHundredths, 0x32);
    EXPECT_EQ(t.OutMhzLow, 0x8C);
    EXPECT_EQ(t.OutMhzHigh, 0x04);
    EXPECT_EQ(t.ReplyWord1, -200);
    EXPECT_DOUBLE_EQ(t.ReplyValue1, -20.0);
    EXPECT_EQ(t.ReplyWord2, 10);
    EXPECT_DOUBLE_EQ(t.ReplyValue2, 1.0);

    // With all three output bytes zero, the output counts as absent and reads 0 MHz.
    r[7] = r[8] = r[9] = 0;
    ASSERT_TRUE(DecodeQm48CTuneReply(r, 14, t));
    EXPECT_FALSE(t.OutputValid);
    EXPECT_EQ(t.OutputMhz, 0.0);

    r[7] = 1;   // any of the three bytes makes the output present
    ASSERT_TRUE(DecodeQm48CTuneReply(r, 14, t));
    EXPECT_TRUE(t.OutputValid);
}

TEST(Qm48CReplies, StatusIdentityDateAndEeprom)
{
    // Byte 6 is 0x05: bit 0 sets lock, bit 1 is clear, and bit 2 sets the third flag. Only the
    // first 10 bytes are passed.
    uint8_t r[134] = {0x2C, 0x00, 0x00, 0x20, 0x04, 0x00, 0x05};
    bool lock = false, bit1 = true, down = false;
    ASSERT_TRUE(DecodeQm48CStatusReply(r, 10, lock, bit1, down));
    EXPECT_TRUE(lock);
    EXPECT_FALSE(bit1);
    EXPECT_TRUE(down);

    std::string text;
    // The text stops at the first zero byte within the four data bytes.
    const uint8_t abc[10] = {0x2C, 0, 0x01, 0x10, 0x04, 0, 0x41, 0x42, 0x43, 0x00};
    ASSERT_TRUE(DecodeQm48CIdentityReply(abc, 10, text));
    EXPECT_EQ(text, "ABC");
    const uint8_t four[11] = {0x2C, 0, 0x01, 0x10, 0x04, 0, 'Q', 'M', '4', 'C', 'X'};
    ASSERT_TRUE(DecodeQm48CIdentityReply(four, 11, text));
    EXPECT_EQ(text, "QM4C");   // never more than the four data bytes

    // The four data bytes pack into one 32-bit value with byte 6 as the most significant.
    const uint8_t date[10] = {0x2C, 0, 0x01, 0x10, 0x04, 0, 0x20, 0x12, 0x03, 0x15};
    int32_t dsp = 0;
    ASSERT_TRUE(DecodeQm48CDspDateReply(date, 10, dsp));
    EXPECT_EQ(dsp, 0x20120315);

    // Word i gets low byte i and high byte 0x80 + i, so word 0 reads 0x8000 and word 63 reads
    // 0xBF3F.
    for (int i = 0; i < 64; ++i) {
        r[6 + 2 * i] = static_cast<uint8_t>(i);
        r[7 + 2 * i] = static_cast<uint8_t>(0x80 + i);
    }
    uint16_t words[64] = {};
    ASSERT_TRUE(DecodeQm48CEepromReply(r, 134, words));
    EXPECT_EQ(words[0], 0x8000);
    EXPECT_EQ(words[63], 0xBF3F);
}

TEST(Qm48CReplies, ShortRepliesAreRefusedAndLeaveOutputsAlone)
{
    // Each length is one byte short of what its decoder needs, and each refusal must leave the
    // caller's outputs as they were.
    uint8_t r[134] = {0x2C};
    Qm48CTuning t{};
    t.OutputMhz = 7.0;
    EXPECT_FALSE(DecodeQm48CTuneReply(r, 13, t));
    EXPECT_EQ(t.OutputMhz, 7.0);
    bool a = true, b = true, c = true;
    EXPECT_FALSE(DecodeQm48CStatusReply(r, 9, a, b, c));
    EXPECT_TRUE(a && b && c);
    std::string text = "keep";
    EXPECT_FALSE(DecodeQm48CIdentityReply(r, 9, text));
    EXPECT_EQ(text, "keep");
    int32_t dsp = 3;
    EXPECT_FALSE(DecodeQm48CDspDateReply(r, 9, dsp));
    EXPECT_EQ(dsp, 3);
    uint16_t words[64] = {9};
    EXPECT_FALSE(DecodeQm48CEepromReply(r, 133, words));
    EXPECT_EQ(words[0], 9);
    EXPECT_FALSE(DecodeQm48CTuneReply(nullptr, 14, t));
}

TEST(Qm48CEepromValues, SerialNumberAndBands)
{
    uint16_t w[64] = {};
    // Limits come in word pairs, with the first band group from word 0 and the second from word
    // 10. Width is upper minus lower.
    w[0] = 3400;
    w[1] = 4200;
    w[2] = 4000;   // upper below lower: negative width, kept as is
    w[3] = 3900;
    w[10] = 950;
    w[11] = 1750;
    // Word 52 becomes the high half of the serial number and word 53 the low half.
    w[52] = 0x8001;
    w[53] = 0x0002;
    EXPECT_EQ(static_cast<uint32_t>(Qm48CSerialNumberOf(w)), 0x80010002u);
    Qm48CBand a[4], b[5];
    Qm48CBandsFromEeprom(w, a, b);
    EXPECT_EQ(a[0].Lower, 3400);
    EXPECT_EQ(a[0].Upper, 4200);
    EXPECT_EQ(a[0].Width, 800);
    EXPECT_EQ(a[1].Width, -100);
    // Words 4 and 5 are zero, so the third band has zero width.
    EXPECT_EQ(a[2].Width, 0);
    EXPECT_EQ(b[0].Lower, 950);
    EXPECT_EQ(b[0].Width, 800);
}

TEST(Qm48CText, HexBytesAndPortNames)
{
    const uint8_t bytes[3] = {0x2C, 0x00, 0xAB};
    // Each byte becomes two uppercase hex digits and a space, the last byte included.
    EXPECT_EQ(Qm48CHexBytes(bytes, 3), "2C 00 AB ");
    EXPECT_EQ(Qm48CHexBytes(bytes, 0), "");

    Qm48CPortConfig c = Qm48CDefaultPortConfig();
    // Index n names COM(n+1) with the device-namespace prefix. Indexes outside 0..31 clear the
    // name.
    EXPECT_STREQ(c.PortName, "\\\\.\\COM1");
    SetQm48CPortName(c, 31);
    EXPECT_STREQ(c.PortName, "\\\\.\\COM32");
    SetQm48CPortName(c, 32);
    EXPECT_STREQ(c.PortName, "");
    SetQm48CPortName(c, -1);
    EXPECT_STREQ(c.PortName, "");

    Qm48CPortConfig d{};
    c.UserDefBaudRate = 2500000;
    CopyQm48CPortConfig(c, d);
    EXPECT_EQ(std::memcmp(&c, &d, sizeof c), 0);
}

}  // namespace
