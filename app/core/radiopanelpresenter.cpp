/*
 * Connects one QM-48 radio's panel to its card data. CardClassRadioPanelCard looks up the card
 * object through Card() on every call and forwards each request; when there is no card it answers
 * false, an empty name or NotOpened. RadioPanelPresenter addresses its radio by card index, radio
 * index and stream. BuildRadioPanelMenus must run before any refresh, because it fills the
 * DynamicItemTexts captions and the filter positions in amLpPlace_ that the refreshes read. Each
 * refresh turns the card, setup, status and capability records into a plain view struct. Each
 * click handler writes the setup record, sends the setting to the card, puts a snapshot back if
 * the card refuses, then marks the stream edited.
 */
#include "app/core/radiopanelpresenter.h"

#include "app/core/progqm48class.h"
#include "app/core/programstate.h"
#include "app/core/qm48setupfiles.h"
#include "app/core/serveroptionclass.h"
#include "common/core/fileutil.h"
#include "common/core/formatting.h"

#include <cmath>

// ---- the card access object behind a panel -------------------------------------------------------

CardRecord* CardClassRadioPanelCard::Record(int32_t card)
{
    // Returns null when there is no card or the index falls outside 0..MaxCards-1, so callers can
    // test one pointer.
    progqm48class* c = Card();
    return c != nullptr && card >= 0 && card < MaxCards ? &c->Cards[card] : nullptr;
}

// In playback mode every radio reports Answers whatever the card says, so recorded readings are
// shown as live ones.
RadioAnswer CardClassRadioPanelCard::Answers(int32_t card, int32_t radio)
{
    // Card() is read before the playback test, but the test alone decides the result when playback
    // is on.
    progqm48class* c = Card();
    if (PlaybackMode.load())
        return RadioAnswer::Answers;
    return c != nullptr ? c->RadioAnswers(card, radio) : RadioAnswer::NotOpened;
}

bool CardClassRadioPanelCard::SimulateMode()
{
    progqm48class* c = Card();
    return c != nullptr && c->SimulateMode;
}

// An empty name comes back both for a missing card and for a stream outside 0..MaxStreams-1.
std::string CardClassRadioPanelCard::SetupFileName(int32_t stream)
{
    progqm48class* c = Card();
    return c != nullptr && stream >= 0 && stream < MaxStreams ? c->SetupFileName[stream] : std::string();
}

// False, meaning unchanged, when there is no card or the stream is out of range, so no "*" appears
// in the caption.
bool CardClassRadioPanelCard::SetupDiffersFromFile(int32_t stream)
{
    progqm48class* c = Card();
    if (c == nullptr || stream < 0 || stream >= MaxStreams)
        return false;
    // A stream number is card × RadiosPerCard + radio, so the division picks the card record and
    // the remainder picks that card's radio setup.
    return RecordDiffersFromFile(c->SetupFileName[stream], c->SetupFileState[stream],
                                 c->Cards[stream / RadiosPerCard].Setup[stream % RadiosPerCard]);
}

void CardClassRadioPanelCard::MarkStreamFlag(int32_t stream)
{
    if (progqm48class* c = Card())
        c->MarkStreamFlag(stream);
}

// Every forwarder below returns false without a card, which the click handlers treat as a refused
// setting and undo.
#define QM48_PANEL_FORWARD(call, fallback)                                                               \
    progqm48class* c = Card();                                                                           \
    return c != nullptr ? c->call : fallback

