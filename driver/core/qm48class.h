// One receiver card of the driver library: its byte registers (two shadow copies), the named
// command lock that serialises all work on the card across threads and processes, the mode
// commands, the board data read at open, the radio operations and tuning.
//
// Register numbers: radio r's register n is 8 x r + n (n = 1..9), so register 9 is radio 0's
// W+9/R+9 and radio 1's W+1/R+1. The numbers are used exactly so.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "driver/core/moxplxgendriverunit.h"
#include "platform/namedmutex.h"
#include "receiver/cardcommandlock.h"
#include "receiver/qm48apilist.h"
#include "receiver/receiverrecords.h"

struct Qm48CTuning;

// Capability dates (BCD): the DSP date of radio 0's page at or after which a card has the feature.
inline constexpr int32_t UserAgcModYear = 0x2010, UserAgcModMonthDay = 0x0802;
inline constexpr int32_t AgcZeroModYear = 0x2011, AgcZeroModMonthDay = 0x0203;
inline constexpr int32_t DspFlashYear = 0x2011, DspFlashMonthDay = 0x1014;
inline constexpr int32_t Qm48CYear = 0x2012, Qm48CMonthDay = 0x0315;

inline constexpr const char* CardSignature = "QM48P3";

// The largest file taken as a DSP image. The image is read whole before the transfer; a bigger
// file (a wrong path, a sparse or huge file) is no image for the card and would exhaust the
// host program's memory.
inline constexpr int64_t MaxDspImageBytes = Qm48ApiMaxDspImageBytes;

// Functions of the library's global unit.
bool IsDateAtLeast(int32_t year, int32_t monthDay, int32_t refYear, int32_t refMonthDay);
void ParseEepromPage(CardRecord& card, int32_t radio);

class qm48class {
public:
    qm48class(int32_t cardIndex, uint8_t cardType);
    ~qm48class();
    qm48class(const qm48class&) = delete;
    qm48class& operator=(const qm48class&) = delete;

    // --- registers and mode commands ---
    bool LockCommand();
    void UnlockCommand();

    // Holds the card's command lock for a scope. A refusal (logged by LockCommand) leaves the
    // hold empty and the operation gives up; the open and start-up pieces wait longer (Load).
    class CommandHold {
    public:
        enum class Wait { Command, Load };
        explicit CommandHold(qm48class& card, Wait wait = Wait::Command)
            : card_(card), owns_(wait == Wait::Command ? card.LockCommand() : card.LockAtLoad())
        {
        }
        ~CommandHold()
        {
            if (owns_)
                card_.UnlockCommand();
        }
        CommandHold(const CommandHold&) = delete;
        CommandHold& operator=(const CommandHold&) = delete;
        explicit operator bool() const { return owns_; }

    private:
        qm48class& card_;
        bool owns_;
    };

    void WriteReg(uint8_t reg, uint8_t value);
    uint8_t ReadReg(uint8_t reg);
    void LogDebugStep(const std::string& text, int32_t code);

    bool WaitWhileBusy(int32_t radio);
    void GetModeRegisters(int32_t radio, uint8_t& r6, uint8_t& r7, uint8_t& r8, uint8_t& r9);
    int32_t ReadModeReply(int32_t radio);
    // True from a BUSY wait of the radio that gave up until a read finds its BUSY clear.
    bool RadioStuck(int32_t radio) const;

    // The setting commands and the bit writers return false when BUSY stayed set and nothing was
    // written (counted in BusySkips); a setting operation then returns false and its record keeps
    // what the card holds. The wait that gives up logs "BUSY STILL SET. CANNOT <name> " with the
    // card and radio; the commands given up at once after it log nothing.
    void SetModeCmdToReadEepromWord(int32_t radio, int32_t word);
    bool SetModeCmdToSetFreq(int32_t radio, double mhz);
    bool SetModeCmdToSetDigitalAgcMode(int32_t radio, int32_t mode);
    void SetModeCmdToReadAmFilters(int32_t radio, int32_t cornersHz[AmLpfCount]);
    void SetModeCmdToReadAmFrequency(int32_t radio, int32_t& hz);
    bool SetModeCmdToSetExtRefFreq(int32_t radio, double mhz);
    void SetModeCmdToReadAuxConfigSwitch(int32_t radio, int32_t& bits);
    bool SetModeCmdToSetCustomTc(int32_t radio, int32_t slot, double ms);
    bool SetModeCmdToSetAgcOutputSlopeRange(int32_t radio, int32_t slope);
    bool SetModeCmdToSetUserAgcOutputValues(int32_t radio, const UserAgcSlopeInfo& info);
    bool SetModeCmdToSetQm48cTuning(int32_t radio, uint16_t value1, uint16_t value2);
    bool WriteDigipotValue(int32_t radio, int32_t index, uint8_t value);
    bool WriteDigipotDefaultValue(int32_t radio);

