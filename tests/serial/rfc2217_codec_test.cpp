#include "serial/rfc2217_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = Rfc2217Codec::Bytes;
constexpr std::uint8_t IAC = Rfc2217Codec::kIac, SB = Rfc2217Codec::kSb, SE = Rfc2217Codec::kSe,
                       DO = Rfc2217Codec::kDo, DONT = Rfc2217Codec::kDont, WILL = Rfc2217Codec::kWill,
                       WONT = Rfc2217Codec::kWont, COM = Rfc2217Codec::kOptionComPort;

Bytes Decode(Rfc2217Codec& codec, const Bytes& in) {
    Bytes out(in.size());
    out.resize(codec.Decode(in.data(), in.size(), out.data()));
    return out;
}

LineSettings Line(unsigned baud, char parity, unsigned dataBits, unsigned stopBits) {
    LineSettings line;
    line.baud = baud;
    line.parity = parity;
    line.dataBits = dataBits;
    line.stopBits = stopBits;
    return line;
}

} // namespace

// Modbus data holds 0xFF: each goes out doubled and comes back single.
TEST(Rfc2217Codec, IacInDataIsDoubledOnTheWayOutAndSingleOnTheWayIn) {
    const Bytes data = {0x01, 0xFF, 0x03, 0xFF, 0xFF};
    Bytes wire;
    Rfc2217Codec::AppendData(data.data(), data.size(), wire);
    EXPECT_EQ(wire, (Bytes{0x01, 0xFF, 0xFF, 0x03, 0xFF, 0xFF, 0xFF, 0xFF}));
    Rfc2217Codec codec;
    EXPECT_EQ(Decode(codec, wire), data);
}

// Commands in the stream are taken out wherever they fall, also split between two reads, and the data
// around them comes through whole.
TEST(Rfc2217Codec, CommandsAmongTheDataAreSkippedAlsoWhenSplitBetweenReads) {
    const Bytes stream = {'A', IAC, 241 /* NOP */, 'B', IAC, WILL, 3,   'C', IAC, SB,  COM, 107, 0x30,
                          IAC, SE,  'D',           IAC, SB,  COM,  106, IAC, IAC, IAC, SE,  'E'};
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        SCOPED_TRACE(split);
        Rfc2217Codec codec;
        Bytes data = Decode(codec, Bytes(stream.begin(), stream.begin() + split));
        const Bytes rest = Decode(codec, Bytes(stream.begin() + split, stream.end()));
        data.insert(data.end(), rest.begin(), rest.end());
        EXPECT_EQ(std::string(data.begin(), data.end()), "ABCDE");
        // The offer of an option the client does not use is refused once.
        EXPECT_EQ(codec.TakeReplies(), (Bytes{IAC, DONT, 3}));
    }
}

TEST(Rfc2217Codec, NegotiationTakesTheComPortOptionAndRefusesTheRest) {
    EXPECT_EQ(Rfc2217Codec::Greeting(), (Bytes{IAC, WILL, COM, IAC, WILL, 0, IAC, DO, 0}));
    Rfc2217Codec codec;
    // ser2net's own opening: it offers and asks for suppress-go-ahead and echo, and agrees to ours.
    Decode(codec,
           {IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 1, IAC, DONT, 1, IAC, DO, 0, IAC, WILL, 0, IAC, DO, COM});
    EXPECT_TRUE(codec.ComPortAccepted());
    EXPECT_EQ(codec.TakeReplies(), (Bytes{IAC, DONT, 3, IAC, WONT, 3, IAC, DONT, 1}));
    EXPECT_TRUE(codec.TakeNotices().empty());

    Rfc2217Codec refusing;
    Decode(refusing, {IAC, DONT, COM, IAC, DONT, COM});
    EXPECT_TRUE(refusing.ComPortRefused());
    EXPECT_EQ(refusing.TakeNotices().size(), 1u);
}

TEST(Rfc2217Codec, SettingsRequestCarriesTheFourSettingsThenNoFlowControlAndRts) {
    Rfc2217Codec codec;
    EXPECT_EQ(codec.SettingsRequest(Line(19200, 'O', 7, 2)),
              (Bytes{IAC, SB,  COM, 1,   0,   0, 0x4B, 0x00, IAC, SE,  IAC, SB,  COM, 2,   7,
                     IAC, SE,  IAC, SB,  COM, 3, 2,    IAC,  SE,  IAC, SB,  COM, 4,   2,   IAC,
                     SE,  IAC, SB,  COM, 5,   1, IAC,  SE,   IAC, SB,  COM, 5,   11,  IAC, SE}));
    EXPECT_FALSE(codec.SettingsAnswered());
}

// Each answer is compared with what was asked: a match says nothing, a change or a refusal is told in the
// window's words, once.
TEST(Rfc2217Codec, AnswersThatDifferFromTheRequestBecomeNotices) {
    Rfc2217Codec codec;
    codec.SettingsRequest(Line(38400, 'E', 7, 1));
    Decode(codec, {IAC, SB, COM, 101, 0, 0, 0x4B, 0x00, IAC, SE, IAC, SB, COM, 102, 7, IAC, SE});
    EXPECT_FALSE(codec.SettingsAnswered());
    Decode(codec,
           {IAC, SB, COM, 103, 1, IAC, SE, IAC, SB, COM, 104, 1, IAC, SE, IAC, SB, COM, 105, 1, IAC, SE});
    EXPECT_TRUE(codec.SettingsAnswered());
    EXPECT_EQ(codec.TakeNotices(),
              (std::vector<std::string>{"设备服务器没有采用所设的波特率 38400，而是 19200",
                                        "设备服务器没有采用所设的校验 EVEN，而是 NONE"}));
    // A second answer to the same request is not told again.
    Decode(codec, {IAC, SB, COM, 101, 0, 0, 0x25, 0x80, IAC, SE});
    EXPECT_TRUE(codec.TakeNotices().empty());

    codec.SettingsRequest(Line(9600, 'N', 8, 2));
    Decode(codec, {IAC, SB,  COM, 101, 0,   0, 0x25, 0x80, IAC, SE, IAC, SB,  COM, 102, 8, IAC,
                   SE,  IAC, SB,  COM, 103, 1, IAC,  SE,   IAC, SB, COM, 104, 1,   IAC, SE});
    EXPECT_EQ(codec.TakeNotices(), (std::vector<std::string>{"设备服务器没有采用所设的停止位 2，而是 1"}));
}