bool CardClassRadioPanelCard::RadioHasAnQm48C(int32_t card, int32_t radio, int32_t& k)
{
    QM48_PANEL_FORWARD(RadioHasAnQm48C(card, radio, k), false);
}
bool CardClassRadioPanelCard::GetQm48cStatusData(int32_t k, bool& lock, bool& bit1, bool& down, bool& comm)
{
    QM48_PANEL_FORWARD(GetQm48cStatusData(k, lock, bit1, down, comm), false);
}
bool CardClassRadioPanelCard::GetAgcZeroSetting(int32_t card, int32_t radio)
{
    QM48_PANEL_FORWARD(GetAgcZeroSetting(card, radio), false);
}
bool CardClassRadioPanelCard::GetAgcFreezeSetting(int32_t card, int32_t radio)
{
    QM48_PANEL_FORWARD(GetAgcFreezeSetting(card, radio), false);
}
bool CardClassRadioPanelCard::SetupQm48Bw(int32_t card, int32_t radio, int32_t index)
{
    QM48_PANEL_FORWARD(SetupQm48Bw(card, radio, index), false);
}
bool CardClassRadioPanelCard::SetupQm48Tc(int32_t card, int32_t radio, int32_t index)
{
    QM48_PANEL_FORWARD(SetupQm48Tc(card, radio, index), false);
}
bool CardClassRadioPanelCard::SetUserAgcSlopeMode(int32_t card, int32_t radio, bool on)
{
    QM48_PANEL_FORWARD(SetUserAgcSlopeMode(card, radio, on), false);
}
bool CardClassRadioPanelCard::SetAgcSlope(int32_t card, int32_t radio, int32_t slope)
{
    QM48_PANEL_FORWARD(SetAgcSlope(card, radio, slope), false);
}
bool CardClassRadioPanelCard::SetupAmLoPassFilter(int32_t card, int32_t radio, int32_t index)
{
    QM48_PANEL_FORWARD(SetupAmLoPassFilter(card, radio, index), false);
}
bool CardClassRadioPanelCard::SetInternalReference(int32_t card, int32_t radio, bool on)
{
    QM48_PANEL_FORWARD(SetInternalReference(card, radio, on), false);
}
bool CardClassRadioPanelCard::SetupQm48ExtRefFreq(int32_t card, int32_t radio, double mhz)
{
    QM48_PANEL_FORWARD(SetupQm48ExtRefFreq(card, radio, mhz), false);
}
bool CardClassRadioPanelCard::SetLimitedOutputMode(int32_t card, int32_t radio, bool on)
{
    QM48_PANEL_FORWARD(SetLimitedOutputMode(card, radio, on), false);
}
bool CardClassRadioPanelCard::SetDigitalAgcMode(int32_t card, int32_t radio, int32_t mode)
{
    QM48_PANEL_FORWARD(SetDigitalAgcMode(card, radio, mode), false);
}
bool CardClassRadioPanelCard::SetAgcFreezeEnable(int32_t card, int32_t radio, bool on)
{
    QM48_PANEL_FORWARD(SetAgcFreezeEnable(card, radio, on), false);
}
bool CardClassRadioPanelCard::SetAgcZeroEnable(int32_t card, int32_t radio, bool on)
{
    QM48_PANEL_FORWARD(SetAgcZeroEnable(card, radio, on), false);
}
bool CardClassRadioPanelCard::SetAmOutputInverted(int32_t card, int32_t radio, bool on)
{
    QM48_PANEL_FORWARD(SetAmOutputInverted(card, radio, on), false);
}
bool CardClassRadioPanelCard::SetAmGainPotBoardDefault(int32_t card, int32_t radio)
{
    QM48_PANEL_FORWARD(SetAmGainPotBoardDefault(card, radio), false);
}
bool CardClassRadioPanelCard::SetupQm48Digipot(int32_t card, int32_t radio, int32_t value)
{
    QM48_PANEL_FORWARD(SetupQm48Digipot(card, radio, value), false);
}

#undef QM48_PANEL_FORWARD

// Without server options the colours keep their default-constructed values, so a panel can still
// be drawn.
RadioPanelColors RadioPanelOptionColors()
{
    RadioPanelColors c;
    if (ServerOptions == nullptr)
        return c;
    const auto& o = ServerOptions->srvoptinfo.OptionColors;
    c.Background = o[optcolor::ServerSetupBackgroundColor];
    c.Label = o[optcolor::ServerSetupLabelColor];
    c.Value = o[optcolor::ServerSetupDataColor];
    c.StatusData = o[optcolor::ServerStatusDataColor];
    c.GaugeBack = o[optcolor::GaugeBackgroundColor];
    c.GaugeBar = o[optcolor::GaugeDataColor];
    c.MinStrength = o[optcolor::MinStrengthColor];
    c.MaxStrength = o[optcolor::MaxStrengthColor];
    return c;
}

// ---- the presenter -------------------------------------------------------------------------------

namespace {

// Offsets of the five lists in DynamicItemTexts.
constexpr int32_t IfBwTextsAt = 0;
// DynamicItemTexts holds five lists back to back: IF bandwidths, AM low-pass filters, AGC time
// constants, AGC slopes, then modulation types. Each offset is the previous one plus that list's
// length.
constexpr int32_t AmLpTextsAt = IfBwTextsAt + IfBwCount;
constexpr int32_t AgcTcTextsAt = AmLpTextsAt + AmLpfCount;
constexpr int32_t AgcSlopeTextsAt = AgcTcTextsAt + AgcTcCount;
constexpr int32_t ModulationTextsAt = AgcSlopeTextsAt + AgcSlopeCount;
// Slope indices below this value go to the positive submenu, and the rest go to the negative one.
constexpr int32_t PositiveSlopeCount = 6;

bool InList(int32_t i, int32_t count) { return i >= 0 && i < count; }

std::string ItemName(const char* prefix, int32_t index) { return prefix + FormatFixed(2, 0, index); }

// A locked loop shows lime; an unlocked one shows yellow, not red, because refresh keeps red for a
// radio that gives no readings.
LampColor Lamp(bool on) { return on ? LampColor::Lime : LampColor::Yellow; }

std::string StrengthText(double dbm) { return FormatFixed(4, 0, dbm) + " dBm"; }

// The strength label of a radio without readings (none when it answers).
const char* NoReadingText(RadioAnswer answer)
{
    // Returns null for Answers, so callers can write `if (const char* none = ...)` and replace
    // readings only when there are none.
    switch (answer) {
    case RadioAnswer::NotOpened: return PanelNotOpenedText;
    case RadioAnswer::NotAnswering: return PanelNotAnsweringText;
    case RadioAnswer::Answers: break;
    }
    return nullptr;
}

}  // namespace

