/*
 * Checks the simulator's faults from option text to reply bytes, along with its journal lines and
 * register presets. A text is parsed into a fault with a kind and a value, a seeded picker draws
 * faults from a mix at a given rate, and a Modbus fault then rewrites a finished reply in place.
 * The tests share no state: each builds its own pickers, replies and register maps.
 */
#include "sim/fault.h"
#include "sim/journal.h"

#include <gtest/gtest.h>

namespace {

TEST(SimFault, ParsesEachKindAndRefusesMalformedValues) {
    const struct {
        const char* text;
        std::optional<FaultKind> kind;
        // Codes are read as hexadecimal, the other values as decimal: code:0A gives 10, delay:1500
        // gives 1500. For a refused text the value is not compared.
        int value;
    } cases[] = {
        {"other-address", FaultKind::OtherAddress, 0},
        {"bad-check", FaultKind::BadCheck, 0},
        {"code:0A", FaultKind::ResponseCode, 0x0A},
        {"code:0c", FaultKind::ResponseCode, 0x0C},
        {"exception:02", FaultKind::Exception, 0x02},
        {"truncate:0", FaultKind::Truncate, 0},
        {"delay:1500", FaultKind::Delay, 1500},
        {"extra:3", FaultKind::Extra, 3},
        {"code:00", std::nullopt, 0}, // 00 is no fault
        {"code:A", std::nullopt, 0},  // codes are two digits, as in a frame
        {"code:0G", std::nullopt, 0},
        {"exception:", std::nullopt, 0},
        {"truncate", std::nullopt, 0},
        {"truncate:-1", std::nullopt, 0},
        {"delay:5ms", std::nullopt, 0},
        {"extra:0", std::nullopt, 0},
        {"bad-check:1", std::nullopt, 0},
        {"other", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto fault = ParseFault(c.text);
        // Ends the test at the first disagreement, so that c.kind is not dereferenced empty below.
        ASSERT_EQ(fault.has_value(), c.kind.has_value()) << c.text;
        if (fault) {
            EXPECT_EQ(fault->kind, *c.kind) << c.text;
            EXPECT_EQ(fault->value, c.value) << c.text;
        }
    }
}

TEST(SimFault, ListsRoundTripThroughTheirNames) {
    const auto faults = ParseFaultList("bad-check,code:0a,delay:250,extra:3");
    ASSERT_TRUE(faults.has_value());
    std::string names;
    for (const Fault& fault : *faults)
        names += FaultName(fault) + " ";
    // Names come out in one form, not as typed: code:0a returns as code:0A. The order of the list
    // is kept.
    EXPECT_EQ(names, "bad-check code:0A delay:250 extra:3 ");
    EXPECT_EQ(FaultName(Fault{}), "none");
    for (const char* bad : {"", "bad-check,", ",bad-check", "bad-check,,delay:1", "bad-check,code:00"})
        EXPECT_FALSE(ParseFaultList(bad).has_value()) << bad;
}

TEST(SimFault, PickerDrawsTheMixAtItsRate) {
    const std::vector<Fault> mix = {{FaultKind::BadCheck, 0}, {FaultKind::Delay, 250}};
    // The mix, the rate in percent and the seed. The seed is fixed, so the counts below do not
    // vary from run to run and the tolerances cannot fail now and then by chance.
    CFaultPicker picker(mix, 25, 7);
    int faulty = 0;
    int delays = 0;
    for (int i = 0; i < 4000; ++i) {
        const Fault fault = picker.Next();
        faulty += fault.kind != FaultKind::None;
        delays += fault.kind == FaultKind::Delay;
        ASSERT_TRUE(fault.kind == FaultKind::None || fault.kind == FaultKind::BadCheck ||
                    (fault.kind == FaultKind::Delay && fault.value == 250));
    }
    // 1000 expected; three standard deviations is about 80.
    EXPECT_NEAR(faulty, 1000, 100);
    // Both faults of the mix are equally likely. Among about 1000 faulty draws the standard
    // deviation is near 16, so 80 is about five of them.
    EXPECT_NEAR(delays, faulty / 2, 80);

    // The same seed, the same faults; rates 0 and 100 never and always.
    CFaultPicker again(mix, 25, 7), other(mix, 25, 7);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(again.Next().kind, other.Next().kind);
    CFaultPicker never(mix, 0, 1), always(mix, 100, 1);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(never.Next().kind, FaultKind::None);
        EXPECT_NE(always.Next().kind, FaultKind::None);
    }
}

TEST(SimJournal, OneJsonLinePerRequest) {
    JournalEntry entry;
    entry.seq = 3;
    entry.rxMicros = 1000;
    entry.request = {0x01, 0x03, 0x01, 0x00};
    entry.fault = "truncate:4";
    entry.response = Bytes{0x01, 0x03, 0x02, 0xFF};
    entry.txMicros = 1250;
    entry.values = {500, 65535};
    entry.note = "say \"hi\"";
    EXPECT_EQ(
        FormatJournalLine(entry),
        R"({"seq":3,"rx_us":1000,"rx":"01 03 01 00","fault":"truncate:4","tx":"01 03 02 ff","tx_us":1250,)"
        R"("values":[500,65535],"note":"say \"hi\""})");

