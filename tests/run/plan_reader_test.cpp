// The plan reader: what a plan says, and where and why a plan that is wrong is refused before anything is
// sent.
#include "run/parameter_profile.h"
#include "run/plan_file.h"
#include "run/plan_reader.h"
#include "run/plan_runner.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// Feeds plan texts to ReadPlan and checks the settings and steps that come back, or the place and
// words of the refusal; accepted plans can then go to CheckPlanRequests, which looks for requests
// that cannot be built. Profiles reach the reader through the loader ReadTestProfile, so a plan
// can name a file of the examples folder or one made up here. Good plans go through ReadGood.
// Wrong ones are rows of a table put together from kHeader, kNamedHeader and kStep, and the
// expected line numbers follow from how many lines those pieces have.
const char* const kHeader = R"(name = "unit"
protocol = "standard"
)";

// A plan's profiles as the runner reads them, from beside a plan in the examples folder, and two that only
// these tests have: one with an error in it and one for Modbus RTU only.
PlanProfileRead ReadTestProfile(const std::string& path) {
    // Right in itself, so that a standard plan naming it is refused for the protocol and nothing
    // else.
    const std::string modbusOnly = "name = \"m\"\nprotocol = \"modbus-rtu\"\n[[parameter]]\nname = \"pv\"\n"
                                   "address = \"0100\"\n";
    if (path == "broken.toml")
        return std::get<PlanError>(ReadParameterProfile(
            "name = \"b\"\nprotocol = \"standard\"\n[[parameter]]\nname = \"pv\"\naddress = \"100\"\n",
            path));
    // A loader answers with either a shared, constant profile or a PlanError.
    if (path == "modbus-only.toml")
        return std::make_shared<const ParameterProfile>(
            std::get<ParameterProfile>(ReadParameterProfile(modbusOnly, path)));
    // Other names are looked up in the examples folder. missing.toml also ends here and comes back
    // as an error that the file cannot be read.
    return ProfilesBeside(std::filesystem::path(KESTRAVON_EXAMPLES_DIR) / "plan.toml", "plan.toml")(path);
}

Plan ReadGood(const std::string& text) {
    auto read = ReadPlan(text, "plan.toml", ReadTestProfile);
    // The failure does not stop the test: the caller goes on with an empty plan, so it must check
    // the number of steps before it takes one by index.
    if (const auto* error = std::get_if<PlanError>(&read))
        ADD_FAILURE() << error->Text();
    return std::holds_alternative<Plan>(read) ? std::get<Plan>(read) : Plan{};
}

