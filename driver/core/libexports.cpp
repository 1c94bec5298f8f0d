/*
 * Implements the library's exported calls as thin checks in front of the card and downconverter
 * objects held in the process-wide tables. A card export finds its object through
 * IsValidCardRadio, refuses null output pointers, turns a caller's bool into 0 or 1 and forwards
 * to the qm48class method, whose result it returns. The downconverter exports delete, create and
 * reconnect the serial objects in Qm48CObjects, waiting the LibraryTimes pauses between steps and
 * writing the port file after each change. The first successful board-info call also brings the
 * downconverters up.
 */
#include "driver/core/libexports.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "driver/core/libattach.h"
#include "driver/core/libglobals.h"
#include "driver/core/qm48c232cardclass.h"
#include "driver/core/qm48cbringup.h"
#include "driver/core/qm48class.h"
#include "driver/core/qm48cportconfig.h"

// Flag reads, and NormaliseFlags writes, exactly one byte per flag, which holds only while bool is
// one byte.
static_assert(sizeof(bool) == 1, "the exports' results and bool arguments are one byte");

namespace {

// A caller across the C boundary may pass any non-zero byte as true; the library keeps, and so
// hands back, only 0 and 1. Copied as a byte: the compiler takes a bool to be 0 or 1 already.
bool Flag(bool b)
{
    unsigned char byte;
    // memcpy reads the stored byte whatever it is, so a caller's 0x02 comes back as plain true.
    std::memcpy(&byte, &b, 1);
    return byte != 0;
}

// The same for the flags of a caller's setup record, in place (the record goes back to the caller).
void NormaliseFlags(RadioSetupRecord& r)
{
    // The byte offsets of the record's eleven bool fields; each byte is then rewritten as 0 or 1,
    // so 0xFF becomes 1 and 0 stays 0.
    static constexpr size_t Offsets[] = {
        offsetof(RadioSetupRecord, IntRef),           offsetof(RadioSetupRecord, LimitedOutputMode),
        offsetof(RadioSetupRecord, AgcFreezeEnabled), offsetof(RadioSetupRecord, AgcZeroEnabled),
        offsetof(RadioSetupRecord, AmOutputInverted), offsetof(RadioSetupRecord, ExtDiscretePin4),
        offsetof(RadioSetupRecord, UserAgcSlopeMode), offsetof(RadioSetupRecord, ManGainControl),
        offsetof(RadioSetupRecord, DeltaRssiMode),    offsetof(RadioSetupRecord, BiPhaseCode),
        offsetof(RadioSetupRecord, AutoInvertSpectrallyInvertedRF)};
    auto* bytes = reinterpret_cast<unsigned char*>(&r);
    for (const size_t at : Offsets)
        bytes[at] = bytes[at] != 0 ? 1 : 0;
}

void SleepMs(uint32_t ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The card object behind a valid (card, radio), else null: every card export's check.
qm48class* Card(int32_t card, int32_t radio)
{
    // The radio is checked as well as the card, so an out-of-range radio yields null and the
    // export returns false.
    return IsValidCardRadio(card, radio) ? CardObjects[card] : nullptr;
}

// Card-level exports check radio 0.
qm48class* Card(int32_t card) { return Card(card, 0); }

// Checks the slot index only: the slot may still be empty.
bool ValidQm48CIndex(int32_t k) { return k >= 0 && k < MaxQm48C; }

qm48c232cardclass* Qm48C(int32_t k) { return ValidQm48CIndex(k) ? Qm48CObjects[k] : nullptr; }

// The caller passes a valid index. The link is killed before the object is deleted, and the slot
// is nulled so later lookups find no downconverter.
void DeleteQm48C(int32_t k)
{
    qm48c232cardclass*& slot = Qm48CObjects[k];
    if (slot == nullptr)
        return;
    slot->KillComm();
    delete slot;
    slot = nullptr;
}

}  // namespace

namespace qm48lib {

// ---------------------------------------------------------------- counts and board data

int32_t Qm48ApiCountCards() { return CardObjectCount; }

int32_t Qm48ApiCountActualPciCards() { return ActualPciCardCount; }

bool Qm48ApiGetSimulateMode(bool* simulated)
{
    // Without a pointer nothing is written; otherwise the result is the mode itself, so false also
    // means not simulated.
    if (simulated == nullptr)
        return false;
    *simulated = SimulationMode;
    return SimulationMode;
}

bool Qm48ApiGetBoardInfo(int32_t card, int32_t radio, int32_t* model, int32_t* numRadios, int32_t* extRefInMHz,
                         int32_t* rfIfPortConfig, RadioCapabilityRecord* cap)
{
    qm48class* object = Card(card, radio);
    if (object == nullptr || model == nullptr || numRadios == nullptr || extRefInMHz == nullptr ||
        rfIfPortConfig == nullptr || cap == nullptr)
        return false;
    const CardRecord& record = object->Card;
    *model = record.Model;
    *numRadios = record.NumRadios;
    *extRefInMHz = record.ExtRefInMHz;
    *rfIfPortConfig = record.RfIfPortConfig;
    // The whole capability record of the asked radio is copied; the radio was checked against the
    // card's count, so the index is in range.
    std::memcpy(cap, &record.Capability[radio], sizeof(RadioCapabilityRecord));
    // The downconverters are contacted only now, by the first successful call of the load (the
    // programs' card scan), never at load time.
    if (!Qm48CBroughtUp) {
        // Reached only after all the checks passed; the flag is set after the bring-up, so later
        // calls skip it.
        BringUpQm48Cs();
        Qm48CBroughtUp = true;
    }
    return true;
}

bool Qm48ApiGetAgcDspSerFlashMod(int32_t card, int32_t* dspMonthDay, int32_t* dspYear, int32_t* serialHigh,
                                 int32_t* serialLow, bool* hasDspFlash)
{
    // A card-level call: only the card is checked, through its radio 0.
    qm48class* object = Card(card);
    if (object == nullptr || dspMonthDay == nullptr || dspYear == nullptr || serialHigh == nullptr ||
        serialLow == nullptr || hasDspFlash == nullptr)
        return false;
    const CardRecord& record = object->Card;
    *dspMonthDay = record.DspMonthDay;
    *dspYear = record.DspYear;
    *serialHigh = record.SerialHigh;
    *serialLow = record.SerialLow;
    *hasDspFlash = record.HasDspFlash;
    return true;
}

bool Qm48ApiGetBoardHasUserAgcMod(int32_t card, bool* out)
{
    qm48class* object = Card(card);
    if (object == nullptr || out == nullptr)
        return false;
    *out = object->Card.HasUserAgcMod;
    return true;
}

bool Qm48ApiGetBoardCanDoQm48C(int32_t card, bool* out)
{
    qm48class* object = Card(card);
    if (object == nullptr || out == nullptr)
        return false;
    *out = object->Card.CanDoQm48C;
    return true;
}

bool Qm48ApiGetBoardHasAgcZeroMod(int32_t card, bool* out)
{
    if (out == nullptr)
        return false;
    *out = false;  // written before the check: callers read it whatever the result
    qm48class* object = Card(card);
    if (object == nullptr)
        return false;
    *out = object->Card.HasAgcZeroMod;
    return true;
}

// ---------------------------------------------------------------- downconverters

bool Qm48ApiSetNumQm48C(int32_t n)
{
    // Without a first card that can control a downconverter, the count is reset to 0 and nothing
    // else changes.
    if (CardObjectCount == 0 || CardObjects[0] == nullptr || !CardObjects[0]->Card.CanDoQm48C) {
        Qm48CCount = 0;
        return false;
    }
    // Every slot is emptied, not only those above the new count, so each downconverter is
    // connected anew.
    for (int32_t k = 0; k < MaxQm48C; ++k)
        DeleteQm48C(k);
    // A count outside 0..MaxQm48C is clamped: -3 gives none.
    Qm48CCount = std::clamp<int32_t>(n, 0, MaxQm48C);
    // The wait follows the kills and comes before any new connection is opened.
    SleepMs(LibraryTimes.Qm48CReplaceWaitMs);
    for (int32_t k = 0; k < Qm48CCount; ++k)
        BringUpQm48C(k, false);  // tuning block unchanged: RequestedMhz is not chosen again
    // The port file is written once the new links are made.
    SavePortConfiguration();
    return true;
}

bool Qm48ApiKillComQm48C(int32_t k)
{
    // Refused for a bad index or an empty slot.
    if (Qm48C(k) == nullptr)
        return false;
    DeleteQm48C(k);
    SleepMs(LibraryTimes.Qm48CReplaceWaitMs);
    SavePortConfiguration();
    return true;
}

bool Qm48ApiInitComQm48C(int32_t k, int32_t portIndex, int32_t baud)
{
    // A port outside COM1..COM32 is refused before anything changes (it would be stored in the
    // port file and never open).
    if (!ValidQm48CIndex(k) || portIndex < 0 || portIndex >= Qm48CMaxPorts)
        return false;
    Qm48CRecord& record = Qm48CRecords[k];
    // Marked before the port and baud are compared, whichever branch follows.
    MarkQm48CPortChosen(k);
    // Same port and baud: the file is saved and a good link is kept; otherwise the code goes on
    // and reconnects with those same settings.
    if (baud == record.PortConfig.UserDefBaudRate && portIndex == record.PortConfig.PortNum) {
        SavePortConfiguration();
        // Only a link that a ping confirmed is kept as it is; a bad one is connected anew.
        if (Qm48CObjects[k] != nullptr && Qm48CObjects[k]->CommGood())
            return true;
    }
    // An old object is killed, given the settle time, then deleted before its replacement opens
    // the port.
    if (Qm48CObjects[k] != nullptr) {
        Qm48CObjects[k]->KillComm();
        SleepMs(LibraryTimes.Qm48CSettleMs);
        delete Qm48CObjects[k];
        Qm48CObjects[k] = nullptr;
    }
    record.PortConfig.PortNum = portIndex;
    record.PortConfig.UserDefBaudRate = baud;
    // The object keeps a pointer to the global record, which outlives it.
    auto* object = new qm48c232cardclass(k, &record);
    Qm48CObjects[k] = object;
    object->InitComm();
    SleepMs(LibraryTimes.Qm48CSettleMs);
    // Whatever the connection gave: the requests then fail and the result is false.
    object->DoAfterConstructor();
    // The device's configuration is read into the record first, then the stored tuning and that
    // configuration are sent back as one setup.
    object->Get48CConfiguration(record.Configuration);
    object->SendComplete48CSetup(record.Tuning, record.Configuration);
    LogQm48CConfiguration(k, record.Configuration);
    SavePortConfiguration();
    // The result is the link's state after all the requests, so a failed connection shows as false
    // while the object stays in its slot.
    return object->CommGood();
}

bool Qm48ApiHasGoodComQm48C(int32_t k)
{
    qm48c232cardclass* object = Qm48C(k);
    if (object == nullptr)
        return false;
    // The ping goes to the device on each call; the port file is saved whatever it returns.
    const bool ok = object->PingDevice();
    SavePortConfiguration();
    return ok;
}

bool Qm48ApiRadioHasAnQm48C(int32_t card, int32_t radio, int32_t* k)
{
    if (k == nullptr)
        return false;
    // An invalid card or radio leaves -1 in k; otherwise RadioQm48cIndex fills it and gives the
    // result.
    if (Card(card, radio) == nullptr) {
        *k = -1;
        return false;
    }
    return RadioQm48cIndex(card, radio, *k);
}

bool Qm48ApiGetQm48cStatusData(int32_t k, bool* lock, bool* bit1, bool* downConvert, bool* commOk)
{
    qm48c232cardclass* object = Qm48C(k);
    if (object == nullptr || lock == nullptr || bit1 == nullptr || downConvert == nullptr || commOk == nullptr)
        return false;
    // A zeroed scratch buffer for the reply; only the decoded flags leave the call.
    uint8_t reply[Qm48CReplyBufferSize] = {};
    const bool ok = object->ReadStatusMsg(reply, *lock, *bit1, *downConvert);
    *commOk = ok && object->CommGood();
    return ok;
}

bool Qm48ApiGetQm48cBandEdges(int32_t k, int32_t* n, Qm48CBandEdge* edges)
{
    if (n == nullptr)
        return false;
    *n = 0;
    if (edges == nullptr || Qm48C(k) == nullptr)
        return false;
    // The edges come from the stored configuration, not from a new request to the device.
    return GetQm48CBandEdges(Qm48CRecords[k].Configuration, *n, edges);
}

bool Qm48ApiFlashQm48cLed(int32_t k)
{
    qm48c232cardclass* object = Qm48C(k);
    if (object == nullptr)
        return false;
    uint8_t reply[Qm48CReplyBufferSize] = {};
    return object->ReadBlinkMode(reply);  // the request's own result, not its inverse
}

// ---------------------------------------------------------------- status reads

bool Qm48ApiGetIntRef(int32_t card, int32_t radio, bool* intRef)
{
    qm48class* object = Card(card, radio);
    // The status reads share one form: the && chain calls the card method only once the object and
    // every output pointer are present, and returns its result.
    return object != nullptr && intRef != nullptr && object->GetInternalRefStatus(radio, *intRef);
}

bool Qm48ApiGetStrength(int32_t card, int32_t radio, uint16_t* rssiRaw, double* rssiDbm)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && rssiRaw != nullptr && rssiDbm != nullptr &&
           object->GetStrength(radio, *rssiRaw, *rssiDbm);
}

bool Qm48ApiGetAmIndexValue(int32_t card, int32_t radio, double* amIndex)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && amIndex != nullptr && object->GetAmIndexValue(radio, *amIndex);
}

