/*
 * Runs the request builder against a fake page, port, main window and message boxes, and compares
 * the bytes written with frames worked out by hand. A test changes the page or shared state of a
 * fresh StdRig, calls BuildAndSendStdFrame, then looks at what reached the fakes and what was left
 * in rig.state for the receiver. An unedited rig has an open port and gives the first worked
 * frame, so a test sets just what it varies. Field errors come before the port check, and the port
 * check before anything is sent, shown or counted. The last two tests call the check byte helpers
 * directly.
 */
#include "protocol_std/std_frame_builder.h"

#include "std_rig.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// One page setting and the frame it must give. Address, count and data are decimal texts as typed,
// while dataAddress is already four hexadecimal digits.
struct FrameCase {
    const char *address;
    StdRadio start;
    StdRadio command;
    const char *dataAddress;
    // One less than the number of values: "0" asks for one value and "1" for two.
    const char *count;
    // Holds count + 1 texts for a write and is empty for a read, whose frame has no comma and no
    // values.
    std::vector<std::string> data;
    StdRadio check;
    // As the send display shows it, without its blanks' trailing one.
    const char *frame;
};

TEST(StdFrameBuilder, WorkedFramesComeOutByteForByteAndAreShownAndCounted) {
    using R = StdRadio;
    // ADD sums the start character through the terminator and keeps the low byte: the first frame
    // adds up to 1DA, sent as "DA". ADD2 sends its two's complement, 100 - DA = 26. XOR leaves the
    // start character out: the bytes 30 to 03 give 50, while including 02 would give 52. NON sends
    // no check digits. ATT changes the start to 40 and the terminator to 3A.
    const FrameCase cases[] = {
        {"1", R::Stx, R::Read, "0100", "0", {}, R::Add, "02 30 31 31 52 30 31 30 30 30 03 44 41 0d"},
        {"1", R::Stx, R::Read, "0100", "0", {}, R::Add2, "02 30 31 31 52 30 31 30 30 30 03 32 36 0d"},
        {"1", R::Stx, R::Read, "0100", "0", {}, R::Xor, "02 30 31 31 52 30 31 30 30 30 03 35 30 0d"},
        {"1", R::Stx, R::Read, "0100", "0", {}, R::Non, "02 30 31 31 52 30 31 30 30 30 03 0d"},
        {"1",
         R::Stx,
         R::Write,
         "0100",
         "1",
         {"100", "-5"},
         R::Add,
         "02 30 31 31 57 30 31 30 30 31 2c 30 30 36 34 46 46 46 42 03 45 41 0d"},
        {"1",
         R::Att,
         R::Write,
         "0100",
         "0",
         {"1000"},
         R::Add,
         "40 30 31 31 57 30 31 30 30 30 2c 30 33 45 38 3A 36 30 0d"},
        {"10", R::Stx, R::Read, "00ff", "2", {}, R::Xor, "02 30 41 31 52 30 30 46 46 32 03 32 33 0d"},
        // A byte sum that is a multiple of 256 gives the check byte 00 with ADD and ADD2 alike.
        {"1", R::Stx, R::Read, "F197", "0", {}, R::Add2, "02 30 31 31 52 46 31 39 37 30 03 30 30 0d"},
    };
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.frame);
        StdRig rig;
        rig.page.address = c.address;
        rig.page.Select(c.start);
        rig.page.Select(c.command);
        rig.page.Select(c.check);
        rig.page.dataAddress = c.dataAddress;
        rig.page.dataCount = c.count;
        for (std::size_t i = 0; i < c.data.size(); ++i)
            rig.page.data[i] = c.data[i];

        rig.builder.BuildAndSendStdFrame();

        // ASSERT rather than EXPECT, because the next line indexes writes[0].
        ASSERT_EQ(rig.port.writes.size(), 1u);
        EXPECT_EQ(rig.port.writes[0], BytesOf(c.frame));
        // This comparison depends on letter case: the display shows the ATT terminator as 3A but
        // the comma as 2c and the end byte as 0d. BytesOf above accepts both.
        EXPECT_EQ(rig.page.sendDisplay, std::string(c.frame) + " ");
        EXPECT_EQ(rig.mainWindow.sendCounter, "发送计数:1");
        // The fake records each setting of the indicator, so this also proves that it was set
        // exactly once.
        EXPECT_EQ(rig.mainWindow.sendIndicator, std::vector<bool>{true});
        EXPECT_TRUE(rig.boxes.shown.empty());
    }
}

