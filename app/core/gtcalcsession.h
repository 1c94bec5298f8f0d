// The G/T calculator's session without widgets: the working copy of GTCalcInfo, the pending
// flags and their colours, the channel operations on the channel radios, the prompts of the
// solar readings and channel properties, the averaging run, Calculate, Save, Recall, Defaults
// and the closing that gives the radios back. TGTCalcDialogDlg and its panels only apply what
// this says; tests drive it on a recording card access.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/core/gtcalcinfo.h"
#include "receiver/receiverrecords.h"

class progqm48class;
class GTCalcSession;

// The card access object as the G/T dialog uses it (progqm48class in the program).
class GTCardAccess {
public:
    virtual ~GTCardAccess() = default;
    virtual int32_t NumStreams() const = 0;
    virtual CardRecord* Card(int32_t card) = 0;   // null outside the records
    virtual bool SetupQm48Freq(int32_t card, int32_t radio, double mhz) = 0;
    virtual bool SetupQm48Bw(int32_t card, int32_t radio, int32_t index) = 0;
    virtual bool SetAgcFreezeEnable(int32_t card, int32_t radio, bool on) = 0;
    virtual bool SetAgcZeroEnable(int32_t card, int32_t radio, bool on) = 0;
};

class CardClassGTAccess final : public GTCardAccess {
public:
    explicit CardClassGTAccess(progqm48class& cards) : cards_(cards) {}
    int32_t NumStreams() const override;
    CardRecord* Card(int32_t card) override;
    bool SetupQm48Freq(int32_t card, int32_t radio, double mhz) override;
    bool SetupQm48Bw(int32_t card, int32_t radio, int32_t index) override;
    bool SetAgcFreezeEnable(int32_t card, int32_t radio, bool on) override;
    bool SetAgcZeroEnable(int32_t card, int32_t radio, bool on) override;

private:
    progqm48class& cards_;
};

// The operator's side of the session: the value prompt at the clicked field, the warning sound,
// the message boxes. The default members use the common library (boxes, speaker, log); the
// dialog supplies the prompt, tests record everything.
class GTCalcNotices {
public:
    virtual ~GTCalcNotices() = default;
    // True when the operator accepted; text then holds the entry.
    virtual bool Prompt(const std::string& caption, std::string& text, const std::string& prompt) = 0;
    virtual void Warble();
    virtual void Box(const std::string& text, const std::string& title);
    virtual void WarningBox(const std::string& text);   // logged as a warning, with its box
    virtual void ErrorBox(const std::string& text);     // logged as an error, with its box
};

// The two clocks the record uses: the UTC calendar year and the local time of year.
struct GTCalcClock {
    std::function<int32_t()> UtcYear;
    std::function<double()> Now;
    static GTCalcClock System();
};

// Every wait of the averaging run; tests scale them down.
struct GTCalcTiming {
    int32_t SampleIntervalMs = 100;   // Timer10Hz
    int32_t SettleMs = 1000;          // after "Ready", before the first sample
};

enum class GTColor { Red, Green, Lime, Yellow };

struct GTButtonColors {
    GTColor StartTest = GTColor::Green;
    GTColor HotSky = GTColor::Green;
    GTColor ColdSky = GTColor::Green;
    GTColor Calculate = GTColor::Green;
};

struct GTIfMenuItem {
    std::string Caption;
    std::string Name;
    bool Visible = false;
};

// What a channel properties panel shows.
struct GTChannelPropertiesView {
    std::string EnableCaption;   // "Ch  1 Enable"
    bool Enabled = false;
    GTColor EnableColor = GTColor::Yellow;
    std::string FreqText;
    std::string IfBwText;
    std::string RfLevelText;
    std::string DiameterText;
    std::string BeamWidthText;
    std::string AntennaHint;
    int32_t CheckedIfBw = 0;
    GTIfMenuItem IfItems[IfBwCount];
};

// What a channel results panel shows.
struct GTChannelResultsView {
    std::string Title;           // "Ch  1"
    std::string YFactor;
    std::string ColdSky;
    std::string HotSky;
    std::string GoverT;
};

// The settling wait of a reading, which the averaging dialog runs in its event loop so the status
// poll goes on under it; when it has passed, the host calls GTCalcAverager::Settled.
class GTCalcTimers {
public:
    virtual ~GTCalcTimers() = default;
    virtual void StartSettleWait(int32_t ms) = 0;
};

