// Port configuration file (defaults, reading rules, duplicate repair, the rewrite with backup),
// the debug switch file and the two debug log entry functions.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/core/inifile.h"
#include "qm48clinktest.h"
#include "support/childprocess.h"
#include "support/readfile.h"

using namespace qm48ctest;

namespace {

using support::ReadFile;

namespace fs = std::filesystem;

// Each test starts with the configuration directory present, with no config file, no backup and no
// debug file, and with the global records back at their defaults; Port(k) reaches straight into
// those globals, so a test's changes are what the next save writes.
class Qm48CPortConfigTest : public Qm48CLinkTest {
protected:
    std::string cfgPath;
    std::string debugPath;

    void SetUp() override
    {
        Qm48CLinkTest::SetUp();
        // Created up front so the tests can write files into it.
        fs::create_directories(root + "/SYSTEM/HARDWARECONFIGURATION");
        cfgPath = Qm48CConfigPath(Qm48CPortConfigFileName);
        debugPath = Qm48CConfigPath(Qm48CDebugFileName);
        fs::remove(cfgPath);
        fs::remove(cfgPath + ".BAK");
        fs::remove(debugPath);
        Defaults();
    }

    // What the library's attach does before it reads the file.
    static void Defaults()
    {
        // Zeroing first clears every field of every record; then each port config gets the
        // defaults for its index, and the count goes back to zero.
        std::memset(Qm48CRecords, 0, sizeof Qm48CRecords);
        for (int k = 0; k < MaxQm48C; ++k)
            SetDefaultPortConfig(k, Qm48CRecords[k].PortConfig);
        Qm48CCount = 0;
    }

    // Binary mode writes the CR LF and LF line ends exactly as the cases give them.
    static void WriteFile(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }

    static Qm48CPortConfig& Port(int k) { return Qm48CRecords[k].PortConfig; }
};

TEST_F(Qm48CPortConfigTest, WithoutAFileTheDefaultsStayAndSavingWritesAllFourSections)
{
    EXPECT_EQ(cfgPath, root + "/SYSTEM/HARDWARECONFIGURATION/Qm48C232ComPortCfg.Cfg");
    // With no file, the load leaves the defaults in place and the count at zero.
    LoadPortConfiguration();
    EXPECT_EQ(Qm48CCount, 0);
    for (int k = 0; k < MaxQm48C; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(Port(k).PortNum, k);  // COM1 .. COM4, as the receiver program's dialog shows them
        EXPECT_EQ(Port(k).BaudRate, 20);
        EXPECT_EQ(Port(k).UserDefBaudRate, 2500000);
        EXPECT_EQ(Port(k).FlowControl, 0);
        EXPECT_EQ(Port(k).DataBits, 3);
        EXPECT_EQ(Port(k).Parity, 0);
        EXPECT_EQ(Port(k).StopBits, 0);
        EXPECT_EQ(Port(k).MaxRxBufSize, 1);
        EXPECT_EQ(Port(k).MaxTxBufSize, 1024);
    }

    // The first save has no earlier file to back up, so no .BAK appears.
    SavePortConfiguration();
    EXPECT_FALSE(fs::exists(cfgPath + ".BAK"));
    const std::string text = ReadFile(cfgPath);
    // Sections use CR LF line ends, and all four are written even with a count of zero.
    EXPECT_NE(text.find("[Number of Cards]\r\nNumCards=0\r\n"), std::string::npos) << text;
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        // Card n sits on port index n-1, with an empty port name.
        const std::string section = "[PortConfig_Card_" + std::to_string(n) + "]\r\nPortNum=" + std::to_string(n - 1) +
                                    "\r\nPortName=\r\nBaudRate=20\r\nUserDefBaudRate=2500000\r\nFlowControl=0\r\n"
                                    "DataBits=3\r\nParity=0\r\nStopBits=0\r\nMaxRxBufSize=1\r\nMaxTxBufSize=1024\r\n";
        EXPECT_NE(text.find(section), std::string::npos) << text;
    }

