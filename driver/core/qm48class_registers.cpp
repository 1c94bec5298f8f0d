// The card object's life, its command lock, the byte registers with their shadows and the
// mode-command protocol (command code in W+6, data in W+9, W+8 and W+7 last, BUSY in R+6 bit 0,
// reply in R+9, R+8, R+7).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "driver/core/cardtiming.h"
#include "driver/core/libglobals.h"
#include "driver/core/qm48class.h"
#include "platform/timerslack.h"

namespace {

// The card's steps are separated by at least their gap, and no later than need be: a load
// takes some 1,500 of them.
void SleepUs(uint32_t us) { platform::SleepAtLeastUs(us); }

// R+6 reads that follow each other without a sleep when a wait begins.
constexpr int32_t BusyReadsBeforeSleeping = 3;

uint8_t ModeReg(int32_t radio, int n) { return static_cast<uint8_t>(8 * radio + n); }

// Result code of a wait that was not obtained, as the log shows it (WAIT_FAILED for a failure).
int32_t WaitCode(platform::WaitResult r)
{
    return r == platform::WaitResult::Timeout ? static_cast<int32_t>(platform::WaitTimeoutCode) : -1;
}

}  // namespace

qm48class::qm48class(int32_t cardIndex, uint8_t cardType)
    : CardHandle(nullptr), CensusCopy{}, WriteShadow{}, ReadShadow{}, Card{}
{
    InitCardRecord(Card, cardIndex, cardType);
    CommandMutex = std::make_unique<platform::NamedMutex>(CardCommandMutexName(cardIndex));
    if (SimulationMode) {
        OpenSimulatedCard();
        Card.CardValid = true;
    } else {
        OpenRealCard();
    }
    if (Card.CardValid)
        StartupQm48();
}

qm48class::~qm48class()
{
    if (CardHandle)
        P9080_Close(CardHandle);
    if (CommandMutex)
        CommandMutex->Unlock();
}

bool qm48class::LockCommandFor(uint32_t waitMs, platform::WaitResult& result, bool& ending)
{
    ending = false;
    // A lock that cannot be had at all (its folder refused) is a failed wait, logged as one.
    result = platform::WaitResult::Failed;
    if (CommandMutex) {
        // In slices: a program that is ending must not sit out another program's hold (up to
        // 10 s at load). A free lock is still taken, so a clean-up's own card work goes on.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const uint32_t leftMs = left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
            result = CommandMutex->Lock(std::min(leftMs, CardTimes.LockWaitSliceMs));
            if (result != platform::WaitResult::Timeout || leftMs <= CardTimes.LockWaitSliceMs)
                break;
            if (LibraryWaitsEnd()) {
                ending = true;
                break;
            }
        }
    }
    if (result == platform::WaitResult::Obtained)
        return true;
    // The code is the last wait's result either way (a slice that timed out gives 258).
    LogInfoStr(ending ? "COULDN'T GET A COMMAND LOCK: wait given up, the program is ending" : "COULDN'T GET A COMMAND LOCK",
               WaitCode(result), false);
    return false;
}

bool qm48class::LockCommand()
{
    platform::WaitResult result;
    bool ending = false;
    return LockCommandFor(CardTimes.CommandLockWaitMs, result, ending);
}

void qm48class::UnlockCommand()
{
    if (CommandMutex)
        CommandMutex->Unlock();
}

// The open and start-up pieces run once per load: a second program that holds the card for a
// while (a DSP transfer, a BUSY wait that runs out) must not cost the card its board data.
bool qm48class::LockAtLoad()
{
    if (loadGivenUp_ != LoadGiveUp::None)
        return false;
    platform::WaitResult result;
    bool ending = false;
    if (LockCommandFor(CardTimes.OpenLockWaitMs, result, ending))
        return true;
    loadGivenUp_ = ending                                    ? LoadGiveUp::ProgramEnding
                   : result == platform::WaitResult::Timeout ? LoadGiveUp::LockHeld
                                                             : LoadGiveUp::LockUnusable;
    return false;
}

void qm48class::WriteReg(uint8_t reg, uint8_t value)
{
    if (reg >= sizeof WriteShadow)
        return;
    if (!SimulationMode) {
        if (!CardHandle)
            return;
        WriteByteAddrSpace(CardHandle, CardRegisterSlot, reg, value);
    }
    WriteShadow[reg] = value;
    if (SimulationMode)
        ReadShadow[reg] = value;
    if (DebugWriteLogging)
        LogInfo("WriteReg " + FormatHex(reg, 2, true) + " = " + FormatHex(value, 2, true), reg, false);
}

