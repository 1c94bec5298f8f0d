// The termination signals: each one marks the process as ending where the driver library can
// read it by name (Qm48HostProgramEnding, exported from every program), and reaches the
// program's callback from the event loop. Signals are raised in a child of the test (a death
// test), since the mark is the process's for good.
#include "common/gui/terminationsignals.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/core/moxerrorlog.h"
#include "platform/namedmutex.h"
#include "platform/process.h"
#include "support/pump.h"
#include "support/qtapp.h"
#include "support/childprocess.h"
#include "support/readfile.h"
#include "support/runningcopy.h"
#include "support/testenv.h"
#include "support/waitfor.h"

namespace {

constexpr const char* QueryName = "Qm48HostProgramEnding";

// One symbol of an ELF file's dynamic table, the one dlsym searches.
struct DynamicSymbol {
    std::string name;
    bool defined;
    int bind;
    int type;
};

// The dynamic symbols of the ELF file at path; false when it is no ELF file.
bool ReadDynamicSymbols(const std::string& path, std::vector<DynamicSymbol>& out)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0)
        return false;
    Elf64_Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    const auto section = [&](size_t i) {
        Elf64_Shdr s{};
        const size_t at = header.e_shoff + i * header.e_shentsize;
        if (at + sizeof s <= file.size())
            std::memcpy(&s, file.data() + at, sizeof s);
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM)
            continue;
        const Elf64_Shdr strings = section(symbols.sh_link);
        for (size_t at = symbols.sh_offset; at + sizeof(Elf64_Sym) <= symbols.sh_offset + symbols.sh_size &&
                                            at + sizeof(Elf64_Sym) <= file.size();
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + at, sizeof sym);
            const size_t nameAt = strings.sh_offset + sym.st_name;
            if (nameAt >= file.size())
                continue;
            out.push_back({std::string(file.data() + nameAt, strnlen(file.data() + nameAt, file.size() - nameAt)),
                           sym.st_shndx != SHN_UNDEF, ELF64_ST_BIND(sym.st_info), ELF64_ST_TYPE(sym.st_info)});
        }
    }
    return true;
}

// Whether the ELF file at path has name as a defined global function in its dynamic symbol table.
bool ExportsFunction(const std::string& path, const char* name, std::string& why)
{
    std::vector<DynamicSymbol> symbols;
    if (!ReadDynamicSymbols(path, symbols)) {
        why = path + " is no ELF file";
        return false;
    }
    for (const DynamicSymbol& sym : symbols) {
        if (sym.name != name)
            continue;
        if (!sym.defined || sym.bind != STB_GLOBAL || sym.type != STT_FUNC) {
            why = std::string(name) + " is in " + path + "'s dynamic symbols, but not as a defined global function";
            return false;
        }
        return true;
    }
    why = std::string(name) + " is not in " + path + "'s dynamic symbols";
    return false;
}

// The names the ELF file at path exports: defined symbols of its dynamic table that the dynamic
// linker can bind to (global, weak or unique).
std::vector<std::string> ExportedNames(const std::string& path)
{
    std::vector<DynamicSymbol> symbols;
    if (!ReadDynamicSymbols(path, symbols))
        return {"(no ELF file)"};
    std::vector<std::string> names;
    for (const DynamicSymbol& sym : symbols)
        if (sym.defined && (sym.bind == STB_GLOBAL || sym.bind == STB_WEAK || sym.bind == STB_GNU_UNIQUE))
            names.push_back(sym.name);
    std::sort(names.begin(), names.end());
    return names;
}

// The driver library finds the host functions by name; nothing else of a program is for others
// to bind to (the standard library's template code it holds would be).
TEST(TerminationSignals, TheFlasherAndTheTestClientExportOnlyTheHostFunctions)
{
    EXPECT_EQ(ExportedNames(testenv::BinDir() + "/Qm48V3_DspFlasher"),
              (std::vector<std::string>{"Qm48HostCardNotOpened", "Qm48HostProgramEnding"}));
    EXPECT_EQ(ExportedNames(testenv::BinDir() + "/TestQm48TcpClient"),
              (std::vector<std::string>{"Qm48HostProgramEnding"}));
}

