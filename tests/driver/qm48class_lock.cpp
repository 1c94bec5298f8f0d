// The card's command lock. Every operation that touches the card's registers, tried while
// another thread holds the lock, gives up without a single register access. Two processes on one
// card: each has its own card object and model instance, both record every register access into
// one shared log; no mode command of one may have an access of the other between its W+6 write
// and its W+7 write.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "driver/core/libexports.h"
#include "hosthooks.h"
#include "qm48class_fixture.h"
#include "support/childprocess.h"
#include "support/refusedlockfolder.h"

namespace {

using cardtest::CardModelTest;
using namespace qm48lib;

// A second thread holds card `index`'s command lock from construction until Release.
class HeldElsewhere {
public:
    explicit HeldElsewhere(int index)
        : holder_([this, index] {
              platform::NamedMutex m(CardCommandMutexName(index));
              platform::NamedMutexLock lock(m, 1000);
              held_ = lock.Owns();
              answered_ = true;
              while (!release_)
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
          })
    {
        while (!answered_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~HeldElsewhere() { Release(); }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;
    bool Held() const { return held_; }
    void Release()
    {
        release_ = true;
        if (holder_.joinable())
            holder_.join();
    }

private:
    std::atomic<bool> held_{false}, answered_{false}, release_{false};
    std::thread holder_;
};

// Card 0 on the model, registered as the library's only card object so the exports reach it.
class HeldLockTest : public CardModelTest {
protected:
    std::unique_ptr<qm48class> card;
    std::string image;

    void SetUp() override
    {
        CardModelTest::SetUp();
        CardTimes.CommandLockWaitMs = 10;  // each refusal costs one wait
        CardTimes.OpenLockWaitMs = 50;     // the start-up's too
        StartModel();
        card = Open(0);
        ASSERT_TRUE(card->Card.CardValid);
        ASSERT_TRUE(card->Card.HasDspFlash && card->Card.HasAgcZeroMod && card->Card.HasUserAgcMod);
        CardObjects[0] = card.get();
        CardObjectCount = 1;
        image = testenv::Root() + "/held.dsp";
        std::ofstream(image, std::ios::binary) << "DSP IMAGE";
    }
    void TearDown() override
    {
        CardObjects[0] = nullptr;
        CardObjectCount = 0;
        card.reset();
        CardModelTest::TearDown();
    }
    uint64_t Accesses()
    {
        const sim::CardModelState s = Model(0).State();
        return s.Reads + s.Writes;
    }
    // Runs fn while a second thread holds card 0's command lock.
    void WhileHeld(const std::function<void()>& fn)
    {
        HeldElsewhere held(0);
        ASSERT_TRUE(held.Held());
        fn();
    }
};

struct HeldCase {
    const char* name;
    bool refused;  // the result is false (the LED exports report true whatever happened)
    std::function<bool(qm48class&, const std::string& image)> call;
};

RadioSetupRecord SetupFor(const qm48class& card, bool manualGain, bool userSlope)
{
    RadioSetupRecord r = card.Card.Setup[0];
    r.FreqMhz = 2250.0;
    r.AgcFreezeEnabled = true;  // also turns AGC zero off
    r.ManGainControl = manualGain;
    r.UserAgcSlopeMode = userSlope;
    return r;
}

std::vector<HeldCase> HeldCases()
{
    bool b[3] = {};
    int32_t i = 0;
    uint16_t u = 0;
    double d = 0;
    return {
        {"GetStrength", true, [=](qm48class&, auto&) mutable { return Qm48ApiGetStrength(0, 0, &u, &d); }},
        {"GetPllLock", true, [=](qm48class&, auto&) mutable { return Qm48ApiGetPllLock(0, 1, &b[0], &b[1], &b[2]); }},
        {"GetIntRef", true, [=](qm48class&, auto&) mutable { return Qm48ApiGetIntRef(0, 0, &b[0]); }},
        {"GetAmFrequency", true, [=](qm48class&, auto&) mutable { return Qm48ApiGetAmFrequency(0, 0, &i); }},
        {"GetAmIndexValue", true, [=](qm48class&, auto&) mutable { return Qm48ApiGetAmIndexValue(0, 0, &d); }},
        {"GetRfInputProtectMode", true,
         [=](qm48class&, auto&) mutable { return Qm48ApiGetRfInputProtectMode(0, 0, &b[0]); }},
        {"GetAuxConfigSwitch", true, [=](qm48class&, auto&) mutable { return Qm48ApiGetAuxConfigSwitch(0, 0, &i); }},
        {"GetAgcZeroSetting", true, [=](qm48class&, auto&) mutable { return Qm48ApiGetAgcZeroSetting(0, 0, &b[0]); }},
        {"SetupQm48 board default gain", true,
         [](qm48class& c, auto&) {
             RadioSetupRecord r = SetupFor(c, false, false);
             return Qm48ApiSetupQm48(0, 0, &r);
         }},
        {"SetupQm48 manual gain, user slope", true,
         [](qm48class& c, auto&) {
             RadioSetupRecord r = SetupFor(c, true, true);
             return Qm48ApiSetupQm48(0, 0, &r);
         }},
        {"SetInternalReference", true, [](qm48class&, auto&) { return Qm48ApiSetInternalReference(0, 0, true); }},
        {"SetLimitedOutputMode", true, [](qm48class&, auto&) { return Qm48ApiSetLimitedOutputMode(0, 0, true); }},
        {"SetAgcFreezeEnable", true, [](qm48class&, auto&) { return Qm48ApiSetAgcFreezeEnable(0, 0, true); }},
        {"SetAgcFreezeEnable over AGC zero", true,
         [](qm48class& c, auto&) {
             c.Card.Setup[0].AgcZeroEnabled = true;
             return Qm48ApiSetAgcFreezeEnable(0, 0, true);
         }},
        {"SetAgcZeroEnable over AGC freeze", true,
         [](qm48class& c, auto&) {
             c.Card.Setup[0].AgcFreezeEnabled = true;
             return Qm48ApiSetAgcZeroEnable(0, 0, true);
         }},
        {"SetAgcSlope", true,
         [](qm48class& c, auto&) {
             c.Card.Setup[0].UserAgcSlopeMode = false;
             return Qm48ApiSetAgcSlope(0, 0, 3);
         }},
        {"SetUserAgcSlopeMode on", true, [](qm48class&, auto&) { return Qm48ApiSetUserAgcSlopeMode(0, 0, true); }},
        {"SetUserAgcSlopeMode off", true, [](qm48class&, auto&) { return Qm48ApiSetUserAgcSlopeMode(0, 0, false); }},
        {"SetUserAgcSlopeValues", true,
         [](qm48class& c, auto&) {
             c.Card.Setup[0].UserAgcSlopeMode = true;
             return Qm48ApiSetUserAgcSlopeValues(0, 0, UserAgcSlopeInfo{-20, -100, 3.0, -2.0});
         }},
        {"SetDigitalAgcMode", true, [](qm48class&, auto&) { return Qm48ApiSetDigitalAgcMode(0, 0, 1); }},
        {"SetAmOutputInverted", true, [](qm48class&, auto&) { return Qm48ApiSetAmOutputInverted(0, 0, true); }},
        {"SetExtDiscretePin4", true, [](qm48class&, auto&) { return Qm48ApiSetExtDiscretePin4(0, 0, true); }},
        {"SetupAmLoPassFilter", true, [](qm48class&, auto&) { return Qm48ApiSetupAmLoPassFilter(0, 0, 4); }},
        {"SetupQm48Freq", true, [](qm48class&, auto&) { return Qm48ApiSetupQm48Freq(0, 0, 2250.0); }},
        {"SetupQm48ExtRefFreq", true, [](qm48class&, auto&) { return Qm48ApiSetupQm48ExtRefFreq(0, 0, 10.0); }},
        {"SetupQm48Bw", true, [](qm48class&, auto&) { return Qm48ApiSetupQm48Bw(0, 0, 2); }},
        {"SetupQm48Tc", true, [](qm48class&, auto&) { return Qm48ApiSetupQm48Tc(0, 0, 2); }},
        {"SetCustomTc", true, [](qm48class&, auto&) { return Qm48ApiSetCustomTc(0, 0, 1, 2500.0); }},
        {"BumpQm48AmGainPot", true, [](qm48class&, auto&) { return Qm48ApiBumpQm48AmGainPot(0, 0, -3); }},
        {"SetAmGainPotBoardDefault", true, [](qm48class&, auto&) { return Qm48ApiSetAmGainPotBoardDefault(0, 0); }},
        {"SetupQm48Digipot", true, [](qm48class&, auto&) { return Qm48ApiSetupQm48Digipot(0, 0, 40); }},
        {"BumpQm48Digipot", true, [](qm48class&, auto&) { return Qm48ApiBumpQm48Digipot(0, 0, true); }},
        {"FlashCardDspFile", true,
         [](qm48class&, const std::string& path) { return Qm48ApiFlashCardDspFile(0, path.c_str()); }},
        {"SetCardLedsOn", false, [](qm48class&, auto&) { return Qm48ApiSetCardLedsOn(0); }},
        {"SetCardLedsOff", false, [](qm48class&, auto&) { return Qm48ApiSetCardLedsOff(0); }},
        {"SetCardLedsNormal", false, [](qm48class&, auto&) { return Qm48ApiSetCardLedsNormal(0); }},
        {"StartupQm48", false,
         [](qm48class& c, auto&) {
             c.StartupQm48();
             return false;
         }},
    };
}

TEST_F(HeldLockTest, EveryRegisterOperationGivesUpWhileAnotherHoldsTheLock)
{
    for (const HeldCase& c : HeldCases()) {
        SCOPED_TRACE(c.name);
        const RadioSetupRecord setup[2] = {card->Card.Setup[0], card->Card.Setup[1]};
        ClearLog();
        const uint64_t before = Accesses();
        bool result = false;
        WhileHeld([&] { result = c.call(*card, image); });
        EXPECT_EQ(Accesses(), before) << "register touched without the lock";
        if (c.refused) {
            EXPECT_FALSE(result);
            EXPECT_TRUE(Logged("COULDN'T GET A COMMAND LOCK"));
        }
        card->Card.Setup[0] = setup[0];
        card->Card.Setup[1] = setup[1];
        // The operation works once the lock is free: the table's calls really reach the card.
        if (c.refused) {
            const uint64_t free = Accesses();
            EXPECT_TRUE(c.call(*card, image));
            EXPECT_GT(Accesses(), free);
            card->Card.Setup[0] = setup[0];
            card->Card.Setup[1] = setup[1];
        }
    }
}

// The open reads the board data under the lock (carry-over, EEPROM pages, AM filters): while
// another holds it the open waits without touching a register, and once it is free the card opens
// whole. A card that was only busy is not lost.
TEST_F(HeldLockTest, CardOpenTouchesNoRegisterWithoutTheLock)
{
    CardTimes.OpenLockWaitMs = 30000;
    const uint64_t before = Accesses();
    HeldElsewhere held(0);
    ASSERT_TRUE(held.Held());
    std::unique_ptr<qm48class> second;
    std::atomic<bool> opened{false};
    std::thread opener([&] {
        second = std::make_unique<qm48class>(0, static_cast<uint8_t>(CensusRecords[0].Slot));
        opened = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // 30 refusals of a command's wait
    EXPECT_FALSE(opened.load()) << "the open did not wait for the lock";
    EXPECT_EQ(Accesses(), before) << "register touched without the lock";
    held.Release();
    opener.join();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->Card.CardValid);
    EXPECT_EQ(second->Card.NumRadios, 2);
    EXPECT_STREQ(second->Card.Signature, "QM48P3");
    EXPECT_GT(Accesses(), before);
    EXPECT_FALSE(Logged("not opened"));
}

// Held for longer than the open waits: the card is not opened, no register is touched, and the
// log says why.
TEST_F(HeldLockTest, ACardHeldLongerThanTheOpenWaitsIsNotOpenedAndTheLogSaysWhy)
{
    // Board 1's model comes to life at its first register access.
    const auto accesses = [](int board) -> uint64_t {
        const sim::CardRegisters* m = sim::CardRegisters::Live(board);
        return m == nullptr ? 0 : m->State().Reads + m->State().Writes;
    };
    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        ClearLog();
        const uint64_t before = accesses(index);
        {
            HeldElsewhere held(index);
            ASSERT_TRUE(held.Held());
            qm48class second(index, static_cast<uint8_t>(CensusRecords[index].Slot));
            EXPECT_FALSE(second.Card.CardValid);
            EXPECT_EQ(second.Card.NumRadios, 0);
            EXPECT_FALSE(second.Card.Status[0].RadioValid);
        }
        EXPECT_EQ(accesses(index), before);
        EXPECT_EQ(CountLogged("card " + std::to_string(index + 1) + " not opened: command lock held by another program"), 1);
        EXPECT_EQ(CountLogged("COULDN'T GET A COMMAND LOCK"), 1);  // one wait, not one per piece
    }
}

// A lock that cannot be had at all (its folder refused) is no absent card either: the wait's
// failure is logged as the refusal of any lock is, the card is not opened, and the log names the
// cause instead of leaving a card of 0 radios.
TEST_F(HeldLockTest, ACardWhoseLockCannotBeHadIsNotOpenedAndTheLogSaysWhy)
{
    ClearLog();
    const uint64_t before = Accesses();
    const support::RefusedLockFolder refused;
    qm48class second(0, static_cast<uint8_t>(CensusRecords[0].Slot));
    EXPECT_FALSE(second.Card.CardValid);
    EXPECT_EQ(second.Card.NumRadios, 0);
    EXPECT_EQ(Accesses(), before);
    EXPECT_EQ(CountLogged("card 1 not opened: command lock cannot be used: " + refused.Reason()), 1);
    EXPECT_TRUE(logcapture::ContainsWithCode("COULDN'T GET A COMMAND LOCK", -1));
    EXPECT_EQ(CountLogged("COULDN'T GET A COMMAND LOCK"), 1);
    EXPECT_FALSE(Logged("EEPROM for Card"));   // no page read half-way
}

// A program that is ending does not sit out another program's hold: the command's wait and the
// load's wait both give up at their first look after the program says so, touch no register,
// and say why; the load tells the program which card it left and why.
TEST_F(HeldLockTest, LockWaitsGiveUpOnceTheProgramEnds)
{
    CardTimes.CommandLockWaitMs = 5000;  // far beyond the give-up: a wait that ran out shows
    CardTimes.OpenLockWaitMs = 5000;
    const hosthooks::CardReports reports;
    ClearLog();
    const uint64_t before = Accesses();
    HeldElsewhere held(0);
    ASSERT_TRUE(held.Held());
    {
        const hosthooks::EndingAfter host(0);
        bool freeze = true;
        EXPECT_FALSE(card->SetAgcFreezeEnable(0, freeze));
        EXPECT_EQ(hosthooks::EndingAfter::Calls(), 1);  // asked once, after its first slice
        EXPECT_EQ(CountLogged("COULDN'T GET A COMMAND LOCK: wait given up, the program is ending"), 1);
        // The code is the wait's result: its last slice timed out.
        EXPECT_TRUE(logcapture::ContainsWithCode("COULDN'T GET A COMMAND LOCK: wait given up, the program is ending", 258));
    }
    {
        const hosthooks::EndingAfter host(1);  // not yet ending when the open begins
        qm48class second(0, static_cast<uint8_t>(CensusRecords[0].Slot));
        EXPECT_FALSE(second.Card.CardValid);
        EXPECT_EQ(second.Card.NumRadios, 0);
    }
    EXPECT_EQ(Accesses(), before);
    EXPECT_EQ(CountLogged("card 1 not opened: the program is ending"), 1);
    EXPECT_EQ(CountLogged("COULDN'T GET A COMMAND LOCK"), 2);  // one for the command, one for the load
    EXPECT_EQ(reports.All(), (std::vector<std::pair<int, std::string>>{{0, "the program is ending"}}));
}

struct Entry {
    uint8_t Proc;
    uint8_t Write;
    uint8_t Reg;
    uint8_t Value;
};

constexpr uint32_t MaxEntries = 1u << 20;

struct SharedLog {
    std::atomic<uint32_t> Count;
    std::atomic<int> Ready;
    std::atomic<bool> Go;
    Entry Entries[MaxEntries];
};

SharedLog* Shared = nullptr;

void Record(void* context, const sim::RegisterAccess& a)
{
    const uint32_t i = Shared->Count.fetch_add(1);
    if (i < MaxEntries)
        Shared->Entries[i] = Entry{static_cast<uint8_t>(reinterpret_cast<uintptr_t>(context)), a.Write, a.Reg, a.Value};
}

// Opens card 0 on this process's own model, then hammers it with mode commands.
bool Hammer(CardModelTest* /*unused*/, const std::string& cfg, uintptr_t proc)
{
    sim::ModelPciBackend backend(cfg);
    SetPciBackend(&backend);
    if (P9080_CountCards(0x10B5, 0x9056, 0x0273B00B, MaxCards, CensusRecords) < 1)
        return false;
    bool ok = true;
    {
        qm48class card(0, static_cast<uint8_t>(CensusRecords[0].Slot));
        sim::CardRegisters* model = sim::CardRegisters::Live(0);
        if (!card.Card.CardValid || !model)
            return false;
        model->SetAccessLogging(false);
        model->SetAccessObserver(&Record, reinterpret_cast<void*>(proc));
        card.SetUserAgcSlopeMode(1, false);
        Shared->Ready.fetch_add(1);
        while (!Shared->Go)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        // Under a loaded machine a 300 ms lock wait may run out: that operation then gives up
        // without touching the card, which is allowed here. What must never happen is an
        // interleaved command; most operations must still get through.
        int done = 0;
        for (int i = 0; i < 150; ++i) {
            done += card.SetFreq(static_cast<int32_t>(i & 1), 1435.0 + (i % 100) * 0.05) ? 1 : 0;
            int32_t hz = 0;
            done += card.GetAmFrequency(0, hz) ? 1 : 0;
            done += card.SetAgcSlopeSelected(1, i % 6) ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // let the other in
        }
        model->SetAccessObserver(nullptr, nullptr);
        ok = done > 300;
    }
    SetPciBackend(nullptr);
    return ok;
}

TEST_F(CardModelTest, TwoProcessesNeverInterleaveAModeCommand)
{
    void* mem = mmap(nullptr, sizeof(SharedLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    Shared = new (mem) SharedLog();
    const support::ChildProcess child(::fork());
    ASSERT_GE(child, 0);
    if (child == 0) {
        ErrorLog = nullptr;  // the parent's log object is not the child's to write
        _exit(Hammer(this, cfg, 2) ? 0 : 1);
    }
    std::thread parentWork([&] {
        const bool ok = Hammer(this, cfg, 1);
        EXPECT_TRUE(ok);
    });
    for (int i = 0; i < 30000 && Shared->Ready.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Shared->Go = true;
    parentWork.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const uint32_t n = std::min(Shared->Count.load(), MaxEntries);
    ASSERT_GT(n, 1000u);
    int commands = 0, switches = 0;
    for (uint32_t i = 1; i < n; ++i)
        switches += Shared->Entries[i].Proc != Shared->Entries[i - 1].Proc ? 1 : 0;
    // A mode command runs from a write of register 6 (14 for radio 1) to its process's next write
    // of register 7 (15). A lone write of register 6 (the user-slope bit) is no command: its
    // process's next write there is register 6 again.
    for (uint32_t i = 0; i < n; ++i) {
        const Entry& e = Shared->Entries[i];
        if (!e.Write || (e.Reg != 6 && e.Reg != 14))
            continue;
        const uint8_t w7 = e.Reg == 6 ? 7 : 15;
        uint32_t end = i + 1;
        while (end < n && !(Shared->Entries[end].Proc == e.Proc && Shared->Entries[end].Write &&
                             (Shared->Entries[end].Reg == e.Reg || Shared->Entries[end].Reg == w7)))
            ++end;
        if (end == n || Shared->Entries[end].Reg != w7)
            continue;
        ++commands;
        for (uint32_t j = i + 1; j <= end; ++j)
            ASSERT_EQ(Shared->Entries[j].Proc, e.Proc) << "access of process " << int(Shared->Entries[j].Proc)
                                                       << " inside a mode command at " << j;
    }
    EXPECT_GT(commands, 600);
    EXPECT_GT(switches, 10);  // the two really ran side by side
    munmap(mem, sizeof(SharedLog));
    Shared = nullptr;
}

}  // namespace
