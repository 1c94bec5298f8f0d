// Radio operations: start-up, the whole setup, every single setting, digipots, LEDs and the
// status reads. Each changes the card under the command lock and only then records the value in
// the library's copy (Card.Setup / Card.Status), so the copy always says what the card holds: a
// refused lock or a write BUSY kept from the card leaves both as they were (result false).
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "driver/core/cardtiming.h"
#include "driver/core/libglobals.h"
#include "driver/core/qm48class.h"
#include "receiver/wholesetup.h"

namespace {

// A digipot's positions run from 0 to this.
constexpr int32_t DigipotMaxPosition = 99;

// Returns 0 when n is zero or negative, which also keeps the modulo from dividing by zero;
// otherwise a value from 0 to n - 1, so RandomBelow(25) gives 0..24. Only the simulated readings
// below use it.
int32_t RandomBelow(int32_t n) { return n <= 0 ? 0 : std::rand() % n; }

// Clamps first and then truncates toward zero, so ClampTrunc(0, 7, 7.9) gives 7 and ClampTrunc(0,
// 7, -3) gives 0.
int32_t ClampTrunc(double lo, double hi, double v) { return static_cast<int32_t>(ClampValue(lo, hi, v)); }

std::string Step(const char* name) { return std::string("At ") + name + " -------"; }

}  // namespace

// --- start-up and the whole setup ----------------------------------------------------------------

void qm48class::StartupQm48()
{
    // StartupQm48 lights the card's LEDs and then brings each counted radio to a known AGC state
    // before it pushes that radio's whole setup.
    LogDebugStep(Step("StartupQm48"), 0);
    SetCardLedsNormal();
    // The open counts radios from 0 and stops at the first absent one, so the first NumRadios
    // radios are exactly the present ones; the RadiosPerCard bound keeps the index inside the
    // arrays.
    for (int32_t radio = 0; radio < Card.NumRadios && radio < RadiosPerCard; ++radio) {
        RadioSetupRecord& own = Card.Setup[radio];
        own.AgcFreezeEnabled = false;
        if (const CommandHold hold(*this, CommandHold::Wait::Load); hold)
            WriteAgcFreezeBit(radio, false);
        LogInfo("At startup, AGC Freeze Set to " + YesNoText(own.AgcFreezeEnabled), radio, false);
        // Starts false, so when the hold is refused the copy records AGC zero as off.
        bool zero = false;
        if (const CommandHold hold(*this, CommandHold::Wait::Load); hold)
            zero = ReadAgcZeroBit(radio);
        own.AgcZeroEnabled = zero;
        LogInfo("At startup, AGC Zero is " + YesNoText(own.AgcZeroEnabled), radio, false);
        // Zero and freeze are kept exclusive: zero found on forces freeze off in the copy before
        // SetEverything applies it.
        if (own.AgcZeroEnabled)
            own.AgcFreezeEnabled = false;
        // The record passed here is the library's own copy, so the hand-back in SetEverything is
        // skipped for start-up.
        SetEverything(radio, own);
    }
}