TEST(TerminationSignals, EveryProgramExportsTheEndingQueryForTheLibrary)
{
    for (const char* program : {"Qm48V3", "Qm48V3_DspFlasher", "TestQm48TcpClient"}) {
        std::string why;
        EXPECT_TRUE(ExportsFunction(testenv::BinDir() + "/" + program, QueryName, why)) << why;
    }
    // The library must find the program's answer, never a copy of its own.
    std::string why;
    EXPECT_FALSE(ExportsFunction(testenv::BinDir() + "/Qm48P3_Dll.so", QueryName, why));
}

// Runs in the child: the query as the library finds it, before and after the signal, and the
// callback. Returns 0, or says on stderr what went wrong.
int RaiseAndWatch(int signal)
{
    support::TestApplication();
    using Query = int (*)();
    const auto query = reinterpret_cast<Query>(::dlsym(RTLD_DEFAULT, QueryName));
    if (query == nullptr) {
        std::fprintf(stderr, "dlsym found no %s in the test program\n", QueryName);
        return 1;
    }
    ProgramEnding = false;
    if (query() != 0) {
        std::fprintf(stderr, "ending before any signal\n");
        return 2;
    }
    int received = 0;
    TerminationSignals handlers([&](int s) { received = s; });
    if (!handlers.Installed()) {
        std::fprintf(stderr, "no handlers\n");
        return 3;
    }
    {
        // Work that must not be cut hides the signal from the library while it runs.
        const UncutWorkScope uncut;
        ::raise(signal);
        if (query() != 0) {
            std::fprintf(stderr, "uncut work: the query says ending\n");
            return 4;
        }
    }
    // Set by the handler itself: the library sees it before the event loop has come round.
    if (query() == 0) {
        std::fprintf(stderr, "the signal did not set the query\n");
        return 5;
    }
    if (!support::Pump(5000, [&] { return received != 0; }) || received != signal) {
        std::fprintf(stderr, "callback got %d\n", received);
        return 6;
    }
    return 0;
}

TEST(TerminationSignalsDeathTest, EachSignalSetsTheQueryAndReachesTheCallback)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(std::_Exit(RaiseAndWatch(signal)), ::testing::ExitedWithCode(0), "");
    }
}

TEST(TerminationSignals, TheQueryFollowsTheProgramsOwnEnding)
{
    using Query = int (*)();
    const auto query = reinterpret_cast<Query>(::dlsym(RTLD_DEFAULT, QueryName));
    ASSERT_NE(query, nullptr);
    ProgramEnding = false;
    EXPECT_EQ(query(), 0);
    ProgramEnding = true;
    EXPECT_NE(query(), 0);
    ProgramEnding = false;
}

// ---------------------------------------------------------------- the programs

constexpr int DeadlineMs = 20000;

using support::WaitFor;

using support::Catches;

// Started with its boxes shown (the test launcher switches them off for everything else).
pid_t StartWithBoxes(const std::string& program)
{
    const char* kept = std::getenv("QM48_NO_BOXES");
    const std::string value = kept != nullptr ? kept : "";
    ::unsetenv("QM48_NO_BOXES");
    const pid_t pid = platform::StartProcess({program}, false);
    if (kept != nullptr)
        ::setenv("QM48_NO_BOXES", value.c_str(), 1);
    return pid;
}


