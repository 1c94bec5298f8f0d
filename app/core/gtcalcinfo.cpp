#include "app/core/gtcalcinfo.h"

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <iterator>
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

// The section's key texts, made once: the section is read and written whole, a few hundred keys.
struct GTCalcKeys {
    static constexpr const char* PropertyFields[] = {"Enabled", "FreqMhz", "IfBwSelected", "Year",
                                                     "Toy", "AntDiameter", "AntBeamWidth"};
    static constexpr const char* ResultFields[] = {"Year", "Toy", "YFactor", "AvgRssiCold",
                                                   "AvgRssiHot", "GoverTFom", "GoverTDbK"};
    static constexpr std::size_t FieldCount = std::size(PropertyFields);
    static_assert(std::size(ResultFields) == FieldCount);

    std::string Section = GTCalcSectionName;
    std::string SolarYear = SolarKey("Year");
    std::string SolarToy = SolarKey("Toy");
    std::string SolarFreqMhz[SolarFluxReadingCount];
    std::string SolarFlux[SolarFluxReadingCount];
    std::string Property[GTChannelCount][FieldCount];
    std::string Result[GTChannelCount][FieldCount];

    GTCalcKeys()
    {
        for (int32_t i = 0; i < SolarFluxReadingCount; ++i) {
            SolarFreqMhz[i] = IndexedKey("SolarFluxData_", i, "FreqMhz");
            SolarFlux[i] = IndexedKey("SolarFluxData_", i, "Flux");
        }
        for (int32_t i = 0; i < GTChannelCount; ++i) {
            for (std::size_t f = 0; f < FieldCount; ++f) {
                Property[i][f] = IndexedKey("ChannelProperties_", i, PropertyFields[f]);
                Result[i][f] = IndexedKey("ChannelResults_", i, ResultFields[f]);
            }
        }
    }
};

// Leaked on purpose: no static destructor runs in a process that may be ending on another thread.
const GTCalcKeys& Keys()
{
    static const GTCalcKeys* keys = new GTCalcKeys;
    return *keys;
}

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
    static const std::string ControlAllChannels = "ControlAllChannels";
    const GTCalcKeys& k = Keys();
    io.Bool(ControlAllChannels, info.ControlAllChannels);
    io.Int(k.SolarYear, info.SolarFluxData.Year);
    io.Double(k.SolarToy, info.SolarFluxData.Toy);
    for (int32_t i = 0; i < SolarFluxReadingCount; ++i) {
        io.Double(k.SolarFreqMhz[i], info.SolarFluxData.FreqMhz[i]);
        io.Double(k.SolarFlux[i], info.SolarFluxData.Flux[i]);
    }
    for (int32_t i = 0; i < GTChannelCount; ++i) {
        auto& p = info.ChannelProperties[i];
        const std::string* key = k.Property[i];  // in the order of PropertyFields
        io.Bool(key[0], p.Enabled);
        io.Double(key[1], p.FreqMhz);
        io.IfBwIndex(key[2], p.IfBwSelected);
        io.Int(key[3], p.Year);
        io.Double(key[4], p.Toy);
        io.Double(key[5], p.AntDiameter);
        io.Double(key[6], p.AntBeamWidth);
    }
    for (int32_t i = 0; i < GTChannelCount; ++i) {
        auto& r = info.ChannelResults[i];
        const std::string* key = k.Result[i];  // in the order of ResultFields
        io.Int(key[0], r.Year);
        io.Double(key[1], r.Toy);
        io.Double(key[2], r.YFactor);
        io.Double(key[3], r.AvgRssiCold);
        io.Double(key[4], r.AvgRssiHot);
        io.Double(key[5], r.GoverTFom);
        io.Double(key[6], r.GoverTDbK);
    }
}

struct SectionWriter {
    IniDocument& doc;
    void Bool(const std::string& key, bool value) { doc.WriteBool(Keys().Section, key, value); }
    void Int(const std::string& key, int32_t value) { doc.WriteInt(Keys().Section, key, value); }
    void Double(const std::string& key, double value) { doc.WriteDouble(Keys().Section, key, value); }
    void IfBwIndex(const std::string& key, int32_t value) { Int(key, value); }
};

struct SectionReader {
    const IniDocument& doc;
    void Bool(const std::string& key, bool& value) { doc.ReadBool(Keys().Section, key, value); }
    void Int(const std::string& key, int32_t& value) { doc.ReadInt(Keys().Section, key, value); }
    void Double(const std::string& key, double& value) { doc.ReadDouble(Keys().Section, key, value); }
    // The dialog indexes the radio's IF bandwidths with it: a value outside the table is
    // refused here and the field keeps its value.
    void IfBwIndex(const std::string& key, int32_t& value)
    {
        int32_t ifBw = value;
        if (!doc.ReadInt(Keys().Section, key, ifBw)) return;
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
