// The flasher's card access object: binds the first 43 exports of the driver library (no
// downconverter call) through the same loader as Qm48V3, holds the records of up to 8 cards,
// scans them without the downconverter query, blinks their LEDs and flashes their DSP.
#pragma once

#include <cstdint>
#include <string>

#include "cardaccess/cardscan.h"
#include "receiver/qm48api.h"
#include "receiver/receiverrecords.h"

namespace flasher {

// The function type of a slot of the export list.
template <int32_t Slot>
struct CardApiSlotFn;
#define QM48_FLASHER_SLOT_FN(slot, ordinal, Ret, Name, params, args) \
    template <>                                                      \
    struct CardApiSlotFn<slot> {                                     \
        using Type = Qm48Api##Name##Fn;                              \
    };
QM48_API_BOUND_EXPORTS(QM48_FLASHER_SLOT_FN)
#undef QM48_FLASHER_SLOT_FN

// Slots 0..42 of the binding table; a slot beyond them does not compile.
struct FlasherCardApi {
    void* Slots[Qm48ApiFlasherSlotCount] = {};

    template <int32_t Slot>
    typename CardApiSlotFn<Slot>::Type Fn() const
    {
        static_assert(Slot >= 0 && Slot < Qm48ApiFlasherSlotCount, "the flasher binds slots 0..42 only");
        return reinterpret_cast<typename CardApiSlotFn<Slot>::Type>(Slots[Slot]);
    }
};

// Where the object finds the library; empty paths take the program's places.
struct FlasherCardPlaces {
    std::string LibraryPath;
    std::string FallbackLibraryPath;
};

class progqm48class {
public:
    static constexpr int32_t LedIdle = cardscan::LedIdle;
    static constexpr int32_t LedBlinkSteps = cardscan::LedBlinkSteps;
    static constexpr const char* NotLoadedText = "QM48 DownConverter DLL not loaded";
    static constexpr int32_t LogCode = 255;

    explicit progqm48class(const FlasherCardPlaces& places = {});
    ~progqm48class();
    progqm48class(const progqm48class&) = delete;
    progqm48class& operator=(const progqm48class&) = delete;

    bool IsCardApiLoaded() const;
    void* CardApiSlot(int32_t slot) const;

    bool CountCards(int32_t& count);
    bool ScanCards();
    bool SetupQm48(int32_t card, int32_t radio);
    bool GetRfBand(int32_t card, int32_t radio, int32_t& band, double mhz);
    void UpdateCardLedFlash(int32_t card);
    // False when the library is not loaded or no file exists at path; otherwise the export,
    // which transfers the image and waits for the card (pumping the caller's events).
    bool FlashCardDsp(int32_t card, const std::string& path);

    bool CardApiLoaded = false;
    void* CardApiHandle = nullptr;
    FlasherCardApi CardApi;
    int32_t NumStreams = 0;
    int32_t CardCount = 0;
    bool SimulateMode = false;
    int32_t LedFlashCount[MaxCards] = {};
    CardRecord Cards[MaxCards];

private:
    bool IsCardRadioIndex(int32_t card, int32_t radio) const;
};

}  // namespace flasher
