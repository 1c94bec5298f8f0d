// The receiver program's status poll of one stream and of 8 streams (4 cards), straight on the
// card objects against the card model through the PCI layer, BUSY lasting one read, the card's
// real waits. Reports the time per pass and the register accesses per pass.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/core/moxerrorlog.h"
#include "driver/core/cardtiming.h"
#include "driver/core/libglobals.h"
#include "driver/core/moxplxgendriverunit.h"
#include "driver/core/qm48class.h"
#include "sim/cardregisters.h"
#include "sim/modelconfig.h"
#include "sim/modelpcibackend.h"

namespace {

struct Rig {
    std::unique_ptr<sim::ModelPciBackend> backend;
    std::vector<std::unique_ptr<qm48class>> cards;
    int slowCount[8] = {};
    std::string dir;

    explicit Rig(int cardCount)
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array;
        // the folder it makes holds the model configuration, and the destructor removes the folder
        // again.
        char root[] = "/tmp/qm48benchXXXXXX";
        dir = mkdtemp(root);
        const std::string cfg = dir + "/SYSTEM/HARDWARECONFIGURATION/" + sim::ModelConfigFileName;
        sim::CreateDefaultModelConfig(cfg);
        ErrorLog = nullptr;
        SimulationMode = false;
        CardTimes = CardTiming{};
        backend = std::make_unique<sim::ModelPciBackend>(cfg);
        SetPciBackend(backend.get());
        // Fills CensusRecords with the cards found on the model's bus; each qm48class below opens
        // at the slot recorded for its index.
        P9080_CountCards(0x10B5, 0x9056, 0x0273B00B, MaxCards, CensusRecords);
        for (int c = 0; c < cardCount; ++c) {
            cards.push_back(std::make_unique<qm48class>(c, static_cast<uint8_t>(CensusRecords[c].Slot)));
            sim::CardRegisters::Live(c)->SetAccessLogging(false);
        }
    }
    // Clears the cards before detaching and freeing the backend, so no card object outlives the
    // backend it was built on.
    ~Rig()
    {
        cards.clear();
        SetPciBackend(nullptr);
        backend.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Sums reads and writes over the rig's cards only; Poll takes it before and after the timed
    // loop, so the construction's own accesses drop out of the difference.
    uint64_t Accesses() const
    {
        uint64_t n = 0;
        for (size_t c = 0; c < cards.size(); ++c) {
            const sim::CardModelState s = sim::CardRegisters::Live(static_cast<int>(c))->State();
            n += s.Reads + s.Writes;
        }
        return n;
    }

    // One pass of the program's poll for stream s (the slow reads every 5th pass).
    void PollStream(int s)
    {
        // Two streams per card: stream s is radio s%2 of card s/2, so stream 5 is radio 1 of card
        // 2.
        qm48class& card = *cards[s / 2];
        const int32_t r = s % 2;
        uint16_t raw;
        double dbm, pct;
        bool a, b, c;
        int32_t v;
        card.GetStrength(r, raw, dbm);
        card.GetPllLock(r, a, b, c);
        card.GetAmIndexValue(r, pct);
        card.GetRfInputProtectMode(r, a);
        card.GetAgcSlopeSelected(r, v);
        card.GetAuxConfigSwitch(r, v);
        // The counter starts at 0 and reaches 5 after five passes, so a stream's slow reads run on
        // its passes 6, 11, 16 and so on.
        if (slowCount[s] >= 5) {
            slowCount[s] = 0;
            card.GetInternalRefStatus(r, a);
            card.GetAmFrequency(r, v);
        }
        ++slowCount[s];
    }
};

void Poll(benchmark::State& state, int streams)
{
    // One card per two streams, rounded up: 1 stream builds 1 card, 8 streams build 4.
    Rig rig((streams + 1) / 2);
    const uint64_t before = rig.Accesses();
    for (auto _ : state) {
        for (int s = 0; s < streams; ++s)
            rig.PollStream(s);
    }
    // Each iteration polls every stream once, so for eight streams accesses_per_poll counts one
    // pass over all eight, not one stream.
    const double passes = static_cast<double>(state.iterations());
    state.counters["accesses_per_poll"] = static_cast<double>(rig.Accesses() - before) / passes;
}

void BM_StatusPollOneStream(benchmark::State& state) { Poll(state, 1); }
void BM_StatusPollEightStreams(benchmark::State& state) { Poll(state, 8); }

BENCHMARK(BM_StatusPollOneStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusPollEightStreams)->Unit(benchmark::kMillisecond);

}  // namespace
