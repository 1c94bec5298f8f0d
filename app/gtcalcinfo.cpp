/*
 * Holds the G/T calculation and its storage in one section of an ini file. The inputs are a solar
 * flux table plus each channel's antenna properties and measured RSSI. SetGTCalcDefaults fills
 * every field, sorts the flux table by frequency and computes each channel's result. CalcGoverT
 * reads that sorted table through SolarFluxAt, which interpolates the flux at a channel's
 * frequency, and writes the results back into the same GTCalcInfo. ReadGTCalcInfo starts from the
 * defaults and then reads the file's section into the structure. WriteGTCalcSection and
 * ReadGTCalcSection build the same keys, so a written section reads back into the same fields.
 */
#include "app/gtcalcinfo.h"

#include <cmath>
#include <filesystem>
#include <numbers>

#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "common/core/inifile.h"
#include "common/core/moxerrorlog.h"
#include "common/core/timeclass.h"
#include "platform/paths.h"
#include "receiver/receiverrecords.h"

namespace {

// Paired by index with DefaultFlux and listed in ascending frequency. The flux values are in the
// units that CalcGoverT scales by 10^-22.
constexpr double DefaultFreqMhz[SolarFluxReadingCount] = {410, 610, 1415, 2695, 4995, 8800};
constexpr double DefaultFlux[SolarFluxReadingCount] = {53, 77, 115, 131, 173, 285};
constexpr double DefaultChannelFreqMhz = 2250.5;
constexpr double DefaultAntDiameter = 2.43842965130456;  // 8 ft
constexpr double DefaultAntBeamWidth = 5.0;
// The default cold and hot RSSI differ by 9.68 dB, which CalcGoverT turns into a Y factor of about
// 9.29.
constexpr double DefaultAvgRssiCold = -65.0;
constexpr double DefaultAvgRssiHot = -55.32;

std::string IndexText(int32_t i) { return FormatFixed(2, 0, i); }

// Keys take the form prefix_index_field. Reading and writing both build them here, so the two stay
// matched key for key.
std::string SolarKey(const char* field) { return std::string("SolarFluxData_") + field; }
std::string SolarKey(int32_t i, const char* field) { return "SolarFluxData_" + IndexText(i) + "_" + field; }
std::string PropertyKey(int32_t i, const char* field) { return "ChannelProperties_" + IndexText(i) + "_" + field; }
std::string ResultKey(int32_t i, const char* field) { return "ChannelResults_" + IndexText(i) + "_" + field; }

void MakeRootDirCurrent()
{
    // Acts only when RootDir is set; otherwise the current folder stays as it is.
    if (RootDir[0] != '\0') ChangeDriveAndDir(RootDir);
}

}  // namespace

void SetGTCalcDefaults(GTCalcInfo& info)
{
    // Uses the clock's year and Time; the overload below does the work.
    Ctimeclass now;
    SetGTCalcDefaults(info, now.Year, now.Time);
}

void SetGTCalcDefaults(GTCalcInfo& info, int32_t utcYear, double toyNow)
{
    // Resets every field first, so nothing from an earlier use of info survives. The channel
    // properties and results are then dated the year before utcYear.
    info = GTCalcInfo{};
    info.ControlAllChannels = true;
    info.SolarFluxData.Year = utcYear;
    info.SolarFluxData.Toy = toyNow;
    for (int32_t i = 0; i < SolarFluxReadingCount; ++i) {
        info.SolarFluxData.FreqMhz[i] = DefaultFreqMhz[i];
        info.SolarFluxData.Flux[i] = DefaultFlux[i];
    }
    for (int32_t c = 0; c < GTChannelCount; ++c) {
        GTChannelProperties& p = info.ChannelProperties[c];
        p.Enabled = true;
        p.FreqMhz = DefaultChannelFreqMhz;
        p.IfBwSelected = 0;
        p.Year = utcYear - 1;
        p.Toy = toyNow;
        p.AntDiameter = DefaultAntDiameter;
        p.AntBeamWidth = DefaultAntBeamWidth;
        GTChannelResults& r = info.ChannelResults[c];
        r.Year = utcYear - 1;
        r.Toy = toyNow;
        r.AvgRssiCold = DefaultAvgRssiCold;
        r.AvgRssiHot = DefaultAvgRssiHot;
    }
    // Must come before the G/T loop, because SolarFluxAt interpolates between neighbours and needs
    // ascending frequencies.
    SortSolarFluxTable(info);
    for (int32_t c = 0; c < GTChannelCount; ++c) CalcGoverT(info, c, info.ChannelProperties[c].FreqMhz);
}

