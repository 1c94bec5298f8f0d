// What the card's radios receive: RSSI, LOS and reference locks, AM index and AM frequency, from
// the tuned frequency, the IF filter and the AGC freeze a radio was given, its EEPROM page (bands,
// filter widths, calibration pair, protect level) and the antenna signal of the settings, with a
// slow bounded noise so displays move as they would on a live antenna.
#pragma once

#include <cstdint>

#include "sim/cardeeprompage.h"

namespace sim {

struct CardSettings;
struct CardModelState;

class CardSignalModel {
public:
    // Reads the three through the references on every call; the noise is seeded per board so
    // two boards do not move in step.
    CardSignalModel(const CardSettings& settings, const CardModelState& state, const CardEepromPages& pages,
                    int boardIndex);

    double TunedMhz(int r) const;  // -1 before any tune
    bool LosLocked(int r) const;
    bool RefPllLocked(int r) const;

    // Takes one RSSI sample (held while the radio's AGC freeze is on); RawCount and Protect give it.
    void SampleRssi(int r);
    uint16_t RawCount(int r) const { return sampledRaw_[r]; }
    bool Protect(int r) const { return sampledProtect_[r]; }

    uint8_t AmIndex(int r);
    int32_t AmFrequencyHz(int r) const;

    void ResetNoise();

private:
    int TunedBand(int r) const;
    bool SignalPresent(int r) const;
    double LiveDbm(int r);
    uint32_t NextRandom();

    const CardSettings& settings_;
    const CardModelState& state_;
    const CardEepromPages& pages_;
    double noiseWalk_[2] = {0.0, 0.0};
    uint32_t noiseCount_[2] = {0, 0};
    uint32_t rng_ = 0x2545F491u;
    double frozenDbm_[2] = {0.0, 0.0};
    bool frozen_[2] = {false, false};
    uint16_t sampledRaw_[2] = {0, 0};
    bool sampledProtect_[2] = {false, false};
};

}  // namespace sim
