// What a radio control panel shows and does, without widgets: the run-time menu items, every
// text, colour, visibility, enabled state and check mark of a refresh, the per-tick AM and
// strength updates, and the handlers of the simple settings. The form TQm48P3RadioMMIForm only
// applies what this says. The panel works on the radio's records inside the card access object.
#pragma once

#include "cardaccess/cardscan.h"
#include "receiver/receiverrecords.h"

#include <array>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

class progqm48class;

// The card access object as a panel uses it.
class RadioPanelCard {
public:
    virtual ~RadioPanelCard() = default;
    virtual CardRecord* Record(int32_t card) = 0;   // null outside the records
    virtual bool SimulateMode() = 0;
    virtual std::string SetupFileName(int32_t stream) = 0;
    // True when the stream names a setup file whose content its record no longer holds; a card
    // object without setup files has none to differ from.
    virtual bool SetupDiffersFromFile(int32_t) { return false; }
    virtual void MarkStreamFlag(int32_t stream) = 0;
    virtual bool RadioHasAnQm48C(int32_t card, int32_t radio, int32_t& k) = 0;
    // A serial exchange with the downconverter: the panel asks on the slow cadence only.
    virtual bool GetQm48cStatusData(int32_t k, bool& lockBit, bool& bit1, bool& downconvertBit, bool& commOk) = 0;
    virtual bool GetAgcZeroSetting(int32_t card, int32_t radio) = 0;
    virtual bool GetAgcFreezeSetting(int32_t card, int32_t radio) = 0;
    virtual bool SetupQm48Bw(int32_t card, int32_t radio, int32_t index) = 0;
    virtual bool SetupQm48Tc(int32_t card, int32_t radio, int32_t index) = 0;
    virtual bool SetUserAgcSlopeMode(int32_t card, int32_t radio, bool on) = 0;
    virtual bool SetAgcSlope(int32_t card, int32_t radio, int32_t slope) = 0;
    virtual bool SetupAmLoPassFilter(int32_t card, int32_t radio, int32_t index) = 0;
    virtual bool SetInternalReference(int32_t card, int32_t radio, bool on) = 0;
    virtual bool SetupQm48ExtRefFreq(int32_t card, int32_t radio, double mhz) = 0;
    virtual bool SetLimitedOutputMode(int32_t card, int32_t radio, bool on) = 0;
    virtual bool SetDigitalAgcMode(int32_t card, int32_t radio, int32_t mode) = 0;
    virtual bool SetAgcFreezeEnable(int32_t card, int32_t radio, bool on) = 0;
    virtual bool SetAgcZeroEnable(int32_t card, int32_t radio, bool on) = 0;
    virtual bool SetAmOutputInverted(int32_t card, int32_t radio, bool on) = 0;
    virtual bool SetAmGainPotBoardDefault(int32_t card, int32_t radio) = 0;
    virtual bool SetupQm48Digipot(int32_t card, int32_t radio, int32_t value) = 0;
    // Whether the radio's readings mean anything now (in playback they are the server's).
    virtual RadioAnswer Answers(int32_t card, int32_t radio)
    {
        (void)card;
        (void)radio;
        return RadioAnswer::Answers;
    }
};

