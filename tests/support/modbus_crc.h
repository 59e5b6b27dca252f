// The Modbus RTU check as the tests compute it: bit by bit, apart from the program's and the simulator's
// own, so that a wrong CRC there cannot hide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::uint16_t Crc16Modbus(const std::uint8_t* bytes, std::size_t count) {
    unsigned crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return static_cast<std::uint16_t>(crc);
}

// `frame` with its CRC appended, low byte first; `Bytes` is a std::string or a vector of bytes (the one a
// braced list of bytes makes).
template <class Bytes = std::vector<std::uint8_t>> Bytes WithCrc(Bytes frame) {
    const std::uint16_t crc = Crc16Modbus(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
    frame.push_back(static_cast<typename Bytes::value_type>(crc & 0xFF));
    frame.push_back(static_cast<typename Bytes::value_type>(crc >> 8));
    return frame;
}
