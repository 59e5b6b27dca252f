// The parameter profile: what a profile says, where and why a wrong one is refused, how an instrument's
// integer becomes a value in units and a technician's entry an integer, and how reads are grouped.
#include "run/parameter_profile.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Feeds profile texts to the reader and checks the parameters or the refusal that come back, then
// tests the functions that work on parameters: scaling between register integers and text, judging
// an entry, and grouping addresses into read requests. Good texts go through ReadGood, wrong ones
// are rows of a table with the place and a part of the message. Scaling, ranges and entries share
// one rule: a register holds 16 signed bits whose two extreme values mean over and under range,
// which leaves -32767 to 32766 for settings.
const char* const kHeader = "name = \"unit\"\nprotocol = \"modbus-rtu\"\n";
const char* const kParameter = "[[parameter]]\nname = \"测量值\"\naddress = \"0100\"\n";

ParameterProfile ReadGood(const std::string& text) {
    auto read = ReadParameterProfile(text, "profile.toml");
    // ADD_FAILURE marks the test as failed without leaving it. The caller goes on with an empty
    // profile, so it must check the number of parameters before it takes one by index.
    if (const auto* error = std::get_if<PlanError>(&read))
        ADD_FAILURE() << error->Text();
    return std::holds_alternative<ParameterProfile>(read) ? std::get<ParameterProfile>(read)
                                                          : ParameterProfile{};
}

// The protocol is a list here and a single string in kHeader; the reader takes both forms.
TEST(ParameterProfile, TakesEveryKeyOfAParameter) {
    const ParameterProfile profile = ReadGood(R"(name = "K1"
protocol = ["standard", "modbus-rtu"]
[[parameter]]
name = "设定值"
name_en = "Set point"
address = "01aF"
decimals = 1
unit = "°C"
range = "-199.9..999.9"
writable = true
group = "控制"
[[parameter]]
name = "输入类型"
address = "0003"
names = { 1 = "J", 0 = "K" }
)");
    ASSERT_EQ(profile.parameters.size(), 2u);
    EXPECT_EQ(profile.name, "K1");
    EXPECT_TRUE(profile.AppliesTo(PlanProtocol::Std));
    EXPECT_TRUE(profile.AppliesTo(PlanProtocol::Modbus));
    const Parameter& sp = profile.parameters[0];
    EXPECT_EQ(sp.englishName, "Set point");
    EXPECT_EQ(sp.address, 0x01AF);
    // The text is in upper case whatever the profile wrote: 01aF comes back as 01AF.
    EXPECT_EQ(sp.AddressText(), "01AF");
    EXPECT_EQ(sp.decimals, 1);
    EXPECT_EQ(sp.unit, "°C");
    // Limits are kept as register integers, scaled by the parameter's decimal places: -199.9 at
    // one place is -1999 and 999.9 is 9999.
    EXPECT_EQ(sp.minRaw, -1999);
    EXPECT_EQ(sp.maxRaw, 9999);
    EXPECT_EQ(sp.RangeText(), "-199.9..999.9");
    EXPECT_TRUE(sp.writable);
    EXPECT_EQ(sp.group, "控制");
    // A parameter's place is the line of its [[parameter]] header, not of its name.
    EXPECT_EQ(sp.where.line, 3);
    const Parameter& input = profile.parameters[1];
    EXPECT_FALSE(input.writable);
    // Without a range the parameter gets the widest limits a setting can have.
    EXPECT_EQ(input.minRaw, kMinParameterRaw);
    EXPECT_EQ(input.maxRaw, kMaxParameterRaw);
    ASSERT_EQ(input.names.size(), 2u);
    // The names come back in the order of their numbers: the profile lists 1 before 0, yet 0 with
    // K is first.
    EXPECT_EQ(input.names[0].second, "K");
    EXPECT_EQ(ShownParameterValue(input, 1), "1 (J)");
    // A number without a name is shown alone and is not an error.
    EXPECT_EQ(ShownParameterValue(input, 7), "7");
    // The result points into profile.parameters, so it is good only as long as the profile lives
    // and that vector does not grow.
    EXPECT_EQ(profile.AtAddress(0x0003), &input);
    EXPECT_EQ(profile.AtAddress(0x0004), nullptr);
}