// The receiver later judges a response by these fields. Address 10 travels as the characters "0A",
// and m_strAddress keeps their byte values as text, 30 41. Starting the count at 6 shows that it
// is raised, not set to 1.
TEST(StdFrameBuilder, KeepsAddressAndCountForTheReceiverAndCountsEveryFrame) {
    StdRig rig;
    rig.page.address = "10";
    rig.page.dataCount = "2";
    rig.state.m_nSendCount = 6;
    rig.builder.BuildAndSendStdFrame();
    EXPECT_EQ(rig.state.m_strAddress, "3041");
    EXPECT_EQ(rig.state.m_nDataCount, 2);
    EXPECT_EQ(rig.state.m_nSendCount, 7);
    EXPECT_EQ(rig.mainWindow.sendCounter, "发送计数:7");
}

// The value counts, not the length of the text: leading zeros are dropped before the range is
// judged, so 25 characters that end in 255 still give "FF".
TEST(StdFrameBuilder, AddressTextsGiveTheirTwoDigitCharacters) {
    const struct {
        const char *text;
        const char *bytes;
    } cases[] = {{"1", "30 31"},
                 {"01", "30 31"},
                 {"001", "30 31"},
                 {"0", "30 30"},
                 {"255", "46 46"},
                 {"10", "30 41"},
                 {"0000000000000000000000255", "46 46"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        StdRig rig;
        rig.page.address = c.text;
        rig.builder.BuildAndSendStdFrame();
        ASSERT_EQ(rig.port.writes.size(), 1u);
        const auto &frame = rig.port.writes[0];
        // Bytes 1 and 2 follow the start character at byte 0.
        EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 1, frame.begin() + 3), BytesOf(c.bytes));
    }
}

