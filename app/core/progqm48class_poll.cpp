// Card access object: card scan, status poll, LED blinking and the derived-parameter data area.
#include "app/core/progqm48class.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "receiver/hwsharedmemlayout.h"
#include "app/core/qm48setupfiles.h"
#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "platform/sharedmemory.h"

namespace {

// Values the server writes come from another process: a NaN or a value beyond int32 must not
// reach a plain conversion.
int32_t TruncateToInt32(double value)
{
    if (!(value == value))
        return 0;
    return static_cast<int32_t>(std::trunc(std::clamp(value, -2147483648.0, 2147483647.0)));
}

double FlagValue(bool on) { return on ? 1.0 : 0.0; }

// A selection index from a setup file may lie outside its list (8, 8 or 32 entries).
bool InList(int32_t index, int32_t count) { return index >= 0 && index < count; }

// A frequency judged by the radio as configured: behind a downconverter by that one's bands,
// else by the card's range, whatever else the card could drive.
bool IsSettableRadioFreq(progqm48class& cards, int32_t card, int32_t radio, double mhz)
{
    int32_t k = -1;
    if (!cards.Cards[card].CardValid || !cards.RadioHasAnQm48C(card, radio, k))
        return IsSettableFreq(cards.Cards[card], radio, mhz);
    Qm48CBandEdge edges[Qm48ApiMaxBandEdges] = {};
    int32_t n = 0;
    if (!cards.GetQm48cBandEdges(k, n, edges))
        n = 0;
    return IsSettableQm48cFreq(std::span<const Qm48CBandEdge>(edges, static_cast<size_t>(n)), mhz);
}

}  // namespace

// ---------------------------------------------------------------- card scan

bool progqm48class::ScanCards()
{
    NumStreams = 0;
    if (!CardApiLoaded)
        return true;
    // The program's rows, panels and data area hold 8 streams: a fifth card is not served.
    const int32_t served = std::min(CardCount, MaxServedCards);
    const cardscan::ScanExports api{CardApi.GetBoardInfo, CardApi.GetBoardHasUserAgcMod, CardApi.GetBoardHasAgcZeroMod,
                                    CardApi.GetAgcZeroSetting, CardApi.GetAgcDspSerFlashMod};
    NumStreams = cardscan::ScanCards(api, Cards, served, [this](int32_t c) {
        bool canDo = false;
        GetBoardCanDoQm48C(c, canDo);
    });
    return true;
}

// ---------------------------------------------------------------- data area

void progqm48class::InitHwDataArea(uint8_t* sizePosView)
{
    if (sizePosView != nullptr) {
        HwData = sizePosView + hwlayout::HwDataAreaOffset;   // the server owns that memory
    } else {
        // calloc hands out zeroed pages as they are first touched; value-initialising the 17 MB
        // wrote every page at start-up, 0.2 s and more on a virtual machine, though a poll
        // touches only the first pages of each stream's record.
        privateDataArea_.reset(static_cast<uint8_t*>(std::calloc(hwdata::HwDataAreaBytes, 1)));
        if (!privateDataArea_)
            throw std::bad_alloc();
        HwData = privateDataArea_.get();
    }
    for (int32_t c = 0; c < CardCount && c < MaxCards; ++c)
        LedFlashCount[c] = LedIdle;
    for (int32_t& n : SlowPollCount)
        n = 0;
}

void progqm48class::WriteDerivedParameterNames() { DataArea().WriteDerivedParameterNames(); }

void progqm48class::ClearHwDataArea()
{
    if (HwData == nullptr)
        return;
    // The server's 17 MB are released page by page rather than written: a fresh SizePos reads
    // as zeros already, and writing it faulted in every page at start-up.
    platform::ZeroMappedBytes(HwData + hwdata::StreamBlocksOffset, hwdata::HwDataAreaBytes - hwdata::StreamBlocksOffset);
    DataArea().WriteDerivedParameterNames();
}

void progqm48class::MarkStreamFlag(int32_t stream)
{
    if (stream >= 0 && stream < NumStreams)
        DataArea().MarkStream(stream);
}