void SortSolarFluxTable(GTCalcInfo& info)
{
    // Stable: readings with the same frequency keep their order. A plain exchange sort that never
    // swaps equal neighbours can still reverse two of them when a lower reading is swapped past.
    GTSolarFluxData& d = info.SolarFluxData;
    // An insertion sort that moves each frequency together with its flux, so pairs stay intact.
    // For example, {610, 410} with fluxes {77, 53} becomes {410, 610} with {53, 77}.
    for (int32_t i = 1; i < SolarFluxReadingCount; ++i) {
        const double freq = d.FreqMhz[i];
        const double flux = d.Flux[i];
        int32_t j = i;
        for (; j > 0 && d.FreqMhz[j - 1] > freq; --j) {
            d.FreqMhz[j] = d.FreqMhz[j - 1];
            d.Flux[j] = d.Flux[j - 1];
        }
        d.FreqMhz[j] = freq;
        d.Flux[j] = flux;
    }
}

double SolarFluxAt(const GTCalcInfo& info, double mhz)
{
    const double* f = info.SolarFluxData.FreqMhz;
    const double* s = info.SolarFluxData.Flux;
    constexpr int32_t last = SolarFluxReadingCount - 1;
    // Outside the table the end reading is held, not extrapolated: with the default table, 100 MHz
    // gives the 410 MHz flux of 53.
    if (mhz <= f[0]) return s[0];
    if (mhz >= f[last]) return s[last];
    for (int32_t k = 0; k < last; ++k) {
        if (f[k + 1] > mhz) {
            const int32_t lo = k;
            const int32_t hi = k + 1;
            // Readings at or below 0 MHz make the ratio's logarithm 0: take the upper reading
            // rather than divide by it.
            const double span = SafeLog10(f[lo] / f[hi]);
            // Interpolates linearly in log frequency between the two readings around mhz. With the
            // defaults, 2250.5 MHz lies between 1415 (115) and 2695 (131). Then r =
            // log10(2250.5/2695)/log10(1415/2695) ≈ 0.280, and the flux is 131 − 16 × 0.280 ≈
            // 126.5.
            const double r = span != 0.0 ? SafeLog10(mhz / f[hi]) / span : 0.0;
            return s[hi] + (s[lo] - s[hi]) * r;
        }
    }
    return s[last];  // only an unsorted table gets here
}

double WavelengthMeters(double mhz) { return mhz > 0.0 ? 300.0 / mhz : 0.0; }

double AntennaTheory(double diameterFeet, double mhz, double& beamWidthDeg)
{
    // Negated comparisons, so NaN, zero and negative inputs all give 0 for both the result and the
    // beam width.
    if (!(diameterFeet > 0.0) || !(mhz > 0.0)) {
        beamWidthDeg = 0.0;
        return 0.0;
    }
    // For example, 8 ft at 2250.5 MHz gives a beam width of about 3.89° and returns
    // 20·log10(2250.5) + 20·log10(8) − 52.6 ≈ 32.5.
    beamWidthDeg = 70000.0 / (mhz * diameterFeet);
    return 20.0 * SafeLog10(mhz) + 20.0 * SafeLog10(diameterFeet) - 52.6;
}