// A file that cannot be opened gives an empty string and no error, so the caller has to check for
// that.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PlanReader, TakesEveryStepKindWithItsSettings) {
    const Plan plan = ReadGood(std::string(kHeader) + R"(
port = "COM3"
baud = 2400
parity = "ODD"
start = "ATT"
block_check = "xor"
address = 12
[[step]]
name = "pv"
read = "0100"
count = 3
expect = [500, "400..600", "HHHH"]
[[step]]
write = "0002"
values = [120, -5]
[[step]]
read = "0200"
expect_error = 0x0A
[[step]]
wait_until = "0100"
band = "-10..10"
limit_ms = 300
[[step]]
hold = "0100"
band = "0..1"
period_ms = 50
duration_ms = 200
timeout_ms = 70
[[step]]
pause_ms = 20
)");
    EXPECT_EQ(plan.port, "COM3");
    EXPECT_EQ(plan.baud, 2400u);
    // The plan gives the parity as a word and the reader keeps one letter.
    EXPECT_EQ(plan.parity, 'O');
    // The plan does not set data_bits; 7 is the default with the standard protocol.
    EXPECT_EQ(plan.dataBits, 7u);
    EXPECT_TRUE(plan.att);
    EXPECT_EQ(plan.blockCheck, StdRadio::Xor);
    EXPECT_EQ(plan.address, 12);
    ASSERT_EQ(plan.steps.size(), 6u);
    EXPECT_EQ(plan.steps[0].kind, StepKind::Read);
    EXPECT_EQ(plan.steps[0].name, "pv");
    EXPECT_EQ(plan.steps[0].count, 3);
    EXPECT_EQ(plan.steps[0].where.line, 10);
    // Both ends of a range belong to it. HHHH is not a number and does not fall within 400..600,
    // so a plan that accepts over range has to say so, as the third expectation does.
    EXPECT_TRUE(plan.steps[0].expect[1].Matches("600"));
    EXPECT_FALSE(plan.steps[0].expect[1].Matches("601"));
    EXPECT_FALSE(plan.steps[0].expect[1].Matches("HHHH"));
    EXPECT_TRUE(plan.steps[0].expect[2].Matches("HHHH"));
    EXPECT_EQ(plan.steps[1].kind, StepKind::Write);
    EXPECT_EQ(plan.steps[1].values, (std::vector<int>{120, -5}));
    // expect_error gives the step a kind of its own, so the kind no longer says which request to
    // send. The write flag does, and it is false because the step has the key read.
    EXPECT_EQ(plan.steps[2].kind, StepKind::ExpectError);
    EXPECT_EQ(plan.steps[2].errorCode, 0x0A);
    EXPECT_FALSE(plan.steps[2].write);
    EXPECT_EQ(plan.steps[3].kind, StepKind::WaitUntil);
    // Negative bounds work as well: -10 is the last value inside the band.
    EXPECT_TRUE(plan.steps[3].band.Matches("-10"));
    EXPECT_FALSE(plan.steps[3].band.Matches("-11"));
    EXPECT_EQ(plan.steps[3].limitMs, 300);
    EXPECT_EQ(plan.steps[4].kind, StepKind::Hold);
    EXPECT_EQ(plan.steps[4].periodMs, 50);
    // A step's own timeout_ms replaces the default answer time.
    EXPECT_EQ(plan.steps[4].timeoutMs, 70);
    EXPECT_EQ(plan.steps[5].kind, StepKind::Pause);
    // A pause step keeps its pause_ms in timeoutMs, so code that reads this field must look at the
    // kind first.
    EXPECT_EQ(plan.steps[5].timeoutMs, 20);
    // The default answer time grows at low baud rates only.
    EXPECT_GT(plan.steps[0].timeoutMs, 1000);
}

TEST(PlanReader, DefaultsAreTheWindowsDefaults) {
    const Plan plan = ReadGood(std::string(kHeader) + "[[step]]\nread = \"0100\"\n");
    EXPECT_EQ(plan.baud, 9600u);
    EXPECT_EQ(plan.parity, 'E');
    EXPECT_EQ(plan.dataBits, 7u);
    EXPECT_EQ(plan.stopBits, 1u);
    EXPECT_FALSE(plan.att);
    EXPECT_EQ(plan.blockCheck, StdRadio::Add);
    EXPECT_EQ(plan.steps[0].timeoutMs, 1000);
    // A read without expect still gets one expectation for its one value, so the two can be paired
    // by position. It accepts even LLLL: under range counts as an answer unless the plan asks for
    // more.
    EXPECT_EQ(plan.steps[0].expect.size(), 1u);
    EXPECT_TRUE(plan.steps[0].expect[0].Matches("LLLL"));
}

TEST(PlanReader, ReadsTheExamples) {
    for (const char* name : {"standard.toml", "modbus.toml", "named-parameters.toml"}) {
        const std::string path = std::string(KESTRAVON_EXAMPLES_DIR) + "/" + name;
        const std::string text = ReadFile(path);
        // Tells a file that is missing or empty apart from a plan that the reader refuses.
        ASSERT_FALSE(text.empty()) << path;
        const Plan plan = ReadGood(text);
        EXPECT_FALSE(plan.steps.empty()) << path;
        // An empty result means that no step's request was refused.
        EXPECT_FALSE(CheckPlanRequests(plan).has_value()) << path;
    }
}

