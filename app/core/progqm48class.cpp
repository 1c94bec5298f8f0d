// Card access object: construction, binding of the driver library, and the wrappers.
#include "app/core/progqm48class.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "app/core/hwclienttable.h"
#include "app/core/rxoptions.h"
#include "cardaccess/cardscan.h"
#include "common/core/messageboxhook.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "platform/paths.h"
#include "receiver/wholesetup.h"

namespace {

// A bound entry is called; an unbound one (the library may lack any of the 42 optional exports)
// gives false without a call.
template <class Fn, class... Args>
bool CallBound(Fn fn, Args... args)
{
    return fn != nullptr && fn(args...);
}

std::string NumberRange(const char* one, const char* many, int32_t first, int32_t last)
{
    if (first == last)
        return std::string(one) + " " + std::to_string(first);
    return std::string(many) + " " + std::to_string(first) + (last == first + 1 ? " and " : " to ") +
           std::to_string(last);
}

// What the operator reads: the card in plain words, and why the cards after it are unused too,
// though they may be sound (the caption then counts no cards at all).
std::string CardNotOpenedNotice(int32_t card, int32_t served, const std::string& reason)
{
    const std::string number = std::to_string(card + 1);
    std::string text;
    switch (cardscan::CauseOfNotOpened(reason)) {
    case cardscan::NotOpenedCause::HeldByAnotherProgram: text = "Card " + number + " is in use by another program."; break;
    case cardscan::NotOpenedCause::LockRefused: text = "Card " + number + " cannot be used (" + reason + ")."; break;
    case cardscan::NotOpenedCause::NoAnswer: text = "Card " + number + " does not answer."; break;
    }
    if (card + 1 < served) {
        text += " " + NumberRange("Card", "Cards", card + 2, served) + (card + 2 == served ? " is" : " are") +
                " not used either, because the card scan stops there.";
    }
    text += " " + NumberRange("Stream", "Streams", card * RadiosPerCard + 1, served * RadiosPerCard) +
            " are not served; the driver library's log says what it found on card " + number + ".";
    return text;
}

// The scan keeps its order, so stream numbers stay card x 2 + radio: it stops at a card the
// library did not open, and that card's streams and those after it are not served. The log says
// which card and why at once; the operator's box waits until the program runs (the returned
// text, empty when every card opened), since a modal box here would hold up the start-up.
std::string ReportCardNotOpened(const CardRecord* cards, int32_t served)
{
    const int32_t card = cardscan::FirstCardNotOpened(cards, served);
    if (card < 0)
        return {};
    const std::string reason = cardscan::CardNotOpenedReason(card);
    LogWarning("Card " + std::to_string(card + 1) + " was not opened by the driver library (" + reason + "): " +
                   NumberRange("stream", "streams", card * RadiosPerCard + 1, served * RadiosPerCard) +
                   " are not served",
               card + 1, false);
    return CardNotOpenedNotice(card, served, reason);
}

}  // namespace

// ---------------------------------------------------------------- places of the library

std::string progqm48class::CardLibraryFileName()
{
    return platform::PlatformFileName(HwClientLibraryFile[HwClientIndex]);
}

std::string progqm48class::RootLibraryPath() { return cardapiloader::RootLibraryPath(CardLibraryFileName()); }

std::string progqm48class::FallbackLibraryPath()
{
    return cardapiloader::FallbackLibraryPath(CardLibraryFileName());
}

// ---------------------------------------------------------------- life cycle

