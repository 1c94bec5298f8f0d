// The radio panel's entries on a recording panel and a recording card: the frequency grid, band
// lines and bounds, the C-band gap and translation, a downconverter's band edges, signal
// characterisation, custom time constants, the user slope, and Save / Save As / Recall on real
// setup files. Packed record fields are read by value (unary +), never bound to references.
#include "app/core/radioentry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "app/core/progqm48class.h"
#include "app/core/qm48setupfiles.h"
#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "support/logcapture.h"
#include "support/readfile.h"
#include "support/testenv.h"

namespace {

// Scripted answer for "not a number": PromptDouble then returns false and leaves the value alone,
// so the entry treats it as an invalid entry rather than a Cancel.
constexpr double NotANumber = std::numeric_limits<double>::quiet_NaN();
// Scripted answer for Cancel. PromptDouble keeps the shown value and still returns true, so the
// entry re-applies its current value. An empty answer queue gives the same result.
constexpr double CancelPrompt = std::numeric_limits<double>::infinity();

// One prompt as the entry asked it. Shown is the value before any answer is applied. Bound1 and
// Bound2 keep the order the entry passed them, which is the lower edge first in every prompt these
// tests check.
struct PromptCall {
    std::string Text;
    double Shown;
    int Decimals;
    double Bound1, Bound2;
};

// The panel: prompts answered from a script with the common prompts' contract (not a number is
// false, Cancel keeps the value, a value outside the bounds is clamped with the warning sound);
// every box, sound, log line and panel step recorded in order.
class RecordingHost : public RadioEntryHost {
public:
    // The call is recorded before the answer is applied, so Shown is what the entry offered.
    // Answers are taken front first, one per prompt. NaN, or a shut-down flagged during the
    // prompt, returns false with the value untouched. Otherwise the answer replaces the value
    // (Cancel keeps it) and is range-checked. For example, 3000 against bounds 1435..2399 records
    // "warble" and is clamped to 2399.
    bool PromptDouble(const std::string& prompt, double& value, int decimals, double b1, double b2) override
    {
        prompts.push_back({prompt, value, decimals, b1, b2});
        if (endDuringPrompt) ending = true;
        const double answer = answers.empty() ? CancelPrompt : answers.front();
        if (!answers.empty()) answers.pop_front();
        if (std::isnan(answer) || ending) return false;
        if (answer != CancelPrompt) value = answer;
        if (!IsInRange(value, b1, b2)) {
            events.push_back("warble");
            value = ClampValue(b1, b2, value);
        }
        return true;
    }
    // Integer prompts go through PromptDouble with zero decimals and bounds (minimum, maximum).
    // They share its script, recording and clamping, and the cast truncates. For example, a bit
    // rate of 40000000 against 10..30000000 comes back as 30000000. Only the base is kept apart,
    // in intBase.
    bool PromptInt(const std::string& prompt, int32_t& value, int32_t maximum, int base, int32_t minimum) override
    {
        double v = value;
        intBase = base;
        const bool ok = PromptDouble(prompt, v, 0, minimum, maximum);
        if (ok) value = static_cast<int32_t>(v);
        return ok;
    }
    // Records the extension and the stream's current name. An empty fileAnswer acts as a cancelled
    // dialog and returns false.
    bool PromptOpenFile(const std::string& folder, const std::string& extension, const std::string& current,
                        std::string& chosen) override
    {
        events.push_back("open:" + extension + "|" + current);
        dialogFolder = folder;
        if (fileAnswer.empty()) return false;
        chosen = fileAnswer;
        return true;
    }
    // Same script as the open dialog. The current name after "|" shows whether the stream already
    // had a file; an empty name is shown as nothing after the bar.
    bool PromptSaveFile(const std::string& folder, const std::string& extension, const std::string& current,
                        std::string& chosen) override
    {
        events.push_back("save:" + extension + "|" + current);
        dialogFolder = folder;
        if (fileAnswer.empty()) return false;
        chosen = fileAnswer;
        return true;
    }
    // A declined dialog returns false with info untouched. An accepted one replaces info with
    // slopeAnswer as a whole.
    bool EditUserAgcSlope(UserAgcSlopeInfo& info) override
    {
        events.push_back("slope dialog");
        if (!slopeAccepted) return false;
        info = slopeAnswer;
        return true;
    }
    // Returns the scripted answer whatever buttons were offered. It keeps the buttons so tests can
    // check the default, for example YesNoDefaultNo before overwriting a file.
    BoxResult MessageBox(const std::string& text, const std::string& caption, BoxButtons buttons) override
    {
        events.push_back("box:" + text + "|" + caption);
        lastButtons = buttons;
        return boxAnswer;
    }
    // Same event text as the clamp in PromptDouble, so the event list cannot tell a clamp from an
    // explicit warble.
    void SpeakerWarble() override { events.push_back("warble"); }
    void LogInfo(const std::string& text, int32_t code, bool box) override { Log("info", text, code, box); }
    void LogWarning(const std::string& text, int32_t code, bool box) override { Log("warning", text, code, box); }
    void LogError(const std::string& text, int32_t code, bool box) override { Log("error", text, code, box); }
    // Reports the flag that SetEdited last wrote, or the one a test set directly.
    bool IsEdited() const override { return edited; }
    // Records each call, even one that sets the flag to its current value, so the order against
    // other panel steps shows.
    void SetEdited(bool e) override
    {
        edited = e;
        events.push_back(e ? "edited" : "not edited");
    }
    void RefreshRadioPanel() override { events.push_back("refresh"); }
    void MarkRadioSetupEdited() override { events.push_back("mark"); }
    void UpdateRadioPanelCaption() override { events.push_back("caption"); }
    bool IsPlaybackMode() const override { return playback; }
    bool IsProgramEnding() const override { return ending; }

    // Formats a log line as "kind:text|code", plus "|box" when the line is also shown in a box.
    // For example: "warning:...Freq Won't Change|0|box".
    void Log(const char* kind, const std::string& text, int32_t code, bool box)
    {
        events.push_back(std::string(kind) + ":" + text + "|" + std::to_string(code) + (box ? "|box" : ""));
    }

