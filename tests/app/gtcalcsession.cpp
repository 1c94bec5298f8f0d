// The G/T calculator's session on a recording card access: the radios it takes over and gives
// back, the channel operations (all-channels mode, disabled channels), the pending flags through
// every operation, the prompts (cancelled and invalid entries change nothing), averaging over a
// scripted strength sequence, the results against the textbook definitions, and Save.
#include "app/core/gtcalcsession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <sstream>
#include <vector>

#include "app/core/qm48setupfiles.h"
#include "common/core/moxerrorlog.h"
#include "common/core/fileutil.h"
#include "support/logcapture.h"
#include "support/testenv.h"

namespace {

// Two-radio cards whose bands are 1435..2400 MHz and a C-IF band 400..1150 MHz.
class RecordingCards final : public GTCardAccess {
public:
    // All four cards get two radios with identical capabilities. Each setup is 1500 MHz plus the
    // radio index, IF filter 2, AGC freeze off. These are the values a finished session must
    // restore. NumStreams reports only streams_, whatever the four cards hold.
    explicit RecordingCards(int32_t streams) : streams_(streams)
    {
        for (auto& card : cards_) {
            card = CardRecord{};
            card.CardValid = true;
            card.NumRadios = 2;
            for (int32_t r = 0; r < 2; ++r) {
                RadioCapabilityRecord& cap = card.Capability[r];
                // Five IF filters are defined. The three zero entries are empty slots, which the
                // panel test expects to be hidden.
                const double khz[IfBwCount] = {100, 300, 1000, 3000, 10000, 0, 0, 0};
                for (int32_t i = 0; i < IfBwCount; ++i)
                    cap.IfBwKhz[i] = khz[i];
                // Each pair lists the band's upper edge first: 1435–2400 MHz RF and 400–1150 MHz
                // C-IF.
                cap.RfBands[0] = {2400.0, 1435.0};
                cap.RfBands[1] = {1150.0, 400.0};
                RadioSetupRecord& s = card.Setup[r];
                s.FreqMhz = 1500.0 + r;
                s.IfBwFilterSelected = 2;
                s.AgcFreezeEnabled = false;
            }
        }
    }
    int32_t NumStreams() const override { return streams_; }
    // Returns null outside cards 0..3, so a request past the fourth card never indexes beyond the
    // array.
    CardRecord* Card(int32_t card) override { return card >= 0 && card < 4 ? &cards_[card] : nullptr; }
    // Each setter changes the card record and logs "<kind> <stream> ..." for Touched to read back.
    // Stream is card × 2 + radio.
    bool SetupQm48Freq(int32_t card, int32_t radio, double mhz) override
    {
        cards_[card].Setup[radio].FreqMhz = mhz;
        calls.push_back("freq " + Stream(card, radio) + " " + FormatFixed(9, 2, mhz));
        return true;
    }
    bool SetupQm48Bw(int32_t card, int32_t radio, int32_t index) override
    {
        cards_[card].Setup[radio].IfBwFilterSelected = index;
        calls.push_back("bw " + Stream(card, radio) + " " + std::to_string(index));
        return true;
    }
    // Turning the freeze on also clears AGC zero. A session that freezes a radio with zero set
    // must therefore put zero back when it returns the radio.
    bool SetAgcFreezeEnable(int32_t card, int32_t radio, bool on) override
    {
        cards_[card].Setup[radio].AgcFreezeEnabled = on;
        if (on)
            cards_[card].Setup[radio].AgcZeroEnabled = false;
        calls.push_back("freeze " + Stream(card, radio) + (on ? " on" : " off"));
        return true;
    }
    bool SetAgcZeroEnable(int32_t card, int32_t radio, bool on) override
    {
        cards_[card].Setup[radio].AgcZeroEnabled = on;
        calls.push_back("zero " + Stream(card, radio) + (on ? " on" : " off"));
        return true;
    }
    // Stream n is radio n % 2 of card n / 2. For example, stream 3 is radio 1 of card 1, the
    // inverse of Stream() below.
    RadioSetupRecord& Setup(int32_t stream) { return cards_[stream / 2].Setup[stream % 2]; }
    RadioStatusRecord& Status(int32_t stream) { return cards_[stream / 2].Status[stream % 2]; }
    // The streams a call touched, in order ("freq 0", "freq 2", ...).
    std::vector<std::string> Touched(const std::string& kind) const
    {
        // Only one character after the kind is kept. That suffices for the single-digit stream
        // numbers these four cards produce.
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.rfind(kind + " ", 0) == 0)
                out.push_back(c.substr(kind.size() + 1, 1));
        return out;
    }
    std::vector<std::string> calls;

private:
    static std::string Stream(int32_t card, int32_t radio) { return std::to_string(card * 2 + radio); }
    int32_t streams_;
    CardRecord cards_[4];
};

// Prompt records every caption, prompt and initial text, then plays the next scripted answer. An
// accepted answer replaces the text and returns true; a refused one leaves the text untouched.
// With no answers left, the prompt reads as cancelled.
struct ScriptedNotices final : GTCalcNotices {
    struct Answer {
        bool accept;
        std::string text;
    };
    std::deque<Answer> answers;
    std::vector<std::string> captions, prompts, initials, boxes, warnings, errors;
    int warbles = 0;
    bool Prompt(const std::string& caption, std::string& text, const std::string& prompt) override
    {
        captions.push_back(caption);
        prompts.push_back(prompt);
        initials.push_back(text);
        if (answers.empty())
            return false;
        Answer a = answers.front();
        answers.pop_front();
        if (a.accept)
            text = a.text;
        return a.accept;
    }
    void Warble() override { ++warbles; }
    void Box(const std::string& text, const std::string& title) override { boxes.push_back(text + " | " + title); }
    void WarningBox(const std::string& text) override { warnings.push_back(text); }
    void ErrorBox(const std::string& text) override { errors.push_back(text); }
};

// Compares every field with ==, so a NaN anywhere makes two records differ. Used to prove an
// operation changed nothing at all.
bool SameRecord(const GTCalcInfo& a, const GTCalcInfo& b)
{
    bool same = a.ControlAllChannels == b.ControlAllChannels && a.SolarFluxData.Year == b.SolarFluxData.Year &&
                a.SolarFluxData.Toy == b.SolarFluxData.Toy;
    for (int i = 0; i < SolarFluxReadingCount; ++i)
        same = same && a.SolarFluxData.FreqMhz[i] == b.SolarFluxData.FreqMhz[i] &&
               a.SolarFluxData.Flux[i] == b.SolarFluxData.Flux[i];
    for (int c = 0; c < GTChannelCount; ++c) {
        const GTChannelProperties& p = a.ChannelProperties[c];
        const GTChannelProperties& q = b.ChannelProperties[c];
        const GTChannelResults& r = a.ChannelResults[c];
        const GTChannelResults& t = b.ChannelResults[c];
        same = same && p.Enabled == q.Enabled && p.FreqMhz == q.FreqMhz && p.IfBwSelected == q.IfBwSelected &&
               p.Year == q.Year && p.Toy == q.Toy && p.AntDiameter == q.AntDiameter &&
               p.AntBeamWidth == q.AntBeamWidth && r.Year == t.Year && r.Toy == t.Toy && r.YFactor == t.YFactor &&
               r.AvgRssiCold == t.AvgRssiCold && r.AvgRssiHot == t.AvgRssiHot && r.GoverTFom == t.GoverTFom &&
               r.GoverTDbK == t.GoverTDbK;
    }
    return same;
}

