// The flasher's card access object: the 43-slot binding through Qm48V3's loader (the stand-in
// modules with one export left out), the scan without the downconverter query, the LED steps
// and the flash wrapper.
#include "flasher/core/progqm48class.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "receiver/qm48hostapi.h"
#include "support/fakecards.h"

namespace {

using ::testing::ElementsAre;

// The card API table is exactly 43 pointer-sized slots, so indices 43 to 52, checked further down,
// lie past the table and CardApiSlot must answer nullptr for them.
static_assert(sizeof(flasher::FlasherCardApi) == 43 * sizeof(void*));

// Make builds the card object from a main and a fallback library path. The test reads
// CardApiLoaded and the scan results right after construction, so loading and scanning happen in
// the constructor.
class FlasherCardClassTest : public CardClassTest {
protected:
    std::unique_ptr<flasher::progqm48class> Make(const std::string& path, const std::string& fallback)
    {
        flasher::FlasherCardPlaces places;
        places.LibraryPath = path;
        places.FallbackLibraryPath = fallback;
        return std::make_unique<flasher::progqm48class>(places);
    }
};

TEST_F(FlasherCardClassTest, BindsTheFirst43SlotsAndScansWithoutTheDownconverterQuery)
{
    Fake().Simulated = true;
    Fake().Count = 2;
    Fake().Boards[1].DspYear = 0x2012;
    Fake().Boards[1].DspMonthDay = 0x0315;
    Fake().Boards[1].HasDspFlash = false;
    auto cards = Make(FakeModulePath("None"), MissingPath());
    ASSERT_TRUE(cards->CardApiLoaded);
    for (int32_t slot = 0; slot < 43; ++slot)
        EXPECT_NE(cards->CardApiSlot(slot), nullptr) << slot;
    for (int32_t slot = 43; slot < 53; ++slot)
        EXPECT_EQ(cards->CardApiSlot(slot), nullptr) << slot;
    EXPECT_EQ(cards->CardCount, 2);
    EXPECT_TRUE(cards->SimulateMode);
    EXPECT_EQ(cards->NumStreams, 4);
    EXPECT_EQ(cards->Cards[1].DspYear, 0x2012);
    EXPECT_EQ(cards->Cards[1].DspMonthDay, 0x0315);
    EXPECT_FALSE(cards->Cards[1].HasDspFlash);
    EXPECT_TRUE(cards->Cards[0].HasDspFlash);
    EXPECT_TRUE(CallsNamed("GetBoardCanDoQm48C").empty());
    // Four GetBoardInfo calls for the two cards and no downconverter query are what separate this
    // scan from the one that asks GetBoardCanDoQm48C.
    EXPECT_EQ(CallsNamed("GetBoardInfo").size(), 4u);
    // The scan leaves every card's LED counter at LedIdle, so no blink runs until something sets a
    // counter.
    EXPECT_EQ(cards->LedFlashCount[0], flasher::progqm48class::LedIdle);
    EXPECT_EQ(cards->LedFlashCount[1], flasher::progqm48class::LedIdle);
    EXPECT_TRUE(Boxes().empty());
}

// What the library told during its load of a card it left unopened is in the flasher's log; a
// later load that tells nothing does not keep it.
TEST_F(FlasherCardClassTest, ACardTheLibraryLeftUnopenedIsLoggedWithItsReason)
{
    static Qm48HostCardNotOpenedFn tell = nullptr;
    // The not-opened callback is looked up through RTLD_DEFAULT, so the test executable itself
    // must export it for the library to report to.
    tell = reinterpret_cast<Qm48HostCardNotOpenedFn>(::dlsym(RTLD_DEFAULT, Qm48HostCardNotOpenedName));
    ASSERT_NE(tell, nullptr) << "the program does not export " << Qm48HostCardNotOpenedName;
    Fake().Count = 3;
    Fake().Boards[1].RadioOk[0] = false;
    void* module = ::dlopen(FakeModulePath("None").c_str(), RTLD_NOW);
    ASSERT_NE(module, nullptr) << ::dlerror();
    auto table = reinterpret_cast<FakeCardLibHookTableFn>(::dlsym(module, FakeCardLibHookTableName));
    ASSERT_NE(table, nullptr);
    const Qm48ApiCountCardsFn plainCount = table()->CountCards;
    // Card index 1 is reported as not opened before the count is returned; the messages call it
    // "Card 2".
    table()->CountCards = [] {
        tell(1, "the PCI driver could not open it");
        return Fake().Count;
    };
    const std::string told =
        "Card 2 was not opened by the driver library (the PCI driver could not open it): it and the cards after "
        "it cannot be flashed";
    const std::string untold =
        "Card 2 was not opened by the driver library (the driver library's log says why): it and the cards after "
        "it cannot be flashed";
    auto cards = Make(FakeModulePath("None"), MissingPath());
    // From the unopened card onward no card can be flashed: of three cards, indices 1 and 2 lose
    // HasDspFlash.
    EXPECT_FALSE(cards->Cards[1].HasDspFlash);
    EXPECT_FALSE(cards->Cards[2].HasDspFlash);
    EXPECT_EQ(CountLogged(told), 1);
    cards.reset();
    // With the plain CountCards back, the second load reports no reason, so it logs the untold
    // text, and the told count staying at 1 shows the first reason was not carried over.
    table()->CountCards = plainCount;
    cards = Make(FakeModulePath("None"), MissingPath());
    EXPECT_EQ(CountLogged(told), 1);
    EXPECT_EQ(CountLogged(untold), 1);
    cards.reset();
    ::dlclose(module);
}

class FlasherRequiredExportTest : public FlasherCardClassTest, public ::testing::WithParamInterface<const char*> {};

// The same ten required exports, reason texts, box and unloading as Qm48V3.
TEST_P(FlasherRequiredExportTest, ALibraryWithoutItIsRefusedAtBothPlacesAndUnloaded)
{
    const std::string path = FakeModulePath(GetParam());
    // Giving the same path as main and fallback makes both attempts fail on the same missing
    // export.
    auto cards = Make(path, path);
    EXPECT_FALSE(cards->CardApiLoaded);
    EXPECT_EQ(cards->CardApiHandle, nullptr);
    for (int32_t slot = 0; slot < 43; ++slot)
        EXPECT_EQ(cards->CardApiSlot(slot), nullptr) << slot;
    EXPECT_EQ(CountLogged("Normal Customer DLL Not Loaded..Attempting Debug Dll " + path), 1);
    EXPECT_THAT(Boxes(), ElementsAre("[FATAL ERROR] QM48 DLL FAILED TO LOAD A GetProcAddress Failed.. Unloading Dll -> OK"));
    EXPECT_EQ(cards->CardCount, 0);
    // Once the library is refused, no call reaches it, not even the card count.
    EXPECT_TRUE(Fake().Calls.empty());
    // With RTLD_NOLOAD, dlopen returns null only if the library is no longer resident, which
    // proves it was unloaded.
    EXPECT_EQ(::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
}

INSTANTIATE_TEST_SUITE_P(TheTen, FlasherRequiredExportTest,
                         ::testing::Values("GetSimulateMode", "CountCards", "GetBoardInfo", "SetUserAgcSlopeMode",
                                           "SetUserAgcSlopeValues", "GetBoardHasUserAgcMod",
                                           "GetBoardHasAgcZeroMod", "GetAgcDspSerFlashMod", "FlashCardDspFile",
                                           "GetStrength"));

TEST_F(FlasherCardClassTest, NoLibraryGivesQm48V3sBoxAndNoCards)
{
    // Both places lack a library, and the box names the fallback path, the last one tried.
    auto cards = Make(root_ + "/Qm48P3_Dll.so", MissingPath());
    EXPECT_FALSE(cards->CardApiLoaded);
    EXPECT_THAT(Boxes(), ElementsAre("[FATAL ERROR] QM48 DLL FAILED TO LOAD The DLL " + MissingPath() +
                                     " Does NOT exist.  Ensure It exists!! -> OK"));
    // Without a loaded library, FlashCardDsp returns false and only logs.
    EXPECT_FALSE(cards->FlashCardDsp(0, root_));
    EXPECT_EQ(CountLogged("QM48 DownConverter DLL not loaded"), 1);
}

TEST_F(FlasherCardClassTest, AnOptionalExportMayBeMissing)
{
    // This module lacks SetExtDiscretePin4, yet it loads; only that slot stays null.
    auto cards = Make(FakeModulePath("SetExtDiscretePin4"), MissingPath());
    EXPECT_TRUE(cards->CardApiLoaded);
    EXPECT_EQ(cards->CardApiSlot(Qm48ApiSlot::SetExtDiscretePin4), nullptr);
}

TEST_F(FlasherCardClassTest, FlashCardDspCallsTheExportOnlyForAnExistingFile)
{
    auto cards = Make(FakeModulePath("None"), MissingPath());
    // A missing image file returns false before the export is reached.
    EXPECT_FALSE(cards->FlashCardDsp(1, root_ + "/gone.bin"));
    EXPECT_TRUE(CallsNamed("FlashCardDspFile").empty());
    const std::string image = root_ + "/new.bin";
    std::ofstream(image) << "xy";
    cards->FlashCardDsp(1, image);
    EXPECT_THAT(CallsNamed("FlashCardDspFile"), ElementsAre("FlashCardDspFile(1)"));
}

TEST_F(FlasherCardClassTest, ALedBlinkIs51StepsThenNormalThenNothing)
{
    auto cards = Make(FakeModulePath("None"), MissingPath());
    Fake().Calls.clear();
    // A counter of 0 starts a blink. Of the 54 updates, updates n = 0 to 50 alternate, starting
    // with Off at even n and ending with Off at n = 50. Update 52 restores Normal, and the last
    // two updates issue nothing.
    cards->LedFlashCount[1] = 0;
    for (int i = 0; i < 54; ++i)
        cards->UpdateCardLedFlash(1);
    std::vector<std::string> expected;
    for (int n = 0; n <= 50; ++n)
        expected.push_back(n % 2 ? "SetCardLedsOn(1)" : "SetCardLedsOff(1)");
    expected.push_back("SetCardLedsNormal(1)");
    EXPECT_EQ(Fake().Calls, expected);
    EXPECT_EQ(cards->LedFlashCount[1], flasher::progqm48class::LedIdle);
}

}  // namespace