// SetEverything pushes every setting in a fixed order. Each setter takes its own hold and updates
// Card.Setup only when the card took the value.
bool qm48class::SetEverything(int32_t radio, RadioSetupRecord& r)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("SetEverything"), radio);
    // Snapshot of the BUSY skip count. If it has changed by the end, some write during this call
    // was kept from the card.
    const int32_t skips = BusySkips.load();
    SetupSettings refused;   // what the radio did not take goes back to the caller as the card has it
    // Collects each setting whose setter returned false, whether from a refused lock, a refused
    // write or a range check.
    const auto take = [&refused](SetupSetting s, bool taken) {
        if (!taken)
            refused.Add(s);
    };
    take(SetupSetting::LimitedOutputMode, SetLimitedOutputMode(radio, r.LimitedOutputMode));
    // Freeze on turns zero off in the caller's record and on the card, so the two are never asked
    // for together.
    if (r.AgcFreezeEnabled) {
        r.AgcZeroEnabled = false;
        take(SetupSetting::AgcZero, SetAgcZeroEnable(radio, false));
    }
    LogInfo("Agc User Slope Mode is " + YesNoText(r.UserAgcSlopeMode), radio, false);
    take(SetupSetting::UserAgcSlopeMode, SetUserAgcSlopeMode(radio, r.UserAgcSlopeMode));
    // Only one slope call is made: the user values when user slope mode is on, otherwise the
    // selected slope range.
    if (r.UserAgcSlopeMode)
        take(SetupSetting::UserAgcSlopeValues, SetUserAgcSlopeValues(radio, r.UserAgcSlopeInfo));
    else
        take(SetupSetting::AgcSlope, SetAgcSlopeSelected(radio, r.AgcOutputSlopeSelected));
    take(SetupSetting::DigitalAgcMode, SetDigitalAgcMode(radio, r.DigitalAgcMode));
    take(SetupSetting::Tc, SetTc(radio, r.TcSelected));
    take(SetupSetting::IfBw, SetIfBw(radio, r.IfBwFilterSelected));
    // Kept apart from take() because the return value depends on the frequency alone.
    const bool tuned = SetFreq(radio, r.FreqMhz);
    take(SetupSetting::Freq, tuned);
    take(SetupSetting::ExtRefFreq, SetExtRefFreq(radio, r.ExtRefFreqMhz));
    take(SetupSetting::AmOutputInverted, SetAmOutputInverted(radio, r.AmOutputInverted));
    take(SetupSetting::AmLoPassFilter, SetAmLoPassFilter(radio, r.AmLoPassFilterSelected));
    take(SetupSetting::ExtDiscretePin4, SetExtDiscretePin4(radio, r.ExtDiscretePin4));
    // With manual gain the operator's value goes to pot 1. Otherwise the board default is written
    // under a plain hold, and that write's result is not collected.
    if (r.ManGainControl) {
        take(SetupSetting::Digipot, SetDigipotValue(radio, 1, r.DigipotValue));
    } else if (const CommandHold hold(*this); hold) {
        WriteDigipotDefaultValue(radio);
    }
    // The hand-back runs only when the caller passed a record other than Card.Setup[radio]. When
    // it is the copy itself, the setters have already kept it current.
    if (&r != &Card.Setup[radio] && !refused.Empty()) {
        // The settings the radio took keep the caller's own form (a C-band frequency, the
        // operator's pot value); the refused ones come back as the card holds them.
        RadioSetupRecord held = Card.Setup[radio];
        held.FreqMhz = TunedFreqAsAsked(radio);
        // The copy keeps the pot's position, the caller the operator's value.
        held.DigipotValue = static_cast<uint8_t>(DigipotMaxPosition - Card.Setup[radio].DigipotValue);
        HandBackSettings(refused, held, r);
    }
    // The caller learns whether the radio took the frequency (a range error is otherwise lost),
    // and whether BUSY kept any of the settings from the card.
    return tuned && BusySkips.load() == skips;
}

// --- single settings -------------------------------------------------------------------------------

bool qm48class::SetInternalReference(int32_t radio, bool on)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("SetInternalReference"), radio);
    // The hold lives only for this if statement. A refused hold or a refused write returns false
    // with the copy unchanged. After success the result is CardValid, so a card marked invalid
    // reports false even when the bit was written.
    if (const CommandHold hold(*this); !hold || !WriteIntRefBit(radio, on))
        return false;
    Card.Setup[radio].IntRef = on;
    return Card.CardValid;
}

// Same pattern as SetInternalReference: the bit goes to the card first, and the copy changes only
// once it is written.
bool qm48class::SetLimitedOutputMode(int32_t radio, bool on)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("SetLimitedOutputMode"), radio);
    if (const CommandHold hold(*this); !hold || !WriteLimitedOutputBit(radio, on))
        return false;
    Card.Setup[radio].LimitedOutputMode = on;
    return Card.CardValid;
}

