/*
 * The card wrappers read the card object through its pointer at each call, check indexes and
 * refuse without an object. RadioEntry turns its stream into a card and radio once, then every
 * entry checks that the card record exists, prompts through the host, writes the radio's setup
 * record and, through CommonTail, marks the panel edited. The card then gets the setup by
 * SetupQm48, the automatic IF filter running first for signal entries. The save and recall entries
 * keep the stream's file name and its StreamFileState in step with what was written or read.
 */
#include "app/core/radioentry.h"

#include <algorithm>
#include <cmath>

#include "app/core/progqm48class.h"
#include "app/core/qm48setupfiles.h"
#include "common/core/formatting.h"

using namespace radioentry;

// ---------------------------------------------------------------- card access

CardRecord* CardClassEntryAccess::Record(int32_t card)
{
    progqm48class* c = Cards();
    // Only card indexes 0..MaxCards-1 give a record; any other, or no card object, gives null,
    // which makes HasRecord false.
    return c != nullptr && card >= 0 && card < MaxCards ? &c->Cards[card] : nullptr;
}
std::string CardClassEntryAccess::SetupFileName(int32_t stream)
{
    progqm48class* c = Cards();
    // An out-of-range stream reads as an empty name, which MenuSaveClick takes as no file and
    // sends to Save As.
    return c != nullptr && stream >= 0 && stream < MaxStreams ? c->SetupFileName[stream] : std::string();
}
void CardClassEntryAccess::SetSetupFileName(int32_t stream, const std::string& name)
{
    progqm48class* c = Cards();
    // Out-of-range streams and a missing object leave the name unchanged, with no notice.
    if (c != nullptr && stream >= 0 && stream < MaxStreams) c->SetupFileName[stream] = name;
}
bool CardClassEntryAccess::SetupQm48(int32_t card, int32_t radio)
{
    progqm48class* c = Cards();
    // No card object reads as a refused setup.
    return c != nullptr && c->SetupQm48(card, radio);
}
bool CardClassEntryAccess::RadioHasAnQm48C(int32_t card, int32_t radio, int32_t& k)
{
    progqm48class* c = Cards();
    return c != nullptr && c->RadioHasAnQm48C(card, radio, k);
}
bool CardClassEntryAccess::GetQm48cBandEdges(int32_t k, int32_t& n, Qm48CBandEdge (&edges)[Qm48ApiMaxBandEdges])
{
    progqm48class* c = Cards();
    return c != nullptr && c->GetQm48cBandEdges(k, n, edges);
}
void CardClassEntryAccess::AutoSelectIfBw(int32_t card, int32_t radio)
{
    if (progqm48class* c = Cards()) c->AutoSelectIfBw(card, radio);
}
bool CardClassEntryAccess::SetCustomTc(int32_t card, int32_t radio, int32_t slot, double microseconds)
{
    progqm48class* c = Cards();
    return c != nullptr && c->SetCustomTc(card, radio, slot, microseconds);
}
bool CardClassEntryAccess::SetUserAgcSlopeMode(int32_t card, int32_t radio, bool on)
{
    progqm48class* c = Cards();
    return c != nullptr && c->SetUserAgcSlopeMode(card, radio, on);
}
bool CardClassEntryAccess::SetUserAgcSlopeValues(int32_t card, int32_t radio, UserAgcSlopeInfo& info)
{
    progqm48class* c = Cards();
    return c != nullptr && c->SetUserAgcSlopeValues(card, radio, info);
}
StreamFileState* CardClassEntryAccess::FileState(int32_t stream)
{
    progqm48class* c = Cards();
    return c != nullptr && stream >= 0 && stream < MaxStreams ? &c->SetupFileState[stream] : nullptr;
}

// ---------------------------------------------------------------- the entry

