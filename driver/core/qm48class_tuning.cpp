// Tuning a radio (range check, C-band translation, RF band choice, band bits and the
// set-frequency command), the external reference, and the DSP image transfer.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "driver/core/cardtiming.h"
#include "driver/core/libglobals.h"
#include "driver/core/qm48class.h"
#include "driver/core/qm48cprotocol.h"

namespace {

constexpr const char* UnitName = "Qm48P3Unit";

// A C-band frequency is translated to the frequency the card itself works with, and any other
// frequency passes through unchanged. The range check, the band choice and the tuning all use this
// one function, so they always judge the same value.
double CardSideFreq(double mhz) { return IsCBandFreq(mhz) ? TranslateCBand(mhz) : mhz; }

}  // namespace

// The range check and the log message both use the card-side value, so an asked C-band frequency
// appears translated in the log.
bool qm48class::CheckValidFreqForCard(int32_t radio, double mhz)
{
    if (!ValidRadio(radio))
        return false;
    const double g = CardSideFreq(mhz);
    const RadioCapabilityRecord& cap = Card.Capability[radio];
    if (IsInRange(g, cap.MinFreqMhz, cap.MaxFreqMhz))
        return true;
    LogInfo("Freq of " + FormatFixed(6, 1, g) + " is invalid for this card.", radio, false);
    return false;
}

bool qm48class::GetBandForFreq(int32_t radio, double mhz, int32_t& band, bool select)
{
    if (!ValidRadio(radio))
        return false;
    // A radio behind a downconverter takes its band from the downconverter's tables.
    int32_t k = -1;
    // Only this branch uses select; for a radio without a downconverter the flag has no effect.
    if (RadioQm48cIndex(Card.CardIndex, radio, k))
        return GetQm48cBand(k, mhz, band, select);
    const double g = CardSideFreq(mhz);
    // The first band whose inclusive Low..High holds the value wins. A value no band holds leaves
    // band 0, the same result as a match on the first band. The return is the card's validity, not
    // whether a band matched.
    band = 0;
    for (int32_t i = 0; i < RfBandCount; ++i) {
        const RfBandRecord& b = Card.Capability[radio].RfBands[i];
        if (b.Low <= g && g <= b.High) {
            band = i;
            break;
        }
    }
    return Card.CardValid;
}

bool qm48class::SetFreq(int32_t radio, double mhz)
{
    if (!ValidRadio(radio))
        return false;
    int32_t k = -1;
    // A radio behind a downconverter is tuned wholly by SetFreqQm48c. None of the checks below run
    // for it.
    if (RadioQm48cIndex(Card.CardIndex, radio, k)) {
        const bool ok = SetFreqQm48c(Card.CardIndex, radio, k, mhz);
        LogWithLocation(UnitName, __LINE__, "qm48class::SetFreq", "return from setfreqqm48c is " + YesNoText(ok), radio);
        return ok;
    }
    LogWithLocation(UnitName, __LINE__, "qm48class::SetFreq", "SEZ NOT A 48C (freq) =" + FormatFixed(9, 2, mhz), radio);
    LogDebugStep("At SetFreq -------", radio);
    LogWithLocation(UnitName, __LINE__, "qm48class::SetFreq", "At SetFreq -------", radio);
    if (!CheckValidFreqForCard(radio, mhz))
        return false;
    int32_t band = 0;
    // The return is ignored: the radio is already known valid, and band stays 0 unless a band
    // matched.
    GetBandForFreq(radio, mhz, band, false);
    const double g = CardSideFreq(mhz);
    // The card-side and asked values both go to TuneCard. For a C-band request, Setup.FreqMhz
    // keeps the translated value, while TunedFreqAsAsked reports what the caller asked for.
    if (!TuneCard(radio, band, g, mhz, nullptr))
        return false;
    LogInfo("Tuned QM48 to " + FormatFixed(8, 2, g), Card.CardIndex + 1, false);
    return Card.CardValid;
}

