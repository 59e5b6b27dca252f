/*
 * Checks the simulated instrument's side of the standard protocol: cutting requests out of a byte
 * stream, answering reads and writes from a register map, and spoiling answers on purpose. Frames
 * are written as hex text and turned into bytes by B. Most cases are rows for ExpectExchanges,
 * which asks a new responder for one answer per row. Tests that look at registers after a write,
 * or at parts of a spoiled answer, build the responder themselves. CStdFrameAssembler is tested
 * apart from the responder, which is handed whole frames here.
 */
#include "sim/std_responder.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// "02 30 31" -> {0x02, 0x30, 0x31}
Bytes B(const char* text) {
    // Extraction stops at the end of the text or at the first token that is not hexadecimal, so a
    // typing slip in a frame shortens it silently.
    std::istringstream in(text);
    Bytes bytes;
    unsigned value = 0;
    while (in >> std::hex >> value)
        bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

// 00FF, 0100 and 0101 lie next to each other and 0102 is absent. The tests rely on both: a read
// may run across the three, and one step past 0101 leaves the map.
RegisterMap TestRegisters() {
    return {{0x0000, 100}, {0x00FF, 0x7FFF}, {0x0100, 500}, {0x0101, 0x8000}};
}

// Both frames are hex text for B; the name in front is printed when the row fails.
struct Exchange {
    const char* what;
    const char* request;
    const char* response; // nullptr: no answer
};

// Registers and responder are made anew for each row, so a write in one row cannot change the
// answer in another.
void ExpectExchanges(int address, const Fault& fault, std::initializer_list<Exchange> exchanges) {
    for (const Exchange& e : exchanges) {
        RegisterMap registers = TestRegisters();
        CStdResponder responder(address, registers, fault);
        const auto response = responder.Respond(B(e.request));
        // A missing answer is checked on its own, because value_or below would turn it into an
        // empty frame.
        if (e.response == nullptr)
            EXPECT_FALSE(response.has_value()) << e.what;
        else
            EXPECT_EQ(response.value_or(Bytes{}), B(e.response)) << e.what;
    }
}

// A read of 0100, count 0, at address 1 with an ADD check, and its answer: 500 is 01F4, the check 50.
constexpr const char* kReadAdd = "02 30 31 31 52 30 31 30 30 30 03 44 41 0D";
constexpr const char* kReadAddAnswer = "02 30 31 31 52 30 30 2C 30 31 46 34 03 35 30 0D";

// The request's check decides the answer's. The request bytes from 02 to 03 add up to 1DA, so ADD
// sends DA; ADD2 sends 100 - DA = 26, its two's complement; XOR leaves out the start character and
// gives 50. Without check digits the answer has none either.
TEST(StdResponder, ReadAnswersWithTheRequestsKindOfCheck) {
    ExpectExchanges(
        1, {},
        {
            {"ADD", kReadAdd, kReadAddAnswer},
            {"ADD2", "02 30 31 31 52 30 31 30 30 30 03 32 36 0D",
             "02 30 31 31 52 30 30 2C 30 31 46 34 03 42 30 0D"},
            {"XOR", "02 30 31 31 52 30 31 30 30 30 03 35 30 0D",
             "02 30 31 31 52 30 30 2C 30 31 46 34 03 33 45 0D"},
            {"none", "02 30 31 31 52 30 31 30 30 30 03 0D", "02 30 31 31 52 30 30 2C 30 31 46 34 03 0D"},
            {"ATT start and terminator", "40 30 31 31 52 30 31 30 30 30 3A 34 46 0D",
             "40 30 31 31 52 30 30 2C 30 31 46 34 3A 43 35 0D"},
        });
}

// The count is one less than the number of values, so 2 reads three registers. Address ten travels
// as the hexadecimal digits "0A".
TEST(StdResponder, ReadOfThreeValuesAtAddressTen) {
    // 00FF count 2 with XOR at address 10: 7FFF, 01F4, 8000.
    ExpectExchanges(10, {},
                    {{"XOR", "02 30 41 31 52 30 30 46 46 32 03 32 33 0D",
                      "02 30 41 31 52 30 30 2C 37 46 46 46 30 31 46 34 38 30 30 30 03 33 37 0D"}});
}

// The responder works on the caller's map, so the written values are visible here after Respond.
// The answer holds code 00 and no separator, with a check of the request's kind.
TEST(StdResponder, WriteChangesTheRegistersAndAnswersWithoutData) {
    RegisterMap registers = TestRegisters();
    CStdResponder responder(1, registers, {});
    // 0100 count 1, values 0064 and FFFB, ADD.
    const auto response =
        responder.Respond(B("02 30 31 31 57 30 31 30 30 31 2C 30 30 36 34 46 46 46 42 03 45 41 0D"));
    EXPECT_EQ(response.value_or(Bytes{}), B("02 30 31 31 57 30 30 03 34 45 0D"));
    EXPECT_EQ(registers[0x0100], 0x0064);
    EXPECT_EQ(registers[0x0101], 0xFFFB);
}

TEST(StdResponder, WriteReachingAnUnmappedAddressChangesNothing) {
    RegisterMap registers = TestRegisters();
    CStdResponder responder(1, registers, {});
    // 0101 count 1: 0101 is mapped, 0102 is not. No check.
    const auto response =
        responder.Respond(B("02 30 31 31 57 30 31 30 31 31 2C 30 30 30 31 30 30 30 32 03 0D"));
    EXPECT_EQ(response.value_or(Bytes{}), B("02 30 31 31 57 30 38 03 0D"));
    // The whole range is checked before anything is stored: 0101 could have taken its value, yet
    // it keeps the old one.
    EXPECT_EQ(registers[0x0101], 0x8000);
}

// A frame for another address, with a wrong check or without a terminator gets silence. A frame
// that passes those tests but asks for something impossible gets a code: 08 for registers outside
// the map, 07 for a malformed field. The first row carries the right check for address 02 (DA + 1
// = DB), so the address alone is what silences it.
TEST(StdResponder, RequestsThatGetNoAnswerOrAnErrorCode) {
    ExpectExchanges(
        1, {},
        {
            {"another address", "02 30 32 31 52 30 31 30 30 30 03 44 42 0D", nullptr},
            {"check matches no kind", "02 30 31 31 52 30 31 30 30 30 03 44 42 0D", nullptr},
            {"no terminator", "02 30 31 31 52 30 31 30 30 30 44 41 0D", nullptr},
            {"unmapped data address 0200", "02 30 31 31 52 30 32 30 30 30 03 44 42 0D",
             "02 30 31 31 52 30 38 03 35 31 0D"},
            {"count reaching past the map", "02 30 31 31 52 30 31 30 31 31 03 0D",
             "02 30 31 31 52 30 38 03 0D"},
            {"sub address 2", "02 30 31 32 52 30 31 30 30 30 03 0D", "02 30 31 31 52 30 37 03 0D"},
            {"data address not hexadecimal", "02 30 31 31 52 30 31 47 30 30 03 0D",
             "02 30 31 31 52 30 37 03 0D"},
            {"read with a separator", "02 30 31 31 52 30 31 30 30 30 2C 03 0D", "02 30 31 31 52 30 37 03 0D"},
            {"write short of a digit", "02 30 31 31 57 30 31 30 30 30 2C 30 30 31 03 0D",
             "02 30 31 31 57 30 37 03 0D"},
        });
}

TEST(StdResponder, FaultsAppliedToEveryResponse) {
    const Bytes correct = B(kReadAddAnswer);
    // The check is worked out after the address is changed: 50 becomes 51, so only the address
    // gives the answer away.
    ExpectExchanges(1, {FaultKind::OtherAddress, 0},
                    {{"other address", kReadAdd, "02 30 32 31 52 30 30 2C 30 31 46 34 03 35 31 0D"}});
    ExpectExchanges(1, {FaultKind::ResponseCode, 0x0A},
                    {{"code 0A", kReadAdd, "02 30 31 31 52 30 41 03 35 41 0D"}});
    // The number is how many bytes are kept, not how many are cut. The full answer has 16, so 30
    // in the next case changes nothing.
    ExpectExchanges(1, {FaultKind::Truncate, 3}, {{"truncate 3", kReadAdd, "02 30 31"}});
    ExpectExchanges(1, {FaultKind::Truncate, 30}, {{"truncate beyond the end", kReadAdd, kReadAddAnswer}});
    ExpectExchanges(1, {FaultKind::Delay, 500}, {{"delay is the caller's", kReadAdd, kReadAddAnswer}});
    ExpectExchanges(1, {FaultKind::BadCheck, 0},
                    {{"bad check without a check", "02 30 31 31 52 30 31 30 30 30 03 0D",
                      "02 30 31 31 52 30 30 2C 30 31 46 34 03 0D"}});

    RegisterMap registers = TestRegisters();
    const auto bad =
        CStdResponder(1, registers, {FaultKind::BadCheck, 0}).Respond(B(kReadAdd)).value_or(Bytes{});
    ASSERT_EQ(bad.size(), correct.size());
    // The last three bytes are two check digits and the CR. The fault may touch the digits only;
    // the CR must stay so that the frame still ends.
    EXPECT_TRUE(std::equal(correct.begin(), correct.end() - 3, bad.begin()));
    EXPECT_NE(Bytes(bad.end() - 3, bad.end() - 1), Bytes(correct.end() - 3, correct.end() - 1));
    EXPECT_EQ(bad.back(), kCr);

    const auto extra =
        CStdResponder(1, registers, {FaultKind::Extra, 2}).Respond(B(kReadAdd)).value_or(Bytes{});
    ASSERT_EQ(extra.size(), correct.size() + 2);
    EXPECT_TRUE(std::equal(correct.begin(), correct.end(), extra.begin()));
    for (std::size_t i = correct.size(); i < extra.size(); ++i)
        EXPECT_TRUE(extra[i] != kStx && extra[i] != kAtt && extra[i] != kCr);
}

// The request would store 03E8, which is 1000, in 0100. With a forced code the write is skipped,
// so the register still holds 500.
TEST(StdResponder, ResponseCodeFaultLeavesTheRegistersUnwritten) {
    RegisterMap registers = TestRegisters();
    CStdResponder responder(1, registers, {FaultKind::ResponseCode, 0x09});
    const auto response = responder.Respond(B("40 30 31 31 57 30 31 30 30 30 2C 30 33 45 38 3A 36 30 0D"));
    EXPECT_EQ(response.value_or(Bytes{}), B("40 30 31 31 57 30 39 3A 43 43 0D"));
    EXPECT_EQ(registers[0x0100], 500);
}

TEST(StdFrameAssembler, CutsRequestsFromTheStream) {
    CStdFrameAssembler assembler;
    // Noise, a request broken off by a new start character, then a whole request.
    const Bytes stream = B("0D 31 02 30 31 31 02 30 31 31 52 30 31 30 30 30 03 0D 0D");
    std::vector<Bytes> frames;
    for (std::uint8_t byte : stream)
        if (auto frame = assembler.Push(byte))
            frames.push_back(*frame);
    // The final 0D comes after the frame is complete and must not yield a second one.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], B("02 30 31 31 52 30 31 30 30 30 03 0D"));
}

// An unfinished request may not grow without limit, and once given up it must not be completed by
// a later CR.
TEST(StdFrameAssembler, DropsARequestThatNeverEnds) {
    CStdFrameAssembler assembler;
    EXPECT_FALSE(assembler.Push(kStx));
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(assembler.Push('0'));
    // Had the 100 digits been kept, this CR would complete a request.
    EXPECT_FALSE(assembler.Push(kCr));
}

} // namespace