// The program's card access object behind a panel; read through the pointer at every call,
// since the object may be freed and made anew.
class CardClassRadioPanelCard final : public RadioPanelCard {
public:
    explicit CardClassRadioPanelCard(progqm48class* const* cardClass) : cardClass_(cardClass) {}
    CardRecord* Record(int32_t card) override;
    bool SimulateMode() override;
    std::string SetupFileName(int32_t stream) override;
    bool SetupDiffersFromFile(int32_t stream) override;
    void MarkStreamFlag(int32_t stream) override;
    bool RadioHasAnQm48C(int32_t card, int32_t radio, int32_t& k) override;
    bool GetQm48cStatusData(int32_t k, bool& lockBit, bool& bit1, bool& downconvertBit, bool& commOk) override;
    bool GetAgcZeroSetting(int32_t card, int32_t radio) override;
    bool GetAgcFreezeSetting(int32_t card, int32_t radio) override;
    bool SetupQm48Bw(int32_t card, int32_t radio, int32_t index) override;
    bool SetupQm48Tc(int32_t card, int32_t radio, int32_t index) override;
    bool SetUserAgcSlopeMode(int32_t card, int32_t radio, bool on) override;
    bool SetAgcSlope(int32_t card, int32_t radio, int32_t slope) override;
    bool SetupAmLoPassFilter(int32_t card, int32_t radio, int32_t index) override;
    bool SetInternalReference(int32_t card, int32_t radio, bool on) override;
    bool SetupQm48ExtRefFreq(int32_t card, int32_t radio, double mhz) override;
    bool SetLimitedOutputMode(int32_t card, int32_t radio, bool on) override;
    bool SetDigitalAgcMode(int32_t card, int32_t radio, int32_t mode) override;
    bool SetAgcFreezeEnable(int32_t card, int32_t radio, bool on) override;
    bool SetAgcZeroEnable(int32_t card, int32_t radio, bool on) override;
    bool SetAmOutputInverted(int32_t card, int32_t radio, bool on) override;
    bool SetAmGainPotBoardDefault(int32_t card, int32_t radio) override;
    bool SetupQm48Digipot(int32_t card, int32_t radio, int32_t value) override;
    RadioAnswer Answers(int32_t card, int32_t radio) override;

private:
    progqm48class* Card() const { return cardClass_ != nullptr ? *cardClass_ : nullptr; }
    progqm48class* const* cardClass_;
};

// COLORREF values (0x00BBGGRR) the panel uses besides the options' colours.
namespace panelcolor {
inline constexpr uint32_t Lime = 0x0000FF00u;
inline constexpr uint32_t Yellow = 0x0000FFFFu;
inline constexpr uint32_t Red = 0x000000FFu;
inline constexpr uint32_t Black = 0x00000000u;
inline constexpr uint32_t Grey = 0x00808080u;
}  // namespace panelcolor

// The option colours of a panel and its strip chart.
struct RadioPanelColors {
    uint32_t Background = 0x00800000u;   // "ServerSetup BackgroundColor" (PanelColor)
    uint32_t Label = 0x00FFFFFFu;        // "ServerSetup LabelColor"
    uint32_t Value = 0x0000FFFFu;        // "ServerSetup DataColor" (ValueColor)
    uint32_t StatusData = 0x0000FF00u;   // "ServerStatus DataColor"
    uint32_t GaugeBack = 0x00000000u;    // "GaugeBackgroundColor"
    uint32_t GaugeBar = 0x0000FF00u;     // "GaugeDataColor"
    uint32_t MinStrength = 0x000000FFu;  // "MinStrengthColor"
    uint32_t MaxStrength = 0x0000FFFFu;  // "MaxStrengthColor"
};
// From the server options object; the defaults above without one.
RadioPanelColors RadioPanelOptionColors();

// A menu item built at run time: object name, caption, tag (its list index), hidden or not.
struct RadioPanelMenuItem {
    std::string Name;
    std::string Caption;
    int32_t Tag = 0;
    bool Hidden = false;
};

inline constexpr int32_t AmLpGroupCount = 4;
inline constexpr const char* AmLpGroupCaptions[AmLpGroupCount] = {"50 to 900 Hz", "1 kHz to 1.9 kHz",
                                                                   "2 kHz to 9 kHz", "10 kHz to 50 kHz"};
inline constexpr int32_t AmLpGroupLimitHz[AmLpGroupCount - 1] = {900, 1900, 9000};

struct RadioPanelMenus {
    std::string CardRadioCaption;   // "QM-48 Card 1 Radio 1"
    std::vector<RadioPanelMenuItem> Modulation;       // 7
    std::vector<RadioPanelMenuItem> IfBw;             // 8
    std::vector<RadioPanelMenuItem> AgcTc;            // 8
    std::vector<RadioPanelMenuItem> PositiveSlopes;   // slopes 0-5
    std::vector<RadioPanelMenuItem> NegativeSlopes;   // slopes 6-15, 11-14 hidden
    std::array<std::vector<RadioPanelMenuItem>, AmLpGroupCount> AmLpGroups;
    bool UserDefinedVisible = false;
};

