#include "flasher/core/progqm48class.h"

#include <algorithm>

#include "cardaccess/progqm48classloader.h"
#include "common/core/fileutil.h"
#include "common/core/moxerrorlog.h"

namespace flasher {

progqm48class::progqm48class(const FlasherCardPlaces& places)
{
    const std::string libraryPath =
        places.LibraryPath.empty() ? cardapiloader::RootLibraryPath() : places.LibraryPath;
    const std::string fallbackPath =
        places.FallbackLibraryPath.empty() ? cardapiloader::FallbackLibraryPath() : places.FallbackLibraryPath;
    for (int32_t i = 0; i < MaxCards; ++i)
        InitCardRecord(Cards[i], i, static_cast<uint8_t>(i));

    CardApiLoaded = cardapiloader::LoadWithFallback(libraryPath, fallbackPath, CardApi.Slots,
                                                    Qm48ApiFlasherSlotCount, CardApiHandle);
    // Without a library the count stays 0; asking the wrapper would only log a third line.
    if (CardApiLoaded) {
        CountCards(CardCount);
        bool simulated = false;
        CardApi.Fn<Qm48ApiSlot::GetSimulateMode>()(&simulated);
        SimulateMode = simulated;
    }
    ScanCards();
    for (int32_t c = 0; c < CardCount; ++c)
        LedFlashCount[c] = LedIdle;
}

progqm48class::~progqm48class()
{
    cardapiloader::Unload(CardApiHandle);
    CardApi = FlasherCardApi{};
    CardApiLoaded = false;
}

bool progqm48class::IsCardApiLoaded() const
{
    if (CardApiLoaded)
        return true;
    LogMessage(NotLoadedText, LogCode);
    return false;
}

void* progqm48class::CardApiSlot(int32_t slot) const
{
    return slot >= 0 && slot < Qm48ApiFlasherSlotCount ? CardApi.Slots[slot] : nullptr;
}

bool progqm48class::IsCardRadioIndex(int32_t card, int32_t radio) const
{
    return card >= 0 && card < MaxCards && radio >= 0 && radio < RadiosPerCard;
}

bool progqm48class::CountCards(int32_t& count)
{
    if (!IsCardApiLoaded())
        return false;
    count = std::min<int32_t>(CardApi.Fn<Qm48ApiSlot::CountCards>()() & 0xFF, MaxCards);
    return true;
}

bool progqm48class::ScanCards()
{
    NumStreams = 0;
    if (!CardApiLoaded)
        return true;
    for (int32_t c = 0; c < CardCount; ++c) {
        ScanCard(c);
        if (!Cards[c].CardValid)
            break;   // later cards are not looked at
    }
    return true;
}

void progqm48class::ScanCard(int32_t c)
{
    CardRecord& card = Cards[c];
    for (int32_t r = 0; r < RadiosPerCard; ++r) {
        int32_t model = 0, numRadios = 0, extRef = 0, portConfig = 0;
        if (!CardApi.Fn<Qm48ApiSlot::GetBoardInfo>()(c, r, &model, &numRadios, &extRef, &portConfig,
                                                     &card.Capability[r])) {
            card.Status[r].RadioValid = false;
            if (r == 0)
                card.CardValid = false;
            else
                ++NumStreams;   // a one-radio card still counts its second stream
            break;
        }
        card.Model = model;
        card.NumRadios = numRadios;
        card.ExtRefInMHz = extRef;
        card.RfIfPortConfig = portConfig;
        card.CardValid = true;
        bool flag = false;
        if (CardApi.Fn<Qm48ApiSlot::GetBoardHasUserAgcMod>()(c, &flag))
            card.HasUserAgcMod = flag;
        flag = false;
        CardApi.Fn<Qm48ApiSlot::GetBoardHasAgcZeroMod>()(c, &flag);
        card.HasAgcZeroMod = flag;
        bool zero = false;
        if (auto fn = CardApi.Fn<Qm48ApiSlot::GetAgcZeroSetting>(); fn != nullptr && fn(c, r, &zero))
            card.Setup[r].AgcZeroEnabled = zero;
        int32_t monthDay = 0, year = 0, high = 0, low = 0;
        bool hasFlash = false;
        if (CardApi.Fn<Qm48ApiSlot::GetAgcDspSerFlashMod>()(c, &monthDay, &year, &high, &low, &hasFlash)) {
            card.DspMonthDay = monthDay;
            card.DspYear = year;
            card.SerialHigh = high;
            card.SerialLow = low;
            card.HasDspFlash = hasFlash;
        }
        card.Status[r].RadioValid = card.NumRadios > r;
        ++NumStreams;
        const RadioCapabilityRecord& cap = card.Capability[r];
        card.Setup[r].CustomTcSetting_0 = cap.AgcTcMs[5];
        card.Setup[r].CustomTcSetting_1 = cap.AgcTcMs[6];
        card.Setup[r].CustomTcSetting_2 = cap.AgcTcMs[7];
    }
}

bool progqm48class::SetupQm48(int32_t card, int32_t radio)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    auto fn = CardApi.Fn<Qm48ApiSlot::SetupQm48>();
    const bool ok = fn != nullptr && fn(card, radio, &Cards[card].Setup[radio]);
    int32_t band = 0;
    GetRfBand(card, radio, band, Cards[card].Setup[radio].FreqMhz);
    return ok;
}

bool progqm48class::GetRfBand(int32_t card, int32_t radio, int32_t& band, double mhz)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    auto fn = CardApi.Fn<Qm48ApiSlot::GetRfBand>();
    int32_t v = 0;
    if (fn == nullptr || !fn(card, radio, mhz, &v))
        return false;
    band = v;
    Cards[card].Setup[radio].FreqBandSelected = v;
    return true;
}

void progqm48class::UpdateCardLedFlash(int32_t card)
{
    if (card < 0 || card >= CardCount || card >= MaxCards || !CardApiLoaded)
        return;
    const int32_t n = LedFlashCount[card];
    auto call = [card](auto fn) {
        if (fn != nullptr)
            fn(card);
    };
    if (n <= LedBlinkSteps) {
        if (n % 2 != 0)
            call(CardApi.Fn<Qm48ApiSlot::SetCardLedsOn>());
        else
            call(CardApi.Fn<Qm48ApiSlot::SetCardLedsOff>());
        LedFlashCount[card] = n + 1;
    } else if (n != LedIdle) {
        call(CardApi.Fn<Qm48ApiSlot::SetCardLedsNormal>());
        LedFlashCount[card] = LedIdle;
    }
}

bool progqm48class::FlashCardDsp(int32_t card, const std::string& path)
{
    if (!IsCardApiLoaded() || !PathExists(path))
        return false;
    return CardApi.Fn<Qm48ApiSlot::FlashCardDspFile>()(card, path.c_str());
}

}  // namespace flasher
