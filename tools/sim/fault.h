// Faults that the simulator puts into its responses on purpose, so that the tool's handling of bad
// responses can be seen and tested. One fault at a time; it applies to every response.
#pragma once

#include "sim/register_map.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

enum class FaultKind {
    None,
    OtherAddress, // the response carries the next instrument address instead of ours
    ResponseCode, // standard protocol: the response carries this code and no data
    Exception,    // Modbus RTU: an exception response with this code replaces the reply
    BadCheck,     // the block check or CRC is wrong
    Truncate,     // only the first `value` bytes are sent
    Delay,        // the response leaves `value` milliseconds late
    Extra,        // `value` garbage bytes follow the response
};

struct Fault {
    FaultKind kind = FaultKind::None;
    int value = 0;
};

// Reads "other-address", "code:HH", "exception:HH", "bad-check", "truncate:N", "delay:MS" or "extra:N"
// (HH two hexadecimal digits, not 00; N and MS decimal). Nothing for any other text.
std::optional<Fault> ParseFault(std::string_view text);

// The byte that the extra-bytes fault appends: neither a start character nor a hexadecimal digit, so the
// tool cannot mistake it for the start of a proper response.
inline constexpr std::uint8_t kGarbageByte = 0xA5;

// The faults that only cut or lengthen a finished response; both protocols share them.
void ApplyLengthFault(const Fault& fault, Bytes& response);

// CRC-16 of Modbus RTU (reflected polynomial A001, initial value FFFF); on the line low byte first.
std::uint16_t ModbusCrc16(const std::uint8_t* data, std::size_t size);

// Applies the fault to a Modbus RTU response as libmodbus built it (address, function, ..., CRC).
// The delay is left to the caller, which owns the clock.
void ApplyModbusFault(const Fault& fault, Bytes& response);