    // One answer is consumed per prompt, front first; an exhausted queue answers Cancel.
    std::deque<double> answers;
    std::vector<PromptCall> prompts;
    // Everything the panel saw, in order. Tests compare it whole, so any extra or reordered step
    // fails them.
    std::vector<std::string> events;
    // Empty means the file dialogs are cancelled.
    std::string fileAnswer;
    // Folder the last file dialog was opened in.
    std::string dialogFolder;
    // Answer to every MessageBox, whatever its buttons.
    BoxResult boxAnswer = BoxResult::Ok;
    BoxButtons lastButtons = BoxButtons::Ok;
    // With false, the slope dialog is declined and slopeAnswer is ignored.
    bool slopeAccepted = false;
    UserAgcSlopeInfo slopeAnswer{};
    // Base passed to the last PromptInt.
    int intBase = 0;
    bool edited = false;
    bool playback = false;
    // Once set, it stays set for this host, so every later prompt also returns false and
    // IsProgramEnding reports true.
    bool ending = false;
    // Makes the first prompt raise ending as though the program closed while the prompt was open.
    bool endDuringPrompt = false;
};

// The card: records of 8 cards with the defaults, downconverters where a test puts them, and
// every wrapper call recorded with the frequency the record held at that moment.
class RecordingCard : public RadioEntryCard {
public:
    // Each card gets its defaults from InitCardRecord, passing its index as both the int32_t and
    // the uint8_t argument.
    RecordingCard()
    {
        for (int32_t c = 0; c < MaxCards; ++c) InitCardRecord(cards[c], c, static_cast<uint8_t>(c));
    }
    // Out-of-range card indexes, negatives included, give null.
    CardRecord* Record(int32_t c) override { return c >= 0 && c < MaxCards ? &cards[c] : nullptr; }
    std::string SetupFileName(int32_t s) override { return names[s]; }
    void SetSetupFileName(int32_t s, const std::string& name) override { names[s] = name; }
    // Logs the call with the frequency the record holds at that moment, to two decimals (for
    // example "SetupQm48 0 1 950.00"). Tests therefore see what the entry put in the record before
    // the call. A refused setup rewrites the record only when heldFreq is set. It always flags the
    // stream, whose index is card * RadiosPerCard + radio; for example card 1, radio 0 is stream 2
    // in these tests.
    bool SetupQm48(int32_t c, int32_t r) override
    {
        calls.push_back("SetupQm48 " + std::to_string(c) + " " + std::to_string(r) + " " +
                        FormatFixed(12, 2, cards[c].Setup[r].FreqMhz));
        // A refused setup hands the record back as the card holds it, and marks the stream's
        // file state, as the wrapper does.
        if (!setupResult && heldFreq >= 0.0) {
            cards[c].Setup[r].FreqMhz = heldFreq;
            cards[c].Setup[r].FreqBandSelected = heldBand;
        }
        if (!setupResult) states[c * RadiosPerCard + r].CardRefused = true;
        return setupResult;
    }
    // The table holds -1 for a radio with no downconverter, which gives false.
    bool RadioHasAnQm48C(int32_t c, int32_t r, int32_t& k) override
    {
        k = qm48c[c][r];
        return k >= 0;
    }
    // Copies every slot of the list whatever the count. The count goes back unchecked: a negative
    // count makes the call fail, zero succeeds with no edges, and an oversized count such as 1000
    // is passed on as is, for the entry to limit.
    bool GetQm48cBandEdges(int32_t k, int32_t& n, Qm48CBandEdge (&e)[Qm48ApiMaxBandEdges]) override
    {
        calls.push_back("GetQm48cBandEdges " + std::to_string(k));
        n = edgeCount;
        for (int32_t i = 0; i < Qm48ApiMaxBandEdges; ++i) e[i] = edges[i];
        return edgeCount >= 0;
    }
    void AutoSelectIfBw(int32_t, int32_t) override { calls.push_back("AutoSelectIfBw"); }
    // Logs the slot and the microsecond value to one decimal. For example, a time constant entered
    // as 0.1 ms arrives as "SetCustomTc 0 100.0".
    bool SetCustomTc(int32_t, int32_t, int32_t slot, double us) override
    {
        calls.push_back("SetCustomTc " + std::to_string(slot) + " " + FormatFixed(12, 1, us));
        return true;
    }
    bool SetUserAgcSlopeMode(int32_t, int32_t, bool on) override
    {
        calls.push_back(std::string("SetUserAgcSlopeMode ") + (on ? "1" : "0"));
        return true;
    }
    // Logs min then max dBm, then min then max volts, whatever order the info was filled in.
    bool SetUserAgcSlopeValues(int32_t, int32_t, UserAgcSlopeInfo& i) override
    {
        calls.push_back("SetUserAgcSlopeValues " + std::to_string(i.MinDbm) + " " + std::to_string(i.MaxDbm) +
                        " " + FormatFixed(9, 1, i.MinVolts) + " " + FormatFixed(9, 1, i.MaxVolts));
        return true;
    }

    StreamFileState* FileState(int32_t s) override { return &states[s]; }