constexpr int32_t Year = 2026;
constexpr double Toy = 3.0e6;

class GTSessionTest : public testing::Test {
protected:
    // The program record starts from defaults at the fixed Year and Toy, with every channel at
    // 2250.5 MHz. The clock reads the year and now members through lambdas, so a test can move
    // time after a session is open.
    explicit GTSessionTest(int32_t streams = 4) : cards(streams)
    {
        SetGTCalcDefaults(program, Year, Toy);
        for (auto& p : program.ChannelProperties)
            p.FreqMhz = 2250.5;
        clock = {[this] { return year; }, [this] { return now; }};
    }
    // Opens a session the way the dialog does: started, then marked shown. The call log is cleared
    // afterwards, so Touched sees only what the test's own operations send.
    std::unique_ptr<GTCalcSession> Open(bool developer = false)
    {
        auto s = std::make_unique<GTCalcSession>(cards, program, notices, clock, developer);
        s->StartGTCalc();
        s->MarkShown();
        cards.calls.clear();
        return s;
    }
    // Returns a completed averager with every channel at the same strength, ticked until Tick
    // reports the run finished. ApplyReading takes it as a hot or cold reading according to cold.
    static GTCalcAverager Reading(bool cold, int32_t channels, double value)
    {
        GTCalcAverager a(cold, channels);
        a.FirstShow();
        a.StartSampling();
        double rssi[GTChannelCount] = {value, value, value, value};
        while (!a.Tick(rssi)) {
        }
        return a;
    }

    RecordingCards cards;
    GTCalcInfo program;
    ScriptedNotices notices;
    int32_t year = Year;
    double now = Toy + 100.0;
    GTCalcClock clock;
};