uint8_t qm48class::ReadReg(uint8_t reg)
{
    if (reg >= sizeof ReadShadow)
        return 0;
    uint8_t value;
    if (!SimulationMode) {
        if (!CardHandle)
            return 0;
        value = ReadByteAddrSpace(CardHandle, CardRegisterSlot, reg);
    } else {
        value = WriteShadow[reg];
    }
    ReadShadow[reg] = value;
    if (DebugWriteLogging && DebugReadLogging)
        LogInfo("ReadReg " + FormatHex(reg, 2, true) + " = " + FormatHex(value, 2, true), reg, false);
    return value;
}

void qm48class::LogDebugStep(const std::string& text, int32_t code)
{
    if (DebugWriteLogging)
        LogInfo(text, code, false);
}

// --- bit writers ---------------------------------------------------------------------------------

namespace {
uint8_t WithBit(uint8_t old, int bit, bool on)
{
    return on ? static_cast<uint8_t>(old | (1u << bit)) : static_cast<uint8_t>(old & ~(1u << bit));
}
uint8_t WithField(uint8_t old, uint8_t mask, int shift, int32_t value)
{
    return static_cast<uint8_t>((old & ~(mask << shift)) | ((static_cast<uint32_t>(value) & mask) << shift));
}
}  // namespace

bool qm48class::WriteIntRefBit(int32_t radio, bool on)
{
    if (!ValidRadio(radio) || BusyStuck(radio, "WriteIntRefBit"))
        return false;
    const uint8_t r = ModeReg(radio, 1);
    WriteReg(r, WithBit(WriteShadow[r], 7, on));
    return true;
}

bool qm48class::WriteLimitedOutputBit(int32_t radio, bool on)
{
    if (!ValidRadio(radio))
        return false;
    const uint8_t r = ModeReg(radio, 2);
    WriteReg(r, WithBit(WriteShadow[r], 7, on));
    return true;
}

bool qm48class::WriteAgcZeroBit(int32_t radio, bool on)
{
    if (!ValidRadio(radio) || !Card.HasAgcZeroMod || BusyStuck(radio, "WriteAgcZeroBit"))
        return false;
    const uint8_t r = ModeReg(radio, 2);
    WriteReg(r, WithBit(WriteShadow[r], 6, on));
    if (!on)
        return true;
    // The DSP confirms AGC zero in R+5 bit 6 once it has taken it.
    for (int32_t i = 0; i < CardTimes.AgcZeroCheckTries; ++i) {
        SleepUs(CardTimes.AgcZeroCheckSleepUs);
        // A wait that gave up stuck the radio: the tries left would each give up at once.
        if (BusyWait(radio, "WriteAgcZeroBit"))
            break;
        if (ReadReg(ModeReg(radio, 5)) & 0x40)
            return true;
    }
    // Written, only not confirmed: the record says on, as the card was told.
    LogWarning("AGC Zero did NOT take.  Contact Korvessa", radio, false);
    return true;
}

bool qm48class::WriteAgcFreezeBit(int32_t radio, bool on)
{
    if (!ValidRadio(radio) || BusyStuck(radio, "WriteAgcFreezeBit"))
        return false;
    const uint8_t r = ModeReg(radio, 2);
    WriteReg(r, WithBit(WriteShadow[r], 3, on));
    return true;
}

bool qm48class::WriteTcBits(int32_t radio, int32_t tc)
{
    if (!ValidRadio(radio) || BusyStuck(radio, "WriteTcBits"))
        return false;
    const uint8_t r = ModeReg(radio, 2);
    WriteReg(r, WithField(WriteShadow[r], 0x07, 0, tc));
    return true;
}

bool qm48class::WriteIfBwBits(int32_t radio, int32_t bw)
{
    if (!ValidRadio(radio) || BusyStuck(radio, "WriteIfBwBits"))
        return false;
    const uint8_t r = ModeReg(radio, 3);
    WriteReg(r, WithField(WriteShadow[r], 0x07, 4, bw));
    return true;
}

bool qm48class::WriteBandBits(int32_t radio, int32_t band)
{
    if (!ValidRadio(radio) || BusyStuck(radio, "WriteBandBits"))
        return false;
    const uint8_t r = ModeReg(radio, 3);
    WriteReg(r, WithField(WriteShadow[r], 0x03, 0, band));
    return true;
}

