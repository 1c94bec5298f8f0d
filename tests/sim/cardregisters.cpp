// The card model on its own: register-9 sharing, mode commands and replies, BUSY, fault knobs,
// the signal model and the persisted DSP date.
#include "sim/cardregisters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "common/core/moxerrorlog.h"
#include "support/logcapture.h"
#include "support/testenv.h"
#include "support/readfile.h"

#include <sys/stat.h>

namespace {

using sim::CardRegisters;

// Runs one mode command on radio r the way the card expects it: W+6 code, data W+9, W+8, W+7 last.
void Command(CardRegisters& c, int r, uint8_t code, uint8_t w9, uint8_t w8, uint8_t w7)
{
    const uint32_t b = 8u * r;
    c.Write(b + 6, code);
    c.Write(b + 9, w9);
    c.Write(b + 8, w8);
    c.Write(b + 7, w7);
}

void DrainBusy(CardRegisters& c, int r)
{
    for (int i = 0; i < 100 && (c.Read(8u * r + 6) & 1); ++i) {
    }
}

uint32_t Reply(CardRegisters& c, int r)
{
    const uint32_t b = 8u * r;
    const uint32_t r9 = c.Read(b + 9), r8 = c.Read(b + 8), r7 = c.Read(b + 7);
    return r9 * 65536 + r8 * 256 + r7;
}

uint16_t ReadWord(CardRegisters& c, int r, int word)
{
    c.Write(8u * r + 6, 0x10);
    c.Write(8u * r + 7, static_cast<uint8_t>(word | 0x40));
    DrainBusy(c, r);
    return static_cast<uint16_t>((Reply(c, r) >> 8) & 0xFFFF);
}

std::string WriteCfg(const std::string& name, const std::string& text)
{
    const std::string path = testenv::Root() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

using support::ReadFile;

TEST(CardRegisters, FrequencyCommandDecodesAndBusyLastsTheConfiguredReads)
{
    CardRegisters c("", 0);
    c.SetBusyReads(3);
    Command(c, 0, 0x18, 0x08, 0xCA, 50);  // 2250.50 MHz
    EXPECT_EQ(c.State().Radio[0].TunedHundredths, 225050);
    int busyReads = 0;
    while (c.Read(6) & 1)
        ++busyReads;
    EXPECT_EQ(busyReads, 3);
    Command(c, 1, 0x18, 0x05, 0x9B, 5);  // radio 1: 1435.05
    EXPECT_EQ(c.State().Radio[1].TunedHundredths, 143505);
    EXPECT_EQ(c.State().Radio[0].TunedHundredths, 225050);
}

TEST(CardRegisters, RegisterNineIsRadioZeroDataOnlyInsideItsSequence)
{
    CardRegisters c("", 0);
    c.Write(9, 0x80);  // no radio 0 sequence: radio 1's W+1 (internal reference)
    EXPECT_EQ(c.State().Radio[1].W[1], 0x80);
    EXPECT_EQ(c.Read(9) & 0x80, 0x80);
    Command(c, 0, 0x18, 0x00, 0x46, 0);  // 70 MHz; W+9 = 0 goes to radio 0
    EXPECT_EQ(c.State().Radio[1].W[1], 0x80);
    EXPECT_EQ(c.State().Radio[0].TunedHundredths, 7000);
    // After the final W+7 the sequence is closed: register 9 is radio 1's again.
    c.Write(9, 0x00);
    EXPECT_EQ(c.State().Radio[1].W[1], 0x00);

    // A latched reply owns reads of 9 until register 7 is read.
    const uint16_t word = ReadWord(c, 0, 52);
    EXPECT_EQ(word, 0x4800);
    EXPECT_EQ(c.Read(9) & 0x80, 0x00);  // radio 1 R+1 again
    c.Write(6, 0x10);
    c.Write(7, 0x40 | 53);
    c.Read(14);  // an access to radio 1 uses the reply up
    EXPECT_EQ(c.Read(9) & 0x80, 0x00);
}

TEST(CardRegisters, ReadCommandsReplyWithPageFiltersFrequencyAuxAndSlope)
{
    CardRegisters c("", 0);
    c.SetNoiseDb(0);
    EXPECT_EQ(ReadWord(c, 0, 19), 2200);
    EXPECT_EQ(ReadWord(c, 1, 56), 'Q');
    Command(c, 0, 0x30, 0, 4, 1);
    DrainBusy(c, 0);
    EXPECT_EQ((Reply(c, 0) >> 8) & 0xFFFF, 625u);  // corner 4 = 5 x 125 Hz
    c.SetAuxSwitches(0x0B);
    Command(c, 1, 0x48, 0, 0, 1);
    DrainBusy(c, 1);
    EXPECT_EQ((Reply(c, 1) >> 8) & 0xFF, 0x0Bu);

    // AM frequency follows the tuned frequency once the band bits select the tuned band.
    c.Write(3, 0x02);
    Command(c, 0, 0x18, 0x05, 0x9B, 17);  // 1435.17, band 2
    Command(c, 0, 0x38, 0, 0, 1);
    DrainBusy(c, 0);
    const uint32_t hz1 = Reply(c, 0) & 0x1FFFF;
    Command(c, 0, 0x18, 0x05, 0x9C, 40);  // 1436.40
    Command(c, 0, 0x38, 0, 0, 1);
    DrainBusy(c, 0);
    const uint32_t hz2 = Reply(c, 0) & 0x1FFFF;
    EXPECT_GT(hz1, 0u);
    EXPECT_NE(hz1, hz2);

    Command(c, 0, 0x58, 0, 10, 1);
    DrainBusy(c, 0);
    EXPECT_EQ((Reply(c, 0) >> 8) & 0xFF, 10u);
    c.SetWrongEcho(true);
    Command(c, 0, 0x58, 0, 10, 1);
    DrainBusy(c, 0);
    EXPECT_EQ((Reply(c, 0) >> 8) & 0xFF, 11u);
    EXPECT_EQ(c.State().Radio[0].SlopeCode, 10);
}

TEST(CardRegisters, WriteCommandsAreCapturedAndDecoded)
{
    CardRegisters c("", 0);
    Command(c, 1, 0x40, 0, 20, 0);
    Command(c, 1, 0x50, 0x01, 0xF4, 2);  // slot 1, count 500
    Command(c, 1, 0x70, 0, 0xF6, 0xA6);
    Command(c, 1, 0x78, 0, 0x28, 0xD8);
    Command(c, 1, 0x20, 0, 0, 1);
    const sim::RadioModelState r1 = c.State().Radio[1];
    EXPECT_EQ(r1.ExtRefCode, 20);
    EXPECT_EQ(r1.CustomTcCount[1], 500);
    EXPECT_EQ(r1.UserMaxDbm, -10);
    EXPECT_EQ(r1.UserMinDbm, -90);
    EXPECT_EQ(r1.UserMaxVolts10, 40);
    EXPECT_EQ(r1.UserMinVolts10, -40);
    EXPECT_EQ(r1.DigitalAgcMode, 1);
    ASSERT_EQ(c.Commands().size(), 5u);
    EXPECT_EQ(c.Commands()[2].Code, 0x70);

    // 0xA0: the second half's W+9 still belongs to radio 0 although W+6 is not written again.
    c.Write(9, 0x00);
    c.Write(6, 0xA0);
    c.Write(9, 0x34);
    c.Write(8, 0x12);
    c.Write(7, 0);
    DrainBusy(c, 0);
    c.Write(9, 0x78);
    c.Write(8, 0x56);
    c.Write(7, 1);
    const sim::RadioModelState r0 = c.State().Radio[0];
    EXPECT_EQ(r0.TuningValue1, 0x1234);
    EXPECT_EQ(r0.TuningValue2, 0x5678);
    EXPECT_EQ(r0.TuningCount, 1);
    EXPECT_EQ(c.State().Radio[1].W[1], 0x00);

    // Digipot: 0x82 takes W+8, 0x84 the board default; LEDs sit in register 1.
    c.Write(8, 33);
    c.Write(4, 0x82);
    EXPECT_EQ(c.State().Radio[0].Digipot, 33);
    c.Write(4, 0x84);
    EXPECT_EQ(c.State().Radio[0].Digipot, 50);
    c.Write(1, 0x83);
    EXPECT_EQ(c.State().Leds, 3);
}

TEST(CardRegisters, FaultKnobsFromTheFile)
{
    const std::string cfg = WriteCfg("faults.cfg",
                                     "[Board1]\r\nRadios=1\r\nStuckBusy=2\r\nDspDate=20110202\r\n"
                                     "Radio0Word54=20\r\n");
    CardRegisters c(cfg, 1);
    EXPECT_EQ(c.EepromWord(1, 19), 0);  // one-radio card: radio 1's page is blank
    EXPECT_EQ(c.EepromWord(0, 19), 2200);
    EXPECT_EQ(c.EepromWord(0, 49), 0x0202);
    EXPECT_EQ(c.EepromWord(0, 50), 0x2011);
    EXPECT_EQ(c.EepromWord(0, 54), 20);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(c.Read(14) & 1, 1);  // radio 1 stuck
    EXPECT_EQ(c.Read(6) & 1, 0);
    // AGC zero does not take on a DSP dated before 2011-02-03.
    c.Write(2, 0x40);
    EXPECT_EQ(c.Read(5) & 0x40, 0);

    CardRegisters blank("", 0);
    blank.SetBlankEeprom(true);
    EXPECT_EQ(ReadWord(blank, 0, 19), 0);
    EXPECT_EQ(ReadWord(blank, 0, 56), 0);
}

// A BUSY that sticks only after a while: the card opens whole, then its radio stops answering.
TEST(CardRegisters, StuckBusyCanStartAfterTheCardOpened)
{
    const std::string later = WriteCfg("later.cfg", "[Board0]\r\nStuckBusy=1\r\nStuckBusyAfterMs=3600000\r\n");
    CardRegisters c(later, 0);
    Command(c, 0, 0x18, 0x08, 0xCA, 50);
    DrainBusy(c, 0);
    EXPECT_EQ(c.Read(6) & 1, 0);
    EXPECT_EQ(c.State().Radio[0].TunedHundredths, 225050);

    const std::string soon = WriteCfg("soon.cfg", "[Board0]\r\nStuckBusy=1\r\nStuckBusyAfterMs=1\r\n");
    CardRegisters d(soon, 0);
    // Sticks once its time has come, and stays stuck.
    bool stuck = false;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !stuck && std::chrono::steady_clock::now() < end;)
        stuck = (d.Read(6) & 1) != 0;
    ASSERT_TRUE(stuck);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(d.Read(6) & 1, 1);
    EXPECT_EQ(d.Read(14) & 1, 0);   // the other radio answers
}

TEST(CardRegisters, SignalFollowsTuningFilterAndFreeze)
{
    CardRegisters c("", 0);
    c.SetNoiseDb(0);
    auto raw = [&](int r) {
        const uint32_t b = 8u * r;
        const uint8_t lo = c.Read(b + 2), hi = c.Read(b + 3);
        return ((hi * 256) & 0xFFF) | lo;
    };
    const int untuned = raw(0);
    EXPECT_EQ(c.Read(5) & 3, 0);  // LOs unlocked before any tuning
    c.Write(3, 0x40);             // IF filter 4 (5000 kHz), band 0
    Command(c, 0, 0x18, 0x08, 0xCA, 0);  // 2250 MHz in band 0
    EXPECT_EQ(c.Read(5) & 3, 3);
    const int tuned = raw(0);
    EXPECT_GT(tuned, untuned + 1000);  // -60 dBm against the floor
    EXPECT_NEAR(tuned * 0.0293 - 110.0, -60.0, 0.1);

    c.Write(3, 0x41);  // wrong band bits: no signal
    EXPECT_LT(raw(0), tuned - 1000);
    c.Write(3, 0x40);
    c.Write(2, 0x08);  // freeze: the reading holds while the antenna changes
    const int frozen = raw(0);
    c.SetSignalDbm(0, -30);
    EXPECT_EQ(raw(0), frozen);
    c.Write(2, 0x00);
    EXPECT_GT(raw(0), frozen + 500);
    EXPECT_EQ(c.Read(3) & 0x80, 0);  // -30 dBm: below the compression point (-20 dB)
    c.SetSignalDbm(0, -10);
    raw(0);
    EXPECT_EQ(c.Read(3) & 0x80, 0x80);  // RF input protection
}

TEST(CardRegisters, NoiseMovesSlowlyAndStaysBounded)
{
    CardRegisters c("", 0);
    c.SetNoiseDb(1.0);
    c.Write(3, 0x40);
    Command(c, 0, 0x18, 0x08, 0xCA, 0);
    int lo = 5000, hi = -1;
    for (int i = 0; i < 2000; ++i) {
        const int v = c.Read(2) | ((c.Read(3) & 0x0F) << 8);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_GT(hi, lo);
    EXPECT_LE((hi - lo - 1) * 0.0293, 2.0);  // +-1 dB, one count of rounding
}

TEST(CardRegisters, DspImageWithDateIsPersistedAsOneChangedKey)
{
    const std::string original = "; model\r\n[Model]\r\nBoards=1\r\n[Board0]\r\nDspDate=20111014\r\n";
    const std::string cfg = WriteCfg("model.cfg", original);
    {
        CardRegisters c(cfg, 0);
        const std::string image = "xxDSPDATE=20130704yy!";  // odd length: last pair padded
        c.Write(6, 0x98);
        for (size_t n = 0; n < image.size(); n += 2) {
            c.Write(8, static_cast<uint8_t>(image[n]));
            c.Write(9, n + 1 < image.size() ? static_cast<uint8_t>(image[n + 1]) : 0);
            c.Write(7, 0);
            DrainBusy(c, 0);
        }
        c.Write(6, 0x98);
        c.Write(8, 0);
        c.Write(9, 0);
        c.Write(7, 0xFF);
        const sim::CardModelState s = c.State();
        EXPECT_EQ(s.DspEndMarkers, 1);
        ASSERT_EQ(s.DspImage.size(), 22u);
        EXPECT_EQ(std::string(s.DspImage.begin(), s.DspImage.begin() + 21), image);
        EXPECT_EQ(s.DspImage[21], 0);
        EXPECT_EQ(s.DspYear, 0x2013);
        EXPECT_EQ(s.DspMonthDay, 0x0704);
        // The stream's register-9 writes never leaked into radio 1.
        EXPECT_EQ(s.Radio[1].W[1], 0);
    }
    const std::string after = ReadFile(cfg);
    // Every line kept, two keys added to the board's section (the two changed words only).
    EXPECT_EQ(after, original + "Radio0Word49=0x0704\r\nRadio0Word50=0x2013\r\n");
    CardRegisters again(cfg, 0);
    EXPECT_EQ(again.EepromWord(0, 49), 0x0704);
    EXPECT_EQ(again.EepromWord(0, 50), 0x2013);
}

// A state file that refuses the new date: the pair that completes the date holds BUSY for a whole
// BUSY wait (the library gives the flash up), the date is not taken, and the log says why.
TEST(CardRegisters, ADspDateTheFileCannotKeepFailsTheFlash)
{
    const std::string original = "[Model]\r\nBoards=1\r\n[Board0]\r\nDspDate=20111014\r\n";
    const std::string cfg = WriteCfg("model.cfg", original);
    ASSERT_EQ(::chmod(cfg.c_str(), 0444), 0);   // refused even to root: no write bit at all
    ErrorLog = new moxerrorlog((testenv::Root() + "/model.Log").c_str(), &logcapture::Echo);
    logcapture::Clear();
    {
        CardRegisters c(cfg, 0);
        const std::string image = "xxDSPDATE=20130704yy!";
        c.Write(6, 0x98);
        std::vector<int> busyReads;
        for (size_t n = 0; n < image.size(); n += 2) {
            c.Write(8, static_cast<uint8_t>(image[n]));
            c.Write(9, n + 1 < image.size() ? static_cast<uint8_t>(image[n + 1]) : 0);
            c.Write(7, 0);
            int reads = 0;
            while ((c.Read(6) & 1) != 0 && reads < 100000)
                ++reads;
            busyReads.push_back(reads);
        }
        // Bytes 16 and 17 end the date: from the ninth pair on the card's flash memory fails.
        for (size_t i = 0; i < busyReads.size(); ++i)
            EXPECT_TRUE(i >= 8 ? busyReads[i] >= 5000 : busyReads[i] < 100) << i << ": " << busyReads[i];
        const sim::CardModelState s = c.State();
        EXPECT_EQ(s.DspYear, 0x2011);
        EXPECT_EQ(s.DspMonthDay, 0x1014);
    }
    EXPECT_EQ(ReadFile(cfg), original);
    EXPECT_EQ(logcapture::Count("Card model [Board0] cannot keep its new DSP date 20130704 in " + cfg +
                                ": the file refuses writing; the flash fails as on a card whose flash memory fails"),
              1)
        << logcapture::Dump();
    delete ErrorLog;
    ErrorLog = nullptr;
    ::chmod(cfg.c_str(), 0644);
    CardRegisters again(cfg, 0);
    EXPECT_EQ(again.EepromWord(0, 50), 0x2011);
}

}  // namespace
