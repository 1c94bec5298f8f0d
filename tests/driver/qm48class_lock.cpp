// Two processes on one card: each has its own card object and model instance, both record every
// register access into one shared log; no mode command of one may have an access of the other
// between its W+6 write and its W+7 write.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "driver/qm48class_fixture.h"

namespace {

using cardtest::CardModelTest;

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
    const pid_t child = fork();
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
    for (uint32_t i = 0; i < n; ++i) {
        const Entry& e = Shared->Entries[i];
        if (!e.Write || (e.Reg != 6 && e.Reg != 14))
            continue;
        const uint8_t w7 = e.Reg == 6 ? 7 : 15;
        ++commands;
        for (uint32_t j = i + 1; j < n; ++j) {
            const Entry& f = Shared->Entries[j];
            ASSERT_EQ(f.Proc, e.Proc) << "access of process " << int(f.Proc) << " inside a mode command at " << j;
            if (f.Write && f.Reg == w7)
                break;
        }
    }
    EXPECT_GT(commands, 600);
    EXPECT_GT(switches, 10);  // the two really ran side by side
    munmap(mem, sizeof(SharedLog));
    Shared = nullptr;
}

}  // namespace