bool Qm48ApiGetPllLock(int32_t card, int32_t radio, bool* refLock, bool* lo1Lock, bool* lo2Lock)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && refLock != nullptr && lo1Lock != nullptr && lo2Lock != nullptr &&
           object->GetPllLock(radio, *refLock, *lo1Lock, *lo2Lock);
}

bool Qm48ApiGetAmFrequency(int32_t card, int32_t radio, int32_t* amFreqHz)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && amFreqHz != nullptr && object->GetAmFrequency(radio, *amFreqHz);
}

bool Qm48ApiGetRfInputProtectMode(int32_t card, int32_t radio, bool* protect)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && protect != nullptr && object->GetRfInputProtectMode(radio, *protect);
}

bool Qm48ApiGetRfBand(int32_t card, int32_t radio, double freqMhz, int32_t* band)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && band != nullptr && object->GetBandForFreq(radio, freqMhz, *band);
}

bool Qm48ApiGetAgcSlopeSelected(int32_t card, int32_t radio, int32_t* slope)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && slope != nullptr && object->GetAgcSlopeSelected(radio, *slope);
}

bool Qm48ApiGetAuxConfigSwitch(int32_t card, int32_t radio, int32_t* bits)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && bits != nullptr && object->GetAuxConfigSwitch(radio, *bits);
}

