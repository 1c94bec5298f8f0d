// Card access object: the card scan, the status poll with its slow reads, the LED blinking, and
// the derived-parameter data area at its offsets (written here as literals), inside SizePos under
// the server and privately otherwise, with the playback copy-back.
#include "app/core/progqm48class.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/namedmutex.h"
#include "platform/sharedmemory.h"
#include "receiver/cardcommandlock.h"
#include "receiver/qm48hostapi.h"
#include "support/fakecards.h"
#include "support/refusedlockfolder.h"

namespace {

using ::testing::ElementsAre;

double ReadDouble(const uint8_t* p)
{
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
int32_t ReadInt(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void WriteDouble(uint8_t* p, double v) { std::memcpy(p, &v, sizeof v); }

// Parameter slot k of stream s, from the start of the data area.
size_t Slot(int32_t s, int32_t k) { return 1109 + static_cast<size_t>(s) * 2130249 + 2129929 + 8 * k; }

// ---------------------------------------------------------------- scan

TEST_F(CardClassTest, TwoCardsOfTwoRadiosGiveFourMarkedStreams)
{
    auto cards = MakeCardClass();
    const uint8_t* area = cards->HwData;
    EXPECT_EQ(cards->NumStreams, 4);
    EXPECT_EQ(area[0], 0);
    EXPECT_EQ(ReadInt(area + 1), 4);
    EXPECT_EQ(ReadInt(area + 5), 19);
    EXPECT_EQ(ReadInt(area + 9), 0);
    for (int32_t s = 0; s < 8; ++s)
        EXPECT_EQ(area[773 + 42 * s + 41], s < 4 ? 1 : 0) << s;
    EXPECT_STREQ(reinterpret_cast<const char*>(area + 13), "D__48V3_VALID");
    EXPECT_STREQ(reinterpret_cast<const char*>(area + 13 + 18 * 19), "D__48V3_PLLLCK");
    EXPECT_EQ(area[13 + 19 * 19], 0);

    const CardRecord& c1 = cards->Cards[1];
    EXPECT_TRUE(c1.CardValid);
    EXPECT_EQ(c1.Model, 3);
    EXPECT_EQ(c1.NumRadios, 2);
    EXPECT_EQ(c1.ExtRefInMHz, 10);
    EXPECT_EQ(c1.RfIfPortConfig, 1);
    EXPECT_TRUE(c1.HasUserAgcMod);
    EXPECT_TRUE(c1.HasAgcZeroMod);
    EXPECT_TRUE(c1.HasDspFlash);
    EXPECT_EQ(c1.DspYear, 0x2011);
    EXPECT_EQ(c1.SerialLow, 9);
    EXPECT_TRUE(c1.Status[1].RadioValid);
    EXPECT_EQ(c1.Capability[1].IfBwKhz[7], 1600.0);
    // Card 2 was never counted, so never asked.
    EXPECT_TRUE(CallsNamed("GetBoardInfo").size() == 4u);
}

TEST_F(CardClassTest, ScanAsksEachRadioInOrderAndTakesTheLastThreeTimeConstants)
{
    Fake().Count = 1;
    Fake().Boards[0].AgcZero = true;
    Fake().Boards[0].CanDoQm48C = true;
    auto cards = MakeCardClass();
    EXPECT_THAT(std::vector<std::string>(Fake().Calls.begin() + 2, Fake().Calls.end()),
                ElementsAre("GetBoardCanDoQm48C(0)", "GetBoardInfo(0,0)", "GetBoardHasUserAgcMod(0)",
                            "GetBoardHasAgcZeroMod(0)", "GetAgcZeroSetting(0,0)", "GetAgcDspSerFlashMod(0)",
                            "GetBoardInfo(0,1)", "GetBoardHasUserAgcMod(0)", "GetBoardHasAgcZeroMod(0)",
                            "GetAgcZeroSetting(0,1)", "GetAgcDspSerFlashMod(0)"));
    const RadioSetupRecord& s = cards->Cards[0].Setup[1];
    EXPECT_EQ(s.CustomTcSetting_0, 160.0);
    EXPECT_EQ(s.CustomTcSetting_1, 320.0);
    EXPECT_EQ(s.CustomTcSetting_2, 640.0);
    EXPECT_TRUE(s.AgcZeroEnabled);
    EXPECT_TRUE(cards->Cards[0].CanDoQm48C);
}

TEST_F(CardClassTest, ACardWhoseFirstRadioFailsEndsTheScan)
{
    Fake().Count = 4;
    Fake().Boards[1].RadioOk[0] = false;
    auto cards = MakeCardClass();
    EXPECT_EQ(cards->NumStreams, 2);
    EXPECT_TRUE(cards->Cards[0].CardValid);
    EXPECT_FALSE(cards->Cards[1].CardValid);
    EXPECT_FALSE(cards->Cards[1].Status[0].RadioValid);
    EXPECT_THAT(CallsNamed("GetBoardInfo"), ElementsAre("GetBoardInfo(0,0)", "GetBoardInfo(0,1)", "GetBoardInfo(1,0)"));
}

// The card the scan stopped at is named in the log with the reason its command lock gives and
// the streams that are not served. The operator's notice, shown once the program runs (no box
// comes during the scan), says in plain words what is wrong with the card and why the cards
// after it are unused. A scan that opens every card says nothing.
TEST_F(CardClassTest, TheCardTheScanStoppedAtIsNamedWithItsReasonAndToldOnce)
{
    enum class Lock { Free, Held, Refused };
    const struct Case {
        const char* name;
        int32_t count, failing;   // failing -1: every card opens
        Lock lock;
        const char* text;     // the log line, with "<reason>" for the refused folder's words
        const char* notice;
    } cases[] = {
        {"held", 4, 1, Lock::Held,
         "Card 2 was not opened by the driver library (its command lock is held by another program): "
         "streams 3 to 8 are not served",
         "Card 2 is in use by another program. Cards 3 and 4 are not used either, because the card scan stops "
         "there. Streams 3 to 8 are not served; the driver library's log says what it found on card 2."},
        {"refused", 4, 0, Lock::Refused,
         "Card 1 was not opened by the driver library (its command lock cannot be used: <reason>): "
         "streams 1 to 8 are not served",
         "Card 1 cannot be used (its command lock cannot be used: <reason>). Cards 2 to 4 are not used either, "
         "because the card scan stops there. Streams 1 to 8 are not served; the driver library's log says what "
         "it found on card 1."},
        {"free, the last card", 2, 1, Lock::Free,
         "Card 2 was not opened by the driver library (the driver library's log says why): streams 3 and 4 are "
         "not served",
         "Card 2 does not answer. Streams 3 and 4 are not served; the driver library's log says what it found on "
         "card 2."},
        {"a fifth card is not served anyway", 6, 3, Lock::Free,
         "Card 4 was not opened by the driver library (the driver library's log says why): streams 7 and 8 are "
         "not served",
         "Card 4 does not answer. Streams 7 and 8 are not served; the driver library's log says what it found on "
         "card 4."},
        {"one card after it", 3, 1, Lock::Free,
         "Card 2 was not opened by the driver library (the driver library's log says why): streams 3 to 6 are "
         "not served",
         "Card 2 does not answer. Card 3 is not used either, because the card scan stops there. Streams 3 to 6 "
         "are not served; the driver library's log says what it found on card 2."},
        {"all open", 4, -1, Lock::Free, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLogLines().clear();
        Fake() = FakeCards{};
        for (FakeBoard& b : Fake().Boards)
            b.Cap = PlainCapability();
        Fake().Count = c.count;
        if (c.failing >= 0)
            Fake().Boards[c.failing].RadioOk[0] = false;
        std::unique_ptr<support::RefusedLockFolder> refused;
        if (c.lock == Lock::Refused)
            refused = std::make_unique<support::RefusedLockFolder>();
        std::atomic<bool> holding{false}, release{false};
        std::thread holder;
        if (c.lock == Lock::Held) {
            // Another holder: the lock is re-entrant for its own thread.
            holder = std::thread([&] {
                platform::NamedMutex m(CardCommandMutexName(c.failing));
                platform::NamedMutexLock lock(m, 1000);
                holding = lock.Owns();
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            while (!holding)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        auto cards = MakeCardClass();
        release = true;
        if (holder.joinable())
            holder.join();
        const std::string reason = refused ? refused->Reason() : "";
        refused.reset();
        EXPECT_EQ(cards->NumStreams, c.failing < 0 ? 2 * c.count : 2 * c.failing);
        if (c.text == nullptr) {
            for (const std::string& line : CapturedLogLines())
                EXPECT_EQ(line.find("was not opened"), std::string::npos) << line;
            EXPECT_TRUE(Boxes().empty());
            EXPECT_EQ(cards->StartupNotice, "");
            continue;
        }
        auto withReason = [&](std::string text) {
            if (const size_t at = text.find("<reason>"); at != std::string::npos)
                text.replace(at, 8, reason);
            return text;
        };
        EXPECT_EQ(CountLogged(withReason(c.text)), 1);
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(cards->StartupNotice, withReason(c.notice));
    }
}

// What the library itself told during its load is named in the log line (looked up by name in
// this executable, as the library does), and a later load that tells nothing does not keep it.
// The operator's notice words it plainly: a lock another program holds is that program's use of
// the card; whatever the library found on the board is a card that does not answer.
TEST_F(CardClassTest, WhatTheLibraryToldOfTheCardIsLoggedAndWordedPlainly)
{
    static Qm48HostCardNotOpenedFn tell = nullptr;
    static const char* told = nullptr;
    tell = reinterpret_cast<Qm48HostCardNotOpenedFn>(::dlsym(RTLD_DEFAULT, Qm48HostCardNotOpenedName));
    ASSERT_NE(tell, nullptr) << "the program does not export " << Qm48HostCardNotOpenedName;
    Fake().Count = 4;
    Fake().Boards[0].RadioOk[0] = false;
    void* module = ::dlopen(FakeModulePath("None").c_str(), RTLD_NOW);
    ASSERT_NE(module, nullptr) << ::dlerror();
    auto table = reinterpret_cast<FakeCardLibHookTableFn>(::dlsym(module, FakeCardLibHookTableName));
    ASSERT_NE(table, nullptr);
    const Qm48ApiCountCardsFn plainCount = table()->CountCards;
    table()->CountCards = [] {
        tell(0, told);
        return Fake().Count;
    };
    const struct {
        const char* told;
        const char* first;   // the notice's first sentence
    } cases[] = {
        {"BUSY STILL SET on radio 1 while its EEPROM page was read", "Card 1 does not answer."},
        {"the PCI driver could not open it", "Card 1 does not answer."},
        {"command lock held by another program", "Card 1 is in use by another program."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        told = c.told;
        CapturedLogLines().clear();
        const std::string notice = MakeCardClass()->StartupNotice;
        EXPECT_EQ(CountLogged("Card 1 was not opened by the driver library (" + std::string(c.told) +
                              "): streams 1 to 8 are not served"),
                  1);
        EXPECT_EQ(notice, std::string(c.first) +
                              " Cards 2 to 4 are not used either, because the card scan stops there. Streams 1 to 8 "
                              "are not served; the driver library's log says what it found on card 1.");
    }
    table()->CountCards = plainCount;
    CapturedLogLines().clear();
    MakeCardClass();
    EXPECT_EQ(CountLogged("Card 1 was not opened by the driver library (the driver library's log says why): "
                          "streams 1 to 8 are not served"),
              1);
    ::dlclose(module);
}

// The library tells of a stuck radio through the function this executable exports, on the thread
// that gave the command. The state shows at once; the poll logs each change in the program's
// log, and the first time a served stream sticks the operator's notice says so, once a run.
TEST_F(CardClassTest, ARadioTheLibraryReportsStuckIsLoggedToldOnceAndShownUntilItClears)
{
    const auto tell = reinterpret_cast<Qm48HostRadioStuckFn>(::dlsym(RTLD_DEFAULT, Qm48HostRadioStuckName));
    ASSERT_NE(tell, nullptr) << "the program does not export " << Qm48HostRadioStuckName;
    auto cards = MakeCardClass();
    ASSERT_EQ(cards->NumStreams, 4);
    EXPECT_EQ(cards->RadioAnswers(0, 1), RadioAnswer::Answers);
    std::thread([&] { tell(0, 1, 1, 0, "SetupQm48Tc"); }).join();
    EXPECT_EQ(cards->RadioAnswers(0, 1), RadioAnswer::NotAnswering);
    EXPECT_EQ(cards->RadioAnswers(0, 0), RadioAnswer::Answers);
    EXPECT_EQ(cards->RadioNotice, "");   // the poll takes the report

    const std::string stuckLine = "Stream 2 (card 1, radio 2) does not answer: its BUSY stays set (SetupQm48Tc "
                                  "given up); it is shown as not answering until it clears";
    const std::string notice = "Stream 2 (card 1, radio 2) does not answer: its card keeps the radio busy. A stream "
                               "that does not answer is shown so on its row and panel until it answers again, and "
                               "its settings are not taken meanwhile.";
    cards->PollStreamStatus();
    EXPECT_EQ(CountLogged(stuckLine), 1);
    EXPECT_EQ(std::exchange(cards->RadioNotice, std::string()), notice);
    cards->PollStreamStatus();
    EXPECT_EQ(CountLogged(stuckLine), 1);   // told once
    EXPECT_EQ(cards->RadioNotice, "");

    tell(0, 1, 0, 7, "GetAmFrequency");
    EXPECT_EQ(cards->RadioAnswers(0, 1), RadioAnswer::Answers);
    cards->PollStreamStatus();
    EXPECT_EQ(CountLogged("Stream 2 (card 1, radio 2) answers again (GetAmFrequency); 7 commands were given up "
                          "while it did not"),
              1);
    // Stuck again: logged again, but the operator was told already; a second stream is told.
    tell(0, 1, 1, 0, "SetupQm48Tc");
    tell(1, 0, 1, 0, "SetupQm48Bw");
    cards->PollStreamStatus();
    EXPECT_EQ(CountLogged(stuckLine), 2);
    EXPECT_EQ(cards->RadioNotice, "Stream 3 (card 2, radio 1) does not answer: its card keeps the radio busy. A "
                                  "stream that does not answer is shown so on its row and panel until it answers "
                                  "again, and its settings are not taken meanwhile.");
    cards->RadioNotice.clear();

    // A radio of a card the program does not serve is logged only; indexes outside the cards and
    // radios are ignored.
    tell(4, 0, 1, 0, "SetupQm48");
    tell(-1, 0, 1, 0, "x");
    tell(8, 0, 1, 0, "x");
    tell(0, 2, 1, 0, "x");
    tell(0, -1, 1, 0, "x");
    CapturedLogLines().clear();
    cards->PollStreamStatus();
    ASSERT_EQ(CapturedLogLines().size(), 1u);
    EXPECT_EQ(CountLogged("The card 5, radio 1 does not answer: its BUSY stays set (SetupQm48 given up); it is "
                          "shown as not answering until it clears"),
              1);
    EXPECT_EQ(cards->RadioNotice, "");

    // A flood of reports keeps a bounded number, counts the rest, and the state follows the last.
    for (int i = 0; i < 70; ++i)
        tell(0, 0, (i + 1) % 2, i % 2 == 0 ? 0 : 3, "SetupQm48Freq");
    EXPECT_EQ(cards->RadioAnswers(0, 0), RadioAnswer::Answers);
    CapturedLogLines().clear();
    cards->PollStreamStatus();
    EXPECT_EQ(CapturedLogLines().size(), 65u);
    EXPECT_EQ(CountLogged("6 more reports of radios that stuck or cleared were not kept"), 1);

    // A new load of the library starts with no radio stuck.
    tell(0, 1, 1, 0, "SetupQm48Tc");
    cards = MakeCardClass();
    EXPECT_EQ(cards->RadioAnswers(0, 1), RadioAnswer::Answers);
    cards->PollStreamStatus();
    EXPECT_EQ(cards->RadioNotice, "");
}

// A radio or card the library did not open has no readings, whether it is also reported stuck.
TEST_F(CardClassTest, ARadioTheLibraryDidNotOpenHasNoReadings)
{
    Fake().Count = 3;
    Fake().Boards[0].RadioOk[1] = false;
    Fake().Boards[1].RadioOk[0] = false;
    auto cards = MakeCardClass();
    ASSERT_EQ(cards->NumStreams, 2);
    EXPECT_EQ(cards->RadioAnswers(0, 0), RadioAnswer::Answers);
    for (const auto& [card, radio] : {std::pair{0, 1}, {1, 0}, {1, 1}, {2, 0}, {-1, 0}, {8, 0}, {0, 2}})
        EXPECT_EQ(cards->RadioAnswers(card, radio), RadioAnswer::NotOpened) << card << "/" << radio;
    reinterpret_cast<Qm48HostRadioStuckFn>(::dlsym(RTLD_DEFAULT, Qm48HostRadioStuckName))(0, 1, 1, 0, "SetupQm48");
    EXPECT_EQ(cards->RadioAnswers(0, 1), RadioAnswer::NotOpened);
}

TEST_F(CardClassTest, AOneRadioCardStillCountsItsSecondStream)
{
    // The library refuses radio 1 of a one-radio card.
    Fake().Boards[0].NumRadios = 1;
    Fake().Boards[0].RadioOk[1] = false;
    auto cards = MakeCardClass();
    ASSERT_EQ(cards->NumStreams, 4);   // card 1 keeps streams 2 and 3
    EXPECT_TRUE(cards->Cards[0].CardValid);
    EXPECT_TRUE(cards->Cards[0].Status[0].RadioValid);
    EXPECT_FALSE(cards->Cards[0].Status[1].RadioValid);
    EXPECT_TRUE(cards->Cards[1].Status[0].RadioValid);
    cards->PollStreamStatus();
    const uint8_t* area = cards->HwData;
    EXPECT_EQ(ReadDouble(area + Slot(0, 0)), 1.0);
    EXPECT_EQ(ReadDouble(area + Slot(1, 0)), 0.0);
    EXPECT_EQ(ReadDouble(area + Slot(2, 0)), 1.0);
    EXPECT_EQ(area[773 + 42 * 1 + 41], 1);
}

TEST_F(CardClassTest, OnlyFourCardsAreServed)
{
    Fake().Count = 6;
    auto cards = MakeCardClass();
    EXPECT_EQ(cards->CardCount, 6);
    EXPECT_EQ(cards->NumStreams, 8);
    for (const std::string& call : CallsNamed("GetBoardInfo"))
        EXPECT_THAT(call, ::testing::Not(::testing::StartsWith("GetBoardInfo(4"))) << call;
    EXPECT_EQ(CallsNamed("GetBoardInfo").size(), 8u);
}

// ---------------------------------------------------------------- data area

TEST_F(CardClassTest, UnderTheServerTheAreaLiesInSizePosAt7318)
{
    std::vector<uint8_t> sizePos(17115954, 0xEE);
    auto cards = MakeCardClass(sizePos.data());
    EXPECT_EQ(cards->HwData, sizePos.data() + 7318);
    EXPECT_EQ(sizePos[7317], 0xEE);   // the server's fields before it stay
    EXPECT_EQ(sizePos[7318], 0);
    EXPECT_EQ(ReadInt(&sizePos[7318 + 1]), 4);
    EXPECT_EQ(ReadInt(&sizePos[7318 + 5]), 19);
    EXPECT_EQ(sizePos[7318 + 773 + 41], 1);
    EXPECT_EQ(sizePos[7318 + 773 + 40], 0);
    // The streams are cleared to the end of the used size, not beyond.
    EXPECT_EQ(sizePos[17050418], 0);
    EXPECT_EQ(sizePos[17050419], 0xEE);
}

// Pages of the object that hold data, counted through a view of it.
size_t ResidentPages(const uint8_t* view, size_t size)
{
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((size + page - 1) / page);
    if (::mincore(const_cast<uint8_t*>(view), size, in.data()) != 0)
        return SIZE_MAX;
    size_t n = 0;
    for (unsigned char c : in)
        n += c & 1;
    return n;
}

TEST_F(CardClassTest, ClearingTheServersAreaNeitherWritesNorKeepsItsPages)
{
    struct Removed {
        ~Removed() { platform::SharedMemory::Remove("card class size pos"); }
    } removed;
    platform::SharedMemory server;
    ASSERT_EQ(server.Create("card class size pos", 17115954), platform::SharedMemory::Result::Ok);
    ASSERT_TRUE(server.Map());
    uint8_t* sizePos = server.Data();
    ASSERT_EQ(ResidentPages(sizePos, 17115954), 0u);

    // A fresh SizePos: start-up leaves the 4,000 pages of stream data unwritten.
    auto cards = MakeCardClass(sizePos);
    EXPECT_LT(ResidentPages(sizePos, 17115954), 40u);
    EXPECT_EQ(ReadInt(&sizePos[7318 + 1]), 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(&sizePos[7318 + 13]), "D__48V3_VALID");
    EXPECT_EQ(sizePos[7318 + 773 + 41], 1);

    // An earlier run's values everywhere: a rescan clears exactly the stream blocks and records.
    std::memset(sizePos, 0xEE, 17115954);
    cards->ClearHwDataArea();
    EXPECT_EQ(sizePos[7317], 0xEE);
    EXPECT_EQ(ReadInt(&sizePos[7318 + 1]), static_cast<int32_t>(0xEEEEEEEE));   // the header stays
    EXPECT_STREQ(reinterpret_cast<const char*>(&sizePos[7318 + 13]), "D__48V3_VALID");
    for (size_t at : {size_t{7318 + 773}, size_t{7318 + 4096}, size_t{8000000}, size_t{17050418}})
        EXPECT_EQ(sizePos[at], 0) << at;
    EXPECT_EQ(sizePos[17050419], 0xEE);
    EXPECT_LT(ResidentPages(sizePos, 17115954), 40u) << "the cleared pages were written, not released";

    // Another process's view of the object sees the same zeros.
    platform::SharedMemory peer;
    ASSERT_EQ(peer.Open("card class size pos", 17115954), platform::SharedMemory::Result::Ok);
    ASSERT_TRUE(peer.Map());
    EXPECT_EQ(peer.Data()[8000000], 0);
    EXPECT_EQ(peer.Data()[7318 + 773], 0);
    EXPECT_EQ(peer.Data()[17050419], 0xEE);
}

TEST_F(CardClassTest, MarkStreamFlagTakesOnlyScannedStreams)
{
    auto cards = MakeCardClass();
    cards->ClearHwDataArea();
    for (int32_t s : {-1, 4, 8, 1000})
        cards->MarkStreamFlag(s);
    for (int32_t s = 0; s < 8; ++s)
        EXPECT_EQ(cards->HwData[773 + 42 * s + 41], 0) << s;
    cards->MarkStreamFlag(3);
    EXPECT_EQ(cards->HwData[773 + 42 * 3 + 41], 1);
}

TEST_F(CardClassTest, DerivedParametersComeFromSetupStatusAndCapability)
{
    auto cards = MakeCardClass();
    RadioSetupRecord& s = cards->Cards[1].Setup[1];   // stream 3
    RadioStatusRecord& st = cards->Cards[1].Status[1];
    s.IntRef = false;
    s.LimitedOutputMode = true;
    s.AgcFreezeEnabled = true;
    s.AgcOutputSlopeSelected = 15;
    s.DigitalAgcMode = 1;
    s.TcSelected = 3;
    s.IfBwFilterSelected = 4;
    s.AmLoPassFilterSelected = 9;
    s.DeltaRssiMode = true;
    s.HotRssiDbm = -40.25;
    s.ManGainControl = false;
    s.FreqMhz = 2251.5;
    s.AmOutputInverted = true;
    st.RssiRaw = 777;
    st.RssiDbm = -71.5;
    st.AmIndexPct = 12;
    st.AmFreqHz = 20000;
    st.RefPllLock = true;
    cards->WriteDerivedParameters();
    const double expected[19] = {1.0, 0.0, 1.0, 1.0, 15.0, 1.0, 40.0, 1000.0, 1000.0, 1.0,
                                 -40.25, 0.0, 2251.5, 1.0, 777.0, -71.5, 12.0, 20000.0, 1.0};
    for (int32_t k = 0; k < 19; ++k)
        EXPECT_EQ(ReadDouble(cards->HwData + Slot(3, k)), expected[k]) << k;
    EXPECT_EQ(ReadDouble(cards->HwData + Slot(3, 19)), 0.0);

    // A selection index outside its list (a setup file may hold any number) gives 0.
    s.TcSelected = 8;
    s.IfBwFilterSelected = -1;
    s.AmLoPassFilterSelected = 32;
    cards->WriteDerivedParameters();
    EXPECT_EQ(ReadDouble(cards->HwData + Slot(3, 6)), 0.0);
    EXPECT_EQ(ReadDouble(cards->HwData + Slot(3, 7)), 0.0);
    EXPECT_EQ(ReadDouble(cards->HwData + Slot(3, 8)), 0.0);
}

TEST_F(CardClassTest, PlaybackCopiesTheServersValuesBackIntoTheRecords)
{
    auto cards = MakeCardClass();
    uint8_t* area = cards->HwData;
    RadioSetupRecord& s = cards->Cards[0].Setup[1];   // stream 1
    RadioStatusRecord& st = cards->Cards[0].Status[1];
    RadioCapabilityRecord& cap = cards->Cards[0].Capability[1];
    s.LimitedOutputMode = false;
    s.TcSelected = 2;
    s.IfBwFilterSelected = 1;
    s.AmLoPassFilterSelected = 4;
    const bool validBefore = st.RadioValid;
    const double values[19] = {0.0, 1.0, 0.4, 0.0, 3.9, 1.7, 12.5, 350.0, 5599.9, 2.0,
                               -33.5, 1.0, 2288.75, 0.0, 812.9, -60.5, 44.6, 1234.9, 0.0};
    for (int32_t k = 0; k < 19; ++k)
        WriteDouble(area + Slot(1, k), values[k]);
    WriteDouble(area + 1109 + 2130249 + 8, 99.0);   // poll time: not copied
    cards->CopyBackDerivedParameters(1);
    EXPECT_EQ(st.RadioValid, validBefore);
    EXPECT_TRUE(s.IntRef);
    EXPECT_TRUE(s.LimitedOutputMode);
    EXPECT_FALSE(s.AgcFreezeEnabled);
    EXPECT_EQ(s.AgcOutputSlopeSelected, 3);
    EXPECT_EQ(s.DigitalAgcMode, 1);
    EXPECT_EQ(s.TcSelected, 2);
    EXPECT_EQ(cap.AgcTcMs[2], 12.5);
    EXPECT_EQ(cap.IfBwKhz[1], 350.0);
    EXPECT_EQ(cap.AmLpfHz[4], 5599);
    EXPECT_TRUE(s.DeltaRssiMode);
    EXPECT_EQ(s.HotRssiDbm, -33.5);
    EXPECT_TRUE(s.ManGainControl);
    EXPECT_EQ(s.FreqMhz, 2288.75);
    EXPECT_FALSE(s.AmOutputInverted);
    EXPECT_EQ(st.RssiRaw, 812);
    EXPECT_EQ(st.RssiDbm, -60.5);
    EXPECT_EQ(st.AmIndexPct, 44);
    EXPECT_EQ(st.AmFreqHz, 1234);
    EXPECT_FALSE(st.RefPllLock);

    // Values from another process: huge numbers convert safely, bad indexes write nothing.
    WriteDouble(area + Slot(1, 14), 1e300);
    s.TcSelected = 99;
    const RadioCapabilityRecord capBefore = cap;
    cards->CopyBackDerivedParameters(1);
    EXPECT_EQ(st.RssiRaw, 2147483647);
    EXPECT_EQ(std::memcmp(&capBefore.AgcTcMs, &cap.AgcTcMs, sizeof cap.AgcTcMs), 0);
    cards->CopyBackDerivedParameters(8);
    cards->CopyBackDerivedParameters(-1);
}

TEST_F(CardClassTest, PlaybackKeepsTheRecordWhereTheServerWroteAValueTheRadioCannotTake)
{
    auto cards = MakeCardClass();
    uint8_t* area = cards->HwData;
    const double good[19] = {1.0, 1.0, 1.0, 1.0, 2.0, 1.0, 12.5, 350.0, 5599.0, 1.0,
                             -33.5, 1.0, 2288.75, 1.0, 812.0, -60.5, 44.0, 1234.0, 1.0};
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (int32_t k = 1; k < 19; ++k) {
        for (double b : bad) {
            for (int32_t j = 0; j < 19; ++j)
                WriteDouble(area + Slot(3, j), good[j]);
            cards->CopyBackDerivedParameters(3);
            const CardRecord before = cards->Cards[1];
            WriteDouble(area + Slot(3, k), b);
            cards->CopyBackDerivedParameters(3);
            EXPECT_EQ(std::memcmp(&before, &cards->Cards[1], sizeof before), 0) << "slot " << k << " value " << b;
        }
    }
    EXPECT_EQ(cards->Cards[1].Setup[1].FreqMhz, 2288.75);

    // Finite settings the radio cannot take: a frequency outside the card's 2200..2400 MHz, a
    // slope or an AGC mode outside its list. Their neighbours inside land.
    const struct {
        int32_t slot;
        double value;
        bool lands;
    } settings[] = {
        {12, 1e308, false}, {12, -2250.0, false}, {12, 0.0, false},  {12, 2199.99, false},
        {12, 2400.01, false}, {12, 3700.0, false}, {12, 2200.0, true}, {12, 2400.0, true},
        {4, 11.0, false},   {4, 14.9, false},     {4, -1.0, false},  {4, 1e308, false},
        {4, 15.5, true},    {4, 10.0, true},      {5, 2.0, false},   {5, -1.7, false},
        {5, -1e308, false}, {5, 0.9, true},
    };
    for (const auto& c : settings) {
        for (int32_t j = 0; j < 19; ++j)
            WriteDouble(area + Slot(3, j), good[j]);
        cards->CopyBackDerivedParameters(3);
        const CardRecord before = cards->Cards[1];
        WriteDouble(area + Slot(3, c.slot), c.value);
        cards->CopyBackDerivedParameters(3);
        EXPECT_EQ(std::memcmp(&before, &cards->Cards[1], sizeof before) != 0, c.lands)
            << "slot " << c.slot << " value " << c.value;
    }
    // A frequency is judged by the radio as configured: a card that could drive a downconverter
    // but has none keeps to its own range; behind one, the downconverter's bands decide (the
    // stand-in's are 1000..1100 and 1001..1101 MHz).
    cards->Cards[1].CanDoQm48C = true;
    const struct {
        int32_t qm48c;
        double mhz;
        bool lands;
    } fronts[] = {
        {-1, 3700.0, false}, {-1, 2300.0, true},  {3, 1000.0, true}, {3, 1101.0, true},
        {3, 1101.5, false},  {3, 2300.0, false},  {3, 3700.0, false}, {3, 1e308, false},
    };
    for (const auto& c : fronts) {
        Fake().QmIndex = c.qm48c;
        cards->Cards[1].Setup[1].FreqMhz = 2288.75;
        WriteDouble(area + Slot(3, 12), c.mhz);
        cards->CopyBackDerivedParameters(3);
        EXPECT_EQ(+cards->Cards[1].Setup[1].FreqMhz, c.lands ? c.mhz : 2288.75) << c.mhz << " k " << c.qm48c;
    }
}

// ---------------------------------------------------------------- status poll

TEST_F(CardClassTest, PollReadsEveryStreamAndTheSlowReadsEveryFifthPass)
{
    auto cards = MakeCardClass();
    Fake().AmIndex = 2.5;   // an exact half goes down
    Fake().Calls.clear();
    cards->PollStreamStatus();
    EXPECT_THAT(std::vector<std::string>(Fake().Calls.begin(), Fake().Calls.begin() + 6),
                ElementsAre("GetStrength(0,0)", "GetPllLock(0,0)", "GetAmIndexValue(0,0)",
                            "GetRfInputProtectMode(0,0)", "GetAgcSlopeSelected(0,0)", "GetAuxConfigSwitch(0,0)"));
    EXPECT_EQ(Fake().Calls.size(), 4u * 6u);
    EXPECT_EQ(cards->Cards[1].Status[1].AmIndexPct, 2);
    EXPECT_EQ(cards->Cards[1].Status[1].RssiRaw, 1234);
    const double pollTime = ReadDouble(cards->HwData + 1109 + 3 * 2130249 + 8);
    EXPECT_GT(pollTime, 0.0);
    EXPECT_LE(pollTime, 31708800.0);
    EXPECT_EQ(ReadDouble(cards->HwData + Slot(3, 15)), -65.5);

    // Passes 2..16: the slow reads come on pass 6, 11 and 16.
    std::vector<int32_t> slowPasses;
    for (int32_t pass = 2; pass <= 16; ++pass) {
        Fake().Calls.clear();
        cards->PollStreamStatus();
        if (!CallsNamed("GetIntRef").empty()) {
            slowPasses.push_back(pass);
            EXPECT_EQ(CallsNamed("GetIntRef").size(), 4u);
            EXPECT_EQ(CallsNamed("GetAmFrequency").size(), 4u);
        }
    }
    EXPECT_THAT(slowPasses, ElementsAre(6, 11, 16));
    Fake().AmIndex = 2.6;
    cards->PollStreamStatus();
    EXPECT_EQ(cards->Cards[0].Status[0].AmIndexPct, 3);
}

// The poll runs ten times a second and reads the log's clock once per stream: reading it must
// not also make the root current each time (eight folder changes a tick for nothing).
TEST_F(CardClassTest, PollTakesItsTimeFromTheLogWithoutChangingFolder)
{
    auto cards = MakeCardClass();
    const std::string elsewhere = root_ + "/poll-elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::chdir(elsewhere.c_str()), 0);
    cards->PollStreamStatus();
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), elsewhere);
    ASSERT_EQ(::chdir(root_.c_str()), 0);
    const double pollTime = ReadDouble(cards->HwData + 1109 + 8);
    EXPECT_GT(pollTime, 0.0);
    EXPECT_LE(pollTime, 31708800.0);
}

TEST_F(CardClassTest, AFailedReadKeepsTheLastValue)
{
    auto cards = MakeCardClass();
    cards->PollStreamStatus();
    Fake().ReadsOk = false;
    Fake().RssiDbm = -10.0;
    cards->PollStreamStatus();
    EXPECT_EQ(cards->Cards[0].Status[0].RssiDbm, -65.5);
    EXPECT_EQ(ReadDouble(cards->HwData + Slot(0, 15)), -65.5);
}

TEST_F(CardClassTest, WithoutTheLibraryScanAndPollDoNothing)
{
    CardClassPlaces places;
    places.LibraryPath = MissingPath();
    places.FallbackLibraryPath = MissingPath();
    progqm48class cards(places);
    cards.CardCount = 2;   // even so: nothing is asked of a library that is not there
    EXPECT_TRUE(cards.ScanCards());
    cards.PollStreamStatus();
    cards.UpdateCardLedFlash(0);
    EXPECT_EQ(cards.NumStreams, 0);
    EXPECT_TRUE(Fake().Calls.empty());
    EXPECT_EQ(ReadInt(cards.HwData + 1), 0);
}

// ---------------------------------------------------------------- LEDs

TEST_F(CardClassTest, ABlinkIs51AlternatingStepsThenOneNormal)
{
    auto cards = MakeCardClass();
    EXPECT_EQ(cards->LedFlashCount[0], 2147483647);
    EXPECT_EQ(cards->LedFlashCount[1], 2147483647);
    Fake().Calls.clear();
    cards->UpdateCardLedFlash(1);   // idle: nothing
    EXPECT_TRUE(Fake().Calls.empty());

    cards->LedFlashCount[1] = 0;
    for (int32_t i = 0; i < 60; ++i)
        cards->UpdateCardLedFlash(1);
    ASSERT_EQ(Fake().Calls.size(), 52u);
    for (int32_t i = 0; i < 51; ++i)
        EXPECT_EQ(Fake().Calls[i], i % 2 == 0 ? "SetCardLedsOff(1)" : "SetCardLedsOn(1)") << i;
    EXPECT_EQ(Fake().Calls[51], "SetCardLedsNormal(1)");
    EXPECT_EQ(cards->LedFlashCount[1], 2147483647);

    // A stop request (50) gives one more off step and then normal.
    Fake().Calls.clear();
    cards->LedFlashCount[0] = 50;
    for (int32_t i = 0; i < 4; ++i)
        cards->UpdateCardLedFlash(0);
    EXPECT_THAT(Fake().Calls, ElementsAre("SetCardLedsOff(0)", "SetCardLedsNormal(0)"));

    Fake().Calls.clear();
    cards->UpdateCardLedFlash(2);   // beyond CardCount
    cards->UpdateCardLedFlash(-1);
    EXPECT_TRUE(Fake().Calls.empty());
}

}  // namespace
