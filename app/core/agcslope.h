// The user AGC output slope being edited in "AGC Output Edit" (TQm48V3UserAgcSlopeDlg): the
// slope as it came in, the slope being worked on, the scroll bar positions and the label texts.
// The dialog only shows what this says.
#pragma once

#include <cstdint>
#include <string>

#include "receiver/receiverrecords.h"

class AgcSlopeModel {
public:
    // Scroll bar ranges: dBm in steps of 1, volts in tenths of a volt; large step 10 on all four.
    static constexpr int32_t DbmLowest = -110;
    static constexpr int32_t DbmHighest = 10;
    static constexpr int32_t VoltsPositionLowest = -40;
    static constexpr int32_t VoltsPositionHighest = 40;
    static constexpr int32_t LargeStep = 10;

    // A slope's volts as a scroll bar position (tenths, rounded) and back.
    static int32_t VoltsToPosition(double volts);
    static double PositionToVolts(int32_t position);

    // SavedInfo and WorkInfo := info, not cancelled, WorkInfo normalised.
    void Begin(const UserAgcSlopeInfo& info);
    // Limits held in their ranges, each pair in order, equal limits moved apart (by 1 dBm or 0.1 V,
    // downwards when the upper limit is at the top already).
    static void NormaliseUserAgcSlope(UserAgcSlopeInfo& info);
    void NormaliseUserAgcSlope() { NormaliseUserAgcSlope(WorkInfo); }

    int32_t MinDbmPosition() const { return WorkInfo.MinDbm; }
    int32_t MaxDbmPosition() const { return WorkInfo.MaxDbm; }
    int32_t MinVoltsPosition() const { return VoltsToPosition(WorkInfo.MinVolts); }
    int32_t MaxVoltsPosition() const { return VoltsToPosition(WorkInfo.MaxVolts); }
    // Any scroll bar moved: WorkInfo takes all four positions.
    void ScrollBarChange(int32_t minDbm, int32_t maxDbm, int32_t minVoltsPosition, int32_t maxVoltsPosition);

    struct Labels {
        std::string LowerDbm, UpperDbm, LowerVolts, UpperVolts, DbmPerVolt;
    };
    Labels AgcSlopeLabels() const;

    void Cancel() { Cancelled = true; }
    void Accept() { Cancelled = false; }
    // The end of the run: not cancelled gives the normalised WorkInfo and true, cancelled gives
    // SavedInfo and false.
    bool Finish(UserAgcSlopeInfo& info);

    bool Cancelled = false;
    UserAgcSlopeInfo SavedInfo{};
    UserAgcSlopeInfo WorkInfo{};
};