TEST(ParameterProfile, TakesAsManyParametersAsTheLimit) {
    std::string text = kHeader;
    // Counting from 0x1000 keeps the addresses at four digits without padding: with 1000
    // parameters the last is 13e7. Names and addresses all differ, so no other rule can refuse the
    // text.
    for (std::size_t i = 0; i < kMaxProfileParameters; ++i)
        text += "[[parameter]]\nname = \"p" + std::to_string(i) + "\"\naddress = \"" +
                (std::ostringstream() << std::hex << (0x1000 + i)).str() + "\"\n";
    EXPECT_EQ(ReadGood(text).parameters.size(), kMaxProfileParameters);
    // A new name at a free address, so that the count alone is the reason for the refusal.
    text += "[[parameter]]\nname = \"one more\"\naddress = \"0000\"\n";
    auto read = ReadParameterProfile(text, "profile.toml");
    ASSERT_TRUE(std::holds_alternative<PlanError>(read));
    EXPECT_NE(std::get<PlanError>(read).message.find("more than 1000 parameters"), std::string::npos);
}

TEST(ParameterProfile, ExampleOfTheSimulatorLoads) {
    // If the file does not open, the text stays empty and ReadGood fails the test, because the
    // required keys are missing.
    std::ifstream in(std::string(KESTRAVON_EXAMPLES_DIR) + "/simulator-parameters.toml", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const ParameterProfile profile = ReadGood(text.str());
    EXPECT_TRUE(profile.AppliesTo(PlanProtocol::Std));
    EXPECT_TRUE(profile.AppliesTo(PlanProtocol::Modbus));
    int oneDecimal = 0;
    int enumerated = 0;
    for (const Parameter& parameter : profile.parameters) {
        oneDecimal += parameter.decimals == 1 && parameter.writable ? 1 : 0;
        enumerated += parameter.names.empty() ? 0 : 1;
        // Every parameter stands at one of the simulator's registers.
        EXPECT_TRUE((parameter.address >= 0x0000 && parameter.address <= 0x0009) ||
                    (parameter.address >= 0x0100 && parameter.address <= 0x0109))
            << parameter.name;
    }
    // Lower bounds rather than exact counts, so the example can gain parameters without a change
    // here.
    EXPECT_GE(oneDecimal, 2);
    EXPECT_GE(enumerated, 1);
}

struct BadProfile {
    const char* what;
    std::string text;
    // Line and column count from 1. An unknown key is placed at the key, a wrong value at the
    // value, a key missing from a parameter at its header, and one missing from the top at 1:1.
    int line;
    int column;
    const char* message; // a part of the message
};

class ParameterProfileRefuses : public ::testing::TestWithParam<BadProfile> {};

TEST_P(ParameterProfileRefuses, NamingLineColumnAndWhatWasExpected) {
    const BadProfile& bad = GetParam();
    auto read = ReadParameterProfile(bad.text, "profile.toml");
    ASSERT_TRUE(std::holds_alternative<PlanError>(read)) << bad.what;
    const PlanError& error = std::get<PlanError>(read);
    EXPECT_EQ(error.where.line, bad.line) << error.Text();
    EXPECT_EQ(error.where.column, bad.column) << error.Text();
    EXPECT_NE(error.message.find(bad.message), std::string::npos) << error.Text();
    // With 0 as the start position rfind can match only at the very beginning, so this checks that
    // the text opens with file, line and column, as in "profile.toml:5:11: ".
    EXPECT_EQ(error.Text().rfind(
                  "profile.toml:" + std::to_string(bad.line) + ":" + std::to_string(bad.column) + ": ", 0),
              0u)
        << error.Text();
}

// An error in a list is placed at the element: the second protocol stands at column 27, not at the
// bracket in column 12. A duplicate is placed at the later parameter and names the line of the
// earlier one. The range 0..100 fails at three decimal places because 100 would need the integer
// 100000, and 0..32767 fails because it takes in the integer that means over range.
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterProfileRefuses,
    ::testing::Values(
        BadProfile{"toml syntax", std::string(kHeader) + "name = = 1\n", 3, 8, ""},
        BadProfile{"unknown key at the top", std::string(kHeader) + "units = 1\n" + kParameter, 3, 1,
                   "unknown key \"units\" at the top of the profile"},
        BadProfile{"unknown unit key", std::string(kHeader) + kParameter + "units = \"°C\"\n", 6, 1,
                   "unknown key \"units\" in parameter 1; expected one of name, name_en, address"},
        BadProfile{"missing protocol", std::string("name = \"x\"\n") + kParameter, 1, 1,
                   "missing key protocol"},
        BadProfile{"unknown protocol",
                   "name = \"x\"\nprotocol = [\"modbus-rtu\", \"profibus\"]\n" + std::string(kParameter), 2,
                   27, "\"standard\" or \"modbus-rtu\""},
        BadProfile{"no parameters", std::string(kHeader), 1, 1, "no parameters"},
        BadProfile{"address not four digits",
                   std::string(kHeader) + "[[parameter]]\nname = \"a\"\naddress = \"100\"\n", 5, 11,
                   "four hexadecimal digits"},
        BadProfile{"address missing", std::string(kHeader) + "[[parameter]]\nname = \"a\"\n", 3, 1,
                   "missing key address in parameter 1"},
        BadProfile{"duplicate address",
                   std::string(kHeader) + kParameter + "[[parameter]]\nname = \"b\"\naddress = \"0100\"\n", 6,
                   1, "\"b\" at 0100 overlaps \"测量值\" (line 3)"},
        BadProfile{"duplicate name",
                   std::string(kHeader) + kParameter +
                       "[[parameter]]\nname = \"测量值\"\naddress = \"0101\"\n",
                   6, 1, "stands twice"},
        BadProfile{"four decimal places", std::string(kHeader) + kParameter + "decimals = 4\n", 6, 12,
                   "from 0 to 3"},
        BadProfile{"range the decimals cannot hold",
                   std::string(kHeader) + kParameter + "decimals = 3\nrange = \"0..100\"\n", 7, 9,
                   "beyond what a register holds at 3 decimal places (-32.767..32.766)"},
        BadProfile{"range with more decimals",
                   std::string(kHeader) + kParameter + "decimals = 1\nrange = \"0..0.05\"\n", 7, 9,
                   "\"0.05\" has more than 1 decimal place"},
        BadProfile{"range reversed", std::string(kHeader) + kParameter + "range = \"10..0\"\n", 6, 9,
                   "min not above max"},
        BadProfile{"range as a list", std::string(kHeader) + kParameter + "range = [0, 10]\n", 6, 9,
                   "expected \"min..max\""},
        BadProfile{"range reaching HHHH", std::string(kHeader) + kParameter + "range = \"0..32767\"\n", 6, 9,
                   "beyond what a register holds"},
        BadProfile{"writable as text", std::string(kHeader) + kParameter + "writable = \"yes\"\n", 6, 12,
                   "true or false"},
        BadProfile{"names with decimals",
                   std::string(kHeader) + kParameter + "decimals = 1\nnames = { 0 = \"K\" }\n", 7, 9,
                   "no decimal places"},
        BadProfile{"name key not a number", std::string(kHeader) + kParameter + "names = { K = \"K\" }\n", 6,
                   11, "\"K\" is not a whole number"},
        BadProfile{"name outside the range",
                   std::string(kHeader) + kParameter + "range = \"0..3\"\nnames = { 4 = \"x\" }\n", 7, 11,
                   "outside the range 0..3"},
        BadProfile{"empty name", std::string(kHeader) + "[[parameter]]\nname = \"\"\naddress = \"0100\"\n", 4,
                   8, "needs a name"}),
    [](const ::testing::TestParamInfo<BadProfile>& info) { return CaseName(info.param.what); });

