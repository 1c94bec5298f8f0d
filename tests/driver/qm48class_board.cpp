// Board data: page parse, capability flags by DSP date, radio presence and the card open on the
// model (page read, AM filters, LEDs), with its failure paths.
#include <cstring>

#include "hosthooks.h"
#include "qm48class_fixture.h"

namespace {

using cardtest::CardModelTest;

CardRecord FreshCard()
{
    CardRecord c;
    InitCardRecord(c, 0, 0);
    return c;
}

void PutSignature(CardRecord& c, const char* text)
{
    for (int i = 0; text[i]; ++i)
        c.EepromPages[0][56 + i] = static_cast<unsigned char>(text[i]);
}

TEST(ParseEepromPage, CapabilityFlagsFollowTheDspDate)
{
    const struct {
        int32_t year, monthDay;
        bool user, zero, flash, qm48c;
    } cases[] = {
        {0x2011, 0x0202, true, false, false, false},
        {0x2012, 0x0315, true, true, true, true},
        {0x2009, 0x1231, false, false, false, false},
        {0x2010, 0x0802, true, false, false, false},
        {0x2011, 0x1014, true, true, true, false},
    };
    for (const auto& k : cases) {
        CardRecord c = FreshCard();
        c.EepromPages[0][49] = k.monthDay;
        c.EepromPages[0][50] = k.year;
        ParseEepromPage(c, 0);
        EXPECT_EQ(c.HasUserAgcMod, k.user) << std::hex << k.year << k.monthDay;
        EXPECT_EQ(c.HasAgcZeroMod, k.zero) << std::hex << k.year << k.monthDay;
        EXPECT_EQ(c.HasDspFlash, k.flash) << std::hex << k.year << k.monthDay;
        EXPECT_EQ(c.CanDoQm48C, k.qm48c) << std::hex << k.year << k.monthDay;
    }
}

TEST(ParseEepromPage, WordsBecomeCapabilitiesAndCardFields)
{
    CardRecord c = FreshCard();
    int32_t p[EepromPageWords];  // the record is packed: build the page aligned, then copy it in
    std::memcpy(p, c.EepromPages[1], sizeof p);
    p[29] = 293;
    p[30] = 0xFBB4;  // a real card's -1100
    p[31] = 293;
    p[32] = -1100;   // the simulated page's
    p[41] = 0xFFEC;
    p[19] = 0;
    p[20] = 1200;  // band 0 has no lower edge
    p[21] = 1710;
    p[22] = 1850;
    p[55] = 0x1001;
    p[10] = 5;
    p[49] = 0x0101;  // card-level words on radio 1's page are not taken
    p[52] = 0x7777;
    std::memcpy(c.EepromPages[1], p, sizeof p);
    PutSignature(c, "QM48P3");
    c.EepromPages[0][52] = 0x4800;
    ParseEepromPage(c, 0);
    ParseEepromPage(c, 1);
    const RadioCapabilityRecord& cap = c.Capability[1];
    EXPECT_DOUBLE_EQ(cap.RssiCal[0].M, 0.0293);
    EXPECT_DOUBLE_EQ(cap.RssiCal[0].B, -110.0);
    EXPECT_DOUBLE_EQ(cap.RssiCal[1].B, -110.0);
    EXPECT_EQ(cap.RfCompressionPoint, -20);
    EXPECT_DOUBLE_EQ(cap.MinFreqMhz, 1710.0);
    EXPECT_DOUBLE_EQ(cap.MaxFreqMhz, 1850.0);
    EXPECT_TRUE(cap.SpectralInversion[0]);
    EXPECT_FALSE(cap.SpectralInversion[1]);
    EXPECT_TRUE(cap.SpectralInversion[3]);
    EXPECT_DOUBLE_EQ(cap.AgcTcMs[0], 0.5);
    EXPECT_EQ(c.SerialHigh, 0x4800);
    EXPECT_EQ(c.DspMonthDay, 0);
    EXPECT_STREQ(c.Signature, "QM48P3");

    // No positive lower edge at all: the minimum stays 10,000 while the maximum is known.
    CardRecord d = FreshCard();
    d.EepromPages[0][20] = 2300;
    ParseEepromPage(d, 0);
    EXPECT_DOUBLE_EQ(d.Capability[0].MinFreqMhz, 10000.0);
    EXPECT_DOUBLE_EQ(d.Capability[0].MaxFreqMhz, 2300.0);
}

TEST_F(CardModelTest, RadioPresenceNeedsTheSignatureAndABandWord)
{
    SimulationMode = true;
    qm48class card(0, 0);
    EXPECT_TRUE(card.IsRadioPresent(1));
    for (int w = 19; w <= 26; ++w)
        card.Card.EepromPages[1][w] = 0;
    card.Card.EepromPages[1][26] = 70;  // band 3's upper edge alone does not count
    EXPECT_FALSE(card.IsRadioPresent(1));
    card.Card.EepromPages[1][25] = 70;
    EXPECT_TRUE(card.IsRadioPresent(1));
    std::strcpy(card.Card.Signature, "QM48P4");
    EXPECT_FALSE(card.IsRadioPresent(0));
}

TEST_F(CardModelTest, SimulatedCardHasTheFixedPage)
{
    SimulationMode = true;
    qm48class card(2, 2);
    const CardRecord& c = card.Card;
    EXPECT_TRUE(c.CardValid);
    EXPECT_EQ(c.NumRadios, 2);
    EXPECT_TRUE(c.HasUserAgcMod && c.HasAgcZeroMod && c.HasDspFlash && c.CanDoQm48C);
    EXPECT_STREQ(c.Signature, "QM48P3");
    const RadioCapabilityRecord& cap = c.Capability[1];
    EXPECT_DOUBLE_EQ(cap.IfBwKhz[7], 40000.0);
    EXPECT_DOUBLE_EQ(cap.AgcTcMs[4], 1000.0);
    EXPECT_DOUBLE_EQ(cap.RssiCal[3].B, -110.0);
    EXPECT_DOUBLE_EQ(cap.MinFreqMhz, 70.0);
    EXPECT_DOUBLE_EQ(cap.MaxFreqMhz, 2300.0);
    EXPECT_TRUE(cap.SpectralInversion[3]);
    EXPECT_EQ(cap.AmLpfHz[31], 3200);  // the defaults: AM filters are not read
    EXPECT_DOUBLE_EQ(c.Setup[0].FreqMhz, 2200.0);
    EXPECT_TRUE(Logged("FAKE EEPROM for Card 3 Radio Number 2"));
    EXPECT_TRUE(Logged(" pg0 fake EEPROM data values for Card Number 2 Radio Number 1"));
}

TEST_F(CardModelTest, RealOpenReadsPagesFiltersAndLightsTheLeds)
{
    Key(1, "Serial", "0x48000123");
    Key(1, "AmFilterStepHz", "150");
    StartModel();
    auto card = Open(1);
    const CardRecord& c = card->Card;
    ASSERT_TRUE(c.CardValid);
    EXPECT_EQ(c.NumRadios, 2);
    EXPECT_TRUE(c.Status[0].RadioValid && c.Status[1].RadioValid);
    EXPECT_NE(card->CardHandle, nullptr);
    EXPECT_EQ(c.SerialHigh, 0x4800);
    EXPECT_EQ(c.SerialLow, 0x0123);
    EXPECT_EQ(c.DspYear, 0x2012);
    for (int r = 0; r < 2; ++r) {
        for (int w = 0; w < 64; ++w)
            ASSERT_EQ(c.EepromPages[r][w], Model(1).EepromWord(r, w)) << r << ":" << w;
        EXPECT_EQ(c.Capability[r].AmLpfHz[0], 150);
        EXPECT_EQ(c.Capability[r].AmLpfHz[31], 150 * 32);
        EXPECT_DOUBLE_EQ(c.Setup[r].FreqMhz, 2200.0);
        EXPECT_DOUBLE_EQ(c.Capability[r].RssiCal[r].B, -110.0);
    }
    EXPECT_EQ(Model(1).State().Leds, 2);  // card index + 1
    // Start-up applied the setup: radio 0 is tuned to its first band's lower edge.
    EXPECT_DOUBLE_EQ(Model(1).TunedMhz(0), 2200.0);
    EXPECT_TRUE(Logged("Got the PCI driver for Qm48 card 2"));
    EXPECT_TRUE(Logged("------ EEPROM for Card 2 Radio Number 2 ------"));
    // The dump: one entry, a header and eight lines of eight words.
    std::string dump;
    for (const auto& l : cardtest::Lines())
        if (l.find(" (Pg0) EEPROM data values for Card Number 1 Radio Number 0") != std::string::npos)
            dump = l;
    ASSERT_FALSE(dump.empty());
    EXPECT_NE(dump.find("0x00FA 0x01F4 "), std::string::npos);
    size_t lines = 0;
    for (size_t pos = 0; (pos = dump.find("\r\n", pos)) != std::string::npos; pos += 2)
        ++lines;
    EXPECT_GE(lines, 9u);
}

TEST_F(CardModelTest, RealOpenAtRealTiming)
{
    CardTimes = CardTiming{};  // the 1 ms and 2 ms sleeps of the page and filter reads as they are
    StartModel();
    auto card = Open(0);
    EXPECT_TRUE(card->Card.CardValid);
    EXPECT_EQ(card->Card.Capability[1].AmLpfHz[3], 500);
}

TEST_F(CardModelTest, BlankEepromMakesTheCardInvalidWithoutStartUp)
{
    Key(0, "BlankEeprom", "1");
    StartModel();
    auto card = Open(0);
    EXPECT_FALSE(card->Card.CardValid);
    EXPECT_EQ(card->Card.NumRadios, 0);
    EXPECT_FALSE(card->Card.Status[0].RadioValid);
    EXPECT_EQ(Model(0).State().Leds, 0);
    EXPECT_EQ(Model(0).State().Radio[0].TunedHundredths, -1);  // no start-up
}

TEST_F(CardModelTest, OneRadioCardKeepsRadioZero)
{
    Key(0, "Radios", "1");
    StartModel();
    auto card = Open(0);
    EXPECT_TRUE(card->Card.CardValid);
    EXPECT_EQ(card->Card.NumRadios, 1);
    EXPECT_TRUE(card->Card.Status[0].RadioValid);
    EXPECT_FALSE(card->Card.Status[1].RadioValid);
    EXPECT_EQ(Model(0).State().Radio[1].TunedHundredths, -1);  // only radio 0 is started
}

TEST_F(CardModelTest, StuckBusyAtOpenEndsWithAnInvalidCardNotAHang)
{
    CardTimes.BusyPolls = 50;
    Key(0, "StuckBusy", "3");
    StartModel();
    auto card = Open(0);
    EXPECT_FALSE(card->Card.CardValid);
    EXPECT_EQ(card->Card.EepromPages[0][19], 0);
}

// A card the open leaves unopened says why, in the library's log and to the program; a BUSY that
// stays set while a page is read is said as such, not left to read as an absent radio.
TEST_F(CardModelTest, ACardLeftUnopenedSaysWhyInTheLogAndToTheProgram)
{
    CardTimes.BusyPolls = 50;
    std::vector<std::pair<std::string, std::string>> noBands;
    for (int w = 19; w <= 25; ++w)
        noBands.emplace_back("Radio0Word" + std::to_string(w), "0");
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> keys;
        const char* why;     // null: the card opens
        int pageBusyLines;   // "BUSY STILL SET. CANNOT ReadEepromPage "
    } cases[] = {
        {"BUSY stuck on radio 1", {{"StuckBusy", "1"}}, "BUSY STILL SET on radio 1 while its EEPROM page was read", 1},
        {"BUSY stuck on radio 2 only", {{"StuckBusy", "2"}}, nullptr, 1},
        {"another signature", {{"Signature", "QM48P2"}}, "radio 1's EEPROM page does not carry the signature QM48P3", 0},
        {"no band on radio 1", noBands, "radio 1's EEPROM page names no frequency band", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(cfg.c_str());
        ASSERT_TRUE(sim::CreateDefaultModelConfig(cfg));
        for (const auto& [key, value] : c.keys)
            Key(0, key, value);
        StartModel();
        ClearLog();
        const hosthooks::CardReports reports;
        auto card = Open(0);
        EXPECT_EQ(card->Card.CardValid, c.why == nullptr);
        EXPECT_EQ(CountLogged("BUSY STILL SET. CANNOT ReadEepromPage "), c.pageBusyLines);
        if (c.pageBusyLines > 0) {
            EXPECT_TRUE(logcapture::ContainsWithCode("BUSY STILL SET. CANNOT ReadEepromPage ", 1));
        }
        if (c.why != nullptr) {
            EXPECT_EQ(CountLogged(std::string("card 1 not opened: ") + c.why), 1);
            EXPECT_EQ(reports.All(), (std::vector<std::pair<int, std::string>>{{0, c.why}}));
        } else {
            EXPECT_EQ(card->Card.NumRadios, 1);
            EXPECT_FALSE(Logged("not opened"));
            EXPECT_TRUE(reports.All().empty());
        }
        card.reset();
        SetPciBackend(nullptr);
        backend.reset();
    }
}

// The program ending while a card is opened: the open stops at its next look (a BUSY wait within
// its grace, a page at its next word) and gives the card up as "the program is ending", with no
// BUSY wait run out; a program already ending touches no register at all.
TEST_F(CardModelTest, TheOpenGivesTheCardUpOnceTheProgramEnds)
{
    CardTimes.BusyPolls = 20000;  // a second or more a wait if one ran out
    const struct {
        const char* name;
        const char* stuckBusy;
        int answeredNo;     // questions answered "not ending" first
        bool endingLine;    // the stuck page's wait says it was given up as the program ends
    } cases[] = {
        {"BUSY stuck on radio 1", "1", 1, true},
        {"a working card, ending half-way through the page", "0", 12, false},
        {"a working card, ending before the open", "0", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(cfg.c_str());
        ASSERT_TRUE(sim::CreateDefaultModelConfig(cfg));
        Key(0, "StuckBusy", c.stuckBusy);
        StartModel();
        ClearLog();
        const hosthooks::CardReports reports;
        {
            const hosthooks::EndingAfter host(c.answeredNo);
            auto card = Open(0);
            EXPECT_FALSE(card->Card.CardValid);
            EXPECT_EQ(card->Card.NumRadios, 0);
        }
        const sim::CardRegisters* m = sim::CardRegisters::Live(0);
        const uint64_t accesses = m == nullptr ? 0 : m->State().Reads + m->State().Writes;
        if (c.answeredNo == 0) {
            EXPECT_EQ(accesses, 0u);
        } else {
            EXPECT_LT(accesses, 1000u);
        }
        EXPECT_EQ(CountLogged("card 1 not opened: the program is ending"), 1);
        // One line for the stuck radio: the ending's, not a second one for the page.
        EXPECT_EQ(CountLogged("BUSY STILL SET on card 1 radio 1: wait given up, the program is ending"),
                  c.endingLine ? 1 : 0);
        EXPECT_EQ(CountLogged("BUSY STILL SET"), c.endingLine ? 1 : 0);
        EXPECT_EQ(reports.All(), (std::vector<std::pair<int, std::string>>{{0, "the program is ending"}}));
        SetPciBackend(nullptr);
        backend.reset();
    }
}

TEST_F(CardModelTest, WrongSignatureMakesEveryRadioAbsent)
{
    Key(0, "Signature", "QM48P2");
    StartModel();
    auto card = Open(0);
    EXPECT_FALSE(card->Card.CardValid);
    EXPECT_STREQ(card->Card.Signature, "QM48P2");
}

}  // namespace