bool qm48class::TuneCard(int32_t radio, int32_t band, double mhz, double askedMhz, const Qm48CTuning* downconverter)
{
    RadioSetupRecord& own = Card.Setup[radio];
    // When the hold cannot be taken, nothing is written and the call fails. The band bits go
    // first, the set-frequency command only if they took, and the downconverter words last.
    const CommandHold hold(*this);
    bool banded = false, tuned = false;
    if (hold) {
        banded = WriteBandBits(radio, band);
        tuned = banded && SetModeCmdToSetFreq(radio, mhz);
        // The card takes the two tune-reply words as they came (two's complement bit patterns).
        if (tuned && downconverter != nullptr)
            tuned = SetModeCmdToSetQm48cTuning(radio, static_cast<uint16_t>(downconverter->ReplyWord1),
                                               static_cast<uint16_t>(downconverter->ReplyWord2));
    }
    // Band bits the card took are what it holds, tuned or not.
    if (banded)
        own.FreqBandSelected = band;
    // On any failure the stored frequency and asked value keep their previous tuning, even though
    // the band selection may already have moved.
    if (!tuned)
        return false;
    own.FreqMhz = mhz;
    tunedAsAskedMhz_[radio] = askedMhz;
    tunedAsAsked_[radio] = true;
    return true;
}

double qm48class::TunedFreqAsAsked(int32_t radio) const
{
    if (!ValidRadio(radio))
        return 0.0;
    // Until TuneCard has succeeded once for this radio, the value comes from the setup record. An
    // invalid radio gives 0.0.
    return tunedAsAsked_[radio] ? tunedAsAskedMhz_[radio] : Card.Setup[radio].FreqMhz;
}

bool qm48class::SetExtRefFreq(int32_t radio, double mhz)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep("At SetExtRefFreq -------", radio);
    {
        const CommandHold hold(*this);
        if (!hold || !SetModeCmdToSetExtRefFreq(radio, mhz))
            return false;
    }
    // The reference is recorded only after the command succeeded. The hold has already been
    // released when its block closed.
    Card.Setup[radio].ExtRefFreqMhz = mhz;
    LogInfo("Tuned QM48 Ext Ref Freq to " + FormatFixed(8, 2, mhz), Card.CardIndex + 1, false);
    return Card.CardValid;
}

// Refuses to flash when the card record lacks DSP flash support. Otherwise it reads the whole file
// into memory first, so a missing, unreadable or oversized image stops the flash before any
// register is written.
bool qm48class::FlashCardDspFile(const std::string& path)
{
    if (!Card.HasDspFlash) {
        LogError("Cannot Flash the DSP.  Card too old", Card.CardIndex, false);
        return false;
    }
    // Only a regular file is an image: a folder "opens" too and reports a nonsense size.
    struct stat st {};
    if (!PathExists(path) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return false;
    // The stream was opened at its end, so tellg gives the file's length in bytes. A file under
    // two bytes holds no full word and is refused.
    const std::streamoff size = file.tellg();
    if (size < 2)
        return false;
    if (size > MaxDspImageBytes) {
        LogError("DSP image file " + path + " is too large: " + std::to_string(size) + " bytes, at most " +
                     std::to_string(MaxDspImageBytes),
                 Card.CardIndex, false);
        return false;
    }
    std::vector<uint8_t> image(static_cast<size_t>(size));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(image.data()), size);
    // A short read is refused rather than sending a partly filled image.
    if (file.gcount() != size)
        return false;

    // Held for the transfer (a second program's mode command must not land inside the image),
    // not for the wait that follows.
    bool stuck = false;
    {
        const CommandHold hold(*this);
        if (!hold)
            return false;
        // Each loop step sends one 16-bit word: the even byte into register 8, the following byte
        // into register 9, then a write to register 7. For example, a 5-byte image sends three
        // words, and the last carries byte 4 with a zero pad. A true BusyWait means the card
        // stayed busy, and it ends the loop.
        WriteReg(6, 0x98);
        for (size_t n = 0; n < image.size() && !stuck; n += 2) {
            WriteReg(8, image[n]);
            WriteReg(9, n + 1 < image.size() ? image[n + 1] : 0);
            WriteReg(7, 0);
            stuck = BusyWait(0, "FlashCardDspFile");
        }
        // The closing write goes only after every word went through, so a stuck transfer never
        // sends it.
        if (!stuck) {
            WriteReg(6, 0x98);
            WriteReg(8, 0);
            WriteReg(9, 0);
            WriteReg(7, 0xFF);
        }
    }
    if (stuck) {
        LogError("Busy still set while writing DSP data to card memory", Card.CardIndex, false);
        return false;
    }

    // The DSP takes the new image meanwhile; the caller's windows stay responsive.
    for (int32_t i = 0; i < CardTimes.FlashWaitSteps; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(CardTimes.FlashWaitStepMs));
        if (ProcessPendingMessages)
            ProcessPendingMessages();
    }
    return true;
}
