/*
 * Feeds responses byte by byte into the receiver and checks the data fields, display, counters and
 * message boxes that result. The builder and the receiver share rig.state, so a test first builds
 * a request, which stores the address and count to compare with and drops any unfinished response.
 * The receiver then works through the response part by part, notes faults on the way and acts on
 * them at the last byte, with either values in the fields or one message. The last test calls
 * ShowReceivedValues directly, without a response.
 */
#include "protocol_std/std_receiver.h"

#include "core/frame_flow.h"
#include "core/received_byte.h"
#include "protocol_std/std_frame_builder.h"

#include "std_rig.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace {

// The response to the first worked request (address 1, read, data address 0100, count 0, STX, ADD).
const char* const kReadResponse = "02 30 31 31 52 30 30 2C 30 31 46 34 03 44 41 0D";

const char* const kFormatError = "指令格式错误";
const char* const kAddressError = "接收到的仪表地址错误";
const char* const kCommandError = "接收到的指令类型错误";
// Shared by several faults: separator, value digit, terminator, end byte and response code 07 all
// give this text.
const char* const kTextFormatError = "接收到的文本格式错误";

// Each test gets a fresh fixture, but the passes of a loop inside a test share one rig. Such loops
// therefore empty the boxes and refill the data fields themselves.
class StdReceiverTest : public ::testing::Test {
protected:
    // What the port page does with every byte before it hands it over.
    void Feed(const std::string& bytes) {
        std::istringstream in(bytes);
        std::string pair;
        while (in >> pair) {
            const auto byte = static_cast<unsigned>(std::stoul(pair, nullptr, 16));
            // The hand-over adds the byte's text to m_strStdRxText before the receiver acts on the
            // byte. At the last byte the collected text, that byte included, becomes the display
            // line and is emptied.
            receiver.StdReceiveByte(HandOverReceivedByte(rig.state, rig.state.m_strStdRxText, byte).View());
        }
    }

    std::string OnlyMessage() {
        // ASSERT cannot be used in a function that returns a value, so the size is tested again
        // below before shown[0] is read.
        EXPECT_EQ(rig.boxes.shown.size(), 1u);
        if (rig.boxes.shown.size() != 1)
            return {};
        const ShownMessage& box = rig.boxes.shown[0];
        EXPECT_EQ(box.caption, "错误!");
        EXPECT_EQ(box.icon, MessageIcon::Error);
        EXPECT_EQ(box.owner, MessageOwner::None);
        return box.text;
    }

    // Must be declared before the receiver: members are initialised in the order of declaration,
    // and the receiver is given rig.ctx.
    StdRig rig;
    CStdReceiver receiver{rig.ctx};
};

TEST_F(StdReceiverTest, ReadResponseShowsItsValueAndAddsOneDisplayLine) {
    // Old texts in all the fields show that the one value is written and that the nine fields
    // behind it are emptied.
    rig.page.data.fill("old");
    rig.page.receiveDisplay = "earlier line\r\n";
    rig.state.m_nReceiveCount = 4;
    rig.builder.BuildAndSendStdFrame();
    Feed(kReadResponse);

    EXPECT_TRUE(rig.boxes.shown.empty());
    EXPECT_EQ(rig.page.data[0], "500");
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(rig.page.data[i], "") << i;
    // The response was fed with 2C and 0D, but the display shows them in lower case.
    EXPECT_EQ(rig.page.receiveDisplay,
              "earlier line\r\n02 30 31 31 52 30 30 2c 30 31 46 34 03 44 41 0d \r\n");
    EXPECT_EQ(rig.state.m_nReceiveCount, 5);
    EXPECT_EQ(rig.mainWindow.receiveCounter, "接收计数:5");
    EXPECT_EQ(rig.state.m_bRxFlash, 1);
    EXPECT_TRUE(rig.state.m_strStdRxText.empty());
    EXPECT_EQ(rig.state.m_nRxIndex, 0);
}

