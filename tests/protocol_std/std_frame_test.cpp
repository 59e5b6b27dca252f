#include "protocol_std/std_frame.h"

#include "../support/fakes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Ascii(const std::string& text) {
    return {text.begin(), text.end()};
}

// A frame that starts with STX.
std::vector<std::uint8_t> Stx(const std::string& rest) {
    return Ascii('\x02' + rest);
}

TEST(StdFrame, RequestAddressFromItsTwoHexadecimalCharacters) {
    EXPECT_EQ(StdRequestAddress(Stx("0A1R0100,0\x03")), 10);
    EXPECT_EQ(StdRequestAddress(Ascii("@ff1W")), 255);
    EXPECT_EQ(StdRequestAddress(Stx("0G1R")), -1);
    EXPECT_EQ(StdRequestAddress(Stx("0")), -1);
}

TEST(StdFrame, ResponseCodeAfterTheCommandWhenNotZero) {
    EXPECT_EQ(StdResponseCode(Stx("011R08\x03")), 8);
    EXPECT_EQ(StdResponseCode(Stx("011W0a\x03")), 10);
    EXPECT_FALSE(StdResponseCode(Stx("011R00,01F4\x03")));
    EXPECT_FALSE(StdResponseCode(Stx("011R0")));
    EXPECT_FALSE(StdResponseCode(Stx("011R0X\x03")));
}

TEST(StdFrame, BlockCheckOfAResponseAsThePageChoosesIt) {
    // A read response of one value, 01F4; ADD over STX to ETX is 50, ADD2 B0; then CR.
    const std::vector<std::uint8_t> response = {0x02, 0x30, 0x31, 0x31, 0x52, 0x30, 0x30, 0x2C,
                                                0x30, 0x31, 0x46, 0x34, 0x03, '5',  '0',  0x0D};
    FakeStdPage page;
    EXPECT_TRUE(StdResponseBlockCheckRight(page, response));
    std::vector<std::uint8_t> wrong = response;
    wrong[14] = '1';
    EXPECT_FALSE(StdResponseBlockCheckRight(page, wrong));
    EXPECT_FALSE(StdResponseBlockCheckRight(page, std::vector<std::uint8_t>{0x03, 0x44, 0x0D}));
    // The digits are taken in either case.
    page.Select(StdRadio::Add2);
    std::vector<std::uint8_t> lower = response;
    lower[13] = 'b';
    EXPECT_TRUE(StdResponseBlockCheckRight(page, lower));
    EXPECT_FALSE(StdResponseBlockCheckRight(page, response));
    // With NON there is nothing to check.
    page.Select(StdRadio::Non);
    EXPECT_TRUE(StdResponseBlockCheckRight(page, wrong));
}

} // namespace
