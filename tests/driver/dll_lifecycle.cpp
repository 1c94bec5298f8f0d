// The library's attach and detach in-process: the order of the attach steps in the log, the
// simulation marker and debug switch files, a load without boards, the downconverters left
// alone until the first board information, the detach's port file, and the abnormal end.
#include "support/childprocess.h"
#include "support/dll_fixture.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "common/core/formatting.h"
#include "driver/core/libexports.h"
#include "platform/timerslack.h"

using namespace dlltest;

namespace {

TEST_F(DllTest, AttachOnTheModelRunsTheStepsInOrderAndDetachUndoesThem)
{
    UseModel();
    Attach();
    // The log entry for card 2 is checked apart from the ordered list, which names cards 1 and 4
    // only.
    EXPECT_EQ(CardObjectCount, 4);
    EXPECT_EQ(ActualPciCardCount, 4);
    // Slots past the fourth board stay null, so the card table holds exactly as many objects as
    // the model has boards.
    for (int i = 0; i < MaxCards; ++i)
        EXPECT_EQ(CardObjects[i] != nullptr, i < 4) << i;
    // Model boards count as real hardware, so simulation mode stays off.
    EXPECT_FALSE(SimulationMode);
    EXPECT_TRUE(CardObjects[0]->Card.CardValid);

    const std::string log = Log();
    std::string missing;
    // The QM48 entry ends in "\r" because a bare "QM48" would also match the earlier QM48P3 line.
    // On failure, `missing` names the first entry not found in order, and the whole log is printed
    // with it.
    EXPECT_TRUE(InOrder(log,
                        {"DLL START", "DLL Version 1.74", "WINDRIVER Version",
                         "Counting installed cards for cardname QM48P3", "Counting installed cards for cardname QM48\r",
                         "---------------------------------\r\n", "Done Counting Cards on ATTACH.  \r\n",
                         "Found 4 Qm48's in the machine\r\n",
                         "Card 1\r\n  Model = Std\r\n  Signature = QM48P3\r\n  DSP Ver = 03152012\r\n  Serial # = ",
                         "  Can Control an Qm48C YES\r\n  Number of Radios = 2\r\n   Radio Info  1\r\n"
                         "    RF Compression Init Point (dB) = ",
                         "    IF BW Filters (kHz) = ", "    Time Constants (msec) = ", "    AM LP Filters (Hz) = ",
                         "    Freq Bands (MHz) = ", "    RSSI Mx + B (x and B) = ", "    Max Freq = ",
                         "    Min Freq = ", "   Radio Info  2\r\n", "Card 4\r\n"},
                        &missing))
        << "missing or out of order: " << missing << "\n"
        << log;
    // The per-card summary is one entry with the card number as its code.
    EXPECT_NE(log.find("Card 2\r\n  Model = Std"), std::string::npos);
    EXPECT_EQ(log.find("SIMULATION MODE"), std::string::npos);
    // The port file appears only after detach, which pins down that detach, not attach, writes it.
    EXPECT_FALSE(Exists(PortFile()));  // attach reads the port file, never writes it

    Detach();
    // Detach raises the ending flag and clears every card slot and the Qm48C count.
    EXPECT_TRUE(LibraryEnding.load());
    for (qm48class* object : CardObjects)
        EXPECT_EQ(object, nullptr);
    EXPECT_EQ(Qm48CCount, 0);
    EXPECT_TRUE(Exists(PortFile()));
    EXPECT_NE(Log().find("DLL END"), std::string::npos);
}

// Each marker is attached and detached in turn. An empty marker, a missing key, or a value of
// zero, negative or non-numeric all give the default of 2 simulated cards. A value of 3 or 8 is
// taken as written, and 9 is capped at 8; that last case also shows bare "\n" line endings are
// read.
TEST_F(DllTest, SimulationMarkerGivesSimulatedCardsWithoutTouchingTheCards)
{
    struct Case {
        const char* marker;
        int32_t cards;
    };
    const Case cases[] = {
        {"", 2},
        {"[SIMULATED STREAM INFO]\r\n", 2},
        {"[SIMULATED STREAM INFO]\r\nNumSimulatedCards=0\r\n", 2},
        {"[SIMULATED STREAM INFO]\r\nNumSimulatedCards=-3\r\n", 2},
        {"[SIMULATED STREAM INFO]\r\nNumSimulatedCards=three\r\n", 2},
        {"[SIMULATED STREAM INFO]\r\nNumSimulatedCards=3\r\n", 3},
        {"[SIMULATED STREAM INFO]\r\nNumSimulatedCards=8\r\n", 8},
        {"[SIMULATED STREAM INFO]\nNumSimulatedCards=9\n", 8},
    };
    UseModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        Simulate(c.marker);
        // Comparing the access counter before and after attach proves that simulation touches no
        // card register.
        const uint64_t before = CardAccesses();
        Attach();
        EXPECT_TRUE(SimulationMode);
        EXPECT_EQ(qm48lib::Qm48ApiCountCards(), c.cards);
        // Even in simulation, the PCI count still reports the four model boards.
        EXPECT_EQ(qm48lib::Qm48ApiCountActualPciCards(), 4);  // the real boards, also in simulation
        EXPECT_EQ(CardAccesses(), before);                    // no card register touched
        const std::string log = Log();
        std::string missing;
        EXPECT_TRUE(InOrder(log,
                            {"SIMULATION MODE ->  HARDWARE WRITES NOT MADE, JUST SIMULATED",
                             "Done Counting Cards on ATTACH.  ",
                             "Found " + FormatFixed(4, 0, c.cards) + " Simulated  Qm48's in the machine", "Card 1\r\n"},
                            &missing))
            << missing;
        EXPECT_EQ(log.find("Didn't find any"), std::string::npos);
        // Detaching inside the loop makes each case start from a fresh attach.
        Detach();
    }
}