RadioEntry::RadioEntry(RadioEntryHost& host, RadioEntryCard& card, int32_t stream)
    : host_(host), cards_(card), stream_(stream)
{
    // A stream outside 0..MaxStreams-1 is logged and replaced by 0 so card_ and radio_ always
    // index the records.
    if (stream_ < 0 || stream_ >= MaxStreams) {
        host_.LogInfo("Radio entry: stream " + FormatFixed(12, 0, stream_) + " is not served, stream 0 taken", 0,
                      false);
        stream_ = 0;
    }
    // card_ and radio_ are fixed here for the entry's lifetime.
    StreamToCardRadio(stream_, card_, radio_);
}

bool RadioEntry::UsesQm48cCif(double mhz)
{
    // The lambda lets the CIF test ask the card wrappers whether this radio has a downconverter.
    return RadioUsesQm48cCif(
        [this](int32_t c, int32_t r, int32_t& k) { return cards_.RadioHasAnQm48C(c, r, k); }, card_, mhz);
}

void RadioEntry::CommonTail()
{
    // Sets the panel's edited flag, redraws the panel, then marks the stream's setup edited, in
    // that order.
    host_.SetEdited(true);
    host_.RefreshRadioPanel();
    host_.MarkRadioSetupEdited();
}

void RadioEntry::ApplyTuning()
{
    // Nothing more is done when the card took the setup or when the record has gone.
    if (cards_.SetupQm48(card_, radio_) || !HasRecord()) return;
    // A refused setup has already handed the record back as the card holds it (the tune taken
    // or not); the panel shows that at once.
    host_.RefreshRadioPanel();
}

void RadioEntry::InvalidNumberFreq()
{
    host_.SpeakerWarble();
    host_.MessageBox(InvalidNumberFreqText, InvalidNumberCaption, BoxButtons::Ok);
}

// --- frequency ---

void RadioEntry::LabelFreqDblClick()
{
    if (!HasRecord()) return;
    int32_t k = -1;
    // A radio with a downconverter is tuned against that unit's band edges, not the RF bands
    // below.
    if (cards_.RadioHasAnQm48C(card_, radio_, k)) {
        TuneThroughQm48c(k);
        return;
    }
    const double oldFreq = Setup().FreqMhz;
    double f = PromptTuningFrequency(oldFreq);
    if (host_.IsProgramEnding()) return;
    const double entered = f;
    // The gap is refused before any translation; a C-band value is translated, then gridded and
    // matched to an RF band.
    if (IsCBandGap(f)) {
        host_.LogWarning(CBandGapText + FormatFixed(9, 2, entered) + FreqWontChangeText, 0, true);
        return;
    }
    if (IsCBandFreq(f)) f = TranslateCBand(f);
    SnapToRfBand(f);
    if (host_.IsProgramEnding()) return;
    // Also after a refused band search: the old setup is handed to the card again.
    CommonTail();
    ApplyTuning();
}