// The averaging dialog's state: 100 samples of every channel's polled strength after "Ready".
class GTCalcAverager {
public:
    static constexpr double SampleTarget = 100.0;
    static constexpr const char* CaptionText = "Collect Power Readings";
    static constexpr const char* ColdSkyText = "Cold Sky";
    static constexpr const char* HotSkyText = "Hot Sky";
    static constexpr const char* PromptHead = "Point Antenna(s) at ";
    static constexpr const char* SettingAgcText = "Setting AGC Freeze";
    static constexpr const char* SamplingText = "Getting Samples for Averaging";

    GTCalcAverager(bool cold, int32_t channelCount);
    void FirstShow();
    // "Ready": the antennas point where the prompt said; developer mode freezes the AGC of the
    // enabled channels, then the settling wait starts.
    void Ready(GTCalcSession& session, GTCalcTimers& timers, const GTCalcTiming& timing);
    // The settling wait has passed: the samples start.
    void Settled() { StartSampling(); }
    // One sample tick on the session's polled strengths; true when the run is complete.
    bool Sample(const GTCalcSession& session);
    // After the settling wait: the samples start.
    void StartSampling();
    // One timer tick with each channel's polled strength; true when the run is complete. A value
    // that is not a finite number is not counted, so no average can become one.
    bool Tick(const double (&rssiDbm)[GTChannelCount]);

    std::string Caption() const;       // "Collect Power Readings for Cold Sky"
    std::string PromptLabel() const;   // "Point Antenna(s) at Cold Sky"
    int32_t Progress() const;          // 0..100
    bool Cold() const { return cold_; }
    bool Waiting() const { return Waiting_; }
    double SampleCount() const { return SampleCount_; }
    const double* Averages() const { return Averages_; }

    bool Cancelled = false;

private:
    bool cold_;
    int32_t channelCount_;
    bool Waiting_ = true;
    double SampleCount_ = 0.0;
    double Sums_[GTChannelCount] = {};
    int32_t Counts_[GTChannelCount] = {};
    double Averages_[GTChannelCount] = {};
};

// The G/T dialog's side of a reading: the averaging prompt (ready, settle, samples) and the
// reading buttons. Tests drive a whole measurement through a host without windows.
class GTReadingHost {
public:
    virtual ~GTReadingHost() = default;
    // Runs one averaging prompt to its end: the averager of a complete run, null when cancelled.
    virtual const GTCalcAverager* CollectReading(bool cold) = 0;
    // True once the program began ending: nothing may touch the radios or the record any more.
    virtual bool Ending() const = 0;
    // The hot or cold button down while its reading runs (the other one up), up afterwards.
    virtual void ShowReading(bool cold, bool running) = 0;
    virtual void ShowStartTest(bool down) = 0;
    virtual void Refresh() = 0;
};

class GTCalcSession {
public:
    static constexpr const char* CaptionText = "G/T Calculator";
    static constexpr const char* TooManyChannelsText = "This application only allows 4 Channels";
    static constexpr const char* FluxStaleText = " Flux Data Stale";
    static constexpr const char* StaleResultText = "-------";
    static constexpr const char* InvalidNumberTitle = "INVALID NUMBER";
    static constexpr const char* InvalidSolarFreqText = "Invalid Number, Freq won't change";
    static constexpr const char* InvalidSolarFluxText = "Invalid Number, Flux won't change";
    static constexpr const char* InvalidDiameterText = "Invalid Number, Diameter won't change";
    static constexpr const char* InvalidBeamWidthText = "Invalid Number, Beamwidth won't change";
    static constexpr const char* HardcopyBaseText = "G_T_Calculations_";
    static constexpr const char* SaveFailedText = "G/T RESULTS NOT SAVED: could not write ";

    // Opening: the channel count (at most four, logged when the receiver has more), the working
    // copy of the program's record and each channel radio's frequency, IF filter and AGC freeze.
    GTCalcSession(GTCardAccess& cards, GTCalcInfo& program, GTCalcNotices& notices,
                  GTCalcClock clock = GTCalcClock::System(), bool developerMode = false);

    // ---- first show and refresh
    void StartGTCalc();
    // The refresh's flag rule: a reading done clears TestPending. True when "Start Test" is
    // to be released (no reading pending).
    bool RefreshFlags();
    std::string Caption() const;
    GTButtonColors Colors(bool startTestDown) const;
    std::string UpdatedAtText() const;
    std::string SolarFreqText(int32_t k) const;
    std::string SolarFluxText(int32_t k) const;
    GTChannelPropertiesView PropertiesView(int32_t c) const;
    GTChannelResultsView ResultsView(int32_t c) const;