// Raw <-> scaled at 0 to 3 decimal places, negatives and the over- and under-range values.
struct ScaledCase {
    // The signed value, as it is after the register's 16 bits have been read as two's complement.
    int raw;
    int decimals;
    const char* text;
};

TEST(ParameterScaling, RawToUnitsAndBack) {
    // Each row is checked in both directions. -5 at three places is the hard one: its whole part
    // is 0, so the minus sign cannot come from -5 / 1000 and must be kept separately. Zero keeps
    // its places too, 0.00 at two.
    const ScaledCase cases[] = {
        {503, 1, "50.3"},   {503, 0, "503"},      {503, 2, "5.03"},      {503, 3, "0.503"},
        {-5, 1, "-0.5"},    {-5, 3, "-0.005"},    {0, 2, "0.00"},        {-1999, 1, "-199.9"},
        {9999, 1, "999.9"}, {32766, 3, "32.766"}, {-32767, 0, "-32767"}, {-100, 2, "-1.00"},
    };
    for (const ScaledCase& c : cases) {
        EXPECT_EQ(ScaledText(c.raw, c.decimals), c.text) << c.raw << " at " << c.decimals;
        const auto back = ParseScaled(c.text, c.decimals);
        ASSERT_TRUE(std::holds_alternative<int>(back)) << c.text << ": " << std::get<std::string>(back);
        EXPECT_EQ(std::get<int>(back), c.raw) << c.text;
    }
    // The register as the instrument sends it: FFFB is -0.5 at one decimal, 7FFF and 8000 over and under
    // range.
    EXPECT_EQ(ScaledText(0xFFFB - 0x10000, 1), "-0.5");
    // The same register passed without the subtraction: 65531 must be taken as the signed -5, not
    // shown as 6553.1.
    EXPECT_EQ(ScaledText(0xFFFB, 1), "-0.5");
    // The two extremes stay words at each number of decimal places; scaled like a setting, 32767
    // at one place would read 3276.7.
    for (int decimals = 0; decimals <= kMaxParameterDecimals; ++decimals) {
        EXPECT_EQ(ScaledText(0x7FFF, decimals), "HHHH");
        EXPECT_EQ(ScaledText(-0x8000, decimals), "LLLL");
    }
}