double RadioEntry::PromptTuningFrequency(double current)
{
    if (!HasRecord()) return current;
    RadioSetupRecord& setup = Setup();
    const bool usesCif = UsesQm48cCif(setup.FreqMhz);
    // The mode is forced to direct (1) in the record unless the frequency uses the CIF and the
    // radio can translate the C-band.
    if (!(usesCif && CanTranslateCBand(Card(), radio_))) setup.CifTuningMode = 1;
    const bool translated = setup.CifTuningMode == 0;
    double shown = current;
    // In translated mode (0) the prompt shows the translated CIF value instead of current.
    if (usesCif && IsCifFreq(current) && translated) shown = TranslateCifFreq(current);

    const RadioCapabilityRecord& cap = Cap();
    // The two ends are ordered so a reversed pair still prints lowest first.
    auto line = [](double a, double b) {
        return "    " + FormatFixed(7, 2, std::min(a, b)) + " -- " + FormatFixed(7, 2, std::max(a, b)) + "\r\n";
    };
    std::string text = std::string(FreqPromptText) + "\r\n";
    // Start values any positive edge replaces; zero edges never count toward the bounds.
    double minimum = 1e10;
    double maximum = 0.0;
    for (int32_t b = 0; b < RfBandCount; ++b) {
        const double high = cap.RfBands[b].High;
        const double low = cap.RfBands[b].Low;
        const bool cifBand = UsesQm48cCif(high);
        // A band with either edge at zero is left out of the text.
        if (high != 0.0 && low != 0.0) {
            double upperHigh, upperLow, lowerHigh, lowerLow, bandHigh, bandLow;
            // A CIF band that yields its ranges prints a lower and an upper range; otherwise it
            // prints as a plain low -- high band.
            if (cifBand && GetCifBandRanges(cap, b, !translated, upperHigh, upperLow, lowerHigh, lowerLow,
                                            bandHigh, bandLow)) {
                text += line(lowerLow, lowerHigh);
                text += line(upperLow, upperHigh);
            } else {
                text += "    " + FormatFixed(7, 2, low) + " -- " + FormatFixed(7, 2, high) + "\r\n";
            }
        }
        double bandLowest = low;
        double bandHighest = high;
        // Translating the high edge gives the lowest bound, so the translation reverses the edges'
        // order.
        if (cifBand && translated) {
            bandLowest = TranslateCifFreq(high);
            bandHighest = TranslateCifFreq(low);
        }
        if (bandLowest > 0.0 && bandLowest < minimum) minimum = bandLowest;
        if (bandHighest > 0.0 && bandHighest > maximum) maximum = bandHighest;
    }

    double value = shown;
    // On a refused entry the shown value comes back, which in translated mode is the translated
    // one, not current.
    if (!host_.PromptDouble(text, value, 2, minimum, maximum)) {
        if (host_.IsProgramEnding()) return shown;
        InvalidNumberFreq();
        return shown;
    }
    return value;
}

double RadioEntry::PromptQm48cFrequency(int32_t count, const Qm48CBandEdge* edges, double current)
{
    if (!HasRecord()) return current;
    std::string text = std::string(FreqPromptText) + "\r\n";
    double minimum = 1e10;
    double maximum = 0.0;
    // The count comes in already capped at Qm48ApiMaxBandEdges by TuneThroughQm48c.
    for (int32_t i = 0; i < count; ++i) {
        text += "    " + FormatFixed(7, 2, edges[i].Lower) + " -- " + FormatFixed(7, 2, edges[i].Upper) + "\r\n";
        if (edges[i].Lower > 0.0 && edges[i].Lower < minimum) minimum = edges[i].Lower;
        if (edges[i].Upper > 0.0 && edges[i].Upper > maximum) maximum = edges[i].Upper;
    }
    double value = current;
    if (!host_.PromptDouble(text, value, 2, minimum, maximum)) {
        if (!host_.IsProgramEnding()) InvalidNumberFreq();
        return current;
    }
    return value;
}

bool RadioEntry::SnapToRfBand(double mhz)
{
    if (!HasRecord()) return false;
    // The gridded value, not mhz, is matched and stored; the first band holding it wins and its
    // index is stored.
    const double f = SnapToFrequencyGrid(mhz);
    const RadioCapabilityRecord& cap = Cap();
    for (int32_t b = 0; b < RfBandCount; ++b) {
        if (cap.RfBands[b].Low <= f && f <= cap.RfBands[b].High) {
            Setup().FreqMhz = f;
            Setup().FreqBandSelected = b;
            return true;
        }
    }
    host_.SpeakerWarble();
    host_.MessageBox(NotInRangeText, InvalidFrequencyCaption, BoxButtons::Ok);
    return false;
}

bool RadioEntry::SnapToQm48cBand(int32_t count, const Qm48CBandEdge* edges, double mhz)
{
    if (!HasRecord()) return false;
    const double f = SnapToFrequencyGrid(mhz);
    // The loop stops at Qm48ApiMaxBandEdges even when count is larger.
    for (int32_t i = 0; i < std::min(count, Qm48ApiMaxBandEdges); ++i) {
        if (edges[i].Lower <= f && f <= edges[i].Upper) {
            Setup().FreqMhz = f;
            Setup().FreqBandSelected = i;   // SetupQm48 reads the card's band back into it
            return true;
        }
    }
    host_.SpeakerWarble();
    host_.MessageBox(NotInRangeText, InvalidFrequencyCaption, BoxButtons::Ok);
    return false;
}

