// The card scan and the LED identification both programs run over their own binding tables:
// Qm48V3 asks each card for its downconverter first, the flasher does not (beforeCard empty).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "receiver/qm48api.h"
#include "receiver/receiverrecords.h"

// Whether a radio's readings mean anything: one the library never opened (or a card it left)
// has none, and one whose BUSY stays set has only stale ones until it clears.
enum class RadioAnswer { Answers, NotOpened, NotAnswering };

namespace cardscan {

inline constexpr int32_t LedIdle = 2147483647;
inline constexpr int32_t LedBlinkSteps = 50;   // steps 0..50 blink, then normal

// The exports the scan asks; GetAgcZeroSetting is optional (null: not asked).
struct ScanExports {
    Qm48ApiGetBoardInfoFn GetBoardInfo = nullptr;
    Qm48ApiGetBoardHasUserAgcModFn GetBoardHasUserAgcMod = nullptr;
    Qm48ApiGetBoardHasAgcZeroModFn GetBoardHasAgcZeroMod = nullptr;
    Qm48ApiGetAgcZeroSettingFn GetAgcZeroSetting = nullptr;
    Qm48ApiGetAgcDspSerFlashModFn GetAgcDspSerFlashMod = nullptr;
};

// Scans cards 0..count-1 into cards[] up to the first invalid one; returns the stream count.
int32_t ScanCards(const ScanExports& api, CardRecord* cards, int32_t count,
                  const std::function<void(int32_t card)>& beforeCard = {});

// The card the scan stopped at: the first of cards 0..count-1 the library did not open; -1 when
// it opened them all.
int32_t FirstCardNotOpened(const CardRecord* cards, int32_t count);

// Why the library left `card` unopened: what the library itself told during its load
// (Qm48HostCardNotOpened), else as far as the card's command lock tells now (the library waits
// for it at load, and gives the card up when it stays held or cannot be had).
std::string CardNotOpenedReason(int32_t card);

// What an operator can act on in a reason of CardNotOpenedReason.
enum class NotOpenedCause { NoAnswer, HeldByAnotherProgram, LockRefused };
NotOpenedCause CauseOfNotOpened(const std::string& reason);

// Drops what an earlier load of the library told (the loader calls it before each load),
// radios it reported stuck included.
void ForgetLibraryReasons();

// A radio the library reported stuck or clear again (Qm48HostRadioStuck), as it told it.
struct RadioStuckChange {
    int32_t Card = 0;
    int32_t Radio = 0;
    bool Stuck = false;
    int32_t GivenUp = 0;   // with a clear: the commands given up while it was stuck
    std::string What;      // the command that stuck it, or that found it clear
};
inline constexpr size_t MaxKeptStuckChanges = 64;

// Whether the library last reported the radio stuck; false outside the cards.
bool RadioStuck(int32_t card, int32_t radio);
// The changes told since the last call, oldest first; beyond MaxKeptStuckChanges the later ones
// are dropped (RadioStuck still follows them) and counted in dropped.
std::vector<RadioStuckChange> TakeRadioStuckChanges(int32_t& dropped);

// The LED exports; a null one is not called.
struct LedExports {
    Qm48ApiSetCardLedsOnFn On = nullptr;
    Qm48ApiSetCardLedsOffFn Off = nullptr;
    Qm48ApiSetCardLedsNormalFn Normal = nullptr;
};

// One step of a card's identification: blink while flashCount <= LedBlinkSteps, then back to
// normal once, then idle.
void StepLedFlash(const LedExports& api, int32_t card, int32_t& flashCount);

}  // namespace cardscan
