// The simulated controller's registers: data address to 16-bit value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using RegisterMap = std::map<std::uint16_t, std::uint16_t>;

// What a fresh simulator holds: 0000 to 0009 and 0100 to 0109, so that reads of up to ten values succeed
// at both places. 0100 is the measured value 500; 0101 and 0102 hold 7FFF and 8000, which the tool shows
// as HHHH and LLLL, and 0103 holds FFFB, shown as -5.
RegisterMap DefaultRegisters();

// Registers an instrument refuses to write (--read-only): set once before any instrument starts, read by
// each instrument's thread afterwards.
void SetReadOnlyRegisters(std::set<std::uint16_t> addresses);
bool IsReadOnlyRegister(std::uint16_t address);
// "AAAA,BBBB,...": data addresses in hexadecimal (one to four digits); nothing for any other text.
std::optional<std::set<std::uint16_t>> ParseRegisterList(std::string_view text);

// The value of a hexadecimal digit character ('0'-'9', 'A'-'F', 'a'-'f'), or -1 for any other byte.
int HexDigit(std::uint8_t c);

// Applies one preset "AAAA=V": the data address in hexadecimal (one to four digits), the value in decimal
// (a leading '-' gives the 16-bit two's complement) or in hexadecimal after "0x". False, and nothing
// changed, when the text has another form or the value does not fit in 16 bits.
bool ApplyRegisterPreset(std::string_view text, RegisterMap& registers);
