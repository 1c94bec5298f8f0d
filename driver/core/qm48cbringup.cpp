/*
 * Opens, re-opens and closes each downconverter card object's serial control, reads its
 * configuration, applies its set-up, and turns the configuration into band edges and log text. A
 * bring-up runs in order: InitComm (create control, ping), DoAfterConstructor (second ping),
 * Get48CConfiguration, an optional choice of first frequency, SendComplete48CSetup, then the log.
 * Re-opens are throttled through NextReopenAt. Once an open has failed, later opens of that object
 * pass announceFailure false, so only the first failure raises the alarm and box. SettlePause
 * separates the steps.
 */
#include "driver/core/qm48cbringup.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "driver/core/libglobals.h"
#include "driver/core/qm48cportconfig.h"
#include "driver/core/qm48ctiming.h"

namespace {

void SettlePause()
{
    if (Qm48CTimes.ConfigurationSleepMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(Qm48CTimes.ConfigurationSleepMs));
}

std::string Mhz(double value) { return FormatFixed(6, 1, value); }

void AppendBandLines(std::string& text, const Qm48CBand* bands, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        // Zero-width bands are skipped but keep their index, so the band numbers shown are array
        // positions and may have gaps.
        if (bands[i].Width > 0.0)
            text += "      Band " + std::to_string(i) + ") " + Mhz(bands[i].Lower) + "  -  " + Mhz(bands[i].Upper) +
                    "\r\n";
    }
}

}  // namespace

// ---------------------------------------------------------------- link life cycle

void qm48c232cardclass::DeleteControl()
{
    // Deleting a null pointer does nothing, so this can run with no control; clearing the pointer
    // keeps a second call from deleting it twice.
    delete ControlObject;
    ControlObject = nullptr;
}

void qm48c232cardclass::CreateControl()
{
    // Without a record, the control is still created, with port -1 and baud 0.
    const int32_t port = RecordPtr != nullptr ? RecordPtr->PortConfig.PortNum : -1;
    const int32_t baud = RecordPtr != nullptr ? RecordPtr->PortConfig.UserDefBaudRate : 0;
    // announceFailure stays true only until one open of this object has failed.
    ControlObject = new qm48c232controlclass(Index, Qm48CDebugEnabled, port, baud, !OpenFailureAnnounced);
    if (!ControlObject->CommValid())
        OpenFailureAnnounced = true;
}

void qm48c232cardclass::HoldOffReopen()
{
    NextReopenAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(Qm48CTimes.ReopenIntervalMs);
}

bool qm48c232cardclass::InitComm()
{
    static constexpr const char* Function = "qm48c232cardclass::InitComm";
    QM48C_PROC_CALL(Function, Index, " ");
    // Any earlier control is destroyed first, and the pause separates the close from the new open.
    DeleteControl();
    SettlePause();
    CreateControl();
    // A failed open or ping leaves ControlObject null and CommGoodFlag false, and holds off the
    // next re-open for ReopenIntervalMs.
    if (!ControlObject->CommValid()) {
        CommGoodFlag = false;
        DeleteControl();
        HoldOffReopen();
        LogWithLocation(__FILE__, __LINE__, Function, "-------at InitComm()    Control couldn't be created", Index);
        return false;
    }
    SettlePause();
    if (!PingDevice()) {
        CommGoodFlag = false;
        DeleteControl();
        HoldOffReopen();
        SettlePause();
        LogWithLocation(__FILE__, __LINE__, Function, "-------at InitComm()    PingDevice failed", Index);
        return false;
    }
    CommGoodFlag = true;
    return true;
}

// A link that stopped answering readiness is re-opened, at most once per ReopenIntervalMs (a
// lost port would otherwise be re-opened, and reported, by every request), and counts as good
// only when a ping then answers; without an answer it is closed again until the next try.
bool qm48c232cardclass::ReInitComm()
{
    static constexpr const char* Function = "qm48c232cardclass::ReInitComm";
    QM48C_PROC_CALL(Function, Index, " ");
    CommGoodFlag = false;
    // Reconnecting is true only around the ping below, so a call made during that ping fails here
    // without a new open. A refused re-open still closes the control, keeping the link down until
    // the interval has passed.
    if (Reconnecting || std::chrono::steady_clock::now() < NextReopenAt) {
        DeleteControl();
        QM48C_PROC_CALL(Function, Index, "ReInitComm() Call FAILED");
        return false;
    }
    // The hold-off is set before the open, so a failure anywhere below still waits the full
    // interval.
    HoldOffReopen();
    DeleteControl();
    CreateControl();
    if (ControlObject->CommValid()) {
        Reconnecting = true;
        const bool answered = PingDevice();
        Reconnecting = false;
        if (answered)
            return true;
        CommGoodFlag = false;
    }
    DeleteControl();
    QM48C_PROC_CALL(Function, Index, "ReInitComm() Call FAILED");
    return false;
}