progqm48class::progqm48class(const CardClassPlaces& places)
{
    const std::string libraryPath = places.LibraryPath.empty() ? RootLibraryPath() : places.LibraryPath;
    const std::string fallbackPath =
        places.FallbackLibraryPath.empty() ? FallbackLibraryPath() : places.FallbackLibraryPath;

    NumStreams = 0;
    CardCount = 0;
    SimulateMode = false;
    HwData = nullptr;
    for (int32_t i = 0; i < MaxCards; ++i) {
        InitCardRecord(Cards[i], i, static_cast<uint8_t>(i));
        if (i < MaxStreams)
            SetupFileName[i].clear();
    }

    ClearCardApi();
    void* slots[Qm48ApiBoundSlotCount] = {};
    CardApiLoaded = cardapiloader::LoadWithFallback(libraryPath, fallbackPath, slots, Qm48ApiBoundSlotCount,
                                                    CardApiHandle);
    if (CardApiLoaded)
        TakeSlots(slots);

    // Without a library the count stays 0; asking the wrapper would only log a third line.
    if (CardApiLoaded) {
        CountCards(CardCount);
        bool simulated = false;
        CardApi.GetSimulateMode(&simulated);
        SimulateMode = simulated;
    }

    ScanCards();
    if (CardApiLoaded)
        StartupNotice = ReportCardNotOpened(Cards, std::min(CardCount, MaxServedCards));
    InitHwDataArea(places.SizePosView);
    DataArea().SetHeader(NumStreams);
    // The private block comes zeroed from its allocation, so only the server's memory, which may
    // hold an earlier run's values, is cleared: clearing 17 MB touches every page of it.
    if (places.SizePosView != nullptr)
        ClearHwDataArea();
    else
        DataArea().WriteDerivedParameterNames();
    for (int32_t s = 0; s < NumStreams; ++s)
        MarkStreamFlag(s);
}

progqm48class::~progqm48class()
{
    // Freeing the library makes it save its downconverter port configuration and delete its objects.
    cardapiloader::Unload(CardApiHandle);
    ClearCardApi();
    CardApiLoaded = false;
    for (std::string& name : SetupFileName)
        name.clear();
}

// ---------------------------------------------------------------- binding

void progqm48class::ClearCardApi()
{
    CardApiHandle = nullptr;
    CardApi = CardApiTable{};
}

bool progqm48class::LoadCardApi(const std::string& path, std::string& reason)
{
    ClearCardApi();
    void* slots[Qm48ApiBoundSlotCount] = {};
    if (!cardapiloader::LoadSlots(path, slots, Qm48ApiBoundSlotCount, CardApiHandle, reason))
        return false;
    TakeSlots(slots);
    return true;
}

void progqm48class::TakeSlots(void* const* slots)
{
#define QM48_CARD_API_TAKE(slot, ordinal, Ret, Name, params, args) \
    CardApi.Name = reinterpret_cast<Qm48Api##Name##Fn>(slots[slot]);
    QM48_API_BOUND_EXPORTS(QM48_CARD_API_TAKE)
#undef QM48_CARD_API_TAKE
}

void* progqm48class::CardApiSlot(int32_t slot) const
{
    switch (slot) {
#define QM48_CARD_API_SLOT(slotNumber, ordinal, Ret, Name, params, args) \
    case slotNumber:                                                     \
        return reinterpret_cast<void*>(CardApi.Name);
        QM48_API_BOUND_EXPORTS(QM48_CARD_API_SLOT)
#undef QM48_CARD_API_SLOT
    default:
        return nullptr;
    }
}

bool progqm48class::IsCardApiLoaded() const
{
    if (CardApiLoaded)
        return true;
    LogMessage(NotLoadedText, LogCode);
    return false;
}

bool progqm48class::IsCardIndex(int32_t card) const
{
    if (card >= 0 && card < MaxCards)
        return true;
    LogMessage("CARD INDEX OUT OF RANGE: card " + std::to_string(card), LogCode);
    return false;
}

bool progqm48class::IsCardRadioIndex(int32_t card, int32_t radio) const
{
    if (card >= 0 && card < MaxCards && radio >= 0 && radio < RadiosPerCard)
        return true;
    LogMessage("CARD INDEX OUT OF RANGE: card " + std::to_string(card) + " radio " + std::to_string(radio),
               LogCode);
    return false;
}