bool qm48class::WriteAmInvertBit(int32_t radio, bool on)
{
    if (!ValidRadio(radio) || BusyStuck(radio, "WriteAmInvertBit"))
        return false;
    const uint8_t r = ModeReg(radio, 5);
    WriteReg(r, WithBit(WriteShadow[r], 7, on));
    return true;
}

bool qm48class::WriteAmLpfBits(int32_t radio, int32_t lpf)
{
    if (!ValidRadio(radio) || BusyStuck(radio, "WriteAmLpfBits"))
        return false;
    const uint8_t r = ModeReg(radio, 5);
    WriteReg(r, WithField(WriteShadow[r], 0x1F, 0, lpf));
    return true;
}

bool qm48class::WriteUserSlopeModeBit(int32_t radio, bool on)
{
    if (!ValidRadio(radio) || BusyStuck(radio, "WriteUserSlopeModeBit"))
        return false;
    const uint8_t r = ModeReg(radio, 6);
    WriteReg(r, WithBit(WriteShadow[r], 2, on));
    return true;
}

bool qm48class::WritePin4Bit(int32_t radio, bool on)
{
    // The same bit as the user slope mode: the card routes it to both.
    return WriteUserSlopeModeBit(radio, on);
}

// --- BUSY and mode commands ----------------------------------------------------------------------

bool qm48class::WaitWhileBusy(int32_t radio) { return BusyWait(radio, "WaitWhileBusy"); }

bool qm48class::RadioStuck(int32_t radio) const { return ValidRadio(radio) && stuck_[radio].Stuck.load(); }

bool qm48class::BusyWait(int32_t radio, const char* command, const char* when)
{
    if (SimulationMode || !ValidRadio(radio))
        return false;
    StuckState& state = stuck_[radio];
    state.StuckByLastWait = false;
    const uint8_t r6 = ModeReg(radio, 6);
    if (state.Stuck) {
        // One read: a radio that stayed busy through a whole wait is not waited for again (at
        // 10 Hz that would hold the caller for good), only looked at.
        Card.Status[radio].ModeBusy = (ReadReg(r6) & 1) != 0;
        if (!Card.Status[radio].ModeBusy) {
            Unstick(radio, command);
            return false;
        }
        ++state.GivenUp;
        return true;
    }
    int32_t polls = CardTimes.BusyPolls;
    bool ending = false;
    for (int32_t i = 0; i < polls; ++i) {
        Card.Status[radio].ModeBusy = (ReadReg(r6) & 1) != 0;
        if (!Card.Status[radio].ModeBusy)
            break;
        // A program that is ending does not sit out a BUSY that may never clear (5 s a wait,
        // several waits a radio at load). A working card still gets the few reads in which it
        // finishes a command, so a clean-up's own commands are not cut short.
        if (!ending && LibraryWaitsEnd()) {
            ending = true;
            polls = std::min(polls, i + 1 + CardTimes.EndingBusyPolls);
        }
        // The first reads do not sleep: the card finishes most commands within a few bus reads,
        // which cost microseconds, while a sleep after the first busy read costs a millisecond
        // or more and a wake-up for every mode command, about a tenth of the whole status poll
        // each. Nothing else changes: the bit is read as often as before, the reads count against
        // the poll limit, and a stuck BUSY still gives up after BusyPolls reads, about 5 s.
        if (i + 1 >= BusyReadsBeforeSleeping)
            SleepUs(CardTimes.BusyPollSleepUs);
    }
    if (Card.Status[radio].ModeBusy)
        Stick(radio, command, when, ending);
    return Card.Status[radio].ModeBusy;
}

void qm48class::Stick(int32_t radio, const char* command, const char* when, bool ending)
{
    StuckState& state = stuck_[radio];
    state.Stuck = true;
    state.StuckByLastWait = true;
    state.GivenUp = 0;
    const std::string where = "card " + FormatFixed(2, 0, Card.CardIndex + 1) + " radio " + FormatFixed(2, 0, radio + 1);
    if (ending)
        LogInfo("BUSY STILL SET on " + where + ": wait given up, the program is ending", radio, false);
    else
        LogInfoStr((std::string("BUSY STILL SET") + when + ". CANNOT " + command + " on " + where +
                    ": its commands give up at once until BUSY clears")
                       .c_str(),
                   1, false);
    if (ReportRadioStuck != nullptr)
        ReportRadioStuck(Card.CardIndex, radio, 1, 0, command);
}