// Same pattern: the card is written first, and the copy records the inversion only after the write
// succeeds.
bool qm48class::SetAmOutputInverted(int32_t radio, bool on)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("SetAmOutputInverted"), radio);
    if (const CommandHold hold(*this); !hold || !WriteAmInvertBit(radio, on))
        return false;
    Card.Setup[radio].AmOutputInverted = on;
    return Card.CardValid;
}

// Same pattern, for the pin 4 discrete output bit.
bool qm48class::SetExtDiscretePin4(int32_t radio, bool on)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("SetExtDiscretePin4"), radio);
    if (const CommandHold hold(*this); !hold || !WritePin4Bit(radio, on))
        return false;
    Card.Setup[radio].ExtDiscretePin4 = on;
    return Card.CardValid;
}

// The mode is passed to the card unchecked; whatever range check exists happens inside the mode
// command.
bool qm48class::SetDigitalAgcMode(int32_t radio, int32_t mode)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("SetDigitalAgcMode"), radio);
    if (const CommandHold hold(*this); !hold || !SetModeCmdToSetDigitalAgcMode(radio, mode))
        return false;
    Card.Setup[radio].DigitalAgcMode = mode;
    return Card.CardValid;
}

bool qm48class::SetTc(int32_t radio, int32_t tc)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("SetTc"), radio);
    // There are eight slots, 0..7. An out-of-range choice is pulled to the nearest end (9 becomes
    // 7, -1 becomes 0), and the clamped value is the one recorded.
    const int32_t v = ClampTrunc(0, 7, tc);
    if (const CommandHold hold(*this); !hold || !WriteTcBits(radio, v))
        return false;
    Card.Setup[radio].TcSelected = v;
    return Card.CardValid;
}

bool qm48class::SetIfBw(int32_t radio, int32_t bw)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("SetIfBw"), radio);
    // Clamped to 0..7 in the same way as SetTc; the copy keeps the clamped index.
    const int32_t v = ClampTrunc(0, 7, bw);
    if (const CommandHold hold(*this); !hold || !WriteIfBwBits(radio, v))
        return false;
    Card.Setup[radio].IfBwFilterSelected = v;
    return Card.CardValid;
}

bool qm48class::SetAmLoPassFilter(int32_t radio, int32_t lpf)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("SetAmLoPassFilter"), radio);
    // There are thirty-two filter choices, 0..31; the clamped index is what the card and the copy
    // both get.
    const int32_t v = ClampTrunc(0, 31, lpf);
    if (const CommandHold hold(*this); !hold || !WriteAmLpfBits(radio, v))
        return false;
    Card.Setup[radio].AmLoPassFilterSelected = v;
    return Card.CardValid;
}

bool qm48class::SetCustTcValue(int32_t radio, int32_t slot, double microseconds)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("SetCustTcValue"), radio);
    // The slot is clamped to 0..2. The time is clamped to 100..6,553,500 µs and sent in
    // milliseconds, so 0.1 ms up to 6553.5 ms. Those same milliseconds go into the chosen slot of
    // the copy.
    const int32_t s = ClampTrunc(0, 2, slot);
    const double us = ClampValue(100.0, 6553500.0, microseconds);
    const double ms = us * 0.001;
    if (const CommandHold hold(*this); !hold || !SetModeCmdToSetCustomTc(radio, s, ms))
        return false;
    // The record is packed: the slot is written by value.
    RadioSetupRecord& own = Card.Setup[radio];
    (s == 0 ? own.CustomTcSetting_0 : s == 1 ? own.CustomTcSetting_1 : own.CustomTcSetting_2) = ms;
    return Card.CardValid;
}

bool qm48class::SetAgcFreezeEnable(int32_t radio, bool on)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("SetAgcFreezeEnable"), radio);
    RadioSetupRecord& own = Card.Setup[radio];
    // The hold is taken even in simulation, where no bit is written and only the copy changes.
    const CommandHold hold(*this);
    if (!hold)
        return false;
    // Turning freeze on while zero is on clears zero first. Without the AGC zero mod no zero bit
    // is written, but the copy's zero is still cleared.
    if (on && own.AgcZeroEnabled) {
        if (Card.HasAgcZeroMod) {
            LogInfoStr("Setting AGC Freeze to true so must turn AGC Zero off", radio, false);
            if (!SimulationMode && !WriteAgcZeroBit(radio, false))
                return false;   // zero stays on, so freeze is not turned on beside it
        }
        own.AgcZeroEnabled = false;
    }
    // A refused freeze write after zero went off: zero is off on the card, and so in the copy.
    if (!SimulationMode && !WriteAgcFreezeBit(radio, on))
        return false;
    own.AgcFreezeEnabled = on;
    return Card.CardValid;
}