    bool WriteIntRefBit(int32_t radio, bool on);
    bool WriteLimitedOutputBit(int32_t radio, bool on);
    bool WriteAgcZeroBit(int32_t radio, bool on);
    bool WriteAgcFreezeBit(int32_t radio, bool on);
    bool WriteTcBits(int32_t radio, int32_t tc);
    bool WriteIfBwBits(int32_t radio, int32_t bw);
    bool WriteBandBits(int32_t radio, int32_t band);
    bool WriteAmInvertBit(int32_t radio, bool on);
    bool WriteAmLpfBits(int32_t radio, int32_t lpf);
    bool WriteUserSlopeModeBit(int32_t radio, bool on);
    bool WritePin4Bit(int32_t radio, bool on);

    // --- board data ---
    void OpenRealCard();
    void OpenSimulatedCard();
    bool OpenPciCard();
    void ReadEepromPage(int32_t radio);
    void MakeSimulatedEepromPage(int32_t radio);
    bool IsRadioPresent(int32_t radio);

    // --- radio operations ---
    void StartupQm48();
    bool SetEverything(int32_t radio, RadioSetupRecord& r);
    bool SetInternalReference(int32_t radio, bool on);
    bool SetLimitedOutputMode(int32_t radio, bool on);
    bool SetAgcFreezeEnable(int32_t radio, bool on);
    bool SetAgcZeroEnable(int32_t radio, bool on);
    bool SetAgcSlopeSelected(int32_t radio, int32_t slope);
    bool SetUserAgcSlopeMode(int32_t radio, bool on);
    bool SetUserAgcSlopeValues(int32_t radio, UserAgcSlopeInfo& info);
    bool SetDigitalAgcMode(int32_t radio, int32_t mode);
    bool SetTc(int32_t radio, int32_t tc);
    bool SetCustTcValue(int32_t radio, int32_t slot, double microseconds);
    bool SetIfBw(int32_t radio, int32_t bw);
    bool SetAmOutputInverted(int32_t radio, bool on);
    bool SetAmLoPassFilter(int32_t radio, int32_t lpf);
    bool SetExtDiscretePin4(int32_t radio, bool on);
    bool SetDigipotValue(int32_t radio, int32_t index, uint8_t value);
    bool BumpTheDigipot(int32_t radio, int32_t index, bool up);
    bool BumpAmOutputLevelPot(int32_t radio, int32_t steps);
    bool SetTheAMGainDigipotBoardDefaultValue(int32_t radio);
    bool GetStrength(int32_t radio, uint16_t& raw, double& dbm);
    bool GetPllLock(int32_t radio, bool& refPll, bool& lo1, bool& lo2);
    bool GetInternalRefStatus(int32_t radio, bool& intRef);
    bool GetRfInputProtectMode(int32_t radio, bool& on);
    bool GetAmIndexValue(int32_t radio, double& pct);
    bool GetAmFrequency(int32_t radio, int32_t& hz);
    bool GetAgcSlopeSelected(int32_t radio, int32_t& slope);
    bool GetAuxConfigSwitch(int32_t radio, int32_t& bits);
    bool GetAgcFreezeSetting(int32_t radio);
    // The stored flag in simulation, else R+5 bit 6 read under the lock; false when refused.
    bool GetAgcZeroSetting(int32_t radio, bool& zero);
    bool ReadAgcZeroBit(int32_t radio);
    void SetCardLedsOn();
    void SetCardLedsOff();
    void SetCardLedsNormal();
    void ReadIntRefStatus(int32_t radio);
    void ReadRssi(int32_t radio);
    int32_t ReadAmIndex(int32_t radio);
    void ReadLoLocks(int32_t radio);

    // --- tuning and flash ---
    bool SetFreq(int32_t radio, double mhz);
    bool SetExtRefFreq(int32_t radio, double mhz);
    // select: a B band chosen for a radio behind a downconverter becomes its FreqBandSelected
    // (the query's own effect); a tune chooses without it and records the band once tuned.
    bool GetBandForFreq(int32_t radio, double mhz, int32_t& band, bool select = true);
    // The frequency the radio was last tuned to as its caller asked for it (C-band, or the
    // downconverter's input); the copy's FreqMhz is the card's side of it. Before any tune: that.
    double TunedFreqAsAsked(int32_t radio) const;
    bool CheckValidFreqForCard(int32_t radio, double mhz);
    bool FlashCardDspFile(const std::string& path);

