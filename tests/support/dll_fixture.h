// The driver library's life cycle driven in-process: a root folder with the library's folders,
// the card model (or none, or a simulation marker), then the attach of DllEntryPoint exactly as
// the .so runs it, and the detach in TearDown. The library's own log file is read back.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/core/inifile.h"
#include "driver/core/cardtiming.h"
#include "driver/core/libattach.h"
#include "driver/core/libglobals.h"
#include "driver/core/moxplxgendriverunit.h"
#include "driver/core/qm48class.h"
#include "driver/core/qm48cportconfig.h"
#include "driver/core/qm48ctiming.h"
#include "sim/cardregisters.h"
#include "sim/modelconfig.h"
#include "sim/modelpcibackend.h"
#include "support/readfile.h"
#include "support/testenv.h"

namespace dlltest {

using support::ReadFile;

inline void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

inline bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Positions of each text in `all`, in the order given; npos for a text that is missing or
// found only before the previous one.
inline bool InOrder(const std::string& all, std::initializer_list<std::string> texts, std::string* missing)
{
    size_t at = 0;
    for (const std::string& t : texts) {
        const size_t p = all.find(t, at);
        if (p == std::string::npos) {
            if (missing != nullptr)
                *missing = t;
            return false;
        }
        at = p + t.size();
    }
    return true;
}

class DllTest : public ::testing::Test {
protected:
    std::string root;
    std::string hw;
    std::string cfg;
    std::unique_ptr<sim::ModelPciBackend> backend;
    bool attached = false;

    void SetUp() override
    {
        root = testenv::Root();
        ::mkdir((root + "/SYSTEM").c_str(), 0755);
        ::mkdir((root + "/SYSTEM/ERLOGS").c_str(), 0755);
        hw = root + "/SYSTEM/HARDWARECONFIGURATION";
        ::mkdir(hw.c_str(), 0755);
        cfg = hw + "/" + sim::ModelConfigFileName;
        CardTiming fast;
        fast.BusyPollSleepUs = 20;
        fast.StepSleepUs = 0;
        fast.AmFilterSleepUs = 0;
        fast.AgcZeroCheckSleepUs = 20;
        fast.FlashWaitSteps = 3;
        fast.FlashWaitStepMs = 1;
        CardTimes = fast;
        LibraryTimes = LibraryTiming{0, 0, 0};
        Qm48CTimes = Qm48CTiming{};
        Qm48CBroughtUp = false;
        std::memset(Qm48CRecords, 0, sizeof Qm48CRecords);
    }

    void TearDown() override
    {
        if (attached)
            Detach();
        SetPciBackend(nullptr);
        backend.reset();
        CardTimes = CardTiming{};
        LibraryTimes = LibraryTiming{};
        SimulationMode = false;
    }

    // The model file with its default boards; `edit` may change keys before the model starts.
    template <typename Edit>
    void UseModel(Edit edit)
    {
        std::remove(cfg.c_str());
        ASSERT_TRUE(sim::CreateDefaultModelConfig(cfg));
        edit();
        backend = std::make_unique<sim::ModelPciBackend>(cfg);
        SetPciBackend(backend.get());
    }
    void UseModel()
    {
        UseModel([] {});
    }
    void ModelKey(const std::string& section, const std::string& key, const std::string& value)
    {
        ASSERT_TRUE(IniWriteString(cfg, section, key, value));
    }
    void Simulate(const std::string& markerText) { WriteFile(hw + "/Qm48P3_DLL.SIM", markerText); }

    void Attach()
    {
        ASSERT_EQ(DllEntryPoint(nullptr, ReasonProcessAttach, nullptr), 1);
        attached = true;
    }
    void Detach()
    {
        EXPECT_EQ(DllEntryPoint(nullptr, ReasonProcessDetach, nullptr), 1);
        attached = false;
    }

    std::string LogPath() const { return root + "/SYSTEM/ERLOGS/Qm48P3_DLL.Log"; }
    std::string Log() const { return ReadFile(LogPath()); }
    std::string PortFile() const { return hw + "/" + Qm48CPortConfigFileName; }

    // Register accesses of every model board so far.
    static uint64_t CardAccesses()
    {
        uint64_t n = 0;
        for (int b = 0; b < sim::ModelMaxBoards; ++b) {
            if (sim::CardRegisters* m = sim::CardRegisters::Live(b)) {
                const sim::CardModelState s = m->State();
                n += s.Reads + s.Writes;
            }
        }
        return n;
    }
};

}  // namespace dlltest
