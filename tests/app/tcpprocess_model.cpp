// Remote-control settings on Qm48V3's card access object over the driver library's core, run
// in-process on the card model so a radio's BUSY can stick after the card was opened: a stuck
// radio costs one card call per kind of setting in a request however many settings of the kind
// it holds, each refused setting is one log line, and the program's records stay as they were.
#include "app/core/progqm48class.h"
#include "app/core/tcpprocessclass.h"
#include "common/core/moxerrorlog.h"
#include "driver/core/libexports.h"
#include "support/dll_fixture.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

class TcpOnTheModelTest : public dlltest::DllTest {
protected:
    void SetUp() override
    {
        DllTest::SetUp();
        CardTimes.BusyPolls = 200;   // a stuck BUSY gives up after 200 reads, not 5,000
        UseModel([this] { ModelKey("Model", "Boards", "1"); });
        Attach();
        // The program's log in place of the library's: both share this process's log.
        delete ErrorLog;
        ErrorLog = new moxerrorlog((root + "/tcp.Log").c_str(), &logcapture::Echo);
        logcapture::Clear();
        // The card access object bound to the core's exports, as the load binds them in the .so.
        CardClassPlaces places;
        places.LibraryPath = places.FallbackLibraryPath = root + "/no-library-here.so";
        cards = std::make_unique<progqm48class>(places);
#define QM48_BIND_CORE(slot, ordinal, Ret, Name, params, args) cards->CardApi.Name = &qm48lib::QM48_API_SYMBOL(Name);
        QM48_API_BOUND_EXPORTS(QM48_BIND_CORE)
#undef QM48_BIND_CORE
        cards->CardApiLoaded = true;
        ASSERT_TRUE(cards->CountCards(cards->CardCount));
        cards->ScanCards();
        ASSERT_EQ(cards->NumStreams, 2);
        access = std::make_unique<ProgQm48TcpCardAccess>(*cards);
        processor = std::make_unique<tcpprocessclass>(*access, [this](int32_t n, const uint8_t* b) {
            reply.assign(reinterpret_cast<const char*>(b), n);
        });
        ASSERT_NE(sim::CardRegisters::Live(0), nullptr);
        ASSERT_NE(CardObjects[0], nullptr);
    }
    void TearDown() override
    {
        processor.reset();
        access.reset();
        cards->CardApiLoaded = false;   // its table points into this process, nothing to unload
        cards.reset();
        DllTest::TearDown();
    }
    std::string Process(const std::string& request)
    {
        reply = "<no send>";
        processor->ProcessTcpMessage(static_cast<int32_t>(request.size()),
                                     reinterpret_cast<const uint8_t*>(request.data()));
        for (char& c : reply)
            c = c == '\x06' ? 'A' : c == '\x15' ? 'N' : c;
        return reply;
    }
    static int32_t BusyWaits() { return CardObjects[0]->BusySkips.load(); }

    std::unique_ptr<progqm48class> cards;
    std::unique_ptr<ProgQm48TcpCardAccess> access;
    std::unique_ptr<tcpprocessclass> processor;
    std::string reply;
};

// count settings of one kind with the values first .. first + 3 in turn.
std::string Repeat(const std::string& kind, int count, int first)
{
    std::string request;
    for (int i = 0; i < count; ++i)
        request += (i ? ";" : "") + kind + std::to_string(first + i % 4);
    return request;
}

std::string Naks(int count)
{
    std::string reply = "N";
    for (int i = 1; i < count; ++i)
        reply += ";N";
    return reply;
}

