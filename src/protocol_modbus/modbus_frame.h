// What a Modbus RTU frame says, by name: the function codes the tool sends, the instrument address of a
// request, where a frame's CRC stands and whether it is right, and the exception code of a response. Code
// outside this folder asks these rather than reading frame bytes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// The function codes on the line.
inline constexpr std::uint8_t kModbusReadRegisters = 0x03;
inline constexpr std::uint8_t kModbusWriteRegister = 0x06;
inline constexpr std::uint8_t kModbusWriteRegisters = 0x10;
// The same codes as the page's function field holds them and the builder and receiver compare them.
inline constexpr std::string_view kModbusReadRegistersText = "03";
inline constexpr std::string_view kModbusWriteRegisterText = "06";
inline constexpr std::string_view kModbusWriteRegistersText = "10";
// Set in the function code of an exception response.
inline constexpr std::uint8_t kModbusExceptionBit = 0x80;

// CRC-16/MODBUS of a byte sequence (initial FFFF, reflected polynomial A001, no final XOR).
std::uint16_t Crc16Modbus(const std::uint8_t* bytes, std::size_t count);

// The instrument address of a request (its first byte); -1 for an empty one.
int ModbusRequestAddress(std::span<const std::uint8_t> request);
// Whether the request reads registers (function 03).
bool IsModbusReadRequest(std::span<const std::uint8_t> request);
// Whether the frame ends with the CRC of the bytes before it, low byte first. A frame too short to hold
// a CRC after at least one byte has none that is right.
bool ModbusCrcRight(std::span<const std::uint8_t> frame);
// The exception code a response carries: its third byte, when its function code is the request's with the
// exception bit set. Nothing for any other response.
std::optional<int> ModbusExceptionCode(std::span<const std::uint8_t> request,
                                       std::span<const std::uint8_t> response);
