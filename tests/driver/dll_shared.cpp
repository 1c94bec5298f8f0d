// The built Qm48P3_Dll.so itself: its dynamic symbol table (exactly the 53 listed exports, no
// C++ symbol, nothing that registers static destructors), and loads in child processes: all 53
// names resolve, dlclose and process exit both run the detach, the library keeps its own log and
// globals beside a host that links the same common code, a load without any folder or hardware
// succeeds, and the board data through the library equals what the core builds, byte for byte.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/core/inifile.h"
#include "common/core/moxerrorlog.h"
#include "driver/core/cardtiming.h"
#include "driver/core/libglobals.h"
#include "driver/core/moxplxgendriverunit.h"
#include "driver/core/qm48class.h"
#include "platform/namedmutex.h"
#include "receiver/qm48api.h"
#include "sim/modelconfig.h"
#include "sim/modelpcibackend.h"
#include "dllchild.h"
#include "support/testenv.h"
#include "support/readfile.h"

namespace {

std::string SoPath() { return testenv::BinDir() + "/Qm48P3_Dll.so"; }

using support::ReadFile;

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------- the ELF file

struct DynamicSymbols {
    std::set<std::string> defined;    // global or weak, with a section
    std::set<std::string> undefined;  // imported
    bool anyUnique = false;           // STB_GNU_UNIQUE keeps a library loaded after dlclose
    size_t initEntries = 0;           // .init_array entries
    bool ok = false;
};

DynamicSymbols ReadDynamicSymbols(const std::string& path)
{
    DynamicSymbols out;
    const std::string image = ReadFile(path);
    if (image.size() < sizeof(Elf64_Ehdr))
        return out;
    const auto* data = reinterpret_cast<const unsigned char*>(image.data());
    Elf64_Ehdr eh;
    std::memcpy(&eh, data, sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shoff + uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > image.size())
        return out;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), data + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
    auto inFile = [&](uint64_t offset, uint64_t size) { return offset <= image.size() && size <= image.size() - offset; };
    const Elf64_Shdr& names = sections.at(eh.e_shstrndx);
    for (const Elf64_Shdr& s : sections) {
        if (inFile(names.sh_offset, names.sh_size) && s.sh_name < names.sh_size &&
            std::strcmp(image.c_str() + names.sh_offset + s.sh_name, ".init_array") == 0)
            out.initEntries = s.sh_size / sizeof(Elf64_Addr);
        if (s.sh_type != SHT_DYNSYM || s.sh_entsize != sizeof(Elf64_Sym) || !inFile(s.sh_offset, s.sh_size))
            continue;
        const Elf64_Shdr& strings = sections.at(s.sh_link);
        if (!inFile(strings.sh_offset, strings.sh_size))
            return out;
        for (uint64_t i = 1; i < s.sh_size / sizeof(Elf64_Sym); ++i) {
            Elf64_Sym sym;
            std::memcpy(&sym, data + s.sh_offset + i * sizeof sym, sizeof sym);
            if (sym.st_name >= strings.sh_size)
                return out;
            const std::string name(image.c_str() + strings.sh_offset + sym.st_name);
            const unsigned bind = ELF64_ST_BIND(sym.st_info);
            if (bind == STB_GNU_UNIQUE)
                out.anyUnique = true;
            if (sym.st_shndx == SHN_UNDEF)
                out.undefined.insert(name);
            else if (bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE)
                out.defined.insert(name);
        }
        out.ok = true;
    }
    return out;
}

TEST(DllSharedObject, ExportsExactlyTheListedFunctionsAndNoCppSymbol)
{
    const DynamicSymbols symbols = ReadDynamicSymbols(SoPath());
    ASSERT_TRUE(symbols.ok) << SoPath();
    const std::set<std::string> listed(Qm48ApiExportNames.begin(), Qm48ApiExportNames.end());
    ASSERT_EQ(listed.size(), 53u);
    EXPECT_EQ(symbols.defined, listed);
    for (const std::string& name : symbols.defined)
        EXPECT_NE(name.rfind("_Z", 0), 0u) << name;
    EXPECT_FALSE(symbols.anyUnique);
}

