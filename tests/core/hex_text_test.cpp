/*
 * Fixes the exact behaviour of the hex and decimal text conversions on good, short and malformed
 * input. The conversions do not share one rule for bad characters: some stop at the first one,
 * HexTextToInt counts it as 0, and TextToAsciiHex reports it in a message box yet still converts
 * it. The cases therefore pin each function separately, and a change to one rule should not be
 * carried over to the others.
 */
#include "core/hex_text.h"

#include "../support/fakes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Returns just the bytes the conversion reported, so the comparisons see its count as well as its
// content. The buffer limits the result to 100 bytes.
std::vector<std::uint8_t> Bytes(std::string_view text) {
    std::uint8_t buffer[100];
    const int n = HexTextToBytes(text, buffer, sizeof buffer);
    return {buffer, buffer + n};
}

// Most of the rejected characters are the direct neighbours of the accepted ranges: '/' and ':'
// enclose '0' to '9', while '@' and '`' come just before 'A' and 'a'. A range check that is off by
// one fails here.
TEST(HexText, DigitValues) {
    EXPECT_EQ(HexDigitValue('0'), 0);
    EXPECT_EQ(HexDigitValue('9'), 9);
    EXPECT_EQ(HexDigitValue('F'), 15);
    EXPECT_EQ(HexDigitValue('f'), 15);
    for (char c : {'G', 'g', ' ', '/', ':', '@', '`', '\0'})
        EXPECT_EQ(HexDigitValue(c), kNotHexDigit) << int(c);
}

TEST(HexText, TextToBytesSkipsBlanksOnlyBetweenPairs) {
    using V = std::vector<std::uint8_t>;
    const struct {
        const char* text;
        V bytes;
    } cases[] = {
        {"02 30 31", {0x02, 0x30, 0x31}},
        {"023031", {0x02, 0x30, 0x31}},
        {"02 3031", {0x02, 0x30, 0x31}},
        {"023", {0x02}},       // a lone last digit is dropped
        {"02 3G 31", {0x02}},  // a non-digit ends the conversion
        {"0 2", {}},           // a blank inside a pair ends it too
        {"", {}},
        {"fFaA", {0xFF, 0xAA}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bytes(c.text), c.bytes) << c.text;
}

// The limit passed is one less than the real size, so the fourth byte shows whether the conversion
// stopped in time: eight bytes are offered, three are taken.
TEST(HexText, TextToBytesNeverWritesPastTheBuffer) {
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(HexTextToBytes("0102030405060708", buffer, 3), 3);
    EXPECT_EQ(buffer[3], 0);
}

TEST(HexText, TextToInt) {
    EXPECT_EQ(HexTextToInt("00FF"), 255);
    EXPECT_EQ(HexTextToInt("ffff"), 65535);
    EXPECT_EQ(HexTextToInt("7FFF"), 32767);
    EXPECT_EQ(HexTextToInt("8000"), 32768); // not negative
    EXPECT_EQ(HexTextToInt("1G"), 16);      // a non-digit counts as 0 and keeps its place
    EXPECT_EQ(HexTextToInt(""), 0);
    EXPECT_EQ(HexTextToInt("FFFFFFFF"), -1); // eight digits fill the 32 bits
}

// The count passed to HexToBitString is in hex digits, the one passed to BitStringToHex in bits.
// With 7 bits, "0011" gives 3 and the remaining "101" is dropped.
TEST(HexText, BitStrings) {
    EXPECT_EQ(HexToBitString("3A", 2), "00111010");
    EXPECT_EQ(HexToBitString("3a", 2), "00111010");
    EXPECT_EQ(HexToBitString("A001", 4), "1010000000000001");
    EXPECT_EQ(BitStringToHex("00111010", 8), "3A");
    EXPECT_EQ(BitStringToHex("1111101011001110", 16), "FACE");
    EXPECT_EQ(BitStringToHex("0011101", 7), "3"); // only whole groups
    // Round trip over every byte.
    for (int b = 0; b < 256; ++b) {
        // Upper-case digits are needed for the round trip, since BitStringToHex writes upper case
        // whatever case the bits came from.
        const char hex[] = {"0123456789ABCDEF"[b >> 4], "0123456789ABCDEF"[b & 15], 0};
        EXPECT_EQ(BitStringToHex(HexToBitString(hex, 2), 8), hex);
    }
}

// Each character becomes the two hex digits of its ASCII code, with 'a' to 'f' raised to upper
// case first: 'a' gives 41, not 61. ':' is no hex digit, but it lies between '0' and 'f' in ASCII
// and so raises no box.
TEST(HexText, TextToAsciiHex) {
    FakeMessageBoxService boxes;
    EXPECT_EQ(TextToAsciiHex("01", &boxes), "3031");
    EXPECT_EQ(TextToAsciiHex("0a", &boxes), "3041");
    EXPECT_EQ(TextToAsciiHex("0A", &boxes), "3041");
    EXPECT_EQ(TextToAsciiHex("1", &boxes), "31");
    EXPECT_EQ(TextToAsciiHex(":", &boxes), "3a");
    EXPECT_EQ(TextToAsciiHex("09afAF", &boxes), "303941464146"); // decimal digits only, either case
    // The box count further down relies on this: the one box found there can only come from the
    // blank.
    EXPECT_TRUE(boxes.shown.empty());

    // Outside '0'..'f': one box per character, owned by the standard page, and the text still comes back.
    EXPECT_EQ(TextToAsciiHex("1 ", &boxes), "3120");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "数据格式错误，请重新输入");
    EXPECT_EQ(boxes.shown[0].caption, "错误提示");
    EXPECT_EQ(boxes.shown[0].icon, MessageIcon::Information);
    EXPECT_EQ(boxes.shown[0].owner, MessageOwner::StdPage);
}