void CalcGoverT(GTCalcInfo& info, int32_t channel, double mhz)
{
    // A channel out of range leaves info untouched.
    if (channel < 0 || channel >= GTChannelCount) return;
    GTChannelResults& r = info.ChannelResults[channel];
    const double boltzmann = 1.38 * SafePow(10.0, -23.0);
    // Takes the hot-minus-cold RSSI difference from dB to a power ratio; the defaults give
    // 10^0.968 ≈ 9.29.
    const double y = SafePow(10.0, (r.AvgRssiHot - r.AvgRssiCold) / 10.0);
    r.YFactor = y;
    const double lambda = WavelengthMeters(mhz);
    // Table values are scaled by 10^-22 and lambda is 300/MHz metres, so G/T = 8πk(Y−1)/(Sλ²).
    // With all defaults at 2250.5 MHz: λ ≈ 0.1333 m, S ≈ 126.5e-22, G/T ≈ 12.8, and GoverTDbK ≈
    // 11.1.
    const double flux = SolarFluxAt(info, mhz) * SafePow(10.0, -22.0);
    const double denominator = flux * lambda * lambda;
    // No wavelength or no flux has no G/T; 0 rather than an infinity in the results and the file.
    const double gOverT =
        denominator != 0.0 ? 8.0 * std::numbers::pi * boltzmann * (y - 1.0) / denominator : 0.0;
    // A non-finite quotient is stored as 0 too, so GoverTFom is finite before its logarithm is
    // taken.
    r.GoverTFom = std::isfinite(gOverT) ? gOverT : 0.0;
    r.GoverTDbK = 10.0 * SafeLog10(r.GoverTFom);
}

bool SolarFluxIsStale(const GTSolarFluxData& data, int32_t utcYear, double toyNow)
{
    // Stale when the reading is from another year, whatever its time. Within the same year, it is
    // stale once more than GTSolarDataMaxAgeSeconds have passed since data.Toy.
    return data.Year != utcYear || toyNow - data.Toy > GTSolarDataMaxAgeSeconds;
}

bool SolarFluxIsStale(const GTSolarFluxData& data)
{
    Ctimeclass now;
    return SolarFluxIsStale(data, now.Year, now.Time);
}

void WriteGTCalcSection(IniDocument& doc, const GTCalcInfo& info)
{
    // Writes one key per field under GTCalcSectionName: the flag, the flux table, then all
    // properties, then all results.
    const char* s = GTCalcSectionName;
    doc.WriteBool(s, "ControlAllChannels", info.ControlAllChannels);
    doc.WriteInt(s, SolarKey("Year"), info.SolarFluxData.Year);
    doc.WriteDouble(s, SolarKey("Toy"), info.SolarFluxData.Toy);
    for (int32_t i = 0; i < SolarFluxReadingCount; ++i) {
        doc.WriteDouble(s, SolarKey(i, "FreqMhz"), info.SolarFluxData.FreqMhz[i]);
        doc.WriteDouble(s, SolarKey(i, "Flux"), info.SolarFluxData.Flux[i]);
    }
    for (int32_t i = 0; i < GTChannelCount; ++i) {
        const GTChannelProperties& p = info.ChannelProperties[i];
        doc.WriteBool(s, PropertyKey(i, "Enabled"), p.Enabled);
        doc.WriteDouble(s, PropertyKey(i, "FreqMhz"), p.FreqMhz);
        doc.WriteInt(s, PropertyKey(i, "IfBwSelected"), p.IfBwSelected);
        doc.WriteInt(s, PropertyKey(i, "Year"), p.Year);
        doc.WriteDouble(s, PropertyKey(i, "Toy"), p.Toy);
        doc.WriteDouble(s, PropertyKey(i, "AntDiameter"), p.AntDiameter);
        doc.WriteDouble(s, PropertyKey(i, "AntBeamWidth"), p.AntBeamWidth);
    }
    for (int32_t i = 0; i < GTChannelCount; ++i) {
        const GTChannelResults& r = info.ChannelResults[i];
        doc.WriteInt(s, ResultKey(i, "Year"), r.Year);
        doc.WriteDouble(s, ResultKey(i, "Toy"), r.Toy);
        doc.WriteDouble(s, ResultKey(i, "YFactor"), r.YFactor);
        doc.WriteDouble(s, ResultKey(i, "AvgRssiCold"), r.AvgRssiCold);
        doc.WriteDouble(s, ResultKey(i, "AvgRssiHot"), r.AvgRssiHot);
        doc.WriteDouble(s, ResultKey(i, "GoverTFom"), r.GoverTFom);
        doc.WriteDouble(s, ResultKey(i, "GoverTDbK"), r.GoverTDbK);
    }
}

