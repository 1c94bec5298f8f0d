#include "cardaccess/cardscan.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>

#include "platform/namedmutex.h"
#include "receiver/cardcommandlock.h"
#include "receiver/qm48hostapi.h"

namespace {

// The reasons of a held or refused command lock, as the library and the lock check word them.
constexpr const char* LockHeldReasons[] = {"command lock held by another program",
                                           "its command lock is held by another program"};
constexpr const char* LockRefusedReasons[] = {"command lock cannot be used", "its command lock cannot be used"};

bool StartsWithAny(const std::string& text, const auto& prefixes)
{
    for (const char* p : prefixes)
        if (text.starts_with(p))
            return true;
    return false;
}

// What the driver library told during its load, by card; empty: nothing told.
struct LibraryReasons {
    std::mutex Lock;
    std::string Why[MaxCards];
};

LibraryReasons& Reasons()
{
    static LibraryReasons reasons;
    return reasons;
}

// What the library told of stuck radios. It tells on the thread that gave the command, with the
// card's command lock held: the state is an atomic a display reads freely, and the changes wait
// under a mutex of their own, held only to copy, until the program's tick takes them.
struct StuckRadios {
    std::atomic<bool> Stuck[MaxCards][RadiosPerCard] = {};
    std::mutex Lock;
    std::vector<cardscan::RadioStuckChange> Changes;
    int32_t Dropped = 0;
};

StuckRadios& Stuck()
{
    static StuckRadios stuck;
    return stuck;
}

}  // namespace

// The library finds this by name in the executable (see receiver/qm48hostapi.h).
extern "C" __attribute__((visibility("default"))) void Qm48HostCardNotOpened(int32_t card, const char* why)
{
    static_assert(std::is_same_v<decltype(&Qm48HostCardNotOpened), Qm48HostCardNotOpenedFn>);
    if (card < 0 || card >= MaxCards || why == nullptr)
        return;
    LibraryReasons& r = Reasons();
    const std::lock_guard<std::mutex> hold(r.Lock);
    // A reason is a short line of the library's log: the notice keeps at most its first 256 bytes.
    r.Why[card].assign(why, strnlen(why, 256));
}

// The library finds this by name in the executable (see receiver/qm48hostapi.h).
extern "C" __attribute__((visibility("default"))) void Qm48HostRadioStuck(int32_t card, int32_t radio, int32_t stuck,
                                                                          int32_t givenUp, const char* what)
{
    static_assert(std::is_same_v<decltype(&Qm48HostRadioStuck), Qm48HostRadioStuckFn>);
    if (card < 0 || card >= MaxCards || radio < 0 || radio >= RadiosPerCard)
        return;
    StuckRadios& s = Stuck();
    s.Stuck[card][radio] = stuck != 0;
    const std::lock_guard<std::mutex> hold(s.Lock);
    if (s.Changes.size() >= cardscan::MaxKeptStuckChanges) {
        ++s.Dropped;
        return;
    }
    // The command's name is a short word of the library's log: at most its first 64 bytes.
    s.Changes.push_back({card, radio, stuck != 0, givenUp < 0 ? 0 : givenUp,
                         what != nullptr ? std::string(what, strnlen(what, 64)) : std::string()});
}