// Kind 1 takes digits with one optional leading minus, and a lone "-" passes too. Kind 2 takes
// decimal digits only, kind 3 hex digits of either case, and kind 9 any of these texts except the
// empty one.
TEST(HexText, FieldValidation) {
    const struct {
        const char* text;
        int kind;
        bool invalid;
    } cases[] = {
        {"", 1, true},    {"", 2, true},     {"", 3, true},   {"", 9, true},
        {"-12", 1, false}, {"-", 1, false},  {"1-2", 1, true}, {"+1", 1, true}, {"--1", 1, true},
        {"007", 2, false}, {" 12", 2, true}, {"-1", 2, true},  {"12a", 2, true},
        {"00fF", 3, false}, {"0x1F", 3, true}, {"0G", 3, true}, {"1 ", 3, true},
        {"anything", 9, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsInvalidFieldText(c.text, c.kind), c.invalid) << '"' << c.text << "\" kind " << c.kind;
}

// Each pair is added as a byte value: "3031" is 0x30 + 0x31 = 48 + 49 = 97. A lone digit adds
// nothing, and the first pair that is not hex ends the sum with what was added so far.
TEST(HexText, SumHexPairs) {
    EXPECT_EQ(SumHexPairs("30"), 48);
    EXPECT_EQ(SumHexPairs("3031"), 97);
    EXPECT_EQ(SumHexPairs("3"), 0);
    EXPECT_EQ(SumHexPairs(""), 0);
    EXPECT_EQ(SumHexPairs("30 31"), 48); // blanks are not skipped: " 3" ends it
    EXPECT_EQ(SumHexPairs("303G31"), 48);
}

// DecimalTextToInt skips a leading blank, stops at the first non-digit and saturates at the int
// limits. ParseDecimalDigits instead refuses a value above its limit, even one too long for a long
// long.
TEST(HexText, Helpers) {
    EXPECT_EQ(HexPairsWithBlanks("02303d"), "02 30 3d ");
    EXPECT_EQ(HexPairsWithBlanks(""), "");
    EXPECT_EQ(DecimalTextToInt(" 3"), 3);
    EXPECT_EQ(DecimalTextToInt("abc"), 0);
    EXPECT_EQ(DecimalTextToInt(""), 0);
    EXPECT_EQ(DecimalTextToInt("-1"), -1);
    EXPECT_EQ(DecimalTextToInt("12x"), 12);
    EXPECT_EQ(DecimalTextToInt("99999999999999999999"), INT_MAX);
    EXPECT_EQ(DecimalTextToInt("-99999999999999999999"), INT_MIN);
    // Starts at a value the parser cannot produce, so the 7 must have been written by the call.
    long long v = -1;
    EXPECT_TRUE(ParseDecimalDigits("007", 255, v));
    EXPECT_EQ(v, 7);
    EXPECT_FALSE(ParseDecimalDigits("256", 255, v));
    EXPECT_FALSE(ParseDecimalDigits("99999999999999999999999", 255, v));
    EXPECT_FALSE(ParseDecimalDigits("", 255, v));
    // Lines are counted as an edit control does: one more than the line breaks, so an empty text
    // has one line and a trailing break opens another.
    EXPECT_EQ(EditLineCount(""), 1);
    EXPECT_EQ(EditLineCount("a\r\nb\r\n"), 3);
}

} // namespace
