// The backup file: written and read back unchanged, refused with its place when it does not fit the
// profile; a comparison and the writes of a restore.
#include "run/parameter_backup.h"
#include "run/parameter_session.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes a backup of an instrument's parameters through its whole course: written as text, read
// back against a profile, compared with fresh readings and turned into the steps of a restore.
// Profile and Backup build the shared data anew for each caller: four parameters, of which the
// backup holds three. The refusals start from the text that ParameterBackupText gives and break
// one place in it, so their line numbers depend on that layout. The last test drives a session up
// to the refusal of an entry, with callbacks that show whether anything went further.
ParameterProfile Profile() {
    auto read = ReadParameterProfile(R"(name = "K1"
protocol = "modbus-rtu"
[[parameter]]
name = "设定值"
address = "0001"
decimals = 1
range = "-199.9..999.9"
writable = true
[[parameter]]
name = "测量值"
address = "0100"
decimals = 1
[[parameter]]
name = "方式"
address = "0002"
range = "0..3"
writable = true
[[parameter]]
name = "地址"
address = "0003"
writable = true
)",
                                     "profile.toml");
    // EXPECT_TRUE, because ASSERT_TRUE can stand only in a function that returns void. If the
    // profile was refused, the std::get below throws and ends the test.
    EXPECT_TRUE(std::holds_alternative<ParameterProfile>(read));
    return std::get<ParameterProfile>(read);
}

// Raw numbers and texts must agree at the profile's decimal places, since the reader compares
// them: 250 at one place is 25.0, -5 is -0.5. The quotes and backslash in the name must survive
// the writing, and the name differs from the profile's K1 without the reader refusing it.
ParameterBackup Backup() {
    ParameterBackup backup;
    backup.profileName = "K1 \"quoted\" \\ name";
    backup.profileSha256 = "ab12";
    backup.protocol = PlanProtocol::Modbus;
    backup.address = 7;
    backup.line = "9600 baud, no parity, 8 data bits, 1 stop bit";
    backup.utc = "2026-12-18T02:10:00.000Z";
    backup.toolVersion = "1.0";
    backup.values = {{"设定值", 0x0001, 250, "25.0", {}},
                     {"测量值", 0x0100, -5, "-0.5", {}},
                     {"方式", 0x0002, 1, "1", {}}};
    return backup;
}

TEST(ParameterBackup, ReadsBackWhatItWrote) {
    const ParameterProfile profile = Profile();
    const ParameterBackup written = Backup();
    auto read = ReadParameterBackup(ParameterBackupText(written), "b.toml", profile);
    // The message is built only when the assertion fails, so this std::get does not throw on a
    // backup that was read.
    ASSERT_TRUE(std::holds_alternative<ParameterBackup>(read)) << std::get<PlanError>(read).Text();
    const ParameterBackup& backup = std::get<ParameterBackup>(read);
    EXPECT_EQ(backup.profileName, written.profileName);
    EXPECT_EQ(backup.profileSha256, "ab12");
    EXPECT_EQ(backup.protocol, PlanProtocol::Modbus);
    EXPECT_EQ(backup.address, 7);
    EXPECT_EQ(backup.line, written.line);
    EXPECT_EQ(backup.utc, written.utc);
    ASSERT_EQ(backup.values.size(), 3u);
    EXPECT_EQ(backup.values[1].raw, -5);
    // The reader fills in where with the line that opens the entry. Entries lie six lines apart in
    // the written text, so the second opens at 16 and the third at 22.
    EXPECT_EQ(backup.values[1].where.line, 16);
}

struct BadBackup {
    const char* what;
    // The first occurrence is the one replaced.
    const char* from; // replaced in the written backup
    const char* to;
    // A wrong key or value is placed at its own line, a clash with the profile or with another
    // entry at the line that opens the entry.
    int line;
    const char* message;
};

class ParameterBackupRefuses : public ::testing::TestWithParam<BadBackup> {};

TEST_P(ParameterBackupRefuses, NamingLineAndWhy) {
    const BadBackup& bad = GetParam();
    std::string text = ParameterBackupText(Backup());
    const auto at = text.find(bad.from);
    // Stops a row whose text no longer occurs; replace would throw on npos.
    ASSERT_NE(at, std::string::npos) << bad.from;
    text.replace(at, std::string(bad.from).size(), bad.to);
    auto read = ReadParameterBackup(text, "b.toml", Profile());
    ASSERT_TRUE(std::holds_alternative<PlanError>(read)) << bad.what;
    const PlanError& error = std::get<PlanError>(read);
    EXPECT_EQ(error.where.line, bad.line) << error.Text();
    EXPECT_NE(error.message.find(bad.message), std::string::npos) << error.Text();
}