bool qm48class::SetAgcZeroEnable(int32_t radio, bool on)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("SetAgcZeroEnable"), radio);
    // Without the mod nothing is written and the copy stays as it was. In simulation the copy
    // alone changes and the result is always true, with no hold taken.
    if (!Card.HasAgcZeroMod) {
        LogError("Cannot SetAgcZeroEnable, DSP Version too old", 1, false);
        return false;
    }
    LogInfo("Setting AGC Zero to " + YesNoText(on), radio, false);
    RadioSetupRecord& own = Card.Setup[radio];
    if (SimulationMode) {
        own.AgcZeroEnabled = on;
        return true;
    }
    const CommandHold hold(*this);
    if (!hold)
        return false;
    // Freeze is turned off on the card before zero goes on. If that write is refused, both bits
    // stay as they were in the card and in the copy.
    if (on && own.AgcFreezeEnabled) {
        if (!WriteAgcFreezeBit(radio, false))
            return false;
        own.AgcFreezeEnabled = false;
        LogInfoStr("Setting AGC Zero to true so must turn AGC Freeze off", radio, false);
    }
    if (!WriteAgcZeroBit(radio, on))
        return false;
    own.AgcZeroEnabled = on;
    return Card.CardValid;
}

bool qm48class::SetAgcSlopeSelected(int32_t radio, int32_t slope)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("SetAgcSlopeSelected"), radio);
    RadioSetupRecord& own = Card.Setup[radio];
    // In user slope mode the slope is only stored and the result is false. Turning user slope mode
    // off later sends it (see SetUserAgcSlopeMode).
    if (own.UserAgcSlopeMode) {
        // Kept for when the user slope mode is turned off again, which applies it.
        own.AgcOutputSlopeSelected = slope;
        LogError("Cannot SetAgcSlopeSelected, still in UserAgcSlopeMode", 1, false);
        return false;
    }
    LogInfo("AGC Slope Selection is " + FormatFixed(9, 0, slope), radio, false);
    if (const CommandHold hold(*this); !hold || !SetModeCmdToSetAgcOutputSlopeRange(radio, slope))
        return false;
    own.AgcOutputSlopeSelected = slope;
    return Card.CardValid;
}

bool qm48class::SetUserAgcSlopeMode(int32_t radio, bool on)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("SetUserAgcSlopeMode"), radio);
    RadioSetupRecord& own = Card.Setup[radio];
    // Without the mod the copy's mode is forced off and nothing is written.
    if (!Card.HasUserAgcMod) {
        own.UserAgcSlopeMode = false;
        return false;
    }
    {
        // This block scopes the hold so it is released before the follow-up slope call, which
        // takes its own.
        const CommandHold hold(*this);
        if (!hold || !WriteUserSlopeModeBit(radio, on))
            return false;
    }
    own.UserAgcSlopeMode = on;
    // The slope that goes with the mode: its refusals leave the mode's result alone, a write
    // that BUSY kept from the card does not.
    const int32_t skips = BusySkips.load();
    if (on) {
        // The values are passed as a local copy rather than as the packed field. The call clamps
        // that copy and stores what it sent.
        UserAgcSlopeInfo values = own.UserAgcSlopeInfo;
        SetUserAgcSlopeValues(radio, values);
    } else {
        // Mode off sends the slope range that was stored while user mode was on.
        SetAgcSlopeSelected(radio, own.AgcOutputSlopeSelected);
    }
    return BusySkips.load() == skips && Card.CardValid;
}