RadioPanelPresenter::RadioPanelPresenter(RadioPanelCard& card, int32_t radio, int32_t cardIndex, int32_t stream)
    : Stream(stream), Card(cardIndex), Radio(radio), card_(card)
{
}

// Setup, Status and Capability below return null when the card record is missing or Radio is
// outside 0..RadiosPerCard-1; every user checks for that.
CardRecord* RadioPanelPresenter::Record() const { return card_.Record(Card); }

RadioSetupRecord* RadioPanelPresenter::Setup() const
{
    CardRecord* r = Record();
    return r != nullptr && InList(Radio, RadiosPerCard) ? &r->Setup[Radio] : nullptr;
}

RadioStatusRecord* RadioPanelPresenter::Status() const
{
    CardRecord* r = Record();
    return r != nullptr && InList(Radio, RadiosPerCard) ? &r->Status[Radio] : nullptr;
}

RadioCapabilityRecord* RadioPanelPresenter::Capability() const
{
    CardRecord* r = Record();
    return r != nullptr && InList(Radio, RadiosPerCard) ? &r->Capability[Radio] : nullptr;
}

bool RadioPanelPresenter::AgcZeroButtonVisible() const
{
    CardRecord* r = Record();
    return r != nullptr && r->HasAgcZeroMod;
}

// Rebuilds all menus from the capability record and refills DynamicItemTexts. With no capability
// record, the IF, AGC time constant and AM filter captions show zeros.
RadioPanelMenus RadioPanelPresenter::BuildRadioPanelMenus()
{
    RadioPanelMenus m;
    m.CardRadioCaption = "QM-48 Card " + FormatFixed(2, 0, Card + 1) + " Radio " + FormatFixed(2, 0, Radio + 1);
    const RadioCapabilityRecord* cap = Capability();
    const CardRecord* record = Record();
    m.UserDefinedVisible = record != nullptr && record->HasUserAgcMod;

    // The modulation captions are stored in DynamicItemTexts as well as in the items.
    for (int32_t i = 0; i < ModulationTypeCount; ++i) {
        DynamicItemTexts[ModulationTextsAt + i] = ModulationTypeText(i);
        m.Modulation.push_back({ItemName("SubMenuModulationType", i), ModulationTypeText(i), i, false});
    }
    for (int32_t i = 0; i < IfBwCount; ++i) {
        // The capability value is in kHz and is scaled to MHz, which matches the " MHz" that
        // refresh adds to this caption.
        const std::string caption = FormatFixed(6, 2, cap != nullptr ? cap->IfBwKhz[i] * 0.001 : 0.0);
        DynamicItemTexts[IfBwTextsAt + i] = caption;
        m.IfBw.push_back({ItemName("SubMenuIfBw", i), caption, i, false});
    }
    for (int32_t i = 0; i < AgcTcCount; ++i) {
        const std::string caption = FormatFixed(9, 1, cap != nullptr ? cap->AgcTcMs[i] : 0.0);
        DynamicItemTexts[AgcTcTextsAt + i] = caption;
        m.AgcTc.push_back({ItemName("SubMenuAgcTc", i), caption, i, false});
    }
    for (int32_t i = 0; i < AgcSlopeCount; ++i) {
        DynamicItemTexts[AgcSlopeTextsAt + i] = AgcOutputSlopeText(i);
        // The last flag is set for every slope that IsValidAgcSlope rejects.
        RadioPanelMenuItem item{ItemName("SubMenuAgcSlope", i), AgcOutputSlopeText(i), i, !IsValidAgcSlope(i)};
        (i < PositiveSlopeCount ? m.PositiveSlopes : m.NegativeSlopes).push_back(item);
    }
    // Both tables are reset first, so a rebuild with different filters leaves no stale positions
    // behind.
    AmLpGroupLast.fill(0);
    amLpPlace_.fill(MenuCheck{});
    for (int32_t i = 0; i < AmLpfCount; ++i) {
        const int32_t hz = cap != nullptr ? cap->AmLpfHz[i] : 0;
        const std::string caption = FormatFixed(8, 0, hz);
        DynamicItemTexts[AmLpTextsAt + i] = caption;
        // A filter goes into the first group whose limit it does not exceed. A filter above every
        // limit, or with no capability record (0 Hz goes to the first group that admits it), falls
        // into the last group that fits.
        int32_t group = AmLpGroupCount - 1;
        for (int32_t g = 0; g < AmLpGroupCount - 1; ++g)
            if (hz <= AmLpGroupLimitHz[g]) {
                group = g;
                break;
            }
        // After the loop, this holds the highest filter index put in each group. A group that got
        // no filter keeps 0.
        AmLpGroupLast[group] = i;
        // Kept per filter: the check mark finds its item even where a group stays empty.
        amLpPlace_[i] = {group, static_cast<int32_t>(m.AmLpGroups[group].size())};
        m.AmLpGroups[group].push_back({ItemName("SubMenuAmLopassFilter", i), caption, i, false});
    }
    return m;
}