// ---------------------------------------------------------------- wrappers

bool progqm48class::CountCards(int32_t& count)
{
    if (!IsCardApiLoaded())
        return false;
    count = 0;
    if (CardApi.CountCards == nullptr)
        return false;
    count = std::min<int32_t>(CardApi.CountCards() & 0xFF, MaxCards);
    return true;
}

bool progqm48class::GetAgcZeroSetting(int32_t card, int32_t radio)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio) || !Cards[card].HasAgcZeroMod)
        return false;
    bool zero = false;
    CallBound(CardApi.GetAgcZeroSetting, card, radio, &zero);
    return zero;
}

bool progqm48class::GetAgcFreezeSetting(int32_t card, int32_t radio)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    bool freeze = false;
    CallBound(CardApi.GetAgcFreezeSetting, card, radio, &freeze);
    return freeze;
}

void progqm48class::RefreshFreqBand(int32_t card, int32_t radio)
{
    int32_t band = 0;
    GetRfBand(card, radio, band, Setup(card, radio).FreqMhz);
}

bool progqm48class::SetupQm48(int32_t card, int32_t radio)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    // The library works on the record in place: freeze clears zero, the user slope is corrected,
    // and a setting the radio did not take comes back as the radio holds it, so after a refused
    // setup the record (and the panel, the status rows, the server's parameters and the saved
    // files) says what the card holds, not what the setup asked for.
    const bool ok = CallBound(CardApi.SetupQm48, card, radio, &Setup(card, radio));
    if (!ok && CardApi.SetupQm48 != nullptr && !Status(card, radio).RadioValid)
        ClearUnopenedRadioSetup(card, radio);
    RefreshFreqBand(card, radio);
    // The record now holds values the operator did not choose: a save asks before it writes them.
    if (!ok && CardApi.SetupQm48 != nullptr && card * RadiosPerCard + radio < MaxStreams)
        SetupFileState[card * RadiosPerCard + radio].CardRefused = true;
    return ok;
}

void progqm48class::ClearUnopenedRadioSetup(int32_t card, int32_t radio)
{
    // A radio the library did not open (absent, or its BUSY stuck at open) took none of the
    // setup: its record shows the defaults and no frequency, as the library's copy of it does.
    // What the setup does not apply (custom time constants, the pot, the signal fields) stays.
    CardRecord defaults;
    InitCardRecord(defaults, card, Cards[card].CardType);
    RadioSetupRecord held = defaults.Setup[radio];
    held.FreqMhz = 0.0;
    SetupSettings refused = SetupSettings::All();
    refused.Remove(SetupSetting::Digipot);
    HandBackSettings(refused, held, Setup(card, radio));
}

bool progqm48class::SetInternalReference(int32_t card, int32_t radio, bool on)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    RadioSetupRecord& setup = Setup(card, radio);
    const auto before = setup.IntRef;
    setup.IntRef = on;
    if (CallBound(CardApi.SetInternalReference, card, radio, on))
        return true;
    setup.IntRef = before;   // the card keeps its setting, and so does the record
    return false;
}

bool progqm48class::SetLimitedOutputMode(int32_t card, int32_t radio, bool on)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    RadioSetupRecord& setup = Setup(card, radio);
    const auto before = setup.LimitedOutputMode;
    setup.LimitedOutputMode = on;
    if (CallBound(CardApi.SetLimitedOutputMode, card, radio, on))
        return true;
    setup.LimitedOutputMode = before;   // the card keeps its setting, and so does the record
    return false;
}

bool progqm48class::SetAgcFreezeEnable(int32_t card, int32_t radio, bool on)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    RadioSetupRecord& setup = Setup(card, radio);
    // Freeze and zero exclude each other: zero goes off first. Each flag changes only when the
    // card took it; a freeze the library took has zero off on the card too.
    const bool zeroOff = on && CallBound(CardApi.SetAgcZeroEnable, card, radio, false);
    const bool ok = CallBound(CardApi.SetAgcFreezeEnable, card, radio, on);
    if (zeroOff || (ok && on))
        setup.AgcZeroEnabled = false;
    if (ok)
        setup.AgcFreezeEnabled = on;
    return ok;
}