namespace cardscan {

void ForgetLibraryReasons()
{
    LibraryReasons& r = Reasons();
    {
        const std::lock_guard<std::mutex> hold(r.Lock);
        for (std::string& why : r.Why)
            why.clear();
    }
    StuckRadios& s = Stuck();
    const std::lock_guard<std::mutex> hold(s.Lock);
    for (auto& card : s.Stuck)
        for (std::atomic<bool>& radio : card)
            radio = false;
    s.Changes.clear();
    s.Dropped = 0;
}

bool RadioStuck(int32_t card, int32_t radio)
{
    return card >= 0 && card < MaxCards && radio >= 0 && radio < RadiosPerCard && Stuck().Stuck[card][radio].load();
}

std::vector<RadioStuckChange> TakeRadioStuckChanges(int32_t& dropped)
{
    StuckRadios& s = Stuck();
    const std::lock_guard<std::mutex> hold(s.Lock);
    dropped = std::exchange(s.Dropped, 0);
    return std::exchange(s.Changes, {});
}

namespace {

void ScanCard(const ScanExports& api, int32_t c, CardRecord& card, int32_t& numStreams)
{
    for (int32_t r = 0; r < RadiosPerCard; ++r) {
        int32_t model = 0, numRadios = 0, extRef = 0, portConfig = 0;
        if (!api.GetBoardInfo(c, r, &model, &numRadios, &extRef, &portConfig, &card.Capability[r])) {
            card.Status[r].RadioValid = false;
            if (r == 0) {
                card.CardValid = false;
            } else {
                // The library refuses radio 1 of a one-radio card; its stream still counts (invalid),
                // so stream numbers stay card x 2 + radio for the cards after it.
                ++numStreams;
            }
            break;
        }
        card.Model = model;
        card.NumRadios = numRadios;
        card.ExtRefInMHz = extRef;
        card.RfIfPortConfig = portConfig;
        card.CardValid = true;

        bool flag = false;
        if (api.GetBoardHasUserAgcMod(c, &flag))
            card.HasUserAgcMod = flag;
        flag = false;
        api.GetBoardHasAgcZeroMod(c, &flag);   // writes false first even when it refuses
        card.HasAgcZeroMod = flag;
        // Asked whether or not the card has the AGC-zero modification (the library answers false then).
        bool zero = false;
        if (api.GetAgcZeroSetting != nullptr && api.GetAgcZeroSetting(c, r, &zero))
            card.Setup[r].AgcZeroEnabled = zero;
        int32_t monthDay = 0, year = 0, serialHigh = 0, serialLow = 0;
        bool hasFlash = false;
        if (api.GetAgcDspSerFlashMod(c, &monthDay, &year, &serialHigh, &serialLow, &hasFlash)) {
            card.DspMonthDay = monthDay;
            card.DspYear = year;
            card.SerialHigh = serialHigh;
            card.SerialLow = serialLow;
            card.HasDspFlash = hasFlash;
        }
        card.Status[r].RadioValid = card.NumRadios > r;
        ++numStreams;
        // The three user-definable time constants start as the list's last three values.
        card.Setup[r].CustomTcSetting_0 = card.Capability[r].AgcTcMs[5];
        card.Setup[r].CustomTcSetting_1 = card.Capability[r].AgcTcMs[6];
        card.Setup[r].CustomTcSetting_2 = card.Capability[r].AgcTcMs[7];
    }
}

void Call(Qm48ApiSetCardLedsOnFn fn, int32_t card)
{
    if (fn != nullptr)
        fn(card);
}

}  // namespace

int32_t ScanCards(const ScanExports& api, CardRecord* cards, int32_t count,
                  const std::function<void(int32_t card)>& beforeCard)
{
    int32_t numStreams = 0;
    for (int32_t c = 0; c < count; ++c) {
        if (beforeCard)
            beforeCard(c);
        ScanCard(api, c, cards[c], numStreams);
        if (!cards[c].CardValid)
            break;   // later cards are not looked at
    }
    return numStreams;
}

int32_t FirstCardNotOpened(const CardRecord* cards, int32_t count)
{
    for (int32_t c = 0; c < count; ++c) {
        if (!cards[c].CardValid)
            return c;
    }
    return -1;
}

std::string CardNotOpenedReason(int32_t card)
{
    if (card >= 0 && card < MaxCards) {
        LibraryReasons& r = Reasons();
        const std::lock_guard<std::mutex> hold(r.Lock);
        if (!r.Why[card].empty())
            return r.Why[card];
    }
    const std::string name = CardCommandMutexName(card);
    platform::NamedMutex lock(name);
    switch (lock.Lock(0)) {
    case platform::WaitResult::Timeout:
        return LockHeldReasons[1];
    case platform::WaitResult::Failed:
        return std::string(LockRefusedReasons[1]) + ": " + platform::LockRefusal(name);
    case platform::WaitResult::Obtained:
        break;
    }
    lock.Unlock();
    // Free now: it did not answer as a card, or was held only until just now.
    return "the driver library's log says why";
}

NotOpenedCause CauseOfNotOpened(const std::string& reason)
{
    if (StartsWithAny(reason, LockHeldReasons))
        return NotOpenedCause::HeldByAnotherProgram;
    if (StartsWithAny(reason, LockRefusedReasons))
        return NotOpenedCause::LockRefused;
    // Whatever the library found on the board (a BUSY that stays set, a page without its
    // signature, no PCI access): to the operator the card does not answer.
    return NotOpenedCause::NoAnswer;
}

void StepLedFlash(const LedExports& api, int32_t card, int32_t& flashCount)
{
    const int32_t n = flashCount;
    if (n <= LedBlinkSteps) {
        Call((n & 1) != 0 ? api.On : api.Off, card);
        flashCount = n + 1;
    } else if (n != LedIdle) {
        Call(api.Normal, card);
        flashCount = LedIdle;
    }
}

}  // namespace cardscan