bool qm48class::SetUserAgcSlopeValues(int32_t radio, UserAgcSlopeInfo& info)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("SetUserAgcSlopeValues"), radio);
    // Clamping: dBm to -110..10, truncated to whole dB, and volts to -4..4. These limits are
    // applied to the caller's record itself.
    info.MaxDbm = ClampTrunc(-110, 10, info.MaxDbm);
    info.MinDbm = ClampTrunc(-110, 10, info.MinDbm);
    info.MaxVolts = ClampValue(-4.0, 4.0, info.MaxVolts);
    info.MinVolts = ClampValue(-4.0, 4.0, info.MinVolts);
    // Reversed dBm limits are swapped, so Max -20 with Min 5 becomes Max 5 with Min -20. The volts
    // are never swapped.
    if (info.MaxDbm < info.MinDbm) {
        // Packed record: no references to its fields (std::swap would take two).
        const int32_t max = info.MinDbm;
        info.MinDbm = info.MaxDbm;
        info.MaxDbm = max;
    }
    LogInfo("Setting User AGC Slope Values for card " + FormatFixed(2, 0, Card.CardIndex + 1) + "\r\n" +
                "  Max dB " + FormatFixed(9, 2, info.MaxDbm) + "\r\n" + "  Min dB " + FormatFixed(9, 2, info.MinDbm) +
                "\r\n" + "  Max Volts " + FormatFixed(9, 2, info.MaxVolts) + "\r\n" + "  Min Volts " +
                FormatFixed(9, 2, info.MinVolts) + "\r\n",
            radio, false);
    RadioSetupRecord& own = Card.Setup[radio];
    // The clamped snapshot is used for both the stored copy and the command, so the two cannot
    // differ.
    const UserAgcSlopeInfo values = info;
    if (!own.UserAgcSlopeMode) {
        // Kept for when the user slope mode is turned on, which applies them.
        own.UserAgcSlopeInfo = values;
        // Without the mod, user slope mode can never be on, so this path is the normal one and no
        // error is logged.
        if (Card.HasUserAgcMod)
            LogError("Cannot SetUserAgcSlopeValues, must be in UserAgcSlopeMode", 1, false);
        return false;
    }
    if (const CommandHold hold(*this); !hold || !SetModeCmdToSetUserAgcOutputValues(radio, values))
        return false;
    own.UserAgcSlopeInfo = values;
    return Card.CardValid;
}

// --- digipots ----------------------------------------------------------------------------------------

bool qm48class::SetDigipotValue(int32_t radio, int32_t index, uint8_t value)
{
    // Index 0 selects Digipot0Value and index 1 selects DigipotValue. Any other index, or a card
    // that is not valid, returns false before any lock is taken.
    if (!ValidRadio(radio) || index < 0 || index > 1 || !Card.CardValid)
        return false;
    LogDebugStep(Step("SetDigipotValue"), radio);
    // The value is inverted to a position: 0 becomes 99 and 99 becomes 0. Values above 99 go
    // negative and clamp to 0, so 255 also becomes 0.
    const uint8_t position = static_cast<uint8_t>(ClampTrunc(0, DigipotMaxPosition, DigipotMaxPosition - value));
    // Later bumps start from the stored position: it is stored once the pot took it.
    if (const CommandHold hold(*this); !hold || !WriteDigipotValue(radio, index, position))
        return false;
    (index == 0 ? Card.Setup[radio].Digipot0Value : Card.Setup[radio].DigipotValue) = position;
    return true;
}

bool qm48class::BumpTheDigipot(int32_t radio, int32_t index, bool up)
{
    if (!ValidRadio(radio) || index < 0 || index > 1 || !Card.CardValid)
        return false;
    LogDebugStep(Step("BumpTheDigipot"), radio);
    // This is a reference into the copy, changed only after the pot took the new position.
    uint8_t& stored = index == 0 ? Card.Setup[radio].Digipot0Value : Card.Setup[radio].DigipotValue;
    // The stored position moves by one and is clamped to 0..99, so a bump at either end rewrites
    // the same position. Because the operator's value is 99 minus the position, up lowers that
    // value.
    const uint8_t position = static_cast<uint8_t>(ClampTrunc(0, DigipotMaxPosition, stored + (up ? 1.0 : -1.0)));
    if (const CommandHold hold(*this); !hold || !WriteDigipotValue(radio, index, position))
        return false;
    stored = position;
    return true;
}