bool progqm48class::SetAgcZeroEnable(int32_t card, int32_t radio, bool on)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    RadioSetupRecord& setup = Setup(card, radio);
    if (on) {   // zero needs freeze off, the user slope off and the fixed slope 6
        if (CallBound(CardApi.SetAgcFreezeEnable, card, radio, false))
            setup.AgcFreezeEnabled = false;
        SetUserAgcSlopeMode(card, radio, false);
        SetAgcSlope(card, radio, 6);
    }
    if (!CallBound(CardApi.SetAgcZeroEnable, card, radio, on))
        return false;
    setup.AgcZeroEnabled = on;
    if (on)   // a zero the library took has freeze off on the card too
        setup.AgcFreezeEnabled = false;
    return true;
}

bool progqm48class::SetAgcSlope(int32_t card, int32_t radio, int32_t slope)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    RadioSetupRecord& setup = Setup(card, radio);
    if (setup.UserAgcSlopeMode) {
        SpeakerAlarm();
        return false;
    }
    const int32_t before = setup.AgcOutputSlopeSelected;
    setup.AgcOutputSlopeSelected = slope;
    if (CallBound(CardApi.SetAgcSlope, card, radio, slope))
        return true;
    setup.AgcOutputSlopeSelected = before;
    return false;
}

bool progqm48class::SetUserAgcSlopeMode(int32_t card, int32_t radio, bool on)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    RadioSetupRecord& setup = Setup(card, radio);
    setup.UserAgcSlopeMode = on && Cards[card].HasUserAgcMod;
    return CallBound(CardApi.SetUserAgcSlopeMode, card, radio, setup.UserAgcSlopeMode);
}

bool progqm48class::SetUserAgcSlopeValues(int32_t card, int32_t radio, UserAgcSlopeInfo& info)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    // The record is packed: its fields are worked on as values, never bound to references.
    int32_t maxDbm = info.MaxDbm, minDbm = info.MinDbm;
    double maxVolts = info.MaxVolts, minVolts = info.MinVolts;
    maxDbm = std::clamp<int32_t>(maxDbm, -110, 10);
    minDbm = std::clamp<int32_t>(minDbm, -110, 10);
    maxVolts = std::clamp(maxVolts, -4.0, 4.0);
    minVolts = std::clamp(minVolts, -4.0, 4.0);
    if (maxDbm < minDbm)
        std::swap(maxDbm, minDbm);
    if (maxVolts < minVolts)
        std::swap(maxVolts, minVolts);
    info.MaxDbm = maxDbm;
    info.MinDbm = minDbm;
    info.MaxVolts = maxVolts;
    info.MinVolts = minVolts;
    RadioSetupRecord& setup = Setup(card, radio);
    setup.UserAgcSlopeInfo = info;
    if (!setup.UserAgcSlopeMode) {
        SpeakerAlarm();
        return false;
    }
    return CallBound(CardApi.SetUserAgcSlopeValues, card, radio, info);
}

bool progqm48class::SetDigitalAgcMode(int32_t card, int32_t radio, int32_t mode)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    RadioSetupRecord& setup = Setup(card, radio);
    const auto before = setup.DigitalAgcMode;
    setup.DigitalAgcMode = mode;
    if (CallBound(CardApi.SetDigitalAgcMode, card, radio, mode))
        return true;
    setup.DigitalAgcMode = before;   // the card keeps its setting, and so does the record
    return false;
}

