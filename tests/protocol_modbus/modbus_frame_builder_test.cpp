/*
 * Checks how the builder turns the texts of the Modbus page into a request frame, and what it does
 * when a field is bad, the port is closed or the receive display has grown long. A test fills the
 * fake page, usually through Request, then Build runs the builder, and the outcome is read from
 * the bytes on the fake port, the page's fields, the shared state and the boxes. The cases of one
 * loop share a single fixture, so counters, page texts and recorded writes carry over from case to
 * case unless the loop resets them.
 */
#include "modbus_fixture.h"

#include <functional>

namespace {

using ModbusBuilder = ModbusFixture;

// Compares the CRC as a number, not in its order on the line. The frames below carry the low byte
// first, so a CRC of 0x0A84 goes out as 84 0A while the page's CRC field shows 0A84.
TEST(ModbusCrc, MatchesTheCrc16ModbusCheckValue) {
    const std::string digits = "123456789";
    EXPECT_EQ(Crc16Modbus(reinterpret_cast<const std::uint8_t *>(digits.data()), digits.size()), 0x4B37);
}

// Each case pins three outputs that differ in form: the raw bytes, the CRC field with its high
// byte first, and the display text. In the display, computed numbers are in lower case, the CRC in
// upper case, and the data address stands as typed.
TEST_F(ModbusBuilder, WritesShowsAndCountsTheWorkedFrames) {
    const struct {
        const char *name;
        std::function<void(ModbusFixture &)> fill;
        const char *bytes;
        const char *crcField;
        const char *sendDisplay;
    } cases[] = {
        // For 03 the byte count and the data fields are not read, whatever they hold.
        {"read one register",
         [](ModbusFixture &f) {
             f.Request("1", "03", "0000", "1", "x", {"bad", "-"});
         },
         "01 03 00 00 00 01 84 0A", "0A84", "01 03 00 00 00 01 84 0A "},
        // For 06 the data count and the byte count are not read.
        {"write minus one", [](ModbusFixture &f) { f.Request("1", "06", "0001", "junk", "", {"-1"}); },
         "01 06 00 01 FF FF D9 BA", "BAD9", "01 06 00 01 ff ff D9 BA "},
        {"write two registers",
         [](ModbusFixture &f) {
             // A count of 2 needs a byte count of 4. 100 and 200 become 00 64 and 00 C8, and "bad"
             // in the third field does no harm because only the first two data fields are read.
             f.Request("1", "10", "0000", "2", "4", {"100", "200", "bad"});
         },
         "01 10 00 00 00 02 04 00 64 00 C8 B3 E6", "E6B3", "01 10 00 00 00 02 04 00 64 00 c8 B3 E6 "},
        // The address is typed in decimal; the data address keeps the case typed; a read takes up to 15.
        {"read fifteen, data address as typed",
         [](ModbusFixture &f) { f.Request("10", "03", "00ff", "15", ""); }, "0A 03 00 FF 00 0F 34 85", "8534",
         "0a 03 00 ff 00 0f 34 85 "},
        {"upper-case data address", [](ModbusFixture &f) { f.Request("10", "03", "00FF", "15", ""); },
         "0A 03 00 FF 00 0F 34 85", "8534", "0a 03 00 FF 00 0f 34 85 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the size check below would count the earlier cases' frames too. The CRC
        // field and the display need no clearing, as a successful Build overwrites both.
        port.writes.clear();
        c.fill(*this);
        Build();
        ASSERT_EQ(port.writes.size(), 1u);
        // Bytes reads hexadecimal in either case, so this line proves the values only; the letter
        // case is proved by the comparison with sendDisplay.
        EXPECT_EQ(port.writes[0], Bytes(c.bytes));
        EXPECT_EQ(page.crc, c.crcField);
        EXPECT_EQ(page.sendDisplay, c.sendDisplay);
        EXPECT_TRUE(boxes.shown.empty());
    }
    // The counter is not reset between cases, so it must have gone up once for each of the five
    // frames sent.
    EXPECT_EQ(state.m_nSendCount, 5);
    EXPECT_EQ(mainWindow.sendCounter, "发送计数:5");
    // The parentheses matter: this is five entries of true, one lighting of the indicator per
    // frame.
    EXPECT_EQ(mainWindow.sendIndicator, std::vector<bool>(5, true));
}

// The magnitude may go up to 65535 with either sign, and a negative number is stored modulo 65536:
// -9999 gives 65536 - 9999 = 55537, and -65535 gives 1. Leading zeros don't count against a limit,
// so a long text that is worth 42 passes.
TEST_F(ModbusBuilder, TurnsDataTextsIntoSixteenBitValues) {
    const struct {
        const char *text;
        int value;
    } cases[] = {
        {"-1", 65535},    {"-0009", 65527}, {"-9999", 55537}, {"-0", 0},
        {"65535", 65535}, {"-65535", 1},    {"007", 7},       {"00000000000000000000042", 42},
    };
    for (const auto &c : cases) {
        Request("1", "06", "0001", "", "", {c.text});
        Build();
        // The converted value and its hexadecimal text are still in the shared state after a
        // successful send, which is why they can be read here.
        EXPECT_EQ(state.m_anTxValue[0], c.value) << c.text;
        // Four digits and the terminating null; the values in the table stay within 0 to 65535, so
        // four digits are enough.
        char hex[5];
        std::snprintf(hex, sizeof hex, "%04x", c.value);
        EXPECT_EQ(state.m_astrData[0], hex) << c.text;
    }
    EXPECT_TRUE(boxes.shown.empty());
}

// Starts from a valid write of three registers and spoils it in one way per case. The error codes
// 1 to 6 follow the order of checking: address, function, data address, data count, byte count,
// data.
TEST_F(ModbusBuilder, ReportsTheFirstBadFieldAndSendsNothing) {
    using Fill = std::function<void(FakeModbusPage &)>;
    // The huge numbers are chosen to wrap to valid ones if they were cut to fewer bits: 4294967297
    // is 2^32 + 1 and would become 1, 4294967299 would become 3, and 18446744073709551617 is 2^64
    // + 1. The write of 11 carries the matching byte count 22, so that only the count itself can
    // be at fault.
    const struct {
        const char *name;
        Fill spoil;
        int error;
        const char *text;
    } cases[] = {
        {"address 0x0A", [](auto &p) { p.address = "0x0A"; }, 1, "输入的仪表地址错误,请重新输入"},
        {"address with a leading blank", [](auto &p) { p.address = " 1"; }, 1,
         "输入的仪表地址错误,请重新输入"},
        {"empty address", [](auto &p) { p.address = ""; }, 1, "输入的仪表地址错误,请重新输入"},
        {"address 0", [](auto &p) { p.address = "0"; }, 1, "输入的仪表地址错误,请重新输入"},
        {"address 256", [](auto &p) { p.address = "256"; }, 1, "输入的仪表地址错误,请重新输入"},
        {"address 1 beyond 32 bits", [](auto &p) { p.address = "4294967297"; }, 1,
         "输入的仪表地址错误,请重新输入"},
        {"address before function", [](auto &p) { p.address = "x", p.function = "x"; }, 1,
         "输入的仪表地址错误,请重新输入"},
        {"function 3", [](auto &p) { p.function = "3"; }, 2, "输入的功能码错误,请重新输入"},
        {"function 0x03", [](auto &p) { p.function = "0x03"; }, 2, "输入的功能码错误,请重新输入"},
        {"function 04", [](auto &p) { p.function = "04"; }, 2, "输入的功能码错误,请重新输入"},
        {"empty function", [](auto &p) { p.function = ""; }, 2, "输入的功能码错误,请重新输入"},
        {"data address 0FF", [](auto &p) { p.dataAddress = "0FF"; }, 3, "输入的数据地址格式错误,请重新输入"},
        {"data address 00FFF", [](auto &p) { p.dataAddress = "00FFF"; }, 3,
         "输入的数据地址格式错误,请重新输入"},
        {"data address 00FG", [](auto &p) { p.dataAddress = "00FG"; }, 3,
         "输入的数据地址格式错误,请重新输入"},
        {"read of 16", [](auto &p) { p.function = "03", p.dataCount = "16"; }, 4,
         "输入的数据量格式错误,请重新输入"},
        {"read of 0", [](auto &p) { p.function = "03", p.dataCount = "0"; }, 4,
         "输入的数据量格式错误,请重新输入"},
        {"read of 3 beyond 32 bits", [](auto &p) { p.function = "03", p.dataCount = "4294967299"; }, 4,
         "输入的数据量格式错误,请重新输入"},
        {"write of 0", [](auto &p) { p.dataCount = "0", p.byteCount = "0"; }, 4,
         "输入的数据量格式错误,请重新输入"},
        {"write of 11, more than the data fields", [](auto &p) { p.dataCount = "11", p.byteCount = "22"; }, 4,
         "输入的数据量格式错误,请重新输入"},
        {"byte count 5 for count 3", [](auto &p) { p.byteCount = "5"; }, 5,
         "输入的数据字节格式错误,请重新输入"},
        {"data 12a", [](auto &p) { p.data[1] = "12a"; }, 6, "输入的数据格式错误,请重新输入"},
        {"data 1-2", [](auto &p) { p.data[1] = "1-2"; }, 6, "输入的数据格式错误,请重新输入"},
        {"data --1", [](auto &p) { p.data[1] = "--1"; }, 6, "输入的数据格式错误,请重新输入"},
        {"data +5", [](auto &p) { p.data[1] = "+5"; }, 6, "输入的数据格式错误,请重新输入"},
        {"empty data", [](auto &p) { p.data[2] = ""; }, 6, "输入的数据格式错误,请重新输入"},
        {"lone minus", [](auto &p) { p.data[0] = "-"; }, 6, "输入的数据格式错误,请重新输入"},
        {"data 65536", [](auto &p) { p.data[0] = "65536"; }, 6, "输入的数据格式错误,请重新输入"},
        {"data -65536", [](auto &p) { p.data[0] = "-65536"; }, 6, "输入的数据格式错误,请重新输入"},
        {"data 1 beyond 64 bits", [](auto &p) { p.data[0] = "18446744073709551617"; }, 6,
         "输入的数据格式错误,请重新输入"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Writes each field that a case may spoil, so nothing of the previous case's fault is
        // left.
        Request("1", "10", "0000", "3", "6", {"1", "2", "3"});
        // A marker that a failed request must leave alone; an empty field could not show whether
        // it had been cleared.
        page.crc = "keep";
        page.sendDisplay = "keep";
        c.spoil(page);
        boxes.shown.clear();
        int errorWhileShown = -1;
        // The error code has to be caught while the box is open, because Build resets it to 0
        // before returning. The -1 would remain if no box came up.
        boxes.onShow = [&](const ShownMessage &) { errorWhileShown = state.m_nBuildError; };

        Build();

        // An assertion, not an expectation, since the next lines index the first box.
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, c.text);
        EXPECT_EQ(boxes.shown[0].caption, "错误提示");
        EXPECT_EQ(boxes.shown[0].icon, MessageIcon::Information);
        EXPECT_EQ(boxes.shown[0].owner, MessageOwner::ModbusPage);
        EXPECT_EQ(errorWhileShown, c.error);
        EXPECT_TRUE(port.writes.empty());
        EXPECT_EQ(page.crc, "keep");
        EXPECT_EQ(page.sendDisplay, "keep");
        // Holds over the whole loop, as none of these cases may send.
        EXPECT_EQ(state.m_nSendCount, 0);
        // The reset after the box leaves nothing of the failed request behind.
        EXPECT_EQ(state.m_nBuildError, 0);
        EXPECT_EQ(state.m_nBuildStep, 1);
        EXPECT_TRUE(state.m_strAddress.empty());
    }
}

// The unsupported function 07 is the field error here. The page is looked at from inside the box
// callback, because after Build has returned the state would be the same whichever came first, the
// stop or the message.
TEST_F(ModbusBuilder, FieldErrorStopsCyclicSendingBeforeTheMessage) {
    Request("1", "07", "0000", "1", "");
    page.cyclicChecked = true;
    page.timerRunning = true;
    page.sendEnabled = false;
    state.m_bModbusCyclic = true;
    bool stoppedBeforeBox = false;
    boxes.onShow = [&](const ShownMessage &) {
        stoppedBeforeBox = !page.cyclicChecked && !page.timerRunning && page.sendEnabled &&
                           page.sendCaption == "发 送" && !state.m_bModbusCyclic;
    };
    Build();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(stoppedBeforeBox);
}

// The first Build converts "1" and fails at "x". The second must begin again at the first data
// field; carrying on from where the first one stopped, or adding to its values, would give a
// different payload.
TEST_F(ModbusBuilder, RereadsEveryDataFieldAfterADataError) {
    Request("1", "10", "0000", "3", "6", {"1", "x", "3"});
    Build();
    ASSERT_EQ(boxes.shown.size(), 1u);
    page.data[1] = "2";
    Build();
    ASSERT_EQ(port.writes.size(), 1u);
    const auto &frame = port.writes[0];
    // Skips the seven bytes before the values (address, function, two of data address, two of
    // count, byte count) and leaves out the two CRC bytes at the end.
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 7, frame.end() - 2), Bytes("00 01 00 02 00 03"));
}

