// The client's side of a Telnet connection with the COM-PORT-OPTION (RFC 2217), as plain bytes: what to send
// to take the option and binary mode, the requests that set the remote line, the doubling of IAC in data,
// and the reading of what the server sends, which hands on the data and keeps the server's answers apart.
// No sockets here; the network line feeds it what it reads and sends what it returns.
#pragma once

#include "core/line_settings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Rfc2217Codec {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Telnet's bytes and options that the client uses.
    static constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                                  kSe = 240;
    static constexpr std::uint8_t kOptionBinary = 0, kOptionComPort = 44;
    // COM-PORT-OPTION commands from the client; the server answers each with the code plus 100.
    static constexpr std::uint8_t kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4,
                                  kSetControl = 5, kServerOffset = 100;

    // Offers the COM-PORT-OPTION and binary mode both ways.
    static Bytes Greeting();
    // The data as it goes on the connection: every IAC doubled.
    static void AppendData(const std::uint8_t* data, std::size_t length, Bytes& out);

    // The requests that set the remote line to `line` (speed, data bits, parity, stop bits), then no flow
    // control and RTS on. The four settings are remembered, to be compared with the server's answers; no
    // answer is expected to the control requests.
    Bytes SettingsRequest(const LineSettings& line);

    // Takes `length` bytes as they came from the server and writes the data among them to `data`, which has
    // room for `length` bytes; returns how many. Commands split between two reads are finished by the next.
    std::size_t Decode(const std::uint8_t* bytes, std::size_t length, std::uint8_t* data);

    // What the client has to answer to the server's negotiation since last asked.
    Bytes TakeReplies();
    // What the server did with the settings, in the window's language, since last asked: the option
    // refused, a setting changed or refused. An answer that matches the request says nothing.
    std::vector<std::string> TakeNotices();

    // The server has agreed to the COM-PORT-OPTION (DO), or refused it (DONT).
    bool ComPortAccepted() const { return m_comPort == Agreement::Accepted; }
    bool ComPortRefused() const { return m_comPort == Agreement::Refused; }
    // Every one of the four settings of the last request has been answered.
    bool SettingsAnswered() const { return m_unanswered == 0; }

private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    enum class Agreement { Open, Accepted, Refused };

    void Negotiate(std::uint8_t verb, std::uint8_t option);
    void EndOfSubnegotiation();
    void Answer(std::uint8_t command, std::uint32_t value);

    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    Bytes m_sub;
    Bytes m_replies;
    std::vector<std::string> m_notices;
    Agreement m_comPort = Agreement::Open;
    LineSettings m_asked;
    unsigned m_unanswered = 0; // bit n-1 for command n
};