// Starting tunes and sets the IF filter on all four streams but freezes only enabled ones.
// Finishing without shut-down restores each radio's 1500/1501 MHz, filter 2 and freeze state.
// Stream 3 was frozen beforehand, so it gets no freeze call on the way back.
TEST_F(GTSessionTest, TakesOverTheRadiosAndGivesThemBackOnFinished)
{
    cards.Setup(1).AgcZeroEnabled = true;
    cards.Setup(3).AgcFreezeEnabled = true;
    program.ChannelProperties[2].Enabled = false;
    GTCalcSession s(cards, program, notices, clock);
    EXPECT_EQ(s.ChannelCount(), 4);
    s.StartGTCalc();
    // Every channel is tuned, enabled or not; only enabled ones are frozen.
    EXPECT_EQ(cards.Touched("freq"), (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(cards.Touched("bw"), (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(cards.Touched("freeze"), (std::vector<std::string>{"0", "1", "3"}));
    EXPECT_EQ(cards.Setup(0).FreqMhz, 2250.5);
    EXPECT_FALSE(s.TestPending || s.HotPending || s.ColdPending || s.ResultsStale);

    cards.calls.clear();
    s.FinishedClick();
    s.FinishGTCalc(false);
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(cards.Setup(c).FreqMhz, 1500.0 + c % 2) << c;
        EXPECT_EQ(cards.Setup(c).IfBwFilterSelected, 2) << c;
        EXPECT_EQ(cards.Setup(c).AgcFreezeEnabled, c == 3) << c;
    }
    EXPECT_TRUE(cards.Setup(1).AgcZeroEnabled);   // switched off by the freeze, given back
    EXPECT_EQ(cards.Touched("freeze"), (std::vector<std::string>{"0", "1"}));   // 3 was frozen already
}

// In developer mode an opened session leaves the radios unfrozen. The freeze goes on only for a
// reading and off again at EndReading.
TEST_F(GTSessionTest, DeveloperModeFreezesOnlyWhileAReadingRuns)
{
    auto s = Open(true);
    EXPECT_FALSE(cards.Setup(0).AgcFreezeEnabled);
    s->SetAgcFreezeForEnabled(true);   // "Ready" in developer mode
    EXPECT_TRUE(cards.Setup(0).AgcFreezeEnabled);
    s->EndReading();
    EXPECT_FALSE(cards.Setup(0).AgcFreezeEnabled);
}

// Cancel discards the working copy, so the beamwidth of 3 never reaches program.
// FinishGTCalc(false) still retunes stream 0 from 2250.5 back to its own 1500 MHz.
TEST_F(GTSessionTest, CancelledRunCopiesNothingBackButGivesTheRadiosBack)
{
    auto s = Open();
    notices.answers = {{true, "3"}};
    s->EditAntBeamWidth(0);
    s->CancelBtnClick();
    s->FinishGTCalc(false);
    EXPECT_EQ(program.ChannelProperties[0].AntBeamWidth, 5.0);
    EXPECT_EQ(cards.Setup(0).FreqMhz, 1500.0);
}

// FinishGTCalc(true) is the shut-down path. Even after Finished, no call reaches the cards (stream
// 0 stays at 2250.5), and program keeps its beamwidth of 5.
TEST_F(GTSessionTest, ShutDownLeavesTheRadiosAndTheProgramRecordAlone)
{
    auto s = Open();
    notices.answers = {{true, "3"}};
    s->EditAntBeamWidth(0);
    s->FinishedClick();
    s->FinishGTCalc(true);
    EXPECT_TRUE(cards.calls.empty());
    EXPECT_EQ(program.ChannelProperties[0].AntBeamWidth, 5.0);
    EXPECT_EQ(cards.Setup(0).FreqMhz, 2250.5);
}

// Six streams are cut to four, with the logged message. The error log exists only for this test
// and is deleted after, leaving ErrorLog null for later tests. With no streams at all, starting
// and calculating send nothing to the cards.
TEST(GTSessionChannels, MoreThanFourStreamsLogTheErrorAndKeepFour)
{
    const std::string file = testenv::Root() + "/gt.Log";
    ErrorLog = new moxerrorlog(file.c_str(), &logcapture::Echo);
    logcapture::Clear();
    RecordingCards six(6);
    GTCalcInfo program;
    SetGTCalcDefaults(program, Year, Toy);
    ScriptedNotices notices;
    GTCalcSession s(six, program, notices);
    EXPECT_EQ(s.ChannelCount(), 4);
    EXPECT_TRUE(logcapture::Contains("This application only allows 4 Channels")) << logcapture::Dump();
    delete ErrorLog;
    ErrorLog = nullptr;

    RecordingCards none(0);
    GTCalcSession empty(none, program, notices);
    EXPECT_EQ(empty.ChannelCount(), 0);
    empty.StartGTCalc();
    empty.CalculateResults();
    EXPECT_TRUE(none.calls.empty());
}

// Each operation on channel 1 with channel 2 disabled, with and without "Control All".
TEST_F(GTSessionTest, ChannelOperationsReachTheTargetsAndNeverADisabledChannel)
{
    struct Case {
        const char* name;
        std::function<void(GTCalcSession&)> op;
        const char* kind;
    };
    // Both cases act on channel 1: a retune to 1600 MHz and IF filter 4. Touched is compared under
    // the kind each one logs.
    const std::vector<Case> cases = {
        {"freq", [](GTCalcSession& s) { s.SetChannelFreq(1, 1600.0); }, "freq"},
        {"ifbw", [](GTCalcSession& s) { s.ChooseIfBw(1, 4); }, "bw"},
    };
    // Each case runs on a fresh session with channel 2 disabled. Control-all reaches streams 0, 1
    // and 3; otherwise only stream 1. Either way all four pending flags are set, and channel 2's
    // IF selection stays 0.
    for (bool all : {true, false}) {
        for (const Case& k : cases) {
            program.ControlAllChannels = all;
            program.ChannelProperties[2].Enabled = false;
            auto s = Open();
            k.op(*s);
            const auto expected = all ? std::vector<std::string>{"0", "1", "3"} : std::vector<std::string>{"1"};
            EXPECT_EQ(cards.Touched(k.kind), expected) << k.name << " all=" << all;
            EXPECT_TRUE(s->TestPending && s->HotPending && s->ColdPending && s->ResultsStale) << k.name;
            EXPECT_EQ(s->Work().ChannelProperties[2].IfBwSelected, 0) << k.name;
        }
    }
    // A disabled channel's own operation touches nothing but still sets the flags.
    program.ControlAllChannels = false;
    // Disabling channel 2, then clearing the log and the flags, isolates what the frequency change
    // that follows does.
    auto s = Open();
    s->EnableClick(2, false);
    cards.calls.clear();
    s->ClearPendingFlags();
    s->SetChannelFreq(2, 1600.0);
    EXPECT_TRUE(cards.calls.empty());
    EXPECT_TRUE(s->TestPending && s->ResultsStale);
}

TEST_F(GTSessionTest, AntennaEntriesFollowTheTheoryAndSpreadOneValueToEnabledChannels)
{
    program.ChannelProperties[3].Enabled = false;
    auto s = Open();
    cards.Setup(0).FreqMhz = 2250.5;
    notices.answers = {{true, "2.4384"}};
    s->EditAntDiameter(0);
    const GTCalcInfo& w = s->Work();
    EXPECT_NEAR(w.ChannelProperties[0].AntBeamWidth, 70000.0 / (2250.5 * 2.4384 * 3.2808), 1e-9);
    EXPECT_NEAR(w.ChannelProperties[0].AntBeamWidth, 3.888, 0.001);
    EXPECT_EQ(w.ChannelProperties[1].AntDiameter, 2.4384);   // control all: the diameter only
    EXPECT_EQ(w.ChannelProperties[1].AntBeamWidth, 5.0);
    EXPECT_EQ(w.ChannelProperties[3].AntDiameter, program.ChannelProperties[3].AntDiameter);
    EXPECT_EQ(w.ChannelProperties[0].Year, Year);
    EXPECT_EQ(w.ChannelProperties[0].Toy, now);
    EXPECT_EQ(notices.initials.back(), "2.4");

    notices.answers = {{true, "3.888"}};
    s->EditAntBeamWidth(0);
    EXPECT_NEAR(w.ChannelProperties[0].AntDiameter, 2.4384, 0.0005);

    // No beamwidth, or no frequency: the diameter stays, nothing becomes infinite.
    const double before = w.ChannelProperties[0].AntDiameter;
    // A beamwidth of 0 would divide by zero when solving for the diameter, so the diameter stays
    // as it was.
    notices.answers = {{true, "0"}};
    s->EditAntBeamWidth(0);
    EXPECT_EQ(w.ChannelProperties[0].AntDiameter, before);
    // At 0 MHz there is no frequency to divide by. A beamwidth entry leaves the diameter, and a
    // diameter entry sets the beamwidth to 0.
    cards.Setup(0).FreqMhz = 0.0;
    notices.answers = {{true, "4"}};
    s->EditAntBeamWidth(0);
    EXPECT_EQ(w.ChannelProperties[0].AntDiameter, before);
    notices.answers = {{true, "2"}};
    s->EditAntDiameter(0);
    EXPECT_EQ(w.ChannelProperties[0].AntBeamWidth, 0.0);
    cards.Setup(0).FreqMhz = 2250.5;
    // Huge and tiny entries push the product or quotient of the formula towards the ends of the
    // double range. Both fields and the hint text must stay finite, with no "nan" or "inf"
    // printed.
    for (const char* extreme : {"1e308", "1e-300"}) {
        notices.answers = {{true, extreme}, {true, extreme}};
        s->EditAntDiameter(0);
        s->EditAntBeamWidth(0);
        const GTChannelProperties& p = w.ChannelProperties[0];
        EXPECT_TRUE(std::isfinite(p.AntDiameter) && std::isfinite(p.AntBeamWidth)) << extreme;
        const GTChannelPropertiesView v = s->PropertiesView(0);
        EXPECT_EQ(v.AntennaHint.find("nan"), std::string::npos) << v.AntennaHint;
        EXPECT_EQ(v.AntennaHint.find("inf"), std::string::npos) << v.AntennaHint;
    }
}

// A prompt closed without accepting, or an entry that is not a number, changes nothing.
TEST_F(GTSessionTest, CancelledOrInvalidPromptsChangeNothing)
{
    struct Case {
        const char* name;
        std::function<void(GTCalcSession&)> edit;
        const char* box;   // null: no box for a cancel
    };
    const std::vector<Case> cases = {
        {"solar freq", [](GTCalcSession& s) { s.EditSolarFreq(2); }, "Invalid Number, Freq won't change | INVALID NUMBER"},
        {"solar flux", [](GTCalcSession& s) { s.EditSolarFlux(2); }, "Invalid Number, Flux won't change | INVALID NUMBER"},
        {"tuning", [](GTCalcSession& s) { s.EditChannelFreq(0); }, "Invalid Number, freq won't change | INVALID NUMBER"},
        {"diameter", [](GTCalcSession& s) { s.EditAntDiameter(0); },
         "Invalid Number, Diameter won't change | INVALID NUMBER"},
        {"beamwidth", [](GTCalcSession& s) { s.EditAntBeamWidth(0); },
         "Invalid Number, Beamwidth won't change | INVALID NUMBER"},
    };
    program.SolarFluxData.Flux[2] = 115.4;   // a cancel would have written back 115
    for (int32_t c = 0; c < GTChannelCount; ++c)   // results that follow from that reading
        CalcGoverT(program, c, 2250.5);
    // Every editor gets a cancel and three invalid texts: "12x", an empty entry and "nan". None
    // may change the record, call a card or set a flag. An accepted invalid entry costs one warble
    // and one box naming the field; a cancel shows nothing.
    for (const Case& k : cases) {
        for (const ScriptedNotices::Answer& answer :
             {ScriptedNotices::Answer{false, ""}, ScriptedNotices::Answer{true, "12x"},
              ScriptedNotices::Answer{true, ""}, ScriptedNotices::Answer{true, "nan"}}) {
            auto s = Open();
            // notices is reset after opening, so the warble and box counts belong to this one
            // edit.
            notices = {};
            notices.answers = {answer};
            const GTCalcInfo before = s->Work();
            k.edit(*s);
            EXPECT_EQ(SameRecord(before, s->Work()), true) << k.name << " '" << answer.text << "'";
            EXPECT_TRUE(cards.calls.empty()) << k.name;
            EXPECT_FALSE(s->TestPending || s->HotPending || s->ColdPending || s->ResultsStale || s->SolarDataChanged)
                << k.name;
            if (answer.accept) {
                EXPECT_EQ(notices.warbles, 1) << k.name;
                EXPECT_EQ(notices.boxes, std::vector<std::string>{k.box}) << k.name;
            } else {
                EXPECT_TRUE(notices.boxes.empty()) << k.name;
            }
        }
    }
}

// Reading index 2 is shown to the operator as reading 3, with the stored 1415 as its initial text.
// Storing the new frequency stamps SolarFluxData.Toy with now, marks the solar data changed and
// sets every pending flag.
TEST_F(GTSessionTest, SolarEditStoresTheValueWithItsTimeAndMarksEverything)
{
    auto s = Open();
    notices.answers = {{true, "1500"}};
    s->EditSolarFreq(2);
    EXPECT_EQ(notices.captions.back(), "SOLAR FLUX FREQ");
    EXPECT_EQ(notices.prompts.back(), "Enter the Solar Flux Frequency for reading 3\nin in MHz");
    EXPECT_EQ(notices.initials.back(), "1415");
    EXPECT_EQ(s->Work().SolarFluxData.FreqMhz[2], 1500.0);
    EXPECT_EQ(s->Work().SolarFluxData.Toy, now);
    EXPECT_TRUE(s->SolarDataChanged && s->TestPending && s->HotPending && s->ColdPending && s->ResultsStale);
    EXPECT_EQ(s->SolarFreqText(2), "1500");
    EXPECT_EQ(s->SolarFluxText(2), "115.0");
}

// A whole measurement as the operator runs it: solar edit, hot reading, cold reading, Calculate.
TEST_F(GTSessionTest, PendingFlagsAndColoursThroughAMeasurement)
{
    using enum GTColor;
    auto s = Open();
    // colors runs RefreshFlags first, then returns the buttons in the order Start Test, Hot Sky,
    // Cold Sky, Calculate.
    auto colors = [&](bool down = false) {
        s->RefreshFlags();
        const GTButtonColors c = s->Colors(down);
        return std::vector<GTColor>{c.StartTest, c.HotSky, c.ColdSky, c.Calculate};
    };
    // Freshly opened at the defaults' frequency, nothing is pending. All buttons are green, the
    // caption has no leading "* ", and a real G/T is shown.
    EXPECT_EQ(colors(), (std::vector<GTColor>{Green, Green, Green, Green}));
    EXPECT_EQ(s->Caption().rfind("G/T Calculator  ", 0), 0u);
    EXPECT_NE(s->ResultsView(0).GoverT, "-------");

    notices.answers = {{true, "77"}};
    // A flux edit makes everything pending. The caption gains "* ", every button turns red, and
    // every result shows dashes.
    s->EditSolarFlux(1);
    EXPECT_EQ(s->Caption().rfind("* G/T Calculator  ", 0), 0u);
    EXPECT_EQ(colors(), (std::vector<GTColor>{Red, Red, Red, Red}));
    for (int32_t c = 0; c < 4; ++c) {
        const GTChannelResultsView v = s->ResultsView(c);
        EXPECT_EQ(v.YFactor, "-------");
        EXPECT_EQ(v.GoverT, "-------");
        EXPECT_EQ(v.HotSky, "-------");
    }
    EXPECT_EQ(colors(true), (std::vector<GTColor>{Green, Red, Red, Red}));   // held down in normal mode

    // A hot reading (cold false) at −50 dBm turns Hot Sky green; Start Test stays red until the
    // cold reading is in. After the cold one at −60, only Calculate is red. Calculating gives Y =
    // 10^((−50 − −60)/10) = 10.
    s->ApplyReading(Reading(false, 4, -50.0));
    EXPECT_EQ(colors(), (std::vector<GTColor>{Red, Green, Red, Red}));
    EXPECT_FALSE(s->TestPending);   // a reading done clears it at the refresh
    EXPECT_FALSE(s->RefreshFlags());   // "Start Test" stays down: the cold one is pending
    s->ApplyReading(Reading(true, 4, -60.0));
    EXPECT_EQ(colors(), (std::vector<GTColor>{Green, Green, Green, Red}));
    EXPECT_TRUE(s->RefreshFlags());
    s->CalculateResults();
    EXPECT_EQ(colors(), (std::vector<GTColor>{Green, Green, Green, Green}));
    EXPECT_EQ(s->ResultsView(0).YFactor, FormatFixed(12, 3, 10.0));
    EXPECT_EQ(s->ResultsView(0).HotSky, FormatFixed(12, 3, -50.0));
    EXPECT_EQ(s->Caption().rfind("G/T Calculator  ", 0), 0u);

    // A cancelled reading leaves the pending flags and averages.
    s->BeginStartTest();
    // The record is taken after the test has begun. Ending with no reading turns all four buttons
    // red but keeps every stored value.
    const GTCalcInfo before = s->Work();
    s->EndReading();
    EXPECT_EQ(colors(), (std::vector<GTColor>{Red, Red, Red, Red}));
    EXPECT_EQ(SameRecord(before, s->Work()), true);
}

// now is set to exactly one day after the solar table's time, which is not yet stale. One
// millisecond later is stale, and so is the next year at the table's own time.
TEST_F(GTSessionTest, CaptionMarksStaleFluxDataAfterADayAndAtTheYearChange)
{
    auto s = Open();
    now = s->Work().SolarFluxData.Toy + 86400.0;
    EXPECT_EQ(s->Caption().find(" Flux Data Stale"), std::string::npos);
    now += 0.001;
    EXPECT_NE(s->Caption().find(" Flux Data Stale"), std::string::npos);
    now = s->Work().SolarFluxData.Toy;
    year = Year + 1;
    EXPECT_NE(s->Caption().find(" Flux Data Stale"), std::string::npos);
}

// In translated mode a C-IF frequency shows as C-band. The stored 1000 MHz is offered as 4550, and
// an entry of 4600 tunes 950; both pairs add to 5550. The prompt lists the RF band and the two
// C-IF ranges in that mode's terms.
TEST_F(GTSessionTest, FrequencyEntryTranslatesCBandRefusesTheGapAndOutOfBand)
{
    program.ControlAllChannels = false;
    auto s = Open();
    // A C-IF frequency in translated mode shows and is entered as C-band.
    cards.Setup(0).FreqMhz = 1000.0;
    cards.Setup(0).CifTuningMode = 0;
    notices.answers = {{true, "4600"}};
    s->EditChannelFreq(0);
    EXPECT_EQ(notices.initials.back(), "4550.00");
    EXPECT_EQ(notices.prompts.back(), "    1435.00 -- 2400.00\r\n    5091.00 -- 5150.00\r\n    4400.00 -- 4950.00\r\n");
    EXPECT_EQ(notices.captions.back(), "Enter the Tuning Frequency in MHz");
    EXPECT_EQ(cards.Setup(0).FreqMhz, 950.0);
    EXPECT_EQ(s->Work().ChannelProperties[0].FreqMhz, 950.0);
    EXPECT_EQ(GTCalcSession::TunedFrequencyForGT(cards.Setup(0)), 4600.0);
    EXPECT_EQ(s->PropertiesView(0).FreqText, "4600.00 MHz");

    cards.calls.clear();
    // 5000 MHz lies between the listed ranges 4400–4950 and 5091–5150, so it draws the gap
    // warning. 3000 and 0 lie in no range and draw the out-of-range box. None of the three reaches
    // the card, which stays at 950.
    notices.answers = {{true, "5000"}, {true, "3000"}, {true, "0"}};
    s->EditChannelFreq(0);
    EXPECT_EQ(notices.warnings.back(), "You cannot tune the C-Band to the gap frequency of 5000.00 .  Freq Won't Change");
    s->EditChannelFreq(0);
    s->EditChannelFreq(0);
    EXPECT_EQ(notices.boxes, (std::vector<std::string>{
                                 "Freq Not In Available Freq Range, freq won't change | INVALID FREQUENCY",
                                 "Freq Not In Available Freq Range, freq won't change | INVALID FREQUENCY"}));
    EXPECT_TRUE(cards.calls.empty());
    EXPECT_EQ(cards.Setup(0).FreqMhz, 950.0);

    // Direct mode, and the 0.05 MHz grid.
    cards.Setup(0).CifTuningMode = 1;
    // In direct mode the prompt lists the C-IF ranges as tuned, 400–459 and 600–1150 MHz. Each
    // accepted entry sends one frequency call to stream 0.
    notices.answers = {{true, "2250.537"}, {true, "2250.549"}};
    s->EditChannelFreq(0);
    EXPECT_EQ(notices.prompts.back(), "    1435.00 -- 2400.00\r\n    400.00 -- 459.00\r\n    600.00 -- 1150.00\r\n");
    EXPECT_NEAR(cards.Setup(0).FreqMhz, 2250.50, 1e-9);
    s->EditChannelFreq(0);
    EXPECT_NEAR(cards.Setup(0).FreqMhz, 2250.55, 1e-9);
    EXPECT_EQ(cards.Touched("freq"), (std::vector<std::string>{"0", "0"}));
}

// The averager covers three channels, so the fourth value is ignored and its average stays 0.
// Before StartSampling a tick counts nothing. After it, the 100th tick ends the run, with Progress
// at 50 after 50 ticks.
TEST(GTAverager, MeanOfOneHundredScriptedSamplesAndItsProgress)
{
    GTCalcAverager a(true, 3);
    a.FirstShow();
    EXPECT_EQ(a.Caption(), "Collect Power Readings for Cold Sky");
    EXPECT_EQ(a.PromptLabel(), "Point Antenna(s) at Cold Sky");
    double rssi[GTChannelCount] = {};
    rssi[0] = -50;
    EXPECT_FALSE(a.Tick(rssi));   // waiting for "Ready": nothing counts
    EXPECT_EQ(a.SampleCount(), 0.0);
    a.StartSampling();
    double sum0 = 0.0, sum1 = 0.0;
    int ticks = 0;
    bool done = false;
    while (!done) {
        rssi[0] = -60.0 + (ticks % 7) * 0.5;
        // Channel 1 is NaN on ticks 0, 10, …, 90, ten of the hundred. Its mean is therefore taken
        // over the 90 valid samples.
        rssi[1] = ticks % 10 == 0 ? std::nan("") : -70.0 - ticks * 0.01;   // a broken poll value
        // Channel 2 reads 0 dBm throughout, so its average of 0 is a real mean, not an untouched
        // field.
        rssi[2] = 0.0;
        rssi[3] = -10.0;   // no channel 4
        sum0 += rssi[0];
        if (!std::isnan(rssi[1]))
            sum1 += rssi[1];
        done = a.Tick(rssi);
        ++ticks;
        if (ticks == 50) {
            EXPECT_EQ(a.Progress(), 50);
        }
    }
    EXPECT_EQ(ticks, 100);
    EXPECT_EQ(a.Progress(), 100);
    EXPECT_DOUBLE_EQ(a.Averages()[0], sum0 / 100.0);
    EXPECT_DOUBLE_EQ(a.Averages()[1], sum1 / 90.0);
    EXPECT_EQ(a.Averages()[2], 0.0);
    EXPECT_EQ(a.Averages()[3], 0.0);
    EXPECT_EQ(GTCalcAverager(false, 4).Caption(), "Collect Power Readings for Hot Sky");
}

// The averaging dialog's part without windows: "Ready", the settling wait, then 10 Hz ticks on
// the card's polled strengths, each sky's strengths set before its prompt. Records what the
// dialog would show, and can cancel a reading or begin the shut-down during one.
struct WindowlessReadings final : GTReadingHost, GTCalcTimers {
    // Plays the dialog's part for RunStartTest. For each sky it logs the prompt and sets that
    // sky's strengths on the cards. It then returns null for a cancelled prompt or a shut-down
    // begun during it. Otherwise it presses Ready, ends the settling wait and samples until the
    // averager reports done.
    WindowlessReadings(RecordingCards& c, GTCalcSession& s) : cards(c), session(s) {}
    const GTCalcAverager* CollectReading(bool cold) override
    {
        const std::string sky = cold ? "cold" : "hot";
        events.push_back(sky + " prompt");
        averager = std::make_unique<GTCalcAverager>(cold, session.ChannelCount());
        averager->FirstShow();
        for (int32_t c = 0; c < 4; ++c)
            cards.Status(c).RssiDbm = cold ? coldDbm[c] : hotDbm[c];
        EXPECT_FALSE(averager->Sample(session));   // before "Ready" no tick counts
        // ended is set when the program ends during this sky's prompt. Ending reports it to the
        // session, and the prompt returns null just as a cancel does.
        ended = ending == sky;
        if (cancel == sky || ended)
            return nullptr;
        // The 750 in the timing is the settle time that StartSettleWait logs below.
        averager->Ready(session, *this, GTCalcTiming{100, 750});
        EXPECT_TRUE(averager->Waiting());
        EXPECT_FALSE(averager->Sample(session));   // nor while the AGC settles
        averager->Settled();
        int ticks = 1;
        while (!averager->Sample(session))
            ++ticks;
        events.push_back(sky + " " + std::to_string(ticks) + " samples");
        return averager.get();
    }
    void StartSettleWait(int32_t ms) override
    {
        // Notes whether stream 0 was already frozen when settling began.
        events.push_back("settle " + std::to_string(ms) + (cards.Setup(0).AgcFreezeEnabled ? " frozen" : ""));
    }
    bool Ending() const override { return ended; }
    void ShowReading(bool cold, bool running) override
    {
        events.push_back(std::string(cold ? "cold" : "hot") + (running ? " down" : " up"));
    }
    void ShowStartTest(bool down) override { events.push_back(down ? "start down" : "start up"); }
    void Refresh() override { events.push_back("refresh"); }

    RecordingCards& cards;
    GTCalcSession& session;
    // Per-stream strengths for each sky. Stream 0 differs by 10 dB (Y = 10), stream 1 by 11.5 dB,
    // stream 2 by 1 dB (Y = 10^0.1). In the whole-measurement test stream 3 is disabled, so its
    // values must not reach the record.
    double hotDbm[4] = {-54.0, -48.5, -60.0, -1.0};
    double coldDbm[4] = {-64.0, -60.0, -61.0, -2.0};
    std::string cancel, ending;   // the sky whose prompt is cancelled, or during which the program ends
    bool ended = false;
    std::vector<std::string> events;
    std::unique_ptr<GTCalcAverager> averager;
};

// The event list fixes the order of a measurement. Start Test goes down first, and each sky's
// button goes down before its prompt. The freeze is on before each 750 ms settle, and each sky
// takes 100 samples. Start Test comes up last, followed by a final refresh.
TEST_F(GTSessionTest, StartTestRunsAWholeMeasurementWithoutWindows)
{
    program.ChannelProperties[3].Enabled = false;
    auto s = Open(true);
    const double before3 = s->Work().ChannelResults[3].AvgRssiHot;
    WindowlessReadings host(cards, *s);
    s->RunStartTest(host);
    EXPECT_EQ(host.events, (std::vector<std::string>{"start down", "refresh", "hot down", "hot prompt",
                                                     "settle 750 frozen", "hot 100 samples", "hot up", "refresh",
                                                     "cold down", "cold prompt", "settle 750 frozen",
                                                     "cold 100 samples", "cold up", "refresh", "start up",
                                                     "refresh"}));
    EXPECT_FALSE(cards.Setup(0).AgcFreezeEnabled);   // developer mode: frozen only while a reading runs
    for (int32_t c = 0; c < 3; ++c) {
        EXPECT_DOUBLE_EQ(s->Work().ChannelResults[c].AvgRssiHot, host.hotDbm[c]) << c;
        EXPECT_DOUBLE_EQ(s->Work().ChannelResults[c].AvgRssiCold, host.coldDbm[c]) << c;
    }
    EXPECT_EQ(s->Work().ChannelResults[3].AvgRssiHot, before3);   // disabled: no reading kept
    EXPECT_FALSE(s->HotPending || s->ColdPending);
    EXPECT_TRUE(s->ResultsStale);
    EXPECT_TRUE(s->RefreshFlags());   // both readings done: "Start Test" is released
    s->CalculateResults();
    EXPECT_NEAR(s->Work().ChannelResults[0].YFactor, 10.0, 1e-9);   // 10 dB between the skies
    EXPECT_NEAR(s->Work().ChannelResults[2].YFactor, std::pow(10.0, 0.1), 1e-9);
    EXPECT_FALSE(s->ResultsStale);
}

// A cancelled prompt keeps only that sky's old averages, and the other reading still runs. A
// shut-down during a prompt stops the run there, so the last event is that prompt. A hot reading
// already taken before a cold-sky shut-down has been applied. The freeze ends off in every case.
TEST_F(GTSessionTest, CancelledOrInterruptedReadingKeepsTheOldAverages)
{
    struct Case {
        const char* cancel;
        const char* ending;
        bool hotKept, coldKept;
        const char* lastEvent;
    };
    const Case cases[] = {
        {"hot", "", true, false, "refresh"},    // the cold reading still runs
        {"cold", "", false, true, "refresh"},
        {"", "hot", true, true, "hot prompt"},  // shut-down: nothing more is touched
        {"", "cold", false, true, "cold prompt"},
    };
    // Each case starts from a fresh default program, so the averages compared are the defaults.
    for (const Case& k : cases) {
        program = GTCalcInfo{};
        SetGTCalcDefaults(program, Year, Toy);
        auto s = Open(true);
        const GTChannelResults before = s->Work().ChannelResults[0];
        WindowlessReadings host(cards, *s);
        host.cancel = k.cancel;
        host.ending = k.ending;
        s->RunStartTest(host);
        const GTChannelResults& after = s->Work().ChannelResults[0];
        SCOPED_TRACE(std::string(k.cancel) + "/" + k.ending);
        EXPECT_EQ(after.AvgRssiHot == before.AvgRssiHot, k.hotKept);
        EXPECT_EQ(after.AvgRssiCold == before.AvgRssiCold, k.coldKept);
        EXPECT_EQ(host.events.back(), k.lastEvent);
        EXPECT_FALSE(cards.Setup(0).AgcFreezeEnabled);
    }
}

// Y factor and G/T from the textbook: Y = P_hot / P_cold, G/T = 8 pi k (Y - 1) / (S lambda^2),
// the flux interpolated linearly in log frequency between the two neighbouring readings.
TEST_F(GTSessionTest, ResultsMatchTheTextbookDefinitions)
{
    // Channel 0 is tuned to 2250.5 MHz, channel 1 to 1415 and channel 2 to 600, in direct C-IF
    // mode; channel 3 is disabled. The averagers are run by hand so each channel has its own hot
    // and cold strengths.
    program.ChannelProperties[3].Enabled = false;
    auto s = Open();
    const double freqs[3] = {2250.5, 1415.0, 600.0};
    for (int32_t c = 0; c < 3; ++c) {
        s->Work().ChannelProperties[c].FreqMhz = freqs[c];
        cards.Setup(c).FreqMhz = freqs[c];
        cards.Setup(c).CifTuningMode = 1;
    }
    GTCalcAverager hot(false, 4), cold(true, 4);
    hot.FirstShow();
    cold.FirstShow();
    hot.StartSampling();
    cold.StartSampling();
    double h[GTChannelCount] = {-55.0, -48.5, -60.0, -1.0};
    double k[GTChannelCount] = {-65.0, -60.0, -60.0, -2.0};
    while (!hot.Tick(h)) {
    }
    while (!cold.Tick(k)) {
    }
    s->ApplyReading(hot);
    s->ApplyReading(cold);
    const double before3 = s->Work().ChannelResults[3].GoverTDbK;
    s->CalculateResults();

    const double boltzmann = 1.38e-23;   // J/K, as the system rounds it
    // Reference flux, linear in ln f between the readings around f. A table frequency uses the
    // interval starting there, so 1415 gives 115. Outside 410..8800 the function returns 0.
    auto flux = [](double f) {
        // Neighbours of the default table.
        const double table[6][2] = {{410, 53}, {610, 77}, {1415, 115}, {2695, 131}, {4995, 173}, {8800, 285}};
        for (int i = 0; i < 5; ++i)
            if (f >= table[i][0] && f < table[i + 1][0]) {
                const double t = std::log(f / table[i][0]) / std::log(table[i + 1][0] / table[i][0]);
                return table[i][1] + t * (table[i + 1][1] - table[i][1]);
            }
        return 0.0;
    };
    for (int32_t c = 0; c < 3; ++c) {
        const GTChannelResults& r = s->Work().ChannelResults[c];
        // Strengths are in dBm, so each becomes linear power before the ratio is taken. Channel 0
        // gives 10^((−55 + 65)/10) = 10.
        const double y = std::pow(10.0, h[c] / 10.0) / std::pow(10.0, k[c] / 10.0);
        const double lambda = 3e8 / (freqs[c] * 1e6);   // c / f
        // Flux in solar flux units is scaled by 1e-22 to W/m²/Hz. 8πk(Y − 1)/(S λ²) is the figure
        // of merit, and 10·log10 of it is the dB/K figure.
        const double gt = 8.0 * std::numbers::pi * boltzmann * (y - 1.0) / (flux(freqs[c]) * 1e-22 * lambda * lambda);
        EXPECT_NEAR(r.YFactor, y, 1e-9 * y) << c;
        EXPECT_NEAR(r.GoverTFom, gt, 1e-9 * std::abs(gt) + 1e-12) << c;
        EXPECT_NEAR(r.GoverTDbK, gt > 0 ? 10.0 * std::log10(gt) : 0.0, 1e-9) << c;
        EXPECT_EQ(r.Year, Year);
        EXPECT_EQ(r.Toy, now);
    }
    EXPECT_EQ(s->Work().ChannelResults[2].YFactor, 1.0);   // equal readings: no G/T, no infinity
    EXPECT_EQ(s->Work().ChannelResults[2].GoverTDbK, 0.0);
    EXPECT_EQ(s->Work().ChannelResults[3].GoverTDbK, before3);   // disabled: not computed
    // Channel 0 by hand: Y − 1 = 9, flux 126.52, λ ≈ 0.1333 m, so 8π·1.38e-23·9 / (126.52e-22 ·
    // 0.01777) ≈ 13.88, about 11.43 dB/K.
    EXPECT_NEAR(s->Work().ChannelResults[0].GoverTDbK, 10.0 * std::log10(8.0 * std::numbers::pi * 1.38e-23 * 9.0 /
                                                                          (126.52 * 1e-22 * 0.133304 * 0.133304)),
                0.01);
}

// Recall reloads program into the working copy and retunes every channel, disabled ones included,
// leaving nothing pending. Defaults resets everything, enables channel 1 again and dates the solar
// table with now.
TEST_F(GTSessionTest, RecallAndDefaultsRetuneEveryChannelAndCalculate)
{
    program.ChannelProperties[1].Enabled = false;
    program.ChannelProperties[1].FreqMhz = 1700.0;
    auto s = Open(true);
    notices.answers = {{true, "1900"}};
    s->EditChannelFreq(0);
    s->Recall();
    EXPECT_EQ(s->Work().ChannelProperties[0].FreqMhz, 2250.5);
    EXPECT_EQ(cards.Setup(0).FreqMhz, 2250.5);
    EXPECT_EQ(cards.Setup(1).FreqMhz, 1700.0);   // disabled channels too
    EXPECT_FALSE(s->TestPending || s->ResultsStale);
    s->Defaults();
    EXPECT_TRUE(s->Work().ChannelProperties[1].Enabled);
    EXPECT_EQ(cards.Setup(1).FreqMhz, 2250.5);
    EXPECT_EQ(s->Work().SolarFluxData.Toy, now);
}

// Channels show one-based. Filter 0 (100 kHz) shows in MHz with two decimals, the strength with
// one decimal (−72.25 gives "−72.3"), the diameter with one and the beamwidth with none. Item 4
// (10000 kHz) shows "10.00"; item 5, a 0 kHz slot, is hidden. A NaN strength shows dashes.
TEST_F(GTSessionTest, PanelTextsOfAChannel)
{
    auto s = Open(true);
    cards.Status(1).RssiDbm = -72.25;
    const GTChannelPropertiesView v = s->PropertiesView(1);
    EXPECT_EQ(v.EnableCaption, "Ch 2 Enable");
    EXPECT_EQ(v.EnableColor, GTColor::Lime);
    EXPECT_EQ(v.FreqText, "2250.50 MHz");
    EXPECT_EQ(v.IfBwText, "0.10");
    EXPECT_EQ(v.RfLevelText, "-72.3");
    EXPECT_EQ(v.DiameterText, "2.4");
    EXPECT_EQ(v.BeamWidthText, "5");
    // The hint gives AntennaTheory's figures for the default dish at 2250.5 MHz, to two decimals
    // (3.888 shows as 3.89).
    EXPECT_EQ(v.AntennaHint, "Theory Antenna Gain = 32.51 dBi\nTheory Antenna 1/2 Pwr Beamwidth = 3.89 deg");
    EXPECT_EQ(v.IfItems[4].Caption, "10.00");
    EXPECT_EQ(v.IfItems[4].Name, "SubMenuIfBw_4_Single");
    EXPECT_TRUE(v.IfItems[4].Visible);
    EXPECT_FALSE(v.IfItems[5].Visible);
    cards.Status(1).RssiDbm = std::nan("");
    EXPECT_EQ(s->PropertiesView(1).RfLevelText, "-------");

    // Disabling turns the enable colour from lime to yellow, and its results show G/T as dashes.
    s->EnableClick(1, false);
    EXPECT_EQ(s->PropertiesView(1).EnableColor, GTColor::Yellow);
    EXPECT_EQ(s->ResultsView(1).Title, "Ch 2");
    // Stale results in developer mode still show the averages.
    EXPECT_EQ(s->ResultsView(1).HotSky, FormatFixed(12, 3, -55.32));
    EXPECT_EQ(s->ResultsView(1).GoverT, "-------");
}

// The .gtcalc file: its name, its folder, and the section's 71 keys in order with CR LF.
TEST_F(GTSessionTest, SaveWritesTheResultFileKeyByKey)
{
    // The name comes from now in whole seconds: 1234567.4 gives 1234567. Index 6 is
    // SolarFluxData_1_FreqMhz (header at 0, three keys, then two per reading). Properties start at
    // 16, so index 17 is ChannelProperties_0_FreqMhz. Results start at 16 + 28 = 44, so AvgRssiHot
    // is at 48.
    std::snprintf(RootDir, sizeof RootDir, "%s", testenv::Root().c_str());
    now = 1234567.4;
    auto s = Open();
    const std::string path = s->Save();
    EXPECT_EQ(path, GetResultsDir() + "G_T_Calculations_1234567.gtcalc");
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << path;
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::vector<std::string> keys;
    std::vector<std::string> lines;
    size_t pos = 0;
    // The last line must also end in CR LF, or find returns npos and the test stops there.
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[G-T Calculation Info Area]");
    for (size_t i = 1; i < lines.size(); ++i)
        keys.push_back(lines[i].substr(0, lines[i].find('=')));
    std::vector<std::string> expected = {"ControlAllChannels", "SolarFluxData_Year", "SolarFluxData_Toy"};
    for (int i = 0; i < 6; ++i) {
        expected.push_back("SolarFluxData_" + std::to_string(i) + "_FreqMhz");
        expected.push_back("SolarFluxData_" + std::to_string(i) + "_Flux");
    }
    for (int c = 0; c < 4; ++c)
        for (const char* f : {"Enabled", "FreqMhz", "IfBwSelected", "Year", "Toy", "AntDiameter", "AntBeamWidth"})
            expected.push_back("ChannelProperties_" + std::to_string(c) + "_" + f);
    for (int c = 0; c < 4; ++c)
        for (const char* f : {"Year", "Toy", "YFactor", "AvgRssiCold", "AvgRssiHot", "GoverTFom", "GoverTDbK"})
            expected.push_back("ChannelResults_" + std::to_string(c) + "_" + f);
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(lines[1], "ControlAllChannels=YES");
    EXPECT_EQ(lines[6], "SolarFluxData_1_FreqMhz=610.000000000");
    EXPECT_EQ(lines[17], "ChannelProperties_0_FreqMhz=2250.500000000");
    EXPECT_EQ(lines[48], "ChannelResults_0_AvgRssiHot=-55.320000000");
    EXPECT_EQ(text.find("nan"), std::string::npos);
    EXPECT_EQ(text.find("inf"), std::string::npos);
    // Twice within the same second: the same file again.
    EXPECT_EQ(s->Save(), path);
    // The hardcopy path lies in the hardcopy folder, with the same stem and no extension.
    EXPECT_EQ(s->HardcopyPath(), GetHardcopyDir() + "G_T_Calculations_1234567");
    EXPECT_TRUE(notices.errors.empty());
}

// A result file that cannot be written (a folder in its place stops even a root user) is said on
// the screen, as an error with its box.
TEST_F(GTSessionTest, ASaveThatCannotBeWrittenSaysSoOnTheScreen)
{
    // A directory at the exact result path makes the write fail. Save still returns that path and
    // reports exactly one error naming it, and the directory stays in place.
    std::snprintf(RootDir, sizeof RootDir, "%s", testenv::Root().c_str());
    now = 2345678.0;
    auto s = Open();
    const std::string blocked = GetResultsDir() + "G_T_Calculations_2345678.gtcalc";
    std::filesystem::create_directories(blocked);
    EXPECT_EQ(s->Save(), blocked);
    EXPECT_EQ(notices.errors, std::vector<std::string>{"G/T RESULTS NOT SAVED: could not write " + blocked});
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
}

// G/T of the default readings (hot - cold = 9.68 dB) at f MHz on the default solar table, from
// the definitions: the flux interpolated in log frequency between its neighbours.
double DefaultReadingsGoverTDbK(double f, double fLo, double sLo, double fHi, double sHi)
{
    // 9.68 dB is −55.32 − −65. This form interpolates with log10, working down from the upper
    // reading; it is still linear in log f. At 2300 MHz the ratio
    // log10(2300/2695)/log10(1415/2695) ≈ 0.246, giving flux ≈ 131 − 16 × 0.246 ≈ 127.06. With Y −
    // 1 ≈ 8.29 and λ ≈ 0.1304 m, the result is about 11.24 dB/K.
    const double y = std::pow(10.0, 9.68 / 10.0);
    const double flux = sHi + (sLo - sHi) * std::log10(f / fHi) / std::log10(fLo / fHi);
    const double lambda = 3e8 / (f * 1e6);   // c / f
    return 10.0 * std::log10(8.0 * std::numbers::pi * 1.38e-23 * (y - 1.0) / (flux * 1e-22 * lambda * lambda));
}

// Results kept from a run at another frequency are not shown as current when the dialog opens
// again; calculated at the new frequency (or read back from the file) they are.
TEST_F(GTSessionTest, ResultsOfAnotherFrequencyAreNotCurrentWhenTheDialogOpensAgain)
{
    // The first session runs inside its own block, so it is destroyed before the next one opens.
    // It retunes every channel to 2300 MHz and finishes without recalculating. Reopened, the
    // readings still stand, but results from 2250.5 MHz stay stale until recalculated.
    const double at2300 = DefaultReadingsGoverTDbK(2300.0, 1415.0, 115.0, 2695.0, 131.0);
    ASSERT_NEAR(at2300, 11.24, 0.005);
    {
        auto s = Open();
        EXPECT_FALSE(s->ResultsStale);   // the defaults were computed at 2250.5 MHz, tuned now
        notices.answers = {{true, "2300"}};
        s->EditChannelFreq(0);   // "Control All Enabled Channels" is set
        s->FinishedClick();
        s->FinishGTCalc(false);
    }
    for (int c = 0; c < 4; ++c)
        ASSERT_EQ(program.ChannelProperties[c].FreqMhz, 2300.0) << c;

    auto again = Open();
    EXPECT_TRUE(again->ResultsStale);
    EXPECT_EQ(again->Caption().substr(0, 2), "* ");
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(again->ResultsView(c).GoverT, "-------") << c;
        EXPECT_EQ(again->ResultsView(c).YFactor, "-------") << c;
    }
    const GTButtonColors colors = again->Colors(false);
    EXPECT_EQ(colors.Calculate, GTColor::Red);
    EXPECT_EQ(colors.StartTest, GTColor::Green);   // the readings stand; only the results are old

    again->CalculateResults();
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(again->Work().ChannelResults[c].GoverTDbK, at2300, 1e-9) << c;
    again->FinishedClick();
    again->FinishGTCalc(false);

    // Through the file and its 9 decimals, the results at 2300 MHz are current at 2300 MHz.
    const std::string file = testenv::Root() + "/reopen.gtcalc";
    // The file round trip keeps nine decimals. The reopened session then treats the 2300 MHz
    // results as current and shows the same G/T to three decimals.
    ASSERT_TRUE(WriteGTCalcInfo(file, program));
    ASSERT_TRUE(ReadGTCalcInfo(file, program));
    auto third = Open();
    EXPECT_FALSE(third->ResultsStale);
    EXPECT_EQ(third->ResultsView(0).GoverT, FormatFixed(12, 3, at2300));
    EXPECT_EQ(third->Colors(false).Calculate, GTColor::Green);
}

}  // namespace