void qm48c232cardclass::KillComm()
{
    QM48C_PROC_CALL("qm48c232cardclass::KillComm", Index, " ");
    DeleteControl();
    SettlePause();
}

void qm48c232cardclass::DoAfterConstructor()
{
    static constexpr const char* Function = "qm48c232cardclass::DoAfterConstructor";
    QM48C_PROC_CALL(Function, Index, " ");
    // A null control (InitComm failed) is only logged, and CommGoodFlag keeps its value.
    if (ControlObject != nullptr)
        CommGoodFlag = PingDevice();
    else
        LogWithLocation(__FILE__, __LINE__, Function, "No 232 Control for Qm48C #" + std::to_string(Index + 1), Index);
}

// ---------------------------------------------------------------- configuration and set-up

bool qm48c232cardclass::Get48CConfiguration(Qm48CConfiguration& configuration)
{
    QM48C_PROC_CALL("qm48c232cardclass::Get48CConfiguration", Index, " ");
    // Zeroing first means fields a failed read did not reach stay 0; either read failing returns
    // false with the rest unset.
    std::memset(&configuration, 0, sizeof configuration);
    if (!ReadEepromPage(configuration.EepromWords))
        return false;
    std::string identity;
    if (!ReadIdentityMode(configuration, identity))
        return false;
    // The copy is cut to leave room for the terminator: a 20-byte identity in a 16-byte field
    // keeps 15 characters.
    const size_t n = std::min(identity.size(), sizeof configuration.Signature - 1);
    std::memcpy(configuration.Signature, identity.data(), n);
    configuration.Signature[n] = '\0';
    Qm48CBandsFromEeprom(configuration.EepromWords, configuration.AvailableBandsA, configuration.AvailableBandsB);
    configuration.GroupId = configuration.EepromWords[Qm48CGroupIdWord];
    configuration.ChannelId = configuration.EepromWords[Qm48CChannelIdWord];
    return Get48CPreferredOutputFreqs(configuration);
}

bool qm48c232cardclass::Get48CPreferredOutputFreqs(Qm48CConfiguration& configuration)
{
    QM48C_PROC_CALL("qm48c232cardclass::Get48CPreferredOutputFreqs", Index, " ");
    // B bands are copied as they are. The first Qm48CBandsA entries are then replaced with the
    // outputs reported when tuning to each A band's edges; a zero-width A band keeps the B copy.
    for (int32_t i = 0; i < Qm48CBandsB; ++i)
        configuration.PreferredBands[i] = configuration.AvailableBandsB[i];
    bool last = false;
    for (int32_t i = 0; i < Qm48CBandsA; ++i) {
        const Qm48CBand& band = configuration.AvailableBandsA[i];
        if (band.Width == 0.0)
            continue;
        Qm48CBand& preferred = configuration.PreferredBands[i];
        Qm48CTuning scratch{};
        // If tuning an edge fails, that edge keeps its copied value, but Width is still recomputed
        // from whatever edges are held.
        last = SetTuningFreq(band.Lower, scratch);
        if (last)
            preferred.Lower = scratch.OutputMhz;
        last = SetTuningFreq(band.Upper, scratch);
        if (last)
            preferred.Upper = scratch.OutputMhz;
        preferred.Width = preferred.Upper - preferred.Lower;
    }
    // Reflects only the last tuning attempted, and is false when no A band has width.
    return last;
}

bool qm48c232cardclass::SendComplete48CSetup(Qm48CTuning& tuning, Qm48CConfiguration& configuration)
{
    QM48C_PROC_CALL("qm48c232cardclass::SendComplete48CSetup", Index, " ");
    uint8_t reply[Qm48CReplyBufferSize];
    // Status is read before and after the tune; success needs the tune, the second read and
    // OutputValid.
    if (!ReadStatusMsg(reply, configuration.LockBit, configuration.StatusBit1, configuration.DownConvertBit))
        return false;
    const bool tuned = SetTuningFreq(tuning.RequestedMhz, tuning);
    const bool status =
        tuned && ReadStatusMsg(reply, configuration.LockBit, configuration.StatusBit1, configuration.DownConvertBit);
    return tuned && status && tuning.OutputValid;
}

// ---------------------------------------------------------------- band edges and the log