bool progqm48class::SetAmOutputInverted(int32_t card, int32_t radio, bool on)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    RadioSetupRecord& setup = Setup(card, radio);
    const auto before = setup.AmOutputInverted;
    setup.AmOutputInverted = on;
    if (CallBound(CardApi.SetAmOutputInverted, card, radio, on))
        return true;
    setup.AmOutputInverted = before;   // the card keeps its setting, and so does the record
    return false;
}

bool progqm48class::SetupAmLoPassFilter(int32_t card, int32_t radio, int32_t index)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    RadioSetupRecord& setup = Setup(card, radio);
    const auto before = setup.AmLoPassFilterSelected;
    setup.AmLoPassFilterSelected = index;
    if (CallBound(CardApi.SetupAmLoPassFilter, card, radio, index))
        return true;
    setup.AmLoPassFilterSelected = before;   // the card keeps its setting, and so does the record
    return false;
}

bool progqm48class::SetupQm48Freq(int32_t card, int32_t radio, double mhz)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    RadioSetupRecord& setup = Setup(card, radio);
    const double before = setup.FreqMhz;
    setup.FreqMhz = mhz;
    if (!CallBound(CardApi.SetupQm48Freq, card, radio, mhz)) {
        setup.FreqMhz = before;   // the radio is still tuned there, in the band the record names
        return false;
    }
    RefreshFreqBand(card, radio);
    return true;
}

bool progqm48class::SetupQm48ExtRefFreq(int32_t card, int32_t radio, double mhz)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    RadioSetupRecord& setup = Setup(card, radio);
    const auto before = setup.ExtRefFreqMhz;
    setup.ExtRefFreqMhz = mhz;
    if (CallBound(CardApi.SetupQm48ExtRefFreq, card, radio, mhz))
        return true;
    setup.ExtRefFreqMhz = before;   // the card keeps its setting, and so does the record
    return false;
}

bool progqm48class::SetupQm48Bw(int32_t card, int32_t radio, int32_t index)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    RadioSetupRecord& setup = Setup(card, radio);
    const auto before = setup.IfBwFilterSelected;
    setup.IfBwFilterSelected = index;
    if (CallBound(CardApi.SetupQm48Bw, card, radio, index))
        return true;
    setup.IfBwFilterSelected = before;   // the card keeps its setting, and so does the record
    return false;
}

bool progqm48class::SetupQm48Tc(int32_t card, int32_t radio, int32_t index)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    RadioSetupRecord& setup = Setup(card, radio);
    const auto before = setup.TcSelected;
    setup.TcSelected = index;
    if (CallBound(CardApi.SetupQm48Tc, card, radio, index))
        return true;
    setup.TcSelected = before;   // the card keeps its setting, and so does the record
    return false;
}

bool progqm48class::SetCustomTc(int32_t card, int32_t radio, int32_t slot, double microseconds)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    // The library clamps the slot into 0..2 the same way, so the record names the slot it sets.
    RadioSetupRecord& setup = Setup(card, radio);
    const RadioSetupRecord before = setup;
    const double ms = microseconds * 0.001;
    switch (std::clamp<int32_t>(slot, 0, 2)) {
    case 0: setup.CustomTcSetting_0 = ms; break;
    case 1: setup.CustomTcSetting_1 = ms; break;
    default: setup.CustomTcSetting_2 = ms; break;
    }
    if (CallBound(CardApi.SetCustomTc, card, radio, slot, microseconds))
        return true;
    setup.CustomTcSetting_0 = before.CustomTcSetting_0;
    setup.CustomTcSetting_1 = before.CustomTcSetting_1;
    setup.CustomTcSetting_2 = before.CustomTcSetting_2;
    return false;
}

bool progqm48class::BumpQm48AmGainPot(int32_t card, int32_t radio, int32_t delta)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    return CallBound(CardApi.BumpQm48AmGainPot, card, radio, delta);
}

bool progqm48class::SetAmGainPotBoardDefault(int32_t card, int32_t radio)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    return CallBound(CardApi.SetAmGainPotBoardDefault, card, radio);
}

