/*
 * Runs the G/T calculator's dialog logic over a working copy of the program's GTCalcInfo. The
 * constructor saves each radio's tuning and AGC state, and StartGTCalc sorts the flux table, tunes
 * the channels and judges whether the kept results still hold. Operator edits change Work_ and the
 * cards while raising the pending flags that colour the buttons and star the caption. A start test
 * takes a hot-sky then a cold-sky reading through GTCalcAverager and the host, and
 * CalculateResults turns them into G/T and clears the flags. FinishGTCalc copies Work_ back unless
 * cancelled and restores each radio it changed.
 */
#include "app/core/gtcalcsession.h"

#include <algorithm>
#include <cmath>

#include "app/core/progqm48class.h"
#include "app/core/qm48setupfiles.h"
#include "app/core/radioentry.h"
#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "common/core/messageboxhook.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "common/core/timeclass.h"
#include "platform/paths.h"

namespace {

// A prompt's entry as a number. An empty entry is not one: the parser would give 0 for it.
bool ParseEntry(const std::string& text, double& value)
{
    if (text.find_first_not_of(" \t") == std::string::npos)
        return false;
    return TextToDouble(text, value);
}

}  // namespace

// ---------------------------------------------------------------- card access, notices, clock

int32_t CardClassGTAccess::NumStreams() const { return cards_.NumStreams; }

// Null for a card index outside the card table, which is how CardRadio tells a mapped stream from
// one without a card.
CardRecord* CardClassGTAccess::Card(int32_t card)
{
    return card >= 0 && card < MaxCards ? &cards_.Cards[card] : nullptr;
}

bool CardClassGTAccess::SetupQm48Freq(int32_t card, int32_t radio, double mhz)
{
    return cards_.SetupQm48Freq(card, radio, mhz);
}

bool CardClassGTAccess::SetupQm48Bw(int32_t card, int32_t radio, int32_t index)
{
    return cards_.SetupQm48Bw(card, radio, index);
}

bool CardClassGTAccess::SetAgcFreezeEnable(int32_t card, int32_t radio, bool on)
{
    return cards_.SetAgcFreezeEnable(card, radio, on);
}

bool CardClassGTAccess::SetAgcZeroEnable(int32_t card, int32_t radio, bool on)
{
    return cards_.SetAgcZeroEnable(card, radio, on);
}

void GTCalcNotices::Warble() { SpeakerWarble(); }

void GTCalcNotices::Box(const std::string& text, const std::string& title)
{
    ShowMessageBox(text, title, BoxIcon::None, BoxButtons::Ok);
}

void GTCalcNotices::WarningBox(const std::string& text) { LogWarning(text, 0, true); }

void GTCalcNotices::ErrorBox(const std::string& text) { LogError(text, 0, true); }

GTCalcClock GTCalcClock::System()
{
    // The year comes from a fresh Ctimeclass and the time of year from SecondsOfYear, both read on
    // each call rather than once.
    return {[] { return Ctimeclass().Year; }, [] { return SecondsOfYear(); }};
}

// ---------------------------------------------------------------- averaging

GTCalcAverager::GTCalcAverager(bool cold, int32_t channelCount)
    : cold_(cold), channelCount_(std::clamp(channelCount, 0, GTChannelCount))
{
}

void GTCalcAverager::FirstShow()
{
    // Waiting_ holds Sample and Tick off until StartSampling; sums, counts and averages start
    // again from 0, so a channel that never gets a finite sample shows 0.
    Waiting_ = true;
    SampleCount_ = 0.0;
    for (int32_t c = 0; c < GTChannelCount; ++c) {
        Sums_[c] = 0.0;
        Counts_[c] = 0;
        Averages_[c] = 0.0;
    }
}

void GTCalcAverager::Ready(GTCalcSession& session, GTCalcTimers& timers, const GTCalcTiming& timing)
{
    // In developer mode AGC is frozen per reading here and released in EndReading; otherwise
    // StartGTCalc froze it for the whole session.
    if (session.DeveloperMode())
        session.SetAgcFreezeForEnabled(true);
    timers.StartSettleWait(timing.SettleMs);
}

bool GTCalcAverager::Sample(const GTCalcSession& session)
{
    if (Waiting_)
        return false;
    // Polls all four channels; Tick sums only the first channelCount_ of them.
    double rssi[GTChannelCount];
    session.PolledRssi(rssi);
    return Tick(rssi);
}