// Any debug file, even an empty one, turns on write logging. Read logging needs
// ADD_READ_REG_VALUES to be exactly 1; a value of 2 leaves it off.
TEST_F(DllTest, DebugSwitchFileTurnsOnRegisterLogging)
{
    struct Case {
        const char* content;  // null: no file
        bool writes, reads;
    };
    const Case cases[] = {
        {nullptr, false, false},
        {"", true, false},
        {"[QM48 Debug Flags]\r\nADD_READ_REG_VALUES=1\r\n", true, true},
        {"[QM48 Debug Flags]\r\nADD_READ_REG_VALUES=2\r\n", true, false},
    };
    Simulate("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content != nullptr ? c.content : "(none)");
        const std::string path = hw + "/debugqm48p3.txt";
        // Removing the previous case's file keeps the no-file case truly without one.
        std::remove(path.c_str());
        if (c.content != nullptr)
            WriteFile(path, c.content);
        Attach();
        EXPECT_EQ(DebugWriteLogging, c.writes);
        EXPECT_EQ(DebugReadLogging, c.reads);
        const std::string log = Log();
        EXPECT_EQ(log.find("DEBUG LOGGING MODE ->  HARDWARE WRITES WILL BE LOGGED") != std::string::npos, c.writes);
        EXPECT_EQ(log.find("DEBUG LOGGING MODE includes REGISTER READS") != std::string::npos, c.reads);
        Detach();
    }
}

// The model, noting the timer slack of the thread that reaches a card.
class SlackNotingModel : public sim::ModelPciBackend {
public:
    using sim::ModelPciBackend::ModelPciBackend;
    // The slack of the calling thread is recorded before each model transfer, so Least and Most
    // bound every card access made during the load.
    int32_t Transfer(int32_t device, uint32_t cardHandle, uint32_t slot, uint32_t offset, bool read,
                     platform::PciWidth width, uint32_t& value) override
    {
        const uint64_t slack = platform::ThreadTimerSlackNs();
        Least = std::min(Least, slack);
        Most = std::max(Most, slack);
        ++Transfers;
        return sim::ModelPciBackend::Transfer(device, cardHandle, slot, offset, read, width, value);
    }
    // Least starts at the largest value so the first transfer's slack replaces it.
    uint64_t Least = UINT64_MAX;
    uint64_t Most = 0;
    int Transfers = 0;
};