// Characters that are not whitespace where whitespace may stand are a plan error like any other; the
// parser's Unicode lookup once ran into undefined behaviour there (seen under UBSan).
TEST(PlanReader, NonAsciiWhereWhitespaceMayStandIsAPlanError) {
    for (const char* text : {"\xef\xbb\xbb", "name = 1 \xe3\x80\x81\n", "a = 1\xc2\xa1\n", "\xcc\xaa"}) {
        // No loader is passed, as none of these texts names a profile.
        auto read = ReadPlan(text, "plan.toml");
        ASSERT_TRUE(std::holds_alternative<PlanError>(read)) << text;
        EXPECT_EQ(std::get<PlanError>(read).where.line, 1) << std::get<PlanError>(read).Text();
    }
}

// The limits count characters, not bytes, and take what reaches them.
TEST(PlanReader, TakesPlansUpToItsLimits) {
    std::string name;
    // This character takes three bytes in UTF-8, so a name of 200 characters is 600 bytes long. A
    // limit that counted bytes would refuse it.
    for (std::size_t i = 0; i < kMaxPlanTextChars; ++i)
        name += "温";
    std::string text = "name = \"" + name + "\"\nprotocol = \"standard\"\n";
    // With such a name a step takes 632 bytes, so 1000 steps come to 632000, still below the
    // 1048576 bytes a plan may have. The limits on names and steps can therefore be reached
    // together without running into the limit on size.
    for (std::size_t i = 0; i < kMaxPlanSteps; ++i)
        text += "[[step]]\nname = \"" + name + "\"\npause_ms = 0\n";
    const Plan plan = ReadGood(text);
    EXPECT_EQ(plan.name, name);
    EXPECT_EQ(plan.steps.size(), kMaxPlanSteps);
}

const std::string kNamedHeader = std::string(kHeader) + "profile = \"simulator-parameters.toml\"\n";

// Steps that name their parameter: the data address and the values the instrument sends come from the
// profile, expectations and bands in the parameter's units; the raw form stands beside them unchanged.
TEST(PlanReader, TakesStepsByParameterNameInUnits) {
    const Plan plan = ReadGood(kNamedHeader + R"(
[[step]]
read = "测量值"
expect = "49.0..51.0"
[[step]]
name = "alarm"
read = "报警方式"
expect = ["上限报警"]
[[step]]
read = "偏差"
expect = "-0.5"
[[step]]
read = "测量值 2"
expect_error = 0x08
[[step]]
write = "设定值"
values = ["-0.5"]
[[step]]
write = "输入类型"
values = "Pt100"
[[step]]
wait_until = "测量值"
band = "49.5..50"
limit_ms = 300
[[step]]
hold = "比例带"
band = "0..999.9"
duration_ms = 300
[[step]]
read = "0100"
expect = 500
)");
    EXPECT_EQ(plan.profile, "simulator-parameters.toml");
    ASSERT_EQ(plan.steps.size(), 9u);
    const PlanStep& pv = plan.steps[0];
    // A step without a name of its own takes that of its parameter; the next step shows that a
    // given name is kept.
    EXPECT_EQ(pv.name, "测量值");
    EXPECT_EQ(pv.kind, StepKind::Read);
    EXPECT_EQ(pv.dataAddress, "0100");
    EXPECT_EQ(pv.count, 1);
    ASSERT_EQ(pv.expect.size(), 1u);
    // At one decimal place 49.0..51.0 becomes 490..510, both ends included. Matching is done on
    // the integers the instrument sends, so the scaling has to happen while the plan is read.
    EXPECT_TRUE(pv.expect[0].Matches("490"));
    EXPECT_TRUE(pv.expect[0].Matches("510"));
    EXPECT_FALSE(pv.expect[0].Matches("489"));
    EXPECT_FALSE(pv.expect[0].Matches("511"));
    // The report shows the expectation as the plan wrote it, in units, not as the integers used
    // for matching.
    EXPECT_EQ(ExpectedText(plan, pv), "49.0..51.0");
    EXPECT_EQ(plan.steps[1].name, "alarm");
    EXPECT_EQ(plan.steps[1].dataAddress, "0002");
    // The name in expect has been turned into its number from the profile, 1.
    EXPECT_TRUE(plan.steps[1].expect[0].Matches("1"));
    EXPECT_FALSE(plan.steps[1].expect[0].Matches("2"));
    EXPECT_EQ(ExpectedText(plan, plan.steps[1]), "上限报警");
    // -0.5 must be scaled once: -5 is right, -50 would be one power of ten too many.
    EXPECT_TRUE(plan.steps[2].expect[0].Matches("-5"));
    EXPECT_FALSE(plan.steps[2].expect[0].Matches("-50"));
    EXPECT_EQ(plan.steps[3].kind, StepKind::ExpectError);
    // An expected error needs no value in units; the profile supplies just the address.
    EXPECT_EQ(plan.steps[3].dataAddress, "0101");
    EXPECT_EQ(plan.steps[4].kind, StepKind::Write);
    EXPECT_EQ(plan.steps[4].name, "设定值");
    EXPECT_EQ(plan.steps[4].dataAddress, "0001");
    // A value to write is turned into the register's integer on reading, -0.5 into -5, so the step
    // holds what a raw step would.
    EXPECT_EQ(plan.steps[4].values, std::vector<int>{-5});
    // 8 is the number the profile gives to Pt100. The plan wrote the value as plain text, which is
    // taken like a list of one.
    EXPECT_EQ(plan.steps[5].values, std::vector<int>{8});
    // The upper bound is written as 50, without a decimal, and is still scaled to 500. The text
    // shown below keeps it as 50.
    EXPECT_TRUE(plan.steps[6].band.Matches("495"));
    EXPECT_TRUE(plan.steps[6].band.Matches("500"));
    EXPECT_FALSE(plan.steps[6].band.Matches("501"));
    EXPECT_EQ(ExpectedText(plan, plan.steps[6]), "49.5..50 within 300 ms");
    // 999.9 is 9999 at one decimal place.
    EXPECT_TRUE(plan.steps[7].band.Matches("9999"));
    EXPECT_FALSE(plan.steps[7].band.Matches("-1"));
    EXPECT_EQ(plan.steps[8].name, "");
    // A step with a raw address stays raw although the plan has a profile and 0100 is a parameter
    // in it: 500 is the register's integer and is not scaled to 5000.
    EXPECT_TRUE(plan.steps[8].expect[0].Matches("500"));
    EXPECT_FALSE(CheckPlanRequests(plan).has_value());
}

