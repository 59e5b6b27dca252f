/*
 * Builds the Telnet bytes that negotiate and set a remote serial line, and takes the server's
 * stream apart again. Incoming bytes pass one at a time through the state machine in Decode, which
 * writes line data to the caller's buffer and hands option verbs to Negotiate and finished
 * subnegotiations to EndOfSubnegotiation. Those two do not send anything: replies and notices pile
 * up in members until the Take methods collect them. SettingsRequest records what was asked, and
 * Answer later compares the server's values with that record, so an answer counts only after a
 * request.
 */
#include "serial/rfc2217_codec.h"

#include <string>

namespace {

using Bytes = Rfc2217Codec::Bytes;

// The COM-PORT-OPTION's codes for parity and stop bits.
constexpr std::uint8_t kParityNone = 1, kParityOdd = 2, kParityEven = 3;
constexpr std::uint8_t kStopOne = 1, kStopTwo = 2;
// SET-CONTROL values: no flow control, RTS on.
constexpr std::uint8_t kControlNoFlow = 1, kControlRtsOn = 11;

// Any character other than 'O' or 'E' is sent as no parity.
std::uint8_t ParityCode(char parity) {
    return parity == 'O' ? kParityOdd : parity == 'E' ? kParityEven : kParityNone;
}

// Names mark and space too, which the client never requests but a server may report; an unknown
// code is shown as its number.
std::string ParityWords(std::uint32_t code) {
    switch (code) {
    case kParityNone:
        return "NONE";
    case kParityOdd:
        return "ODD";
    case kParityEven:
        return "EVEN";
    case 4:
        return "MARK";
    case 5:
        return "SPACE";
    default:
        return std::to_string(code);
    }
}

// The value goes through AppendData because one of its bytes can be 255: a baud value of 65280 (00
// 00 FF 00) is sent as 00 00 FF FF 00, otherwise the server would read the FF as the start of a
// command.
void AppendCommand(Bytes& out, std::uint8_t command, const Bytes& value) {
    out.insert(out.end(), {Rfc2217Codec::kIac, Rfc2217Codec::kSb, Rfc2217Codec::kOptionComPort, command});
    Rfc2217Codec::AppendData(value.data(), value.size(), out);
    out.insert(out.end(), {Rfc2217Codec::kIac, Rfc2217Codec::kSe});
}

// Commands count from 1, so 1 to 4 map to bits 1, 2, 4 and 8; command 0 would make the shift count
// invalid.
constexpr unsigned Bit(std::uint8_t command) {
    return 1u << (command - 1);
}

} // namespace

Bytes Rfc2217Codec::Greeting() {
    return {kIac, kWill, kOptionComPort, kIac, kWill, kOptionBinary, kIac, kDo, kOptionBinary};
}

void Rfc2217Codec::AppendData(const std::uint8_t* data, std::size_t length, Bytes& out) {
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(data[i]);
        if (data[i] == kIac)
            out.push_back(kIac);
    }
}

Bytes Rfc2217Codec::SettingsRequest(const LineSettings& line) {
    // A new request replaces the old record and marks all four settings as open again, even if
    // earlier answers are still on their way.
    m_asked = line;
    m_unanswered = Bit(kSetBaudRate) | Bit(kSetDataSize) | Bit(kSetParity) | Bit(kSetStopSize);
    Bytes out;
    // The speed is sent as four bytes, highest first: 9600 is 00 00 25 80.
    AppendCommand(out, kSetBaudRate,
                  {static_cast<std::uint8_t>(line.baud >> 24), static_cast<std::uint8_t>(line.baud >> 16),
                   static_cast<std::uint8_t>(line.baud >> 8), static_cast<std::uint8_t>(line.baud)});
    AppendCommand(out, kSetDataSize, {static_cast<std::uint8_t>(line.dataBits)});
    AppendCommand(out, kSetParity, {ParityCode(line.parity)});
    AppendCommand(out, kSetStopSize, {line.stopBits == 2 ? kStopTwo : kStopOne});
    AppendCommand(out, kSetControl, {kControlNoFlow});
    AppendCommand(out, kSetControl, {kControlRtsOn});
    return out;
}

