// The user AGC slope being edited: normalisation, scroll bar positions of the volts, the labels
// and the end of the run (accepted, cancelled).
#include "app/core/agcslope.h"

#include <gtest/gtest.h>

namespace {

// Each case is normalised and then compared field by field. Equal limits are separated by one
// step: -50/-50 becomes -49/-50. At the top end the lower limit drops by two steps instead: 10/10
// becomes 10/8 and 4.0/4.0 becomes 4.0/3.8. Reversed limits are swapped.
TEST(AgcSlopeModel, NormalisationOrdersAndSeparatesTheLimits)
{
    const struct {
        UserAgcSlopeInfo in;   // MaxDbm, MinDbm, MaxVolts, MinVolts
        UserAgcSlopeInfo out;
    } cases[] = {
        {{-10, -90, 0.0, -4.0}, {-10, -90, 0.0, -4.0}},   // already in order
        {{-50, -50, 1.0, 0.0}, {-49, -50, 1.0, 0.0}},
        {{10, 10, 1.0, 0.0}, {10, 8, 1.0, 0.0}},
        {{-110, -110, 1.0, 0.0}, {-109, -110, 1.0, 0.0}},
        {{-10, -90, 4.0, 4.0}, {-10, -90, 4.0, 3.8}},
        {{-10, -90, -1.0, -1.0}, {-10, -90, -0.9, -1.0}},
        {{-10, -90, 3.9, 3.9}, {-10, -90, 4.0, 3.9}},
        {{-90, -10, -4.0, 2.0}, {-10, -90, 2.0, -4.0}},   // reversed: swapped
        // Out of the scroll bars' ranges (a setup file written by hand): held at their ends.
        {{50, -300, 9.0, -7.5}, {10, -110, 4.0, -4.0}},
        {{20, 30, 5.0, 6.0}, {10, 8, 4.0, 3.8}},
    };
    for (const auto& c : cases) {
        UserAgcSlopeInfo info = c.in;
        AgcSlopeModel::NormaliseUserAgcSlope(info);
        // The unary plus promotes each field, so small integer types print as numbers in the
        // failure messages.
        EXPECT_EQ(+info.MaxDbm, +c.out.MaxDbm) << +c.in.MaxDbm << " " << +c.in.MinDbm;
        EXPECT_EQ(+info.MinDbm, +c.out.MinDbm) << +c.in.MaxDbm << " " << +c.in.MinDbm;
        EXPECT_NEAR(+info.MaxVolts, +c.out.MaxVolts, 1e-12) << +c.in.MaxVolts << " " << +c.in.MinVolts;
        EXPECT_NEAR(+info.MinVolts, +c.out.MinVolts, 1e-12) << +c.in.MaxVolts << " " << +c.in.MinVolts;
    }
}

TEST(AgcSlopeModel, VoltPositionsAreRoundedTenthsAndGoBackExactly)
{
    const struct {
        double volts;
        int32_t position;
    } cases[] = {{-0.7, -7}, {0.7, 7}, {-4.0, -40}, {4.0, 40}, {0.29999999, 3}, {-3.95, -40}, {0.0, 0}, {1.1, 11}};
    for (const auto& c : cases) EXPECT_EQ(AgcSlopeModel::VoltsToPosition(c.volts), c.position) << c.volts;
    // Every position in the range must map to volts and back to the same position.
    for (int32_t p = AgcSlopeModel::VoltsPositionLowest; p <= AgcSlopeModel::VoltsPositionHighest; ++p)
        EXPECT_EQ(AgcSlopeModel::VoltsToPosition(AgcSlopeModel::PositionToVolts(p)), p) << p;
    EXPECT_EQ(AgcSlopeModel::PositionToVolts(-7), -0.7);
    EXPECT_EQ(AgcSlopeModel::PositionToVolts(3), 0.3);
}

// -50/-50 and -0.7/-0.7 normalise to -49/-50 and -0.6/-0.7, giving positions -49, -50, -6 and -7.
// SavedInfo keeps MaxDbm at -50 as Begin received it, not the normalised -49.
TEST(AgcSlopeModel, BeginNormalisesAndSetsThePositions)
{
    AgcSlopeModel m;
    m.Begin({-50, -50, -0.7, -0.7});
    EXPECT_FALSE(m.Cancelled);
    EXPECT_EQ(+m.SavedInfo.MaxDbm, -50);
    EXPECT_EQ(+m.MinDbmPosition(), -50);
    EXPECT_EQ(+m.MaxDbmPosition(), -49);
    EXPECT_EQ(+m.MinVoltsPosition(), -7);
    EXPECT_EQ(+m.MaxVoltsPosition(), -6);
}

// The slope is the dBm span over the volts span: 80 over 4.0 gives 20.0.
TEST(AgcSlopeModel, LabelsShowTheLimitsAndTheSlope)
{
    AgcSlopeModel m;
    m.Begin({-10, -90, 0.0, -4.0});
    AgcSlopeModel::Labels l = m.AgcSlopeLabels();
    EXPECT_EQ(l.LowerDbm, "-90");
    EXPECT_EQ(l.UpperDbm, "-10");
    EXPECT_EQ(l.LowerVolts, "-4.0");
    EXPECT_EQ(l.UpperVolts, "0.0");
    EXPECT_EQ(l.DbmPerVolt, "20.0");

    // While dragging the limits are not normalised, and equal volts give slope 0.0 rather than a
    // division by zero.
    m.ScrollBarChange(-60, -30, 15, 15);   // equal volts while dragging: slope 0
    l = m.AgcSlopeLabels();
    EXPECT_EQ(l.LowerVolts, "1.5");
    EXPECT_EQ(l.UpperVolts, "1.5");
    EXPECT_EQ(l.DbmPerVolt, "0.0");

    // 30 dBm over volts positions -25 to 20, that is 4.5 V, gives 30/4.5 = 6.7. Reversing both
    // spans keeps the sign, and reversing only the volts makes it -6.7.
    m.ScrollBarChange(-60, -30, -25, 20);
    EXPECT_EQ(m.AgcSlopeLabels().DbmPerVolt, "6.7");
    m.ScrollBarChange(-30, -60, 20, -25);   // reversed while dragging: negative
    EXPECT_EQ(m.AgcSlopeLabels().DbmPerVolt, "6.7");
    m.ScrollBarChange(-60, -30, 20, -25);
    EXPECT_EQ(m.AgcSlopeLabels().DbmPerVolt, "-6.7");
}

// Finish swaps the reversed dBm and volts of the work: -20/-70 and 3.0/-0.7.
TEST(AgcSlopeModel, AcceptGivesTheNormalisedWorkCancelGivesTheSlopeAsItCame)
{
    AgcSlopeModel m;
    const UserAgcSlopeInfo in{-10, -90, 0.0, -4.0};
    m.Begin(in);
    m.ScrollBarChange(-20, -70, 30, -7);   // reversed dBm
    UserAgcSlopeInfo out = in;
    EXPECT_TRUE(m.Finish(out));
    EXPECT_EQ(+out.MaxDbm, -20);
    EXPECT_EQ(+out.MinDbm, -70);
    EXPECT_EQ(+out.MaxVolts, 3.0);
    EXPECT_EQ(+out.MinVolts, -0.7);

    // After Cancel, Finish returns false and fills out, which was cleared first, with the slope
    // exactly as Begin received it.
    m.Begin(in);
    m.ScrollBarChange(-20, -70, 30, -7);
    m.Cancel();
    out = {};
    EXPECT_FALSE(m.Finish(out));
    EXPECT_EQ(+out.MaxDbm, -10);
    EXPECT_EQ(+out.MinDbm, -90);
    EXPECT_EQ(+out.MinVolts, -4.0);
}

}  // namespace