// The caller sets 70000 ns of slack. Every card access during attach must see 1 ns, and the caller
// must get its 70000 ns back afterwards.
TEST_F(DllTest, TheLoadWakesFromItsSleepsExactlyAndGivesTheCallerItsSlackBack)
{
    ASSERT_TRUE(sim::CreateDefaultModelConfig(cfg));
    SlackNotingModel model(cfg);
    SetPciBackend(&model);
    // The slack before the test is saved so it can be restored at the end and later tests run with
    // it.
    const int before = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    ASSERT_EQ(::prctl(PR_SET_TIMERSLACK, 70000UL, 0, 0, 0), 0);

    Attach();
    EXPECT_GT(model.Transfers, 1000);   // the pages and filters of four boards
    EXPECT_EQ(model.Least, 1u);
    EXPECT_EQ(model.Most, 1u);
    EXPECT_EQ(platform::ThreadTimerSlackNs(), 70000u);

    Detach();
    // The backend is unset before the local model goes out of scope, so the library keeps no
    // pointer to it.
    SetPciBackend(nullptr);
    ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(before), 0, 0, 0);
}

TEST_F(DllTest, LoadWithoutBoardsSucceedsWithNoCards)
{
    // The NoBoards key makes the model show an empty bus.
    UseModel([&] { ModelKey(sim::ModelSection, "NoBoards", "YES"); });
    Attach();
    EXPECT_EQ(qm48lib::Qm48ApiCountCards(), 0);
    EXPECT_EQ(qm48lib::Qm48ApiCountActualPciCards(), 0);
    bool out = true;
    // With no cards, a query for card 0 returns false.
    EXPECT_FALSE(qm48lib::Qm48ApiGetBoardHasUserAgcMod(0, &out));
    const std::string log = Log();
    std::string missing;
    EXPECT_TRUE(InOrder(log,
                        {"Didn't find any Qm48P3 PCI receivers in the system", "Done Counting Cards on ATTACH.  ",
                         "Found 0 Qm48's in the machine"},
                        &missing))
        << missing << "\n"
        << log;
}

TEST_F(DllTest, PortFileIsReadAtAttachAndRewrittenWithBackupAtDetach)
{
    // Two of the records are written, with port numbers 20 and 21.
    Qm48CPortConfig configs[MaxQm48C];
    for (int k = 0; k < MaxQm48C; ++k) {
        SetDefaultPortConfig(k, configs[k]);
        configs[k].PortNum = 20 + k;  // no device behind these
    }
    ASSERT_TRUE(WritePortConfigFile(PortFile(), 2, configs));
    const std::string before = ReadFile(PortFile());
    Simulate("");
    Attach();
    EXPECT_EQ(Qm48CCount, 2);
    EXPECT_EQ(Qm48CRecords[1].PortConfig.PortNum, 21);
    // Attach reads the records but creates no Qm48C object for any of them.
    for (qm48c232cardclass* object : Qm48CObjects)
        EXPECT_EQ(object, nullptr);  // not contacted at load time
    // Deleting any old backup shows that this detach is the one that writes it.
    std::remove((PortFile() + ".BAK").c_str());
    Detach();
    // Written even though nothing changed; the previous file kept as the backup.
    EXPECT_EQ(ReadFile(PortFile() + ".BAK"), before);
    int32_t count = -1;
    ASSERT_TRUE(IniReadInt(PortFile(), "Number of Cards", "NumCards", count));
    EXPECT_EQ(count, 2);
}

// OnAbnormalTermination ends the process: run it in a child and read what it left behind.
TEST_F(DllTest, AbnormalTerminationLogsDetachesAndAborts)
{
    Simulate("");
    // Buffered output is flushed so the child cannot write it a second time.
    std::fflush(nullptr);
    const support::ChildProcess child(::fork());
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child attaches and then ends abnormally. It is expected to die by SIGABRT here
        // rather than return into the test.
        DllEntryPoint(nullptr, ReasonProcessAttach, nullptr);
        OnAbnormalTermination();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    const std::string log = Log();
    const size_t at = log.find("Abnormal DLL Termination");
    ASSERT_NE(at, std::string::npos) << log;
    // If the entry is on the first line, rfind returns npos, and adding 1 wraps to 0, the start of
    // the log.
    const size_t lineStart = log.rfind('\n', at) + 1;
    // The line must begin with code 5000's field as the library formats it.
    EXPECT_EQ(log.compare(lineStart, FormatCodeField(5000).size(), FormatCodeField(5000)), 0) << log.substr(lineStart);
    EXPECT_EQ(log.find("DLL END"), std::string::npos);  // the log is not ended
    EXPECT_TRUE(Exists(PortFile()));                    // but the detach ran
}

}  // namespace
