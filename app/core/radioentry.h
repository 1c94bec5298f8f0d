// The radio panel's entries that prompt the operator or recompute settings: the tuning frequency
// (RF bands, the 0.05 MHz grid, C-band gap and translation, a downconverter's band edges), the
// signal characterisation with the automatic IF filter that follows it, the custom AGC time
// constants, the user AGC slope, and Save / Save As / Recall of the radio's setup file.
//
// RadioEntry holds no widget: every prompt, box, sound, file dialog and panel update goes through
// RadioEntryHost (RadioEntryQtHost in app/windows, with the panel form's own steps), and every
// card call through RadioEntryCard, which CardClassEntryAccess forwards to the card access
// object. A refused entry keeps the old value, and so does a tuning the card refuses. After every
// modal step the entry stops when the program started ending meanwhile, so a shut-down never
// finds the entry half-way through a record.
//
// The slots of TQm48P3RadioMMIForm and what they run (through the form's RunEntry, which raises
// the nested-loop depth, since every entry may run a modal prompt):
//   LabelFreqDblClick (label, value, "Frequency (MHz)")      -> entry.LabelFreqDblClick()
//   MenuBitRateClick                                          -> entry.MenuBitRateClick()
//   MenuBwRatioConstantClick                                  -> entry.MenuBwRatioConstantClick()
//   MenuIsNRZPCMCodeClick / MenuNotNRZPCMCodeClick            -> entry.MenuIsNRZPCMCodeClick() / ...Not...
//   ModulationItemClick (item "SubMenuModulationType" + i)    -> entry.ModulationItemClick(item tag)
//   MenuViterbiRateNoneClick / Third / Half / 3Quarter        -> entry.MenuViterbiRate...Click()
//   TranslatedCBandTuningMode1Click / DirectCIFTuning1Click   -> entry.TranslatedCBandTuningMode1Click() / ...
//   MenuAutoInvertSpectrallyInvertedRFClick                   -> entry.MenuAutoInvertSpectrallyInvertedRFClick()
//   MenuCustomTc1Click (shared by the three "Custom" items)   -> entry.MenuCustomTc1Click(sender->objectName())
//   MenuAgcSlopeUserDefinedClick                              -> entry.MenuAgcSlopeUserDefinedClick()
//   MenuSaveClick / MenuSaveAsClick / MenuRecallClick         -> entry.MenuSaveClick() / ...
// RadioEntryQtHost::EditUserAgcSlope runs TQm48V3UserAgcSlopeDlg (app/windows).
#pragma once

#include <cstdint>
#include <string>

#include "app/core/qm48setupfiles.h"
#include "common/core/messageboxhook.h"
#include "receiver/qm48api.h"
#include "receiver/qm48cbandedge.h"
#include "receiver/receiverrecords.h"

class progqm48class;

// What the panel form does for an entry.
class RadioEntryHost {
public:
    virtual ~RadioEntryHost() = default;

    // The common prompts (PromptDouble, PromptInt): false when the entry is not a number, the value
    // then unchanged; a value outside the bounds comes back clamped, with the warning sound.
    virtual bool PromptDouble(const std::string& prompt, double& value, int decimals, double bound1,
                              double bound2) = 0;
    virtual bool PromptInt(const std::string& prompt, int32_t& value, int32_t maximum, int base,
                           int32_t minimum) = 0;
    // The setup file dialogs in folder with the extension, the current file proposed: true and the
    // chosen path when confirmed.
    virtual bool PromptOpenFile(const std::string& folder, const std::string& extension,
                                const std::string& currentFile, std::string& chosenPath) = 0;
    virtual bool PromptSaveFile(const std::string& folder, const std::string& extension,
                                const std::string& currentFile, std::string& chosenPath) = 0;
    // The user AGC slope dialog: true and the edited slope when accepted, info unchanged otherwise.
    virtual bool EditUserAgcSlope(UserAgcSlopeInfo& info) = 0;

    virtual BoxResult MessageBox(const std::string& text, const std::string& caption, BoxButtons buttons) = 0;
    virtual void SpeakerWarble() = 0;
    // The log functions (LogInfo, LogWarning with its sound, LogError with its sound), box included
    // when showBox.
    virtual void LogInfo(const std::string& text, int32_t code, bool showBox) = 0;
    virtual void LogWarning(const std::string& text, int32_t code, bool showBox) = 0;
    virtual void LogError(const std::string& text, int32_t code, bool showBox) = 0;

