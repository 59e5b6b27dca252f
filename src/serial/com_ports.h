// The serial ports the tool offers and opens: COM1 to COM8.
#pragma once

#include <string>

inline constexpr unsigned kFirstComPort = 1;
inline constexpr unsigned kLastComPort = 8;

// "COM3".
inline std::string ComPortName(unsigned number) {
    return "COM" + std::to_string(number);
}
