// The settings of a serial line, with the protocol spoken on it: what the port page and a test plan choose,
// what the serial layer opens a device with, and how the session record and the run's report name them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

enum class LineProtocol { Std, Modbus };

// "KESTRAVON Standard" or "Modbus RTU", as reports and the instrument scan name them.
const char* LineProtocolTitle(LineProtocol protocol);

// The parities, data bits and stop bits the tool offers, in the order of the port page's lists.
inline constexpr std::array<char, 3> kParities = {'N', 'O', 'E'};
inline constexpr std::array<unsigned, 2> kDataBitsChoices = {7, 8};
inline constexpr std::array<unsigned, 2> kStopBitsChoices = {1, 2};
// "NONE", "ODD" or "EVEN", as the port page lists them.
const char* ParityName(char parity);

struct LineSettings {
    std::string port; // "COM1", or a device path; empty while none is named
    unsigned baud = 9600;
    char parity = 'E'; // 'N', 'O' or 'E'
    unsigned dataBits = 7;
    unsigned stopBits = 1;
    LineProtocol protocol = LineProtocol::Std;

    // Start, data, parity and stop bits of one character.
    int BitsPerCharacter() const;
    // The time that `tenths` tenths of a character take on the line, in whole milliseconds, rounded down
    // or up.
    std::int64_t CharacterTenthsMs(std::int64_t tenths) const;
    std::int64_t CharacterTenthsMsRoundedUp(std::int64_t tenths) const;

    // "9600 baud, even parity, 7 data bits, 1 stop bit": a plan's line in words, as the run's report and
    // its exchange log give it.
    std::string Text() const;
    // "9600,E,7,1 standard": the line and the protocol's record name, as the window's session record gives
    // them.
    std::string RecordText() const;
};
