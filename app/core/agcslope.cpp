#include "app/core/agcslope.h"

#include <algorithm>
#include <utility>

#include "common/core/formatting.h"

namespace {
constexpr double VoltsLowest = -4.0;
constexpr double VoltsHighest = 4.0;
constexpr double VoltsStep = 0.1;
constexpr double VoltsSlack = 1e-9;   // 3.9 + 0.1 is not above 4.0
}  // namespace

// Rounded, not floored: -0.7 V is -7, never -8, and volts go back as position / 10.
int32_t AgcSlopeModel::VoltsToPosition(double volts) { return RoundToInt(volts * 10.0); }
double AgcSlopeModel::PositionToVolts(int32_t position) { return position / 10.0; }

void AgcSlopeModel::Begin(const UserAgcSlopeInfo& info)
{
    SavedInfo = info;
    WorkInfo = info;
    Cancelled = false;
    NormaliseUserAgcSlope();
}

void AgcSlopeModel::NormaliseUserAgcSlope(UserAgcSlopeInfo& info)
{
    // The record is packed: its fields are worked on as copies, never through references.
    // A slope from a setup file may lie outside the scroll bars; the labels must show what the
    // bars show and what the card will be given.
    int32_t maxDbm = std::clamp<int32_t>(+info.MaxDbm, DbmLowest, DbmHighest);
    int32_t minDbm = std::clamp<int32_t>(+info.MinDbm, DbmLowest, DbmHighest);
    double maxVolts = std::clamp<double>(+info.MaxVolts, VoltsLowest, VoltsHighest);
    double minVolts = std::clamp<double>(+info.MinVolts, VoltsLowest, VoltsHighest);
    if (maxDbm < minDbm) std::swap(maxDbm, minDbm);
    if (minVolts > maxVolts) std::swap(minVolts, maxVolts);
    if (maxDbm == minDbm) {
        if (maxDbm + 1 > DbmHighest) minDbm -= 2;
        else maxDbm += 1;
    }
    if (maxVolts == minVolts) {
        if (maxVolts + VoltsStep > VoltsHighest + VoltsSlack) minVolts -= 2 * VoltsStep;
        else maxVolts += VoltsStep;
    }
    info.MaxDbm = maxDbm;
    info.MinDbm = minDbm;
    info.MaxVolts = maxVolts;
    info.MinVolts = minVolts;
}

void AgcSlopeModel::ScrollBarChange(int32_t minDbm, int32_t maxDbm, int32_t minVoltsPosition,
                                    int32_t maxVoltsPosition)
{
    WorkInfo.MinDbm = minDbm;
    WorkInfo.MaxDbm = maxDbm;
    WorkInfo.MinVolts = PositionToVolts(minVoltsPosition);
    WorkInfo.MaxVolts = PositionToVolts(maxVoltsPosition);
}

AgcSlopeModel::Labels AgcSlopeModel::AgcSlopeLabels() const
{
    const UserAgcSlopeInfo& w = WorkInfo;
    const double volts = w.MaxVolts - w.MinVolts;
    const double slope = volts == 0.0 ? 0.0 : (w.MaxDbm - w.MinDbm) / volts;
    return {FormatFixed(7, 0, w.MinDbm), FormatFixed(7, 0, w.MaxDbm), FormatFixed(7, 1, w.MinVolts),
            FormatFixed(7, 1, w.MaxVolts), FormatFixed(7, 1, slope)};
}

bool AgcSlopeModel::Finish(UserAgcSlopeInfo& info)
{
    if (Cancelled) {
        info = SavedInfo;
        return false;
    }
    NormaliseUserAgcSlope();
    info = WorkInfo;
    return true;
}