bool qm48class::BumpAmOutputLevelPot(int32_t radio, int32_t steps)
{
    if (!ValidRadio(radio) || !Card.CardValid)
        return false;
    LogDebugStep(Step("BumpAmOutputLevelPot"), radio);
    // The lock is re-entrant: each bump takes and releases it inside this hold. The pot stops at
    // its ends, so more steps than its range end where its range would: capped, the run holds
    // the card (and every other program's calls) for at most that many writes.
    const int64_t count = std::min<int64_t>(steps < 0 ? -static_cast<int64_t>(steps) : steps, DigipotMaxPosition);
    const CommandHold hold(*this);
    if (!hold)
        return false;
    // A bump the card did not take ends the run: the next would wait out BUSY again.
    for (int64_t i = 0; i < count; ++i)
        if (!BumpTheDigipot(radio, 1, steps >= 0))
            return false;
    return Card.CardValid;
}

bool qm48class::SetTheAMGainDigipotBoardDefaultValue(int32_t radio)
{
    if (!ValidRadio(radio) || !Card.CardValid)
        return false;
    LogDebugStep(Step("SetTheAMGainDigipotBoardDefaultValue"), radio);
    const CommandHold hold(*this);
    // A refused hold returns false; otherwise the result is the default write's own.
    return hold && WriteDigipotDefaultValue(radio);
}

// --- LEDs ----------------------------------------------------------------------------------------------

void qm48class::SetLeds(uint8_t pattern)
{
    // In simulation no register is touched.
    if (SimulationMode)
        return;
    if (const CommandHold hold(*this); hold)
        WriteReg(1, static_cast<uint8_t>((WriteShadow[1] & ~0x07) | (pattern & 0x07)));
}

void qm48class::SetCardLedsOn()
{
    LogDebugStep(Step("SetCardLedsOn"), 255);
    // Pattern 7 sets all three LED bits.
    SetLeds(7);
}

void qm48class::SetCardLedsOff()
{
    LogDebugStep(Step("SetCardLedsOff"), 255);
    SetLeds(0);
}

void qm48class::SetCardLedsNormal()
{
    LogDebugStep(Step("SetCardLedsNormal"), 255);
    // Bits 0-2 only: the eighth card shows no LED rather than setting register 1's bit 3.
    SetLeds(static_cast<uint8_t>(Card.CardIndex + 1));
}

// --- status reads --------------------------------------------------------------------------------------

void qm48class::ReadIntRefStatus(int32_t radio)
{
    if (!ValidRadio(radio) || !Card.Status[radio].RadioValid)
        return;
    // Each radio's registers sit in a block of eight, so radio 0 reads register 1 and radio 1
    // reads register 9. Bit 7 is the internal reference readback and bit 6 is the reference PLL
    // lock.
    const uint8_t v = ReadReg(static_cast<uint8_t>(8 * radio + 1));
    Card.Status[radio].IntRefReadback = (v & 0x80) != 0;
    Card.Status[radio].RefPllLock = (v & 0x40) != 0;
}

void qm48class::ReadRssi(int32_t radio)
{
    if (!ValidRadio(radio) || !Card.Status[radio].RadioValid)
        return;
    const int32_t r2 = ReadReg(static_cast<uint8_t>(8 * radio + 2));
    const int32_t r3 = ReadReg(static_cast<uint8_t>(8 * radio + 3));
    // The low four bits of the high register become bits 8-11 of a 12-bit value. With r3 0x83 and
    // r2 0x45 the raw value is 0x345 (837), and bit 7 of r3 also sets the input protect flag.
    const int32_t raw = ((r3 * 256) & 0xFFF) | r2;
    RadioStatusRecord& st = Card.Status[radio];
    st.RssiRaw = raw;
    // The radio's own pair: pair 0 for radio 0, pair 1 for radio 1.
    const RssiCalRecord& cal = Card.Capability[radio].RssiCal[radio];
    // M and B were scaled at parse time by 0.0001 and 0.1. With the simulated page's words 293 and
    // -1100, M is 0.0293 and B is -110, so a raw 1024 gives about -80.0 dBm.
    st.RssiDbm = raw * cal.M + cal.B;
    st.RfInputProtect = (r3 & 0x80) != 0;
}