    // The next load reads the written 1024 as 32; the next save keeps the previous file as .BAK.
    Defaults();
    LoadPortConfiguration();
    // MaxTxBufSize is clamped into 1 to 32 when read, so the 1024 the save wrote comes back as 32.
    EXPECT_EQ(Port(0).MaxTxBufSize, 32);
    Port(2).UserDefBaudRate = 57600;
    Qm48CCount = 3;
    SavePortConfiguration();
    // The .BAK holds the first save's text byte for byte.
    EXPECT_EQ(ReadFile(cfgPath + ".BAK"), text);
    Defaults();
    LoadPortConfiguration();
    EXPECT_EQ(Qm48CCount, 3);
    EXPECT_EQ(Port(2).UserDefBaudRate, 57600);
}

TEST_F(Qm48CPortConfigTest, ReadingRules)
{
    // result is the reader's return value, count what it must store in its out parameter, and
    // check an optional look at the configs afterwards.
    struct Case {
        const char* name;
        std::string file;
        bool result;
        int32_t count;
        std::function<void(const Qm48CPortConfig*)> check;
    };
    // A count outside 0 to 4 is clamped and the sections are still read; a count that is not a
    // whole number, or no count at all, makes the read fail without taking any section, so PortNum
    // keeps its default of 0.
    const Case cases[] = {
        {"count clamped above", "[Number of Cards]\r\nNumCards=7\r\n", true, 4, nullptr},
        {"count clamped below", "[Number of Cards]\r\nNumCards=-2\r\n", true, 0, nullptr},
        {"count not a number: nothing taken",
         "[Number of Cards]\r\nNumCards=2x\r\n[PortConfig_Card_1]\r\nPortNum=9\r\n", false, 0,
         [](const Qm48CPortConfig* c) { EXPECT_EQ(c[0].PortNum, 0); }},
        {"count missing: nothing taken", "[PortConfig_Card_1]\r\nPortNum=9\r\n", false, 0,
         [](const Qm48CPortConfig* c) { EXPECT_EQ(c[0].PortNum, 0); }},
        {"missing key keeps its value",
         "[Number of Cards]\r\nNumCards=2\r\n[PortConfig_Card_2]\r\nPortNum=11\r\nBaudRate=6\r\nStopBits=2\r\n",
         true, 2,
         [](const Qm48CPortConfig* c) {
             EXPECT_EQ(c[1].PortNum, 11);
             EXPECT_EQ(c[1].BaudRate, 6);
             EXPECT_EQ(c[1].StopBits, 2);
             EXPECT_EQ(c[1].UserDefBaudRate, 2500000);
             EXPECT_EQ(c[0].PortNum, 0);
         }},
        {"buffer sizes clamped into 1..32",
         "[Number of Cards]\r\nNumCards=1\r\n[PortConfig_Card_1]\r\nMaxRxBufSize=0\r\nMaxTxBufSize=1024\r\n"
         "[PortConfig_Card_4]\r\nMaxRxBufSize=32\r\nMaxTxBufSize=1\r\n",
         true, 1,
         [](const Qm48CPortConfig* c) {
             EXPECT_EQ(c[0].MaxRxBufSize, 1);
             EXPECT_EQ(c[0].MaxTxBufSize, 32);
             EXPECT_EQ(c[3].MaxRxBufSize, 32);
             EXPECT_EQ(c[3].MaxTxBufSize, 1);
         }},
        {"port name cut to 10 characters",
         "[Number of Cards]\r\nNumCards=1\r\n[PortConfig_Card_1]\r\nPortName=\\\\.\\COM12345678\r\n", true, 1,
         [](const Qm48CPortConfig* c) { EXPECT_STREQ(c[0].PortName, "\\\\.\\COM123"); }},
        {"LF line ends", "[Number of Cards]\nNumCards=1\n[PortConfig_Card_3]\nUserDefBaudRate=57600\n", true, 1,
         [](const Qm48CPortConfig* c) { EXPECT_EQ(c[2].UserDefBaudRate, 57600); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(cfgPath, c.file);
        // Fresh defaults for each case keep one case's values from leaking into the next.
        Qm48CPortConfig configs[MaxQm48C];
        for (int k = 0; k < MaxQm48C; ++k)
            SetDefaultPortConfig(k, configs[k]);
        // Starting at -1 shows that the reader writes the count on every path, the failing ones
        // included.
        int32_t count = -1;
        EXPECT_EQ(ReadPortConfigFile(cfgPath, count, configs), c.result);
        EXPECT_EQ(count, c.count);
        if (c.check)
            c.check(configs);
    }
    // With no file at all, the reader fails and sets the count to zero.
    fs::remove(cfgPath);
    int32_t count = -1;
    Qm48CPortConfig configs[MaxQm48C] = {};
    EXPECT_FALSE(ReadPortConfigFile(cfgPath, count, configs));
    EXPECT_EQ(count, 0);
}

TEST_F(Qm48CPortConfigTest, DuplicatePortsAreMovedApart)
{
    struct Case {
        const char* name;
        std::vector<int32_t> ports;
        int32_t count;
        std::vector<int32_t> expected;
    };
    // Worked through: with {5,5,6,7} and a count of 2, records 0 and 1 clash and the lower index 0
    // moves to 31, the highest port no record uses; with {31,31,30,7}, 31 and 30 are taken, so
    // record 0 gets 29; with three records on port 5, records 0 and 1 move to 31 and 30 and record
    // 2 keeps 5.
    const Case cases[] = {
        {"two on one port: the lower index moves", {5, 5, 6, 7}, 2, {31, 5, 6, 7}},
        {"the highest free index is taken", {31, 31, 30, 7}, 3, {29, 31, 30, 7}},
        {"three on one port all end apart", {5, 5, 5, 7}, 3, {31, 30, 5, 7}},
        {"four on one port", {9, 9, 9, 9}, 4, {31, 30, 29, 9}},
        {"records beyond the count are not looked at", {5, 5, 5, 5}, 1, {5, 5, 5, 5}},
        {"no duplicates", {4, 5, 6, 7}, 4, {4, 5, 6, 7}},
        {"out-of-range ports are left to the open", {40, 40, -1, 3}, 4, {40, 40, -1, 3}},
        {"count out of range", {5, 5, 6, 7}, 9, {31, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Records start zeroed, so only PortNum differs between cases.
        Qm48CRecord records[MaxQm48C] = {};
        for (int k = 0; k < MaxQm48C; ++k)
            records[k].PortConfig.PortNum = c.ports[k];
        // A count of 9 still repairs the clash of records 0 and 1, and ports outside 0 to 31 are
        // never moved.
        MakePortNumsUnique(records, c.count);
        std::vector<int32_t> got;
        for (const Qm48CRecord& r : records)
            got.push_back(r.PortConfig.PortNum);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(Qm48CPortConfigTest, LoadRepairsDuplicatesAndReportsImpossiblePorts)
{
    WriteFile(cfgPath,
              "[Number of Cards]\r\nNumCards=3\r\n[PortConfig_Card_1]\r\nPortNum=2\r\n"
              "[PortConfig_Card_2]\r\nPortNum=2\r\n"
              "[PortConfig_Card_3]\r\nPortNum=77\r\n");
    // The load moves index 0 off port 2 to some port in 0 to 31, keeps 77 as it is, and logs 77
    // with code 2.
    LoadPortConfiguration();
    EXPECT_EQ(Qm48CCount, 3);
    EXPECT_EQ(Port(1).PortNum, 2);
    EXPECT_NE(Port(0).PortNum, 2);
    EXPECT_GE(Port(0).PortNum, 0);
    EXPECT_LT(Port(0).PortNum, 32);
    EXPECT_EQ(Port(2).PortNum, 77);
    EXPECT_TRUE(Logged("PortConfig_Card_3 PortNum 77 is not a port index 0 to 31", 2));
}

TEST_F(Qm48CPortConfigTest, SavingRewritesEveryKeyAtOnce)
{
    // The existing file holds only PortNum and Parity in its single section.
    WriteFile(cfgPath, "[Number of Cards]\r\nNumCards=1\r\n[PortConfig_Card_1]\r\nPortNum=12\r\nParity=2\r\n");
    LoadPortConfiguration();
    ASSERT_EQ(Port(0).PortNum, 12);
    Port(0).Parity = 0;
    Port(3).UserDefBaudRate = 115200;
    std::snprintf(Port(3).PortName, sizeof Port(3).PortName, "%s", "\\\\.\\COM8");
    Qm48CCount = 4;
    SavePortConfiguration();
    const std::string text = ReadFile(cfgPath);
    // Keys already in the file change in place; the missing ones join their section.
    EXPECT_EQ(text.find("Parity=2"), std::string::npos);
    // Parity keeps its place right after PortNum and now holds the new value.
    EXPECT_NE(text.find("[PortConfig_Card_1]\r\nPortNum=12\r\nParity=0\r\n"), std::string::npos) << text;
    // Card 4 had no section, so it is written with all its keys in the usual order, the changed
    // name and baud rate among them.
    EXPECT_NE(text.find("[PortConfig_Card_4]\r\nPortNum=3\r\nPortName=\\\\.\\COM8\r\nBaudRate=20\r\n"
                        "UserDefBaudRate=115200"),
              std::string::npos)
        << text;
    // Only the file and its backup: no temporary file and no lock file is left behind.
    for (const auto& entry : fs::directory_iterator(fs::path(cfgPath).parent_path())) {
        const std::string name = entry.path().filename().string();
        // rfind at position 0 is a starts-with test, so only files named after the config file are
        // checked.
        if (name.rfind("Qm48C232ComPortCfg", 0) != 0)
            continue;
        EXPECT_TRUE(name == "Qm48C232ComPortCfg.Cfg" || name == "Qm48C232ComPortCfg.Cfg.BAK") << name;
    }
    Defaults();
    // A fresh load reads back the count, the parity and the port name that were saved.
    LoadPortConfiguration();
    EXPECT_EQ(Qm48CCount, 4);
    EXPECT_EQ(Port(0).Parity, 0);
    EXPECT_STREQ(Port(3).PortName, "\\\\.\\COM8");
}

// A second program with the library loaded: its own load, one change, its own save, in a child.
static void SaveInAnotherProcess(const std::function<void()>& change)
{
    // Flushing before fork keeps buffered output from being written once by each process.
    std::fflush(nullptr);
    const support::ChildProcess child(::fork());
    ASSERT_GE(child, 0);
    // The child does an attach of its own (defaults, load, the one change, save), and _exit then
    // ends it without running the exit handlers of gtest or the C library.
    if (child == 0) {
        for (int k = 0; k < MaxQm48C; ++k)
            SetDefaultPortConfig(k, Qm48CRecords[k].PortConfig);
        Qm48CCount = 0;
        LoadPortConfiguration();
        change();
        SavePortConfiguration();
        ::_exit(0);
    }
    int status = 0;
    // The parent waits for the child and requires a normal exit with status zero.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Qm48CPortConfigTest, ASaveKeepsWhatAnotherProgramChangedMeanwhile)
{
    WriteFile(cfgPath, "[Number of Cards]\r\nNumCards=2\r\n[PortConfig_Card_1]\r\nPortNum=4\r\n"
                       "[PortConfig_Card_2]\r\nPortNum=5\r\n");
    LoadPortConfiguration();  // this program
    SaveInAnotherProcess([] { Port(1).PortNum = 9; });
    auto stored = [&](const std::string& section, const char* key) {
        int32_t value = -1;
        EXPECT_TRUE(IniReadInt(cfgPath, section, key, value)) << section << " " << key;
        return value;
    };
    ASSERT_EQ(stored("PortConfig_Card_2", "PortNum"), 9);

    // This program saves (an export, then its unload) with its stale copy of downconverter 1.
    SavePortConfiguration();
    EXPECT_EQ(stored("PortConfig_Card_2", "PortNum"), 9);
    Port(0).UserDefBaudRate = 57600;
    // Card 1's changed baud rate is written, while the PortNum and the count that this program
    // left alone are not.
    SavePortConfiguration();
    EXPECT_EQ(stored("PortConfig_Card_2", "PortNum"), 9);
    EXPECT_EQ(stored("PortConfig_Card_1", "UserDefBaudRate"), 57600);
    EXPECT_EQ(stored("Number of Cards", "NumCards"), 2);

    // The other program's next change to a key this one also changed: the later save wins.
    SaveInAnotherProcess([] {
        Port(0).UserDefBaudRate = 115200;
        Qm48CCount = 1;
    });
    Port(0).UserDefBaudRate = 9600;
    // Both programs changed card 1's baud rate, so this later save's 9600 wins; the count, changed
    // only by the other program, stays at 1.
    SavePortConfiguration();
    EXPECT_EQ(stored("PortConfig_Card_1", "UserDefBaudRate"), 9600);
    EXPECT_EQ(stored("Number of Cards", "NumCards"), 1);

    // Keys the file lost are written again from this program's values, the others stay.
    WriteFile(cfgPath, "[Number of Cards]\r\nNumCards=3\r\n[PortConfig_Card_2]\r\nPortNum=12\r\n");
    // Keys the file still has keep their values (count 3, card 2 on port 12); keys it lost, such
    // as card 1's baud rate and every key of card 4, come back from this program's values.
    SavePortConfiguration();
    EXPECT_EQ(stored("Number of Cards", "NumCards"), 3);
    EXPECT_EQ(stored("PortConfig_Card_2", "PortNum"), 12);
    EXPECT_EQ(stored("PortConfig_Card_1", "UserDefBaudRate"), 9600);
    EXPECT_EQ(stored("PortConfig_Card_4", "MaxTxBufSize"), 1024);
    Defaults();
    LoadPortConfiguration();
    EXPECT_EQ(Port(1).PortNum, 12);
    // Card 4's section was written from the defaults, so it reloads on port index 3.
    EXPECT_EQ(Port(3).PortNum, 3);
}

TEST_F(Qm48CPortConfigTest, ABackupCutShortLeavesTheOlderBackupWhole)
{
    // The older backup is still open elsewhere: a copy written in place would change it there.
    const std::string older = "[Number of Cards]\r\nNumCards=1\r\n; the older backup\r\n";
    WriteFile(cfgPath + ".BAK", older);
    // Holding the old backup open shows whether the save replaces the .BAK with a new file or
    // writes into it: the held stream must still read the older text.
    std::ifstream heldOpen(cfgPath + ".BAK", std::ios::binary);
    WriteFile(cfgPath, "[Number of Cards]\r\nNumCards=2\r\n");
    LoadPortConfiguration();
    SavePortConfiguration();
    EXPECT_EQ(ReadFile(cfgPath + ".BAK"), "[Number of Cards]\r\nNumCards=2\r\n");
    std::stringstream held;
    held << heldOpen.rdbuf();
    EXPECT_EQ(held.str(), older);

    // A save whose writes fail part way (a full disk; a kill does the same): the backup of the
    // previous save stays as it was, and so does the file.
    const std::string backup = ReadFile(cfgPath + ".BAK");
    const std::string file = ReadFile(cfgPath);
    // The file is well over 20 bytes, so a 20-byte size limit cuts any rewrite of it short.
    ASSERT_GT(file.size(), 40u);
    std::fflush(nullptr);
    const support::ChildProcess child(::fork());
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ makes a write past the limit fail instead of killing the child, and
        // RLIMIT_FSIZE caps every file the child writes at 20 bytes.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{20, 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // A changed parity gives the save something to write.
        Port(2).Parity = 1;
        SavePortConfiguration();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Neither the backup nor the file changed, and no .tmp file is left beside them.
    EXPECT_EQ(ReadFile(cfgPath + ".BAK"), backup);
    EXPECT_EQ(ReadFile(cfgPath), file);
    for (const auto& entry : fs::directory_iterator(fs::path(cfgPath).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(Qm48CPortConfigTest, DebugSwitchFile)
{
    struct Case {
        const char* name;
        const char* file;   // null: no file
        bool procCalls;
        std::array<bool, 4> cards;
    };
    // The file's presence alone turns debugging on, even when the file is empty; only upper-case
    // YES counts as on, so in the last case Card 1=YES stays on, the lower-case yes of card 2 and
    // the NO of card 4 turn off, and card 3, which is absent, is on.
    const Case cases[] = {
        {"no file", nullptr, false, {true, true, true, true}},
        {"empty file", "", false, {true, true, true, true}},
        {"procedure calls on", "[KIND OF LOGGING]\r\nDebugProcCalls=YES\r\n", true, {true, true, true, true}},
        {"lower-case yes is off",
         "[KIND OF LOGGING]\r\nDebugProcCalls=yes\r\n[ENABLE QM48C NUMBER LOG ENTRIES]\r\nCard 2=yes\r\nCard 4=NO\r\n"
         "Card 1=YES\r\n",
         false, {true, false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLines();
        fs::remove(debugPath);
        if (c.file != nullptr)
            WriteFile(debugPath, c.file);
        // Each switch starts at the opposite of its expected value, so the checks prove that the
        // reader set it.
        Qm48CDebugProcCalls = !c.procCalls;
        for (bool& card : Qm48CDebugCard)
            card = false;
        ReadQm48CDebugFile(debugPath);
        EXPECT_EQ(Qm48CDebugEnabled, c.file != nullptr);
        EXPECT_EQ(Qm48CDebugProcCalls, c.procCalls);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(Qm48CDebugCard[k], c.cards[k]) << k;
        // The two banner lines carry code 0 and name the debug file to remove; they appear only
        // when the file exists.
        const bool banner = Logged("--------=============   DEBUG LOG ENTRIES ENABLED  ============--------", 0) &&
                            Logged("  Remove the file " + debugPath + " to get back to normal log entries", 0);
        EXPECT_EQ(banner, c.file != nullptr);
    }
}

TEST_F(Qm48CPortConfigTest, DebugEntriesFollowTheSwitches)
{
    Qm48CDebugEnabled = true;
    Qm48CDebugProcCalls = true;
    // The path is cut to its base name at / or \, card index 0 is shown as Card #1, and the entry
    // takes that index as its code.
    LogQm48CProcCall("/src/driver/core/qm48c232cardclass.cpp", 217, "qm48c232cardclass::ReadBlinkMode", 0, "");
    EXPECT_TRUE(
        Logged("[qm48c232cardclass.cpp:217 qm48c232cardclass::ReadBlinkMode()] --  Function for Card #1 : --", 0));
    // Index -1 stands for the main board and is logged with code -1.
    LogQm48CProcCall("a\\b\\main.cpp", 5, "Start", -1, "go");
    EXPECT_TRUE(Logged("[main.cpp:5 Start()] --  Function for Main Board : go--", -1));

    ClearLines();
    // With card index 2 switched off, indices 4 and 7 out of range and the wanted flag false, none
    // of these five calls logs anything.
    Qm48CDebugCard[2] = false;
    LogQm48CProcCall("x.cpp", 1, "F", 2, "off");
    LogQm48CProcCall("x.cpp", 1, "F", 4, "out of range");
    LogQm48CCardEntry(2, true, "card 3 off");
    LogQm48CCardEntry(7, true, "no such card");
    LogQm48CCardEntry(1, false, "not wanted");
    EXPECT_TRUE(Lines().empty());
    // Card index 1 is switched on and wanted, so its text is logged with code 1.
    LogQm48CCardEntry(1, true, "card 2 bytes");
    EXPECT_TRUE(Logged("card 2 bytes", 1));

    ClearLines();
    // With both switches off, neither function logs, not even for the main board or for a card
    // that is still switched on.
    Qm48CDebugProcCalls = false;
    Qm48CDebugEnabled = false;
    LogQm48CProcCall("x.cpp", 1, "F", -1, "main");
    LogQm48CCardEntry(1, true, "card 2 bytes");
    EXPECT_TRUE(Lines().empty());
}

}  // namespace