    // The panel: its `Edited` flag, RefreshRadioPanel, MarkRadioSetupEdited (sets `Edited` and
    // marks the stream), UpdateRadioPanelCaption.
    virtual bool IsEdited() const = 0;
    virtual void SetEdited(bool edited) = 0;
    virtual void RefreshRadioPanel() = 0;
    virtual void MarkRadioSetupEdited() = 0;
    virtual void UpdateRadioPanelCaption() = 0;
    // PlaybackMode and ProgramEnding of the program.
    virtual bool IsPlaybackMode() const = 0;
    virtual bool IsProgramEnding() const = 0;
};

// The card access wrappers and records an entry uses.
class RadioEntryCard {
public:
    virtual ~RadioEntryCard() = default;
    virtual CardRecord* Record(int32_t card) = 0;   // null outside the records or without a card object
    virtual std::string SetupFileName(int32_t stream) = 0;
    virtual void SetSetupFileName(int32_t stream, const std::string& name) = 0;
    virtual bool SetupQm48(int32_t card, int32_t radio) = 0;
    virtual bool RadioHasAnQm48C(int32_t card, int32_t radio, int32_t& k) = 0;
    virtual bool GetQm48cBandEdges(int32_t k, int32_t& n, Qm48CBandEdge (&edges)[Qm48ApiMaxBandEdges]) = 0;
    virtual void AutoSelectIfBw(int32_t card, int32_t radio) = 0;
    virtual bool SetCustomTc(int32_t card, int32_t radio, int32_t slot, double microseconds) = 0;
    virtual bool SetUserAgcSlopeMode(int32_t card, int32_t radio, bool on) = 0;
    virtual bool SetUserAgcSlopeValues(int32_t card, int32_t radio, UserAgcSlopeInfo& info) = 0;
    // What the stream's setup file holds and whether the card refused a setup since; null
    // outside the streams or without a card object.
    virtual StreamFileState* FileState(int32_t stream) = 0;
};

// RadioEntryCard over the program's card access object, read through the pointer at every call
// (the object may be freed and made anew); without one every wrapper refuses.
class CardClassEntryAccess final : public RadioEntryCard {
public:
    explicit CardClassEntryAccess(progqm48class* const* cardClass) : cardClass_(cardClass) {}
    CardRecord* Record(int32_t card) override;
    std::string SetupFileName(int32_t stream) override;
    void SetSetupFileName(int32_t stream, const std::string& name) override;
    bool SetupQm48(int32_t card, int32_t radio) override;
    bool RadioHasAnQm48C(int32_t card, int32_t radio, int32_t& k) override;
    bool GetQm48cBandEdges(int32_t k, int32_t& n, Qm48CBandEdge (&edges)[Qm48ApiMaxBandEdges]) override;
    void AutoSelectIfBw(int32_t card, int32_t radio) override;
    bool SetCustomTc(int32_t card, int32_t radio, int32_t slot, double microseconds) override;
    bool SetUserAgcSlopeMode(int32_t card, int32_t radio, bool on) override;
    bool SetUserAgcSlopeValues(int32_t card, int32_t radio, UserAgcSlopeInfo& info) override;
    StreamFileState* FileState(int32_t stream) override;

private:
    progqm48class* Cards() const { return cardClass_ != nullptr ? *cardClass_ : nullptr; }
    progqm48class* const* cardClass_;
};