int32_t qm48class::ReadAmIndex(int32_t radio)
{
    if (!ValidRadio(radio) || !Card.Status[radio].RadioValid)
        return 0;
    // Only the low seven bits count, giving 0..127.
    Card.Status[radio].AmIndexPct = ReadReg(static_cast<uint8_t>(8 * radio + 4)) & 0x7F;
    return Card.Status[radio].AmIndexPct;
}

void qm48class::ReadLoLocks(int32_t radio)
{
    if (!ValidRadio(radio) || !Card.Status[radio].RadioValid)
        return;
    // Register 5 of the block holds LO1 in bit 0 and LO2 in bit 1; bit 6 of the same register is
    // AGC zero (see ReadAgcZeroBit).
    const uint8_t v = ReadReg(static_cast<uint8_t>(8 * radio + 5));
    Card.Status[radio].Lo1Lock = (v & 0x01) != 0;
    Card.Status[radio].Lo2Lock = (v & 0x02) != 0;
}

bool qm48class::ReadAgcZeroBit(int32_t radio)
{
    // Without the mod the result is false and the card is not read. No hold is taken here: both
    // callers already hold the lock, and the BUSY wait's own result is not checked.
    if (!ValidRadio(radio) || !Card.HasAgcZeroMod)
        return false;
    BusyWait(radio, "ReadAgcZeroBit");
    return (ReadReg(static_cast<uint8_t>(8 * radio + 5)) & 0x40) != 0;
}

bool qm48class::GetAgcFreezeSetting(int32_t radio)
{
    // Reads only the copy, with no card access.
    return ValidRadio(radio) && Card.Setup[radio].AgcFreezeEnabled;
}

bool qm48class::GetAgcZeroSetting(int32_t radio, bool& zero)
{
    if (!ValidRadio(radio))
        return false;
    if (SimulationMode) {
        zero = Card.Setup[radio].AgcZeroEnabled;
        return true;
    }
    // A poll of this bit must not land inside another program's mode command or DSP transfer.
    const CommandHold hold(*this);
    if (!hold)
        return false;
    zero = ReadAgcZeroBit(radio);
    return true;
}

bool qm48class::GetStrength(int32_t radio, uint16_t& raw, double& dbm)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("GetStrength"), radio);
    RadioStatusRecord& st = Card.Status[radio];
    if (SimulationMode) {
        // A simulated raw value is 1024 plus or minus 0..9, so 1015..1033, and the dBm value runs
        // from -48 to -51.
        const int32_t s = RandomBelow(25) > 12 ? -1 : 1;
        st.RssiRaw = 1024 + RandomBelow(10) * s;
        st.RssiDbm = -48 - RandomBelow(4);
    } else {
        const CommandHold hold(*this);
        if (!hold)
            return false;
        ReadRssi(radio);
    }
    // Cut to 16 bits; a real read never exceeds 0xFFF.
    raw = static_cast<uint16_t>(st.RssiRaw & 0xFFFF);
    dbm = st.RssiDbm;
    return SimulationMode ? true : Card.CardValid;
}