bool progqm48class::SetupQm48Digipot(int32_t card, int32_t radio, int32_t value)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    RadioSetupRecord& setup = Setup(card, radio);
    const uint8_t before = setup.DigipotValue;
    setup.DigipotValue = static_cast<uint8_t>(value);
    if (CallBound(CardApi.SetupQm48Digipot, card, radio, value))
        return true;
    setup.DigipotValue = before;
    return false;
}

bool progqm48class::GetStrength(int32_t card, int32_t radio, uint16_t& raw, double& dbm)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    uint16_t r = 0;
    double d = 0.0;
    if (!CallBound(CardApi.GetStrength, card, radio, &r, &d))
        return false;
    raw = r;
    dbm = d;
    Status(card, radio).RssiRaw = r;
    Status(card, radio).RssiDbm = d;
    return true;
}

bool progqm48class::GetPllLock(int32_t card, int32_t radio, bool& ref, bool& lo1, bool& lo2)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    bool a = false, b = false, c = false;
    if (!CallBound(CardApi.GetPllLock, card, radio, &a, &b, &c))
        return false;
    ref = a;
    lo1 = b;
    lo2 = c;
    RadioStatusRecord& status = Status(card, radio);
    status.RefPllLock = a;
    status.Lo1Lock = b;
    status.Lo2Lock = c;
    return true;
}

bool progqm48class::GetIntRef(int32_t card, int32_t radio, bool& on)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    bool v = false;
    if (!CallBound(CardApi.GetIntRef, card, radio, &v))
        return false;
    on = v;
    Status(card, radio).IntRefReadback = v;
    return true;
}

bool progqm48class::GetAmFrequency(int32_t card, int32_t radio, int32_t& hz)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    int32_t v = 0;
    if (!CallBound(CardApi.GetAmFrequency, card, radio, &v))
        return false;
    hz = v;
    Status(card, radio).AmFreqHz = v;
    return true;
}

bool progqm48class::GetAmIndexValue(int32_t card, int32_t radio, double& value)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    double v = 0.0;
    if (!CallBound(CardApi.GetAmIndexValue, card, radio, &v))
        return false;
    value = v;
    return true;
}

bool progqm48class::GetRfInputProtectMode(int32_t card, int32_t radio, bool& on)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    bool v = false;
    if (!CallBound(CardApi.GetRfInputProtectMode, card, radio, &v))
        return false;
    on = v;
    Status(card, radio).RfInputProtect = v;
    return true;
}

bool progqm48class::GetRfBand(int32_t card, int32_t radio, int32_t& band, double mhz)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    int32_t v = 0;
    if (!CallBound(CardApi.GetRfBand, card, radio, mhz, &v))
        return false;
    band = v;
    Setup(card, radio).FreqBandSelected = v;
    return true;
}

bool progqm48class::GetAgcSlopeSelected(int32_t card, int32_t radio, int32_t& slope)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    int32_t v = 0;
    if (!CallBound(CardApi.GetAgcSlopeSelected, card, radio, &v))
        return false;
    slope = v;
    Status(card, radio).AgcSlopeReadback = v;
    return true;
}

bool progqm48class::GetAuxConfigSwitch(int32_t card, int32_t radio, int32_t& bits)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    int32_t v = 0;
    if (!CallBound(CardApi.GetAuxConfigSwitch, card, radio, &v))
        return false;
    bits = v;
    Status(card, radio).AuxConfigSwitch = v;
    return true;
}

bool progqm48class::GetBoardCanDoQm48C(int32_t card, bool& can)
{
    if (!IsCardApiLoaded() || !IsCardIndex(card))
        return false;
    bool v = false;
    if (!CallBound(CardApi.GetBoardCanDoQm48C, card, &v))
        return false;
    can = v;
    Cards[card].CanDoQm48C = v;
    return true;
}