void RadioEntry::TuneThroughQm48c(int32_t k)
{
    if (!HasRecord()) return;
    Qm48CBandEdge edges[Qm48ApiMaxBandEdges] = {};
    int32_t count = 0;
    // A failed read or an empty edge list leaves the frequency unchanged with a warning.
    if (!cards_.GetQm48cBandEdges(k, count, edges) || count <= 0) {
        host_.LogWarning(std::string(NoBandEdgesText) + FreqWontChangeText, 0, true);
        return;
    }
    count = std::min(count, Qm48ApiMaxBandEdges);
    const double f = PromptQm48cFrequency(count, edges, Setup().FreqMhz);
    if (host_.IsProgramEnding()) return;
    bool inside = false;
    // This test uses the prompted value before gridding; SnapToQm48cBand then tests the gridded
    // value.
    for (int32_t i = 0; i < count && !inside; ++i) inside = IsInRange(f, edges[i].Lower, edges[i].Upper);
    if (!inside) {
        host_.LogWarning(Qm48cGapText + FormatFixed(9, 2, f) + FreqWontChangeText, 0, true);
        return;
    }
    SnapToQm48cBand(count, edges, f);
    if (host_.IsProgramEnding()) return;
    CommonTail();
    ApplyTuning();
}

// --- signal characterisation ---

void RadioEntry::ApplySignalCharacterisation()
{
    if (!HasRecord()) return;
    // The IF filter is chosen from the new characterisation before the panel is marked and the
    // setup sent.
    cards_.AutoSelectIfBw(card_, radio_);
    CommonTail();
    cards_.SetupQm48(card_, radio_);
}

void RadioEntry::MenuBitRateClick()
{
    if (!HasRecord()) return;
    int32_t value = Setup().BitRate;
    // PromptInt takes the maximum, the base (10) and then the minimum; a refusal or shut-down
    // leaves BitRate as it was.
    if (!host_.PromptInt(BitRatePromptText, value, BitRateMax, 10, BitRateMin) || host_.IsProgramEnding())
        return;
    Setup().BitRate = value;
    ApplySignalCharacterisation();
}

void RadioEntry::MenuBwRatioConstantClick()
{
    if (!HasRecord()) return;
    double value = Setup().SignalBwRatioConstant;
    // Two decimals within 0.01..10.0; the record changes only on an accepted entry.
    if (!host_.PromptDouble(BwRatioPromptText, value, 2, BwRatioMin, BwRatioMax) || host_.IsProgramEnding())
        return;
    Setup().SignalBwRatioConstant = value;
    ApplySignalCharacterisation();
}

void RadioEntry::MenuIsNRZPCMCodeClick()
{
    if (!HasRecord()) return;
    // NRZ clears BiPhaseCode; the Not entry below sets it.
    Setup().BiPhaseCode = false;
    ApplySignalCharacterisation();
}

void RadioEntry::MenuNotNRZPCMCodeClick()
{
    if (!HasRecord()) return;
    Setup().BiPhaseCode = true;
    ApplySignalCharacterisation();
}

void RadioEntry::ModulationItemClick(int32_t index)
{
    if (!HasRecord()) return;
    // An index outside 0..ModulationTypeCount-1 is logged and the record kept.
    if (index < 0 || index >= ModulationTypeCount) {
        host_.LogInfo("Radio entry: modulation item " + FormatFixed(12, 0, index) + " is not in the list", stream_,
                      false);
        return;
    }
    Setup().ModulationType = index;
    ApplySignalCharacterisation();
}

void RadioEntry::SetViterbiRate(int32_t rate)
{
    if (!HasRecord()) return;
    Setup().ViterbiRate = rate;
    ApplySignalCharacterisation();
}

// The four Viterbi entries store codes 0 (none), 1 (third), 2 (half) and 3 (three-quarter).
void RadioEntry::MenuViterbiRateNoneClick() { SetViterbiRate(0); }
void RadioEntry::MenuViterbiRateThirdClick() { SetViterbiRate(1); }
void RadioEntry::MenuViterbiRateHalfClick() { SetViterbiRate(2); }
void RadioEntry::MenuViterbiRate3QuarterClick() { SetViterbiRate(3); }