bool qm48class::GetPllLock(int32_t radio, bool& refPll, bool& lo1, bool& lo2)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("GetPllLock"), radio);
    RadioStatusRecord* st = Card.Status;
    if (SimulationMode) {
        // In simulation one random state stands for all three locks, on every radio.
        const bool locked = RandomBelow(255) > 50;
        for (int r = 0; r < RadiosPerCard; ++r)
            st[r].RefPllLock = st[r].Lo1Lock = st[r].Lo2Lock = locked;
        refPll = lo1 = lo2 = locked;
        return true;
    }
    // The locks are card-level and live in radio 0's registers.
    const CommandHold hold(*this);
    if (!hold)
        return false;
    ReadIntRefStatus(radio);
    refPll = st[0].RefPllLock;
    st[1].RefPllLock = refPll;
    // LO locks always come from radio 0 and are mirrored into radio 1's status. If radio 0 is not
    // marked valid, nothing is read and the previous values are returned.
    ReadLoLocks(0);
    lo1 = st[0].Lo1Lock;
    lo2 = st[0].Lo2Lock;
    st[1].Lo1Lock = lo1;
    st[1].Lo2Lock = lo2;
    return Card.CardValid;
}

bool qm48class::GetInternalRefStatus(int32_t radio, bool& intRef)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("GetInternalRefStatus"), radio);
    RadioStatusRecord& st = Card.Status[radio];
    if (SimulationMode) {
        // In simulation the readback is true about half the time.
        st.IntRefReadback = RandomBelow(255) > 128;
    } else {
        const CommandHold hold(*this);
        if (!hold)
            return false;
        ReadIntRefStatus(radio);
    }
    intRef = st.IntRefReadback;
    return SimulationMode ? true : Card.CardValid;
}

bool qm48class::GetRfInputProtectMode(int32_t radio, bool& on)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("GetRfInputProtectMode"), radio);
    RadioStatusRecord& st = Card.Status[radio];
    if (SimulationMode) {
        st.RfInputProtect = RandomBelow(255) > 50;
    } else {
        const CommandHold hold(*this);
        if (!hold)
            return false;
        // ReadRssi also refreshes the RSSI values in the status record.
        ReadRssi(radio);
    }
    on = st.RfInputProtect;
    return SimulationMode ? true : Card.CardValid;
}

bool qm48class::GetAmIndexValue(int32_t radio, double& pct)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("GetAmIndexValue"), radio);
    if (SimulationMode) {
        // A simulated value runs from 0.00 to 2.54, and the status record keeps it truncated to 0,
        // 1 or 2.
        pct = RandomBelow(255) * 0.01;
        Card.Status[radio].AmIndexPct = static_cast<int32_t>(pct);
        return true;
    }
    {
        // This block scopes the hold so the lock is released before the status copy is read out.
        const CommandHold hold(*this);
        if (!hold)
            return false;
        ReadAmIndex(radio);
    }
    pct = Card.Status[radio].AmIndexPct;
    return Card.CardValid;
}

bool qm48class::GetAmFrequency(int32_t radio, int32_t& hz)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("GetAmFrequency"), radio);
    if (SimulationMode) {
        hz = RandomBelow(255);
        Card.Status[radio].AmFreqHz = hz;
        return true;
    }
    const CommandHold hold(*this);
    if (!hold)
        return false;
    // The mode command fills hz. Its own result is not checked, so the return reflects CardValid
    // alone.
    SetModeCmdToReadAmFrequency(radio, hz);
    return Card.CardValid;
}

bool qm48class::GetAgcSlopeSelected(int32_t radio, int32_t& slope)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("GetAgcSlopeSelected"), radio);
    if (SimulationMode) {
        Card.Status[radio].AgcSlopeReadback = RandomBelow(11);
        slope = Card.Status[radio].AgcSlopeReadback;
        return true;
    }
    // On a real card nothing is read: the last stored readback is returned.
    slope = Card.Status[radio].AgcSlopeReadback;
    return Card.CardValid;
}

bool qm48class::GetAuxConfigSwitch(int32_t radio, int32_t& bits)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep(Step("GetAuxConfigSwitch"), radio);
    if (SimulationMode) {
        // In simulation the switch bits take a value from 0 to 14.
        bits = RandomBelow(15);
        Card.Status[radio].AuxConfigSwitch = bits;
        return true;
    }
    const CommandHold hold(*this);
    if (!hold)
        return false;
    SetModeCmdToReadAuxConfigSwitch(radio, bits);
    return Card.CardValid;
}