// The reader reads no file: a plan that names a profile is refused where no one gives it a loader.
TEST(PlanReader, NamesNoProfileWithoutALoader) {
    // The step uses a raw address and would be accepted alone, so the refusal comes from the
    // profile key. It is placed at the value, which starts in column 11.
    auto read = ReadPlan(kNamedHeader + "[[step]]\nread = \"0100\"\n", "plan.toml");
    ASSERT_TRUE(std::holds_alternative<PlanError>(read));
    EXPECT_EQ(std::get<PlanError>(read).Text(),
              "plan.toml:3:11: profile: this reader reads no profile files");
}

struct BadPlan {
    const char* what;
    std::string text;
    int line;
    int column;
    const char* message;            // a part of the message
    // A row sets this when the fault lies inside the profile; line and column then count in that
    // file.
    const char* file = "plan.toml"; // where the error is: the plan, or the profile it names
};

class PlanReaderRefuses : public ::testing::TestWithParam<BadPlan> {};

TEST_P(PlanReaderRefuses, NamingLineColumnAndWhatWasExpected) {
    const BadPlan& bad = GetParam();
    // With the loader passed in, rows that name a profile get as far as the fault they are about.
    auto read = ReadPlan(bad.text, "plan.toml", ReadTestProfile);
    ASSERT_TRUE(std::holds_alternative<PlanError>(read)) << bad.what;
    const PlanError& error = std::get<PlanError>(read);
    EXPECT_EQ(error.where.line, bad.line) << error.Text();
    EXPECT_EQ(error.where.column, bad.column) << error.Text();
    EXPECT_NE(error.message.find(bad.message), std::string::npos) << error.Text();
    // The start position 0 lets rfind match only at the beginning of the text, so the file name is
    // checked along with the place, as in "broken.toml:5:11: ".
    EXPECT_EQ(error.Text().rfind(std::string(bad.file) + ":" + std::to_string(bad.line) + ":" +
                                     std::to_string(bad.column) + ": ",
                                 0),
              0u)
        << error.Text();
}