bool Qm48ApiGetAgcFreezeSetting(int32_t card, int32_t radio, bool* freeze)
{
    qm48class* object = Card(card, radio);
    if (object == nullptr || freeze == nullptr)
        return false;
    *freeze = object->GetAgcFreezeSetting(radio);
    return true;
}

bool Qm48ApiGetAgcZeroSetting(int32_t card, int32_t radio, bool* zero)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && zero != nullptr && object->GetAgcZeroSetting(radio, *zero);
}

// ---------------------------------------------------------------- settings

bool Qm48ApiSetupQm48(int32_t card, int32_t radio, RadioSetupRecord* setup)
{
    qm48class* object = Card(card, radio);
    if (object == nullptr || setup == nullptr)
        return false;
    // Done on the caller's record before SetEverything reads it, so the caller also gets its flags
    // back as 0 or 1.
    NormaliseFlags(*setup);
    // SetEverything works on the caller's record: its corrections reach the caller.
    return object->SetEverything(radio, *setup);
}

bool Qm48ApiSetInternalReference(int32_t card, int32_t radio, bool on)
{
    qm48class* object = Card(card, radio);
    // Each switch setter passes its bool through Flag, so the card object sees only 0 or 1.
    return object != nullptr && object->SetInternalReference(radio, Flag(on));
}

