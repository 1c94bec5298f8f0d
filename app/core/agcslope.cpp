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
    // A slope from a setup file may lie outside the scroll bars; the labels must show what the
    // bars show and what the card will be given.
    info.MaxDbm = std::clamp(info.MaxDbm, DbmLowest, DbmHighest);
    info.MinDbm = std::clamp(info.MinDbm, DbmLowest, DbmHighest);
    info.MaxVolts = std::clamp(info.MaxVolts, VoltsLowest, VoltsHighest);
    info.MinVolts = std::clamp(info.MinVolts, VoltsLowest, VoltsHighest);
    if (info.MaxDbm < info.MinDbm) std::swap(info.MaxDbm, info.MinDbm);
    if (info.MinVolts > info.MaxVolts) std::swap(info.MinVolts, info.MaxVolts);
    if (info.MaxDbm == info.MinDbm) {
        if (info.MaxDbm + 1 > DbmHighest) info.MinDbm -= 2;
        else info.MaxDbm += 1;
    }
    if (info.MaxVolts == info.MinVolts) {
        if (info.MaxVolts + VoltsStep > VoltsHighest + VoltsSlack) info.MinVolts -= 2 * VoltsStep;
        else info.MaxVolts += VoltsStep;
    }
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