    CardRecord cards[MaxCards];
    std::string names[MaxStreams];
    StreamFileState states[MaxStreams];
    // Downconverter index per card and radio; -1 marks a radio that sits behind none.
    int32_t qm48c[MaxCards][RadiosPerCard] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
                                               {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
    Qm48CBandEdge edges[Qm48ApiMaxBandEdges] = {};
    // Number of edges reported. A negative count makes GetQm48cBandEdges fail.
    int32_t edgeCount = 0;
    // With false, every setup is refused and its stream is marked CardRefused.
    bool setupResult = true;
    double heldFreq = -1.0;   // with setupResult false: the tuning the card holds, -1 leaves it
    // Band written back with heldFreq; ignored while heldFreq is negative.
    int32_t heldBand = 0;
    // Every card call in order, each with its arguments.
    std::vector<std::string> calls;
};

using Strings = std::vector<std::string>;
// Events that close every applied change: the setup is marked edited, the panel refreshed, then
// the radio setup marked.
const Strings Tail = {"edited", "refresh", "mark"};

// a is taken by value so the caller's list is left as it was.
Strings Concat(Strings a, const Strings& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class EntryTest : public ::testing::Test {
protected:
    // Clears every band first, so bands from earlier calls do not linger, then fills them in list
    // order. Each pair is given low, high but stored {high, low}. A band with a zero edge stays
    // out of the prompt's list.
    void SetBands(int32_t c, int32_t r, std::initializer_list<std::pair<double, double>> lowHigh)
    {
        RadioCapabilityRecord& cap = card.cards[c].Capability[r];
        for (int32_t b = 0; b < RfBandCount; ++b) cap.RfBands[b] = {0.0, 0.0};
        int32_t b = 0;
        for (auto [low, high] : lowHigh) cap.RfBands[b++] = {high, low};
    }
    // Reference into the card's live record, so writes here are what the entry reads.
    RadioSetupRecord& Setup(int32_t c, int32_t r) { return card.cards[c].Setup[r]; }

    RecordingHost host;
    RecordingCard card;
};

// ---------------------------------------------------------------- frequency

TEST(FrequencyGrid, RoundsToHundredthsThenDownToTheFiftyKilohertzGrid)
{
    // Each case rounds to hundredths, then goes down to the 0.05 grid. For example, 2250.537
    // becomes 2250.54 and then 2250.50; 2250.5449 becomes 2250.54 and then 2250.50; 1435.096
    // becomes 1435.10 and stays.
    const struct {
        double in, out;
    } cases[] = {
        {2250.537, 2250.50}, {2250.549, 2250.55}, {2250.55, 2250.55}, {2250.5449, 2250.50},
        {2250.999, 2251.00}, {1435.0, 1435.00},   {1435.04, 1435.00}, {1435.096, 1435.10},
        {4600.0, 4600.00},   {0.03, 0.00},
    };
    for (const auto& c : cases) EXPECT_NEAR(SnapToFrequencyGrid(c.in), c.out, 1e-9) << c.in;
}

// Card 0, radio 0 with three RF bands and no downconverter.
class PlainRadio : public EntryTest {
protected:
    void SetUp() override { SetBands(0, 0, {{2200, 2399}, {1710, 1850}, {1435, 1540}}); }
};

// No answer is scripted, so the prompt is cancelled and the current value applied again. The
// bounds are the lowest lower edge (1435) and the highest upper edge (2399), gaps included.
TEST_F(PlainRadio, PromptListsEveryBandAndTakesTheOuterEdgesAsBounds)
{
    Setup(0, 0).FreqMhz = 2250.5;
    Setup(0, 0).CifTuningMode = 0;
    RadioEntry entry(host, card, 0);
    entry.LabelFreqDblClick();
    ASSERT_EQ(host.prompts.size(), 1u);
    EXPECT_EQ(host.prompts[0].Text, "Enter the Tuning Frequency in MHz\r\n"
                                    "    2200.00 -- 2399.00\r\n"
                                    "    1710.00 -- 1850.00\r\n"
                                    "    1435.00 -- 1540.00\r\n");
    EXPECT_EQ(host.prompts[0].Shown, 2250.5);
    EXPECT_EQ(host.prompts[0].Decimals, 2);
    EXPECT_EQ(host.prompts[0].Bound1, 1435.0);
    EXPECT_EQ(host.prompts[0].Bound2, 2399.0);
    // A radio without C-IF bands cannot translate: it is put in direct mode.
    EXPECT_EQ(+Setup(0, 0).CifTuningMode, 1);
}

// 1500 lands in band 2. 3000 is clamped to 2399, the top of band 0. 1600 passes the outer bounds
// but falls between 1540 and 1710, so it is refused and the record keeps 1435 and band 3. Cancel
// re-applies 1435 (band 2). Each case uses a fresh host and card so calls and events start empty.
TEST_F(PlainRadio, EntriesAreGriddedClampedOrRefused)
{
    const struct {
        double entry;
        double freq;
        int32_t band;
        Strings events;
    } cases[] = {
        {2250.537, 2250.50, 0, Tail},
        {1500.0, 1500.00, 2, Tail},
        {3000.0, 2399.00, 0, Concat({"warble"}, Tail)},   // clamped to the top, then tuned
        {1600.0, 1435.00, 3,
         Concat({"warble", "box:Freq Not In Available Freq Range, freq won't change|INVALID FREQUENCY"}, Tail)},
        {CancelPrompt, 1435.00, 2, Tail},   // the current value applied again
        {NotANumber, 1435.00, 2,
         Concat({"warble", "box:Invalid Number, freq won't change|INVALID NUMBER"}, Tail)},
    };
    for (const auto& c : cases) {
        RecordingHost h;
        RecordingCard k;
        // Only the bands are copied; the rest of the record keeps the defaults.
        k.cards[0].Capability[0] = card.cards[0].Capability[0];
        k.cards[0].Setup[0].FreqBandSelected = 3;   // a value no band search gives, to see it kept
        h.answers = {c.entry};
        RadioEntry entry(h, k, 0);
        entry.LabelFreqDblClick();
        EXPECT_NEAR(k.cards[0].Setup[0].FreqMhz, c.freq, 1e-9) << c.entry;
        EXPECT_EQ(+k.cards[0].Setup[0].FreqBandSelected, c.band) << c.entry;
        EXPECT_EQ(h.events, c.events) << c.entry;
        // The whole setup goes to the card in every case, the refused one included.
        EXPECT_EQ(k.calls, Strings{"SetupQm48 0 0 " + FormatFixed(12, 2, c.freq)}) << c.entry;
    }
}

// With every edge zero, the prompt shows only its heading and no value can be accepted. 1500 is
// refused and the default 1435 stays.
TEST_F(PlainRadio, BandsWithAZeroEdgeAreNotListedAndAnEmptyRadioRefusesEverything)
{
    SetBands(0, 0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}});
    host.answers = {1500.0};
    RadioEntry entry(host, card, 0);
    entry.LabelFreqDblClick();
    EXPECT_EQ(host.prompts[0].Text, "Enter the Tuning Frequency in MHz\r\n");
    EXPECT_EQ(+Setup(0, 0).FreqMhz, 1435.0);
    EXPECT_NE(std::find(host.events.begin(), host.events.end(),
                        "box:Freq Not In Available Freq Range, freq won't change|INVALID FREQUENCY"),
              host.events.end());
}

// Radio 1 of card 0 has a C-IF band; the card's radio 0 sits behind a downconverter.
class CifRadio : public EntryTest {
protected:
    // Stream 0 is behind downconverter 0. Stream 1 (card 0, radio 1) has one C-IF band, 400..1150,
    // and is tuned to 1000.
    void SetUp() override
    {
        card.qm48c[0][0] = 0;
        SetBands(0, 1, {{400, 1150}});
        Setup(0, 1).FreqMhz = 1000.0;
    }
};

// The numbers fit a mirror about 5550. The shown 4550 is 5550 - 1000, and the entry 4600 tunes
// 5550 - 4600 = 950. The lines are the C-IF band's two parts, 400..459 and 600..1150, mirrored:
// 5091..5150 and 4400..4950. The bounds are the outer ends, 4400 and 5150.
TEST_F(CifRadio, TranslatedModeShowsCBandLinesAndBoundsAndTunesTheMirror)
{
    Setup(0, 1).CifTuningMode = 0;
    host.answers = {4600.0};
    RadioEntry entry(host, card, 1);
    entry.LabelFreqDblClick();
    ASSERT_EQ(host.prompts.size(), 1u);
    EXPECT_EQ(host.prompts[0].Text, "Enter the Tuning Frequency in MHz\r\n"
                                    "    5091.00 -- 5150.00\r\n"
                                    "    4400.00 -- 4950.00\r\n");
    EXPECT_EQ(host.prompts[0].Shown, 4550.0);
    EXPECT_EQ(host.prompts[0].Bound1, 4400.0);
    EXPECT_EQ(host.prompts[0].Bound2, 5150.0);
    EXPECT_NEAR(Setup(0, 1).FreqMhz, 950.0, 1e-9);
    EXPECT_EQ(+Setup(0, 1).CifTuningMode, 0);
    EXPECT_EQ(host.events, Tail);
    EXPECT_EQ(card.calls, Strings{"SetupQm48 0 1 950.00"});
}

// 5000 lies between 4950 and 5091 in translated mode, and 500 between 459 and 600 in direct mode.
// Both are refused with a warning box naming the entered value, before any card call. The
// fixture's card is shared between the cases, so its calls are cleared each time.
TEST_F(CifRadio, GapEntriesAreRefusedWithTheEnteredValueInBothModes)
{
    const struct {
        int32_t mode;
        double entry;
        std::string text;
        const char* lines;
    } cases[] = {
        {0, 5000.0, "5000.00", "    5091.00 -- 5150.00\r\n    4400.00 -- 4950.00\r\n"},
        {1, 500.0, "500.00", "    400.00 -- 459.00\r\n    600.00 -- 1150.00\r\n"},
    };
    for (const auto& c : cases) {
        RecordingHost h;
        card.calls.clear();
        Setup(0, 1).CifTuningMode = c.mode;
        h.answers = {c.entry};
        RadioEntry entry(h, card, 1);
        entry.LabelFreqDblClick();
        EXPECT_EQ(h.prompts[0].Text, std::string("Enter the Tuning Frequency in MHz\r\n") + c.lines);
        EXPECT_EQ(h.events, Strings{"warning:You cannot tune the C-Band to the gap frequency of " + c.text +
                                    " .  Freq Won't Change|0|box"});
        EXPECT_EQ(+Setup(0, 1).FreqMhz, 1000.0);
        EXPECT_TRUE(card.calls.empty());
    }
    // Direct mode: the bounds are the C-IF band itself.
    RecordingHost h;
    // The loop left the radio in direct mode, so this cancelled prompt shows the C-IF values
    // unmirrored.
    h.answers = {CancelPrompt};
    RadioEntry(h, card, 1).LabelFreqDblClick();
    EXPECT_EQ(h.prompts[0].Shown, 1000.0);
    EXPECT_EQ(h.prompts[0].Bound1, 400.0);
    EXPECT_EQ(h.prompts[0].Bound2, 1150.0);
}

// Radio 0 of card 1 sits behind downconverter 2.
class DownconverterRadio : public EntryTest {
protected:
    // Stream 2 (card 1, radio 0) is behind downconverter 2, with edges 3700..3800 and 3900..4200
    // and a gap between them.
    void SetUp() override
    {
        card.qm48c[1][0] = 2;
        card.edges[0] = {3700.0, 3800.0, 100.0};
        card.edges[1] = {3900.0, 4200.0, 300.0};
        card.edgeCount = 2;
        Setup(1, 0).FreqMhz = 3750.0;
    }
};

// The edges are fetched from the downconverter before the prompt. 4250 is clamped to the upper
// bound 4200 with a warble and falls in edge 1.
TEST_F(DownconverterRadio, PromptsWithTheBandEdgesAndTunesClampedValues)
{
    host.answers = {4250.0};
    RadioEntry entry(host, card, 2);
    entry.LabelFreqDblClick();
    ASSERT_EQ(host.prompts.size(), 1u);
    EXPECT_EQ(host.prompts[0].Text, "Enter the Tuning Frequency in MHz\r\n"
                                    "    3700.00 -- 3800.00\r\n"
                                    "    3900.00 -- 4200.00\r\n");
    EXPECT_EQ(host.prompts[0].Shown, 3750.0);
    EXPECT_EQ(host.prompts[0].Bound1, 3700.0);
    EXPECT_EQ(host.prompts[0].Bound2, 4200.0);
    EXPECT_EQ(+Setup(1, 0).FreqMhz, 4200.0);
    EXPECT_EQ(+Setup(1, 0).FreqBandSelected, 1);
    EXPECT_EQ(host.events, Concat({"warble"}, Tail));
    EXPECT_EQ(card.calls, (Strings{"GetQm48cBandEdges 2", "SetupQm48 1 0 4200.00"}));
}

// 3850 lies in the gap, so it is refused after the edges are read and before any setup. With zero
// edges or a failed read, no prompt is shown at all.
TEST_F(DownconverterRadio, RefusesTheGapBetweenEdgesAndARadioWithoutEdges)
{
    host.answers = {3850.0};
    RadioEntry(host, card, 2).LabelFreqDblClick();
    EXPECT_EQ(host.events,
              Strings{"warning:You cannot tune to the gap frequency of 3850.00 .  Freq Won't Change|0|box"});
    EXPECT_EQ(+Setup(1, 0).FreqMhz, 3750.0);
    EXPECT_EQ(card.calls, Strings{"GetQm48cBandEdges 2"});

    for (int32_t count : {0, -1}) {
        RecordingHost h;
        card.edgeCount = count;
        RadioEntry(h, card, 2).LabelFreqDblClick();
        EXPECT_TRUE(h.prompts.empty());
        EXPECT_EQ(h.events,
                  Strings{"warning:No band edges for this Qm48c  .  Freq Won't Change|0|box"});
    }
}

// Edges 2..8 are filled as 4300 + 10i .. 4305 + 10i. A count of 1000 lists only nine lines, and
// the upper bound is that of edge 8: 4305 + 80 = 4385.
TEST_F(DownconverterRadio, ACountBeyondTheListIsHeldToItsNineEntries)
{
    for (int32_t i = 2; i < Qm48ApiMaxBandEdges; ++i) card.edges[i] = {4300.0 + i * 10, 4305.0 + i * 10, 5};
    card.edgeCount = 1000;
    host.answers = {CancelPrompt};
    RadioEntry(host, card, 2).LabelFreqDblClick();
    const std::string& text = host.prompts.at(0).Text;
    size_t lines = 0;
    for (size_t p = text.find(" -- "); p != std::string::npos; p = text.find(" -- ", p + 1)) ++lines;
    EXPECT_EQ(lines, 9u);
    EXPECT_EQ(host.prompts[0].Bound2, 4385.0);
}

// A setup the card refuses does not show as done: the record shows the tuning the card holds,
// the old one when the tune was refused, the new one when only a later setting was, and the
// panel is refreshed once more to show it.
TEST_F(EntryTest, ARefusedSetupShowsTheTuningTheCardHolds)
{
    // With setup refused, each case sets what the card holds: the old tuning when the tune itself
    // was refused, the entered one with its band when only a later setting was. The record must
    // end up equal to it, with one more refresh after Tail.
    SetBands(0, 0, {{2200, 2399}, {1710, 1850}, {1435, 1540}});
    card.qm48c[1][0] = 2;
    card.edges[0] = {3700.0, 3800.0, 100.0};
    card.edges[1] = {3900.0, 4200.0, 300.0};
    card.edgeCount = 2;
    card.setupResult = false;
    const struct {
        int32_t stream, card;
        double old, entry;
        bool tuneTaken;
        int32_t heldBand;
    } cases[] = {{0, 0, 2250.5, 1500.0, false, 0}, {2, 1, 3750.0, 3950.0, false, 0},
                 {0, 0, 2250.5, 1500.0, true, 2}, {2, 1, 3750.0, 3950.0, true, 1}};
    for (const auto& c : cases) {
        RecordingHost h;
        card.calls.clear();
        Setup(c.card, 0).FreqMhz = c.old;
        Setup(c.card, 0).FreqBandSelected = 0;
        card.heldFreq = c.tuneTaken ? c.entry : c.old;
        card.heldBand = c.heldBand;
        h.answers = {c.entry};
        RadioEntry(h, card, c.stream).LabelFreqDblClick();
        EXPECT_EQ(card.calls.back(), "SetupQm48 " + std::to_string(c.card) + " 0 " + FormatFixed(12, 2, c.entry));
        EXPECT_EQ(+Setup(c.card, 0).FreqMhz, card.heldFreq) << c.entry << " taken " << c.tuneTaken;
        EXPECT_EQ(+Setup(c.card, 0).FreqBandSelected, c.heldBand) << c.entry << " taken " << c.tuneTaken;
        EXPECT_EQ(h.events, Concat(Tail, {"refresh"})) << c.entry;
    }
    // Back to leaving the record alone on a refused setup.
    card.heldFreq = -1.0;
}

// ---------------------------------------------------------------- signal characterisation

TEST_F(EntryTest, EveryCharacterisationChangeReselectsTheFilterAndAppliesTheSetup)
{
    // Stream 1 is card 0, radio 1 at the default 1435. Each change reselects the IF filter and
    // then applies the whole setup. A tuning-mode change first applies the setup once more.
    const Strings apply = {"AutoSelectIfBw", "SetupQm48 0 1 1435.00"};
    const struct {
        const char* name;
        void (RadioEntry::*click)();
        Strings calls;
    } cases[] = {
        {"NRZ", &RadioEntry::MenuIsNRZPCMCodeClick, apply},
        {"Non-NRZ", &RadioEntry::MenuNotNRZPCMCodeClick, apply},
        {"Viterbi none", &RadioEntry::MenuViterbiRateNoneClick, apply},
        {"Viterbi 1/3", &RadioEntry::MenuViterbiRateThirdClick, apply},
        {"Viterbi 1/2", &RadioEntry::MenuViterbiRateHalfClick, apply},
        {"Viterbi 3/4", &RadioEntry::MenuViterbiRate3QuarterClick, apply},
        {"auto invert", &RadioEntry::MenuAutoInvertSpectrallyInvertedRFClick, apply},
        {"translated", &RadioEntry::TranslatedCBandTuningMode1Click, Concat({"SetupQm48 0 1 1435.00"}, apply)},
        {"direct", &RadioEntry::DirectCIFTuning1Click, Concat({"SetupQm48 0 1 1435.00"}, apply)},
    };
    for (const auto& c : cases) {
        RecordingHost h;
        card.calls.clear();
        RadioEntry entry(h, card, 1);
        (entry.*c.click)();
        EXPECT_EQ(card.calls, c.calls) << c.name;
        EXPECT_EQ(h.events, Tail) << c.name;
    }
    // Setting the flag false first lets the two clicks below show that the item toggles: false to
    // true, then back.
    Setup(0, 1).AutoInvertSpectrallyInvertedRF = false;
    RadioEntry entry(host, card, 1);
    entry.MenuNotNRZPCMCodeClick();
    EXPECT_EQ(+Setup(0, 1).BiPhaseCode, true);
    entry.MenuViterbiRate3QuarterClick();
    EXPECT_EQ(+Setup(0, 1).ViterbiRate, 3);
    entry.TranslatedCBandTuningMode1Click();
    EXPECT_EQ(+Setup(0, 1).CifTuningMode, 0);
    entry.DirectCIFTuning1Click();
    EXPECT_EQ(+Setup(0, 1).CifTuningMode, 1);
    entry.MenuAutoInvertSpectrallyInvertedRFClick();
    EXPECT_EQ(+Setup(0, 1).AutoInvertSpectrallyInvertedRF, true);
    entry.MenuAutoInvertSpectrallyInvertedRFClick();
    EXPECT_EQ(+Setup(0, 1).AutoInvertSpectrallyInvertedRF, false);
}

// Item 6 is taken. 7, -1 and 1000 each leave the record and the card untouched and log exactly one
// info line.
TEST_F(EntryTest, ModulationItemsOutsideTheListAreRefused)
{
    RadioEntry entry(host, card, 0);
    entry.ModulationItemClick(6);
    EXPECT_EQ(+Setup(0, 0).ModulationType, 6);
    card.calls.clear();
    for (int32_t bad : {7, -1, 1000}) {
        RecordingHost h;
        RadioEntry(h, card, 0).ModulationItemClick(bad);
        EXPECT_EQ(+Setup(0, 0).ModulationType, 6) << bad;
        EXPECT_TRUE(card.calls.empty()) << bad;
        ASSERT_EQ(h.events.size(), 1u);
        EXPECT_EQ(h.events[0].rfind("info:", 0), 0u) << h.events[0];
    }
}

// The first bit rate is taken as entered and applied. The second, 40000000, is clamped to the top
// bound of 30000000. The third is not a number and leaves no trace.
TEST_F(EntryTest, BitRateAndRatioConstantPromptWithTheirTextsAndRanges)
{
    host.answers = {2500000.0, 40000000.0, NotANumber};
    RadioEntry entry(host, card, 0);
    entry.MenuBitRateClick();
    EXPECT_EQ(host.prompts[0].Text, "Enter Bit Rate (bps)");
    EXPECT_EQ(host.prompts[0].Shown, 1000000.0);
    EXPECT_EQ(host.prompts[0].Bound1, 10.0);
    EXPECT_EQ(host.prompts[0].Bound2, 30000000.0);
    EXPECT_EQ(host.intBase, 10);
    EXPECT_EQ(+Setup(0, 0).BitRate, 2500000);
    EXPECT_EQ(card.calls, (Strings{"AutoSelectIfBw", "SetupQm48 0 0 1435.00"}));
    entry.MenuBitRateClick();
    EXPECT_EQ(+Setup(0, 0).BitRate, 30000000);
    // Not a number: nothing at all.
    host.events.clear();
    card.calls.clear();
    entry.MenuBitRateClick();
    EXPECT_EQ(+Setup(0, 0).BitRate, 30000000);
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(card.calls.empty());

    // The ratio prompt takes 2.0 with two decimals, in 0.01..10. Not a number then leaves it at
    // 2.0 without a card call.
    host.answers = {2.0, NotANumber};
    host.prompts.clear();
    entry.MenuBwRatioConstantClick();
    EXPECT_EQ(host.prompts[0].Text, "Enter Constant IFBW Factor (K)\r\n"
                                    "   Default for no combiner is 1.0\r\n"
                                    "   Default using combiner is 2.0\r\n");
    EXPECT_EQ(host.prompts[0].Decimals, 2);
    EXPECT_EQ(host.prompts[0].Bound1, 0.01);
    EXPECT_EQ(host.prompts[0].Bound2, 10.0);
    EXPECT_EQ(+Setup(0, 0).SignalBwRatioConstant, 2.0);
    card.calls.clear();
    entry.MenuBwRatioConstantClick();
    EXPECT_EQ(+Setup(0, 0).SignalBwRatioConstant, 2.0);
    EXPECT_TRUE(card.calls.empty());
}

// ---------------------------------------------------------------- AGC

TEST_F(EntryTest, CustomTimeConstantsByItemName)
{
    // Stream 3 is card 1, radio 1. The prompt shows the slot's 50 ms. 0.05 is below 0.1, so it is
    // clamped with a warble. The slot stores 0.1, the card receives 100.0 µs, and a box then warns
    // that the GUI lags.
    host.answers = {0.05};
    RadioEntry entry(host, card, 3);
    entry.MenuCustomTc1Click("MenuCustomTc1");
    EXPECT_EQ(host.prompts[0].Text, "Enter the AGC Time Constant in msecs");
    EXPECT_EQ(host.prompts[0].Shown, 50.0);
    EXPECT_EQ(host.prompts[0].Decimals, 1);
    EXPECT_EQ(host.prompts[0].Bound1, 0.1);
    EXPECT_EQ(host.prompts[0].Bound2, 6553.5);
    EXPECT_EQ(+Setup(1, 1).CustomTcSetting_0, 0.1);
    EXPECT_EQ(card.calls, Strings{"SetCustomTc 0 100.0"});
    EXPECT_EQ(host.events,
              Concat({"warble", "box:GUI won't be updated until application restart|AGC TIME CONSTANT"}, Tail));

    // The current value again, another item's name, or not a number: the record stays.
    const struct {
        const char* name;
        double answer;
        Strings events;
    } unchanged[] = {
        {"MenuCustomTc3", 5000.0, {}},
        {"MenuCustomTc3", CancelPrompt, {}},
        {"MenuCustomTc4", 1.0, {}},
        {"", 1.0, {}},
        {"MenuCustomTc2", NotANumber, {"warble", "box:Invalid Number, TC won't change|INVALID NUMBER"}},
    };
    for (const auto& c : unchanged) {
        RecordingHost h;
        card.calls.clear();
        h.answers = {c.answer};
        RadioEntry(h, card, 3).MenuCustomTc1Click(c.name);
        EXPECT_EQ(h.events, c.events) << c.name;
        EXPECT_TRUE(card.calls.empty()) << c.name;
    }
    EXPECT_EQ(+Setup(1, 1).CustomTcSetting_1, 500.0);
    EXPECT_EQ(+Setup(1, 1).CustomTcSetting_2, 5000.0);

    // The item name picks the slot: MenuCustomTc3 writes slot 2, and 2.5 ms reaches the card as
    // 2500.0 µs.
    host.answers = {2.5};
    card.calls.clear();
    entry.MenuCustomTc1Click("MenuCustomTc3");
    EXPECT_EQ(+Setup(1, 1).CustomTcSetting_2, 2.5);
    EXPECT_EQ(card.calls, Strings{"SetCustomTc 2 2500.0"});
}

TEST_F(EntryTest, UserSlopeAcceptedSwitchesTheModeOnAndAppliesCancelledOnlyRefreshes)
{
    // A declined dialog only refreshes: no card call, and the mode stays off.
    RadioEntry entry(host, card, 0);
    Setup(0, 0).UserAgcSlopeMode = false;
    entry.MenuAgcSlopeUserDefinedClick();
    EXPECT_EQ(host.events, (Strings{"slope dialog", "refresh"}));
    EXPECT_TRUE(card.calls.empty());
    EXPECT_EQ(+Setup(0, 0).UserAgcSlopeMode, false);

    host.events.clear();
    host.slopeAccepted = true;
    // The brace order is MaxDbm, MinDbm, MaxVolts, MinVolts, so the card logs -80 -20 -1.5 3.0.
    // The mode is switched on before the values are sent.
    host.slopeAnswer = {-20, -80, 3.0, -1.5};
    entry.MenuAgcSlopeUserDefinedClick();
    EXPECT_EQ(+Setup(0, 0).UserAgcSlopeMode, true);
    EXPECT_EQ(card.calls, (Strings{"SetUserAgcSlopeMode 1", "SetUserAgcSlopeValues -80 -20 -1.5 3.0",
                                   "AutoSelectIfBw", "SetupQm48 0 0 1435.00"}));
    EXPECT_EQ(host.events, Concat({"slope dialog"}, Tail));
}

// ---------------------------------------------------------------- shut-down inside a prompt

TEST_F(PlainRadio, AShutDownDuringAPromptLeavesTheRecordAndTheCardAlone)
{
    using Click = void (*)(RadioEntry&);
    // Every entry that prompts. Each must stop when the prompt returns during a shut-down.
    const Click clicks[] = {
        [](RadioEntry& e) { e.LabelFreqDblClick(); },
        [](RadioEntry& e) { e.MenuBitRateClick(); },
        [](RadioEntry& e) { e.MenuBwRatioConstantClick(); },
        [](RadioEntry& e) { e.MenuCustomTc1Click("MenuCustomTc1"); },
    };
    for (Click click : clicks) {
        RecordingHost h;
        card.calls.clear();
        h.endDuringPrompt = true;
        h.answers = {2000.0};
        // A copy, so the checks compare against the record as it was before the click.
        const RadioSetupRecord before = Setup(0, 0);
        RadioEntry entry(h, card, 0);
        click(entry);
        EXPECT_TRUE(card.calls.empty());
        EXPECT_TRUE(h.events.empty()) << h.events.front();
        EXPECT_EQ(+Setup(0, 0).FreqMhz, +before.FreqMhz);
        EXPECT_EQ(+Setup(0, 0).BitRate, +before.BitRate);
    }
}

TEST(RadioEntryWithoutCards, EveryEntryDoesNothingWithoutTheCardAccessObject)
{
    // A card access object over a null card class. Every entry below, save included, must do
    // nothing: no prompt, event or file.
    progqm48class* none = nullptr;
    CardClassEntryAccess access(&none);
    RecordingHost h;
    h.answers = {2000.0, 2000.0, 2.0, 1.0};
    h.slopeAccepted = true;
    h.fileAnswer = testenv::Root() + "/x.QM48P3";
    RadioEntry entry(h, access, 0);
    entry.LabelFreqDblClick();
    entry.MenuBitRateClick();
    entry.MenuBwRatioConstantClick();
    entry.MenuCustomTc1Click("MenuCustomTc1");
    entry.ModulationItemClick(2);
    entry.MenuViterbiRateHalfClick();
    entry.DirectCIFTuning1Click();
    entry.MenuAgcSlopeUserDefinedClick();
    EXPECT_FALSE(entry.MenuSaveClick());
    entry.MenuRecallClick();
    EXPECT_TRUE(h.prompts.empty());
    EXPECT_TRUE(h.events.empty());
    EXPECT_FALSE(std::filesystem::exists(h.fileAnswer));
}

// ---------------------------------------------------------------- setup files

class SetupFileEntry : public EntryTest {
protected:
    // Files go under the test root.
    std::string Path(const std::string& name) { return testenv::Root() + "/" + name; }
    // The text is written beside the target and renamed over it, so the target changes only by the
    // rename, replacing any earlier file.
    static void WriteText(const std::string& path, const std::string& text)
    {
        std::ofstream(path + ".new", std::ios::binary) << text;
        std::filesystem::rename(path + ".new", path);
    }
};

TEST_F(SetupFileEntry, SaveAsThenRecallBringsTheSameSetupBack)
{
    // s refers to the live record of stream 1 (card 0, radio 1), so changes after the save are
    // what the recall must undo.
    RadioSetupRecord& s = Setup(0, 1);
    s.FreqMhz = 2250.55;
    s.BitRate = 4000000;
    s.ModulationType = 2;
    s.ViterbiRate = 1;
    s.IfBwFilterSelected = 5;
    s.CustomTcSetting_1 = 12.5;
    s.UserAgcSlopeInfo = {-15, -95, 2.5, -3.5};
    const RadioSetupRecord saved = s;

    host.fileAnswer = Path("radio two.QM48P3");
    host.edited = true;
    RadioEntry entry(host, card, 1);
    // The stream has no file name yet, so Save opens the save dialog with an empty current name,
    // in GetSetupDir(). It takes the chosen name for the stream and clears the edited flag.
    EXPECT_TRUE(entry.MenuSaveClick());   // no file yet: Save As
    EXPECT_EQ(host.events, (Strings{"save:QM48P3|", "not edited", "caption"}));
    EXPECT_EQ(card.names[1], host.fileAnswer);
    EXPECT_EQ(host.dialogFolder, GetSetupDir());
    ASSERT_TRUE(std::filesystem::exists(host.fileAnswer));

    s.FreqMhz = 1500.0;
    s.BitRate = 9600;
    s.ModulationType = 0;
    s.IfBwFilterSelected = 0;
    s.CustomTcSetting_1 = 1.0;
    s.UserAgcSlopeInfo = {0, -10, 1.0, 0.0};
    host.events.clear();
    entry.MenuRecallClick();
    EXPECT_EQ(+s.FreqMhz, +saved.FreqMhz);
    EXPECT_EQ(+s.BitRate, +saved.BitRate);
    EXPECT_EQ(+s.ModulationType, +saved.ModulationType);
    EXPECT_EQ(+s.ViterbiRate, +saved.ViterbiRate);
    EXPECT_EQ(+s.IfBwFilterSelected, +saved.IfBwFilterSelected);
    EXPECT_EQ(+s.CustomTcSetting_1, +saved.CustomTcSetting_1);
    EXPECT_EQ(+s.UserAgcSlopeInfo.MinDbm, -95);
    EXPECT_EQ(+s.UserAgcSlopeInfo.MaxVolts, 2.5);
    // The file held the translated default, but a radio without a C-IF band is put in direct mode
    // on recall.
    EXPECT_EQ(+s.CifTuningMode, 1);   // no C-IF band on this radio
    // Card and radio are counted from 1 in the log line: stream 1 is "Card # 1 Radio #2". The
    // setup reaches the card once, with the recalled 2250.55.
    EXPECT_EQ(host.events, (Strings{"open:QM48P3|" + host.fileAnswer, "not edited",
                                    "info:QM48P3 Card # 1 Radio #2 was setup ok.|1", "refresh"}));
    EXPECT_EQ(card.calls, Strings{"SetupQm48 0 1 2250.55"});

    // Saving again writes the same file without a dialog.
    host.events.clear();
    host.fileAnswer.clear();
    // The stream now has a name, so the cleared fileAnswer is never asked for.
    EXPECT_TRUE(entry.MenuSaveClick());
    EXPECT_EQ(host.events, (Strings{"not edited", "caption"}));
}

TEST_F(SetupFileEntry, ARecalledSetupTheCardRefusesIsLoggedAsFailed)
{
    // Stream 4 is card 2, radio 0, logged as "Card # 3 Radio #1". It has no file name, so the open
    // dialog shows an empty current name.
    ASSERT_TRUE(SaveSetupFile(Path("a.QM48P3"), Setup(2, 0)));
    card.setupResult = false;
    host.fileAnswer = Path("a.QM48P3");
    RadioEntry(host, card, 4).MenuRecallClick();
    EXPECT_EQ(host.events, (Strings{"open:QM48P3|", "not edited",
                                    "info:QM48P3 Card # 3 Radio #1 FAILED the setup!|4", "refresh"}));
    // What the file holds is known, and that the card refused it: a save will ask.
    EXPECT_TRUE(card.states[4].Known);
    EXPECT_TRUE(card.states[4].CardRefused);
}

// After a setup the card did not take whole, Save and Save As ask, naming the file, with No as
// the default; No keeps the file byte for byte, Yes writes what the radio holds.
TEST_F(SetupFileEntry, ASaveAfterASetupTheCardRefusedAsksFirst)
{
    // Four cases: Save and Save As, each answered No and Yes. The stream is marked as known but
    // refused, while the record holds a new bit rate of 4321 that the file lacks.
    const std::string mine = Path("mine.QM48P3");
    const std::string other = Path("other.QM48P3");
    const std::string text = "[QM48-P3 SETUP INFO]\r\nFreqMhz=2250.5\r\nTcSelected=5\r\n";
    const struct {
        BoxResult answer;
        bool saveAs;
    } cases[] = {{BoxResult::No, false}, {BoxResult::Yes, false}, {BoxResult::No, true}, {BoxResult::Yes, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.saveAs ? "Save As " : "Save ") + (c.answer == BoxResult::Yes ? "Yes" : "No"));
        std::filesystem::remove(other);
        WriteText(mine, text);
        RecordingHost h;
        h.boxAnswer = c.answer;
        h.edited = true;
        h.fileAnswer = other;
        card.names[0] = mine;
        Setup(0, 0).BitRate = 4321;
        // The fields are Known, the record the file holds, and CardRefused.
        card.states[0] = StreamFileState{true, Setup(0, 0), true};
        RadioEntry entry(h, card, 0);
        const bool saved = c.saveAs ? entry.MenuSaveAsClick() : entry.MenuSaveClick();
        const std::string target = c.saveAs ? other : mine;
        EXPECT_EQ(saved, c.answer == BoxResult::Yes);
        EXPECT_EQ(h.lastButtons, BoxButtons::YesNoDefaultNo);
        ASSERT_GE(h.events.size(), 2u);
        // Save As shows its dialog first, so the question is the second event there and the first
        // for Save. It names the file it would write.
        EXPECT_EQ(h.events[c.saveAs ? 1 : 0],
                  "box:The card holds other values than this radio's setup asked for (it did not take the setup "
                  "whole).\r\nWrite the card's values into " + target + "?|SAVE");
        // Yes writes the record, takes the name, and clears both the refusal and the edited flag.
        // No leaves the file byte for byte and creates no other file, then logs that the file was
        // kept.
        if (saved) {
            EXPECT_NE(support::ReadFile(target).find("\r\nBitRate=4321\r\n"), std::string::npos);
            EXPECT_EQ(card.names[0], target);
            EXPECT_FALSE(card.states[0].CardRefused);
            EXPECT_FALSE(h.edited);
        } else {
            EXPECT_EQ(support::ReadFile(mine), text);
            EXPECT_FALSE(std::filesystem::exists(other));
            EXPECT_EQ(card.names[0], mine);
            EXPECT_TRUE(card.states[0].CardRefused);
            EXPECT_TRUE(h.edited);
            EXPECT_EQ(h.events.back(), "info:Setup file " + target +
                                           " (stream 1) kept: the card holds other values than its setup asked for|0");
        }
    }
}