// An index outside 0..AmLpfCount-1 gives a default MenuCheck, so no item is checked.
MenuCheck RadioPanelPresenter::AmLpItemOf(int32_t d) const
{
    return InList(d, AmLpfCount) ? amLpPlace_[d] : MenuCheck{};
}

// Edited is set by MarkRadioSetupEdited. Either that flag or a difference from the setup file adds
// the leading "*".
std::string RadioPanelPresenter::UpdateRadioPanelCaption() const
{
    const CardRecord* record = Record();
    std::string text = "Qm48P3 Card " + FormatFixed(2, 0, Card + 1) + " Radio " + FormatFixed(2, 0, Radio + 1);
    // A missing card record also counts as invalid.
    if (record == nullptr || !record->CardValid)
        text += " INVALID";
    text += "  " + GetFileBaseName(card_.SetupFileName(Stream));
    // "*" also when the radio holds other values than its file: a card's refusal, a remote change.
    return Edited != 0 || card_.SetupDiffersFromFile(Stream) ? "*" + text : text;
}

// The flags are cleared before the call, so a failed call leaves them all false. The second status
// bit is read but discarded. qm48cK_ remembers which unit the cached flags belong to.
void RadioPanelPresenter::ReadQm48cStatus(int32_t k)
{
    bool bit1 = false;
    qm48cK_ = k;
    qm48cLock_ = qm48cDown_ = qm48cComm_ = false;
    qm48cCallOk_ = card_.GetQm48cStatusData(k, qm48cLock_, bit1, qm48cDown_, qm48cComm_);
}

