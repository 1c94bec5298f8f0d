#include "sim/cardsignalmodel.h"

#include <cmath>

#include "sim/cardmodelstate.h"
#include "sim/cardsettings.h"

namespace sim {
namespace {

// Code the card's DSP uses for an external reference of mhz (the same rule as command 0x40).
int ExtRefCodeFor(double mhz)
{
    if (mhz > 20)
        return 25;
    if (mhz > 10)
        return 20;
    if (mhz > 5)
        return 10;
    return 5;
}

int16_t Signed16(uint16_t w) { return static_cast<int16_t>(w); }

}  // namespace

CardSignalModel::CardSignalModel(const CardSettings& settings, const CardModelState& state,
                                 const CardEepromPages& pages, int boardIndex)
    : settings_(settings), state_(state), pages_(pages)
{
    rng_ ^= static_cast<uint32_t>(boardIndex) * 0x9E3779B9u;
}

uint32_t CardSignalModel::NextRandom()
{
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 17;
    rng_ ^= rng_ << 5;
    return rng_;
}

void CardSignalModel::ResetNoise() { noiseWalk_[0] = noiseWalk_[1] = 0; }

double CardSignalModel::TunedMhz(int r) const
{
    return state_.Radio[r].TunedHundredths < 0 ? -1.0 : state_.Radio[r].TunedHundredths / 100.0;
}

// Index of the page band holding the tuned frequency, -1 when none (or not tuned).
int CardSignalModel::TunedBand(int r) const
{
    const double f = TunedMhz(r);
    if (f < 0)
        return -1;
    for (int i = 0; i < 4; ++i) {
        const double lo = pages_[r][19 + 2 * i], hi = pages_[r][20 + 2 * i];
        if (hi > 0 && f >= lo && f <= hi)
            return i;
    }
    return -1;
}

bool CardSignalModel::LosLocked(int r) const { return TunedBand(r) >= 0; }

bool CardSignalModel::SignalPresent(int r) const
{
    const int band = TunedBand(r);
    return band >= 0 && (state_.Radio[r].W[3] & 3) == (band & 3);
}

double CardSignalModel::LiveDbm(int r)
{
    const RadioModelState& st = state_.Radio[r];
    const int filter = (st.W[3] >> 4) & 7;
    const double bwKhz = pages_[r][filter] > 0 ? pages_[r][filter] : 250.0;
    double dbm = -110.0 + 10.0 * std::log10(bwKhz / 250.0);  // noise floor grows with the filter
    if (SignalPresent(r)) {
        // Follows the tuned frequency a little, and a narrow filter cuts some of the signal.
        const double f = TunedMhz(r);
        double sig = settings_.SignalDbm[r] - std::fmod(f, 10.0) * 0.2;
        if (bwKhz < 1000.0)
            sig -= 3.0;
        if (sig > dbm)
            dbm = sig;
    }
    // Slow noise: a bounded random walk that moves every 8 samples.
    const double noiseDb = settings_.NoiseDb;
    if (noiseDb > 0 && (noiseCount_[r]++ & 7) == 0) {
        noiseWalk_[r] += (NextRandom() & 1) ? 0.25 : -0.25;
        if (noiseWalk_[r] > noiseDb)
            noiseWalk_[r] = noiseDb;
        if (noiseWalk_[r] < -noiseDb)
            noiseWalk_[r] = -noiseDb;
    }
    return dbm + (noiseDb > 0 ? noiseWalk_[r] : 0.0);
}

void CardSignalModel::SampleRssi(int r)
{
    const bool freeze = (state_.Radio[r].W[2] & 0x08) != 0;
    double dbm;
    if (freeze && frozen_[r]) {
        dbm = frozenDbm_[r];
    } else {
        dbm = LiveDbm(r);
        frozenDbm_[r] = dbm;
        frozen_[r] = freeze;
    }
    // The radio's own calibration pair converts back to the raw count the DSP reports.
    const double m = pages_[r][29 + 2 * r] * 0.0001;
    const double b = Signed16(pages_[r][30 + 2 * r]) * 0.1;
    double raw = m > 0 ? (dbm - b) / m : 0.0;
    raw = raw < 0 ? 0 : (raw > 4095 ? 4095 : raw);
    sampledRaw_[r] = static_cast<uint16_t>(std::lround(raw));
    sampledProtect_[r] = dbm > Signed16(pages_[r][41]);
}

bool CardSignalModel::RefPllLocked(int r) const
{
    if (state_.Radio[r].W[1] & 0x80)
        return true;
    const int code = state_.Radio[r].ExtRefCode < 0 ? 10 : state_.Radio[r].ExtRefCode;
    return code == ExtRefCodeFor(settings_.ExtRefInputMhz);
}

uint8_t CardSignalModel::AmIndex(int r)
{
    if (!SignalPresent(r))
        return 0;
    int v = 20 + state_.Radio[r].TunedHundredths % 50;
    if (settings_.NoiseDb > 0)
        v += static_cast<int>(NextRandom() % 3) - 1;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 127 ? 127 : v));
}

int32_t CardSignalModel::AmFrequencyHz(int r) const
{
    if (!SignalPresent(r))
        return 0;
    return 1000 + state_.Radio[r].TunedHundredths % 9000;
}

}  // namespace sim
