// Tuning a radio that sits behind a downconverter: which radios have one, the downconverter's
// frequency check and band tables, and the tuning itself (downconverter first over its serial
// link, then the card to the downconverter's output).
#include <cstdint>
#include <string>

#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "driver/core/libglobals.h"
#include "driver/core/qm48c232cardclass.h"
#include "driver/core/qm48class.h"
#include "driver/core/qm48cportconfig.h"

namespace {

constexpr const char* UnitName = "Qm48P3Unit";
constexpr const char* SetFreqQm48cName = "qm48class::SetFreqQm48c";

bool ValidK(int32_t k) { return k >= 0 && k < MaxQm48C; }

bool InBand(const Qm48CBand& band, double mhz) { return IsInRange(mhz, band.Upper, band.Lower); }

}  // namespace

bool RadioQm48cIndex(int32_t card, int32_t radio, int32_t& k)
{
    k = -1;
    if (card < 0 || card >= MaxCards || CardObjects[card] == nullptr || !CardObjects[card]->Card.CanDoQm48C)
        return false;
    if (radio != 0 && radio != 1)
        return false;
    const int32_t index = 2 * card + radio;
    if (index >= Qm48CCount)
        return false;
    k = index;
    return true;
}

bool qm48class::IsInAvailableBandsA(int32_t k, double mhz)
{
    if (!ValidK(k))
        return false;
    for (const Qm48CBand& band : Qm48CRecords[k].Configuration.AvailableBandsA) {
        if (InBand(band, mhz))
            return true;
    }
    return false;
}

bool qm48class::CheckQm48cFreq(int32_t k, double mhz)
{
    if (ValidK(k)) {
        if (IsInAvailableBandsA(k, mhz))
            return true;
        for (const Qm48CBand& band : Qm48CRecords[k].Configuration.AvailableBandsB) {
            if (InBand(band, mhz))
                return true;
        }
    }
    LogInfo("Freq of " + FormatFixed(6, 1, mhz) + " is invalid for this Qm48c.", k, false);
    return false;
}

bool qm48class::MatchPreferredBand(int32_t k, double mhz, int32_t& band)
{
    band = 0;
    if (!ValidK(k))
        return false;
    const Qm48CConfiguration& config = Qm48CRecords[k].Configuration;
    const RadioCapabilityRecord& cap = Card.Capability[k % 2];
    for (int32_t i = 0; i < Qm48CBandsB; ++i) {
        const Qm48CBand& preferred = config.PreferredBands[i];
        if (preferred.Width == 0.0 || !InBand(config.AvailableBandsB[i], mhz))
            continue;
        // The card's band whose edges are the measured output edges exactly: the card's edges are
        // whole-MHz words and a whole-MHz measured edge is an exact double.
        for (int32_t j = 0; j < RfBandCount; ++j) {
            if (cap.RfBands[j].High == preferred.Upper && cap.RfBands[j].Low == preferred.Lower) {
                band = j;
                return true;
            }
        }
    }
    return false;
}

bool qm48class::GetQm48cBand(int32_t k, double mhz, int32_t& band, bool select)
{
    if (MatchPreferredBand(k, mhz, band))
        return true;
    if (!ValidK(k))
        return false;
    const int32_t radio = k % 2;
    if (IsInAvailableBandsA(k, mhz)) {
        band = Card.Setup[radio].FreqBandSelected;
        return true;
    }
    // The narrowest B band holding the frequency; on equal widths the first. Index 4 reaches the
    // card as band 0 (the band bits keep i & 3).
    const Qm48CBand* bands = Qm48CRecords[k].Configuration.AvailableBandsB;
    int32_t best = -1;
    for (int32_t i = 0; i < Qm48CBandsB; ++i) {
        if (InBand(bands[i], mhz) && (best < 0 || bands[i].Width < bands[best].Width))
            best = i;
    }
    if (best < 0) {
        band = 0;
        return false;
    }
    band = best;
    if (select)
        Card.Setup[radio].FreqBandSelected = best;
    return true;
}

bool qm48class::SetFreqQm48c(int32_t card, int32_t radio, int32_t k, double mhz)
{
    if (!ValidRadio(radio))
        return false;
    LogDebugStep("At SetFreqQm48c -------", radio);
    LogWithLocation(UnitName, __LINE__, SetFreqQm48cName, "At SetFreqQm48c -------", radio);
    if (!CheckQm48cFreq(k, mhz)) {
        LogWithLocation(UnitName, __LINE__, SetFreqQm48cName, "INVALID FREQ -------", radio);
        return false;
    }
    qm48c232cardclass* downconverter = Qm48CObjects[k];
    if (downconverter == nullptr) {
        LogWithLocation(UnitName, __LINE__, SetFreqQm48cName, "NO 48C232 OBJECT -------", radio);
        return false;
    }

    // The serial exchanges take the downconverter's own lock each; the card's lock is not held
    // meanwhile, so the card's registers stay free for the other radio and other programs.
    Qm48CRecord& record = Qm48CRecords[k];
    const Qm48CTuning previous = record.Tuning;
    record.Tuning.RequestedMhz = mhz;
    if (!downconverter->SendComplete48CSetup(record.Tuning, record.Configuration)) {
        LogWithLocation(UnitName, __LINE__, SetFreqQm48cName, "FAILED SETTING TUNING FREQ OF " + FormatFixed(9, 4, mhz),
                        radio);
        return false;
    }
    const double out = record.Tuning.OutputMhz;
    LogWithLocation(UnitName, __LINE__, SetFreqQm48cName, "output freq mhz of " + FormatFixed(9, 4, out), radio);

    int32_t band = 0;
    GetBandForFreq(radio, out, band, false);
    if (!TuneCard(radio, band, out, mhz, &record.Tuning)) {
        PutQm48cBack(radio, k, previous);
        return false;
    }
    LogInfo("Tuned QM48 to " + FormatFixed(8, 2, out), card + 1, false);
    return Card.CardValid;
}

void qm48class::PutQm48cBack(int32_t radio, int32_t k, const Qm48CTuning& previous)
{
    // The card stayed where it was: the downconverter goes back to where it was too, so the two
    // still receive one frequency and its record says what the unit holds. A unit that held no
    // tuning before keeps the new one, and its record says so.
    qm48c232cardclass* downconverter = Qm48CObjects[k];
    if (downconverter == nullptr || !previous.OutputValid) {
        LogWithLocation(UnitName, __LINE__, SetFreqQm48cName, "card not tuned, downconverter had no tuning to go back to",
                        radio);
        return;
    }
    Qm48CRecord& record = Qm48CRecords[k];
    record.Tuning.RequestedMhz = previous.RequestedMhz;
    const bool back = downconverter->SendComplete48CSetup(record.Tuning, record.Configuration);
    LogWithLocation(UnitName, __LINE__, SetFreqQm48cName,
                    std::string("card not tuned, downconverter ") + (back ? "put back to " : "NOT put back to ") +
                        FormatFixed(9, 4, previous.RequestedMhz),
                    radio);
}