void qm48class::Unstick(int32_t radio, const char* command)
{
    StuckState& state = stuck_[radio];
    const int32_t givenUp = state.GivenUp;
    state.Stuck = false;
    state.GivenUp = 0;
    LogInfo("BUSY clear again on card " + FormatFixed(2, 0, Card.CardIndex + 1) + " radio " +
                FormatFixed(2, 0, radio + 1) + " at " + command + ": " + std::to_string(givenUp) +
                " commands given up while it was set",
            radio, false);
    if (ReportRadioStuck != nullptr)
        ReportRadioStuck(Card.CardIndex, radio, 0, givenUp, command);
}

void qm48class::BusyAlarm(int32_t radio)
{
    if (ValidRadio(radio) && stuck_[radio].StuckByLastWait)
        SpeakerAlarm();
}

bool qm48class::BusyStuck(int32_t radio, const char* what)
{
    if (!BusyWait(radio, what))
        return false;
    // The write is skipped: the operation that wanted it reports failure and keeps its record.
    ++BusySkips;
    return true;
}

void qm48class::GetModeRegisters(int32_t radio, uint8_t& r6, uint8_t& r7, uint8_t& r8, uint8_t& r9)
{
    r6 = ModeReg(radio, 6);
    r7 = ModeReg(radio, 7);
    r8 = ModeReg(radio, 8);
    r9 = ModeReg(radio, 9);
}

int32_t qm48class::ReadModeReply(int32_t radio) { return ModeReply(radio, "ReadModeReply"); }

int32_t qm48class::ModeReply(int32_t radio, const char* command)
{
    if (!ValidRadio(radio) || BusyWait(radio, command))
        return 0;
    const int32_t r9 = ReadReg(ModeReg(radio, 9));
    const int32_t r8 = ReadReg(ModeReg(radio, 8));
    const int32_t r7 = ReadReg(ModeReg(radio, 7));
    return r9 * 65536 + r8 * 256 + r7;
}

bool qm48class::CommandSkipped(int32_t radio)
{
    if (ValidRadio(radio))
        ++BusySkips;
    return false;
}

bool qm48class::StartModeCommand(int32_t radio, uint8_t code, const char* command, const char* when)
{
    if (!ValidRadio(radio) || BusyWait(radio, command, when))
        return false;
    const uint8_t r6 = ModeReg(radio, 6);
    // Bits 0-1 are kept; bit 2 (user slope mode / pin 4) is cleared by every command.
    WriteReg(r6, static_cast<uint8_t>((WriteShadow[r6] & 0x03) | code));
    return true;
}

void qm48class::SetModeCmdToReadEepromWord(int32_t radio, int32_t word)
{
    if (!StartModeCommand(radio, 0x10, "SetModeCmdToReadEepromWord"))
        return;
    WriteReg(ModeReg(radio, 7), static_cast<uint8_t>(word | 0x40));
}

bool qm48class::SetModeCmdToSetFreq(int32_t radio, double mhz)
{
    if (!StartModeCommand(radio, 0x18, "SetModeCmdToSetFreq"))
        return CommandSkipped(radio);
    // Whole hundredths with an epsilon first: 1435.05 is held as 1435.0499..., which a plain
    // floor would send as 1435.04.
    const double scaled = std::floor(mhz * 100.0 + 1e-6);
    const int64_t steps = scaled > 0 ? static_cast<int64_t>(scaled) : 0;
    const uint32_t whole = static_cast<uint32_t>(steps / 100);
    const uint32_t hundredths = static_cast<uint32_t>(steps % 100);
    WriteReg(ModeReg(radio, 9), static_cast<uint8_t>((whole >> 8) & 0xFF));
    WriteReg(ModeReg(radio, 8), static_cast<uint8_t>(whole & 0xFF));
    WriteReg(ModeReg(radio, 7), static_cast<uint8_t>(hundredths));
    BusyWait(radio, "SetModeCmdToSetFreq");
    return true;
}

bool qm48class::SetModeCmdToSetDigitalAgcMode(int32_t radio, int32_t mode)
{
    if (!StartModeCommand(radio, 0x20, "SetModeCmdToSetDigitalAgcMode")) {
        BusyAlarm(radio);
        return CommandSkipped(radio);
    }
    WriteReg(ModeReg(radio, 7), static_cast<uint8_t>(mode));
    BusyWait(radio, "SetModeCmdToSetDigitalAgcMode");
    Card.Setup[radio].DigitalAgcMode = mode;
    return true;
}