TEST(DllSharedObject, RegistersNoStaticDestructorsAndRunsOnlyItsOwnConstructor)
{
    const DynamicSymbols symbols = ReadDynamicSymbols(SoPath());
    ASSERT_TRUE(symbols.ok);
    // A static destructor or a function-local static with one registers through these.
    EXPECT_EQ(symbols.undefined.count("__cxa_atexit"), 0u);
    EXPECT_EQ(symbols.undefined.count("atexit"), 0u);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The toolchain's frame_dummy and the attach: no dynamic initialiser of any global.
    EXPECT_LE(symbols.initEntries, 2u);
#endif
}

// ---------------------------------------------------------------- loads in child processes

using dllchild::Check;
using dllchild::Child;
using dllchild::RunChild;
using dllchild::Say;

std::string MakeRoot(const std::string& name, bool folders)
{
    const std::string root = testenv::Root() + "/" + name;
    ::mkdir(root.c_str(), 0755);
    if (folders) {
        ::mkdir((root + "/SYSTEM").c_str(), 0755);
        ::mkdir((root + "/SYSTEM/ERLOGS").c_str(), 0755);
        ::mkdir((root + "/SYSTEM/HARDWARECONFIGURATION").c_str(), 0755);
    }
    return root;
}

void Simulate(const std::string& root, int cards)
{
    std::ofstream(root + "/SYSTEM/HARDWARECONFIGURATION/Qm48P3_DLL.SIM", std::ios::binary)
        << "[SIMULATED STREAM INFO]\r\nNumSimulatedCards=" << cards << "\r\n";
}

// The library's entry points, bound by name as the programs bind them.
struct Api {
    void* handle = nullptr;
    void* slots[Qm48ApiExportCount] = {};
    int resolved = 0;

    bool Open()
    {
        handle = ::dlopen(SoPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            Say(std::string("FAIL dlopen ") + ::dlerror());
            return false;
        }
        for (int i = 0; i < Qm48ApiExportCount; ++i) {
            slots[i] = ::dlsym(handle, Qm48ApiExportNames[static_cast<size_t>(i)]);
            resolved += slots[i] != nullptr ? 1 : 0;
        }
        return true;
    }
    template <typename Fn>
    Fn Get(int slot) const
    {
        return reinterpret_cast<Fn>(slots[slot]);
    }
};

#define API(api, Name) (api).Get<Qm48Api##Name##Fn>(Qm48ApiSlot::Name)

// The sanitizer build keeps the library mapped after dlclose (driver/CMakeLists.txt), so its
// detach runs only at a normal process exit, which the test children do not take.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool DetachAtDlclose = false;
#else
constexpr bool DetachAtDlclose = true;
#endif

