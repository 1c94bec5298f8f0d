#include "app/core/gtcalcinfo.h"

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string_view>

#include "common/core/fileutil.h"
#include "common/core/formatting.h"
#include "common/core/inifile.h"
#include "common/core/moxerrorlog.h"
#include "common/core/timeclass.h"
#include "platform/paths.h"
#include "receiver/receiverrecords.h"

namespace {

constexpr double DefaultFreqMhz[SolarFluxReadingCount] = {410, 610, 1415, 2695, 4995, 8800};
constexpr double DefaultFlux[SolarFluxReadingCount] = {53, 77, 115, 131, 173, 285};
constexpr double DefaultChannelFreqMhz = 2250.5;
constexpr double DefaultAntDiameter = 2.43842965130456;  // 8 ft
constexpr double DefaultAntBeamWidth = 5.0;
constexpr double DefaultAvgRssiCold = -65.0;
constexpr double DefaultAvgRssiHot = -55.32;

std::string IndexText(int32_t i) { return FormatFixed(2, 0, i); }

// "<prefix><index>_<field>", built in one allocation: a G/T section has a few hundred keys.
std::string IndexedKey(std::string_view prefix, int32_t i, std::string_view field)
{
    const std::string index = IndexText(i);
    std::string key;
    key.reserve(prefix.size() + index.size() + 1 + field.size());
    key.append(prefix).append(index).append(1, '_').append(field);
    return key;
}

std::string SolarKey(const char* field) { return std::string("SolarFluxData_") + field; }
std::string SolarKey(int32_t i, const char* field) { return IndexedKey("SolarFluxData_", i, field); }
std::string PropertyKey(int32_t i, const char* field) { return IndexedKey("ChannelProperties_", i, field); }
std::string ResultKey(int32_t i, const char* field) { return IndexedKey("ChannelResults_", i, field); }

void MakeRootDirCurrent()
{
    if (RootDir[0] != '\0') ChangeDriveAndDir(RootDir);
}

}  // namespace

void SetGTCalcDefaults(GTCalcInfo& info)
{
    Ctimeclass now;
    SetGTCalcDefaults(info, now.Year, now.Time);
}

void SetGTCalcDefaults(GTCalcInfo& info, int32_t utcYear, double toyNow)
{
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
    SortSolarFluxTable(info);
    for (int32_t c = 0; c < GTChannelCount; ++c) CalcGoverT(info, c, info.ChannelProperties[c].FreqMhz);
}

void SortSolarFluxTable(GTCalcInfo& info)
{
    // Stable: readings with the same frequency keep their order. A plain exchange sort that never
    // swaps equal neighbours can still reverse two of them when a lower reading is swapped past.
    GTSolarFluxData& d = info.SolarFluxData;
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
    if (mhz <= f[0]) return s[0];
    if (mhz >= f[last]) return s[last];
    for (int32_t k = 0; k < last; ++k) {
        if (f[k + 1] > mhz) {
            const int32_t lo = k;
            const int32_t hi = k + 1;
            // Readings at or below 0 MHz make the ratio's logarithm 0: take the upper reading
            // rather than divide by it.
            const double span = SafeLog10(f[lo] / f[hi]);
            const double r = span != 0.0 ? SafeLog10(mhz / f[hi]) / span : 0.0;
            return s[hi] + (s[lo] - s[hi]) * r;
        }
    }
    return s[last];  // only an unsorted table gets here
}

double WavelengthMeters(double mhz) { return mhz > 0.0 ? 300.0 / mhz : 0.0; }

double AntennaTheory(double diameterFeet, double mhz, double& beamWidthDeg)
{
    if (!(diameterFeet > 0.0) || !(mhz > 0.0)) {
        beamWidthDeg = 0.0;
        return 0.0;
    }
    beamWidthDeg = 70000.0 / (mhz * diameterFeet);
    return 20.0 * SafeLog10(mhz) + 20.0 * SafeLog10(diameterFeet) - 52.6;
}

void CalcGoverT(GTCalcInfo& info, int32_t channel, double mhz)
{
    if (channel < 0 || channel >= GTChannelCount) return;
    GTChannelResults& r = info.ChannelResults[channel];
    const double boltzmann = 1.38 * SafePow(10.0, -23.0);
    const double y = SafePow(10.0, (r.AvgRssiHot - r.AvgRssiCold) / 10.0);
    r.YFactor = y;
    const double lambda = WavelengthMeters(mhz);
    const double flux = SolarFluxAt(info, mhz) * SafePow(10.0, -22.0);
    const double denominator = flux * lambda * lambda;
    // No wavelength or no flux has no G/T; 0 rather than an infinity in the results and the file.
    const double gOverT =
        denominator != 0.0 ? 8.0 * std::numbers::pi * boltzmann * (y - 1.0) / denominator : 0.0;
    r.GoverTFom = std::isfinite(gOverT) ? gOverT : 0.0;
    r.GoverTDbK = 10.0 * SafeLog10(r.GoverTFom);
}

bool SolarFluxIsStale(const GTSolarFluxData& data, int32_t utcYear, double toyNow)
{
    return data.Year != utcYear || toyNow - data.Toy > GTSolarDataMaxAgeSeconds;
}