void ReadGTCalcSection(const IniDocument& doc, GTCalcInfo& info)
{
    // Values are taken as stored: nothing here sorts the flux table or recomputes G/T.
    const char* s = GTCalcSectionName;
    doc.ReadBool(s, "ControlAllChannels", info.ControlAllChannels);
    doc.ReadInt(s, SolarKey("Year"), info.SolarFluxData.Year);
    doc.ReadDouble(s, SolarKey("Toy"), info.SolarFluxData.Toy);
    for (int32_t i = 0; i < SolarFluxReadingCount; ++i) {
        doc.ReadDouble(s, SolarKey(i, "FreqMhz"), info.SolarFluxData.FreqMhz[i]);
        doc.ReadDouble(s, SolarKey(i, "Flux"), info.SolarFluxData.Flux[i]);
    }
    for (int32_t i = 0; i < GTChannelCount; ++i) {
        GTChannelProperties& p = info.ChannelProperties[i];
        doc.ReadBool(s, PropertyKey(i, "Enabled"), p.Enabled);
        doc.ReadDouble(s, PropertyKey(i, "FreqMhz"), p.FreqMhz);
        // The dialog indexes the radio's IF bandwidths with it: a value outside the table is
        // refused here and the field keeps its value.
        int32_t ifBw = p.IfBwSelected;
        if (doc.ReadInt(s, PropertyKey(i, "IfBwSelected"), ifBw)) {
            if (ifBw >= 0 && ifBw < IfBwCount)
                p.IfBwSelected = ifBw;
            else
                LogMessage("G/T: " + PropertyKey(i, "IfBwSelected") + " " + IniIntText(ifBw) +
                               " is out of range 0..7, ignored",
                           255);
        }
        doc.ReadInt(s, PropertyKey(i, "Year"), p.Year);
        doc.ReadDouble(s, PropertyKey(i, "Toy"), p.Toy);
        doc.ReadDouble(s, PropertyKey(i, "AntDiameter"), p.AntDiameter);
        doc.ReadDouble(s, PropertyKey(i, "AntBeamWidth"), p.AntBeamWidth);
    }
    for (int32_t i = 0; i < GTChannelCount; ++i) {
        GTChannelResults& r = info.ChannelResults[i];
        doc.ReadInt(s, ResultKey(i, "Year"), r.Year);
        doc.ReadDouble(s, ResultKey(i, "Toy"), r.Toy);
        doc.ReadDouble(s, ResultKey(i, "YFactor"), r.YFactor);
        doc.ReadDouble(s, ResultKey(i, "AvgRssiCold"), r.AvgRssiCold);
        doc.ReadDouble(s, ResultKey(i, "AvgRssiHot"), r.AvgRssiHot);
        doc.ReadDouble(s, ResultKey(i, "GoverTFom"), r.GoverTFom);
        doc.ReadDouble(s, ResultKey(i, "GoverTDbK"), r.GoverTDbK);
    }
}

bool ReadGTCalcInfo(const std::string& fileName, GTCalcInfo& info)
{
    // Defaults come first, so a missing file leaves info at its defaults and returns false. The
    // root folder is made current so a relative fileName is looked up there.
    SetGTCalcDefaults(info);
    MakeRootDirCurrent();
    if (!PathExists(fileName)) return false;
    IniDocument doc;
    // A folder, a device or an unreadable file reads as an empty section; opening a FIFO would block.
    std::error_code ec;
    // The error_code overload keeps a failed status check from throwing; the path then counts as
    // not a regular file.
    if (std::filesystem::is_regular_file(platform::MapPath(fileName), ec)) doc.Load(fileName);
    ReadGTCalcSection(doc, info);
    // Every existing path returns true, including one whose contents were not loaded.
    return true;
}

bool WriteGTCalcInfo(const std::string& fileName, const GTCalcInfo& info)
{
    MakeRootDirCurrent();
    IniDocument doc;
    // Loading first puts the file's current contents into the document, so the commit writes them
    // back together with this section.
    doc.Load(fileName);  // a missing file is created by the commit
    WriteGTCalcSection(doc, info);
    if (doc.Commit()) return true;
    LogMessage("G/T: could not write " + fileName, 255);
    return false;
}

std::string GTCalcResultFileName(double toy)
{
    // The result file's name is built from toy, formatted with no decimals, plus
    // GTCalcFileExtension.
    return "G_T_Calculations_" + FormatFixed(9, 0, toy) + GTCalcFileExtension;
}