void qm48class::SetModeCmdToReadAmFilters(int32_t radio, int32_t cornersHz[AmLpfCount])
{
    if (!ValidRadio(radio))
        return;
    // The wait that gives up says where the load's time went and why the corners kept their
    // values.
    constexpr const char* command = "SetModeCmdToReadAmFilters";
    if (BusyWait(radio, command)) {
        BusyAlarm(radio);
        return;
    }
    for (int32_t i = 0; i < AmLpfCount; ++i) {
        SleepUs(CardTimes.AmFilterSleepUs);
        bool stuck = !StartModeCommand(radio, 0x30, command);
        if (!stuck) {
            WriteReg(ModeReg(radio, 8), static_cast<uint8_t>(i));
            WriteReg(ModeReg(radio, 7), 1);
            stuck = BusyWait(radio, command);
        }
        if (stuck) {
            // The remaining corners keep their values and the read ends here.
            BusyAlarm(radio);
            return;
        }
        SleepUs(CardTimes.AmFilterSleepUs);
        cornersHz[i] = (ModeReply(radio, command) >> 8) & 0xFFFF;
        if (BusyWait(radio, command)) {
            BusyAlarm(radio);
            return;
        }
    }
}

void qm48class::SetModeCmdToReadAmFrequency(int32_t radio, int32_t& hz)
{
    constexpr const char* command = "SetModeCmdToReadAmFrequency";
    if (!ValidRadio(radio) || BusyWait(radio, command))
        return;
    hz = -1;
    Card.Status[radio].AmFreqHz = -1;
    if (!StartModeCommand(radio, 0x38, command))
        return;
    WriteReg(ModeReg(radio, 9), 0);
    WriteReg(ModeReg(radio, 8), 0);
    WriteReg(ModeReg(radio, 7), 1);
    int32_t reply = 0;
    if (BusyWait(radio, command))
        BusyAlarm(radio);  // the reply would read 0 after one more wait: take 0 at once
    else
        reply = ModeReply(radio, command);
    hz = reply & 0x1FFFF;
    Card.Status[radio].AmFreqHz = hz;
}

bool qm48class::SetModeCmdToSetExtRefFreq(int32_t radio, double mhz)
{
    if (!StartModeCommand(radio, 0x40, "SetModeCmdToSetExtRefFreq"))
        return CommandSkipped(radio);
    const uint8_t code = mhz > 20 ? 25 : mhz > 10 ? 20 : mhz > 5 ? 10 : 5;
    WriteReg(ModeReg(radio, 9), 0);
    WriteReg(ModeReg(radio, 8), code);
    WriteReg(ModeReg(radio, 7), 0);
    return true;
}

void qm48class::SetModeCmdToReadAuxConfigSwitch(int32_t radio, int32_t& bits)
{
    constexpr const char* command = "SetModeCmdToReadAuxConfigSwitch";
    if (!StartModeCommand(radio, 0x48, command))
        return;
    WriteReg(ModeReg(radio, 7), 1);
    int32_t reply = 0;
    if (BusyWait(radio, command))
        BusyAlarm(radio);
    else
        reply = ModeReply(radio, command);
    bits = (reply >> 8) & 0xFF;
    Card.Status[radio].AuxConfigSwitch = bits;
}

bool qm48class::SetModeCmdToSetCustomTc(int32_t radio, int32_t slot, double ms)
{
    if (!StartModeCommand(radio, 0x50, "SetModeCmdToSetCustomTc"))
        return CommandSkipped(radio);
    const double us = ClampValue(100.0, 6553500.0, ms * 1000.0);
    const uint32_t count = static_cast<uint32_t>(RoundToInt(us * 0.01)) & 0xFFFF;
    WriteReg(ModeReg(radio, 9), static_cast<uint8_t>(count >> 8));
    WriteReg(ModeReg(radio, 8), static_cast<uint8_t>(count & 0xFF));
    WriteReg(ModeReg(radio, 7), static_cast<uint8_t>((slot + 1) & 3));
    return true;
}