// The start-up's recall and File > Recall take or refuse a file alike, and every line they log
// names the file and the stream.
TEST_F(SetupFileEntry, StartUpAndRecallApplyOneRule)
{
    // The start-up load takes its paths from RootDir, so it points at the test root.
    std::snprintf(RootDir, sizeof RootDir, "%s", testenv::Root().c_str());
    std::filesystem::create_directories(testenv::Root() + "/SYSTEM/HARDWARECONFIGURATION");
    const std::string path = Path("one rule.QM48P3");
    // A valid base with a frequency and bit rate. Each case appends keys to it or replaces it.
    const std::string good = "[QM48-P3 SETUP INFO]\r\nBitRate=9600\r\nFreqMhz=1500.000000000\r\n";
    const std::string where = "Setup file " + path + " (stream 2)";
    const struct {
        const char* name;
        std::string text;
        bool taken;
        Strings lines;
    } cases[] = {
        {"values out of their lists", good + "ModulationType=55\r\nViterbiRate=9\r\nIfBwFilterSelected=99\r\n",
         false, {where + " refused: ModulationType 55 is not in its list"}},
        {"no frequency", "[QM48-P3 SETUP INFO]\r\nIntRef=NO\r\nBitRate=5\r\n", false,
         {where + " refused: no FreqMhz"}},
        {"indexes dropped", good + "IfBwFilterSelected=99\r\nTcSelected=-1\r\n", true,
         {where + ": IfBwFilterSelected 99 is out of range 0..7, ignored",
          where + ": TcSelected -1 is out of range 0..7, ignored"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(path, c.text);

        // A fresh card for the start-up path, and a copy of its defaults to compare a refused load
        // against.
        RecordingCard atStart;
        CardRecord untouched = atStart.cards[0];
        rxv2options options;
        int32_t x = 0, y = 0;
        WriteText(LastStateFilePath(), "[QM48P3_Area]\r\nNumProgCards=1\r\n[QM48_Stream_1]\r\nSetupFileName=" +
                                           path + "\r\n");
        // The error log exists only around the load, echoing its lines into the capture. It is
        // deleted and nulled afterwards so nothing else writes to it.
        ErrorLog = new moxerrorlog((testenv::Root() + "/entry.Log").c_str(), &logcapture::Echo);
        logcapture::Clear();
        ASSERT_TRUE(LoadLastStateFile({&options, &x, &y, 1, atStart.names, atStart.cards, atStart.states}));
        delete ErrorLog;
        ErrorLog = nullptr;
        // Each expected line is logged with code 1, and there are no other "Setup file" lines.
        for (const std::string& line : c.lines) EXPECT_TRUE(logcapture::ContainsWithCode(line, 1)) << logcapture::Dump();
        EXPECT_EQ(logcapture::Count("Setup file"), static_cast<int>(c.lines.size())) << logcapture::Dump();

        RecordingCard byMenu;
        RecordingHost h;
        h.fileAnswer = path;
        // The same file through File > Recall, on another fresh card. Its info lines must match
        // the start-up's, and a refused file ends with the error box just before the final
        // refresh.
        RadioEntry(h, byMenu, 1).MenuRecallClick();
        for (const std::string& line : c.lines)
            EXPECT_NE(std::find(h.events.begin(), h.events.end(), "info:" + line + "|1"), h.events.end());
        EXPECT_EQ(h.events[h.events.size() - 2] == "error:INVALID SETUP FILE..ABORT LOAD|1|box", !c.taken);

        // Both paths leave the same result. A taken file sets the name, Known, the frequency and
        // the bit rate, and keeps the ignored index at its default. A refused file leaves the
        // record identical byte for byte, the name empty and Known false.
        for (RecordingCard* r : {&atStart, &byMenu}) {
            const RadioSetupRecord& s = r->cards[0].Setup[1];
            if (c.taken) {
                EXPECT_EQ(+s.FreqMhz, 1500.0);
                EXPECT_EQ(+s.BitRate, 9600);
                EXPECT_EQ(+s.IfBwFilterSelected, +untouched.Setup[1].IfBwFilterSelected);
            } else {
                EXPECT_EQ(std::memcmp(&s, &untouched.Setup[1], sizeof s), 0);
            }
            EXPECT_EQ(r->names[1], c.taken ? path : "");
            EXPECT_EQ(r->states[1].Known, c.taken);
        }
    }
}

TEST_F(SetupFileEntry, DamagedFilesAreRefusedAndLeaveTheRecordAsItWas)
{
    // The valid base. Each case makes it invalid in one way or replaces it.
    const std::string good = "[QM48-P3 SETUP INFO]\r\nFreqMhz=1500.000000000\r\n";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"no frequency", "[QM48-P3 SETUP INFO]\r\nIntRef=NO\r\nAgcOutputSlopeSelected=2\r\nBitRate=5\r\n"},
        {"empty", ""},
        {"binary junk", std::string("\x00\xff[\x01=\x02\r\n\x7f", 9)},
        {"modulation out of list", good + "ModulationType=7\r\n"},
        {"viterbi out of list", good + "ViterbiRate=4\r\n"},
        {"cif mode out of list", good + "CifTuningMode=2\r\n"},
        {"slope not valid", good + "AgcOutputSlopeSelected=12\r\n"},
        {"dagc out of list", good + "DigitalAgcMode=-5\r\n"},
        {"huge index", good + "ViterbiRate=2147483647\r\n"},
    };
    // A prior name that every refused recall must leave in place.
    card.names[0] = "previous.QM48P3";
    for (const auto& c : cases) {
        RecordingHost h;
        card.calls.clear();
        h.edited = false;
        const std::string path = Path("bad.QM48P3");
        WriteText(path, c.text);
        h.fileAnswer = path;
        const RadioSetupRecord before = Setup(0, 0);
        RadioEntry(h, card, 0).MenuRecallClick();
        // A refused recall ends with the error box and then a refresh. The record is unchanged
        // byte for byte, the card gets no call, and the name is kept.
        EXPECT_EQ(h.events.back(), "refresh") << c.name;
        EXPECT_EQ(h.events[h.events.size() - 2], "error:INVALID SETUP FILE..ABORT LOAD|0|box") << c.name;
        EXPECT_EQ(std::memcmp(&before, &Setup(0, 0), sizeof before), 0) << c.name;
        EXPECT_TRUE(card.calls.empty()) << c.name;
        EXPECT_EQ(card.names[0], "previous.QM48P3") << c.name;
    }
    // A folder in place of the file.
    std::filesystem::create_directory(Path("folder.QM48P3"));
    host.fileAnswer = Path("folder.QM48P3");
    RadioEntry(host, card, 0).MenuRecallClick();
    EXPECT_EQ(host.events[host.events.size() - 2], "error:INVALID SETUP FILE..ABORT LOAD|0|box");
}