const std::string kStep = "[[step]]\nread = \"0100\"\n";

INSTANTIATE_TEST_SUITE_P(
    Table, PlanReaderRefuses,
    ::testing::Values(
        BadPlan{"toml syntax", std::string(kHeader) + "baud = = 9600\n" + kStep, 3, 8, ""},
        BadPlan{"unknown key", std::string(kHeader) + "bauds = 9600\n" + kStep, 3, 1,
                "unknown key \"bauds\""},
        BadPlan{"missing protocol", "name = \"x\"\n" + kStep, 1, 1, "missing key protocol"},
        BadPlan{"unknown protocol", "name = \"x\"\nprotocol = \"profibus\"\n" + kStep, 2, 12,
                "\"modbus-rtu\""},
        BadPlan{"no steps", std::string(kHeader), 1, 1, "no steps"},
        BadPlan{"baud not on the list", std::string(kHeader) + "baud = 1200\n" + kStep, 3, 8, "2400, 4800"},
        BadPlan{"baud above the list", std::string(kHeader) + "baud = 57600\n" + kStep, 3, 8,
                "baud: expected 2400, 4800, 9600, 19200 or 38400, found 57600"},
        BadPlan{"Modbus with 7 data bits", "name = \"x\"\nprotocol = \"modbus-rtu\"\ndata_bits = 7\n" + kStep,
                3, 13, "8 data bits"},
        BadPlan{"block check on Modbus",
                "name = \"x\"\nprotocol = \"modbus-rtu\"\nblock_check = \"ADD\"\n" + kStep, 3, 15,
                "standard protocol only"},
        BadPlan{"address beyond a byte", std::string(kHeader) + "address = 256\n" + kStep, 3, 11, "0 to 255"},
        BadPlan{"data address not four digits", std::string(kHeader) + "[[step]]\nread = \"100\"\n", 4, 8,
                "four hexadecimal digits"},
        BadPlan{"data address as a number", std::string(kHeader) + "[[step]]\nread = 100\n", 4, 8,
                "four hexadecimal digits"},
        BadPlan{"eleven values", std::string(kHeader) + kStep + "count = 11\n", 5, 9, "from 1 to 10"},
        BadPlan{"eleven values to write",
                std::string(kHeader) +
                    "[[step]]\nwrite = \"0100\"\nvalues = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]\n",
                5, 10, "values: expected 1 to 10 values, found 11"},
        BadPlan{"expectations not one a value", std::string(kHeader) + kStep + "count = 2\nexpect = [1]\n", 6,
                10, "expected 2 expectations"},
        BadPlan{"expectation malformed", std::string(kHeader) + kStep + "expect = \"600..400\"\n", 5, 10,
                "min..max"},
        BadPlan{"step doing two things", std::string(kHeader) + kStep + "pause_ms = 5\n", 5, 12,
                "cannot stand in the same step"},
        BadPlan{"step doing nothing", std::string(kHeader) + "[[step]]\nname = \"idle\"\n", 3, 1,
                "does nothing"},
        BadPlan{"key of another kind", std::string(kHeader) + kStep + "values = [1]\n", 5, 1,
                "unknown key \"values\" in a read step"},
        BadPlan{"write without values", std::string(kHeader) + "[[step]]\nwrite = \"0100\"\n", 3, 1,
                "missing key values"},
        BadPlan{"value beyond 16 bits",
                std::string(kHeader) + "[[step]]\nwrite = \"0100\"\nvalues = [1, 70000]\n", 5, 14,
                "-32768 to 65535"},
        BadPlan{"standard code the window does not know", std::string(kHeader) + kStep + "expect_error = 5\n",
                5, 16, "0x01 or 0x07 to 0x0C"},
        BadPlan{"Modbus exception beyond 04",
                "name = \"x\"\nprotocol = \"modbus-rtu\"\n" + kStep + "expect_error = 5\n", 5, 16,
                "from 1 to 4"},
        BadPlan{"band malformed",
                std::string(kHeader) + "[[step]]\nhold = \"0100\"\nband = \"500\"\nduration_ms = 9\n", 5, 8,
                "min..max"},
        BadPlan{"wait without limit",
                std::string(kHeader) + "[[step]]\nwait_until = \"0100\"\nband = \"1..2\"\n", 3, 1,
                "missing key limit_ms"},
        BadPlan{"text where a number belongs", std::string(kHeader) + kStep + "timeout_ms = \"1000\"\n", 5,
                14, "expected a whole number"},
        // Limits that keep what a plan from elsewhere makes the runner hold, print and write small.
        BadPlan{"plan name too long", "name = \"" + std::string(kMaxPlanTextChars + 1, 'n') + "\"\n" + kStep, 1,
                8, "name: longer than 200 characters"},
        BadPlan{"step name too long",
                std::string(kHeader) + "[[step]]\nname = \"" + std::string(kMaxPlanTextChars + 1, 'n') +
                    "\"\npause_ms = 0\n",
                4, 8, "name: longer than 200 characters"},
        BadPlan{"port too long",
                std::string(kHeader) + "port = \"/dev/" + std::string(kMaxPlanTextChars, 'p') + "\"\n" + kStep, 3,
                8, "port: longer than 200 characters"},
        BadPlan{"too many steps", [] {
                    // Built by a lambda that is called on the spot, since a row needs a finished
                    // string.
                    std::string text = kHeader;
                    for (std::size_t i = 0; i <= kMaxPlanSteps; ++i)
                        text += "[[step]]\npause_ms = 0\n";
                    return text;
                }(),
                static_cast<int>(3 + 2 * kMaxPlanSteps), 1, "more than 1000 steps"},
        BadPlan{"too large", std::string(kHeader) + kStep + "# " + std::string(kMaxPlanBytes, 'x') + "\n", 5,
                static_cast<int>(kMaxPlanBytes - (std::string(kHeader) + kStep).size() + 1),
                "larger than 1 MiB (1048576 bytes)"},
        // Steps by parameter name, each refused at its place before anything is sent.
        BadPlan{"parameter name without a profile", std::string(kHeader) + "[[step]]\nread = \"测量值\"\n", 4, 8,
                "read: expected the data address as four hexadecimal digits in quotes, e.g. \"0100\", found "
                "\"测量值\"; a parameter's name needs a profile named at the top of the plan"},
        BadPlan{"unknown parameter", kNamedHeader + "[[step]]\nhold = \"温度\"\nband = \"1..2\"\n", 5, 8,
                "hold: the profile has no parameter \"温度\"; expected a parameter's name or the data address "
                "as four hexadecimal digits, e.g. \"0100\""},
        BadPlan{"more decimals than the parameter has",
                kNamedHeader + "[[step]]\nread = \"测量值\"\nexpect = \"49.05..51.0\"\n", 6, 10,
                "expect for \"测量值\": \"49.05\" has more than 1 decimal place"},
        BadPlan{"expectation in units not a number",
                kNamedHeader + "[[step]]\nread = \"输入类型\"\nexpect = [\"X\"]\n", 6, 11,
                "expect for \"输入类型\": \"X\" is not a number"},
        BadPlan{"integer where a value in units belongs",
                kNamedHeader + "[[step]]\nread = \"测量值\"\nexpect = 500\n", 6, 10,
                "expect for \"测量值\": expected a value in its units in quotes, e.g. \"0.0\", found a whole "
                "number"},
        BadPlan{"expectation range upside down",
                kNamedHeader + "[[step]]\nread = \"测量值\"\nexpect = \"51.0..49.0\"\n", 6, 10,
                "expect for \"测量值\": expected \"min..max\" with min not above max, found \"51.0..49.0\""},
        BadPlan{"count with a parameter", kNamedHeader + "[[step]]\nread = \"测量值\"\ncount = 2\n", 6, 9,
                "count: a step that names a parameter reads that one parameter; give the data address to "
                "read several"},
        BadPlan{"write to a read-only parameter",
                kNamedHeader + "[[step]]\nwrite = \"测量值\"\nvalues = [\"50.0\"]\n", 5, 9,
                "write: \"测量值\" is read-only in the profile (writable = false)"},
        BadPlan{"write outside the range",
                kNamedHeader + "[[step]]\nwrite = \"设定值\"\nvalues = [\"1000.0\"]\n", 6, 11,
                "values for \"设定值\": \"1000.0\" is outside the range -199.9..999.9"},
        BadPlan{"write of a name the parameter does not have",
                kNamedHeader + "[[step]]\nwrite = \"报警方式\"\nvalues = \"高报警\"\n", 6, 10,
                "values for \"报警方式\": \"高报警\" is not a number"},
        BadPlan{"write of an integer by name", kNamedHeader + "[[step]]\nwrite = \"设定值\"\nvalues = [300]\n", 6,
                11, "values for \"设定值\": expected a value in its units in quotes, e.g. \"0.0\", found a whole number"},
        BadPlan{"two values to one parameter",
                kNamedHeader + "[[step]]\nwrite = \"设定值\"\nvalues = [\"1.0\", \"2.0\"]\n", 6, 10,
                "values: a step that names a parameter writes that one parameter: expected one value, found 2"},
        BadPlan{"band not a range",
                kNamedHeader + "[[step]]\nwait_until = \"测量值\"\nband = \"50.0\"\nlimit_ms = 9\n", 6, 8,
                "band for \"测量值\": expected \"min..max\" in its units, e.g. \"0.0..1.0\""},
        BadPlan{"band with more decimals",
                kNamedHeader + "[[step]]\nhold = \"测量值\"\nband = \"49.95..50\"\nduration_ms = 9\n", 6, 8,
                "band for \"测量值\": \"49.95\" has more than 1 decimal place"},
        BadPlan{"profile that is not there", std::string(kHeader) + "profile = \"missing.toml\"\n" + kStep, 3,
                11, "profile: cannot read missing.toml: No such file or directory"},
        BadPlan{"profile by an absolute path", std::string(kHeader) + "profile = \"/etc/p.toml\"\n" + kStep, 3,
                11,
                "profile: expected the parameter profile's file, relative to the plan's folder, e.g. "
                "\"simulator-parameters.toml\", found \"/etc/p.toml\""},
        BadPlan{"profile path with a control character",
                std::string(kHeader) + "profile = \"p\\u0000.toml\"\n" + kStep, 3, 11,
                "profile: expected the parameter profile's file, relative to the plan's folder"},
        BadPlan{"profile for another protocol", std::string(kHeader) + "profile = \"modbus-only.toml\"\n" + kStep,
                3, 11, "profile: \"modbus-only.toml\" is not for KESTRAVON Standard, the plan's protocol"},
        BadPlan{"error in the profile, at its own place",
                std::string(kHeader) + "profile = \"broken.toml\"\n" + kStep, 5, 11,
                "address: expected the data address as four hexadecimal digits", "broken.toml"}),
    [](const ::testing::TestParamInfo<BadPlan>& info) { return CaseName(info.param.what); });

// A request that only the builders refuse (the reader lets through what the window's fields take) is
// still refused before the port is opened, with the window's own words.
TEST(PlanCheck, RefusesWhatTheWindowsBuilderRefuses) {
    // Two good steps, so that the check has to pass the first and go on to the second.
    Plan plan = ReadGood(std::string(kHeader) + kStep + kStep);
    // G is no hexadecimal digit. It is put in after reading because the reader itself would refuse
    // it in the text.
    plan.steps[1].dataAddress = "01G0";
    plan.steps[1].where = {7, 1};
    const auto refused = CheckPlanRequests(plan);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->where.line, 7);
    // The message holds the builder's own wording, which says that the format of the data address
    // is wrong; it is searched for as a part, so other text may stand around it.
    EXPECT_NE(refused->message.find("数据地址格式错误，请重新输入"), std::string::npos) << refused->message;
}

} // namespace