// Builds the whole panel view. If any of the four records is missing, only the caption and a grey
// window are filled in.
RadioPanelView RadioPanelPresenter::RefreshRadioPanel(bool tick)
{
    RadioPanelView v;
    v.Caption = UpdateRadioPanelCaption();
    CardRecord* record = Record();
    RadioSetupRecord* sp = Setup();
    RadioStatusRecord* st = Status();
    RadioCapabilityRecord* cap = Capability();
    if (record == nullptr || sp == nullptr || st == nullptr || cap == nullptr) {
        v.WindowColor = panelcolor::Grey;
        return v;
    }
    RadioSetupRecord& s = *sp;

    // 1. signal characterisation
    v.BitRateText = FormatFixed(9, 0, s.BitRate);
    v.PcmCodeText = s.BiPhaseCode ? "Non-NRZ" : "NRZ";
    v.NrzChecked = !s.BiPhaseCode;
    v.NonNrzChecked = s.BiPhaseCode;
    v.ModulationText = ModulationTypeText(s.ModulationType);
    // An out-of-range modulation gives -1, so no item is checked, though the text still comes from
    // ModulationTypeText.
    v.ModulationChecked = InList(s.ModulationType, ModulationTypeCount) ? s.ModulationType : -1;
    v.RatioConstantText = FormatFixed(9, 2, s.SignalBwRatioConstant);
    v.CifModeText = CifTuningModeText(s.CifTuningMode);
    const RadioHasQm48cQuery hasQm48c = [this](int32_t c, int32_t r, int32_t& k) {
        return card_.RadioHasAnQm48C(c, r, k);
    };
    // The CIF mode row needs both a QM-48C path for this frequency and a card that can translate C
    // band.
    const bool usesCif = RadioUsesQm48cCif(hasQm48c, Card, s.FreqMhz);
    v.CifModeVisible = usesCif && CanTranslateCBand(*record, Radio);
    int32_t k = -1;
    if (usesCif && card_.RadioHasAnQm48C(Card, Radio, k) && k >= 0) {
        v.Qm48cModeVisible = true;
        // A serial exchange of 36 ms or more: on the slow cadence only, and whenever nothing is known.
        if (k != qm48cK_ || (tick && qm48cTicks_ == 0))
            ReadQm48cStatus(k);
        if (tick)
            qm48cTicks_ = (qm48cTicks_ + 1) % Qm48cStatusTicks;
        // A failed call or a unit that does not talk shows the invalid text and a red lamp. When
        // it answers, the lamp shows only in down-convert mode.
        if (qm48cCallOk_ && qm48cComm_) {
            v.Qm48cModeText = qm48cDown_ ? "DnCvt" : "Bypass";
            v.Qm48cLamp = qm48cLock_ ? LampColor::Lime : LampColor::Yellow;
            v.Qm48cLampVisible = qm48cDown_;
        } else {
            v.Qm48cModeText = InvalidEnumText;
            v.Qm48cLamp = LampColor::Red;
            v.Qm48cLampVisible = true;
        }
    } else {
        // Without a QM-48C, the cache is dropped and the counter reset, so the next time a unit
        // appears its status is read on the first refresh.
        qm48cK_ = -1;
        qm48cTicks_ = 0;
    }
    v.ViterbiText = ViterbiRateText(s.ViterbiRate);
    v.ViterbiChecked = InList(s.ViterbiRate, ViterbiRateCount) ? s.ViterbiRate : -1;
    v.CifTranslatedChecked = s.CifTuningMode == CifTranslatedCBand;
    v.CifDirectChecked = s.CifTuningMode == CifDirect;
    v.AutoInvertChecked = s.AutoInvertSpectrallyInvertedRF;

    // 2. AGC
    if (InList(s.TcSelected, AgcTcCount)) {
        // The time constant caption comes from the menu text stored by BuildRadioPanelMenus.
        v.AgcTimeText = DynamicItemTexts[AgcTcTextsAt + s.TcSelected] + " msecs";
        v.AgcTcChecked = s.TcSelected;
    } else {
        v.AgcTimeText = InvalidEnumText;
    }
    // In simulate mode the panel shows the selected slope. Otherwise it shows the card's readback.
    // User mode then overrides both.
    v.SlopeText = AgcOutputSlopeText(s.AgcOutputSlopeSelected);
    if (!card_.SimulateMode())
        v.SlopeText = AgcOutputSlopeText(st->AgcSlopeReadback);
    if (s.UserAgcSlopeMode) {
        const UserAgcSlopeInfo& u = s.UserAgcSlopeInfo;
        const double span = u.MaxVolts - u.MinVolts;
        // A zero volt span gives 0 dBm/V instead of dividing by zero. For example, -100..0 dBm
        // over 0..5 V gives 100 / 5 = 20 dBm/V.
        const double perVolt = span != 0.0 ? (u.MaxDbm - u.MinDbm) / span : 0.0;
        v.SlopeText = "User " + FormatFixed(5, 1, u.MinVolts) + " to " + FormatFixed(5, 1, u.MaxVolts) + "   [" +
                      FormatFixed(5, 1, perVolt) + " dBm/V]";
        v.UserDefinedChecked = true;
    } else if (IsValidAgcSlope(s.AgcOutputSlopeSelected)) {
        const bool positive = s.AgcOutputSlopeSelected < PositiveSlopeCount;
        // The first field picks the positive (0) or negative (1) submenu, and the second is the
        // place within it. For example, slope 8 gives {1, 2}.
        v.SlopeChecked = {positive ? 0 : 1, positive ? s.AgcOutputSlopeSelected
                                                     : s.AgcOutputSlopeSelected - PositiveSlopeCount};
    }
    v.OutputSelectText = OutputModeText(s.LimitedOutputMode);
    v.HwLimitedChecked = s.LimitedOutputMode;
    v.DagcOutChecked = !s.LimitedOutputMode;
    v.DagcProfileText = s.DigitalAgcMode == DigitalAgcLimited ? "DAGC Limited" : "DAGC Linear";
    v.DagcLimitedChecked = s.DigitalAgcMode == DigitalAgcLimited;
    v.DagcLinearChecked = s.DigitalAgcMode == DigitalAgcLinear;
    // The card's AGC zero and freeze settings are written back into the setup record here, so the
    // record follows the card on every refresh, whatever the buttons last sent.
    s.AgcZeroEnabled = card_.GetAgcZeroSetting(Card, Radio);
    v.FreezeEnabled = !s.AgcZeroEnabled;
    s.AgcFreezeEnabled = card_.GetAgcFreezeSetting(Card, Radio);
    v.FreezeDown = s.AgcFreezeEnabled;
    s.AgcZeroEnabled = card_.GetAgcZeroSetting(Card, Radio);
    v.ZeroDown = s.AgcZeroEnabled;
    // Worked case: if the card reports both freeze and zero, ZeroDown is true, FreezeDown is
    // cleared, the freeze button is disabled and the slope menu is disabled.
    if (v.ZeroDown)
        v.FreezeDown = false;   // the pair shows one button down at most, and zero wins
    if (!v.FreezeEnabled)
        v.FreezeDown = false;
    v.FreezeCaptionColor = v.FreezeDown ? panelcolor::Red : panelcolor::Black;
    v.ZeroCaptionColor = v.ZeroDown ? panelcolor::Red : panelcolor::Black;
    v.SlopeMenuEnabled = !s.AgcZeroEnabled;

    // 3. switches, filters, reference
    for (int32_t b = 0; b < 4; ++b)
        v.SwitchChecked[b] = (st->AuxConfigSwitch & (1 << b)) != 0;
    if (InList(s.IfBwFilterSelected, IfBwCount)) {
        v.IfBwText = DynamicItemTexts[IfBwTextsAt + s.IfBwFilterSelected] + " MHz";
        v.IfBwChecked = s.IfBwFilterSelected;
    } else {
        v.IfBwText = InvalidEnumText;
    }
    v.RefInternalChecked = st->IntRefReadback;
    v.RefExternalChecked = !st->IntRefReadback;
    v.RefText = st->IntRefReadback ? "Int" : "Ext";
    // If several entries equal the set frequency, the last match is checked. If none matches,
    // nothing is checked.
    for (int32_t i = 0; i < 4; ++i)
        if (s.ExtRefFreqMhz == PanelExtRefMhz[i])
            v.ExtRefChecked = i;
    v.ViewAmChecked = AmAreaShown;
    v.GainAutoChecked = !s.ManGainControl;
    v.GainManualChecked = s.ManGainControl;
    // Uses the positions saved by BuildRadioPanelMenus, because a filter's place depends on how
    // many earlier filters share its group.
    v.AmLpChecked = AmLpItemOf(s.AmLoPassFilterSelected);

    // 4. delta RSSI
    v.DeltaVisible = s.DeltaRssiMode;

    // 6. frequency
    double shown = s.FreqMhz;
    // A CIF frequency is shown translated only in translated C-band mode. Otherwise the record's
    // frequency is shown as it is.
    if (IsCifFreq(shown) && s.CifTuningMode == CifTranslatedCBand)
        shown = TranslateCifFreq(shown);
    v.FreqText = FormatFixed(7, 2, shown) + " MHz";

    // 7. strength
    v.StrengthText = StrengthText(st->RssiDbm);
    v.GaugeBackColor = colors_.GaugeBack;

    // 8., 9. lamps
    for (int32_t i = 0; i < RfBandCount; ++i)
        v.InversionLampVisible[i] = cap->SpectralInversion[i] && s.FreqBandSelected == i;
    v.RefPllLamp = Lamp(st->RefPllLock);
    v.Lo1Lamp = Lamp(st->Lo1Lock);
    v.Lo2Lamp = Lamp(st->Lo2Lock);

    // 10. AM area
    v.AmIndexText = FormatFixed(5, 1, st->AmIndexPct);
    v.AmFreqText = FormatFixed(9, 0, st->AmFreqHz);
    // An out-of-range filter index shows the invalid text instead of indexing the capability
    // table.
    v.AmLpText = InList(s.AmLoPassFilterSelected, AmLpfCount) ? FormatFixed(9, 0, cap->AmLpfHz[s.AmLoPassFilterSelected])
                                                              : std::string(InvalidEnumText);
    v.InvertAmChecked = s.AmOutputInverted;
    v.ScrollPosition = s.DigipotValue;
    v.ScrollVisible = s.ManGainControl;
    v.AmLevelText = s.ManGainControl ? FormatFixed(9, 0, s.DigipotValue) : "Auto";

    // A radio without readings shows none that could pass for live; an unopened one has no
    // frequency or filter (its record's 0.00 MHz is no setting), as its status row shows.
    if (const char* none = NoReadingText(Answer())) {
        v.StrengthText = none;
        v.RefPllLamp = v.Lo1Lamp = v.Lo2Lamp = LampColor::Red;
        v.AmIndexText = PanelNoValueText;
        v.AmFreqText = PanelNoValueText;
        if (Answer() == RadioAnswer::NotOpened) {
            v.FreqText = PanelNoValueText;
            v.IfBwText = PanelNoValueText;
        }
    }

    // 11. window colour
    v.WindowColor = record->CardValid ? colors_.Background : panelcolor::Grey;
    return v;
}