void RadioEntry::SetCifTuningMode(int32_t mode)
{
    if (!HasRecord()) return;
    Setup().CifTuningMode = mode;
    // The card gets the setup with the new mode here, then again after the IF filter is chosen.
    cards_.SetupQm48(card_, radio_);
    ApplySignalCharacterisation();
}

// Mode 0 is translated C-band tuning, mode 1 direct CIF tuning, as PromptTuningFrequency reads
// them.
void RadioEntry::TranslatedCBandTuningMode1Click() { SetCifTuningMode(0); }
void RadioEntry::DirectCIFTuning1Click() { SetCifTuningMode(1); }

void RadioEntry::MenuAutoInvertSpectrallyInvertedRFClick()
{
    if (!HasRecord()) return;
    // Each click flips the flag.
    Setup().AutoInvertSpectrallyInvertedRF = !Setup().AutoInvertSpectrallyInvertedRF;
    ApplySignalCharacterisation();
}

// --- AGC ---

void RadioEntry::MenuCustomTc1Click(const std::string& senderName)
{
    if (!HasRecord()) return;
    int32_t slot = -1;
    // The sender's name picks the slot; any other name returns before any prompt.
    if (senderName == "MenuCustomTc1") slot = 0;
    else if (senderName == "MenuCustomTc2") slot = 1;
    else if (senderName == "MenuCustomTc3") slot = 2;
    else return;

    RadioSetupRecord& setup = Setup();
    const double current = slot == 0 ? setup.CustomTcSetting_0 : slot == 1 ? setup.CustomTcSetting_1
                                                                            : setup.CustomTcSetting_2;
    double value = current;
    // The entry is in milliseconds with one decimal, between 0.1 and 6553.5.
    if (!host_.PromptDouble(CustomTcPromptText, value, 1, CustomTcMinMs, CustomTcMaxMs)) {
        if (host_.IsProgramEnding()) return;
        host_.SpeakerWarble();
        host_.MessageBox(InvalidNumberTcText, InvalidNumberCaption, BoxButtons::Ok);
        return;
    }
    // An unchanged value stops here, with no box and no card call.
    if (host_.IsProgramEnding() || value == current) return;
    // The time-constant menu keeps the captions it was built with.
    host_.MessageBox(TcRestartText, TcRestartCaption, BoxButtons::Ok);
    if (host_.IsProgramEnding()) return;
    if (slot == 0) setup.CustomTcSetting_0 = value;
    else if (slot == 1) setup.CustomTcSetting_1 = value;
    else setup.CustomTcSetting_2 = value;
    // Milliseconds become microseconds for the card: 2.5 ms is sent as 2500. No SetupQm48 follows,
    // only CommonTail.
    cards_.SetCustomTc(card_, radio_, slot, value * 1000.0);
    CommonTail();
}

void RadioEntry::MenuAgcSlopeUserDefinedClick()
{
    if (!HasRecord()) return;
    // The dialog edits a copy; a refused dialog leaves the record as it was and only redraws the
    // panel.
    UserAgcSlopeInfo info = Setup().UserAgcSlopeInfo;
    const bool accepted = host_.EditUserAgcSlope(info);
    if (host_.IsProgramEnding()) return;
    if (!accepted) {
        host_.RefreshRadioPanel();
        return;
    }
    // Slope mode goes on in the record and on the card before the values are sent.
    Setup().UserAgcSlopeMode = true;
    cards_.SetUserAgcSlopeMode(card_, radio_, true);
    cards_.SetUserAgcSlopeValues(card_, radio_, info);
    ApplySignalCharacterisation();
}

// --- setup files ---

bool RadioEntry::MenuSaveClick()
{
    if (!HasRecord()) return false;
    const std::string name = cards_.SetupFileName(stream_);
    // With no file name yet, Save runs Save As.
    if (name.empty()) return MenuSaveAsClick();
    return SaveTo(name);
}