TEST_F(StdReceiverTest, ValueDigitsShowAsSignedNumbersOrLimits) {
    // The four digits are a signed 16-bit number: FFFB is 65531 - 65536 = -5. The two ends of the
    // range are shown as limits instead, 7FFF as HHHH and 8000 as LLLL, so the numbers shown run
    // from -32767 to 32766.
    const struct {
        const char* digits;
        const char* shown;
    } cases[] = {{"30 31 46 34", "500"},    {"30 31 66 34", "500"},   {"46 46 46 42", "-5"},
                 {"37 46 46 46", "HHHH"},   {"38 30 30 30", "LLLL"},  {"46 46 46 46", "-1"},
                 {"38 30 30 31", "-32767"}, {"37 46 46 45", "32766"}, {"30 30 30 30", "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digits);
        rig.builder.BuildAndSendStdFrame();
        // The check digits stay "DA" for all these values, which works because the receiver does
        // not compare them.
        Feed(std::string("02 30 31 31 52 30 30 2C ") + c.digits + " 03 44 41 0D");
        EXPECT_TRUE(rig.boxes.shown.empty());
        EXPECT_EQ(rig.page.data[0], c.shown);
    }
}

TEST_F(StdReceiverTest, ReadOfThreeValuesFillsThreeFields) {
    // Count 2 means three values, so twelve digits are expected after the comma and the fourth
    // field is emptied.
    rig.page.dataCount = "2";
    rig.page.data.fill("old");
    rig.builder.BuildAndSendStdFrame();
    Feed("02 30 31 31 52 30 30 2C 30 30 30 31 46 46 46 46 37 46 46 46 03 44 41 0D");
    EXPECT_TRUE(rig.boxes.shown.empty());
    EXPECT_EQ(rig.page.data[0], "1");
    EXPECT_EQ(rig.page.data[1], "-1");
    EXPECT_EQ(rig.page.data[2], "HHHH");
    EXPECT_EQ(rig.page.data[3], "");
    EXPECT_EQ(rig.mainWindow.receiveCounter, "接收计数:1");
}

TEST_F(StdReceiverTest, WriteResponseCarriesNoDataAndLeavesFieldsAlone) {
    rig.page.Select(StdRadio::Write);
    rig.page.data[0] = "1000";
    rig.builder.BuildAndSendStdFrame();
    // The terminator follows the code 00 directly, since a good write response has neither comma
    // nor values.
    Feed("02 30 31 31 57 30 30 03 45 41 0D");
    EXPECT_TRUE(rig.boxes.shown.empty());
    EXPECT_EQ(rig.page.data[0], "1000");
    EXPECT_EQ(rig.mainWindow.receiveCounter, "接收计数:1");
    EXPECT_EQ(rig.state.m_nRxIndex, 0);
}

TEST_F(StdReceiverTest, ResponseCodeEndsTheDataAndNamesItsError) {
    const struct {
        const char* code;
        // nullopt means that no box may open for this code.
        std::optional<std::string> message;
    } cases[] = {
        {"30 37", kTextFormatError}, {"30 38", "数据地址、数据项数目错误"},
        {"30 39", "写入数据错误"},   {"30 41", "执行指令错误"},
        {"30 61", std::nullopt},     {"30 42", "写入模式错误"},
        {"30 43", "规格选项错误"},   {"30 31", std::nullopt},
        {"34 35", std::nullopt},
    };
    // A code other than 00 is followed directly by the terminator, even for a read. The codes with
    // a message here run from 07 to 0C, and letter case matters: 0A is reported and 0a is not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        rig.boxes.shown.clear();
        rig.page.data.fill("old");
        rig.builder.BuildAndSendStdFrame();
        Feed(std::string("02 30 31 31 52 ") + c.code + " 03 44 41 0D");
        if (c.message) {
            EXPECT_EQ(OnlyMessage(), *c.message);
            EXPECT_EQ(rig.page.data[0], "old");
        } else {
            // Taken as a response without data: the expected value shows as 0.
            EXPECT_TRUE(rig.boxes.shown.empty());
            EXPECT_EQ(rig.page.data[0], "0");
        }
        EXPECT_EQ(rig.state.m_nRxIndex, 0);
    }
}

