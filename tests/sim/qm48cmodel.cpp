/*
 * Checks a model of a serial unit that is fed request frames and answers them: each frame is 0x2C,
 * 0x00, two command bytes, a two-byte little-endian payload length, then the payload, and the
 * reply carries its own payload length in the same place. Qm48CModel::Feed parses bytes as they
 * come, so frames may arrive split, after junk or after bad frames, and public fields (bands,
 * mixer sense, status bits, identity fields, the fault knobs in Knobs) shape the replies.
 * Qm48CInProcessLink wraps one model for direct request-reply exchanges, and Qm48CPtyServer serves
 * one behind a pseudo-terminal linked under the root's ports folder. Both reach their model only
 * through WithModel.
 */
#include "sim/qm48cmodel.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/tty.h"
#include "sim/qm48ctransports.h"
#include "support/testenv.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Ping and Status carry no payload (length 0); the four frames below carry 6 or 1 payload bytes,
// and bytes 6 and 7 of the 6-byte payload pick identity, DSP date or blink.
const Bytes Ping = {0x2C, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes Status = {0x2C, 0x00, 0x00, 0x20, 0x00, 0x00};
const Bytes Identity = {0x2C, 0x00, 0x01, 0x10, 0x06, 0x00, 0x02, 0x00, 0, 0, 0, 0};
const Bytes DspDate = {0x2C, 0x00, 0x01, 0x10, 0x06, 0x00, 0x02, 0x02, 0, 0, 0, 0};
const Bytes Blink = {0x2C, 0x00, 0x01, 0x10, 0x06, 0x00, 0x04, 0x00, 0, 0, 0, 0};
// EEPROM page 0 request: one payload byte, which is the page number 0, answered with 128 bytes.
const Bytes Eeprom0 = {0x2C, 0x00, 0x09, 0x20, 0x01, 0x00, 0x00};

// Tune request for whole MHz and hundredths, written out by hand (not by the driver's builder).
Bytes TuneFrame(int mhz, int hundredths)
{
    // The payload is 0, hundredths, then MHz little-endian; 3625.00 MHz gives bytes 00 00 29 0E.
    return {0x2C, 0x00, 0x00, 0x10, 0x04, 0x00, 0x00, static_cast<uint8_t>(hundredths),
            static_cast<uint8_t>(mhz & 0xFF), static_cast<uint8_t>(mhz >> 8)};
}

// Feeds a whole buffer at once; the reply is empty while no complete frame has been answered.
Bytes FeedAll(Qm48CModel& m, const Bytes& in)
{
    Bytes out;
    m.Feed(in.data(), in.size(), out);
    return out;
}

// The tune reply holds the output frequency in the same layout as the request; for example r[9]=3,
// r[8]=157, r[7]=0 reads 925.00 MHz.
double OutputMhz(const Bytes& r) { return r[9] * 256.0 + r[8] + r[7] * 0.01; }

TEST(Qm48CModel, AnswersEveryCommandWithItsHeaderAndLength)
{
    Qm48CModel m;
    struct Case {
        Bytes Request;
        Bytes Header;
        size_t Length;
    };
    // Each reply length is the 6-byte header plus the length in header byte 4: 8 for tune, 4 for
    // status and identity, 0x80 = 128 for the EEPROM page.
    const Case cases[] = {
        {Ping, {0x2C, 0, 0x00, 0x00, 0x00, 0}, 6},       {TuneFrame(3625, 0), {0x2C, 0, 0x00, 0x10, 0x08, 0}, 14},
        {Status, {0x2C, 0, 0x00, 0x20, 0x04, 0}, 10},    {Identity, {0x2C, 0, 0x01, 0x10, 0x04, 0}, 10},
        {Eeprom0, {0x2C, 0, 0x09, 0x20, 0x80, 0}, 134},
    };
    for (const Case& c : cases) {
        const Bytes r = FeedAll(m, c.Request);
        ASSERT_EQ(r.size(), c.Length);
        EXPECT_EQ(Bytes(r.begin(), r.begin() + 6), c.Header);
    }
    // The request counters at indexes 0 and 4 each saw exactly one of the five requests fed above.
    EXPECT_EQ(m.Requests[0], 1);
    EXPECT_EQ(m.Requests[4], 1);
}

TEST(Qm48CModel, TuneFollowsBandAndMixerSense)
{
    Qm48CModel m;
    Bytes r = FeedAll(m, TuneFrame(3625, 0));
    EXPECT_NEAR(OutputMhz(r), 925.0, 1e-9);    // 4550 - 3625, inverted
    // Bytes 10 and 11 hold 0xFF38, which is -200 as a signed big-endian 16-bit value, unlike the
    // little-endian frequency.
    EXPECT_EQ(r[10], 0xFF);                     // -200 big-endian
    EXPECT_EQ(r[11], 0x38);
    // The last tune is kept in hundredths of a MHz: 3625.00 gives 362500.
    EXPECT_EQ(m.LastTuneSteps, 362500);
    r = FeedAll(m, TuneFrame(4000, 7));
    // 4550 - 4000.07 = 549.93: the hundredths are taken into the difference, not dropped.
    EXPECT_NEAR(OutputMhz(r), 549.93, 1e-9);
    r = FeedAll(m, TuneFrame(4175, 0));
    // 4175 falls in a band whose LO is 5690, so a different LO applies than at 3625.
    EXPECT_NEAR(OutputMhz(r), 1515.0, 1e-9);   // the second band: 5690 - 4175

    // The low-side default bands subtract a fixed LO from the input instead of subtracting the
    // input from the LO.
    m.UseDefaultBands(Qm48CMixerSense::LowSideLo);
    r = FeedAll(m, TuneFrame(3400, 50));
    EXPECT_NEAR(OutputMhz(r), 400.50, 1e-9);   // 3400.50 - 3000
    r = FeedAll(m, TuneFrame(4175, 0));
    EXPECT_NEAR(OutputMhz(r), 1460.0, 1e-9);   // 4175 - 2715

    // Outside every A band: no output, and the status shows no lock.
    r = FeedAll(m, TuneFrame(5000, 0));
    // A frequency no band covers yields an all-zero output frequency.
    EXPECT_EQ(OutputMhz(r), 0.0);
    // Status byte 6 is 0x01 with no lock; after an A-band tune it is 0x05, and clearing
    // DownConvertBit while setting StatusBit1 turns that into 0x06.
    EXPECT_EQ(FeedAll(m, Status)[6], 0x01);
    FeedAll(m, TuneFrame(3500, 0));
    EXPECT_EQ(FeedAll(m, Status)[6], 0x05);
    m.DownConvertBit = false;
    m.StatusBit1 = true;
    EXPECT_EQ(FeedAll(m, Status)[6], 0x06);
}

// Every frequency the unit takes, on either mixer sense, comes out inside one of the model
// card's RF bands (2200-2400, 1710-1850, 1435-1540, 400-1150 MHz), so a radio behind it always
// receives.
TEST(Qm48CModel, EveryInputOfTheDefaultBandsComesOutInABandOfTheCard)
{
    const double card[4][2] = {{2200, 2400}, {1710, 1850}, {1435, 1540}, {400, 1150}};
    for (Qm48CMixerSense sense : {Qm48CMixerSense::HighSideLo, Qm48CMixerSense::LowSideLo}) {
        Qm48CModel m;
        m.UseDefaultBands(sense);
        int outside = 0;
        // Steps from 3400.00 to 4200.00 MHz in 0.05 MHz steps, 16001 tunes for each mixer sense.
        for (int steps = 340000; steps <= 420000; steps += 5) {
            const Bytes r = FeedAll(m, TuneFrame(steps / 100, steps % 100));
            const double out = OutputMhz(r);
            bool inCard = false;
            for (const auto& b : card)
                inCard = inCard || (out >= b[0] && out <= b[1]);
            outside += inCard ? 0 : 1;
            // Only the first four misses are reported one by one; the total is checked after the
            // loop.
            if (!inCard && outside < 5)
                ADD_FAILURE() << steps * 0.01 << " MHz comes out at " << out;
        }
        EXPECT_EQ(outside, 0);
    }
}

// The B bands are handed to the card as they are: the output is the input, the status says
// bypass (no LO, so no lock). An A band holding the same frequency converts it.
TEST(Qm48CModel, BBandsArePassedThroughInBypass)
{
    Qm48CModel m;
    const struct {
        int mhz, hundredths;
    } bBands[] = {{2200, 0}, {2300, 25}, {2400, 0}, {1800, 0}, {1500, 5}, {400, 0}, {1150, 0}};
    // Band edges are inclusive: 2400.00, 400.00 and 1150.00 pass through unchanged.
    for (const auto& t : bBands) {
        SCOPED_TRACE(t.mhz);
        const Bytes r = FeedAll(m, TuneFrame(t.mhz, t.hundredths));
        EXPECT_NEAR(OutputMhz(r), t.mhz + t.hundredths * 0.01, 1e-9);
        // Bypass shows 0x00: neither the lock bit nor the down-convert bit of the A-band status.
        EXPECT_EQ(FeedAll(m, Status)[6], 0x00);
    }
    // 2401 and 1300 MHz lie outside every A and B band, so the output is zero.
    EXPECT_EQ(OutputMhz(FeedAll(m, TuneFrame(2401, 0))), 0.0);   // between the bands
    EXPECT_EQ(OutputMhz(FeedAll(m, TuneFrame(1300, 0))), 0.0);

    // The fifth B band, whose EEPROM words 18 and 19 read zero by default, is set to overlap
    // A-band input, and the A band wins: 4550 - 3450 = 1100 with lock.
    m.BandsB[4][0] = 3400;
    m.BandsB[4][1] = 3500;
    EXPECT_NEAR(OutputMhz(FeedAll(m, TuneFrame(3450, 0))), 1100.0, 1e-9);
    EXPECT_EQ(FeedAll(m, Status)[6], 0x05);
}

TEST(Qm48CModel, IdentityDateBlinkAndEepromPage)
{
    Qm48CModel m;
    Bytes r = FeedAll(m, Identity);
    // Identity answers the four bytes 'Q','M','4','C' after the header.
    EXPECT_EQ(Bytes(r.begin() + 6, r.end()), (Bytes{'Q', 'M', '4', 'C'}));
    r = FeedAll(m, DspDate);
    // The DSP date reply is four BCD bytes, century first: 20 12 03 15.
    EXPECT_EQ(Bytes(r.begin() + 6, r.end()), (Bytes{0x20, 0x12, 0x03, 0x15}));
    FeedAll(m, Blink);
    EXPECT_EQ(m.BlinkCount, 1);

    // BandsA entries are {low, high, LO}; only low and high reach EEPROM words 0 to 5.
    m.BandsA[2] = {3700, 4200, 5150.0};
    m.SerialNumber = 0x12345678;
    // Field changes reach the EEPROM page only through RebuildEeprom; the reply is taken from that
    // page.
    m.RebuildEeprom();
    r = FeedAll(m, Eeprom0);
    // EEPROM words are little-endian, word i at reply bytes 6+2i and 7+2i.
    auto word = [&](int i) { return r[6 + 2 * i] | r[7 + 2 * i] << 8; };
    const int expectedA[6] = {3400, 4150, 4150, 4200, 3700, 4200};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(word(i), expectedA[i]) << i;
    // The B bands are the model card's RF bands, each at its own index.
    const int expectedB[8] = {2200, 2400, 1710, 1850, 1435, 1540, 400, 1150};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(word(10 + i), expectedB[i]) << i;
    EXPECT_EQ(word(18), 0);
    EXPECT_EQ(word(19), 0);
    // Words 47 and 48 carry the group and channel ids, and words 52 and 53 the serial number's
    // high and low halves: 0x12345678 splits into 0x1234 and 0x5678.
    EXPECT_EQ(word(47), m.GroupId);
    EXPECT_EQ(word(48), m.ChannelId);
    EXPECT_EQ(word(52), 0x1234);
    EXPECT_EQ(word(53), 0x5678);
}

TEST(Qm48CModel, ByteByByteJunkAndBadFrames)
{
    Qm48CModel m;
    Bytes out;
    // One byte at a time, as the driver sends: the reply comes with the last byte only.
    for (size_t i = 0; i < Status.size(); ++i) {
        // Feed keeps a partial frame across calls; only the sixth byte completes the Status frame
        // and yields its 10-byte reply.
        m.Feed(&Status[i], 1, out);
        EXPECT_EQ(out.empty(), i + 1 < Status.size());
    }
    // Junk and a stray 2C before a frame are skipped.
    Bytes noisy = {0x00, 0xFF, 0x2C, 0x2C};
    // 00 and FF are skipped, and the first 2C is dropped because the next byte is 2C rather than a
    // frame's 00; the second 2C starts the Ping.
    noisy.insert(noisy.end(), Ping.begin() + 1, Ping.end());
    EXPECT_EQ(FeedAll(m, noisy), Ping);
    EXPECT_GT(m.SkippedBytes, 0);

    // A length no command has is never buffered: the frame is dropped and the stream resyncs.
    Bytes huge = {0x2C, 0x00, 0x00, 0x10, 0xFF, 0xFF};
    // A payload length of 0xFFFF is refused at the header, so the Ping right after it is still
    // answered.
    huge.insert(huge.end(), Ping.begin(), Ping.end());
    EXPECT_EQ(FeedAll(m, huge), Ping);
    // Known code with the wrong N, or an unknown code: no answer.
    EXPECT_TRUE(FeedAll(m, {0x2C, 0x00, 0x00, 0x10, 0x01, 0x00, 0x00}).empty());
    // A tune frame with payload length 1 and the unknown code 05 30 both go unanswered, and both
    // add to UnknownRequests.
    EXPECT_TRUE(FeedAll(m, {0x2C, 0x00, 0x05, 0x30, 0x00, 0x00}).empty());
    EXPECT_EQ(m.UnknownRequests, 2);
}

TEST(Qm48CModel, FaultKnobs)
{
    Qm48CModel m;
    // Silent still counts the request but sends nothing.
    m.Knobs.Silent = true;
    EXPECT_TRUE(FeedAll(m, Ping).empty());
    EXPECT_EQ(m.Requests[0], 1);   // heard, not answered
    // Assigning {} restores every knob to its default before the next one is tried.
    m.Knobs = {};
    // TruncateTo cuts the 10-byte status reply to its first 9 bytes.
    m.Knobs.TruncateTo = 9;
    EXPECT_EQ(FeedAll(m, Status).size(), 9u);
    m.Knobs = {};
    // WrongEchoIndex replaces byte 5 of the reply, the length's high byte, with 0xFF.
    m.Knobs.WrongEchoIndex = 5;
    EXPECT_EQ(FeedAll(m, Ping), (Bytes{0x2C, 0, 0, 0, 0, 0xFF}));
    m.Knobs = {};
    // JunkBytes puts that many 0xA5 bytes ahead of the reply.
    m.Knobs.JunkBytes = 2;
    EXPECT_EQ(FeedAll(m, Ping), (Bytes{0xA5, 0xA5, 0x2C, 0, 0, 0, 0, 0}));
}

TEST(Qm48CInProcessLink, ExchangeCutsToCapacityAndSleepsWhenLate)
{
    Qm48CInProcessLink link;
    uint8_t reply[256];
    // Exchange returns how many reply bytes it copied: all 134 with room to spare, 10 when the
    // buffer holds 10, 0 with no buffer.
    EXPECT_EQ(link.Exchange(Eeprom0.data(), 7, reply, sizeof reply), 134);
    EXPECT_EQ(link.Exchange(Eeprom0.data(), 7, reply, 10), 10);
    EXPECT_EQ(link.Exchange(Eeprom0.data(), 7, nullptr, 10), 0);
    // WithModel runs the callback on the link's own model, so knob changes apply to the next
    // Exchange.
    link.WithModel([](Qm48CModel& m) { m.Knobs.LateMs = 30; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.Exchange(Ping.data(), 6, reply, sizeof reply), 6);
    // LateMs delays the reply by at least that many milliseconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    link.WithModel([](Qm48CModel& m) { m.Knobs = {}; m.Knobs.Silent = true; });
    // A silent model makes Exchange return 0 reply bytes.
    EXPECT_EQ(link.Exchange(Ping.data(), 6, reply, sizeof reply), 0);
}

// Reads from a non-blocking descriptor until n bytes came or the limit passed.
Bytes ReadSome(int fd, size_t n, int limitMs = 2000)
{
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
        // Polls in 20 ms slices so the overall limit is checked between waits.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            uint8_t b[256];
            const ssize_t k = ::read(fd, b, sizeof b);
            // Zero means end of file, as after a hang-up, and a negative count is an error; either
            // ends the read early.
            if (k <= 0)
                break;
            got.insert(got.end(), b, b + k);
        }
    }
    return got;
}

