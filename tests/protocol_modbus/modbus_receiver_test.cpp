/*
 * Checks how the receiver takes a response byte by byte, judges it against the request built
 * before it, and reports the outcome. Build comes first in nearly every exchange, because the
 * receiver takes the expected address, function and count from the shared state that the builder
 * leaves there. Receive then feeds the bytes, and the last one brings the count, the display line
 * and either the values or a single message. The later tests disturb that order with a tick, a new
 * request during a message, cut responses and a changed count.
 */
#include "modbus_fixture.h"

#include <functional>
#include <utility>

namespace {

using ModbusReceiver = ModbusFixture;

// The receiver does not judge the CRC: b9 af and 00 00 give the same result. The two bytes only
// have to arrive, as they complete the response.
TEST_F(ModbusReceiver, ReadShowsTheValueWhateverTheCrcBytes) {
    for (const char* crc : {"b9 af", "00 00"}) {
        SCOPED_TRACE(crc);
        // Display and data field are emptied so that the second pass cannot succeed on what the
        // first one left.
        page.receiveDisplay.clear();
        page.data[0].clear();
        Request("1", "03", "0000", "1", "");
        Build();
        Receive(std::string("01 03 02 00 64 ") + crc);

        EXPECT_TRUE(boxes.shown.empty());
        EXPECT_EQ(page.data[0], "100");
        EXPECT_EQ(page.receiveDisplay, std::string("01 03 02 00 64 ") + crc + " \r\n");
        EXPECT_TRUE(state.m_strModbusRxText.empty());
        EXPECT_EQ(state.m_bRxFlash, 1);
        // Cleared by hand, so that the next pass shows the flag being set anew.
        state.m_bRxFlash = 0;
        EXPECT_EQ(state.m_nRxIndex, 0);
        // A finished response also ends its request: the function is emptied, and the next
        // exchange needs a new Build.
        EXPECT_TRUE(state.m_strFunction.empty());
    }
    EXPECT_EQ(state.m_nReceiveCount, 2);
    EXPECT_EQ(mainWindow.receiveCounter, "接收计数:2");
}

// Each response is complete at its last byte exactly, and shows at most one message, the last error's.
TEST_F(ModbusReceiver, JudgesEachResponseAtItsLastByte) {
    using Fill = std::function<void(ModbusFixture&)>;
    const Fill read1 = [](ModbusFixture& f) { f.Request("1", "03", "0000", "1", ""); };
    const Fill write100 = [](ModbusFixture& f) { f.Request("1", "06", "0001", "", "", {"100"}); };
    const Fill writeTwo = [](ModbusFixture& f) { f.Request("1", "10", "0000", "2", "4", {"1", "2"}); };
    const Fill write100At00FF = [](ModbusFixture& f) { f.Request("1", "06", "00FF", "", "", {"100"}); };
    // The length follows from the request and from whether the function byte is its exception: 5
    // bytes for an exception, 8 for a write echo, 5 plus twice the count for a read. So 01 83 in
    // answer to a 06 write is no exception and runs to 8 bytes, and a wrong byte count of 04 in a
    // read of one still ends at byte 7. In the last case both the address and the data address are
    // wrong, and the later error replaces the earlier.
    const struct {
        const char* name;
        Fill request;
        const char* response;
        const char* message; // empty: none
    } cases[] = {
        {"exception 01", read1, "01 83 01 00 00", "功能码错误,错误代码:01"},
        {"exception 02", read1, "01 83 02 c0 f1", "地址错误,，错误代码:02"},
        {"exception 03", read1, "01 83 03 00 00", "数据错误,，错误代码:03"},
        {"exception 04", read1, "01 83 04 00 00", "接收到的错误代码错误"},
        {"write exception", write100, "01 86 02 00 00", "地址错误,，错误代码:02"},
        {"multiple write exception", writeTwo, "01 90 01 00 00", "功能码错误,错误代码:01"},
        {"another function's exception code", write100, "01 83 00 01 00 64 00 00", "接收到的功能码错误"},
        {"write echo equal", write100, "01 06 00 01 00 64 00 00", ""},
        {"write echo different", write100, "01 06 00 01 00 65 00 00", "接收到的数据错误"},
        {"write echo of minus one", [](ModbusFixture& f) { f.Request("1", "06", "0001", "", "", {"-1"}); },
         "01 06 00 01 ff ff 00 00", ""},
        {"data address echo in lower case", write100At00FF, "01 06 00 ff 00 64 00 00", ""},
        {"data address echo different", write100, "01 06 00 02 00 64 00 00", "接收到的数据地址错误"},
        {"multiple write echo", writeTwo, "01 10 00 00 00 02 00 00", ""},
        {"multiple write count echo different", writeTwo, "01 10 00 00 00 03 00 00", "接收到的数据量错误"},
        {"wrong function", write100, "01 04 00 01 00 64 00 00", "接收到的功能码错误"},
        {"byte count not twice the count", read1, "01 03 04 00 64 00 00", "接收到的数据字节错误"},
        {"another instrument", read1, "02 03 02 00 64 00 00", "接收到的仪表地址错误"},
        {"the later of two errors", writeTwo, "02 10 00 02 00 02 00 00", "接收到的数据地址错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.request(*this);
        Build();
        boxes.shown.clear();
        bool errorSetWhileShown = false;
        // m_nRxError must still be set while the box is open and is back at 0 only afterwards, so
        // it is sampled from the callback.
        boxes.onShow = [&](const ShownMessage&) { errorSetWhileShown = state.m_nRxError != 0; };
        const int countBefore = state.m_nReceiveCount;
        const auto bytes = Bytes(c.response);
        // Feeds everything but the last byte, to show that even an error already found is neither
        // counted nor shown early.
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
            ReceiveByte(bytes[i]);
        EXPECT_EQ(state.m_nReceiveCount, countBefore);
        EXPECT_TRUE(boxes.shown.empty());
        ReceiveByte(bytes.back());
        EXPECT_EQ(state.m_nReceiveCount, countBefore + 1);

        if (*c.message == '\0') {
            EXPECT_TRUE(boxes.shown.empty());
        } else {
            ASSERT_EQ(boxes.shown.size(), 1u);
            EXPECT_EQ(boxes.shown[0].text, c.message);
            EXPECT_EQ(boxes.shown[0].caption, "错误提示");
            EXPECT_EQ(boxes.shown[0].icon, MessageIcon::Error);
            EXPECT_EQ(boxes.shown[0].owner, MessageOwner::None);
            EXPECT_TRUE(errorSetWhileShown);
        }
        EXPECT_EQ(state.m_nRxError, 0);
        EXPECT_EQ(state.m_nRxIndex, 0);
    }
}

// The page's cyclic tick stops on m_nRxError and clears it; when it comes in the middle of a response the
// response must still be reported at its end, and its values not shown as read.
TEST_F(ModbusReceiver, TickInTheMiddleOfAResponseDoesNotHideItsError) {
    Request("1", "03", "0000", "1", "");
    Build();
    // The address byte 02 does not match the request's 1, and the error is set at once, long
    // before the response ends.
    Receive("02 03 02");
    ASSERT_EQ(state.m_nRxError, 1);
    state.m_nRxError = 0; // the tick
    // The remaining bytes are right in themselves, so the receiver must remember the failure
    // somewhere other than in m_nRxError, or it would show 100 as a good reading.
    Receive("00 64 b9 af");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "接收到的仪表地址错误");
    EXPECT_TRUE(page.data[0].empty());
    EXPECT_EQ(state.m_nRxError, 0);

    // The next response starts clean.
    boxes.shown.clear();
    Request("1", "03", "0000", "1", "");
    Build();
    Receive("01 03 02 00 64 b9 af");
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(page.data[0], "100");
}

// The technician sends again while the error's box is open: once the box has closed, the new request's
// bookkeeping is still there, and its response is judged against it.
TEST_F(ModbusReceiver, RequestSentWhileTheErrorIsShownIsJudgedByItsOwnResponse) {
    Request("1", "03", "0000", "1", "");
    Build();
    bool sentAgain = false;
    boxes.onShow = [&](const ShownMessage&) {
        // The exchange returns the old value, so Build runs during the first box only. It runs
        // nested inside the receiver's handling of the last byte, before the clean-up that follows
        // the box.
        if (!std::exchange(sentAgain, true))
            Build();
    };
    Receive("02 03 02 00 64 b9 af");
    ASSERT_EQ(boxes.shown.size(), 1u);
    // Normally empty after a response; here it must hold the function of the new request, which
    // the clean-up may not wipe.
    EXPECT_EQ(state.m_strFunction, "03");
    Receive("01 03 02 00 64 b9 af");
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(page.data[0], "100");
    EXPECT_TRUE(state.m_strFunction.empty());
}

// Calls the message step directly with codes that have no text, among them 0 for no error and a
// negative one. They must open no box at all, not an empty one.
TEST_F(ModbusReceiver, ErrorsWithoutATextShowNothing) {
    for (int error : {0, 7, 8, 9, 14, -1}) {
        state.m_nRxError = error;
        receiver.ShowModbusRxError();
    }
    EXPECT_TRUE(boxes.shown.empty());
}

// Three bytes of head, two for each of the three values and two of CRC make 11. The tenth byte is
// the first CRC byte, so the values are complete by then but the response is not. ff ff is shown
// as -1, since values are read as signed 16-bit numbers.
TEST_F(ModbusReceiver, ReadOfThreeTakesElevenBytes) {
    Request("1", "03", "0010", "3", "");
    Build();
    Receive("01 03 06 00 01 00 02 ff ff 12");
    EXPECT_EQ(state.m_nReceiveCount, 0);
    Receive("34");
    EXPECT_EQ(state.m_nReceiveCount, 1);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(page.data[0], "1");
    EXPECT_EQ(page.data[1], "2");
    EXPECT_EQ(page.data[2], "-1");
}

// The second Build sets the receiver back to the first byte, so the new response is judged on its
// own, but the text already collected is kept. That is why the six cut bytes stand in front of the
// eight complete ones on a single line.
TEST_F(ModbusReceiver, CutResponseJoinsTheNextResponsesLine) {
    Request("1", "10", "0000", "2", "4", {"1", "2"});
    Build();
    Receive("01 10 00 00 00 02");
    EXPECT_EQ(state.m_nReceiveCount, 0);
    EXPECT_TRUE(page.receiveDisplay.empty());

    Build();
    Receive("01 10 00 00 00 02 41 c8");
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(state.m_nReceiveCount, 1);
    EXPECT_EQ(page.receiveDisplay, "01 10 00 00 00 02 01 10 00 00 00 02 41 c8 \r\n");
}

// The cut leaves the single byte 00 of the second value behind. If it were kept, it would pair
// with a byte of the next response and shift the values that follow; Build has to drop it.
TEST_F(ModbusReceiver, ReadCutAmongItsValuesDoesNotShiftTheNextRead) {
    Request("1", "03", "0000", "3", "");
    Build();
    Receive("01 03 06 00 01 00"); // one value and a half
    Build();
    Receive("01 03 06 00 07 00 08 00 09 00 00");
    EXPECT_EQ(state.m_nReceiveCount, 1);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(page.data[0], "7");
    EXPECT_EQ(page.data[1], "8");
    EXPECT_EQ(page.data[2], "9");
}

// The count is read again while bytes arrive, so a raised count must not carry the values past the
// array. The response then ends after kMaxValues values and the two CRC bytes, not after 40
// values.
TEST_F(ModbusReceiver, ValuesStopAtTheValueArrayWhenTheCountGrowsWhileARequestIsPending) {
    Request("1", "03", "0000", "1", "");
    Build();
    state.m_nDataCount = 40; // the data-count field edited after sending
    Receive("01 03 02");
    for (int i = 0; i < kMaxValues; ++i)
        Receive("00 05");
    EXPECT_EQ(state.m_nReceiveCount, 0);
    Receive("00 00");
    EXPECT_EQ(state.m_nReceiveCount, 1);
    EXPECT_EQ(page.data[9], "5");
}

// The 50000 characters hold no line break and so count as one line, which keeps Build from
// emptying the display at its line limit. The limit applies to the old text alone: the new line of
// 23 characters is added after the cut, leaving 50022.
TEST_F(ModbusReceiver, DisplayKeepsAtMost49999CharactersBeforeTheNewLine) {
    page.receiveDisplay = std::string(50000, 'x');
    Request("1", "03", "0000", "1", "");
    Build();
    Receive("01 03 02 00 64 b9 af");
    EXPECT_EQ(page.receiveDisplay, std::string(49999, 'x') + "01 03 02 00 64 b9 af \r\n");
}

} // namespace
