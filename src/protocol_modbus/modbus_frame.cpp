/*
 * Computes and checks the CRC of Modbus RTU frames and picks single fields out of request and
 * response bytes. Length tests come before the bytes they cover are read, so a short frame gives a
 * negative answer.
 */
#include "protocol_modbus/modbus_frame.h"

#include <array>

namespace {

// Address, function code, CRC.
constexpr std::size_t kCrcBytes = 2;
constexpr std::size_t kFunctionAt = 1;
constexpr std::size_t kExceptionCodeAt = 2;

} // namespace

std::uint16_t Crc16Modbus(const std::uint8_t* bytes, std::size_t count) {
    // Built once, on the first call. Entry i is what eight shift steps make of the byte i, so the
    // loop below needs one lookup per byte; entry 1 works out to C0C1.
    static const auto table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned crc = i;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
            t[i] = static_cast<std::uint16_t>(crc);
        }
        return t;
    }();
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ bytes[i]) & 0xFF]);
    return crc;
}

int ModbusRequestAddress(std::span<const std::uint8_t> request) {
    return request.empty() ? -1 : request[0];
}

bool IsModbusReadRequest(std::span<const std::uint8_t> request) {
    return request.size() > kFunctionAt && request[kFunctionAt] == kModbusReadRegisters;
}

bool ModbusCrcRight(std::span<const std::uint8_t> frame) {
    if (frame.size() <= kCrcBytes)
        return false;
    const std::size_t crcAt = frame.size() - kCrcBytes;
    const std::uint16_t crc = Crc16Modbus(frame.data(), crcAt);
    return frame[crcAt] == (crc & 0xFF) && frame[crcAt + 1] == (crc >> 8);
}

std::optional<int> ModbusExceptionCode(std::span<const std::uint8_t> request,
                                       std::span<const std::uint8_t> response) {
    // With request function 03, a response of 01 83 02 gives 2, while an ordinary answer repeats
    // 03 and gives nothing.
    if (response.size() > kExceptionCodeAt && request.size() > kFunctionAt &&
        response[kFunctionAt] == (request[kFunctionAt] | kModbusExceptionBit))
        return response[kExceptionCodeAt];
    return std::nullopt;
}