// The fast-cadence AM and strength area. If the setup or status record is missing, it returns
// defaults.
RadioPanelAmView RadioPanelPresenter::RefreshRadioPanelAm() const
{
    RadioPanelAmView v;
    const RadioSetupRecord* s = Setup();
    const RadioStatusRecord* st = Status();
    if (s == nullptr || st == nullptr)
        return v;
    v.AmIndexText = FormatFixed(5, 1, st->AmIndexPct);
    v.AmIndexColor = colors_.StatusData;
    v.AmFreqText = FormatFixed(9, 0, st->AmFreqHz);
    v.StrengthText = StrengthText(st->RssiDbm);
    v.GaugeBarColor = s->DeltaRssiMode ? panelcolor::Yellow : colors_.GaugeBar;
    v.DeltaShown = s->DeltaRssiMode;
    if (s->DeltaRssiMode)
        v.DeltaText = "dRssi " + FormatFixed(5, 1, st->RssiDbm - s->HotRssiDbm) + " dBm";
    if (AmAreaShown) {
        // With the AM area shown, the index is redrawn as whole percent, and turns yellow at 70%
        // or more.
        v.AmIndexText = FormatFixed(3, 0, st->AmIndexPct);
        v.AmIndexColor = st->AmIndexPct >= 70 ? panelcolor::Yellow : colors_.Value;
    }
    if (const char* none = NoReadingText(Answer())) {
        v.StrengthText = none;
        v.AmIndexText = PanelNoValueText;
        // When there are no readings, the colour returns to the one for whichever area is shown,
        // so no yellow warning stays from an earlier reading.
        v.AmIndexColor = AmAreaShown ? colors_.Value : colors_.StatusData;
        v.AmFreqText = PanelNoValueText;
        v.DeltaText = std::string("dRssi ") + PanelNoValueText;
    }
    return v;
}

