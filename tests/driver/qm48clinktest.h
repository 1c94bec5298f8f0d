// A downconverter link on the downconverter model behind a pseudo-terminal: the model is served
// on a pty reached through <root>/SYSTEM/HARDWARECONFIGURATION/ports/COMn, so the driver opens it
// as an ordinary serial port and every worker callback fires for real. Log entries are captured,
// sounds recorded, and the library's simulation mode is off (in simulation the request cycle
// would not wait for replies).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "driver/core/libglobals.h"
#include "driver/core/qm48c232cardclass.h"
#include "driver/core/qm48cportconfig.h"
#include "platform/tonesink.h"
#include "sim/qm48ctransports.h"
#include "support/logcapture.h"
#include "support/testenv.h"
#include "support/waitfor.h"

namespace qm48ctest {

using logcapture::Echo;
using logcapture::Lines;
// A log entry with this code whose text holds `text`.
inline bool Logged(const std::string& text, int32_t code) { return logcapture::ContainsWithCode(text, code); }
inline bool LoggedAny(const std::string& text) { return logcapture::Contains(text); }
inline std::string Dump() { return logcapture::Dump(); }
inline void ClearLines() { logcapture::Clear(); }

inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// As long as a loaded machine may need for what the link waits on.
constexpr int LinkWaitMs = 10000;
using support::WaitFor;

// Request frames split out of the bytes the model received, in order.
inline std::vector<std::vector<uint8_t>> Frames(const std::vector<uint8_t>& bytes)
{
    std::vector<std::vector<uint8_t>> frames;
    size_t i = 0;
    while (i + 6 <= bytes.size()) {
        const size_t length = 6 + bytes[i + 4] + 256u * bytes[i + 5];
        if (i + length > bytes.size())
            break;
        frames.emplace_back(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + length));
        i += length;
    }
    return frames;
}

class Qm48CLinkTest : public ::testing::Test {
protected:
    std::string root;
    platform::RecordingToneSink tones;
    std::unique_ptr<Qm48CPtyServer> server;
    Qm48CRecord record{};

    void SetUp() override
    {
        root = testenv::Root();
        std::snprintf(RootDir, sizeof RootDir, "%s", root.c_str());
        ClearLines();
        ErrorLog = new moxerrorlog((root + "/qm48c.Log").c_str(), &Echo);
        platform::SetCurrentToneSink(&tones);
        SimulationMode = false;
        LibraryEnding.store(false);
        Qm48CDebugEnabled = false;
        Qm48CDebugProcCalls = false;
        for (bool& card : Qm48CDebugCard)
            card = true;
        Qm48CTimes = Qm48CTiming{};
        SetDefaultPortConfig(0, record.PortConfig);
        record.PortConfig.PortNum = 4;   // COM5 at 2,500,000 baud
    }

    void TearDown() override
    {
        for (qm48c232cardclass*& object : Qm48CObjects) {
            delete object;
            object = nullptr;
        }
        Qm48CCount = 0;
        for (bool& chosen : Qm48CPortChosen)
            chosen = false;
        server.reset();
        delete ErrorLog;
        ErrorLog = nullptr;
        platform::SetCurrentToneSink(nullptr);
        Qm48CTimes = Qm48CTiming{};
        Qm48CDebugEnabled = false;
        Qm48CDebugProcCalls = false;
    }

    // The model on port index `port` (4 = COM5), a unit of one A band, 3400-4200 MHz through a
    // high-side LO of 5150 (out at 950-1750 MHz), and the B bands of the model's defaults: these
    // tests are about the link, and their frames and texts are written for that unit. The
    // previous server goes first, so its clean-up cannot remove the new server's port link.
    void StartServer(int32_t port = 4)
    {
        server.reset();
        server = std::make_unique<Qm48CPtyServer>();
        server->WithModel([](Qm48CModel& m) {
            for (Qm48CModelBand& band : m.BandsA)
                band = {};
            m.BandsA[0] = {3400, 4200, 5150.0};
            m.MixerSense = Qm48CMixerSense::HighSideLo;
            m.RebuildEeprom();
        });
        ASSERT_TRUE(server->Start(root, port));
    }

    void Model(const std::function<void(Qm48CModel&)>& fn) { server->WithModel(fn); }

    // For tests of what a working link sends and fills in, not of its waits: a loaded machine
    // may hold the model's thread past the 400 ms reply wait, which would drop a request from
    // the sequence. The fault tests keep the real wait.
    static void AllowSlowAnswers() { Qm48CTimes.ReadyPollAttempts = 250; }   // 5 s

    std::vector<std::vector<uint8_t>> SentFrames() { return Frames(server->Received()); }
};

}  // namespace qm48ctest