    // With no response set, tx and tx_us are null instead of an empty text and 0, while rx_us is a
    // plain number and shows its default.
    JournalEntry unanswered;
    unanswered.seq = 4;
    unanswered.request = {0x02};
    EXPECT_EQ(FormatJournalLine(unanswered),
              R"({"seq":4,"rx_us":0,"rx":"02","fault":"none","tx":null,"tx_us":null,"values":[],"note":""})");
}

TEST(SimFault, ModbusCrcKnownAnswers) {
    const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The well-known check value of CRC-16/MODBUS. The sum of the request below, 0x0A84, goes on
    // the line low byte first, as 84 0A.
    EXPECT_EQ(ModbusCrc16(digits, sizeof digits), 0x4B37);
    const std::uint8_t request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(ModbusCrc16(request, sizeof request), 0x0A84);
}

TEST(SimFault, ModbusFaultsRewriteTheReply) {
    // The reply to a read of register 0 holding 100.
    const Bytes reply = {0x01, 0x03, 0x02, 0x00, 0x64, 0xB9, 0xAF};
    const struct {
        const char* what;
        Fault fault;
        // The whole reply after the fault. Exception 04 sets the top bit of function 03, which
        // gives 83, puts the code in place of the data and computes a new CRC; truncate 3 keeps
        // the first three bytes and leaves them without one.
        Bytes expected;
    } cases[] = {
        {"none", {}, reply},
        {"other address, CRC recomputed",
         {FaultKind::OtherAddress, 0},
         {0x02, 0x03, 0x02, 0x00, 0x64, 0xFD, 0xAF}},
        {"exception 04", {FaultKind::Exception, 0x04}, {0x01, 0x83, 0x04, 0x40, 0xF3}},
        {"truncate 3", {FaultKind::Truncate, 3}, {0x01, 0x03, 0x02}},
        {"extra 2",
         {FaultKind::Extra, 2},
         {0x01, 0x03, 0x02, 0x00, 0x64, 0xB9, 0xAF, kGarbageByte, kGarbageByte}},
        {"delay is the caller's", {FaultKind::Delay, 100}, reply},
    };
    for (const auto& c : cases) {
        Bytes response = reply;
        ApplyModbusFault(c.fault, response);
        EXPECT_EQ(response, c.expected) << c.what;
    }

    // Checked outside the table because the CRC only has to be wrong, whichever bytes it gets; the
    // length and the five bytes before it must stay.
    Bytes bad = reply;
    ApplyModbusFault({FaultKind::BadCheck, 0}, bad);
    ASSERT_EQ(bad.size(), reply.size());
    EXPECT_TRUE(std::equal(reply.begin(), reply.end() - 2, bad.begin()));
    EXPECT_NE(ModbusCrc16(bad.data(), bad.size() - 2), bad[5] | bad[6] << 8);
}

// Function 83 already carries the exception bit. Setting the bit again leaves it at 83, whereas
// adding 80 would wrap the byte to 03; only the code and the CRC may change.
TEST(SimFault, ExceptionFaultKeepsTheFunctionOfAnExceptionReply) {
    Bytes response = {0x01, 0x83, 0x02, 0xC0, 0xF1};
    ApplyModbusFault({FaultKind::Exception, 0x01}, response);
    EXPECT_EQ(response, (Bytes{0x01, 0x83, 0x01, 0x80, 0xF0}));
}

TEST(SimRegisters, PresetsTakeHexAddressesAndDecimalOrHexValues) {
    const struct {
        const char* text;
        bool accepted;
        std::uint16_t address;
        // Negative values are stored as 16-bit two's complement: -5 becomes 65536 - 5 = 65531,
        // which is FFFB. Decimal values from -32768 to 65535 are therefore accepted.
        std::uint16_t value;
    } cases[] = {
        {"0100=500", true, 0x0100, 500},
        {"ff=0x7FFF", true, 0x00FF, 0x7FFF},
        {"0102=-5", true, 0x0102, 0xFFFB},
        {"0103=-32768", true, 0x0103, 0x8000},
        {"0104=65535", true, 0x0104, 0xFFFF},
        {"0105=65536", false, 0, 0},
        {"0106=-32769", false, 0, 0},
        {"10000=1", false, 0, 0},
        {"0107=", false, 0, 0},
        {"=5", false, 0, 0},
        {"0108=5x", false, 0, 0},
        {"0109", false, 0, 0},
        {"0G00=1", false, 0, 0},
        {"010A=0x10000", false, 0, 0},
    };
    for (const auto& c : cases) {
        // A fresh map for each case, since an accepted text must leave exactly one register and a
        // refused one none.
        RegisterMap registers;
        EXPECT_EQ(ApplyRegisterPreset(c.text, registers), c.accepted) << c.text;
        if (c.accepted)
            EXPECT_EQ(registers, (RegisterMap{{c.address, c.value}})) << c.text;
        else
            EXPECT_TRUE(registers.empty()) << c.text;
    }
}

} // namespace
