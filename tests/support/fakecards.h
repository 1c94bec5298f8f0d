// Cards behind the driver-library stand-in: the hooks of fakecardlib.cpp answer from FakeCards
// and write every call into its log, so a test sees exactly what the card access object asked
// of the library. CardClassTest loads the whole stand-in, installs the hooks and captures the
// program's log lines (message boxes among them).
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/progqm48class.h"
#include "common/core/fileutil.h"
#include "common/core/moxerrorlog.h"
#include "support/fakecardlib.h"
#include "support/testenv.h"

// Per-card answers the hooks give. By default a card has two working radios and every option the
// board queries report, and a test changes fields before it exercises the card access object.
struct FakeBoard {
    // GetBoardInfo fails for a radio whose entry is false, so a test can take out one radio of a
    // card.
    bool RadioOk[RadiosPerCard] = {true, true};
    int32_t Model = 3;
    int32_t NumRadios = 2;
    int32_t ExtRefInMHz = 10;
    int32_t RfIfPortConfig = 1;
    // CardClassTest::SetUp replaces this with PlainCapability on every board.
    RadioCapabilityRecord Cap{};
    bool HasUserAgcMod = true;
    bool HasAgcZeroMod = true;
    bool CanDoQm48C = false;
    bool AgcZero = false;
    // GetAgcDspSerFlashMod hands these four numbers and HasDspFlash back unchanged.
    int32_t DspMonthDay = 0x1014;
    int32_t DspYear = 0x2011;
    int32_t SerialHigh = 7;
    int32_t SerialLow = 9;
    bool HasDspFlash = true;
};

// All the state behind the hooks: the card count, the per-board answers, the reading values, the
// result the setting calls return and the log of calls. CardClassTest::SetUp resets it by
// assigning a fresh object.
struct FakeCards {
    // GetSimulateMode gives this both through its pointer and as its result.
    bool Simulated = false;
    // CountCards and CountActualPciCards report this, and KnownCard checks cards against it.
    int32_t Count = 2;
    FakeBoard Boards[MaxCards];
    // When false, every reading hook fails before it writes any output.
    bool ReadsOk = true;
    // The setters, the k-indexed calls, SetupQm48 and the other setting hooks return this. The LED
    // calls always return true.
    bool SetResult = true;
    uint16_t RssiRaw = 1234;
    double RssiDbm = -65.5;
    bool RefLock = true, Lo1Lock = true, Lo2Lock = false;
    bool IntRef = true;
    int32_t AmFreqHz = 1000;
    double AmIndex = 42.5;
    bool Protect = true;
    int32_t Slope = 3;
    int32_t AuxBits = 5;
    int32_t Band = 2;
    // GetQm48cBandEdges reports this count but fills at most Qm48ApiMaxBandEdges entries. A count
    // of zero or less makes it return false.
    int32_t BandEdgeCount = 2;
    // RadioHasAnQm48C writes this even when it is -1, and returns true only for 0 or more.
    int32_t QmIndex = -1;
    bool ClearZeroInSetup = false;   // SetupQm48 changes the caller's record as the library does
    std::vector<std::string> Calls;
};

// The hooks are captureless lambdas and plain functions so that they fit function-pointer slots.
// They reach their state only through this one object, which is made on first use.
inline FakeCards& Fake()
{
    static FakeCards fake;
    return fake;
}

inline void AppendArgs(std::ostringstream&) {}
template <class T, class... Rest>
void AppendArgs(std::ostringstream& out, const T& first, const Rest&... rest)
{
    // bool goes out explicitly as 1 or 0, so the text does not depend on the stream's boolalpha
    // flag.
    if constexpr (std::is_same_v<T, bool>)
        out << (first ? 1 : 0);
    else
        out << first;
    // The comma goes only between arguments: Record("X", 1, true) gives "X(1,1)" and Record("X")
    // gives "X()".
    if constexpr (sizeof...(rest) > 0)
        out << ",";
    AppendArgs(out, rest...);
}

// "Name(a,b,c)", bools as 0 / 1.
template <class... Args>
std::string CallText(const char* name, const Args&... args)
{
    // Default stream formatting keeps six significant digits: -65.5 prints as -65.5, but 1234.5678
    // prints as 1234.57, and tests matching call texts must expect that.
    std::ostringstream out;
    out << name << "(";
    AppendArgs(out, args...);
    out << ")";
    return out.str();
}