bool qm48class::SetModeCmdToSetAgcOutputSlopeRange(int32_t radio, int32_t slope)
{
    constexpr const char* command = "SetModeCmdToSetAgcOutputSlopeRange";
    if (!StartModeCommand(radio, 0x58, command)) {
        BusyAlarm(radio);
        return CommandSkipped(radio);
    }
    // The DSP numbers the falling slopes 6 to 10 as 8 to 12.
    const int32_t code = (slope >= 6 && slope <= 10) ? slope + 2 : slope;
    WriteReg(ModeReg(radio, 8), static_cast<uint8_t>(code));
    WriteReg(ModeReg(radio, 7), 1);
    int32_t reply = 0;
    if (BusyWait(radio, command)) {
        BusyAlarm(radio);
    } else {
        SleepUs(CardTimes.StepSleepUs);
        reply = ModeReply(radio, command);
    }
    int32_t back = (reply >> 8) & 0xFF;
    if (back >= 8 && slope <= 12)
        back -= 2;
    if (back != slope)
        LogInfoStr("SetModeCmdToSetAgcOutputSlopeRange() didn't accept command", radio, false);
    Card.Setup[radio].AgcOutputSlopeSelected = slope;
    Card.Status[radio].AgcSlopeReadback = back;
    return true;
}

bool qm48class::SetModeCmdToSetUserAgcOutputValues(int32_t radio, const UserAgcSlopeInfo& info)
{
    constexpr const char* command = "SetModeCmdToSetUserAgcOutputValues";
    if (!StartModeCommand(radio, 0x70, command)) {
        BusyAlarm(radio);
        return CommandSkipped(radio);
    }
    WriteReg(ModeReg(radio, 9), 0);
    WriteReg(ModeReg(radio, 8), static_cast<uint8_t>(info.MaxDbm));
    WriteReg(ModeReg(radio, 7), static_cast<uint8_t>(info.MinDbm));
    if (!StartModeCommand(radio, 0x78, command, " between mode cmds")) {
        BusyAlarm(radio);
        return CommandSkipped(radio);
    }
    // Tenths of a volt rounded down, with an epsilon so -0.7 V is -7, not -8.
    const int32_t maxV = static_cast<int32_t>(std::floor(info.MaxVolts * 10.0 + 1e-6));
    const int32_t minV = static_cast<int32_t>(std::floor(info.MinVolts * 10.0 + 1e-6));
    WriteReg(ModeReg(radio, 9), 0);
    WriteReg(ModeReg(radio, 8), static_cast<uint8_t>(maxV & 0xFF));
    WriteReg(ModeReg(radio, 7), static_cast<uint8_t>(minV & 0xFF));
    BusyWait(radio, command);
    return true;
}

bool qm48class::SetModeCmdToSetQm48cTuning(int32_t radio, uint16_t value1, uint16_t value2)
{
    constexpr const char* command = "SetModeCmdToSetQm48cTuning";
    if (!StartModeCommand(radio, 0xA0, command))
        return CommandSkipped(radio);
    WriteReg(ModeReg(radio, 9), static_cast<uint8_t>(value1 & 0xFF));
    WriteReg(ModeReg(radio, 8), static_cast<uint8_t>(value1 >> 8));
    WriteReg(ModeReg(radio, 7), 0);
    BusyWait(radio, command);
    WriteReg(ModeReg(radio, 9), static_cast<uint8_t>(value2 & 0xFF));
    WriteReg(ModeReg(radio, 8), static_cast<uint8_t>(value2 >> 8));
    WriteReg(ModeReg(radio, 7), 1);
    BusyWait(radio, command);
    return true;
}

bool qm48class::WriteDigipotValue(int32_t radio, int32_t index, uint8_t value)
{
    if (!ValidRadio(radio))
        return false;
    if (BusyStuck(radio, "WriteDigipotValue")) {
        BusyAlarm(radio);
        return false;
    }
    const uint8_t position = static_cast<uint8_t>(ClampValue(0.0, 99.0, value));
    if (index == 0)
        Card.Setup[radio].Digipot0Value = position;
    else
        Card.Setup[radio].DigipotValue = position;
    WriteReg(ModeReg(radio, 8), position);
    WriteReg(ModeReg(radio, 4), 0x82);
    BusyWait(radio, "WriteDigipotValue");
    return true;
}

bool qm48class::WriteDigipotDefaultValue(int32_t radio)
{
    if (!ValidRadio(radio))
        return false;
    if (BusyStuck(radio, "WriteDigipotDefaultValue")) {
        BusyAlarm(radio);
        return false;
    }
    WriteReg(ModeReg(radio, 4), 0x84);
    BusyWait(radio, "WriteDigipotDefaultValue");
    return true;
}