TEST(DllSharedObject, DlcloseRunsTheDetachAndUnloadsTheLibrary)
{
    if (!DetachAtDlclose)
        GTEST_SKIP() << "the sanitizer build links the library -z nodelete (see driver/CMakeLists.txt)";
    const std::string root = MakeRoot("dlclose", true);
    Simulate(root, 3);
    const Child child = RunChild(root, [] {
        Api api;
        if (!api.Open())
            return 1;
        Check(api.resolved == Qm48ApiExportCount, "resolved " + std::to_string(api.resolved));
        Check(API(api, CountCards)() == 3, "three simulated cards");
        bool simulated = false;
        Check(API(api, GetSimulateMode)(&simulated) && simulated, "simulation mode");
        Check(::dlclose(api.handle) == 0, "dlclose");
        Check(::dlopen(SoPath().c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr, "library still mapped after dlclose");
        Check(ReadFile("SYSTEM/ERLOGS/Qm48P3_DLL.Log").find("DLL END") != std::string::npos, "end banner at dlclose");
        Check(Exists("SYSTEM/HARDWARECONFIGURATION/Qm48C232ComPortCfg.Cfg"), "port file at dlclose");
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
    EXPECT_FALSE(child.Failed()) << child.report;
}

TEST(DllSharedObject, ProcessExitWithTheLibraryLoadedRunsTheDetach)
{
    const std::string root = MakeRoot("exit", true);
    Simulate(root, 2);
    const Child child = RunChild(root, [] {
        Api api;
        if (!api.Open())
            return 1;
        Check(API(api, CountCards)() == 2, "two simulated cards");
        std::exit(0);  // the library stays loaded: its destructor function runs at exit
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
    EXPECT_FALSE(child.Failed()) << child.report;
    const std::string log = ReadFile(root + "/SYSTEM/ERLOGS/Qm48P3_DLL.Log");
    EXPECT_NE(log.find("DLL START"), std::string::npos);
    EXPECT_NE(log.find("DLL END"), std::string::npos) << log;
    EXPECT_TRUE(Exists(root + "/SYSTEM/HARDWARECONFIGURATION/Qm48C232ComPortCfg.Cfg"));
}

TEST(DllSharedObject, HostAndLibraryKeepTheirOwnLogsAndGlobals)
{
    const std::string root = MakeRoot("host", true);
    Simulate(root, 3);
    const Child child = RunChild(root, [] {
        StartLogging(false, "9.99", nullptr, "HostProgram", "\\SYSTEM\\ERLOGS\\", "HostProgram");
        LogInfo("HOST LINE ONE", 1, false);
        Api api;
        if (!api.Open())
            return 1;
        LogInfo("HOST LINE TWO", 2, false);
        Check(API(api, CountCards)() == 3, "library's cards");
        Check(CardObjectCount == 0, "the host's own card table untouched");
        Check(!SimulationMode, "the host's own simulation flag untouched");
        Check(ErrorLog != nullptr, "host log alive");
        ::dlclose(api.handle);
        LogInfo("HOST LINE THREE", 3, false);  // the library's log end left the host's log alone
        EndLogging(false);
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
    EXPECT_FALSE(child.Failed()) << child.report;
    const std::string host = ReadFile(root + "/SYSTEM/ERLOGS/HostProgram.Log");
    const std::string library = ReadFile(root + "/SYSTEM/ERLOGS/Qm48P3_DLL.Log");
    for (const char* line : {"PROGRAM START", "HOST LINE ONE", "HOST LINE TWO", "HOST LINE THREE", "PROGRAM END"})
        EXPECT_NE(host.find(line), std::string::npos) << line << "\n" << host;
    EXPECT_EQ(host.find("DLL START"), std::string::npos);
    EXPECT_EQ(host.find("SIMULATION MODE"), std::string::npos);
    EXPECT_NE(library.find("DLL START"), std::string::npos);
    EXPECT_NE(library.find("SIMULATION MODE"), std::string::npos);
    if (DetachAtDlclose) {
        EXPECT_NE(library.find("DLL END"), std::string::npos);
    }
    EXPECT_EQ(library.find("HOST LINE"), std::string::npos);
}

// A peer that repeats one setting makes the library apply the radio's whole setup again and
// again: the library's own log writes the first lines of each kind of a minute and counts the
// rest, and the counts (written at the latest when the library ends) miss none.
TEST(DllSharedObject, RepeatedWholeSetupsAreCountedInTheLibrarysLogNotWritten)
{
    const std::string root = MakeRoot("repeats", true);
    Simulate(root, 4);
    constexpr int kCalls = 3000;
    const std::string logPath = root + "/SYSTEM/ERLOGS/Qm48P3_DLL.Log";
    const std::string kind = "Agc User Slope Mode is NO";
    // Lines of the kind for radio 0 (code 0): written whole, and counted in repeat lines (the
    // line a count is written on, and the others it names).
    auto tally = [&kind](const std::string& log, int64_t& whole, int64_t& counted) {
        whole = counted = 0;
        std::istringstream in(log);
        const std::regex repeat(R"( \[repeated (\d+) more times within 60 s\]\r?$)");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("000000  ", 0) != 0 || line.find("  " + kind) == std::string::npos)
                continue;
            std::smatch m;
            if (std::regex_search(line, m, repeat))
                counted += 1 + std::stoll(m[1]);
            else
                ++whole;
        }
    };
    int64_t startWhole = 0;
    size_t startSize = 0;
    const Child child = RunChild(root, [&] {
        Api api;
        if (!api.Open())
            return 1;
        const std::string atStart = ReadFile("SYSTEM/ERLOGS/Qm48P3_DLL.Log");
        Check(atStart.find(" more times within ") == std::string::npos, "a start-up writes every line whole");
        int64_t whole = 0;
        int64_t counted = 0;
        tally(atStart, whole, counted);
        Say("START " + std::to_string(whole) + " " + std::to_string(atStart.size()));
        RadioSetupRecord setup{};
        for (int i = 0; i < kCalls; ++i) {
            setup.AmLoPassFilterSelected = i % 32;
            API(api, SetupQm48)(1, 0, &setup);
        }
        std::exit(0);   // the detach at exit ends the log, in the sanitizer build as well
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
    EXPECT_FALSE(child.Failed()) << child.report;
    std::istringstream report(child.report.substr(child.report.find("START ") + 6));
    report >> startWhole >> startSize;
    ASSERT_GT(startSize, 0U) << child.report;
    const std::string log = ReadFile(logPath);
    int64_t whole = 0;
    int64_t counted = 0;
    tally(log, whole, counted);
    EXPECT_GE(counted, kCalls / 2);   // 64 lines of a kind a minute are written, a slow run may take two
    EXPECT_EQ(whole + counted, startWhole + kCalls);
    // Each whole setup writes about 400 bytes: all of them would add over a megabyte.
    EXPECT_LT(log.size() - startSize, 100'000U);
    EXPECT_NE(log.find("DLL END"), std::string::npos);
}

TEST(DllSharedObject, LoadsWithoutFoldersFilesOrCards)
{
    const std::string root = MakeRoot("bare", false);
    const Child child = RunChild(root, [] {
        Api api;
        if (!api.Open())
            return 1;
        Check(API(api, CountCards)() == 0, "no cards");
        int32_t model = 7;
        RadioCapabilityRecord cap;
        int32_t i[3] = {7, 7, 7};
        Check(!API(api, GetBoardInfo)(0, 0, &model, &i[0], &i[1], &i[2], &cap), "no board info");
        Check(model == 7, "model unwritten");
        ::dlclose(api.handle);
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
    EXPECT_FALSE(child.Failed()) << child.report;
    // Without the log folder the log sits in the current folder under the library's name.
    EXPECT_NE(ReadFile(root + "/Qm48P3_DLL.Log").find(DetachAtDlclose ? "DLL END" : "DLL START"),
              std::string::npos);
}

// The library's one box (a board found in DOS mode) goes through the library's own back end:
// without a QApplication it is logged and written to stderr; with QM48_NO_BOXES=1 it is only
// logged. Either way nothing waits for an operator.
TEST(DllSharedObject, BoxesWithoutAQtApplicationAreLoggedNotShown)
{
    struct Case {
        const char* name;
        bool boxesOff;
        const char* logged;
    };
    const Case cases[] = {
        {"boxes-off", true, "MESSAGE BOX NOT SHOWN [ERROR] Found a card in DOS mode"},
        {"no-qt", false, "MESSAGE BOX [ERROR] Found a card in DOS mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = MakeRoot(c.name, true);
        const std::string cfg = sim::ModelConfigPathForRoot(root);
        ASSERT_TRUE(sim::CreateDefaultModelConfig(cfg));
        ASSERT_TRUE(IniWriteString(cfg, sim::ModelBoardSection(0), "EepromMode", "DOS"));
        const bool boxesOff = c.boxesOff;
        const Child child = RunChild(root, [boxesOff] {
            if (!boxesOff) {
                ::unsetenv("QM48_NO_BOXES");
                // No sound device for the alarm that comes with the box.
                std::ofstream("no-sound.conf") << "";
                ::setenv("ALSA_CONFIG_PATH", "no-sound.conf", 1);
            }
            std::FILE* err = std::freopen("stderr.txt", "w", stderr);
            Check(err != nullptr, "stderr redirected");
            Api api;
            if (!api.Open())
                return 1;
            ::dlclose(api.handle);
            std::fflush(stderr);
            return 0;
        });
        EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
        EXPECT_FALSE(child.Failed()) << child.report;
        const std::string log = ReadFile(root + "/SYSTEM/ERLOGS/Qm48P3_DLL.Log");
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        const std::string err = ReadFile(root + "/stderr.txt");
        EXPECT_EQ(err.find("ERROR: Found a card in DOS mode") != std::string::npos, !c.boxesOff) << err;
    }
}

// An exception inside an export (here the allocation for a DSP image in a process whose address
// space is nearly used up) never reaches the caller: the library logs, detaches and aborts. The
// host's own terminate handler stays installed throughout.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void HostTerminate() { std::_Exit(42); }

// The process's address space limited to what it maps now plus `more` bytes.
bool LimitAddressSpaceToCurrentPlus(int64_t more)
{
    std::ifstream statm("/proc/self/statm");
    int64_t pages = 0;
    if (!(statm >> pages))
        return false;
    const rlim_t limit = static_cast<rlim_t>(pages * ::sysconf(_SC_PAGESIZE) + more);
    const rlimit r{limit, limit};
    return ::setrlimit(RLIMIT_AS, &r) == 0;
}

TEST(DllSharedObject, ExceptionInsideAnExportEndsThroughTheAbnormalPath)
{
    const std::string root = MakeRoot("exception", true);
    ASSERT_TRUE(sim::CreateDefaultModelConfig(sim::ModelConfigPathForRoot(root)));
    const Child child = RunChild(root, [] {
        std::set_terminate(&HostTerminate);
        Api api;
        if (!api.Open())
            return 1;
        Check(std::get_terminate() == &HostTerminate, "host terminate handler replaced");
        const int fd = ::open("big.dsp", O_CREAT | O_WRONLY | O_TRUNC, 0644);
        Check(fd >= 0 && ::ftruncate(fd, int64_t(12) << 20) == 0, "sparse image");
        ::close(fd);
        // Room for a few more megabytes of address space, not for the 12 MB image.
        Check(LimitAddressSpaceToCurrentPlus(int64_t(4) << 20), "address space limit");
        Say("calling");
        API(api, FlashCardDspFile)(0, "big.dsp");
        Say("FAIL returned from the export");
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status << "\n" << child.report;
    EXPECT_EQ(WTERMSIG(child.status), SIGABRT);
    EXPECT_NE(child.report.find("calling"), std::string::npos);
    EXPECT_FALSE(child.Failed()) << child.report;
    const std::string log = ReadFile(root + "/SYSTEM/ERLOGS/Qm48P3_DLL.Log");
    EXPECT_NE(log.find("Abnormal DLL Termination"), std::string::npos) << log;
    EXPECT_EQ(log.find("DLL END"), std::string::npos);
    EXPECT_TRUE(Exists(root + "/SYSTEM/HARDWARECONFIGURATION/Qm48C232ComPortCfg.Cfg"));  // the detach ran
}
#endif

// The capability records the library hands out equal those the core builds for the same card.
void CompareWithCoreCards(const Api& api, bool simulated)
{
    const int32_t cards = API(api, CountCards)();
    Check(cards >= 2, "cards " + std::to_string(cards));
    CardTiming fast;
    fast.BusyPollSleepUs = 20;
    fast.StepSleepUs = 0;
    fast.AmFilterSleepUs = 0;
    CardTimes = fast;
    SimulationMode = simulated;
    sim::ModelPciBackend* backend = nullptr;
    if (!simulated) {
        backend = new sim::ModelPciBackend(sim::ModelConfigPathForRoot("."));
        SetPciBackend(backend);
        Check(P9080_CountCards(0x10B5, 0x9056, 0x0273B00B, MaxCards, CensusRecords) == cards, "host census");
    }
    for (int32_t c = 0; c < 2; ++c) {
        qm48class core(c, simulated ? static_cast<uint8_t>(c) : static_cast<uint8_t>(CensusRecords[c].Slot));
        for (int32_t r = 0; r < 2; ++r) {
            int32_t model = -1, radios = -1, extRef = -1, portConfig = -1;
            RadioCapabilityRecord cap;
            std::memset(&cap, 0x5A, sizeof cap);
            const bool ok = API(api, GetBoardInfo)(c, r, &model, &radios, &extRef, &portConfig, &cap);
            const std::string where = " card " + std::to_string(c) + " radio " + std::to_string(r);
            Check(ok, "GetBoardInfo" + where);
            Check(std::memcmp(&cap, &core.Card.Capability[r], sizeof cap) == 0, "capability bytes" + where);
            Check(radios == core.Card.NumRadios && extRef == core.Card.ExtRefInMHz, "board fields" + where);
        }
        int32_t monthDay = 0, year = 0, high = 0, low = 0;
        bool flash = false;
        Check(API(api, GetAgcDspSerFlashMod)(c, &monthDay, &year, &high, &low, &flash), "flash mod");
        Check(monthDay == core.Card.DspMonthDay && year == core.Card.DspYear && high == core.Card.SerialHigh &&
                  low == core.Card.SerialLow && flash == core.Card.HasDspFlash,
              "DSP date and serial card " + std::to_string(c));
    }
    SetPciBackend(nullptr);
    delete backend;
}

TEST(DllSharedObject, ModelCardsThroughTheLibraryMatchTheCore)
{
    const std::string root = MakeRoot("model", true);
    ASSERT_TRUE(sim::CreateDefaultModelConfig(sim::ModelConfigPathForRoot(root)));
    const Child child = RunChild(root, [] {
        Api api;
        if (!api.Open())
            return 1;
        Check(API(api, CountCards)() == 4, "four model boards");
        Check(API(api, CountActualPciCards)() == 4, "four boards counted");
        bool simulated = true;
        Check(!API(api, GetSimulateMode)(&simulated) && !simulated, "real cards");
        // A status poll of one stream.
        uint16_t raw = 0;
        double dbm = 0, am = 0;
        bool ref = false, lo1 = false, lo2 = false;
        int32_t hz = -1;
        Check(API(api, GetStrength)(0, 1, &raw, &dbm), "GetStrength");
        Check(API(api, GetPllLock)(0, 1, &ref, &lo1, &lo2), "GetPllLock");
        Check(API(api, GetAmIndexValue)(0, 1, &am), "GetAmIndexValue");
        Check(API(api, GetAmFrequency)(0, 1, &hz) && hz >= 0, "GetAmFrequency");
        // A failed check through the real boundary writes nothing.
        raw = 0xBEEF;
        dbm = 12.5;
        Check(!API(api, GetStrength)(3, 2, &raw, &dbm) && raw == 0xBEEF && dbm == 12.5, "bad radio untouched");
        Check(API(api, SetupQm48Freq)(1, 0, 2300.0), "tuning");
        CompareWithCoreCards(api, false);
        ::dlclose(api.handle);
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
    EXPECT_FALSE(child.Failed()) << child.report;
}

// Another program holds card 0's command lock for 2 s while this one loads the library (a long
// DSP transfer, a BUSY wait that runs out): the open waits for it, and the card comes up whole.
TEST(DllSharedObject, ACardHeldByAnotherProgramDuringTheLoadOpensWhole)
{
    using Clock = std::chrono::steady_clock;
    const std::string root = MakeRoot("heldcard", true);
    ASSERT_TRUE(sim::CreateDefaultModelConfig(sim::ModelConfigPathForRoot(root)));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::fflush(nullptr);
    const support::ChildProcess holder(::fork());
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(fds[0]);
        platform::NamedMutex lock(CardCommandMutexName(0));
        const bool held = lock.Lock(5000) == platform::WaitResult::Obtained;
        const int64_t at = Clock::now().time_since_epoch().count();
        (void)!::write(fds[1], &at, sizeof at);
        if (!held)
            _exit(1);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const int64_t released = Clock::now().time_since_epoch().count();
        lock.Unlock();
        (void)!::write(fds[1], &released, sizeof released);
        _exit(0);
    }
    ::close(fds[1]);
    int64_t heldAt = 0;
    ASSERT_EQ(::read(fds[0], &heldAt, sizeof heldAt), static_cast<ssize_t>(sizeof heldAt));

    const Clock::time_point loadStart = Clock::now();
    const Child child = RunChild(root, [] {
        Api api;
        if (!api.Open())
            return 1;
        Check(API(api, CountCards)() == 4, "four model boards");
        int32_t model = -1, radios = -1, extRef = -1, portConfig = -1;
        RadioCapabilityRecord cap;
        Check(API(api, GetBoardInfo)(0, 0, &model, &radios, &extRef, &portConfig, &cap), "card 0 valid");
        Check(radios == 2, "card 0 radios " + std::to_string(radios));
        uint16_t raw = 0;
        double dbm = 0;
        Check(API(api, GetStrength)(0, 1, &raw, &dbm), "card 0 radio 1 polled");
        ::dlclose(api.handle);
        return 0;
    });
    int64_t releasedAt = 0;
    EXPECT_EQ(::read(fds[0], &releasedAt, sizeof releasedAt), static_cast<ssize_t>(sizeof releasedAt));
    ::close(fds[0]);
    int status = -1;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the holder never had the lock";
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
    EXPECT_FALSE(child.Failed()) << child.report;
    const std::string log = ReadFile(root + "/SYSTEM/ERLOGS/Qm48P3_DLL.Log");
    EXPECT_NE(log.find("Got the PCI driver for Qm48 card"), std::string::npos) << log;
    EXPECT_EQ(log.find("not opened"), std::string::npos) << log;
    EXPECT_EQ(log.find("COULDN'T GET A COMMAND LOCK"), std::string::npos) << log;

    const auto ms = [](int64_t ticks) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(ticks)).count();
    };
    const int64_t start = loadStart.time_since_epoch().count();
    std::printf("lock held %lld ms by the other process, %lld ms of it during the load; load and checks %lld ms\n",
                static_cast<long long>(ms(releasedAt - heldAt)), static_cast<long long>(ms(releasedAt - start)),
                static_cast<long long>(ms((Clock::now() - loadStart).count())));
}

// The library names the PCI back end it chose in one log line, with the model's file, so a run
// on the model is never taken for one on real cards.
TEST(DllSharedObject, LogsTheChosenPciBackendOnce)
{
    const std::string modelRoot = MakeRoot("backendmodel", true);
    ASSERT_TRUE(sim::CreateDefaultModelConfig(sim::ModelConfigPathForRoot(modelRoot)));
    const std::string bareRoot = MakeRoot("backendsysfs", true);
    for (const std::string& root : {modelRoot, bareRoot}) {
        const Child child = RunChild(root, [] {
            ::unsetenv("QM48_MODEL_CFG");
            Api api;
            if (!api.Open())
                return 1;
            API(api, CountCards)();
            ::dlclose(api.handle);
            return 0;
        });
        EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
        EXPECT_FALSE(child.Failed()) << child.report;
    }
    auto count = [](const std::string& all, const std::string& text) {
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    };
    const std::string model = ReadFile(modelRoot + "/SYSTEM/ERLOGS/Qm48P3_DLL.Log");
    EXPECT_EQ(count(model, "PCI back end:"), 1u) << model;
    const size_t line = model.find("PCI back end: card model, file ");
    ASSERT_NE(line, std::string::npos) << model;
    const std::string rest = model.substr(line, model.find('\r', line) - line);
    EXPECT_NE(rest.find("/SYSTEM/HARDWARECONFIGURATION/Qm48P3_Model.cfg"), std::string::npos) << rest;
    const std::string bare = ReadFile(bareRoot + "/SYSTEM/ERLOGS/Qm48P3_DLL.Log");
    EXPECT_EQ(count(bare, "PCI back end:"), 1u) << bare;
    EXPECT_NE(bare.find("PCI back end: sysfs, /sys/bus/pci/devices"), std::string::npos) << bare;
}

TEST(DllSharedObject, SimulatedCardsThroughTheLibraryMatchTheCore)
{
    const std::string root = MakeRoot("simulated", true);
    Simulate(root, 2);
    const Child child = RunChild(root, [] {
        Api api;
        if (!api.Open())
            return 1;
        CompareWithCoreCards(api, true);
        ::dlclose(api.handle);
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
    EXPECT_FALSE(child.Failed()) << child.report;
}

}  // namespace