    // --- radios behind a downconverter (k = 2 x card + radio, see RadioQm48cIndex) ---
    // The downconverter is tuned first (its own lock, three exchanges), then the card to the
    // downconverter's output with the band bits, the set frequency and the two tune-reply values.
    bool SetFreqQm48c(int32_t card, int32_t radio, int32_t k, double mhz);
    bool CheckQm48cFreq(int32_t k, double mhz);
    bool GetQm48cBand(int32_t k, double mhz, int32_t& band, bool select = true);
    bool MatchPreferredBand(int32_t k, double mhz, int32_t& band);
    bool IsInAvailableBandsA(int32_t k, double mhz);

    // Fields, in the card's order.
    WinDriverCardHandle* CardHandle;
    PciCensusRecord CensusCopy;
    uint8_t WriteShadow[128];
    uint8_t ReadShadow[128];
    std::unique_ptr<platform::NamedMutex> CommandMutex;
    CardRecord Card;
    // Writes skipped because BUSY stayed set, since construction: an operation made of several
    // (the whole setup, the user slope mode) fails when any of its own was skipped.
    std::atomic<int32_t> BusySkips{0};

private:
    // Waits up to waitMs, in slices, and gives up early once the library's waits end
    // (LibraryWaitsEnd): then ending is true. A refusal is logged here either way, with the last
    // wait's result as its code.
    bool LockCommandFor(uint32_t waitMs, platform::WaitResult& result, bool& ending);
    // The open's and start-up's wait (CardTimes.OpenLockWaitMs). Once it has run out, later
    // pieces of the load give up at once: one long wait per card, not one per piece.
    bool LockAtLoad();
    // Whether the load gave up, and why: the lock held elsewhere past the wait, no lock to be
    // had here, or the program ending meanwhile.
    enum class LoadGiveUp { None, LockHeld, LockUnusable, ProgramEnding };
    LoadGiveUp loadGivenUp_ = LoadGiveUp::None;
    // Radios whose EEPROM page stopped at a BUSY that stayed set (the open names it).
    bool pageBusy_[RadiosPerCard] = {};
    // A radio whose BUSY wait gave up (its polls ran out, or the program is ending) is stuck:
    // until a read finds BUSY clear, each later wait reads R+6 once and gives up at once, without
    // a line or the alarm, so one radio costs one wait whoever calls. Changed under the command
    // lock (every product path holds it around its waits).
    struct StuckState {
        std::atomic<bool> Stuck{false};
        bool StuckByLastWait = false;   // the last wait was the one that gave up
        int32_t GivenUp = 0;            // waits given up at once since it stuck
    };
    StuckState stuck_[RadiosPerCard];
    // The BUSY wait on behalf of `command` (its name in the lines and the report to the program);
    // `when` goes after "BUSY STILL SET" in the line of a wait that sticks the radio.
    bool BusyWait(int32_t radio, const char* command, const char* when = "");
    int32_t ModeReply(int32_t radio, const char* command);
    void Stick(int32_t radio, const char* command, const char* when, bool ending);
    void Unstick(int32_t radio, const char* command);
    // The alarm of a command whose wait gave up, sounded only by the wait that stuck the radio.
    void BusyAlarm(int32_t radio);
    // The log line and the report to the program for a card the open leaves unopened.
    void NotOpened(const std::string& why);
    std::string AbsentCardReason() const;
    // Step 1 and 2 of every mode command: false (nothing sent) when BUSY stays set.
    bool StartModeCommand(int32_t radio, uint8_t code, const char* command, const char* when = "");
    // The BUSY wait of a write that must not be skipped silently: true (counted) when BUSY stayed
    // set. CommandSkipped counts a setting command StartModeCommand refused and gives false.
    bool BusyStuck(int32_t radio, const char* what);
    bool CommandSkipped(int32_t radio);
    void SetLeds(uint8_t pattern);
    // Locked: the band bits, the set frequency and, behind a downconverter, its tune-reply words.
    // Recorded once the card took them all; false when the lock was refused or BUSY kept a write
    // from the card, and then only band bits that went out are recorded.
    bool TuneCard(int32_t radio, int32_t band, double mhz, double askedMhz, const Qm48CTuning* downconverter);
    // After a tune the card did not take: the downconverter k back to its previous tuning.
    void PutQm48cBack(int32_t radio, int32_t k, const Qm48CTuning& previous);
    double tunedAsAskedMhz_[RadiosPerCard] = {};
    bool tunedAsAsked_[RadiosPerCard] = {};
    void CarryOverRegisters();
    void ReadEepromPageWords(int32_t radio);
    void DumpEepromPage(int32_t radio, const char* header, int32_t cardNumber, int32_t radioNumber);
    static bool ValidRadio(int32_t radio) { return radio == 0 || radio == 1; }
};

// k := 2 x card + radio and true when card's object exists with CanDoQm48C, radio is 0 or 1 and
// that k is below Qm48CCount; otherwise k := -1 and false.
bool RadioQm48cIndex(int32_t card, int32_t radio, int32_t& k);