// A closed terminal ends a refused start the way its box's OK does, not with the signal's
// default end (status 129).
TEST(TerminationSignals, AHangUpInARefusedStartsBoxEndsTheStart)
{
    const struct Case {
        const char* program;
        const char* instanceLock;   // held here, as a running copy would
    } cases[] = {
        {"Qm48V3", "Protect_VulmVorn"},
        {"Qm48V3_DspFlasher", "Protect_Qm48V3DspFlash"},
        {"TestQm48TcpClient", "Protect Test 48V3 Client"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const support::RunningCopyProcess holder(c.instanceLock);
        ASSERT_TRUE(holder.Held());
        support::ChildProcess program(StartWithBoxes(testenv::BinDir() + "/" + c.program));
        ASSERT_GT(program.Pid(), 0);
        ASSERT_TRUE(WaitFor(DeadlineMs, [&] { return Catches(program.Pid(), SIGHUP); }))
            << "no SIGHUP handler before the box";
        ASSERT_EQ(::kill(program.Pid(), SIGHUP), 0);
        EXPECT_EQ(program.WaitExit(DeadlineMs), 1);
    }
}

// The flasher (after argv's wrapper, if any) on the card model in the test's root: up once it
// loads its cards and has its handler for `caught`.
std::string FlasherLog() { return testenv::Root() + "/Qm48V3DspFlash.Log"; }

bool StartFlasher(std::vector<std::string> argv, int caught, std::unique_ptr<support::ChildProcess>& program)
{
    support::ChildProcess model(platform::StartProcess({testenv::BinDir() + "/qm48-model", testenv::Root()}, false));
    if (model.WaitExit(DeadlineMs) != 0)
        return false;
    argv.push_back(testenv::BinDir() + "/Qm48V3_DspFlasher");
    program = std::make_unique<support::ChildProcess>(platform::StartProcess(argv, false));
    return program->Pid() > 0 && WaitFor(DeadlineMs, [&] {
        return Catches(program->Pid(), caught) &&
               support::ReadFile(FlasherLog()).find("Creating Card Class") != std::string::npos;
    });
}

// A hang-up ends the running flasher with its clean-up: the settings file and the log's end.
TEST(TerminationSignals, AHangUpEndsTheFlasherWithItsCleanUp)
{
    std::unique_ptr<support::ChildProcess> flasher;
    ASSERT_TRUE(StartFlasher({}, SIGHUP, flasher)) << support::ReadFile(FlasherLog());
    ASSERT_EQ(::kill(flasher->Pid(), SIGHUP), 0);
    EXPECT_EQ(flasher->WaitExit(DeadlineMs), 0);
    const std::string text = support::ReadFile(FlasherLog());
    const size_t signal = text.find("Signal 1 received");
    EXPECT_NE(signal, std::string::npos) << text;
    EXPECT_NE(text.find("PROGRAM END", signal), std::string::npos) << text;
    EXPECT_TRUE(std::ifstream(testenv::Root() + "/Qm48V3DspFlash.48Dsp").good());
}

// A hang-up closes the test client as its window's close does: settings saved, log ended.
TEST(TerminationSignals, AHangUpEndsTheTestClientWithItsCleanUp)
{
    const std::string root = testenv::Root();
    const std::string log = root + "/TestQm48V3Client.Log";
    support::ChildProcess client(platform::StartProcess({testenv::BinDir() + "/TestQm48TcpClient"}, false));
    ASSERT_GT(client.Pid(), 0);
    // Logged once its handlers are in place; the event loop reads a signal from then on.
    ASSERT_TRUE(WaitFor(DeadlineMs, [&] { return support::ReadFile(log).find("PROGRAM START") != std::string::npos; }));
    ASSERT_EQ(::kill(client.Pid(), SIGHUP), 0);
    EXPECT_EQ(client.WaitExit(DeadlineMs), 0);
    EXPECT_TRUE(std::ifstream(root + "/TestQm48V3Cfg.cfg").good());
    EXPECT_NE(support::ReadFile(log).find("PROGRAM END"), std::string::npos) << support::ReadFile(log);
}

// Under nohup the hang-up stays ignored, as its user asked; SIGTERM still ends the program.
TEST(TerminationSignals, UnderNohupAHangUpIsIgnored)
{
    std::unique_ptr<support::ChildProcess> flasher;
    ASSERT_TRUE(StartFlasher({"/usr/bin/nohup"}, SIGTERM, flasher)) << support::ReadFile(FlasherLog());
    // The hang-up is dealt with as it is sent: ignored, or it would end the program before the
    // SIGTERM that follows.
    ASSERT_EQ(::kill(flasher->Pid(), SIGHUP), 0);
    ASSERT_EQ(::kill(flasher->Pid(), SIGTERM), 0);
    EXPECT_EQ(flasher->WaitExit(DeadlineMs), 0);
    const std::string text = support::ReadFile(FlasherLog());
    EXPECT_EQ(text.find("Signal 1 received"), std::string::npos) << text;
    EXPECT_NE(text.find("Signal 15 received"), std::string::npos) << text;
}

}  // namespace
