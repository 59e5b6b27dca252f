/*
 * Pins down how a recorded exchange becomes a line of CSV. MakeCsvValueRow turns time, protocol
 * name, request bytes and value texts into a row, or into nothing when a text is no value.
 * SessionCsv then puts the rows below the tool, line settings and column lines, and CsvField does
 * the quoting.
 */
#include "protocols/record_csv.h"

#include "core/exchange_record.h"

#include <gtest/gtest.h>

namespace {

// 2026-12-16T16:38:29.123Z
constexpr std::int64_t kUtcMs = 1797439109123;

// The bytes 0x30 0x41 after the leading 0x02 are the text 0A, which the row shows as address 10.
const std::vector<std::uint8_t> kStdRead = {0x02, 0x30, 0x41, 0x31, 0x52, 0x30, 0x31,
                                            0x30, 0x30, 0x33, 0x03, 0x44, 0x44, 0x0d};
// The first byte, 0x11, gives address 17.
const std::vector<std::uint8_t> kModbusRead = {0x11, 0x03, 0x01, 0x00, 0x00, 0x04, 0x45, 0xf5};

TEST(RecordCsv, ValueTextsOfBothProtocolsBecomeRowsWithTheRequestsAddress) {
    const auto stdRow =
        MakeCsvValueRow(kUtcMs, kRecordProtocolStd, kStdRead, {"500", "HHHH", "LLLL", "-5", ""});
    ASSERT_TRUE(stdRow);
    const auto modbusRow = MakeCsvValueRow(kUtcMs + 200, kRecordProtocolModbus, kModbusRead, {"-32767", "0"});
    ASSERT_TRUE(modbusRow);
    const std::string csv =
        SessionCsv("kestravon_tester 0.1", {"COM1 9600,E,7,1 standard", "a,\"b\""}, {*stdRow, *modbusRow});
    EXPECT_EQ(
        csv, "tool,kestravon_tester 0.1\r\n"
             "line settings,\"COM1 9600,E,7,1 standard\",\"a,\"\"b\"\"\"\r\n"
             "utc,protocol,address,value1,value2,value3,value4,value5,value6,value7,value8,value9,value10\r\n"
             "2026-12-16T16:38:29.123Z,standard,10,500,HHHH,LLLL,-5,,,,,,\r\n"
             "2026-12-16T16:38:29.323Z,modbus-rtu,17,-32767,0,,,,,,,,\r\n");
}

// An empty text may end the list, as in the test above, but not stand before a value. Eleven texts
// fail as well, since a row has ten value columns.
TEST(RecordCsv, TextsThatAreNoValueGiveNoRow) {
    for (const std::vector<std::string>& values : std::vector<std::vector<std::string>>{
             {"5x"}, {"", "5"}, {"1.5"}, {"99999999999"}, {"+"}, {"2147483647"}})
        EXPECT_FALSE(MakeCsvValueRow(kUtcMs, kRecordProtocolStd, kStdRead, values)) << values.back();
    EXPECT_FALSE(MakeCsvValueRow(kUtcMs, kRecordProtocolStd, kStdRead, std::vector<std::string>(11, "1")));
}

TEST(RecordCsv, UnknownAddressLeavesItsFieldEmpty) {
    const auto row = MakeCsvValueRow(kUtcMs, kRecordProtocolStd, {0x02, 0x47}, {"1"});
    ASSERT_TRUE(row);
    const std::string csv = SessionCsv("t", {}, {*row});
    EXPECT_NE(csv.find("\r\n2026-12-16T16:38:29.123Z,standard,,1,"), std::string::npos) << csv;
}

TEST(RecordCsv, FieldsAreQuotedOnlyWhereTheyMustBe) {
    EXPECT_EQ(CsvField("plain text 1.5"), "plain text 1.5");
    EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(CsvField("two\r\nlines"), "\"two\r\nlines\"");
}

} // namespace