// A write with count 0 carries its one value in bytes 11 to 14.
TEST(StdFrameBuilder, DataValuesTravelAsTheirSixteenBits) {
    // A negative value is sent as 65536 minus its magnitude: -5 gives 65531, FFFB, and -65535
    // gives 1. The accepted range is -65535 to 65535, so two texts can share their digits, as
    // 32768 and -32768 do with 8000.
    const struct {
        const char *text;
        const char *digits;
    } cases[] = {{"0", "0000"},     {"100", "0064"},    {"32767", "7FFF"}, {"32768", "8000"},
                 {"65535", "FFFF"}, {"-32768", "8000"}, {"-1", "FFFF"},    {"-5", "FFFB"},
                 {"-0", "0000"},    {"-65535", "0001"}, {"00001", "0001"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        StdRig rig;
        rig.page.Select(StdRadio::Write);
        rig.page.data[0] = c.text;
        rig.builder.BuildAndSendStdFrame();
        ASSERT_EQ(rig.port.writes.size(), 1u);
        const auto &frame = rig.port.writes[0];
        // Guards the iterators below, since begin() + 15 past the end would be undefined. A frame
        // with one value and check digits has 19 bytes.
        ASSERT_GE(frame.size(), 15u);
        EXPECT_EQ(std::string(frame.begin() + 11, frame.begin() + 15), c.digits);
    }
}

TEST(StdFrameBuilder, DataCountIsReadLikeAtoi) {
    const struct {
        // As with atoi, leading blanks and a plus sign are accepted, reading stops at the first
        // character that is no digit, and a text without digits counts as 0. The address and the
        // data values are read more strictly.
        const char *text;
        int count;
    } cases[] = {{"", 0}, {"abc", 0}, {" 3", 3}, {"+2", 2}, {"9x", 9}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        StdRig rig;
        rig.page.Select(StdRadio::Write);
        rig.page.dataCount = c.text;
        // Fills all the fields so that a count up to 9 finds valid values and cannot end in a data
        // error.
        rig.page.data.fill(std::string("7"));
        rig.builder.BuildAndSendStdFrame();
        ASSERT_EQ(rig.port.writes.size(), 1u);
        EXPECT_EQ(rig.state.m_nDataCount, c.count);
        // The fixed part is 15 bytes: start, two address characters, sub-address, command, four
        // data address digits, count, comma, terminator, two check digits and end byte. Each value
        // adds four, so count 3 gives 15 + 16 = 31.
        EXPECT_EQ(rig.port.writes[0].size(), 15u + 4u * (c.count + 1));
        EXPECT_EQ(rig.port.writes[0][9], '0' + c.count);
    }
}

TEST(StdFrameBuilder, ReadNeverLooksAtTheDataFields) {
    StdRig rig;
    // In a write this text would be a data error. The rig's default command is a read, so it must
    // have no effect.
    rig.page.data.fill("not a number");
    rig.builder.BuildAndSendStdFrame();
    ASSERT_EQ(rig.port.writes.size(), 1u);
    EXPECT_EQ(rig.port.writes[0], BytesOf("02 30 31 31 52 30 31 30 30 30 03 44 41 0d"));
}

TEST(StdFrameBuilder, LongestFrameFitsItsBuffer) {
    StdRig rig;
    rig.page.Select(StdRadio::Write);
    // Count 9 is the largest accepted and sends ten values: 15 + 4 * 10 = 55 bytes. A longer
    // layout needs a larger buffer in the builder as well as a new number here.
    rig.page.dataCount = "9";
    rig.page.data.fill("-1");
    rig.builder.BuildAndSendStdFrame();
    ASSERT_EQ(rig.port.writes.size(), 1u);
    EXPECT_EQ(rig.port.writes[0].size(), 55u);
}

// One faulty page: edit is applied to a fresh page that would otherwise send, so the message can
// only come from that change.
struct FieldErrorCase {
    const char *name;
    std::function<void(FakeStdPage &)> edit;
    const char *message;
};

// The five texts differ, so the text alone tells which field was rejected.
const char *const kAddressError = "仪表地址错误，请重新输入";
const char *const kSubAddressError = "子地址格式错误，请重新输入";
const char *const kDataAddressError = "数据地址格式错误，请重新输入";
const char *const kCountError = "数据项数码错误，请重新输入";
const char *const kDataError = "数据格式错误，请重新输入";

// Selects a write, since data fields are not checked in a read. The lambda captures by copy
// because it is called long after these parameters have gone.
std::function<void(FakeStdPage &)> WriteWith(std::vector<std::string> data, std::string count = "0") {
    return [=](FakeStdPage &p) {
        p.Select(StdRadio::Write);
        p.dataCount = count;
        for (std::size_t i = 0; i < data.size(); ++i)
            p.data[i] = data[i];
    };
}

// Must stay above kFieldErrors, which copies this text while it is being initialised; within one
// source file such objects are initialised in the order of their definitions.
const std::string kHugeText(100000, '1');

// The large numbers are chosen for 32-bit wrapping: 4294967297 would become address 1 and
// 4294967296 count 0, both acceptable, so the range must be judged before any narrowing.
const FieldErrorCase kFieldErrors[] = {
    {"EmptyAddress", [](FakeStdPage &p) { p.address = ""; }, kAddressError},
    {"AddressWithBlank", [](FakeStdPage &p) { p.address = " 1"; }, kAddressError},
    {"AddressWithSign", [](FakeStdPage &p) { p.address = "+1"; }, kAddressError},
    {"AddressWithLetter", [](FakeStdPage &p) { p.address = "1a"; }, kAddressError},
    // Would reach instrument 10 ("10" are the first two digits of 100).
    {"AddressAbove255", [](FakeStdPage &p) { p.address = "256"; }, kAddressError},
    {"AddressTooLongForAnInteger", [](FakeStdPage &p) { p.address = "4294967297"; }, kAddressError},
    {"HugeAddress", [](FakeStdPage &p) { p.address = kHugeText; }, kAddressError},
    {"AddressBeforeSubAddress",
     [](FakeStdPage &p) {
         // Three fields are wrong at once, and just the address is reported.
         p.address = "x";
         p.subAddress = "2";
         p.dataAddress = "";
     },
     kAddressError},
    {"SubAddressWithLeadingZero", [](FakeStdPage &p) { p.subAddress = "01"; }, kSubAddressError},
    {"SubAddressWithBlank", [](FakeStdPage &p) { p.subAddress = " 1"; }, kSubAddressError},
    {"EmptySubAddress", [](FakeStdPage &p) { p.subAddress = ""; }, kSubAddressError},
    {"ShortDataAddress", [](FakeStdPage &p) { p.dataAddress = "100"; }, kDataAddressError},
    {"LongDataAddress", [](FakeStdPage &p) { p.dataAddress = "01000"; }, kDataAddressError},
    {"NonHexDataAddress", [](FakeStdPage &p) { p.dataAddress = "0G00"; }, kDataAddressError},
    {"CountAboveNine", [](FakeStdPage &p) { p.dataCount = "10"; }, kCountError},
    {"NegativeCount", [](FakeStdPage &p) { p.dataCount = "-1"; }, kCountError},
    // Must not wrap into 0..9.
    {"CountTooLargeForAnInteger", [](FakeStdPage &p) { p.dataCount = "99999999999"; }, kCountError},
    {"CountThatWrapsToZeroIn32Bits", [](FakeStdPage &p) { p.dataCount = "4294967296"; }, kCountError},
    {"EmptyDataValueWithinCount", WriteWith({"1", "2", "", "bad"}, "2"), kDataError},
    {"DecimalPoint", WriteWith({"1.5"}), kDataError},
    {"PlusSign", WriteWith({"+1"}), kDataError},
    {"TrailingMinus", WriteWith({"1-"}), kDataError},
    // Would send 1000 (65536 minus nothing).
    {"LoneMinus", WriteWith({"-"}), kDataError},
    // Would send 1117, the first four digits of 11170.
    {"ValueAbove65535", WriteWith({"70000"}), kDataError},
    {"ValueBelowMinus65535", WriteWith({"-65536"}), kDataError},
    {"HugeValue", WriteWith({kHugeText}), kDataError},
    {"HugeNegativeValue", WriteWith({"-" + kHugeText}), kDataError},
};

TEST(StdFrameBuilder, FieldErrorReportsFirstFailingFieldAndSendsNothing) {
    for (const FieldErrorCase &c : kFieldErrors) {
        SCOPED_TRACE(c.name);
        StdRig rig;
        c.edit(rig.page);
        // The display, the counter text and the count start with values of their own, so that
        // clearing them would be noticed as well as updating them.
        rig.page.sendDisplay = "earlier frame";
        rig.mainWindow.sendCounter = "发送计数:3";
        rig.state.m_nSendCount = 3;
        // -1 stands for a box that never opened, which the check for a value above 0 also catches.
        int errorSeenByBox = -1;
        // The callback runs while the box is open, the one moment at which the error number can be
        // seen: it is back to 0 when the builder returns.
        rig.boxes.onShow = [&](const ShownMessage &) { errorSeenByBox = rig.state.m_nBuildError; };

        rig.builder.BuildAndSendStdFrame();

        ASSERT_EQ(rig.boxes.shown.size(), 1u);
        const ShownMessage &box = rig.boxes.shown[0];
        EXPECT_EQ(box.text, c.message);
        EXPECT_EQ(box.caption, "错误提示");
        EXPECT_EQ(box.icon, MessageIcon::Information);
        EXPECT_EQ(box.owner, MessageOwner::StdPage);
        EXPECT_GT(errorSeenByBox, 0);
        EXPECT_TRUE(rig.port.writes.empty());
        // Empty, not false: a field error ends the build before the indicator is touched, unlike a
        // closed port, which sets it to false once.
        EXPECT_TRUE(rig.mainWindow.sendIndicator.empty());
        EXPECT_EQ(rig.page.sendDisplay, "earlier frame");
        EXPECT_EQ(rig.mainWindow.sendCounter, "发送计数:3");
        EXPECT_EQ(rig.state.m_nSendCount, 3);
        // Reset after the message: nothing is left for a receiver to compare with.
        EXPECT_EQ(rig.state.m_nBuildError, 0);
        // The build step goes back to 1, not 0, so the next build starts from the beginning.
        EXPECT_EQ(rig.state.m_nBuildStep, 1);
        EXPECT_TRUE(rig.state.m_strAddress.empty());
        EXPECT_TRUE(rig.state.m_strDataAddress.empty());
    }
}

TEST(StdFrameBuilder, FieldErrorStopsCyclicSendingBeforeItsMessage) {
    StdRig rig;
    rig.page.address = "";
    rig.page.cyclicChecked = true;
    rig.page.timerRunning = true;
    rig.page.sendCaption = "取消循环发送";
    rig.state.m_bStdCyclic = true;
    bool stoppedWhileOpen = false;
    // The state is sampled inside the callback, because after the builder has returned a stop made
    // before the message looks the same as one made after it.
    rig.boxes.onShow = [&](const ShownMessage &) {
        stoppedWhileOpen = !rig.page.cyclicChecked && !rig.page.timerRunning && !rig.state.m_bStdCyclic &&
                           rig.page.sendCaption == "发 送";
    };
    rig.builder.BuildAndSendStdFrame();
    ASSERT_EQ(rig.boxes.shown.size(), 1u);
    EXPECT_TRUE(stoppedWhileOpen);
}

TEST(StdFrameBuilder, FieldErrorWithoutCyclicSendingLeavesSendButtonAlone) {
    StdRig rig;
    rig.page.address = "";
    rig.builder.BuildAndSendStdFrame();
    ASSERT_EQ(rig.boxes.shown.size(), 1u);
    // Stopping the cycle writes the caption without "(&S)", so the untouched caption proves that
    // the stop did not run.
    EXPECT_EQ(rig.page.sendCaption, "发 送(&S)");
}

TEST(StdFrameBuilder, ClosedPortSendsShowsAndCountsNothing) {
    StdRig rig;
    rig.state.m_bPortOpen = false;
    rig.page.sendDisplay = "earlier frame";
    rig.builder.BuildAndSendStdFrame();
    EXPECT_TRUE(rig.port.writes.empty());
    EXPECT_TRUE(rig.boxes.shown.empty());
    // A closed port is reported by the indicator alone, without a message box.
    EXPECT_EQ(rig.mainWindow.sendIndicator, std::vector<bool>{false});
    EXPECT_EQ(rig.page.sendDisplay, "earlier frame");
    EXPECT_EQ(rig.state.m_nSendCount, 0);
    EXPECT_TRUE(rig.mainWindow.sendCounter.empty());

    // Still the closed port, now with a bad address: the message appears, so the fields are
    // checked first.
    rig.page.address = "";
    rig.builder.BuildAndSendStdFrame();
    ASSERT_EQ(rig.boxes.shown.size(), 1u);
    EXPECT_EQ(rig.boxes.shown[0].text, kAddressError);
}

TEST(StdFrameBuilder, ReceiveDisplayIsEmptiedOnlyAboveFourteenLines) {
    const struct {
        int lines;
        bool emptied;
    } cases[] = {{14, false}, {15, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines);
        StdRig rig;
        // The text starts as one line and each pass adds a line break, so the loop begins at 1: 14
        // lines need 13 breaks.
        std::string display = "02 ";
        for (int i = 1; i < c.lines; ++i)
            display += "\r\n02 ";
        rig.page.receiveDisplay = display;
        rig.state.m_strStdRxText = "02 30 ";
        rig.builder.BuildAndSendStdFrame();
        EXPECT_EQ(rig.page.receiveDisplay, c.emptied ? "" : display);
        // The raw text of a response in progress goes together with the display.
        EXPECT_EQ(rig.state.m_strStdRxText, c.emptied ? "" : "02 30 ");
    }
}

TEST(StdFrameBuilder, BuildAbandonsAResponseInProgress) {
    StdRig rig;
    // Arbitrary values other than zero, as a half-received response would leave them. A new
    // request must clear them, or its response would be read from the middle.
    rig.state.m_nRxIndex = 9;
    rig.state.m_nRxError = 4;
    rig.state.m_strRxAddress = "30";
    rig.builder.BuildAndSendStdFrame();
    EXPECT_EQ(rig.state.m_nRxIndex, 0);
    EXPECT_EQ(rig.state.m_nRxError, 0);
    EXPECT_TRUE(rig.state.m_strRxAddress.empty());
}

// The result is 100 minus the byte, cut to two digits: DA gives 26, while 00 gives 100 and so 00
// again. 80 is its own complement. Lower case is accepted and the result is in upper case.
TEST(StdBlockCheck, NegateHexByteIsTheTwosComplement) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {{"DA", "26"}, {"da", "26"}, {"01", "FF"}, {"00", "00"}, {"80", "80"}, {"FF", "01"}};
    for (const auto &c : cases)
        EXPECT_EQ(NegateHexByte(c.in), c.out) << c.in;
}

TEST(StdBlockCheck, XorIntoBlockCheckCombinesUpperCaseDigits) {
    // The result is kept in the state as two digits and fed into the next call: 30 xor 3A is 0A
    // with its leading zero, and 0A xor 0A is 00.
    SharedState state;
    state.m_strBlockCheck = "30";
    XorIntoBlockCheck(state, "3a");
    EXPECT_EQ(state.m_strBlockCheck, "0A");
    XorIntoBlockCheck(state, "0A");
    EXPECT_EQ(state.m_strBlockCheck, "00");
}

} // namespace