RadioPanelStrengthView RadioPanelPresenter::RefreshRadioPanelStrength() const
{
    RadioPanelStrengthView v;
    const RadioStatusRecord* st = Status();
    // Without a status record the strength reads 0 dBm, and the gauge shows 100.
    const double dbm = st != nullptr ? st->RssiDbm : 0.0;
    v.StrengthText = StrengthText(dbm);
    // The gauge runs from -100 dBm (0) to 0 dBm (100). For example, -63.7 dBm gives trunc(36.3) =
    // 36, -120 gives 0 and +5 gives 100. The clamp is done on the double before the cast.
    const double progress = std::trunc(dbm + 100.0);
    // The gauge holds values outside 0..100 at its ends; an absurd value must not overflow.
    v.GaugeProgress = progress < 0.0 ? 0 : progress > 100.0 ? 100 : static_cast<int32_t>(progress);
    v.StripValue = dbm;
    if (const char* none = NoReadingText(Answer())) {
        v.StrengthText = none;
        v.GaugeProgress = 0;
        // With no readings the strip chart is not fed, so it shows no made-up points.
        v.StripFed = false;
    }
    return v;
}

// A copy, not a pointer, so it still holds the old values after the handler has written the
// record.
std::optional<RadioSetupRecord> RadioPanelPresenter::SetupCopy() const
{
    const RadioSetupRecord* s = Setup();
    return s != nullptr ? std::optional<RadioSetupRecord>(*s) : std::nullopt;
}

// When there is no snapshot, nothing is put back.
void RadioPanelPresenter::KeepUnlessTaken(const std::optional<RadioSetupRecord>& before, bool taken)
{
    // A setting the card did not take (a lock not had, BUSY stuck) shows as it was: the record,
    // and with it the panel, the data area and the setup files, keeps what the card holds.
    if (!taken && before)
        if (RadioSetupRecord* s = Setup())
            *s = *before;
}

// Sets the caption's "*" and flags the stream on the card object.
void RadioPanelPresenter::MarkRadioSetupEdited()
{
    Edited = 1;
    card_.MarkStreamFlag(Stream);
}

// ---- handlers ------------------------------------------------------------------------------------

void RadioPanelPresenter::IfBwItemClick(int32_t index)
{
    // The snapshot must be taken before the record is written, or a refusal would put back the new
    // value.
    const std::optional<RadioSetupRecord> before = SetupCopy();
    if (RadioSetupRecord* s = Setup())
        s->IfBwFilterSelected = index;
    KeepUnlessTaken(before, card_.SetupQm48Bw(Card, Radio, index));
    MarkRadioSetupEdited();
}

void RadioPanelPresenter::AgcTcItemClick(int32_t index)
{
    const std::optional<RadioSetupRecord> before = SetupCopy();
    if (RadioSetupRecord* s = Setup())
        s->TcSelected = index;
    KeepUnlessTaken(before, card_.SetupQm48Tc(Card, Radio, index));
    MarkRadioSetupEdited();
}

void RadioPanelPresenter::AgcSlopeItemClick(int32_t index)
{
    RadioSetupRecord* s = Setup();
    if (s != nullptr)
        s->UserAgcSlopeMode = false;
    // User mode is switched off before the snapshot, so a refused slope puts back the old slope
    // index but leaves user mode off.
    card_.SetUserAgcSlopeMode(Card, Radio, false);
    const std::optional<RadioSetupRecord> before = SetupCopy();
    if (s != nullptr)
        s->AgcOutputSlopeSelected = index;
    KeepUnlessTaken(before, card_.SetAgcSlope(Card, Radio, index));
    MarkRadioSetupEdited();
}

void RadioPanelPresenter::AmLpItemClick(int32_t index)
{
    const std::optional<RadioSetupRecord> before = SetupCopy();
    if (RadioSetupRecord* s = Setup())
        s->AmLoPassFilterSelected = index;
    KeepUnlessTaken(before, card_.SetupAmLoPassFilter(Card, Radio, index));
    MarkRadioSetupEdited();
}

void RadioPanelPresenter::MenuRefClick(bool internal)
{
    const std::optional<RadioSetupRecord> before = SetupCopy();
    if (RadioSetupRecord* s = Setup())
        s->IntRef = internal;
    KeepUnlessTaken(before, card_.SetInternalReference(Card, Radio, internal));
    MarkRadioSetupEdited();
}

void RadioPanelPresenter::MenuExtRefClick(int32_t item)
{
    // Only the four panel reference frequencies are accepted. Any other item returns without
    // touching the record or the card.
    if (!InList(item, 4))
        return;
    const std::optional<RadioSetupRecord> before = SetupCopy();
    if (RadioSetupRecord* s = Setup())
        s->ExtRefFreqMhz = PanelExtRefMhz[item];
    KeepUnlessTaken(before, card_.SetupQm48ExtRefFreq(Card, Radio, PanelExtRefMhz[item]));
    MarkRadioSetupEdited();
}

