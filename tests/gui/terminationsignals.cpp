// The termination signals: each one marks the process as ending where the driver library can
// read it by name (Qm48HostProgramEnding, exported from every program), and reaches the
// program's callback from the event loop. Signals are raised in a child of the test (a death
// test), since the mark is the process's for good.
#include "common/gui/terminationsignals.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/core/moxerrorlog.h"
#include "support/pump.h"
#include "support/qtapp.h"
#include "support/testenv.h"

namespace {

constexpr const char* QueryName = "Qm48HostProgramEnding";

// Whether the ELF file at path has name as a defined global function in its dynamic symbol
// table, the one dlsym searches.
bool ExportsFunction(const std::string& path, const char* name, std::string& why)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        why = path + " is no ELF file";
        return false;
    }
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
        for (size_t at = symbols.sh_offset; at + sizeof(Elf64_Sym) <= symbols.sh_offset + symbols.sh_size;
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + at, sizeof sym);
            const size_t nameAt = strings.sh_offset + sym.st_name;
            const size_t length = std::strlen(name) + 1;   // the closing zero included
            if (nameAt + length > file.size() || std::memcmp(file.data() + nameAt, name, length) != 0)
                continue;
            if (sym.st_shndx == SHN_UNDEF || ELF64_ST_BIND(sym.st_info) != STB_GLOBAL ||
                ELF64_ST_TYPE(sym.st_info) != STT_FUNC) {
                why = std::string(name) + " is in " + path + "'s dynamic symbols, but not as a defined global function";
                return false;
            }
            return true;
        }
    }
    why = std::string(name) + " is not in " + path + "'s dynamic symbols";
    return false;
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
        if (query() != 0 || !TerminationSignalArrived()) {
            std::fprintf(stderr, "uncut work: query %d, arrived %d\n", query(), TerminationSignalArrived());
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
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(std::_Exit(RaiseAndWatch(signal)), ::testing::ExitedWithCode(0), "");
    }
}

TEST(TerminationSignals, TheQueryFollowsTheProgramsOwnEnding)
{
    using Query = int (*)();
    const auto query = reinterpret_cast<Query>(::dlsym(RTLD_DEFAULT, QueryName));
    ASSERT_NE(query, nullptr);
    ASSERT_FALSE(TerminationSignalArrived());
    ProgramEnding = false;
    EXPECT_EQ(query(), 0);
    ProgramEnding = true;
    EXPECT_NE(query(), 0);
    ProgramEnding = false;
}

}  // namespace