// Each input byte yields at most one output byte, so `data` never needs more than `length` bytes.
// The state, the verb and the partial subnegotiation are members, which lets a command cut off by
// one read continue in the next.
std::size_t Rfc2217Codec::Decode(const std::uint8_t* bytes, std::size_t length, std::uint8_t* data) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t byte = bytes[i];
        switch (m_state) {
        case State::Data:
            if (byte == kIac)
                m_state = State::Iac;
            else
                data[out++] = byte;
            break;
        case State::Iac:
            if (byte == kIac) {
                data[out++] = kIac;
                m_state = State::Data;
            } else if (byte == kDo || byte == kDont || byte == kWill || byte == kWont) {
                m_verb = byte;
                m_state = State::Option;
            } else if (byte == kSb) {
                m_sub.clear();
                m_state = State::Sub;
            } else {
                // A command of two bytes (NOP, data mark, go ahead, ...): nothing for a serial line.
                m_state = State::Data;
            }
            break;
        case State::Option:
            Negotiate(m_verb, byte);
            m_state = State::Data;
            break;
        case State::Sub:
            if (byte == kIac)
                m_state = State::SubIac;
            else
                m_sub.push_back(byte);
            break;
        case State::SubIac:
            if (byte == kIac) {
                m_sub.push_back(kIac);
                m_state = State::Sub;
            } else {
                // IAC SE ends it; any other command in its place ends it as well, and is dropped.
                EndOfSubnegotiation();
                m_state = State::Data;
            }
            break;
        }
    }
    return out;
}

void Rfc2217Codec::Negotiate(std::uint8_t verb, std::uint8_t option) {
    // Each side answers only what changes its state, so that two Telnet ends never loop on agreement.
    if (option == kOptionComPort) {
        // No reply to DO: the greeting has already sent WILL for this option.
        if (verb == kDo)
            m_comPort = Agreement::Accepted;
        else if (verb == kDont && m_comPort != Agreement::Refused) {
            m_comPort = Agreement::Refused;
            m_notices.push_back("设备服务器不接受 RFC 2217 串口设置：线路设置由服务器自己决定");
        }
        // The server offering the option for itself means nothing to a client.
        else if (verb == kWill)
            m_replies.insert(m_replies.end(), {kIac, kDont, option});
        return;
    }
    // Binary mode was offered and asked for both ways in the greeting: what comes is the answer.
    if (option == kOptionBinary)
        return;
    // Any other option the server asks for or offers is refused.
    if (verb == kDo)
        m_replies.insert(m_replies.end(), {kIac, kWont, option});
    else if (verb == kWill)
        m_replies.insert(m_replies.end(), {kIac, kDont, option});
}

void Rfc2217Codec::EndOfSubnegotiation() {
    // Dropping codes up to the offset keeps the subtraction below from giving 0 or wrapping round.
    if (m_sub.size() < 2 || m_sub[0] != kOptionComPort || m_sub[1] <= kServerOffset)
        return;
    const std::uint8_t command = static_cast<std::uint8_t>(m_sub[1] - kServerOffset);
    std::uint32_t value = 0;
    for (std::size_t i = 2; i < m_sub.size(); ++i)
        value = (value << 8) | m_sub[i];
    // Six bytes are the option, the command and a four-byte speed; three are the option, the
    // command and a one-byte value. Other lengths and commands are ignored, which also keeps the
    // command within 1 to 4 for Bit.
    if ((command == kSetBaudRate && m_sub.size() == 6) ||
        (command >= kSetDataSize && command <= kSetStopSize && m_sub.size() == 3))
        Answer(command, value);
}

void Rfc2217Codec::Answer(std::uint8_t command, std::uint32_t value) {
    if ((m_unanswered & Bit(command)) == 0)
        return; // not asked for, or answered before
    // Cleared before the comparison, so a setting the server changed also counts as answered and a
    // repeated answer adds no second notice.
    m_unanswered &= ~Bit(command);
    std::string what, asked, got;
    switch (command) {
    case kSetBaudRate:
        if (value == m_asked.baud)
            return;
        what = "波特率";
        asked = std::to_string(m_asked.baud);
        got = std::to_string(value);
        break;
    case kSetDataSize:
        if (value == m_asked.dataBits)
            return;
        what = "数据位";
        asked = std::to_string(m_asked.dataBits);
        got = std::to_string(value);
        break;
    case kSetParity:
        if (value == ParityCode(m_asked.parity))
            return;
        what = "校验";
        asked = ParityWords(ParityCode(m_asked.parity));
        got = ParityWords(value);
        break;
    case kSetStopSize:
        if (value == (m_asked.stopBits == 2 ? kStopTwo : kStopOne))
            return;
        what = "停止位";
        asked = std::to_string(m_asked.stopBits);
        // Code 3 stands for one and a half stop bits; 1 and 2 stand for themselves.
        got = value == 3 ? "1.5" : std::to_string(value);
        break;
    default:
        return;
    }
    m_notices.push_back("设备服务器没有采用所设的" + what + " " + asked + "，而是 " + got);
}

// Swapping with an empty buffer leaves the member empty, so each reply is handed out once.
Bytes Rfc2217Codec::TakeReplies() {
    Bytes replies;
    replies.swap(m_replies);
    return replies;
}

std::vector<std::string> Rfc2217Codec::TakeNotices() {
    std::vector<std::string> notices;
    notices.swap(m_notices);
    return notices;
}