// Where a check mark goes: the item of a list (or a group), -1 for none.
struct MenuCheck {
    int32_t Group = -1;
    int32_t Item = -1;
};

enum class LampColor { Lime, Yellow, Red };

// Everything a full refresh sets.
struct RadioPanelView {
    std::string Caption;
    uint32_t WindowColor = 0;
    // signal characterisation
    std::string BitRateText, PcmCodeText, ModulationText, RatioConstantText, ViterbiText, CifModeText;
    bool NrzChecked = false, NonNrzChecked = false;
    int32_t ModulationChecked = -1;
    int32_t ViterbiChecked = -1;
    bool CifModeVisible = false;   // the label pair and the "CIF Tuning Mode" menu
    bool CifTranslatedChecked = false, CifDirectChecked = false;
    bool AutoInvertChecked = false;
    bool Qm48cModeVisible = false;
    std::string Qm48cModeText;
    bool Qm48cLampVisible = false;
    LampColor Qm48cLamp = LampColor::Red;
    // AGC
    std::string AgcTimeText;
    int32_t AgcTcChecked = -1;
    std::string SlopeText;
    MenuCheck SlopeChecked;   // Group 0 positive, 1 negative
    bool UserDefinedChecked = false;
    std::string OutputSelectText;
    bool HwLimitedChecked = false, DagcOutChecked = false;
    std::string DagcProfileText;
    bool DagcLimitedChecked = false, DagcLinearChecked = false;
    bool FreezeDown = false, FreezeEnabled = true, ZeroDown = false;
    uint32_t FreezeCaptionColor = panelcolor::Black, ZeroCaptionColor = panelcolor::Black;
    bool SlopeMenuEnabled = true;
    // switches, filters, reference
    std::array<bool, 4> SwitchChecked{};
    std::string IfBwText;
    int32_t IfBwChecked = -1;
    bool RefInternalChecked = false, RefExternalChecked = false;
    std::string RefText;
    int32_t ExtRefChecked = -1;   // 0..3 for 5, 10, 20, 25 MHz
    bool ViewAmChecked = false;
    bool GainAutoChecked = false, GainManualChecked = false;
    MenuCheck AmLpChecked;
    bool DeltaVisible = false;
    // main data
    std::string FreqText;
    std::string StrengthText;
    uint32_t GaugeBackColor = 0;
    std::array<bool, RfBandCount> InversionLampVisible{};
    LampColor RefPllLamp = LampColor::Yellow, Lo1Lamp = LampColor::Yellow, Lo2Lamp = LampColor::Yellow;
    // AM area
    std::string AmIndexText, AmFreqText, AmLpText, AmLevelText;
    bool InvertAmChecked = false;
    int32_t ScrollPosition = 0;
    bool ScrollVisible = false;
};

struct RadioPanelAmView {
    std::string AmIndexText;
    uint32_t AmIndexColor = 0;
    std::string AmFreqText;
    std::string StrengthText;
    uint32_t GaugeBarColor = 0;
    bool DeltaShown = false;
    std::string DeltaText;
};

struct RadioPanelStrengthView {
    std::string StrengthText;
    int32_t GaugeProgress = 0;
    double StripValue = 0.0;
    bool StripFed = true;   // a radio without readings adds no point
};

// What a panel shows of a radio without readings: its strength gives way to these words, its
// readings to PanelNoValueText and its lamps turn red; an unopened radio has no frequency either.
inline constexpr const char* PanelNotOpenedText = "Not opened";
inline constexpr const char* PanelNotAnsweringText = "Not answering";
inline constexpr const char* PanelNoValueText = "---";

// The fixed texts the panel shows.
inline constexpr const char* PanelExtRefCaptions[4] = {"5 MHz", "10 MHz", "20 MHz", "25 MHz"};
inline constexpr double PanelExtRefMhz[4] = {5.0, 10.0, 20.0, 25.0};
inline constexpr const char* PanelSwitchCaptions[4] = {"Auto Setup Enable", "SW Sim Mode Enable",
                                                       "Disable RF Auto Sense", "SW2-4"};