// The fixture opens the port by default, so it is closed here first. The CRC is still worked out
// and shown, but nothing is written, displayed or counted, and the indicator is switched off once.
TEST_F(ModbusBuilder, ClosedPortUpdatesOnlyTheCrcField) {
    state.m_bPortOpen = false;
    Request("1", "03", "0000", "1", "");
    Build();
    EXPECT_EQ(page.crc, "0A84");
    EXPECT_TRUE(port.writes.empty());
    EXPECT_TRUE(page.sendDisplay.empty());
    EXPECT_EQ(state.m_nSendCount, 0);
    EXPECT_TRUE(mainWindow.sendCounter.empty());
    EXPECT_EQ(mainWindow.sendIndicator, std::vector<bool>{false});
    EXPECT_TRUE(boxes.shown.empty());
}

// The limit counts the empty line after the last line break, so 14 complete responses already make
// 15 lines.
TEST_F(ModbusBuilder, EmptiesTheReceiveDisplayFromFifteenLines) {
    const struct {
        int lines;
        bool emptied;
    } cases[] = {{14, false}, {15, true}, {16, true}};
    for (const auto &c : cases) {
        std::string display;
        // Starts at 1 to add one line break fewer than the wanted number of lines.
        for (int i = 1; i < c.lines; ++i)
            display += "01 03 02 00 64 b9 af \r\n";
        page.receiveDisplay = display;
        // A half-received response waiting in the receive text must go together with the display,
        // and must stay when the display stays.
        state.m_strModbusRxText = "01 03 ";
        Build();
        EXPECT_EQ(page.receiveDisplay.empty(), c.emptied) << c.lines;
        EXPECT_EQ(state.m_strModbusRxText.empty(), c.emptied) << c.lines;
    }
}

} // namespace
