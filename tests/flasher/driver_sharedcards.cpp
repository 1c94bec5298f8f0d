// The flasher and a Qm48V3-like second program on the same card, each a process with its own
// library core and its own view of the card model: while the flasher's transfer runs, the other
// program keeps sending read-type mode commands to the card. The card's command lock keeps the
// transfer whole: none of the other program's register accesses falls between the transfer's
// first write and its end marker, and the image arrives byte for byte; the other program's
// commands that came meanwhile were refused (its poll keeps the last value), the rest went through.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "support/childprocess.h"
#include "support/dll_fixture.h"
#include "driver/core/libexports.h"

using namespace qm48lib;

namespace {

struct Entry {
    uint8_t Proc;
    uint8_t Write;
    uint8_t Reg;
    uint8_t Value;
};

constexpr uint32_t MaxEntries = 1u << 21;

struct SharedLog {
    std::atomic<uint32_t> Count;
    std::atomic<bool> PollerReady;
    std::atomic<bool> Stop;
    std::atomic<int> Done;
    std::atomic<int> Refused;
    Entry Entries[MaxEntries];
};

SharedLog* Shared = nullptr;

void Record(void* context, const sim::RegisterAccess& a)
{
    const uint32_t i = Shared->Count.fetch_add(1);
    if (i < MaxEntries)
        Shared->Entries[i] = Entry{static_cast<uint8_t>(reinterpret_cast<uintptr_t>(context)), a.Write, a.Reg, a.Value};
}

class FlasherSharedCardTest : public dlltest::DllTest {};

TEST_F(FlasherSharedCardTest, TheCommandLockKeepsTheTransferWholeWhileAnotherProgramPolls)
{
    const std::string capture = root + "/capture0.bin";
    UseModel([&] {
        ModelKey("Model", "Boards", "1");
        ModelKey("Board0", "DspCaptureFile", capture);
    });
    std::string image = "DSPDATE=20150607";
    for (int i = 0; i < 64 * 1024; ++i)
        image += static_cast<char>((i * 131 + 7) & 0xFF);
    const std::string imagePath = root + "/big.bin";
    dlltest::WriteFile(imagePath, image);

    void* mem = ::mmap(nullptr, sizeof(SharedLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    Shared = new (mem) SharedLog();

    const support::ChildProcess child(::fork());
    ASSERT_GE(child, 0);
    if (child == 0) {
        ErrorLog = nullptr;   // the parent's log object is not the child's to write
        if (DllEntryPoint(nullptr, ReasonProcessAttach, nullptr) != 1 || sim::CardRegisters::Live(0) == nullptr)
            ::_exit(2);
        sim::CardRegisters::Live(0)->SetAccessObserver(&Record, reinterpret_cast<void*>(uintptr_t{2}));
        Shared->PollerReady = true;
        while (!Shared->Stop) {
            int32_t bits = 0;
            (Qm48ApiGetAuxConfigSwitch(0, 0, &bits) ? Shared->Done : Shared->Refused).fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        sim::CardRegisters::Live(0)->SetAccessObserver(nullptr, nullptr);
        ::_exit(0);
    }
    for (int i = 0; i < 20000 && !Shared->PollerReady; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(Shared->PollerReady);
    Attach();
    ASSERT_NE(sim::CardRegisters::Live(0), nullptr);
    sim::CardRegisters::Live(0)->SetAccessObserver(&Record, reinterpret_cast<void*>(uintptr_t{1}));
    const int doneBefore = Shared->Done.load();
    const bool flashed = Qm48ApiFlashCardDspFile(0, imagePath.c_str());
    sim::CardRegisters::Live(0)->SetAccessObserver(nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Shared->Stop = true;
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_TRUE(flashed);
    EXPECT_EQ(dlltest::ReadFile(capture), image);
    const uint32_t n = std::min(Shared->Count.load(), MaxEntries);
    ASSERT_LT(Shared->Count.load(), MaxEntries) << "log too small for the run";
    uint32_t first = n, last = n;
    for (uint32_t i = 0; i < n; ++i) {
        const Entry& e = Shared->Entries[i];
        if (e.Proc != 1 || !e.Write)
            continue;
        if (first == n && e.Reg == 6 && e.Value == 0x98)
            first = i;
        if (first != n && e.Reg == 7 && e.Value == 0xFF)
            last = i;
    }
    ASSERT_LT(first, n);
    ASSERT_LT(last, n);
    int intruders = 0;
    for (uint32_t i = first; i <= last; ++i)
        intruders += Shared->Entries[i].Proc == 2 ? 1 : 0;
    EXPECT_EQ(intruders, 0) << "the other program touched the card inside the transfer";
    EXPECT_GT(Shared->Done.load(), doneBefore) << "the other program's commands go through around the transfer";
    std::cout << "other program: " << Shared->Done.load() << " commands done, " << Shared->Refused.load()
              << " refused; transfer of " << (last - first + 1) << " register accesses\n";
    Shared->~SharedLog();
    ::munmap(mem, sizeof(SharedLog));
}

}  // namespace