void progqm48class::WriteDerivedParameters()
{
    const hwdata::HwDataAreaView area = DataArea();
    for (int32_t s = 0; s < NumStreams && s < MaxStreams; ++s) {
        int32_t c = 0, r = 0;
        StreamToCardRadio(s, c, r);
        const RadioSetupRecord& setup = Cards[c].Setup[r];
        const RadioStatusRecord& status = Cards[c].Status[r];
        const RadioCapabilityRecord& cap = Cards[c].Capability[r];
        double v[hwdata::DerivedParameterCount];
        v[hwdata::ParamValid] = FlagValue(status.RadioValid);
        v[hwdata::ParamIntRef] = FlagValue(setup.IntRef);
        v[hwdata::ParamLimOut] = FlagValue(setup.LimitedOutputMode);
        v[hwdata::ParamAgcFreeze] = FlagValue(setup.AgcFreezeEnabled);
        v[hwdata::ParamAgcSlope] = setup.AgcOutputSlopeSelected;
        v[hwdata::ParamDigAgc] = setup.DigitalAgcMode;
        // The records are packed: list entries are read by value, never bound to a reference.
        const int32_t tc = setup.TcSelected, bw = setup.IfBwFilterSelected, lpf = setup.AmLoPassFilterSelected;
        v[hwdata::ParamTc] = InList(tc, AgcTcCount) ? cap.AgcTcMs[tc] : 0.0;
        v[hwdata::ParamBwKhz] = InList(bw, IfBwCount) ? cap.IfBwKhz[bw] : 0.0;
        v[hwdata::ParamAmLpHz] = InList(lpf, AmLpfCount) ? static_cast<double>(cap.AmLpfHz[lpf]) : 0.0;
        v[hwdata::ParamDeltaRssiMode] = FlagValue(setup.DeltaRssiMode);
        v[hwdata::ParamHotRssi] = setup.HotRssiDbm;
        v[hwdata::ParamMgc] = FlagValue(setup.ManGainControl);
        v[hwdata::ParamFreqMhz] = setup.FreqMhz;
        v[hwdata::ParamAmOutInv] = FlagValue(setup.AmOutputInverted);
        v[hwdata::ParamRssiRaw] = status.RssiRaw;
        v[hwdata::ParamRssiDbm] = status.RssiDbm;
        v[hwdata::ParamAmIndexPct] = status.AmIndexPct;
        v[hwdata::ParamAmFreqHz] = status.AmFreqHz;
        v[hwdata::ParamPllLock] = FlagValue(status.RefPllLock);
        for (int32_t k = 0; k < hwdata::DerivedParameterCount; ++k)
            area.SetParameter(s, k, v[k]);
    }
}

void progqm48class::CopyBackDerivedParameters(int32_t stream)
{
    if (!hwdata::IsDataAreaStream(stream))
        return;
    const hwdata::HwDataAreaView area = DataArea();
    if (!area)
        return;
    int32_t c = 0, r = 0;
    StreamToCardRadio(stream, c, r);
    RadioSetupRecord& setup = Cards[c].Setup[r];
    RadioStatusRecord& status = Cards[c].Status[r];
    RadioCapabilityRecord& cap = Cards[c].Capability[r];
    // A NaN or infinity from the server says nothing about the radio, nor does a setting the
    // radio cannot take (a frequency outside its range, a slope or AGC mode outside its list):
    // the field keeps the value it had, so the rows show no such value and the return to live
    // sets the radio to one it takes. (The records are packed: the fields are assigned, never
    // bound to a reference.)
    double v = 0.0;
    auto got = [&](int32_t slot) {
        v = area.Parameter(stream, slot);
        return std::isfinite(v);
    };

    if (got(hwdata::ParamIntRef))
        setup.IntRef = v != 0.0;
    if (got(hwdata::ParamLimOut))
        setup.LimitedOutputMode = v != 0.0;
    if (got(hwdata::ParamAgcFreeze))
        setup.AgcFreezeEnabled = v != 0.0;
    if (got(hwdata::ParamAgcSlope) && IsValidAgcSlope(TruncateToInt32(v)))
        setup.AgcOutputSlopeSelected = TruncateToInt32(v);
    if (got(hwdata::ParamDigAgc) && InList(TruncateToInt32(v), DigitalAgcLinear + 1))
        setup.DigitalAgcMode = TruncateToInt32(v);
    // The selection indexes stay: the server's values replace the list entries they point at.
    const int32_t tc = setup.TcSelected, bw = setup.IfBwFilterSelected, lpf = setup.AmLoPassFilterSelected;
    if (InList(tc, AgcTcCount) && got(hwdata::ParamTc))
        cap.AgcTcMs[tc] = v;
    if (InList(bw, IfBwCount) && got(hwdata::ParamBwKhz))
        cap.IfBwKhz[bw] = v;
    if (InList(lpf, AmLpfCount) && got(hwdata::ParamAmLpHz))
        cap.AmLpfHz[lpf] = TruncateToInt32(v);
    if (got(hwdata::ParamDeltaRssiMode))
        setup.DeltaRssiMode = v != 0.0;
    if (got(hwdata::ParamHotRssi))
        setup.HotRssiDbm = v;
    if (got(hwdata::ParamMgc))
        setup.ManGainControl = v != 0.0;
    if (got(hwdata::ParamFreqMhz) && IsSettableRadioFreq(*this, c, r, v))
        setup.FreqMhz = v;
    if (got(hwdata::ParamAmOutInv))
        setup.AmOutputInverted = v != 0.0;
    if (got(hwdata::ParamRssiRaw))
        status.RssiRaw = TruncateToInt32(v);
    if (got(hwdata::ParamRssiDbm))
        status.RssiDbm = v;
    if (got(hwdata::ParamAmIndexPct))
        status.AmIndexPct = TruncateToInt32(v);
    if (got(hwdata::ParamAmFreqHz))
        status.AmFreqHz = TruncateToInt32(v);
    if (got(hwdata::ParamPllLock))
        status.RefPllLock = v != 0.0;
}