bool SolarFluxIsStale(const GTSolarFluxData& data)
{
    Ctimeclass now;
    return SolarFluxIsStale(data, now.Year, now.Time);
}

namespace {

// The section's keys in their file order, visited once for writing and once for reading, so the
// two can never disagree on a key or its order.
template <class Io, class Info>
void VisitGTCalcSection(Io& io, Info& info)
{
    io.Bool("ControlAllChannels", info.ControlAllChannels);
    io.Int(SolarKey("Year"), info.SolarFluxData.Year);
    io.Double(SolarKey("Toy"), info.SolarFluxData.Toy);
    for (int32_t i = 0; i < SolarFluxReadingCount; ++i) {
        io.Double(SolarKey(i, "FreqMhz"), info.SolarFluxData.FreqMhz[i]);
        io.Double(SolarKey(i, "Flux"), info.SolarFluxData.Flux[i]);
    }
    for (int32_t i = 0; i < GTChannelCount; ++i) {
        auto& p = info.ChannelProperties[i];
        io.Bool(PropertyKey(i, "Enabled"), p.Enabled);
        io.Double(PropertyKey(i, "FreqMhz"), p.FreqMhz);
        io.IfBwIndex(PropertyKey(i, "IfBwSelected"), p.IfBwSelected);
        io.Int(PropertyKey(i, "Year"), p.Year);
        io.Double(PropertyKey(i, "Toy"), p.Toy);
        io.Double(PropertyKey(i, "AntDiameter"), p.AntDiameter);
        io.Double(PropertyKey(i, "AntBeamWidth"), p.AntBeamWidth);
    }
    for (int32_t i = 0; i < GTChannelCount; ++i) {
        auto& r = info.ChannelResults[i];
        io.Int(ResultKey(i, "Year"), r.Year);
        io.Double(ResultKey(i, "Toy"), r.Toy);
        io.Double(ResultKey(i, "YFactor"), r.YFactor);
        io.Double(ResultKey(i, "AvgRssiCold"), r.AvgRssiCold);
        io.Double(ResultKey(i, "AvgRssiHot"), r.AvgRssiHot);
        io.Double(ResultKey(i, "GoverTFom"), r.GoverTFom);
        io.Double(ResultKey(i, "GoverTDbK"), r.GoverTDbK);
    }
}

struct SectionWriter {
    IniDocument& doc;
    void Bool(const std::string& key, bool value) { doc.WriteBool(GTCalcSectionName, key, value); }
    void Int(const std::string& key, int32_t value) { doc.WriteInt(GTCalcSectionName, key, value); }
    void Double(const std::string& key, double value) { doc.WriteDouble(GTCalcSectionName, key, value); }
    void IfBwIndex(const std::string& key, int32_t value) { Int(key, value); }
};

struct SectionReader {
    const IniDocument& doc;
    void Bool(const std::string& key, bool& value) { doc.ReadBool(GTCalcSectionName, key, value); }
    void Int(const std::string& key, int32_t& value) { doc.ReadInt(GTCalcSectionName, key, value); }
    void Double(const std::string& key, double& value) { doc.ReadDouble(GTCalcSectionName, key, value); }
    // The dialog indexes the radio's IF bandwidths with it: a value outside the table is
    // refused here and the field keeps its value.
    void IfBwIndex(const std::string& key, int32_t& value)
    {
        int32_t ifBw = value;
        if (!doc.ReadInt(GTCalcSectionName, key, ifBw)) return;
        if (ifBw >= 0 && ifBw < IfBwCount)
            value = ifBw;
        else
            LogMessage("G/T: " + key + " " + IniIntText(ifBw) + " is out of range 0..7, ignored", 255);
    }
};

}  // namespace

void WriteGTCalcSection(IniDocument& doc, const GTCalcInfo& info)
{
    SectionWriter writer{doc};
    VisitGTCalcSection(writer, info);
}

void ReadGTCalcSection(const IniDocument& doc, GTCalcInfo& info)
{
    SectionReader reader{doc};
    VisitGTCalcSection(reader, info);
}

bool ReadGTCalcInfo(const std::string& fileName, GTCalcInfo& info)
{
    SetGTCalcDefaults(info);
    MakeRootDirCurrent();
    if (!PathExists(fileName)) return false;
    IniDocument doc;
    // A folder, a device or an unreadable file reads as an empty section; opening a FIFO would block.
    std::error_code ec;
    if (std::filesystem::is_regular_file(platform::MapPath(fileName), ec)) doc.Load(fileName);
    ReadGTCalcSection(doc, info);
    return true;
}

bool WriteGTCalcInfo(const std::string& fileName, const GTCalcInfo& info)
{
    MakeRootDirCurrent();
    IniDocument doc;
    doc.Load(fileName);  // a missing file is created by the commit
    WriteGTCalcSection(doc, info);
    if (doc.Commit()) return true;
    LogMessage("G/T: could not write " + fileName, 255);
    return false;
}

std::string GTCalcResultFileName(double toy)
{
    return "G_T_Calculations_" + FormatFixed(9, 0, toy) + GTCalcFileExtension;
}