bool Qm48ApiSetLimitedOutputMode(int32_t card, int32_t radio, bool on)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && object->SetLimitedOutputMode(radio, Flag(on));
}

bool Qm48ApiSetAgcFreezeEnable(int32_t card, int32_t radio, bool on)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && object->SetAgcFreezeEnable(radio, Flag(on));
}

bool Qm48ApiSetAgcZeroEnable(int32_t card, int32_t radio, bool on)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && object->SetAgcZeroEnable(radio, Flag(on));
}

bool Qm48ApiSetAgcSlope(int32_t card, int32_t radio, int32_t slope)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && object->SetAgcSlopeSelected(radio, slope);
}

bool Qm48ApiSetUserAgcSlopeMode(int32_t card, int32_t radio, bool on)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && object->SetUserAgcSlopeMode(radio, Flag(on));
}

bool Qm48ApiSetUserAgcSlopeValues(int32_t card, int32_t radio, UserAgcSlopeInfo values)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && object->SetUserAgcSlopeValues(radio, values);
}

bool Qm48ApiSetDigitalAgcMode(int32_t card, int32_t radio, int32_t mode)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && object->SetDigitalAgcMode(radio, mode);
}

bool Qm48ApiSetAmOutputInverted(int32_t card, int32_t radio, bool on)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && object->SetAmOutputInverted(radio, Flag(on));
}