bool progqm48class::SetNumQm48C(int32_t n)
{
    return IsCardApiLoaded() && CallBound(CardApi.SetNumQm48C, n);
}

bool progqm48class::KillComQm48C(int32_t k)
{
    return IsCardApiLoaded() && CallBound(CardApi.KillComQm48C, k);
}

bool progqm48class::InitComQm48C(int32_t k, const rxv2options& options)
{
    if (!IsCardApiLoaded())
        return false;
    if (k < 0 || k >= MaxQm48C) {
        LogMessage("DOWNCONVERTER INDEX OUT OF RANGE: " + std::to_string(k), LogCode);
        return false;
    }
    return CallBound(CardApi.InitComQm48C, k, options.PortNum[k], options.BaudRate[k]);
}

bool progqm48class::InitComQm48C(int32_t k, int32_t portIndex, int32_t baudRate)
{
    return IsCardApiLoaded() && CallBound(CardApi.InitComQm48C, k, portIndex, baudRate);
}

bool progqm48class::HasGoodComQm48C(int32_t k)
{
    return IsCardApiLoaded() && CallBound(CardApi.HasGoodComQm48C, k);
}

bool progqm48class::RadioHasAnQm48C(int32_t card, int32_t radio, int32_t& k)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    int32_t v = -1;
    const bool ok = CallBound(CardApi.RadioHasAnQm48C, card, radio, &v);
    k = v;
    return ok;
}

bool progqm48class::GetQm48cStatusData(int32_t k, bool& lockBit, bool& bit1, bool& downconvertBit, bool& commOk)
{
    if (!IsCardApiLoaded())
        return false;
    bool a = lockBit, b = bit1, c = downconvertBit, d = commOk;
    const bool ok = CallBound(CardApi.GetQm48cStatusData, k, &a, &b, &c, &d);
    lockBit = a;
    bit1 = b;
    downconvertBit = c;
    commOk = d;
    return ok;
}

bool progqm48class::GetQm48cBandEdges(int32_t k, int32_t& n, Qm48CBandEdge (&edges)[Qm48ApiMaxBandEdges])
{
    if (!IsCardApiLoaded())
        return false;
    int32_t count = 0;
    const bool ok = CallBound(CardApi.GetQm48cBandEdges, k, &count, edges);
    n = std::clamp<int32_t>(count, 0, Qm48ApiMaxBandEdges);   // callers index edges with n
    return ok;
}

bool progqm48class::FlashQm48cLed(int32_t k)
{
    return IsCardApiLoaded() && CallBound(CardApi.FlashQm48cLed, k);
}

// ---------------------------------------------------------------- on the records only

bool progqm48class::IsFreqInRadioRange(int32_t card, int32_t radio, double& mhz)
{
    if (!IsCardRadioIndex(card, radio))
        return false;
    const RadioCapabilityRecord& cap = Cap(card, radio);
    if (cap.MinFreqMhz <= mhz && mhz <= cap.MaxFreqMhz)
        return true;
    mhz = cap.MinFreqMhz;
    return false;
}

void progqm48class::AutoSelectIfBw(int32_t card, int32_t radio)
{
    if (card < 0 || card >= CardCount || !CardApiLoaded || radio < 0 || radio >= RadiosPerCard)
        return;
    const double h = RecommendedIfBwHz(Setup(card, radio)) * 0.001;
    const RadioCapabilityRecord& cap = Cap(card, radio);
    int32_t sel = 0;
    for (int32_t i = 0; i < IfBwCount; ++i) {
        const double lo = cap.IfBwKhz[i];
        if (lo <= 0.0)
            continue;
        const double hi = i < IfBwCount - 1 ? cap.IfBwKhz[i + 1] : lo;
        if (lo <= h && h <= hi) {
            // A bracket from filter 6 keeps filter 6.
            sel = i < 6 ? i + 1 : i;
            break;
        }
    }
    SetupQm48Bw(card, radio, sel);   // stores the filter when the card takes it
}