bool RadioEntry::SaveTo(const std::string& name)
{
    StreamFileState* state = cards_.FileState(stream_);
    // After a setup the card refused, the operator must confirm writing the card's values; any
    // answer but Yes writes nothing.
    if (state != nullptr && state->CardRefused) {
        const BoxResult answer =
            host_.MessageBox(CardHoldsOtherText + name + CardHoldsOtherQuestion, CardHoldsOtherCaption,
                             BoxButtons::YesNoDefaultNo);
        if (host_.IsProgramEnding()) return false;
        if (answer != BoxResult::Yes) {
            host_.LogInfo("Setup file " + name + " (stream " + FormatFixed(1, 0, stream_ + 1) +
                              ") kept: the card holds other values than its setup asked for",
                          stream_, false);
            return false;
        }
    }
    // A setup that did not reach the disk stays marked edited, so a recall cannot drop it unasked.
    if (!SaveSetupFile(name, Setup())) {
        host_.LogError(SaveFailedText + name, stream_, true);
        return false;
    }
    // The operator chose to keep what the radio holds: the file is that now.
    if (state != nullptr) *state = StreamFileState{true, Setup(), false};
    // Only a written file clears the edited flag and updates the caption.
    host_.SetEdited(false);
    host_.UpdateRadioPanelCaption();
    return true;
}

bool RadioEntry::MenuSaveAsClick()
{
    if (!HasRecord()) return false;
    // Save As is not offered in playback, so Save with no name does nothing then.
    if (host_.IsPlaybackMode()) return false;
    const std::string previous = cards_.SetupFileName(stream_);
    std::string chosen;
    const bool confirmed = host_.PromptSaveFile(GetSetupDir(), SetupFileExtension, previous, chosen);
    // An empty choice would send Save back here for ever.
    if (!confirmed || chosen.empty() || host_.IsProgramEnding()) return false;
    // The stream takes the new name only once the file holds the setup.
    cards_.SetSetupFileName(stream_, chosen);
    if (SaveTo(chosen)) return true;
    // A failed write puts the previous name back.
    cards_.SetSetupFileName(stream_, previous);
    return false;
}

void RadioEntry::MenuRecallClick()
{
    if (!HasRecord()) return;
    if (host_.IsPlaybackMode()) return;
    // An edited panel asks first: Cancel stops, Yes stops if the save fails, No goes on and the
    // edits are replaced by the recall.
    if (host_.IsEdited()) {
        const BoxResult answer = host_.MessageBox(SaveFirstText, SaveFirstCaption, BoxButtons::YesNoCancel);
        if (host_.IsProgramEnding() || answer == BoxResult::Cancel) return;
        // The operator asked to keep the edited setup: without a saved copy nothing replaces it.
        if (answer == BoxResult::Yes && !MenuSaveClick()) return;
    }
    std::string chosen;
    const bool confirmed =
        host_.PromptOpenFile(GetSetupDir(), SetupFileExtension, cards_.SetupFileName(stream_), chosen);
    if (host_.IsProgramEnding()) return;
    if (confirmed && !chosen.empty()) {
        // The start-up's rule: a refused file leaves the radio's record and file name as they were.
        const SetupRecall recall = RecallStreamSetup(chosen, stream_, Card(), cards_.FileState(stream_));
        for (const std::string& line : recall.Lines) host_.LogInfo(line, stream_, false);
        // Only a taken file clears the edited flag, takes the new name and sends the setup to the
        // card, logging whether it took.
        if (recall.Taken) {
            host_.SetEdited(false);
            cards_.SetSetupFileName(stream_, chosen);
            const bool ok = cards_.SetupQm48(card_, radio_);
            host_.LogInfo("QM48P3 Card # " + FormatFixed(2, 0, card_ + 1) + " Radio #" +
                              FormatFixed(2, 0, radio_ + 1) + (ok ? " was setup ok." : " FAILED the setup!"),
                          stream_, false);
        } else {
            host_.LogError(InvalidSetupText, stream_, true);
        }
    }
    // The panel is redrawn on every path past the dialog, a cancelled dialog included.
    host_.RefreshRadioPanel();
}