void GTCalcAverager::StartSampling()
{
    SampleCount_ = 0.0;
    Waiting_ = false;
}

bool GTCalcAverager::Tick(const double (&rssiDbm)[GTChannelCount])
{
    if (Waiting_)
        return false;
    for (int32_t c = 0; c < channelCount_; ++c) {
        // A non-finite RSSI is skipped for that channel, but the sample still counts toward
        // SampleTarget.
        if (std::isfinite(rssiDbm[c])) {
            Sums_[c] += rssiDbm[c];
            ++Counts_[c];
        }
    }
    SampleCount_ += 1.0;
    // Averages are formed only once SampleCount_ reaches SampleTarget; every earlier tick returns
    // false.
    if (SampleCount_ < SampleTarget)
        return false;
    // A channel whose sum is 0 or that never had a finite sample keeps its previous average.
    for (int32_t c = 0; c < GTChannelCount; ++c)
        if (Sums_[c] != 0.0 && Counts_[c] > 0)
            Averages_[c] = Sums_[c] / Counts_[c];
    Cancelled = false;
    return true;
}

std::string GTCalcAverager::Caption() const
{
    return std::string(CaptionText) + " for " + (cold_ ? ColdSkyText : HotSkyText);
}

std::string GTCalcAverager::PromptLabel() const { return std::string(PromptHead) + (cold_ ? ColdSkyText : HotSkyText); }

// Percent of SampleTarget reached, floored and held in 0..100: half the target gives 50.
int32_t GTCalcAverager::Progress() const { return std::clamp(FloorToInt(SampleCount_ / SampleTarget * 100.0), 0, 100); }

// ---------------------------------------------------------------- session: opening

GTCalcSession::GTCalcSession(GTCardAccess& cards, GTCalcInfo& program, GTCalcNotices& notices, GTCalcClock clock,
                             bool developerMode)
    : cards_(cards), program_(program), notices_(notices), clock_(std::move(clock)), developer_(developerMode)
{
    const int32_t streams = cards_.NumStreams();
    // A negative stream count becomes 0 channels; more than four are logged and cut to
    // GTChannelCount, the record's size.
    ChannelCount_ = std::max(streams, 0);
    if (ChannelCount_ > GTChannelCount) {
        LogError(TooManyChannelsText, streams, false);
        ChannelCount_ = GTChannelCount;
    }
    Work_ = program_;
    for (int32_t c = 0; c < ChannelCount_; ++c) {
        // Each mapped radio's frequency, IF filter and AGC switches are kept so FinishGTCalc can
        // put back only what the session changed.
        if (const RadioSetupRecord* setup = Setup(c)) {
            SavedFreqMhz[c] = setup->FreqMhz;
            SavedIfBw[c] = setup->IfBwFilterSelected;
            SavedAgcFreeze[c] = setup->AgcFreezeEnabled;
            SavedAgcZero[c] = setup->AgcZeroEnabled;
        }
    }
}

bool GTCalcSession::CardRadio(int32_t c, int32_t& card, int32_t& radio) const
{
    if (c < 0 || c >= ChannelCount_)
        return false;
    // Still false when the stream maps to a card index outside the table.
    StreamToCardRadio(c, card, radio);
    return cards_.Card(card) != nullptr;
}

RadioSetupRecord* GTCalcSession::Setup(int32_t c) const
{
    int32_t card, radio;
    if (!CardRadio(c, card, radio))
        return nullptr;
    return &cards_.Card(card)->Setup[radio];
}

const RadioCapabilityRecord* GTCalcSession::Capability(int32_t c) const
{
    int32_t card, radio;
    if (!CardRadio(c, card, radio))
        return nullptr;
    return &cards_.Card(card)->Capability[radio];
}

double GTCalcSession::TunedFrequencyForGT(const RadioSetupRecord& setup)
{
    // A CIF frequency in tuning mode 0 is translated first; every G/T, antenna theory and diameter
    // figure uses this value.
    if (IsCifFreq(setup.FreqMhz) && setup.CifTuningMode == 0)
        return TranslateCifFreq(setup.FreqMhz);
    return setup.FreqMhz;
}

double GTCalcSession::SnapToGrid(double mhz) { return SnapToFrequencyGrid(mhz); }