bool Qm48ApiSetExtDiscretePin4(int32_t card, int32_t radio, bool on)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && object->SetExtDiscretePin4(radio, Flag(on));
}

bool Qm48ApiSetupAmLoPassFilter(int32_t card, int32_t radio, int32_t index)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && object->SetAmLoPassFilter(radio, index);
}

bool Qm48ApiSetupQm48Freq(int32_t card, int32_t radio, double freqMhz)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && object->SetFreq(radio, freqMhz);
}

bool Qm48ApiSetupQm48ExtRefFreq(int32_t card, int32_t radio, double freqMhz)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && object->SetExtRefFreq(radio, freqMhz);
}

bool Qm48ApiSetupQm48Bw(int32_t card, int32_t radio, int32_t index)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && object->SetIfBw(radio, index);
}

bool Qm48ApiSetupQm48Tc(int32_t card, int32_t radio, int32_t index)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && object->SetTc(radio, index);
}

bool Qm48ApiSetCustomTc(int32_t card, int32_t radio, int32_t slot, double value)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && object->SetCustTcValue(radio, slot, value);
}

bool Qm48ApiBumpQm48AmGainPot(int32_t card, int32_t radio, int32_t delta)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && object->BumpAmOutputLevelPot(radio, delta);
}

bool Qm48ApiSetAmGainPotBoardDefault(int32_t card, int32_t radio)
{
    qm48class* object = Card(card, radio);
    return object != nullptr && object->SetTheAMGainDigipotBoardDefaultValue(radio);
}

bool Qm48ApiSetupQm48Digipot(int32_t card, int32_t radio, int32_t value)
{
    qm48class* object = Card(card, radio);
    // Bounded before the narrowing: -1 must not become 255.
    return object != nullptr && object->SetDigipotValue(radio, 1, static_cast<uint8_t>(std::clamp(value, 0, 99)));
}

bool Qm48ApiBumpQm48Digipot(int32_t card, int32_t radio, bool up)
{
    qm48class* object = Card(card, radio);
    // Steps the same pot 1, upward when up is true.
    return object != nullptr && object->BumpTheDigipot(radio, 1, Flag(up));
}

bool Qm48ApiCheckValidFreqToBand(int32_t card, int32_t radio, double* freqMhz, int32_t* band)
{
    qm48class* object = Card(card, radio);
    if (object == nullptr || freqMhz == nullptr || band == nullptr)
        return false;
    // No band for the frequency: false, with the frequency left as given.
    if (!object->GetBandForFreq(radio, *freqMhz, *band))
        return false;
    // When CheckValidFreqForCard refuses it, the caller's frequency is replaced by the radio's
    // MinFreqMhz and false comes back, while band keeps what the lookup found.
    if (!object->CheckValidFreqForCard(radio, *freqMhz)) {
        *freqMhz = object->Card.Capability[radio].MinFreqMhz;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- LEDs and DSP flash

bool Qm48ApiFlashCardDspFile(int32_t card, const char* path)
{
    qm48class* object = Card(card);
    if (object == nullptr || path == nullptr)
        return false;
    // Logged before and after the flash with the card number from 1 in the text and the index as
    // the log code.
    LogInfo("Calling to flash the DSP for card " + FormatFixed(2, 0, card + 1), card, false);
    const bool done = object->FlashCardDspFile(path);
    LogInfo("  Finished flashing the DSP.  Result was " + YesNoText(done), card, false);
    return done;
}

bool Qm48ApiSetCardLedsOn(int32_t card)
{
    qm48class* object = Card(card);
    if (object == nullptr)
        return false;
    // The LED calls give no result, so each LED export is true whenever the card is valid.
    object->SetCardLedsOn();
    return true;
}

bool Qm48ApiSetCardLedsOff(int32_t card)
{
    qm48class* object = Card(card);
    if (object == nullptr)
        return false;
    object->SetCardLedsOff();
    return true;
}

bool Qm48ApiSetCardLedsNormal(int32_t card)
{
    qm48class* object = Card(card);
    if (object == nullptr)
        return false;
    object->SetCardLedsNormal();
    return true;
}

}  // namespace qm48lib