TEST_F(StdReceiverTest, FaultsAreReportedOnceAtTheEndByTheLargestCode) {
    // Faults are numbered and the largest number wins, not the first fault met. A wrong address is
    // 2 and response code 0A is 10, so CodeAndAddress reports the code although the address came
    // earlier. The receiver still reads such a response to its end, which keeps the byte positions
    // right.
    const struct {
        const char* name;
        const char* response;
        const char* message;
    } cases[] = {
        {"StartCharacter", "40 30 31 31 52 30 30 2C 30 31 46 34 03 44 41 0D", kFormatError},
        {"Address", "02 30 32 31 52 30 30 2C 30 31 46 34 03 44 41 0D", kAddressError},
        {"SubAddress", "02 30 31 32 52 30 30 2C 30 31 46 34 03 44 41 0D", "接收到的子地址错误"},
        {"Command", "02 30 31 31 57 30 30 2C 30 31 46 34 03 44 41 0D", kCommandError},
        {"AddressAndCommand", "02 30 32 31 57 30 30 2C 30 31 46 34 03 44 41 0D", kCommandError},
        {"StartAndAddress", "40 30 32 31 52 30 30 2C 30 31 46 34 03 44 41 0D", kAddressError},
        {"Separator", "02 30 31 31 52 30 30 3B 30 31 46 34 03 44 41 0D", kTextFormatError},
        {"ValueDigitNotHex", "02 30 31 31 52 30 30 2C 30 31 47 34 03 44 41 0D", kTextFormatError},
        {"Terminator", "02 30 31 31 52 30 30 2C 30 31 46 34 3A 44 41 0D", kTextFormatError},
        {"EndByte", "02 30 31 31 52 30 30 2C 30 31 46 34 03 44 41 0A", kTextFormatError},
        {"CodeAndAddress", "02 30 32 31 52 30 41 03 44 41 0D", "执行指令错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.boxes.shown.clear();
        rig.page.data.fill("old");
        // The count runs on through the loop, so it is compared with its value before this pass. A
        // faulty response counts like a good one.
        const int counted = rig.state.m_nReceiveCount;
        rig.builder.BuildAndSendStdFrame();
        Feed(c.response);
        EXPECT_EQ(OnlyMessage(), c.message);
        EXPECT_EQ(rig.page.data[0], "old");
        EXPECT_EQ(rig.state.m_nReceiveCount, counted + 1);
        EXPECT_EQ(rig.state.m_nRxError, 0);
        EXPECT_EQ(rig.state.m_nRxIndex, 0);
    }
}

TEST_F(StdReceiverTest, BlockCheckBytesAreNotExamined) {
    rig.builder.BuildAndSendStdFrame();
    // 00 and FF are not even digits. The two bytes still have to arrive, because the receiver
    // counts them off before it expects the end byte.
    Feed("02 30 31 31 52 30 30 2C 30 31 46 34 03 00 FF 0D");
    EXPECT_TRUE(rig.boxes.shown.empty());
    EXPECT_EQ(rig.page.data[0], "500");
}

TEST_F(StdReceiverTest, ResponseWithoutRequestIsJudgedAgainstAnEmptyAddress) {
    // No build has stored an address, so the received 30 31 has nothing to match.
    Feed(kReadResponse);
    EXPECT_EQ(OnlyMessage(), kAddressError);
}

TEST_F(StdReceiverTest, ErrorStaysSetWhileItsMessageIsOpen) {
    int errorWhileOpen = 0;
    rig.boxes.onShow = [&](const ShownMessage&) { errorWhileOpen = rig.state.m_nRxError; };
    rig.builder.BuildAndSendStdFrame();
    Feed("02 30 31 31 52 30 41 03 44 41 0D");
    // Response code 0A is itself the error number, 10. It is cleared only once the box has closed.
    EXPECT_EQ(errorWhileOpen, 10);
    EXPECT_EQ(rig.state.m_nRxError, 0);
}

// The page's cyclic tick stops on m_nRxError and clears it; when it comes in the middle of a response the
// response must still be reported at its end, not taken as good.
TEST_F(StdReceiverTest, TickInTheMiddleOfAResponseDoesNotHideItsError) {
    rig.page.data.fill("old");
    rig.builder.BuildAndSendStdFrame();
    Feed("02 30 32 31 52 30 30 2C 30 31");
    // The fault is noted as soon as the address is complete, long before the end of the response.
    // This makes sure that there is something for the tick to clear.
    ASSERT_EQ(rig.state.m_nRxError, 2);
    rig.state.m_nRxError = 0; // the tick
    Feed("46 34 03 44 41 0D");
    // m_nRxError was 0 when the last bytes came, so the report cannot depend on that field alone.
    EXPECT_EQ(OnlyMessage(), kAddressError);
    EXPECT_EQ(rig.page.data[0], "old");
    EXPECT_EQ(rig.state.m_nRxError, 0);

    // The next response starts clean.
    rig.boxes.shown.clear();
    rig.builder.BuildAndSendStdFrame();
    Feed(kReadResponse);
    EXPECT_TRUE(rig.boxes.shown.empty());
    EXPECT_EQ(rig.page.data[0], "500");
}

// The technician sends again while the error's box is open: once the box has closed, the new request's
// bookkeeping is still there, and its response is judged against it.
TEST_F(StdReceiverTest, RequestSentWhileTheErrorIsShownIsJudgedByItsOwnResponse) {
    rig.builder.BuildAndSendStdFrame();
    bool sentAgain = false;
    rig.boxes.onShow = [&](const ShownMessage&) {
        // The flag is set before the build, so a second box would not send again. The build runs
        // inside the receiver's handling of the last byte, and what it stores must survive the
        // receiver's own clean-up.
        if (!std::exchange(sentAgain, true))
            rig.builder.BuildAndSendStdFrame();
    };
    Feed("02 30 32 31 52 30 30 2C 30 31 46 34 03 44 41 0D");
    EXPECT_EQ(OnlyMessage(), kAddressError);
    Feed(kReadResponse);
    // Still one box, the first: the second response was accepted without a message.
    EXPECT_EQ(rig.boxes.shown.size(), 1u);
    EXPECT_EQ(rig.page.data[0], "500");
    EXPECT_EQ(rig.state.m_nRxIndex, 0);
}

TEST_F(StdReceiverTest, AttResponseStartsWithAtAndEndsWithColon) {
    rig.page.Select(StdRadio::Att);
    rig.builder.BuildAndSendStdFrame();
    Feed("40 30 31 31 52 30 30 2C 30 31 46 34 3A 44 41 0D");
    EXPECT_TRUE(rig.boxes.shown.empty());
    EXPECT_EQ(rig.page.data[0], "500");

    rig.builder.BuildAndSendStdFrame();
    // The terminator is right for ATT and just the start character is wrong, so the format error
    // is the only fault.
    Feed("02 30 31 31 52 30 30 2C 30 31 46 34 3A 44 41 0D");
    EXPECT_EQ(OnlyMessage(), kFormatError);
}

TEST_F(StdReceiverTest, NonResponseHasNoCheckBytes) {
    rig.page.Select(StdRadio::Non);
    rig.builder.BuildAndSendStdFrame();
    // The end byte follows the terminator directly: 14 bytes instead of 16.
    Feed("02 30 31 31 52 30 30 2C 30 31 46 34 03 0D");
    EXPECT_TRUE(rig.boxes.shown.empty());
    EXPECT_EQ(rig.page.data[0], "500");
    EXPECT_EQ(rig.state.m_nRxIndex, 0);
}

TEST_F(StdReceiverTest, NonResponseWithCheckBytesEndsAtTheFirstOfThem) {
    rig.page.Select(StdRadio::Non);
    rig.builder.BuildAndSendStdFrame();
    // With NON the 14th byte must be the end byte, but here it is the first check digit, 44. The
    // response ends there with a fault.
    Feed(kReadResponse);
    EXPECT_EQ(OnlyMessage(), kTextFormatError);
    EXPECT_EQ(rig.page.receiveDisplay, "02 30 31 31 52 30 30 2c 30 31 46 34 03 44 \r\n");
    EXPECT_EQ(rig.state.m_nReceiveCount, 1);
    // "41 0d" have begun a new response.
    EXPECT_EQ(rig.state.m_nRxIndex, 1);
    EXPECT_EQ(rig.state.m_strStdRxText, "41 0d ");
}

TEST_F(StdReceiverTest, MissingByteIsNotResynchronised) {
    rig.builder.BuildAndSendStdFrame();
    // 0D fills the place of the second check digit, which is not examined. With 15 of 16 bytes
    // received the response stays open and nothing is reported or counted.
    Feed("02 30 31 31 52 30 30 2C 30 31 46 34 03 44 0D"); // one check byte lost
    EXPECT_TRUE(rig.boxes.shown.empty());
    EXPECT_EQ(rig.state.m_nReceiveCount, 0);

    // The next response's start character is taken as the end byte.
    Feed("02");
    EXPECT_EQ(OnlyMessage(), kTextFormatError);
    EXPECT_EQ(rig.page.receiveDisplay, "02 30 31 31 52 30 30 2c 30 31 46 34 03 44 0d 02 \r\n");
    EXPECT_EQ(rig.state.m_nReceiveCount, 1);
}

TEST_F(StdReceiverTest, BrokenResponseNeverShiftsTheNextOne) {
    const struct {
        const char* name;
        // The first stops between the two address characters, the second after two of a value's
        // four digits, so half-read parts must be dropped as well as the position.
        const char* broken;
    } cases[] = {
        {"AfterFirstAddressByte", "02 30"},
        {"InTheSecondValue", "02 30 31 31 52 30 30 2C 30 30 30 31 30 30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.page.dataCount = "2";
        rig.builder.BuildAndSendStdFrame();
        Feed(c.broken);
        rig.builder.BuildAndSendStdFrame(); // abandons it
        rig.boxes.shown.clear();
        // Had the digits "00" left from the second broken response been kept, the values would be
        // shifted by two digits.
        Feed("02 30 31 31 52 30 30 2C 30 30 30 31 30 30 30 32 30 30 30 33 03 44 41 0D");
        EXPECT_TRUE(rig.boxes.shown.empty());
        EXPECT_EQ(rig.page.data[0], "1");
        EXPECT_EQ(rig.page.data[1], "2");
        EXPECT_EQ(rig.page.data[2], "3");
    }
}

TEST_F(StdReceiverTest, DisplayIsEmptiedBeforeTheBuildThatFollowsItsFourteenthLine) {
    // Empty text counts as one line and each response adds a line break, so there are 14 lines
    // before the 14th response and 15 after it. Only the build that follows finds more than 14.
    for (int line = 1; line <= 14; ++line) {
        rig.builder.BuildAndSendStdFrame();
        ASSERT_EQ(rig.page.ReceiveDisplayLineCount(), line) << "before response " << line;
        Feed(kReadResponse);
    }
    rig.builder.BuildAndSendStdFrame();
    EXPECT_EQ(rig.page.receiveDisplay, "");
}

TEST_F(StdReceiverTest, DisplayKeepsAtMost49999CharactersBeforeTheNewLine) {
    rig.page.receiveDisplay = std::string(60000, 'x');
    rig.builder.BuildAndSendStdFrame();
    Feed(kReadResponse);
    // The old text is cut first and the new line added after it, so the total may exceed 49999.
    // The text is all x, so this does not show which end is kept.
    EXPECT_EQ(rig.page.receiveDisplay,
              std::string(49999, 'x') + "02 30 31 31 52 30 30 2c 30 31 46 34 03 44 41 0d \r\n");
}

TEST(ShowReceivedValues, FillsTheChosenPageAndKeepsMagnitudesOfNegatives) {
    StdRig rig;
    rig.page.data.fill("std");
    rig.modbusPage.data.fill("modbus");
    // Count 2 stands for three values, so field 9 lies beyond them and must be emptied.
    rig.state.m_nDataCount = 2;
    rig.state.m_anRxValue[0] = 0xFFFB;
    rig.state.m_anRxValue[1] = 0x8000;

    ShowReceivedValues(rig.ctx, ValuesPage::Modbus);
    EXPECT_EQ(rig.modbusPage.data[0], "-5");
    EXPECT_EQ(rig.modbusPage.data[1], "LLLL");
    EXPECT_EQ(rig.modbusPage.data[9], "");
    EXPECT_EQ(rig.page.data[0], "std");

    rig.modbusPage.data.fill("modbus");
    // A number that stands for neither page leaves both untouched.
    ShowReceivedValues(rig.ctx, static_cast<ValuesPage>(3));
    EXPECT_EQ(rig.page.data[0], "std");
    EXPECT_EQ(rig.modbusPage.data[0], "modbus");
    // Showing FFFB as -5 also replaced the stored value with its magnitude 5. Received values must
    // therefore be shown once: a second call would show 5.
    EXPECT_EQ(rig.state.m_anRxValue[0], 5);
}

} // namespace
