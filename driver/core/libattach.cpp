/*
 * Builds and tears down the library's process-wide card tables. AttachLibrary empties the card and
 * downconverter slots, counts the PCI boards, reads the simulation marker and the debug switch
 * files, loads the port file, then fills CardObjects with real or simulated card objects and logs
 * a summary of each. DetachLibrary raises LibraryEnding, saves the port file and deletes every
 * object. IsValidCardRadio is the gate the exports pass before they touch a slot, and
 * OnAbnormalTermination runs the detach once on its way to abort.
 */
#include "driver/core/libattach.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "common/core/inifile.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "driver/core/libglobals.h"
#include "driver/core/moxplxgendriverunit.h"
#include "driver/core/plxbridge.h"
#include "driver/core/qm48c232cardclass.h"
#include "driver/core/qm48class.h"
#include "driver/core/qm48cportconfig.h"
#include "platform/paths.h"
#include "platform/timerslack.h"

// Constant-initialised, so the waits hold before any constructor runs, the load's own included.
constinit LibraryTiming LibraryTimes = {};

namespace {

constexpr const char* Dashes = "---------------------------------";  // 33
constexpr const char* CrLf = "\r\n";

// Set while OnAbnormalTermination runs, so an exception inside its own detach cannot loop.
constinit std::atomic<bool> AbnormalEndRunning{false};

// A zero wait, as tests may set, returns at once without a sleep call.
void SleepMs(uint32_t ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Joins two 16-bit halves into one 8-digit hex word: high 0x0102 and low 0x0304 give 01020304.
std::string Hex8(int32_t high, int32_t low)
{
    const uint32_t value = static_cast<uint32_t>(high) * 65536u + static_cast<uint32_t>(low);
    return FormatHex(value, 8, false);
}

// Builds the multi-line text of one card record for the attach log, with the card number as given
// (the caller counts from 1) and each radio's capability block after the card lines.
std::string CardSummary(const CardRecord& card, int32_t number)
{
    std::string t;
    auto line = [&t](const std::string& text) { t += text + CrLf; };
    line("Card " + FormatFixed(2, 0, number));
    // Model 1 is shown as UNK, every other value as Std.
    line(std::string("  Model = ") + (card.Model == 1 ? "UNK" : "Std"));
    // strnlen bounds the signature by its array, so a signature that fills the field without a
    // terminating zero is still read only within it.
    line("  Signature = " + std::string(card.Signature, strnlen(card.Signature, sizeof card.Signature)));
    line("  DSP Ver = " + Hex8(card.DspMonthDay, card.DspYear));
    line("  Serial # = " + Hex8(card.SerialHigh, card.SerialLow));
    line("  Ext Ref Input Freq (MHz) = " + FormatFixed(5, 0, card.ExtRefInMHz));
    line("  RF/IF Hardware Port Configuration = " + FormatFixed(5, 0, card.RfIfPortConfig));
    line("  Has User AGC Slope Mod " + YesNoText(card.HasUserAgcMod));
    line("  Has User AGC Zero Mod " + YesNoText(card.HasAgcZeroMod));
    line("  Has DSP Flash Mod " + YesNoText(card.HasDspFlash));
    line("  Can Control an Qm48C " + YesNoText(card.CanDoQm48C));
    line("  Number of Radios = " + FormatFixed(5, 0, card.NumRadios));
    const int32_t numRadios = card.NumRadios;  // a copy: the record is packed
    // The count is clamped to the Capability array, so a NumRadios out of range neither indexes
    // past it nor, when negative, prints any radio block.
    const int32_t radios = std::clamp<int32_t>(numRadios, 0, RadiosPerCard);
    for (int32_t j = 0; j < radios; ++j) {
        const RadioCapabilityRecord& cap = card.Capability[j];
        line("   Radio Info  " + FormatFixed(2, 0, j + 1));
        line("    RF Compression Init Point (dB) = " + FormatFixed(8, 0, cap.RfCompressionPoint));
        std::string s = "    IF BW Filters (kHz) = ";
        // Index loops: the records are packed, so no reference may bind to an element.
        for (int32_t k = 0; k < IfBwCount; ++k)
            s += FormatFixed(9, 0, cap.IfBwKhz[k]) + " ";
        line(s);
        s = "    Time Constants (msec) = ";
        for (int32_t k = 0; k < AgcTcCount; ++k)
            s += FormatFixed(9, 1, cap.AgcTcMs[k]) + " ";
        line(s);
        s = "    AM LP Filters (Hz) = ";
        for (int32_t k = 0; k < AmLpfCount; ++k)
            s += FormatFixed(9, 0, cap.AmLpfHz[k]) + " ";
        line(s);
        s = "    Freq Bands (MHz) = ";
        for (int32_t k = 0; k < RfBandCount; ++k)
            s += FormatFixed(9, 0, cap.RfBands[k].Low) + "-" + FormatFixed(9, 0, cap.RfBands[k].High) + "    ";
        line(s);
        s = "    RSSI Mx + B (x and B) = ";
        for (int32_t k = 0; k < RssiCalCount; ++k)
            s += FormatFixed(9, 7, cap.RssiCal[k].M) + "," + FormatFixed(9, 7, cap.RssiCal[k].B) + "    ";
        line(s);
        line("    Max Freq = " + FormatFixed(8, 2, cap.MaxFreqMhz));
        line("    Min Freq = " + FormatFixed(8, 2, cap.MinFreqMhz));
    }
    return t;
}

}  // namespace

std::string HardwareConfigPath(const std::string& name)
{
    return platform::MapPath(std::string(RootDir) + HardwareConfigFolder + name);
}

std::string SimulationMarkerName() { return GetFileBaseName(LibraryLogName) + "." + "SIM"; }

// The checks run in this order so that CardObjects is indexed only in range and an object is read
// only when present; the radio must be below both the card's own count and the array size.
bool IsValidCardRadio(int32_t card, int32_t radio)
{
    if (card < 0 || card >= MaxCards || card >= CardObjectCount)
        return false;
    const qm48class* object = CardObjects[card];
    if (object == nullptr || !object->Card.CardValid)
        return false;
    if (radio < 0 || radio >= object->Card.NumRadios || radio >= RadiosPerCard)
        return false;
    return object->Card.Status[radio].RadioValid;
}

int32_t DllEntryPoint(void* /*module*/, uint32_t reason, void* /*reserved*/)
{
    // Logging starts first, so the kernel-driver check and the whole attach are logged; at detach
    // it ends only after DetachLibrary, whose steps it still records.
    if (reason == ReasonProcessAttach) {
        StartLogging(true, LibraryVersion, nullptr, LibraryLogName, LibraryLogFolder, LibraryLogName);
        CheckKernelDriver();  // logged; the load goes on whatever it found
        AttachLibrary();
    } else if (reason == ReasonProcessDetach) {
        DetachLibrary();
        EndLogging(true);
    }
    return 1;
}

void CensusActualPciCards()
{
    // Scratch table: the second census (CreateCardObjects) fills the kept one.
    auto* scratch = new PciCensusRecord[MaxCards]{};
    uint8_t dosModeFound = 0;
    // The count is stored as returned, without the clamp that CreateCardObjects applies.
    ActualPciCardCount = PciCensus("QM48P3", CardVendorId, CardDeviceId, CardSubsystem, dosModeFound, nullptr,
                                   MaxCards, scratch);
    delete[] scratch;
}

int32_t ReadNumSimulatedCards(const std::string& path)
{
    int32_t n = 0;
    // A missing file or key gives 0, which CreateSimulatedCards turns into two cards; a larger
    // count is cut to MaxCards.
    if (!IniReadInt(path, SimulatedStreamSection, "NumSimulatedCards", n))
        return 0;
    return std::clamp<int32_t>(n, 0, MaxCards);
}

void ReadDebugSwitchFile(const std::string& path)
{
    // The file's presence alone turns write logging on; read logging also needs
    // ADD_READ_REG_VALUES equal to exactly 1, and is cleared first so a repeated call never keeps
    // an old value.
    DebugWriteLogging = PathExists(path);
    DebugReadLogging = false;
    int32_t value = 0;
    if (DebugWriteLogging && IniReadInt(path, DebugFlagsSection, "ADD_READ_REG_VALUES", value))
        DebugReadLogging = value == 1;
}

bool AttachLibrary()
{
    // The terminate handler stays the host's: every export catches and ends through
    // OnAbnormalTermination instead (see driver/qm48p3_dll.cpp).
    // The boards' EEPROM pages and AM filters take some 1,500 sleeps of 1 or 2 ms, each one
    // holding back the next card step; the load wakes from each as early as the kernel can.
    const platform::ExactWakeups exactWakeups;
    for (int32_t k = 0; k < MaxQm48C; ++k) {
        Qm48CObjects[k] = nullptr;
        // Every downconverter gets its default port settings before LoadPortConfiguration runs
        // further down.
        SetDefaultPortConfig(k, Qm48CRecords[k].PortConfig);
    }
    Qm48CCount = 0;
    for (qm48class*& slot : CardObjects)
        slot = nullptr;
    CardObjectCount = 0;

    ForgetUnfinishedFlatModeRepairs();
    CensusActualPciCards();

    const std::string marker = HardwareConfigPath(SimulationMarkerName());
    // The marker's existence decides the mode; its NumSimulatedCards key is read only then.
    SimulationMode = PathExists(marker);
    int32_t simulated = 0;
    if (SimulationMode)
        simulated = ReadNumSimulatedCards(marker);

    ReadDebugSwitchFile(HardwareConfigPath(DebugSwitchFileName));
    if (DebugWriteLogging) {
        LogInfo("DEBUG LOGGING MODE ->  HARDWARE WRITES WILL BE LOGGED", 0, false);
        if (DebugReadLogging)
            LogInfo("DEBUG LOGGING MODE includes REGISTER READS", 0, false);
    }

    ReadQm48CDebugFile(HardwareConfigPath(Qm48CDebugFileName));
    // A trace is read whole: while a debug switch is on, the log holds nothing back.
    SetLogBounded(!DebugWriteLogging && !Qm48CDebugEnabled);
    LoadPortConfiguration();

    if (SimulationMode) {
        LogInfo("SIMULATION MODE ->  HARDWARE WRITES NOT MADE, JUST SIMULATED", 0, false);
        CreateSimulatedCards(simulated);
    } else {
        CreateCardObjects();
        LogAttachCardInfo();
    }
    // Always true: no step of the attach refuses the load.
    return true;
}

void CreateCardObjects()
{
    uint8_t dosModeFound = 0;
    const int32_t count = PciCensus("QM48", CardVendorId, CardDeviceId, CardSubsystem, dosModeFound, nullptr,
                                    MaxCards, CensusRecords);
    // A negative census result becomes 0 and one above MaxCards is cut, so the loop below stays
    // within CardObjects and CensusRecords.
    CardObjectCount = std::clamp<int32_t>(count, 0, MaxCards);
    if (CardObjectCount < 1) {
        LogInfo("Didn't find any Qm48P3 PCI receivers in the system", 0, false);
        return;
    }
    for (int32_t i = 0; i < CardObjectCount; ++i)
        CardObjects[i] = new qm48class(i, static_cast<uint8_t>(CensusRecords[i].Slot));
}

void CreateSimulatedCards(int32_t n)
{
    // Zero or a negative count gives two simulated cards, each with its index as slot; otherwise
    // at most MaxCards.
    CardObjectCount = n <= 0 ? 2 : std::min<int32_t>(n, MaxCards);
    for (int32_t i = 0; i < CardObjectCount; ++i)
        CardObjects[i] = new qm48class(i, static_cast<uint8_t>(i));
    LogAttachCardInfo();
}

void LogAttachCardInfo()
{
    LogInfo(Dashes, 0, false);
    LogInfo("Done Counting Cards on ATTACH.  ", 0, false);
    LogInfo("Found " + FormatFixed(4, 0, CardObjectCount) + (SimulationMode ? " Simulated " : "") +
                " Qm48's in the machine",
            0, false);
    // Both bounds are checked and a null slot is skipped; each summary is logged with the card's
    // number from 1 as its code.
    for (int32_t i = 0; i < CardObjectCount && i < MaxCards; ++i) {
        if (CardObjects[i] != nullptr)
            LogInfo(CardSummary(CardObjects[i]->Card, i + 1), i + 1, false);
    }
    LogInfo(Dashes, 0, false);
    LogInfo(Dashes, 0, false);
    LogInfo("", 0, false);
}

void DetachLibrary()
{
    // LibraryEnding is raised before the wait, so work already under way sees it and can finish
    // within DetachWaitMs.
    LibraryEnding = true;
    SleepMs(LibraryTimes.DetachWaitMs);
    // The port file is written before any object is deleted.
    SavePortConfiguration();
    for (int32_t i = 0; i < CardObjectCount && i < MaxCards; ++i) {
        delete CardObjects[i];
        CardObjects[i] = nullptr;
    }
    // The slots are emptied, so an export that still arrives finds no card instead of a freed one.
    CardObjectCount = 0;
    for (qm48c232cardclass*& slot : Qm48CObjects) {
        delete slot;
        slot = nullptr;
    }
    Qm48CCount = 0;
}

void OnAbnormalTermination()
{
    // exchange returns the previous value, so only the first entry runs the alarm and the detach;
    // a nested or later one goes straight to abort.
    if (!AbnormalEndRunning.exchange(true)) {
        try {
            SpeakerAlarm();
            LogInfoStr("Abnormal DLL Termination", 5000, false);
            DetachLibrary();
        } catch (...) {
            // Nothing more can be saved; the abort below ends the process either way.
        }
    }
    std::abort();
}
