// The G/T calculator's state record GTCalcInfo: its defaults, the solar flux table and its
// interpolation, the Y-factor G/T formulas, the theoretical antenna figures, the staleness rule of
// the solar data and the "G-T Calculation Info Area" INI section that holds the record in the
// last-state file and in the .gtcalc result files.
#pragma once

#include <cstdint>
#include <string>

#include "receiver/systemlimits.h"

class IniDocument;

// The record's own count: it always holds four channels, however many streams exist.
inline constexpr int32_t GTChannelCount = 4;         // channel i is stream i
static_assert(GTChannelCount <= MaxStreams);
inline constexpr int32_t SolarFluxReadingCount = 6;
inline constexpr char GTCalcSectionName[] = "G-T Calculation Info Area";
inline constexpr char GTCalcFileExtension[] = ".gtcalc";
inline constexpr double GTSolarDataMaxAgeSeconds = 86400.0;
inline constexpr double MetresToFeet = 3.2808;
inline constexpr double FeetToMetres = 0.30480370641307;  // 1 / 3.2808

struct GTSolarFluxData {
    int32_t Year = 0;   // UTC calendar year of the last edit
    double Toy = 0.0;   // local time of year of the last edit, s
    double FreqMhz[SolarFluxReadingCount] = {};
    double Flux[SolarFluxReadingCount] = {};  // SFU
};

struct GTChannelProperties {
    bool Enabled = false;
    double FreqMhz = 0.0;
    int32_t IfBwSelected = 0;   // index into the radio's IF bandwidths, 0..7
    int32_t Year = 0;
    double Toy = 0.0;
    double AntDiameter = 0.0;   // metres
    double AntBeamWidth = 0.0;  // degrees
};

struct GTChannelResults {
    int32_t Year = 0;
    double Toy = 0.0;
    double YFactor = 0.0;      // linear
    double AvgRssiCold = 0.0;  // dBm
    double AvgRssiHot = 0.0;   // dBm
    double GoverTFom = 0.0;    // 1/K
    double GoverTDbK = 0.0;    // dB/K
};

// A plain value: copied whole between the program's settings record and the dialog.
struct GTCalcInfo {
    bool ControlAllChannels = false;
    GTSolarFluxData SolarFluxData;
    GTChannelProperties ChannelProperties[GTChannelCount];
    GTChannelResults ChannelResults[GTChannelCount];
};

// Defaults with the clock: utcYear = the UTC calendar year, toyNow = the local time of year.
void SetGTCalcDefaults(GTCalcInfo& info);
void SetGTCalcDefaults(GTCalcInfo& info, int32_t utcYear, double toyNow);

void SortSolarFluxTable(GTCalcInfo& info);
// Flux in SFU at a frequency, from a sorted table; no extrapolation beyond its ends.
double SolarFluxAt(const GTCalcInfo& info, double mhz);
double WavelengthMeters(double mhz);
// Gain in dBi; the half-power beamwidth in degrees through beamWidthDeg. Both 0 unless both
// inputs are above 0.
double AntennaTheory(double diameterFeet, double mhz, double& beamWidthDeg);
// YFactor, GoverTFom and GoverTDbK of ChannelResults[channel]; nothing for a channel outside 0..3.
void CalcGoverT(GTCalcInfo& info, int32_t channel, double mhz);

bool SolarFluxIsStale(const GTSolarFluxData& data, int32_t utcYear, double toyNow);
bool SolarFluxIsStale(const GTSolarFluxData& data);  // against the clock

// The section's 71 keys, in the order they are written.
void WriteGTCalcSection(IniDocument& document, const GTCalcInfo& info);
// Every key present and readable replaces its field; the rest stay. No sort, no recompute.
void ReadGTCalcSection(const IniDocument& document, GTCalcInfo& info);

// Defaults first, then the section of the file over them; true when the file exists.
bool ReadGTCalcInfo(const std::string& fileName, GTCalcInfo& info);
// Writes the section into the file (other sections stay), in one atomic commit; a failure is
// logged and returned (the callers ignore it).
bool WriteGTCalcInfo(const std::string& fileName, const GTCalcInfo& info);

// "G_T_Calculations_" + the time of year in whole seconds + ".gtcalc".
std::string GTCalcResultFileName(double toy);