TEST_F(TcpOnTheModelTest, AStuckRadioCostsOneCallPerKindAndLeavesTheRecordsAsTheyWere)
{
    // Stream 2 tuned into its first band, so every kind has a value the card would take.
    const RadioCapabilityRecord& cap = cards->Cards[0].Capability[1];
    const double mhz = std::floor((cap.RfBands[0].Low + cap.RfBands[0].High) * 10.0) / 20.0;
    ASSERT_EQ(Process("FRQ2=" + std::to_string(mhz) + ";ATC2=2;IFB2=1;ALP2=3"), "A;A;A;A");
    sim::CardRegisters::Live(0)->SetStuckBusy(2);

    // One wrapper call of each kind, straight to the card access object, is the reference.
    const struct {
        const char* kind;
        int first;   // the request's values: first .. first + 3
        std::function<bool()> call;
    } kinds[] = {
        {"FRQ2=", static_cast<int>(mhz) + 2, [&] { return cards->SetupQm48Freq(0, 1, mhz + 1.0); }},
        {"ATC2=", 4, [&] { return cards->SetupQm48Tc(0, 1, 5); }},
        {"IFB2=", 0, [&] { return cards->SetupQm48Bw(0, 1, 0); }},
        {"ALP2=", 4, [&] { return cards->SetupAmLoPassFilter(0, 1, 7); }},
    };
    int32_t perKind[4] = {};
    for (const auto& k : kinds) {
        const CardRecord before = cards->Cards[0];
        int32_t waits = BusyWaits();
        ASSERT_FALSE(k.call()) << k.kind;
        const int32_t perCall = BusyWaits() - waits;
        perKind[&k - kinds] = perCall;
        // The first call waits BUSY out; a library that remembers the radio stuck may give the
        // later ones up at once.
        if (&k == kinds) {
            ASSERT_GE(perCall, 1) << k.kind;
        }
        // The wrappers leave the record as it was when the card refuses.
        EXPECT_EQ(std::memcmp(&before, &cards->Cards[0], sizeof before), 0) << k.kind;

        // 64 settings of the kind: all refused, one call's waits, the records untouched.
        const std::string kind = k.kind;
        const std::string request = Repeat(kind, 64, k.first);
        logcapture::Clear();
        waits = BusyWaits();
        const std::string answer = Process(request);
        EXPECT_EQ(BusyWaits() - waits, perCall) << k.kind;
        EXPECT_EQ(answer, Naks(64)) << k.kind;
        EXPECT_EQ(std::memcmp(&before, &cards->Cards[0], sizeof before), 0) << k.kind;
        EXPECT_EQ(logcapture::Count("TCP Setting Not Taken By The Card : stream 2, " + kind.substr(0, 3)), 1)
            << logcapture::Dump();
        EXPECT_EQ(logcapture::Count("TCP Setting Not Tried, A Later One Of Its Kind Was Not Taken : stream 2, " +
                                    kind.substr(0, 3)),
                  63);
    }

    // One of each kind: each is tried for itself, at the cost of one call of its kind, and the
    // other radio is served.
    const CardRecord before = cards->Cards[0];
    int32_t waits = BusyWaits();
    logcapture::Clear();
    EXPECT_EQ(Process("FRQ2=" + std::to_string(mhz + 1.0) + ";ATC2=5;IFB2=0;ALP2=7;FRQ1"), "N;N;N;N;FRQ1=" +
                                                                                            FormatFixed(7, 2, cards->Cards[0].Setup[0].FreqMhz));
    EXPECT_EQ(BusyWaits() - waits, perKind[0] + perKind[1] + perKind[2] + perKind[3]);
    for (const char* kind : {"FRQ", "ATC", "IFB", "ALP"})
        EXPECT_EQ(logcapture::Count("TCP Setting Not Taken By The Card : stream 2, " + std::string(kind)), 1)
            << logcapture::Dump();
    EXPECT_EQ(std::memcmp(&before, &cards->Cards[0], sizeof before), 0);
    EXPECT_EQ(Process("FRQ2;ATC2;IFB2;ALP2"), "FRQ2=" + FormatFixed(7, 2, mhz) + ";ATC2=2;IFB2=1;ALP2=3");

    // Once BUSY clears, the next request is taken.
    sim::CardRegisters::Live(0)->SetStuckBusy(0);
    EXPECT_EQ(Process("ATC2=6;ALP2=9"), "A;A");
    EXPECT_EQ(Process("ATC2;ALP2"), "ATC2=6;ALP2=9");
}

}  // namespace