template <class... Args>
void Record(const char* name, const Args&... args)
{
    Fake().Calls.push_back(CallText(name, args...));
}

inline std::vector<std::string> CallsNamed(const std::string& name)
{
    std::vector<std::string> out;
    // Only "name(" at the start matches, so CallsNamed("SetupQm48") leaves out SetupQm48Freq(...)
    // entries.
    for (const std::string& c : Fake().Calls)
        if (c.rfind(name + "(", 0) == 0)
            out.push_back(c);
    return out;
}

// Both the configured Count and the array size bound the card, so a Count above MaxCards cannot
// index past Boards.
inline bool KnownCard(int32_t card) { return card >= 0 && card < Fake().Count && card < MaxCards; }

// Each generated function logs Name(card,radio,value) and returns SetResult, and its address goes
// into the hook table below.
#define FAKE_SETTER(Name, T)                               \
    inline bool Fake##Name(int32_t card, int32_t radio, T v) \
    {                                                      \
        Record(#Name, card, radio, v);                     \
        return Fake().SetResult;                           \
    }
FAKE_SETTER(SetInternalReference, bool)
FAKE_SETTER(SetLimitedOutputMode, bool)
FAKE_SETTER(SetAgcFreezeEnable, bool)
FAKE_SETTER(SetAgcZeroEnable, bool)
FAKE_SETTER(SetAgcSlope, int32_t)
FAKE_SETTER(SetDigitalAgcMode, int32_t)
FAKE_SETTER(SetAmOutputInverted, bool)
FAKE_SETTER(SetExtDiscretePin4, bool)
FAKE_SETTER(SetupAmLoPassFilter, int32_t)
FAKE_SETTER(SetupQm48Freq, double)
FAKE_SETTER(SetupQm48ExtRefFreq, double)
FAKE_SETTER(SetupQm48Bw, int32_t)
FAKE_SETTER(SetupQm48Tc, int32_t)
FAKE_SETTER(BumpQm48AmGainPot, int32_t)
FAKE_SETTER(SetupQm48Digipot, int32_t)
FAKE_SETTER(BumpQm48Digipot, bool)
FAKE_SETTER(SetUserAgcSlopeMode, bool)
#undef FAKE_SETTER

#define FAKE_CARD_CALL(Name)                 \
    inline bool Fake##Name(int32_t card)     \
    {                                        \
        Record(#Name, card);                 \
        return true;                         \
    }
FAKE_CARD_CALL(SetCardLedsOn)
FAKE_CARD_CALL(SetCardLedsOff)
FAKE_CARD_CALL(SetCardLedsNormal)
#undef FAKE_CARD_CALL

#define FAKE_K_CALL(Name)                 \
    inline bool Fake##Name(int32_t k)     \
    {                                     \
        Record(#Name, k);                 \
        return Fake().SetResult;          \
    }
FAKE_K_CALL(SetNumQm48C)
FAKE_K_CALL(KillComQm48C)
FAKE_K_CALL(HasGoodComQm48C)
FAKE_K_CALL(FlashQm48cLed)
#undef FAKE_K_CALL

inline void InstallFakeHooks(FakeCardLibHooks& h)
{
    // Starting from an empty table leaves null every hook that is not set below.
    h = FakeCardLibHooks{};
    h.GetSimulateMode = [](bool* simulated) {
        Record("GetSimulateMode");
        *simulated = Fake().Simulated;
        return Fake().Simulated;
    };
    h.CountCards = []() {
        Record("CountCards");
        return Fake().Count;
    };
    h.GetBoardInfo = [](int32_t card, int32_t radio, int32_t* model, int32_t* numRadios, int32_t* extRef,
                        int32_t* portConfig, RadioCapabilityRecord* cap) {
        Record("GetBoardInfo", card, radio);
        // The radio must be 0 or 1. On any failure the outputs are left untouched.
        if (!KnownCard(card) || radio < 0 || radio > 1 || !Fake().Boards[card].RadioOk[radio])
            return false;
        const FakeBoard& b = Fake().Boards[card];
        *model = b.Model;
        *numRadios = b.NumRadios;
        *extRef = b.ExtRefInMHz;
        *portConfig = b.RfIfPortConfig;
        *cap = b.Cap;
        return true;
    };
    h.GetBoardHasUserAgcMod = [](int32_t card, bool* out) {
        Record("GetBoardHasUserAgcMod", card);
        if (!KnownCard(card))
            return false;
        *out = Fake().Boards[card].HasUserAgcMod;
        return true;
    };
    h.GetBoardHasAgcZeroMod = [](int32_t card, bool* out) {
        Record("GetBoardHasAgcZeroMod", card);
        *out = false;
        if (!KnownCard(card))
            return false;
        *out = Fake().Boards[card].HasAgcZeroMod;
        return true;
    };
    h.GetAgcZeroSetting = [](int32_t card, int32_t radio, bool* zero) {
        Record("GetAgcZeroSetting", card, radio);
        if (!KnownCard(card))
            return false;
        *zero = Fake().Boards[card].AgcZero;
        return true;
    };
    h.GetAgcFreezeSetting = [](int32_t card, int32_t radio, bool* freeze) {
        Record("GetAgcFreezeSetting", card, radio);
        *freeze = true;
        return true;
    };
    h.GetAgcDspSerFlashMod = [](int32_t card, int32_t* monthDay, int32_t* year, int32_t* high, int32_t* low,
                                bool* flash) {
        Record("GetAgcDspSerFlashMod", card);
        if (!KnownCard(card))
            return false;
        const FakeBoard& b = Fake().Boards[card];
        *monthDay = b.DspMonthDay;
        *year = b.DspYear;
        *high = b.SerialHigh;
        *low = b.SerialLow;
        *flash = b.HasDspFlash;
        return true;
    };
    h.GetBoardCanDoQm48C = [](int32_t card, bool* out) {
        Record("GetBoardCanDoQm48C", card);
        if (!KnownCard(card))
            return false;
        *out = Fake().Boards[card].CanDoQm48C;
        return true;
    };
    h.FlashCardDspFile = [](int32_t card, const char*) {
        // Logs only the card, not the file name, and always fails.
        Record("FlashCardDspFile", card);
        return false;
    };
    h.GetStrength = [](int32_t card, int32_t radio, uint16_t* raw, double* dbm) {
        Record("GetStrength", card, radio);
        if (!Fake().ReadsOk)
            return false;
        *raw = Fake().RssiRaw;
        *dbm = Fake().RssiDbm;
        return true;
    };
    h.GetPllLock = [](int32_t card, int32_t radio, bool* ref, bool* lo1, bool* lo2) {
        Record("GetPllLock", card, radio);
        if (!Fake().ReadsOk)
            return false;
        *ref = Fake().RefLock;
        *lo1 = Fake().Lo1Lock;
        *lo2 = Fake().Lo2Lock;
        return true;
    };
    h.GetIntRef = [](int32_t card, int32_t radio, bool* on) {
        Record("GetIntRef", card, radio);
        if (!Fake().ReadsOk)
            return false;
        *on = Fake().IntRef;
        return true;
    };
    h.GetAmFrequency = [](int32_t card, int32_t radio, int32_t* hz) {
        Record("GetAmFrequency", card, radio);
        if (!Fake().ReadsOk)
            return false;
        *hz = Fake().AmFreqHz;
        return true;
    };
    h.GetAmIndexValue = [](int32_t card, int32_t radio, double* v) {
        Record("GetAmIndexValue", card, radio);
        if (!Fake().ReadsOk)
            return false;
        *v = Fake().AmIndex;
        return true;
    };
    h.GetRfInputProtectMode = [](int32_t card, int32_t radio, bool* on) {
        Record("GetRfInputProtectMode", card, radio);
        if (!Fake().ReadsOk)
            return false;
        *on = Fake().Protect;
        return true;
    };
    h.GetRfBand = [](int32_t card, int32_t radio, double mhz, int32_t* band) {
        // Ignores ReadsOk and always succeeds, with the band from FakeCards.
        Record("GetRfBand", card, radio, mhz);
        *band = Fake().Band;
        return true;
    };
    h.GetAgcSlopeSelected = [](int32_t card, int32_t radio, int32_t* slope) {
        Record("GetAgcSlopeSelected", card, radio);
        if (!Fake().ReadsOk)
            return false;
        *slope = Fake().Slope;
        return true;
    };
    h.GetAuxConfigSwitch = [](int32_t card, int32_t radio, int32_t* bits) {
        Record("GetAuxConfigSwitch", card, radio);
        if (!Fake().ReadsOk)
            return false;
        *bits = Fake().AuxBits;
        return true;
    };
    h.SetupQm48 = [](int32_t card, int32_t radio, RadioSetupRecord* setup) {
        // Only the frequency of the record is logged. With ClearZeroInSetup and freeze enabled,
        // the caller's record comes back with AgcZeroEnabled cleared.
        Record("SetupQm48", card, radio, setup->FreqMhz);
        if (Fake().ClearZeroInSetup && setup->AgcFreezeEnabled)
            setup->AgcZeroEnabled = false;
        return Fake().SetResult;
    };
    h.SetUserAgcSlopeValues = [](int32_t card, int32_t radio, UserAgcSlopeInfo v) {
        Record("SetUserAgcSlopeValues", card, radio, v.MaxDbm, v.MinDbm, v.MaxVolts, v.MinVolts);
        return Fake().SetResult;
    };
    h.SetCustomTc = [](int32_t card, int32_t radio, int32_t slot, double value) {
        Record("SetCustomTc", card, radio, slot, value);
        return Fake().SetResult;
    };
    h.SetAmGainPotBoardDefault = [](int32_t card, int32_t radio) {
        Record("SetAmGainPotBoardDefault", card, radio);
        return Fake().SetResult;
    };
    h.CheckValidFreqToBand = [](int32_t card, int32_t radio, double*, int32_t*) {
        Record("CheckValidFreqToBand", card, radio);
        // Always fails and leaves both outputs untouched.
        return false;
    };
    h.InitComQm48C = [](int32_t k, int32_t port, int32_t baud) {
        Record("InitComQm48C", k, port, baud);
        return Fake().SetResult;
    };
    h.RadioHasAnQm48C = [](int32_t card, int32_t radio, int32_t* k) {
        Record("RadioHasAnQm48C", card, radio);
        *k = Fake().QmIndex;
        return Fake().QmIndex >= 0;
    };
    h.GetQm48cStatusData = [](int32_t k, bool* lock, bool* bit1, bool* down, bool* comm) {
        // Fixed status for any k, regardless of ReadsOk: lock, down and comm set, the second flag
        // clear.
        Record("GetQm48cStatusData", k);
        *lock = true;
        *bit1 = false;
        *down = true;
        *comm = true;
        return true;
    };
    h.GetQm48cBandEdges = [](int32_t k, int32_t* n, Qm48CBandEdge* edges) {
        Record("GetQm48cBandEdges", k);
        *n = Fake().BandEdgeCount;
        for (int32_t i = 0; i < Qm48ApiMaxBandEdges && i < Fake().BandEdgeCount; ++i)
            edges[i] = Qm48CBandEdge{1000.0 + i, 1100.0 + i, 100.0};
        return *n > 0;
    };
    // Unlike CountCards, this one is not logged.
    h.CountActualPciCards = []() { return Fake().Count; };
    h.SetInternalReference = &FakeSetInternalReference;
    h.SetLimitedOutputMode = &FakeSetLimitedOutputMode;
    h.SetAgcFreezeEnable = &FakeSetAgcFreezeEnable;
    h.SetAgcZeroEnable = &FakeSetAgcZeroEnable;
    h.SetAgcSlope = &FakeSetAgcSlope;
    h.SetDigitalAgcMode = &FakeSetDigitalAgcMode;
    h.SetAmOutputInverted = &FakeSetAmOutputInverted;
    h.SetExtDiscretePin4 = &FakeSetExtDiscretePin4;
    h.SetupAmLoPassFilter = &FakeSetupAmLoPassFilter;
    h.SetupQm48Freq = &FakeSetupQm48Freq;
    h.SetupQm48ExtRefFreq = &FakeSetupQm48ExtRefFreq;
    h.SetupQm48Bw = &FakeSetupQm48Bw;
    h.SetupQm48Tc = &FakeSetupQm48Tc;
    h.BumpQm48AmGainPot = &FakeBumpQm48AmGainPot;
    h.SetupQm48Digipot = &FakeSetupQm48Digipot;
    h.BumpQm48Digipot = &FakeBumpQm48Digipot;
    h.SetUserAgcSlopeMode = &FakeSetUserAgcSlopeMode;
    h.SetCardLedsOn = &FakeSetCardLedsOn;
    h.SetCardLedsOff = &FakeSetCardLedsOff;
    h.SetCardLedsNormal = &FakeSetCardLedsNormal;
    h.SetNumQm48C = &FakeSetNumQm48C;
    h.KillComQm48C = &FakeKillComQm48C;
    h.HasGoodComQm48C = &FakeHasGoodComQm48C;
    h.FlashQm48cLed = &FakeFlashQm48cLed;
}

// A capability list of a plain radio: filters 200..1600 kHz, time constants 5 x 2^k ms.
inline RadioCapabilityRecord PlainCapability()
{
    RadioCapabilityRecord cap{};
    // IfBwKhz becomes 200, 400, 600 and so on; AgcTcMs becomes 5, 10, 20, 40 and so on; AmLpfHz
    // becomes 100, 200 and so on. The frequency range is 2200 to 2400 MHz.
    for (int32_t i = 0; i < IfBwCount; ++i)
        cap.IfBwKhz[i] = 200.0 * (i + 1);
    for (int32_t k = 0; k < AgcTcCount; ++k)
        cap.AgcTcMs[k] = 5.0 * (1 << k);
    for (int32_t i = 0; i < AmLpfCount; ++i)
        cap.AmLpfHz[i] = 100 * (i + 1);
    cap.MinFreqMhz = 2200.0;
    cap.MaxFreqMhz = 2400.0;
    return cap;
}

inline std::vector<std::string>& CapturedLogLines()
{
    // The log callback set in SetUp appends each line here, and CountLogged and Boxes read it
    // back.
    static std::vector<std::string> lines;
    return lines;
}

inline std::string FakeModulePath(const std::string& omitted)
{
    // The argument picks fakecardlib_<omitted>.so in QM48_FAKE_CARDLIB_DIR. The tests here use
    // "None".
    return std::string(QM48_FAKE_CARDLIB_DIR) + "/fakecardlib_" + omitted + ".so";
}

class CardClassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = testenv::Root();
        // snprintf always ends the string and cuts a root that is too long to the buffer's size.
        std::snprintf(RootDir, sizeof RootDir, "%s", root_.c_str());
        CapturedLogLines().clear();
        // Each line the program logs goes through the callback into CapturedLogLines, which was
        // emptied above so that only this test's lines are there.
        ErrorLog = new moxerrorlog((root_ + "/cardclass.Log").c_str(),
                                   [](const char* line) { CapturedLogLines().push_back(line); });
        Fake() = FakeCards{};
        for (FakeBoard& b : Fake().Boards)
            b.Cap = PlainCapability();
        // RTLD_NOW resolves every symbol at load time, so a module with a missing symbol fails
        // here with dlerror's text.
        module_ = ::dlopen(FakeModulePath("None").c_str(), RTLD_NOW);
        ASSERT_NE(module_, nullptr) << ::dlerror();
        auto table = reinterpret_cast<FakeCardLibHookTableFn>(::dlsym(module_, FakeCardLibHookTableName));
        ASSERT_NE(table, nullptr);
        // The hooks are written into the module's own table, so from here on its exports answer
        // from Fake.
        InstallFakeHooks(*table());
    }

    void TearDown() override
    {
        delete ErrorLog;
        ErrorLog = nullptr;
    }

    // The whole stand-in in the root's place, nothing at the fallback.
    std::unique_ptr<progqm48class> MakeCardClass(uint8_t* sizePosView = nullptr)
    {
        CardClassPlaces places;
        places.LibraryPath = FakeModulePath("None");
        // The fallback never exists, so only the module at LibraryPath can serve the card access
        // object.
        places.FallbackLibraryPath = MissingPath();
        places.SizePosView = sizePosView;
        return std::make_unique<progqm48class>(places);
    }

    std::string MissingPath() const { return root_ + "/missing/Qm48P3_Dll.so"; }

    // Log lines end in "  " + message + CR LF.
    static int CountLogged(const std::string& message)
    {
        int n = 0;
        // CountLogged("No cards") counts a line ending in "  No cards\r\n" but not one ending in
        // "xNo cards\r\n".
        const std::string tail = "  " + message + "\r\n";
        for (const std::string& line : CapturedLogLines())
            if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                ++n;
        return n;
    }

    // Tests run with boxes off: a box is the log line that stands in for it.
    static std::vector<std::string> Boxes()
    {
        std::vector<std::string> boxes;
        const std::string marker = "MESSAGE BOX NOT SHOWN ";
        for (const std::string& line : CapturedLogLines()) {
            const size_t at = line.find(marker);
            if (at != std::string::npos)
                boxes.push_back(line.substr(at + marker.size(), line.size() - at - marker.size() - 2));
        }
        return boxes;
    }

    std::string root_;
    void* module_ = nullptr;   // kept loaded for the process, so the hooks stay in place
};