// The row with a second value swaps the whole third entry for one that is right by itself, 设定值 at
// 0001 with raw 1 as 0.1, so the clash with the first entry is what gets refused. 26.0 fails
// because raw 250 at one decimal place is 25.0.
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterBackupRefuses,
    ::testing::Values(
        BadBackup{"unknown key", "address = 7", "adress = 7", 5, "unknown key \"adress\""},
        BadBackup{"address not in the profile", "address = \"0002\"", "address = \"0004\"", 22,
                  "the profile has no parameter at 0004"},
        BadBackup{"another name", "name = \"方式\"", "name = \"模式\"", 22, "\"方式\" in the profile"},
        BadBackup{"value not its raw", "value = \"25.0\"", "value = \"26.0\"", 14, "is not raw 250 in units"},
        BadBackup{"raw beyond a register", "raw = 250", "raw = 70000", 13, "-32768 to 32767"},
        BadBackup{
            "second value for an address", "name = \"方式\"\naddress = \"0002\"\nraw = 1\nvalue = \"1\"",
            "name = \"设定值\"\naddress = \"0001\"\nraw = 1\nvalue = \"0.1\"", 22, "a second value for 0001"},
        BadBackup{"syntax", "raw = 250", "raw = = 250", 13, ""}),
    [](const ::testing::TestParamInfo<BadBackup>& info) { return CaseName(info.param.what); });

TEST(ParameterBackup, ComparesAndPlansTheWritesInTheProfilesOrder) {
    const ParameterProfile profile = Profile();
    ParameterBackup backup = Backup();
    // 0x7FFF is 32767. 地址 has no range of its own, but even the widest range ends at 32766.
    backup.values.push_back({"地址", 0x0003, 0x7FFF, "HHHH", {}});
    // A reading carries no address: it belongs to the parameter at the same position in the
    // profile.
    std::vector<ParameterReading> readings = {
        {true, 300, "good"}, // 设定值 differs
        {true, 480, "good"}, // 测量值 differs, read-only
        {true, 1, "good"},   // 方式 the same
        {true, 5, "good"},   // 地址 differs; the backup's HHHH is no setting
    };
    std::vector<ParameterComparison> comparisons = CompareWithBackup(profile, backup, readings);
    ASSERT_EQ(comparisons.size(), 4u);
    EXPECT_EQ(comparisons[0].kind, ParameterComparison::Kind::Differs);
    EXPECT_EQ(comparisons[0].backupRaw, 250);
    EXPECT_EQ(comparisons[0].instrumentRaw, 300);
    EXPECT_EQ(comparisons[2].kind, ParameterComparison::Kind::Same);
    const std::vector<RestoreStep> steps = PlanRestore(profile, comparisons);
    // Four comparisons give three steps, because 方式 is the same and needs none. A read-only
    // parameter that differs still gets a step, marked as skipped.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].kind, RestoreStep::Kind::Write);
    EXPECT_EQ(steps[0].raw, 250);
    EXPECT_EQ(steps[1].kind, RestoreStep::Kind::SkipReadOnly);
    EXPECT_EQ(steps[2].kind, RestoreStep::Kind::Refuse);
    EXPECT_NE(steps[2].reason.find("HHHH is outside the range"), std::string::npos) << steps[2].reason;

    // A parameter the backup lacks, and one the instrument did not give.
    backup.values.pop_back();
    // The raw 0 of a failed reading is not compared with the backup's 250; the reason in the third
    // field becomes the verdict.
    readings[0] = {false, 0, "no answer within 1000 ms"};
    comparisons = CompareWithBackup(profile, backup, readings);
    EXPECT_EQ(comparisons[0].kind, ParameterComparison::Kind::NotRead);
    EXPECT_EQ(comparisons[0].verdict, "no answer within 1000 ms");
    EXPECT_EQ(comparisons[3].kind, ParameterComparison::Kind::NotInBackup);
    // The step left is 测量值, which still differs and is read-only. A parameter not read, the same
    // or not in the backup adds none.
    EXPECT_EQ(PlanRestore(profile, comparisons).size(), 1u);
}

// An entry the parameter cannot take is refused before the port is even opened: the port named does not
// exist, so a write that went ahead would end as "the port would not open".
TEST(ParameterEntry, RefusedBeforeAnythingIsSent) {
    const ParameterProfile profile = Profile();
    Plan line;
    line.protocol = PlanProtocol::Modbus;
    std::vector<std::string> progress;
    // The first callback holds a reference to progress, so the vector must outlive the session's
    // use of it.
    CParameterSession session(profile, line,
                              {[&progress](const std::string& text) { progress.push_back(text); },
                               [](const ExchangeEvent&) { ADD_FAILURE() << "an exchange was logged"; }});
    const PortChoice nowhere{1, "/nonexistent/kestravon-port", "nowhere"};
    // The number is the parameter's index in the profile. Each entry breaks one rule: 25.55 is
    // within the range but has two decimal places, 50.0 is well formed but 测量值 cannot be written,
    // and 4 is one above the maximum of 方式.
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "more than 1 decimal place"}, // 设定值 "25.55"
        {1, "read-only"},                 // 测量值
        {2, "outside the range 0..3"},    // 方式 "4"
    };
    const char* const entries[] = {"25.55", "50.0", "4"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        RunReport report;
        const auto result = session.WriteEntry(nowhere, cases[i].first, entries[i], report);
        // A string as the result is the reason for the refusal.
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << entries[i];
        EXPECT_NE(std::get<std::string>(result).find(cases[i].second), std::string::npos)
            << std::get<std::string>(result);
        EXPECT_TRUE(report.steps.empty());
    }
    EXPECT_TRUE(progress.empty());
}

} // namespace
