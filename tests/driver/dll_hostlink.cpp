// The built Qm48P3_Dll.so and the program that loads it: the library finds the program's ending
// query, card report and radio report by name in the executable (this test program exports all
// three, as the programs do), gives up a BUSY wait that never clears as soon as the program says
// it is ending, opens no further card, and tells the program why each card was left and which
// radio stuck.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/core/inifile.h"
#include "sim/modelconfig.h"
#include "dllchild.h"
#include "support/readfile.h"
#include "support/testenv.h"

namespace {

using Clock = std::chrono::steady_clock;

// The program's side, as the child process answers it.
std::atomic<int> Questions{0};
int AnsweredNo = 0;                           // questions answered "not ending" before "ending"
std::atomic<Clock::rep> EndingSaidAt{0};      // when the first "ending" was given
std::mutex ReportsLock;
std::vector<std::string> Reports;             // "<card>: <why>", "radio <card> <radio> stuck <0|1> ..."

}  // namespace

extern "C" __attribute__((visibility("default"))) int Qm48HostProgramEnding(void)
{
    if (Questions.fetch_add(1) < AnsweredNo)
        return 0;
    Clock::rep none = 0;
    EndingSaidAt.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    return 1;
}

extern "C" __attribute__((visibility("default"))) void Qm48HostCardNotOpened(int32_t card, const char* why)
{
    const std::lock_guard<std::mutex> hold(ReportsLock);
    Reports.push_back(std::to_string(card) + ": " + (why != nullptr ? why : "(null)"));
}

extern "C" __attribute__((visibility("default"))) void Qm48HostRadioStuck(int32_t card, int32_t radio, int32_t stuck,
                                                                          int32_t givenUp, const char* what)
{
    const std::lock_guard<std::mutex> hold(ReportsLock);
    Reports.push_back("radio " + std::to_string(card) + " " + std::to_string(radio) + " stuck " + std::to_string(stuck) +
                      " given up " + std::to_string(givenUp) + " at " + (what != nullptr ? what : "(null)"));
}

namespace {

std::string SoPath() { return testenv::BinDir() + "/Qm48P3_Dll.so"; }

using dllchild::Child;
using dllchild::RunChild;
using dllchild::Say;

// Two model boards, the first with radio 1's BUSY stuck: its EEPROM page alone would wait 5 s.
std::string StuckCardRoot()
{
    const std::string root = testenv::Root() + "/stuck";
    for (const char* dir : {"", "/SYSTEM", "/SYSTEM/ERLOGS", "/SYSTEM/HARDWARECONFIGURATION"})
        ::mkdir((root + dir).c_str(), 0755);
    const std::string cfg = sim::ModelConfigPathForRoot(root);
    if (!sim::CreateDefaultModelConfig(cfg) || !IniWriteString(cfg, sim::ModelSection, "Boards", "2") ||
        !IniWriteString(cfg, sim::ModelBoardSection(0), "StuckBusy", "1"))
        return {};
    return root;
}

TEST(DllHostLink, AStuckWaitEndsWhenTheProgramSaysItIsEndingAndEachCardLeftIsTold)
{
    const std::string root = StuckCardRoot();
    ASSERT_FALSE(root.empty());
    // "Not ending" for the open's first look and the first 30 BUSY reads of card 1's page, so
    // the program's answer changes inside a wait that would otherwise run 5 s.
    AnsweredNo = 31;
    const Child child = RunChild(root, [] {
        void* handle = ::dlopen(SoPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        const Clock::rep loadedAt = Clock::now().time_since_epoch().count();
        if (handle == nullptr) {
            Say(std::string("FAIL dlopen ") + ::dlerror());
            return 1;
        }
        const Clock::rep saidAt = EndingSaidAt.load();
        if (saidAt == 0) {
            Say("FAIL the library never asked past its first answers: " + std::to_string(Questions.load()));
        } else {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(loadedAt - saidAt));
            Say("load ended " + std::to_string(ms.count()) + " ms after the program said it was ending");
            // One BUSY wait run out is 5 s, the stuck card's load 10 s or more.
            if (ms.count() > 2500)
                Say("FAIL the load went on for " + std::to_string(ms.count()) + " ms");
        }
        {
            const std::lock_guard<std::mutex> hold(ReportsLock);
            for (const std::string& r : Reports)
                Say("told " + r);
        }
        ::dlclose(handle);
        return 0;
    });
    std::printf("%s", child.report.c_str());
    ASSERT_TRUE(WIFEXITED(child.status)) << child.status;
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    EXPECT_EQ(child.report.find("FAIL"), std::string::npos) << child.report;
    // Card 1's radio 1 sticks in its wait and card 1 is given up, card 2 is not opened at all:
    // the program is ending.
    EXPECT_NE(child.report.find("told radio 0 0 stuck 1 given up 0 at ReadEepromPage\ntold 0: the program is ending\n"
                                "told 1: the program is ending\n"),
              std::string::npos)
        << child.report;
    const std::string log = support::ReadFile(root + "/SYSTEM/ERLOGS/Qm48P3_DLL.Log");
    EXPECT_NE(log.find("BUSY STILL SET on card 1 radio 1: wait given up, the program is ending"), std::string::npos)
        << log;
    EXPECT_NE(log.find("card 1 not opened: the program is ending"), std::string::npos) << log;
    EXPECT_NE(log.find("card 2 not opened: the program is ending"), std::string::npos) << log;
}

}  // namespace