void GTCalcSession::TuneAllChannels()
{
    for (int32_t c = 0; c < ChannelCount_; ++c) {
        int32_t card, radio;
        if (!CardRadio(c, card, radio))
            continue;
        const GTChannelProperties& p = Work_.ChannelProperties[c];
        cards_.SetupQm48Freq(card, radio, p.FreqMhz);
        // A stored index outside the radio's eight filters would index past them.
        cards_.SetupQm48Bw(card, radio, std::clamp(p.IfBwSelected, 0, IfBwCount - 1));
    }
}

void GTCalcSession::StartGTCalc()
{
    // Sorted first: SolarFluxAt interpolates only over an ascending table.
    SortSolarFluxTable(Work_);
    TuneAllChannels();
    // Outside developer mode AGC stays frozen on enabled channels for the whole session.
    if (!developer_)
        SetAgcFreezeForEnabled(true);
    // Flags are cleared before the test so that ResultsStale alone reflects the kept results.
    ClearPendingFlags();
    // Results kept from a run at other frequencies, or before an edit that was never calculated,
    // are not shown as current.
    ResultsStale = !ResultsFollowFromReadings();
}

bool GTCalcSession::ResultsFollowFromReadings() const
{
    // Relative tolerance with a floor of 1: a G/T of -20 dB/K may differ by 2e-5 and still match.
    auto same = [](double a, double b) {
        // The file keeps 9 decimals; the smallest retune (0.05 MHz) moves G/T by more than 1e-6.
        return a == b || std::abs(a - b) <= 1e-6 * std::max({1.0, std::abs(a), std::abs(b)});
    };
    // Recomputed on a copy so Work_ keeps the stored results; any enabled, mapped channel that
    // differs makes the whole set stale.
    GTCalcInfo again = Work_;
    for (int32_t c = 0; c < ChannelCount_; ++c) {
        const RadioSetupRecord* setup = Setup(c);
        if (!Work_.ChannelProperties[c].Enabled || setup == nullptr)
            continue;
        CalcGoverT(again, c, TunedFrequencyForGT(*setup));
        const GTChannelResults& kept = Work_.ChannelResults[c];
        const GTChannelResults& now = again.ChannelResults[c];
        if (!same(kept.YFactor, now.YFactor) || !same(kept.GoverTFom, now.GoverTFom) ||
            !same(kept.GoverTDbK, now.GoverTDbK))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- refresh texts and colours

bool GTCalcSession::RefreshFlags()
{
    // TestPending survives only while both readings are still owed, so it clears once one reading
    // is applied. Returns true when both readings are in.
    if (!(HotPending && ColdPending))
        TestPending = false;
    return !HotPending && !ColdPending;
}

std::string GTCalcSession::Caption() const
{
    const double now = clock_.Now();
    std::string text = std::string(CaptionText) + "  " + FormatTimeOfYearMs(now);
    // The star marks anything that a Calculate would change.
    if (ResultsStale || SolarDataChanged || TestPending)
        text = "* " + text;
    // Solar data from another UTC year or older than GTSolarDataMaxAgeSeconds appends
    // FluxStaleText.
    if (SolarFluxIsStale(Work_.SolarFluxData, clock_.UtcYear(), now))
        text += FluxStaleText;
    return text;
}

GTButtonColors GTCalcSession::Colors(bool startTestDown) const
{
    auto redIf = [](bool red) { return red ? GTColor::Red : GTColor::Green; };
    GTButtonColors colors;
    colors.Calculate = redIf(TestPending || ResultsStale || SolarDataChanged);
    colors.HotSky = redIf(HotPending);
    colors.ColdSky = redIf(ColdPending);
    // Start Test shows red while anything is pending, except while the button is held down outside
    // developer mode.
    colors.StartTest = redIf((TestPending || HotPending || ColdPending) && !(startTestDown && !developer_));
    return colors;
}

std::string GTCalcSession::UpdatedAtText() const
{
    const GTSolarFluxData& d = Work_.SolarFluxData;
    return FormatTimeOfYearMs(d.Toy) + "  " + FormatFixed(4, 0, d.Year);
}

std::string GTCalcSession::SolarFreqText(int32_t k) const
{
    if (k < 0 || k >= SolarFluxReadingCount)
        return {};
    return FormatFixed(9, 0, Work_.SolarFluxData.FreqMhz[k]);
}

std::string GTCalcSession::SolarFluxText(int32_t k) const
{
    if (k < 0 || k >= SolarFluxReadingCount)
        return {};
    return FormatFixed(9, 1, Work_.SolarFluxData.Flux[k]);
}

GTChannelPropertiesView GTCalcSession::PropertiesView(int32_t c) const
{
    GTChannelPropertiesView v;
    // A channel beyond the card-backed ones still gets its stored properties text; only the
    // radio-dependent fields stay empty.
    if (c < 0 || c >= GTChannelCount)
        return v;
    const GTChannelProperties& p = Work_.ChannelProperties[c];
    v.EnableCaption = "Ch " + FormatFixed(2, 0, c + 1) + " Enable";
    v.Enabled = p.Enabled;
    v.EnableColor = p.Enabled ? GTColor::Lime : GTColor::Yellow;
    v.DiameterText = FormatFixed(9, 1, p.AntDiameter);
    v.BeamWidthText = FormatFixed(9, 0, p.AntBeamWidth);
    const RadioSetupRecord* setup = Setup(c);
    const RadioCapabilityRecord* cap = Capability(c);
    if (setup == nullptr || cap == nullptr)
        return v;
    int32_t card, radio;
    CardRadio(c, card, radio);
    const RadioStatusRecord& status = cards_.Card(card)->Status[radio];

    const double x = setup->FreqMhz;
    if (IsCifFreq(x))
        v.FreqText = setup->CifTuningMode != 0 ? FormatFixed(9, 2, x) : FormatFixed(7, 2, TranslateCifFreq(x));
    else
        v.FreqText = FormatFixed(9, 2, x);
    v.FreqText += " MHz";
    const int32_t selected = setup->IfBwFilterSelected;   // a packed field: by value
    // Clamped so an out-of-range stored filter never indexes past IfBwKhz; the kHz value is shown
    // in MHz.
    const int32_t bw = std::clamp(selected, 0, IfBwCount - 1);
    v.CheckedIfBw = bw;
    v.IfBwText = FormatFixed(9, 2, cap->IfBwKhz[bw] * 0.001);
    // A non-finite RSSI shows StaleResultText instead of a number.
    v.RfLevelText = std::isfinite(status.RssiDbm) ? FormatFixed(9, 1, status.RssiDbm) : StaleResultText;
    double beamWidth = 0.0;
    // The diameter is held in metres and AntennaTheory takes feet.
    const double gain = AntennaTheory(p.AntDiameter * MetresToFeet, TunedFrequencyForGT(*setup), beamWidth);
    v.AntennaHint = "Theory Antenna Gain = " + FormatFixed(12, 2, gain) + " dBi" + "\n" +
                    "Theory Antenna 1/2 Pwr Beamwidth = " + FormatFixed(12, 2, beamWidth) + " deg";
    for (int32_t i = 0; i < IfBwCount; ++i) {
        v.IfItems[i].Caption = FormatFixed(6, 2, cap->IfBwKhz[i] * 0.001);
        v.IfItems[i].Name = "SubMenuIfBw_" + FormatFixed(2, 0, i) + "_Single";
        // A filter with no bandwidth is hidden from the menu.
        v.IfItems[i].Visible = cap->IfBwKhz[i] > 0.0;
    }
    return v;
}

GTChannelResultsView GTCalcSession::ResultsView(int32_t c) const
{
    GTChannelResultsView v;
    if (c < 0 || c >= GTChannelCount)
        return v;
    const GTChannelResults& r = Work_.ChannelResults[c];
    v.Title = "Ch " + FormatFixed(2, 0, c + 1);
    auto value = [](double x) { return std::isfinite(x) ? FormatFixed(12, 3, x) : std::string(StaleResultText); };
    // Results not recomputed since an edit are hidden; developer mode still sees the raw averages.
    if (SolarDataChanged || ResultsStale) {
        v.YFactor = StaleResultText;
        v.GoverT = StaleResultText;
        v.ColdSky = developer_ ? value(r.AvgRssiCold) : StaleResultText;
        v.HotSky = developer_ ? value(r.AvgRssiHot) : StaleResultText;
    } else {
        v.YFactor = value(r.YFactor);
        v.ColdSky = value(r.AvgRssiCold);
        v.HotSky = value(r.AvgRssiHot);
        v.GoverT = value(r.GoverTDbK);
    }
    return v;
}

// ---------------------------------------------------------------- channel operations

bool GTCalcSession::Target(int32_t target, int32_t c) const
{
    // Channel t follows an action on channel c only if it is within the card-backed channels,
    // enabled, and either all channels are controlled together or t is c.
    if (target < 0 || target >= ChannelCount_ || !Work_.ChannelProperties[target].Enabled)
        return false;
    return Work_.ControlAllChannels || target == c;
}

void GTCalcSession::SetAllPending()
{
    TestPending = true;
    HotPending = true;
    ColdPending = true;
    // Any change to tuning, antenna, enables or solar data voids both readings and the results, so
    // a full start test and a Calculate are needed again.
    ResultsStale = true;
}

void GTCalcSession::SetChannelFreq(int32_t c, double mhz)
{
    for (int32_t t = 0; t < ChannelCount_; ++t) {
        int32_t card, radio;
        if (!Target(t, c) || !CardRadio(t, card, radio))
            continue;
        // Each target radio is retuned and its stored frequency follows; disabled or unmapped
        // channels are left alone.
        cards_.SetupQm48Freq(card, radio, mhz);
        Work_.ChannelProperties[t].FreqMhz = mhz;
    }
    SetAllPending();
}

void GTCalcSession::SetChannelIfBw(int32_t c, int32_t index)
{
    for (int32_t t = 0; t < ChannelCount_; ++t) {
        int32_t card, radio;
        if (!Target(t, c) || !CardRadio(t, card, radio))
            continue;
        cards_.SetupQm48Bw(card, radio, index);
        Work_.ChannelProperties[t].IfBwSelected = index;
    }
    SetAllPending();
}

void GTCalcSession::EditChannelProperties(int32_t c, const std::function<void(GTChannelProperties&)>& set)
{
    const int32_t year = clock_.UtcYear();
    const double now = clock_.Now();
    for (int32_t t = 0; t < ChannelCount_; ++t) {
        if (!Target(t, c))
            continue;
        GTChannelProperties& p = Work_.ChannelProperties[t];
        // Each target's edit time is stamped before the value is set.
        p.Year = year;
        p.Toy = now;
        set(p);
    }
    SetAllPending();
}

void GTCalcSession::SetChannelAntDiameter(int32_t c, double metres)
{
    EditChannelProperties(c, [metres](GTChannelProperties& p) { p.AntDiameter = metres; });
}

void GTCalcSession::SetChannelAntBeamWidth(int32_t c, double degrees)
{
    EditChannelProperties(c, [degrees](GTChannelProperties& p) { p.AntBeamWidth = degrees; });
}

void GTCalcSession::SetChannelEnabled(int32_t c, bool on)
{
    // Only the record changes; no card is touched, and channels beyond ChannelCount_ can still be
    // switched in the record.
    if (c >= 0 && c < GTChannelCount)
        Work_.ChannelProperties[c].Enabled = on;
    SetAllPending();
}

void GTCalcSession::SetAgcFreezeForEnabled(bool on)
{
    for (int32_t c = 0; c < ChannelCount_; ++c) {
        int32_t card, radio;
        // Only enabled, mapped channels are frozen or released.
        if (Work_.ChannelProperties[c].Enabled && CardRadio(c, card, radio))
            cards_.SetAgcFreezeEnable(card, radio, on);
    }
}

void GTCalcSession::ClearPendingFlags()
{
    TestPending = false;
    HotPending = false;
    ColdPending = false;
    ResultsStale = false;
    SolarDataChanged = false;
}

// ---------------------------------------------------------------- operator entries

void GTCalcSession::EditSolarValue(int32_t k, bool flux)
{
    if (k < 0 || k >= SolarFluxReadingCount)
        return;
    GTSolarFluxData& d = Work_.SolarFluxData;
    // A reference into the table, so an accepted entry replaces that reading in place.
    double& reading = flux ? d.Flux[k] : d.FreqMhz[k];
    const int32_t year = clock_.UtcYear();
    const double now = clock_.Now();
    const std::string caption = flux ? "SOLAR FLUX VALUE" : "SOLAR FLUX FREQ";
    const std::string prompt = std::string(flux ? "Enter the Solar Flux Value for reading "
                                                : "Enter the Solar Flux Frequency for reading ") +
                               FormatFixed(3, 0, k + 1) + "\n" + (flux ? "in K/dB (SFU)" : "in in MHz");
    // The entry is prefilled with the reading rounded to a whole number; accepting it unchanged
    // stores that rounded value.
    std::string text = FormatFixed(7, 0, reading);
    // A cancelled prompt changes nothing: no rounded value, no new edit time, no pending flags.
    if (!notices_.Prompt(caption, text, prompt))
        return;
    double value = 0.0;
    // A blank or non-numeric entry warbles and shows a box; the reading, its time and the flags
    // stay as they were.
    if (!ParseEntry(text, value)) {
        notices_.Warble();
        notices_.Box(flux ? InvalidSolarFluxText : InvalidSolarFreqText, InvalidNumberTitle);
        return;
    }
    reading = value;
    d.Year = year;
    d.Toy = now;
    // SolarDataChanged stays set until CalculateResults or StartGTCalc clears the flags.
    SolarDataChanged = true;
    SetAllPending();
}

void GTCalcSession::EditSolarFreq(int32_t k) { EditSolarValue(k, false); }
void GTCalcSession::EditSolarFlux(int32_t k) { EditSolarValue(k, true); }

void GTCalcSession::SetControlAllChannels(bool on)
{
    Work_.ControlAllChannels = on;
    SetAllPending();
}

std::string GTCalcSession::FrequencyPromptText(int32_t c) const
{
    const RadioSetupRecord* setup = Setup(c);
    const RadioCapabilityRecord* cap = Capability(c);
    std::string text;
    auto line = [&text](double a, double b) {
        // Each range is printed with its lower end first, whichever order the two edges come in.
        text += "    " + FormatFixed(7, 2, std::min(a, b)) + " -- " + FormatFixed(7, 2, std::max(a, b)) + "\r\n";
    };
    const bool direct = setup->CifTuningMode != 0;
    for (int32_t band = 0; band < RfBandCount; ++band) {
        const RfBandRecord& b = cap->RfBands[band];
        // Bands with a zero or negative edge are skipped as empty.
        if (!(b.High > 0.0 && b.Low > 0.0))
            continue;
        double upperHigh, upperLow, lowerHigh, lowerLow, bandHigh, bandLow;
        // A CIF band that GetCifBandRanges resolves is listed as its lower and upper ranges; any
        // other band by its plain edges.
        if (IsCifFreq(b.High) &&
            GetCifBandRanges(*cap, band, direct, upperHigh, upperLow, lowerHigh, lowerLow, bandHigh, bandLow)) {
            line(lowerLow, lowerHigh);
            line(upperLow, upperHigh);
        } else {
            text += "    " + FormatFixed(7, 2, b.Low) + " -- " + FormatFixed(7, 2, b.High) + "\r\n";
        }
    }
    return text;
}

void GTCalcSession::EditChannelFreq(int32_t c)
{
    int32_t card, radio;
    if (!CardRadio(c, card, radio))
        return;
    CardRecord& record = *cards_.Card(card);
    RadioSetupRecord& setup = record.Setup[radio];
    const RadioCapabilityRecord& cap = record.Capability[radio];
    // A radio that cannot translate the C band is switched to CifTuningMode 1 on its setup record
    // before the prompt.
    if (!CanTranslateCBand(record, radio))
        setup.CifTuningMode = 1;
    const double x = setup.FreqMhz;
    // The prompt is prefilled with the translated CIF frequency in mode 0 and the stored frequency
    // otherwise.
    std::string text = IsCifFreq(x) && setup.CifTuningMode == 0 ? FormatFixed(7, 2, TranslateCifFreq(x))
                                                                 : FormatFixed(7, 2, x);
    // Cancelled or not a number: nothing is tuned again, no flag is set.
    if (!notices_.Prompt(radioentry::FreqPromptText, text, FrequencyPromptText(c)))
        return;
    double value = 0.0;
    if (!ParseEntry(text, value)) {
        notices_.Warble();
        notices_.Box(radioentry::InvalidNumberFreqText, radioentry::InvalidNumberCaption);
        return;
    }
    double gapCheck = value;
    // A frequency in the C-band gap is refused with a warning box and nothing changes.
    if (IsCBandGap(gapCheck)) {
        notices_.WarningBox(radioentry::CBandGapText + FormatFixed(9, 2, value) + radioentry::FreqWontChangeText);
        return;
    }
    // A C-band entry is translated, then snapped to the grid; only the snapped value is
    // range-checked and tuned.
    if (IsCBandFreq(value))
        value = TranslateCBand(value);
    const double grid = SnapToGrid(value);
    bool inBand = false;
    for (const RfBandRecord& b : cap.RfBands) {
        // An empty band (0 .. 0) holds no frequency: 0 MHz is never a tuning.
        if (b.High > 0.0 && b.Low > 0.0 && b.Low <= grid && grid <= b.High) {
            inBand = true;
            break;
        }
    }
    if (!inBand) {
        notices_.Warble();
        notices_.Box(radioentry::NotInRangeText, radioentry::InvalidFrequencyCaption);
        return;
    }
    // Channel c takes the frequency even when Target would skip it, such as a disabled channel;
    // SetChannelFreq then tunes the targets.
    Work_.ChannelProperties[c].FreqMhz = grid;
    SetChannelFreq(c, grid);
}

void GTCalcSession::EditAntDiameter(int32_t c)
{
    const RadioSetupRecord* setup = Setup(c);
    if (setup == nullptr)
        return;
    GTChannelProperties& p = Work_.ChannelProperties[c];
    std::string text = FormatFixed(7, 1, p.AntDiameter);
    if (!notices_.Prompt("Enter the Antenna Diameters, in meters", text, ""))
        return;
    double value = 0.0;
    if (!ParseEntry(text, value)) {
        notices_.Warble();
        notices_.Box(InvalidDiameterText, InvalidNumberTitle);
        return;
    }
    p.AntDiameter = value;
    // The targets get the diameter; channel c then gets the beamwidth AntennaTheory derives from
    // it at its tuned frequency.
    SetChannelAntDiameter(c, value);
    double beamWidth = 0.0;
    AntennaTheory(value * MetresToFeet, TunedFrequencyForGT(*setup), beamWidth);
    p.AntBeamWidth = beamWidth;
}

void GTCalcSession::EditAntBeamWidth(int32_t c)
{
    const RadioSetupRecord* setup = Setup(c);
    if (setup == nullptr)
        return;
    GTChannelProperties& p = Work_.ChannelProperties[c];
    std::string text = FormatFixed(7, 0, p.AntBeamWidth);
    if (!notices_.Prompt("Enter the Antenna Beam Width, in degrees", text, ""))
        return;
    double value = 0.0;
    if (!ParseEntry(text, value)) {
        notices_.Warble();
        notices_.Box(InvalidBeamWidthText, InvalidNumberTitle);
        return;
    }
    p.AntBeamWidth = value;
    SetChannelAntBeamWidth(c, value);
    // The diameter follows only from a beamwidth and a frequency above 0; otherwise it stays.
    const double f = TunedFrequencyForGT(*setup);
    if (value > 0.0 && f > 0.0) {
        // Inverse of AntennaTheory's beamwidth: 5 degrees at 2250.5 MHz gives 70000 / 5 / 2250.5 =
        // 6.22 ft, about 1.90 m.
        const double metres = 70000.0 / value / f * FeetToMetres;
        if (std::isfinite(metres))
            p.AntDiameter = metres;
    }
}

void GTCalcSession::ChooseIfBw(int32_t c, int32_t index)
{
    // An index outside the IF filter table is ignored.
    if (index < 0 || index >= IfBwCount)
        return;
    SetChannelIfBw(c, index);
}

void GTCalcSession::EnableClick(int32_t c, bool on)
{
    if (c < 0 || c >= GTChannelCount)
        return;
    Work_.ChannelProperties[c].Enabled = on;
    SetChannelEnabled(c, on);
}

// ---------------------------------------------------------------- readings

void GTCalcSession::BeginStartTest() { SetAllPending(); }

bool GTCalcSession::RunReading(bool cold, GTReadingHost& host)
{
    host.ShowReading(cold, true);
    // A null result applies nothing but still ends and hides the reading.
    const GTCalcAverager* done = host.CollectReading(cold);
    // When the host is ending, the reading is neither applied nor hidden and AGC is not released
    // here; false stops the start test.
    if (host.Ending())
        return false;
    if (done != nullptr)
        ApplyReading(*done);
    EndReading();
    host.ShowReading(cold, false);
    return true;
}

void GTCalcSession::RunStartTest(GTReadingHost& host)
{
    if (host.Ending())
        return;
    host.ShowStartTest(true);
    BeginStartTest();
    host.Refresh();
    // Hot sky is read first, then cold sky.
    if (!RunReading(false, host))
        return;
    host.Refresh();
    if (!RunReading(true, host))
        return;
    host.Refresh();
    host.ShowStartTest(false);
    host.Refresh();
}

void GTCalcSession::ApplyReading(const GTCalcAverager& averager)
{
    // A new reading always leaves the results stale until Calculate.
    ResultsStale = true;
    if (averager.Cold())
        ColdPending = false;
    else
        HotPending = false;
    // Only enabled channels take the new average; the others keep their last one.
    for (int32_t c = 0; c < ChannelCount_; ++c) {
        if (!Work_.ChannelProperties[c].Enabled)
            continue;
        const double average = averager.Averages()[c];
        if (averager.Cold())
            Work_.ChannelResults[c].AvgRssiCold = average;
        else
            Work_.ChannelResults[c].AvgRssiHot = average;
    }
}

void GTCalcSession::EndReading()
{
    // Releases the per-reading freeze taken in Ready; outside developer mode AGC stays frozen
    // until FinishGTCalc restores it.
    if (developer_)
        SetAgcFreezeForEnabled(false);
}

double GTCalcSession::PolledRssi(int32_t c) const
{
    int32_t card, radio;
    // An unmapped channel reads 0 dBm.
    if (!CardRadio(c, card, radio))
        return 0.0;
    return cards_.Card(card)->Status[radio].RssiDbm;
}

void GTCalcSession::PolledRssi(double (&out)[GTChannelCount]) const
{
    // All four slots are filled; channels without a card read 0.
    for (int32_t c = 0; c < GTChannelCount; ++c)
        out[c] = PolledRssi(c);
}

// ---------------------------------------------------------------- buttons and closing

void GTCalcSession::CalculateResults()
{
    // Sorted before CalcGoverT interpolates the flux at each channel's tuned frequency; only
    // enabled, mapped channels are recomputed and stamped.
    SortSolarFluxTable(Work_);
    const int32_t year = clock_.UtcYear();
    const double now = clock_.Now();
    for (int32_t c = 0; c < ChannelCount_; ++c) {
        const RadioSetupRecord* setup = Setup(c);
        if (!Work_.ChannelProperties[c].Enabled || setup == nullptr)
            continue;
        CalcGoverT(Work_, c, TunedFrequencyForGT(*setup));
        Work_.ChannelResults[c].Year = year;
        Work_.ChannelResults[c].Toy = now;
    }
    // Every pending flag clears, including those of a start test not yet finished.
    ClearPendingFlags();
}

std::string GTCalcSession::Save()
{
    // The file is named by the current time of year in whole seconds.
    const std::string path = GetResultsDir() + GTCalcResultFileName(clock_.Now());
    const bool written = WriteGTCalcInfo(path, Work_);
    // Returns to RootDir after the write; the path is returned even when the write failed.
    if (RootDir[0] != '\0')
        ChangeDriveAndDir(RootDir);
    if (!written)
        notices_.ErrorBox(SaveFailedText + path);
    return path;
}

std::string GTCalcSession::HardcopyPath() const
{
    return GetHardcopyDir() + HardcopyBaseText + FormatFixed(9, 0, clock_.Now());
}

void GTCalcSession::Recall()
{
    // Drops every edit since opening and recomputes from the program's record on the retuned
    // radios.
    Work_ = program_;
    SortSolarFluxTable(Work_);
    TuneAllChannels();
    CalculateResults();
}

void GTCalcSession::Defaults()
{
    // The defaults are stamped with the session's clock, then the channels are retuned and G/T
    // recomputed.
    SetGTCalcDefaults(Work_, clock_.UtcYear(), clock_.Now());
    SortSolarFluxTable(Work_);
    TuneAllChannels();
    CalculateResults();
}

void GTCalcSession::FinishGTCalc(bool programEnding)
{
    // When the program is ending, neither the program record nor any radio is touched.
    if (programEnding)
        return;
    // Unless cancelled, the working copy replaces the program's record; the radios are restored
    // either way.
    if (!Cancelled)
        program_ = Work_;
    for (int32_t c = 0; c < ChannelCount_; ++c) {
        int32_t card, radio;
        if (!CardRadio(c, card, radio))
            continue;
        const RadioSetupRecord& setup = cards_.Card(card)->Setup[radio];
        // Only settings that differ from the saved ones are sent to the card.
        if (setup.FreqMhz != SavedFreqMhz[c])
            cards_.SetupQm48Freq(card, radio, SavedFreqMhz[c]);
        if (setup.IfBwFilterSelected != SavedIfBw[c])
            cards_.SetupQm48Bw(card, radio, SavedIfBw[c]);
        if (setup.AgcFreezeEnabled != SavedAgcFreeze[c])
            cards_.SetAgcFreezeEnable(card, radio, SavedAgcFreeze[c]);
        // Freezing switched AGC zero off on the card; a radio that had it gets it back.
        if (SavedAgcZero[c] && !setup.AgcZeroEnabled)
            cards_.SetAgcZeroEnable(card, radio, true);
    }
}