TEST_F(SetupFileEntry, TableIndexesOutOfTheirListsAreIgnoredKeyByKey)
{
    Setup(0, 0).IfBwFilterSelected = 3;
    Setup(0, 0).TcSelected = 4;
    Setup(0, 0).AmLoPassFilterSelected = 5;
    // IfBwFilterSelected 8 lies outside 0..7, TcSelected -1 is negative, and
    // AmLoPassFilterSelected is INT_MAX. Each of these keeps its prior value (3, 4, 5), while the
    // valid keys are taken and applied once.
    WriteText(Path("idx.QM48P3"), "[QM48-P3 SETUP INFO]\r\nFreqMhz=1500.000000000\r\nIfBwFilterSelected=8\r\n"
                                  "TcSelected=-1\r\nAmLoPassFilterSelected=2147483647\r\nBitRate=9600\r\n");
    host.fileAnswer = Path("idx.QM48P3");
    RadioEntry(host, card, 0).MenuRecallClick();
    EXPECT_EQ(+Setup(0, 0).IfBwFilterSelected, 3);
    EXPECT_EQ(+Setup(0, 0).TcSelected, 4);
    EXPECT_EQ(+Setup(0, 0).AmLoPassFilterSelected, 5);
    EXPECT_EQ(+Setup(0, 0).BitRate, 9600);
    EXPECT_EQ(+Setup(0, 0).FreqMhz, 1500.0);
    EXPECT_EQ(card.calls, Strings{"SetupQm48 0 0 1500.00"});
}