TEST(Qm48CPtyServer, ServesBehindTheComLink)
{
    Qm48CPtyServer server;
    // Port index 3 is linked as COM4 under the root's ports folder, the same path TtyDevicePath
    // gives the driver.
    ASSERT_TRUE(server.Start(testenv::Root(), 3));
    EXPECT_EQ(server.LinkPath(), testenv::Root() + "/SYSTEM/HARDWARECONFIGURATION/ports/COM4");
    EXPECT_EQ(platform::TtyDevicePath(testenv::Root(), 3), server.LinkPath());
    int error = 0;
    const int fd = platform::TtyOpen(server.LinkPath(), &error);
    ASSERT_GE(fd, 0) << error;
    // Raw mode keeps the line discipline from echoing or translating the binary frame bytes.
    ASSERT_TRUE(platform::TtyMakeRaw(fd, &error));
    ASSERT_EQ(::write(fd, Ping.data(), Ping.size()), 6);
    EXPECT_EQ(ReadSome(fd, 6), Ping);

    server.WithModel([](Qm48CModel& m) { m.Knobs.LateMs = 100; });
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(::write(fd, Ping.data(), Ping.size()), 6);
    EXPECT_EQ(ReadSome(fd, 6), Ping);
    // The 100 ms lateness is measured across the pseudo-terminal, from write to complete reply.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

    // HangUp makes the server close its side, which the client sees as POLLHUP and end of file.
    server.WithModel([](Qm48CModel& m) { m.Knobs = {}; m.Knobs.HangUp = true; });
    ASSERT_EQ(::write(fd, Ping.data(), Ping.size()), 6);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    uint8_t b;
    EXPECT_EQ(::read(fd, &b, 1), 0);   // a hung-up line reads end of file
    ::close(fd);
}

TEST(Qm48CPtyServer, RemovesItsLinkAndRefusesBadPorts)
{
    std::string link;
    {
        Qm48CPtyServer server;
        ASSERT_TRUE(server.Start(testenv::Root(), 0));
        link = server.LinkPath();
        EXPECT_EQ(::access(link.c_str(), F_OK), 0);
    }
    // Destroying the server removes the link it made.
    EXPECT_NE(::access(link.c_str(), F_OK), 0);
    Qm48CPtyServer bad;
    // Port index 0 is accepted above, 32 is refused.
    EXPECT_FALSE(bad.Start(testenv::Root(), 32));
}

}  // namespace