// ---------------------------------------------------------------- status poll

void progqm48class::PollStreamStatus()
{
    if (!CardApiLoaded)
        return;
    const hwdata::HwDataAreaView area = DataArea();
    for (int32_t s = 0; s < NumStreams && s < MaxStreams; ++s) {
        int32_t c = 0, r = 0;
        StreamToCardRadio(s, c, r);
        area.SetPollTime(s, LogTimeOfYear());

        uint16_t raw = 0;
        double dbm = 0.0;
        GetStrength(c, r, raw, dbm);
        bool ref = false, lo1 = false, lo2 = false;
        GetPllLock(c, r, ref, lo1, lo2);
        double amIndex = 0.0;
        if (GetAmIndexValue(c, r, amIndex))
            Cards[c].Status[r].AmIndexPct = RoundToInt(amIndex);
        bool protect = false;
        GetRfInputProtectMode(c, r, protect);
        int32_t slope = 0;
        GetAgcSlopeSelected(c, r, slope);
        int32_t bits = 0;
        GetAuxConfigSwitch(c, r, bits);
        // The internal reference and the AM frequency (a mode command) are the slow reads.
        if (SlowPollCount[s] >= SlowPollPasses) {
            SlowPollCount[s] = 0;
            bool intRef = false;
            GetIntRef(c, r, intRef);
            int32_t hz = 0;
            GetAmFrequency(c, r, hz);
        }
        ++SlowPollCount[s];
    }
    WriteDerivedParameters();
    // A read above may have stuck a radio or found it clear.
    TakeRadioStuckReports();
}

// ---------------------------------------------------------------- radios that do not answer

RadioAnswer progqm48class::RadioAnswers(int32_t card, int32_t radio) const
{
    if (card < 0 || card >= MaxCards || radio < 0 || radio >= RadiosPerCard || !Cards[card].CardValid ||
        !Cards[card].Status[radio].RadioValid)
        return RadioAnswer::NotOpened;
    return cardscan::RadioStuck(card, radio) ? RadioAnswer::NotAnswering : RadioAnswer::Answers;
}

namespace {

std::string RadioName(int32_t card, int32_t radio, int32_t stream, bool served)
{
    std::string name = "card " + std::to_string(card + 1) + ", radio " + std::to_string(radio + 1);
    return served ? "Stream " + std::to_string(stream + 1) + " (" + name + ")" : "The " + name;
}

}  // namespace

void progqm48class::TakeRadioStuckReports()
{
    int32_t dropped = 0;
    const std::vector<cardscan::RadioStuckChange> changes = cardscan::TakeRadioStuckChanges(dropped);
    std::string told;
    for (const cardscan::RadioStuckChange& c : changes) {
        const int32_t stream = c.Card * RadiosPerCard + c.Radio;
        const bool served = stream < NumStreams && stream < MaxStreams;
        const std::string name = RadioName(c.Card, c.Radio, stream, served);
        if (!c.Stuck) {
            LogInfo(name + " answers again (" + c.What + "); " + std::to_string(c.GivenUp) +
                        " commands were given up while it did not",
                    c.Card + 1, false);
            continue;
        }
        LogWarning(name + " does not answer: its BUSY stays set (" + c.What +
                       " given up); it is shown as not answering until it clears",
                   c.Card + 1, false);
        if (served && !streamToldStuck_[stream]) {
            streamToldStuck_[stream] = true;
            told += name + " does not answer: its card keeps the radio busy. ";
        }
    }
    if (dropped > 0)
        LogWarning(std::to_string(dropped) + " more reports of radios that stuck or cleared were not kept", 0, false);
    if (told.empty())
        return;
    if (RadioNotice.empty())
        RadioNotice = told + "A stream that does not answer is shown so on its row and panel until it answers again, "
                             "and its settings are not taken meanwhile.";
    else
        RadioNotice = told + RadioNotice;
}

// ---------------------------------------------------------------- LEDs

void progqm48class::UpdateCardLedFlash(int32_t card)
{
    if (card < 0 || card >= CardCount || card >= MaxCards || !CardApiLoaded)
        return;
    cardscan::StepLedFlash({CardApi.SetCardLedsOn, CardApi.SetCardLedsOff, CardApi.SetCardLedsNormal}, card,
                           LedFlashCount[card]);
}
