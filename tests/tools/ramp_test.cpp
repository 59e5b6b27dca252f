#include "sim/ramp.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(SimRamp, OptionForms) {
    const auto plain = ParseRamp("0100:0104");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->valueAddress, 0x0100);
    EXPECT_EQ(plain->setPointAddress, 0x0104);
    EXPECT_EQ(plain->settleSeconds, 20);
    const auto timed = ParseRamp("1:a,5");
    ASSERT_TRUE(timed);
    EXPECT_EQ(timed->setPointAddress, 0x000a);
    EXPECT_EQ(timed->settleSeconds, 5);
    for (const char* bad : {"", "0100", "0100:", ":0104", "0100:0100", "10000:1", "0100:0104,", "0100:0104,0",
                            "0100:0104,3601", "0100:0104,5s", "01x0:0104"})
        EXPECT_FALSE(ParseRamp(bad)) << bad;
}

// After a set-point step the value rises, overshoots by about a fifth of the step, and settles within 2 %
// of the step in the time asked for; a second step starts from wherever the value is.
TEST(SimRamp, StepRisesOvershootsAndSettles) {
    CRamp ramp(20, 200, 200, 0);
    EXPECT_EQ(ramp.Step(5, 200), 200);
    int peak = 0;
    int lastOutside = 0;
    std::int16_t value = 0;
    for (int tenths = 50; tenths <= 650; ++tenths) {
        value = ramp.Step(tenths / 10.0, 700);
        peak = std::max<int>(peak, value);
        if (std::abs(value - 700) > 10)
            lastOutside = tenths;
    }
    EXPECT_GT(peak, 700 + 80);
    EXPECT_LT(peak, 700 + 130);
    EXPECT_GT(lastOutside, 50 + 100); // not settled after 10 s
    EXPECT_LE(lastOutside, 50 + 200); // settled within 20 s of the step
    EXPECT_EQ(value, 700);

    // Halfway through a rise, a new set point: the value goes on from where it is.
    CRamp second(20, 0, 0, 0);
    EXPECT_EQ(second.Step(0, 1000), 0);
    const std::int16_t midway = second.Step(4, 1000);
    EXPECT_GT(midway, 100);
    EXPECT_LT(midway, 900);
    EXPECT_EQ(second.Step(4, -500), midway);
    EXPECT_LT(second.Step(6, -500), midway);
    EXPECT_LT(second.Step(60, -500), -490);
    // Values stay clear of 7FFF and 8000, which would read as HHHH and LLLL.
    CRamp wide(1, -32000, 32766, 0);
    for (int tenths = 0; tenths < 30; ++tenths)
        EXPECT_LE(wide.Step(tenths / 10.0, 32766), 32766);
}