    // ---- operator entries (prompts through the notices)
    void EditSolarFreq(int32_t k);
    void EditSolarFlux(int32_t k);
    void SetControlAllChannels(bool on);
    void EditChannelFreq(int32_t c);
    void EditAntDiameter(int32_t c);
    void EditAntBeamWidth(int32_t c);
    void ChooseIfBw(int32_t c, int32_t index);
    void EnableClick(int32_t c, bool on);

    // ---- channel operations: every enabled channel with ControlAllChannels, else the channel
    // when it is enabled; all set the four pending flags.
    void SetChannelFreq(int32_t c, double mhz);
    void SetChannelIfBw(int32_t c, int32_t index);
    void SetChannelAntDiameter(int32_t c, double metres);
    void SetChannelAntBeamWidth(int32_t c, double degrees);
    void SetChannelEnabled(int32_t c, bool on);
    void SetAgcFreezeForEnabled(bool on);
    void ClearPendingFlags();

    // ---- readings
    // "Start Test": every flag pending, then the hot reading and the cold one in turn.
    void RunStartTest(GTReadingHost& host);
    // One reading through the host; false when the program began ending meanwhile.
    bool RunReading(bool cold, GTReadingHost& host);
    void BeginStartTest();
    // A finished averaging run: the averages of the enabled channels and the pending flag.
    void ApplyReading(const GTCalcAverager& averager);
    // After every reading, done or cancelled (developer mode: AGC freeze off again).
    void EndReading();
    double PolledRssi(int32_t c) const;
    void PolledRssi(double (&out)[GTChannelCount]) const;

    // ---- buttons
    void CalculateResults();
    // The path written ("G_T_Calculations_<now>.gtcalc" in the results folder). A file that
    // could not be written is said on the screen: the log alone is emptied at the next start.
    std::string Save();
    // The hardcopy's path without extension, in the hardcopy folder.
    std::string HardcopyPath() const;
    void Recall();
    void Defaults();
    void FinishedClick() { Cancelled = false; }
    void CancelBtnClick() { Cancelled = true; }
    // After the modal run: the working copy back unless cancelled, then the radios back as they
    // were at opening. During the program's shut-down neither: the card access object is about
    // to go, and a cancelled run copies nothing.
    void FinishGTCalc(bool programEnding);

    // The frequency used for results and the antenna theory.
    static double TunedFrequencyForGT(const RadioSetupRecord& setup);
    // The radio panel's grid: 0.01 MHz rounding taken down to the 0.05 MHz grid.
    static double SnapToGrid(double mhz);

    int32_t ChannelCount() const { return ChannelCount_; }
    bool DeveloperMode() const { return developer_; }
    bool Shown() const { return Shown_; }
    void MarkShown() { Shown_ = true; }
    const GTCalcInfo& Work() const { return Work_; }
    GTCalcInfo& Work() { return Work_; }
    RadioSetupRecord* Setup(int32_t c) const;
    const RadioCapabilityRecord* Capability(int32_t c) const;

    bool TestPending = false;
    bool HotPending = false;
    bool ColdPending = false;
    bool ResultsStale = false;
    bool SolarDataChanged = false;
    bool Cancelled = false;

    double SavedFreqMhz[GTChannelCount] = {};
    int32_t SavedIfBw[GTChannelCount] = {};
    bool SavedAgcFreeze[GTChannelCount] = {};
    bool SavedAgcZero[GTChannelCount] = {};

private:
    bool Target(int32_t target, int32_t c) const;
    bool CardRadio(int32_t c, int32_t& card, int32_t& radio) const;
    void SetAllPending();
    // Applies set to every targeted channel's properties and stamps them with the edit time.
    void EditChannelProperties(int32_t c, const std::function<void(GTChannelProperties&)>& set);
    void EditSolarValue(int32_t k, bool flux);
    void TuneAllChannels();
    // Whether every enabled channel's stored results are what its readings give at the frequency
    // its radio is tuned to now (the record keeps no frequency of its own for them).
    bool ResultsFollowFromReadings() const;
    std::string FrequencyPromptText(int32_t c) const;

    GTCardAccess& cards_;
    GTCalcInfo& program_;
    GTCalcNotices& notices_;
    GTCalcClock clock_;
    bool developer_;
    bool Shown_ = false;
    int32_t ChannelCount_ = 0;
    GTCalcInfo Work_;
};