TEST_F(SetupFileEntry, RecallOfAnEditedSetupAsksFirst)
{
    // A valid file to recall, while the stream is named after a file that does not exist yet.
    ASSERT_TRUE(SaveSetupFile(Path("other.QM48P3"), Setup(0, 0)));
    card.names[0] = Path("mine.QM48P3");

    // Cancel: nothing, not even the file dialog.
    host.edited = true;
    host.boxAnswer = BoxResult::Cancel;
    host.fileAnswer = Path("other.QM48P3");
    RadioEntry entry(host, card, 0);
    entry.MenuRecallClick();
    // Cancel stops before the file dialog and saves nothing.
    EXPECT_EQ(host.events, Strings{"box:Setup Edited Without Saving.  Save First?|SAVE"});
    EXPECT_FALSE(std::filesystem::exists(Path("mine.QM48P3")));

    // Yes: saved first, then recalled.
    host.events.clear();
    host.boxAnswer = BoxResult::Yes;
    // Yes saves to the stream's own file first, then opens the dialog with that name as current.
    // After the recall the stream takes the recalled file's name.
    entry.MenuRecallClick();
    EXPECT_TRUE(std::filesystem::exists(Path("mine.QM48P3")));
    EXPECT_EQ(card.names[0], Path("other.QM48P3"));
    EXPECT_EQ(host.events.at(1), "not edited");
    EXPECT_EQ(host.events.at(3), "open:QM48P3|" + Path("mine.QM48P3"));

    // No: recalled without saving.
    host.events.clear();
    host.edited = true;
    host.boxAnswer = BoxResult::No;
    // No skips the save, so the open dialog is the second event and shows the name taken by the
    // last recall.
    entry.MenuRecallClick();
    EXPECT_EQ(host.events.at(1), "open:QM48P3|" + Path("other.QM48P3"));

    // A cancelled file dialog still refreshes the panel.
    host.events.clear();
    host.edited = false;
    host.fileAnswer.clear();
    // Not edited, so no question. A cancelled dialog still ends with a refresh.
    entry.MenuRecallClick();
    EXPECT_EQ(host.events, (Strings{"open:QM48P3|" + Path("other.QM48P3"), "refresh"}));
}

