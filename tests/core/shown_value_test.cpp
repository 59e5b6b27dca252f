/*
 * Checks the conversion between register values, the texts the data fields show and the values
 * read back from them, and the captions of those fields on both pages.
 */
#include "core/data_fields.h"
#include "core/shown_value.h"

#include <gtest/gtest.h>

namespace {

// Registers are read as signed 16-bit numbers: 0xFFFB is 65531 - 65536 = -5. The two extremes,
// 0x7FFF and 0x8000, are marks instead, which leaves -32767 to 32766 as numbers.
TEST(ShownValue, RegisterValuesReadAsTheFieldsShowThem) {
    const struct {
        int value;
        const char* text;
    } cases[] = {{0x7FFF, "HHHH"},  {0x8000, "LLLL"}, {0xFFFB, "-5"}, {0x8001, "-32767"},
                 {0x7FFE, "32766"}, {0, "0"},         {500, "500"}};
    for (const auto& c : cases) {
        const ShownValue shown = ShownValue::FromRegister(c.value);
        EXPECT_EQ(shown.Text(), c.text) << c.value;
        // What a field shows reads back as the same value.
        const std::optional<ShownValue> parsed = ShownValue::Parse(c.text);
        // Ends the test on an empty result, before the lines below dereference it.
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->kind, shown.kind) << c.text;
        EXPECT_EQ(parsed->number, shown.number) << c.text;
    }
}

TEST(ShownValue, TextsThatShowNoValueParseToNothing) {
    for (const char* text : {"", "-", "+5", " 5", "5 ", "1.5", "hhhh", "HHH", "99999999999", "0x10"})
        EXPECT_FALSE(ShownValue::Parse(text)) << text;
}

// The index starts at 0 on both pages, but the Modbus captions count from 1; "数据10" gives up the
// blank for its second digit.
TEST(DataFieldCaption, CaptionsOfBothPagesLineUp) {
    EXPECT_EQ(DataFieldCaption(ValuesPage::Std, 0), "数据 0");
    EXPECT_EQ(DataFieldCaption(ValuesPage::Std, kDataFields - 1), "数据 9");
    EXPECT_EQ(DataFieldCaption(ValuesPage::Modbus, 0), "数据 1");
    EXPECT_EQ(DataFieldCaption(ValuesPage::Modbus, kDataFields - 1), "数据10");
}

} // namespace