bool GetQm48CBandEdges(const Qm48CConfiguration& configuration, int32_t& count, Qm48CBandEdge edges[Qm48CMaxBandEdges])
{
    count = 0;
    auto add = [&](const Qm48CBand& band) {
        // Bands past the ninth are dropped without notice.
        if (band.Width > 0.0 && count < Qm48CMaxBandEdges)
            edges[count++] = Qm48CBandEdge{band.Lower, band.Upper, band.Width};
    };
    for (const Qm48CBand& band : configuration.AvailableBandsA)
        add(band);
    for (const Qm48CBand& band : configuration.AvailableBandsB)
        add(band);
    return count > 0;
}

void LogQm48CConfiguration(int32_t k, const Qm48CConfiguration& configuration)
{
    const std::string card = std::to_string(k + 1);
    // Signature is a fixed array: never read past it, even when a caller left no terminator.
    const std::string signature(configuration.Signature,
                                strnlen(configuration.Signature, sizeof configuration.Signature));
    std::string text = "\r\nQm48C Card " + card + " Configuration \r\n";
    text += "   Signature     " + signature + "\r\n";
    text += "   Serial Number " + FormatHex(static_cast<uint32_t>(configuration.SerialNumber), 8, false) + "\r\n";
    text += "   DSP Date      " + FormatHex(static_cast<uint32_t>(configuration.DspDate), 8, false) + "\r\n";
    text += "   Available Freqs (MHz)\r\n";
    AppendBandLines(text, configuration.AvailableBandsA, Qm48CBandsA);
    AppendBandLines(text, configuration.AvailableBandsB, Qm48CBandsB);
    text += "   Preferred Band Edges (MHz)\r\n";
    AppendBandLines(text, configuration.PreferredBands, Qm48CBandsB);
    LogInfo(text, k, false);

    std::string words = "\r\nQm48C Card " + card + " EEPROM data values \r\n";
    for (int32_t i = 0; i < Qm48CEepromWordCount; ++i) {
        words += "0x" + FormatHex(configuration.EepromWords[i], 4, false) + " ";
        // Eight words per line: a line break follows words 7, 15, 23 and so on.
        if (i % 8 == 7)
            words += "\r\n";
    }
    LogTextLine(words, k, false);
}

double Qm48CFirstFrequency(const Qm48CConfiguration& configuration)
{
    for (const Qm48CBand& band : configuration.AvailableBandsA)
        if (band.Width > 0.0)
            return band.Lower;
    for (const Qm48CBand& band : configuration.AvailableBandsB)
        if (band.Width > 0.0)
            return band.Lower;
    return 0.0;
}

// ---------------------------------------------------------------- bring-up

bool BringUpQm48C(int32_t k, bool chooseFirstFrequency)
{
    // An index outside 0..MaxQm48C-1 is refused before anything is deleted.
    if (k < 0 || k >= MaxQm48C)
        return false;
    // For a valid k the old object is always destroyed, even when no port is chosen and no new
    // object is made.
    delete Qm48CObjects[k];
    Qm48CObjects[k] = nullptr;
    // A new count's added downconverter has no port yet: its record's would be a port nobody
    // chose, and the host opens the one it shows the operator.
    if (!Qm48CPortChosen[k]) {
        LogInfo("Qm48C #" + std::to_string(k + 1) + " waits for its port: none configured yet", k, false);
        return false;
    }
    Qm48CObjects[k] = new qm48c232cardclass(k, &Qm48CRecords[k]);
    qm48c232cardclass& object = *Qm48CObjects[k];
    Qm48CRecord& record = Qm48CRecords[k];
    // After a failed InitComm the object stays, with no control, and the configuration is not
    // read.
    if (!object.InitComm())
        return false;
    object.DoAfterConstructor();
    // The results of the configuration read and the set-up are not checked; the log shows whatever
    // they filled in.
    object.Get48CConfiguration(record.Configuration);
    SettlePause();
    if (chooseFirstFrequency)
        record.Tuning.RequestedMhz = Qm48CFirstFrequency(record.Configuration);
    object.SendComplete48CSetup(record.Tuning, record.Configuration);
    SettlePause();
    LogQm48CConfiguration(k, record.Configuration);
    return true;
}

int32_t BringUpQm48Cs()
{
    // Qm48CCount is clamped, so a negative count brings up nothing and the loop never passes
    // MaxQm48C. The return value is that clamped count, not the number brought up successfully.
    const int32_t count = std::clamp<int32_t>(Qm48CCount, 0, MaxQm48C);
    int32_t k = 0;
    for (; k < count; ++k)
        BringUpQm48C(k, true);
    return k;
}