// The texts of the entries.
namespace radioentry {
inline constexpr char FreqPromptText[] = "Enter the Tuning Frequency in MHz";
inline constexpr char InvalidNumberFreqText[] = "Invalid Number, freq won't change";
inline constexpr char InvalidNumberCaption[] = "INVALID NUMBER";
inline constexpr char NotInRangeText[] = "Freq Not In Available Freq Range, freq won't change";
inline constexpr char InvalidFrequencyCaption[] = "INVALID FREQUENCY";
inline constexpr char CBandGapText[] = "You cannot tune the C-Band to the gap frequency of ";
inline constexpr char Qm48cGapText[] = "You cannot tune to the gap frequency of ";
inline constexpr char FreqWontChangeText[] = " .  Freq Won't Change";
inline constexpr char NoBandEdgesText[] = "No band edges for this Qm48c ";
inline constexpr char BitRatePromptText[] = "Enter Bit Rate (bps)";
inline constexpr char BwRatioPromptText[] = "Enter Constant IFBW Factor (K)\r\n"
                                            "   Default for no combiner is 1.0\r\n"
                                            "   Default using combiner is 2.0\r\n";
inline constexpr char CustomTcPromptText[] = "Enter the AGC Time Constant in msecs";
inline constexpr char InvalidNumberTcText[] = "Invalid Number, TC won't change";
inline constexpr char TcRestartText[] = "GUI won't be updated until application restart";
inline constexpr char TcRestartCaption[] = "AGC TIME CONSTANT";
inline constexpr char SaveFirstText[] = "Setup Edited Without Saving.  Save First?";
inline constexpr char SaveFirstCaption[] = "SAVE";
inline constexpr char InvalidSetupText[] = "INVALID SETUP FILE..ABORT LOAD";
inline constexpr char SaveFailedText[] = "SETUP FILE NOT SAVED: could not write ";
// Asked before a save after a setup the card did not take whole: the record holds the card's
// values, not the operator's.
inline constexpr char CardHoldsOtherText[] = "The card holds other values than this radio's setup asked for "
                                             "(it did not take the setup whole).\r\nWrite the card's values into ";
inline constexpr char CardHoldsOtherQuestion[] = "?";
inline constexpr char CardHoldsOtherCaption[] = "SAVE";
inline constexpr int32_t BitRateMin = 10;
inline constexpr int32_t BitRateMax = 30000000;
inline constexpr double BwRatioMin = 0.01;
inline constexpr double BwRatioMax = 10.0;
inline constexpr double CustomTcMinMs = 0.1;
inline constexpr double CustomTcMaxMs = 6553.5;
}  // namespace radioentry

class RadioEntry {
public:
    RadioEntry(RadioEntryHost& host, RadioEntryCard& card, int32_t stream);

    int32_t Stream() const { return stream_; }
    int32_t CardIndex() const { return card_; }

    // --- frequency ---
    void LabelFreqDblClick();
    // The prompted frequency: the shown value when cancelled or not a number.
    double PromptTuningFrequency(double current);
    double PromptQm48cFrequency(int32_t count, const Qm48CBandEdge* edges, double current);
    // True when a band holds the (gridded) frequency, which is then stored; else the refusal.
    bool SnapToRfBand(double mhz);
    bool SnapToQm48cBand(int32_t count, const Qm48CBandEdge* edges, double mhz);
    void TuneThroughQm48c(int32_t k);

    // --- signal characterisation ---
    void MenuBitRateClick();
    void MenuBwRatioConstantClick();
    void MenuIsNRZPCMCodeClick();
    void MenuNotNRZPCMCodeClick();
    void ModulationItemClick(int32_t index);   // an index outside the list is refused
    void MenuViterbiRateNoneClick();
    void MenuViterbiRateThirdClick();
    void MenuViterbiRateHalfClick();
    void MenuViterbiRate3QuarterClick();
    void TranslatedCBandTuningMode1Click();
    void DirectCIFTuning1Click();
    void MenuAutoInvertSpectrallyInvertedRFClick();
    void ApplySignalCharacterisation();

    // --- AGC ---
    // senderName "MenuCustomTc1", "MenuCustomTc2" or "MenuCustomTc3"; any other: nothing.
    void MenuCustomTc1Click(const std::string& senderName);
    void MenuAgcSlopeUserDefinedClick();

    // --- setup files ---
    // True when the setup was written (the panel then no longer edited). After a setup the card
    // did not take whole, both ask first, No being the default; No writes nothing.
    bool MenuSaveClick();
    bool MenuSaveAsClick();
    void MenuRecallClick();

private:
    // Every entry starts here: without the radio's records it does nothing.
    bool HasRecord() { return cards_.Record(card_) != nullptr; }
    CardRecord& Card() { return *cards_.Record(card_); }
    RadioSetupRecord& Setup() { return Card().Setup[radio_]; }
    RadioCapabilityRecord& Cap() { return Card().Capability[radio_]; }
    bool UsesQm48cCif(double mhz);
    void CommonTail();
    // The whole setup to the card after a frequency entry; a refusal shows what the card holds.
    void ApplyTuning();
    void InvalidNumberFreq();
    void SetViterbiRate(int32_t rate);
    void SetCifTuningMode(int32_t mode);
    bool SaveTo(const std::string& name);

    RadioEntryHost& host_;
    RadioEntryCard& cards_;
    int32_t stream_;
    int32_t card_ = 0;
    int32_t radio_ = 0;
};