TEST_F(SetupFileEntry, ASaveThatCannotBeWrittenKeepsTheSetupEditedAndNoRecallDropsIt)
{
    // The parent folder does not exist, so the write fails.
    const std::string unwritable = Path("no such folder/x.QM48P3");
    card.names[0] = unwritable;
    host.edited = true;
    RadioEntry entry(host, card, 0);
    // The failed save keeps the edited flag and logs an error box naming the path.
    EXPECT_FALSE(entry.MenuSaveClick());
    EXPECT_TRUE(host.edited);
    EXPECT_EQ(host.events, Strings{"error:SETUP FILE NOT SAVED: could not write " + unwritable + "|0|box"});

    // Yes in the question, the save fails: the edited setup stays in place.
    host.events.clear();
    host.boxAnswer = BoxResult::Yes;
    host.fileAnswer = Path("other.QM48P3");
    Setup(0, 0).BitRate = 1234;
    // Answering Yes to the question tries to save. The save fails, so the recall is dropped: the
    // question and the error are the only events, and the bit rate stays 1234.
    entry.MenuRecallClick();
    EXPECT_EQ(+Setup(0, 0).BitRate, 1234);
    EXPECT_EQ(host.events.size(), 2u);

    // Save As to a place that cannot be written keeps the stream's old name.
    card.names[0].clear();
    host.events.clear();
    host.fileAnswer = unwritable;
    // The failed Save As leaves the stream without a name, as before.
    EXPECT_FALSE(entry.MenuSaveAsClick());
    EXPECT_EQ(card.names[0], "");
}

TEST_F(SetupFileEntry, PlaybackModeAndAnEmptyChoiceSaveAndRecallNothing)
{
    // In playback mode, Save and Recall show nothing and write nothing.
    host.playback = true;
    host.fileAnswer = Path("p.QM48P3");
    RadioEntry entry(host, card, 0);
    EXPECT_FALSE(entry.MenuSaveClick());
    entry.MenuRecallClick();
    EXPECT_TRUE(host.events.empty());
    EXPECT_FALSE(std::filesystem::exists(Path("p.QM48P3")));

    host.playback = false;
    // A dialog that reports success with an empty name. Save must refuse it after asking once.
    struct EmptyChoice : RecordingHost {
        bool PromptSaveFile(const std::string&, const std::string&, const std::string&, std::string& c) override
        {
            c.clear();
            ++asked;
            return true;
        }
        int asked = 0;
    } empty;
    RadioEntry other(empty, card, 0);
    EXPECT_FALSE(other.MenuSaveClick());
    EXPECT_EQ(empty.asked, 1);
}

}  // namespace
