/*
 * Sets up and drives the card library. The constructor picks the library paths, initialises every
 * card record, and loads the library with a fallback. Only when the load succeeds does it count
 * the cards and read simulate mode, and it then scans. Most methods first check IsCardApiLoaded,
 * which logs a refusal, or CardApiLoaded, which stays silent. They then call the typed export
 * through CardApi.Fn. Per-card state lives in Cards and LedFlashCount, indexed by card number
 * below MaxCards.
 */
#include "flasher/core/progqm48class.h"

#include <algorithm>

#include "cardaccess/cardscan.h"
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
    // Every record up to MaxCards is initialised, not only counted cards, because CardCount is not
    // known until the library loads.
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
    // Only counted cards start idle; the others keep the zero from the member initialiser.
    for (int32_t c = 0; c < CardCount; ++c)
        LedFlashCount[c] = LedIdle;
}

progqm48class::~progqm48class()
{
    cardapiloader::Unload(CardApiHandle);
    // Resetting the table after unloading leaves no slot pointing into the unloaded library.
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
    // An out-of-range slot yields nullptr instead of reading past Slots.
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
    // Only the low byte of the export's result counts, then capped at MaxCards; for example a
    // return of 0x103 gives 3.
    count = std::min<int32_t>(CardApi.Fn<Qm48ApiSlot::CountCards>()() & 0xFF, MaxCards);
    return true;
}

bool progqm48class::ScanCards()
{
    // Reset first, so an unloaded library leaves zero streams; the true return does not mean a
    // scan ran.
    NumStreams = 0;
    if (!CardApiLoaded)
        return true;
    // No downconverter query: the flasher binds no downconverter export.
    const cardscan::ScanExports api{CardApi.Fn<Qm48ApiSlot::GetBoardInfo>(), CardApi.Fn<Qm48ApiSlot::GetBoardHasUserAgcMod>(),
                                    CardApi.Fn<Qm48ApiSlot::GetBoardHasAgcZeroMod>(),
                                    CardApi.Fn<Qm48ApiSlot::GetAgcZeroSetting>(),
                                    CardApi.Fn<Qm48ApiSlot::GetAgcDspSerFlashMod>()};
    NumStreams = cardscan::ScanCards(api, Cards, CardCount);
    // The scan stops at a card the library did not open: that card and those after it show no
    // date and cannot be ticked, and the log says which card and why.
    if (const int32_t card = cardscan::FirstCardNotOpened(Cards, CardCount); card >= 0)
        LogMessage("Card " + std::to_string(card + 1) + " was not opened by the driver library (" +
                       cardscan::CardNotOpenedReason(card) + "): it and the cards after it cannot be flashed",
                   LogCode);
    return true;
}

bool progqm48class::SetupQm48(int32_t card, int32_t radio)
{
    if (!IsCardApiLoaded() || !IsCardRadioIndex(card, radio))
        return false;
    auto fn = CardApi.Fn<Qm48ApiSlot::SetupQm48>();
    // A missing export counts as failure, yet the band lookup below still runs with whatever
    // FreqMhz the record holds.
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
    // On failure neither band nor the record's FreqBandSelected is changed.
    if (fn == nullptr || !fn(card, radio, mhz, &v))
        return false;
    band = v;
    Cards[card].Setup[radio].FreqBandSelected = v;
    return true;
}

void progqm48class::UpdateCardLedFlash(int32_t card)
{
    // Both CardCount and MaxCards bound the index, and unlike IsCardApiLoaded this check logs
    // nothing, so repeated calls add no log lines.
    if (card < 0 || card >= CardCount || card >= MaxCards || !CardApiLoaded)
        return;
    // The card's LED counter is passed along with the three LED exports.
    cardscan::StepLedFlash({CardApi.Fn<Qm48ApiSlot::SetCardLedsOn>(), CardApi.Fn<Qm48ApiSlot::SetCardLedsOff>(),
                            CardApi.Fn<Qm48ApiSlot::SetCardLedsNormal>()},
                           card, LedFlashCount[card]);
}

bool progqm48class::FlashCardDsp(int32_t card, const std::string& path)
{
    if (!IsCardApiLoaded() || !PathExists(path))
        return false;
    return CardApi.Fn<Qm48ApiSlot::FlashCardDspFile>()(card, path.c_str());
}

}  // namespace flasher
