// A card object on the card model through the real PCI layer: the model file in the test's
// root, the model backend installed, a census, then qm48class on top. Log lines are captured,
// sounds recorded, and the card's waits scaled down (a BUSY poll of 20 us instead of 1 ms).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/core/inifile.h"
#include "common/core/moxerrorlog.h"
#include "driver/core/cardtiming.h"
#include "driver/core/libglobals.h"
#include "driver/core/moxplxgendriverunit.h"
#include "driver/core/qm48class.h"
#include "platform/tonesink.h"
#include "sim/cardregisters.h"
#include "sim/modelconfig.h"
#include "sim/modelpcibackend.h"
#include "support/logcapture.h"
#include "support/testenv.h"

namespace cardtest {

using logcapture::Echo;
using logcapture::Lines;
using logcapture::LinesLock;

inline CardTiming FastTiming()
{
    CardTiming t;
    t.BusyPollSleepUs = 20;
    t.StepSleepUs = 0;
    t.AmFilterSleepUs = 0;
    t.AgcZeroCheckSleepUs = 20;
    t.FlashWaitSteps = 3;
    t.FlashWaitStepMs = 1;
    return t;
}

class CardModelTest : public ::testing::Test {
protected:
    std::string cfg;
    std::unique_ptr<sim::ModelPciBackend> backend;
    platform::RecordingToneSink tones;
    int boards = 0;

    void SetUp() override
    {
        cfg = testenv::Root() + "/SYSTEM/HARDWARECONFIGURATION/" + sim::ModelConfigFileName;
        std::remove(cfg.c_str());  // each test starts from the default boards
        ASSERT_TRUE(sim::CreateDefaultModelConfig(cfg));
        CardTimes = FastTiming();
        platform::SetCurrentToneSink(&tones);
        {
            logcapture::Clear();
        }
        ErrorLog = new moxerrorlog((testenv::Root() + "/card.Log").c_str(), &Echo);
        SimulationMode = false;
        DebugWriteLogging = false;
        DebugReadLogging = false;
    }

    void TearDown() override
    {
        SetPciBackend(nullptr);
        backend.reset();
        delete ErrorLog;
        ErrorLog = nullptr;
        platform::SetCurrentToneSink(nullptr);
        CardTimes = CardTiming{};
        SimulationMode = false;
        DebugWriteLogging = false;
        DebugReadLogging = false;
    }

    // A card register key of board b in the model file (before StartModel).
    void Key(int board, const std::string& key, const std::string& value)
    {
        ASSERT_TRUE(IniWriteString(cfg, sim::ModelBoardSection(board), key, value));
    }

    void StartModel()
    {
        backend = std::make_unique<sim::ModelPciBackend>(cfg);
        SetPciBackend(backend.get());
        boards = P9080_CountCards(0x10B5, 0x9056, 0x0273B00B, MaxCards, CensusRecords);
    }

    std::unique_ptr<qm48class> Open(int index)
    {
        return std::make_unique<qm48class>(index, static_cast<uint8_t>(CensusRecords[index].Slot));
    }

    sim::CardRegisters& Model(int board)
    {
        sim::CardRegisters* m = sim::CardRegisters::Live(board);
        EXPECT_NE(m, nullptr);
        return *m;
    }

    static bool Logged(const std::string& text) { return logcapture::Contains(text); }
    static int CountLogged(const std::string& text) { return logcapture::Count(text); }
    static void ClearLog() { logcapture::Clear(); }
    // Alarm sounds played (the error sound starts with a 100 Hz tone).
    int Alarms() const
    {
        int n = 0;
        for (const auto& e : tones.Events())
            n += (!e.pause && e.hz == 100) ? 1 : 0;
        return n / 2;  // two chirps per alarm
    }
};

}  // namespace cardtest
