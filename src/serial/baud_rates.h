// The line speeds the program offers, slowest first: the port page's list, what a test plan may ask for and
// what the serial layer configures.
#pragma once

#include <algorithm>
#include <array>

inline constexpr std::array<unsigned, 5> kBaudRates = {2400, 4800, 9600, 19200, 38400};

constexpr bool IsOfferedBaudRate(unsigned baud) {
    return std::find(kBaudRates.begin(), kBaudRates.end(), baud) != kBaudRates.end();
}