void RadioPanelPresenter::OutputSelectClick(bool limited)
{
    const std::optional<RadioSetupRecord> before = SetupCopy();
    if (RadioSetupRecord* s = Setup())
        s->LimitedOutputMode = limited;
    KeepUnlessTaken(before, card_.SetLimitedOutputMode(Card, Radio, limited));
    MarkRadioSetupEdited();
}

void RadioPanelPresenter::DagcProfileClick(int32_t mode)
{
    const std::optional<RadioSetupRecord> before = SetupCopy();
    if (RadioSetupRecord* s = Setup())
        s->DigitalAgcMode = mode;
    KeepUnlessTaken(before, card_.SetDigitalAgcMode(Card, Radio, mode));
    MarkRadioSetupEdited();
}

// There is no snapshot here. The record keeps the click whatever the card answers, and the next
// refresh reads both settings back from the card.
void RadioPanelPresenter::SpeedButtonAgcFreezeClick(bool down)
{
    if (RadioSetupRecord* s = Setup())
        s->AgcFreezeEnabled = down;
    card_.SetAgcFreezeEnable(Card, Radio, down);
    MarkRadioSetupEdited();
}

void RadioPanelPresenter::SpeedButtonAgcZeroClick(bool down)
{
    if (RadioSetupRecord* s = Setup())
        s->AgcZeroEnabled = down;
    card_.SetAgcZeroEnable(Card, Radio, down);
    MarkRadioSetupEdited();
}

// Ignored while Refreshing is nonzero. The false return tells the caller that nothing was sent or
// marked.
bool RadioPanelPresenter::CheckBoxAmOutInvertedClick(bool checked)
{
    if (Refreshing != 0)
        return false;
    const std::optional<RadioSetupRecord> before = SetupCopy();
    if (RadioSetupRecord* s = Setup())
        s->AmOutputInverted = checked;
    KeepUnlessTaken(before, card_.SetAmOutputInverted(Card, Radio, checked));
    MarkRadioSetupEdited();
    return true;
}

// The record switches to automatic gain, and the card returns its gain pot to the board default.
// The card's answer is not checked.
void RadioPanelPresenter::MenuOutputGainAutoClick()
{
    if (RadioSetupRecord* s = Setup())
        s->ManGainControl = false;
    card_.SetAmGainPotBoardDefault(Card, Radio);
    MarkRadioSetupEdited();
}

// Only switches the record to manual gain. It returns the stored pot value, or 0 without a setup,
// for the caller to place the scroll bar. The card is not contacted.
int32_t RadioPanelPresenter::MenuOutputGainManualClick()
{
    RadioSetupRecord* s = Setup();
    if (s == nullptr)
        return 0;
    s->ManGainControl = true;
    return s->DigipotValue;
}

bool RadioPanelPresenter::ScrollBarAmGainChange(int32_t position)
{
    // Changes made while refreshing, or before the panel is shown, are ignored, so moving the bar
    // from code sends nothing to the card.
    if (Refreshing != 0 || Shown == 0)
        return false;
    // The position is clamped to 0..99 so it fits the uint8_t field. For example, 140 becomes 99
    // and -3 becomes 0.
    const int32_t value = position < 0 ? 0 : position > 99 ? 99 : position;
    const std::optional<RadioSetupRecord> before = SetupCopy();
    if (RadioSetupRecord* s = Setup())
        s->DigipotValue = static_cast<uint8_t>(value);
    KeepUnlessTaken(before, card_.SetupQm48Digipot(Card, Radio, value));
    MarkRadioSetupEdited();
    return true;
}

// Only a view choice, yet it marks the stream edited just as a setting does.
void RadioPanelPresenter::MenuViewAMDataClick()
{
    AmAreaShown = !AmAreaShown;
    MarkRadioSetupEdited();
}

void RadioPanelPresenter::MenuDeltaRSSIModeClick()
{
    if (RadioSetupRecord* s = Setup())
        s->DeltaRssiMode = !s->DeltaRssiMode;
    MarkRadioSetupEdited();
}

// Stores the current strength as the delta reference and returns the x position of the marker.
// With no records, it returns the gauge's right end.
int32_t RadioPanelPresenter::MenuSetHotRSSIClick(int32_t gaugeLeft, int32_t gaugeWidth)
{
    RadioSetupRecord* s = Setup();
    const RadioStatusRecord* st = Status();
    if (s == nullptr || st == nullptr)
        return gaugeLeft + gaugeWidth;
    s->HotRssiDbm = st->RssiDbm;
    MarkRadioSetupEdited();
    // Held within the gauge: a strength above 0 or below -100 dBm puts the marker at an end.
    double depth = std::trunc(-st->RssiDbm);
    depth = depth < 0.0 ? 0.0 : depth > 100.0 ? 100.0 : depth;
    // For example, -63.7 dBm gives a depth of 63. With a gauge left of 10 and a width of 200, that
    // is 10 + 200 - round(126) = 84.
    return gaugeLeft + gaugeWidth - RoundToInt(depth * gaugeWidth / 100.0);
}