class RadioPanelPresenter {
public:
    static constexpr int32_t IfBwItemCount = IfBwCount;
    static constexpr int32_t BandCount = RfBandCount;
    static constexpr int32_t DynamicItemCount = IfBwCount + AmLpfCount + AgcTcCount + AgcSlopeCount + ModulationTypeCount;
    // The downconverter status is read on every this many working ticks.
    static constexpr int32_t Qm48cStatusTicks = 5;

    RadioPanelPresenter(RadioPanelCard& card, int32_t radio, int32_t cardIndex, int32_t stream);

    const int32_t Stream;
    const int32_t Card;
    const int32_t Radio;

    uint8_t Edited = 0;
    uint8_t Refreshing = 0;
    uint8_t Shown = 0;
    bool AmAreaShown = true;
    std::array<int32_t, AmLpGroupCount> AmLpGroupLast{};
    std::array<std::string, DynamicItemCount> DynamicItemTexts{};

    // The card's record (null when the card index lies outside the records) and its radio's.
    CardRecord* Record() const;
    RadioSetupRecord* Setup() const;
    bool AgcZeroButtonVisible() const;   // the card has the AGC-zero modification
    bool ReferenceVisible() const { return Radio == 0; }   // reference label, PLL lamp, three menus

    void SetColors(const RadioPanelColors& colors) { colors_ = colors; }
    const RadioPanelColors& Colors() const { return colors_; }

    RadioPanelMenus BuildRadioPanelMenus();
    std::string UpdateRadioPanelCaption() const;
    // tick: a working tick's refresh, which counts toward the downconverter status read.
    RadioPanelView RefreshRadioPanel(bool tick = false);
    RadioPanelAmView RefreshRadioPanelAm() const;
    RadioPanelStrengthView RefreshRadioPanelStrength() const;
    void MarkRadioSetupEdited();

    // Handlers of the simple settings: store, call the card, mark edited. The form refreshes.
    void IfBwItemClick(int32_t index);
    void AgcTcItemClick(int32_t index);
    void AgcSlopeItemClick(int32_t index);
    void AmLpItemClick(int32_t index);
    void MenuRefClick(bool internal);
    void MenuExtRefClick(int32_t item);   // 0..3
    void OutputSelectClick(bool limited);
    void DagcProfileClick(int32_t mode);
    void SpeedButtonAgcFreezeClick(bool down);
    void SpeedButtonAgcZeroClick(bool down);
    // Ignored while refreshing.
    bool CheckBoxAmOutInvertedClick(bool checked);
    void MenuOutputGainAutoClick();
    // Returns the position the scroll bar takes before its handler runs once.
    int32_t MenuOutputGainManualClick();
    // Ignored while refreshing and before the first show; true when it acted (the click sounds).
    bool ScrollBarAmGainChange(int32_t position);
    void MenuViewAMDataClick();
    void MenuDeltaRSSIModeClick();
    // Left of the hot-RSSI marker for a gauge at gaugeLeft with gaugeWidth.
    int32_t MenuSetHotRSSIClick(int32_t gaugeLeft, int32_t gaugeWidth);

    // Where AM low-pass filter index d sits in the four groups (none outside the list).
    MenuCheck AmLpItemOf(int32_t d) const;

private:
    RadioStatusRecord* Status() const;
    RadioAnswer Answer() const { return card_.Answers(Card, Radio); }
    // The radio's record before a handler changes it, and put back when the card did not take
    // the change (a false from the card call).
    std::optional<RadioSetupRecord> SetupCopy() const;
    void KeepUnlessTaken(const std::optional<RadioSetupRecord>& before, bool taken);
    RadioCapabilityRecord* Capability() const;
    void ReadQm48cStatus(int32_t k);

    RadioPanelCard& card_;
    RadioPanelColors colors_;
    std::array<MenuCheck, AmLpfCount> amLpPlace_{};
    int32_t qm48cTicks_ = 0;
    int32_t qm48cK_ = -1;   // the downconverter whose status is kept below
    bool qm48cCallOk_ = false, qm48cLock_ = false, qm48cDown_ = false, qm48cComm_ = false;
};