struct EntryCase {
    const char* text;
    // Refused rows hold 0 here, which is not compared.
    int raw;             // when taken
    const char* problem; // a part of the reason when refused; nullptr when taken
};

TEST(ParameterEntry, CheckedAgainstRangeAndDecimalPlacesBeforeSending) {
    Parameter sp;
    sp.decimals = 1;
    // With one decimal place these limits are -199.9 and 999.9.
    sp.minRaw = -1999;
    sp.maxRaw = 9999;
    // 50 has fewer places than the parameter and is still scaled, to 500, while 50.35 is refused
    // and not rounded. -200 becomes -2000, just below -1999. The last entry is too large for an
    // int, so it must be refused before it can overflow. HHHH is what the display shows for over
    // range, but it cannot be entered.
    const EntryCase cases[] = {
        {"50.3", 503, nullptr},
        {"50", 500, nullptr},
        {"-0.5", -5, nullptr},
        {"007.0", 70, nullptr},
        {"999.9", 9999, nullptr},
        {"-199.9", -1999, nullptr},
        {"50.35", 0, "more than 1 decimal place"},
        {"1000.0", 0, "outside the range -199.9..999.9"},
        {"-200", 0, "outside the range"},
        {"abc", 0, "not a number"},
        {"", 0, "not a number"},
        {"5.", 0, "not a number"},
        {".5", 0, "not a number"},
        {"-", 0, "not a number"},
        {"+5", 0, "not a number"},
        {"1e3", 0, "not a number"},
        {"HHHH", 0, "not a number"},
        {"99999999999", 0, "beyond what a register holds"},
    };
    for (const EntryCase& c : cases) {
        const auto entry = ParseParameterEntry(sp, c.text);
        if (c.problem == nullptr) {
            ASSERT_TRUE(std::holds_alternative<int>(entry)) << c.text << ": " << std::get<std::string>(entry);
            EXPECT_EQ(std::get<int>(entry), c.raw) << c.text;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(entry)) << c.text;
            EXPECT_NE(std::get<std::string>(entry).find(c.problem), std::string::npos)
                << c.text << ": " << std::get<std::string>(entry);
        }
    }
    Parameter input;
    input.minRaw = 0;
    input.maxRaw = 9;
    // A name can be entered in place of its number, so J gives 1. X is neither a name here nor a
    // number.
    input.names = {{0, "K"}, {1, "J"}};
    const auto byName = ParseParameterEntry(input, "J");
    ASSERT_TRUE(std::holds_alternative<int>(byName));
    EXPECT_EQ(std::get<int>(byName), 1);
    EXPECT_TRUE(std::holds_alternative<std::string>(ParseParameterEntry(input, "X")));
}

TEST(ParameterReadBlocks, NeighboursTogetherAtMostTenARequest) {
    ParameterProfile profile;
    // The grouping is tested on addresses alone, so the other fields keep their defaults.
    const auto add = [&profile](int address) {
        profile.parameters.emplace_back();
        profile.parameters.back().address = address;
    };
    // Out of order, with a gap at 0007 and a run of twelve from 0100.
    for (int address : {0x0009, 0x0000, 0x0001, 0x0002, 0x0008, 0xFFFF})
        add(address);
    for (int i = 0; i < 12; ++i)
        add(0x0100 + i);
    // The 10 is the most registers one request may read. The profile gives 0009 first and 0008
    // later, so the function must order the addresses itself to join them into one block.
    const std::vector<ReadBlock> blocks = ParameterReadBlocks(profile, 10);
    ASSERT_EQ(blocks.size(), 5u);
    // Start address and count. The twelve from 0100 split into ten and the two from 010A. FFFF is
    // the last address there is and must end its block without a neighbour at 0x10000 being looked
    // for.
    const std::pair<int, int> expected[] = {{0x0000, 3}, {0x0008, 2}, {0x0100, 10}, {0x010A, 2}, {0xFFFF, 1}};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].address, expected[i].first) << i;
        EXPECT_EQ(blocks[i].count, expected[i].second) << i;
    }
}

} // namespace
