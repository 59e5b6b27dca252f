// Faults that the simulator puts into its responses on purpose, so that the tool's handling of bad
// responses can be seen and tested: one fault for every response, or a mix drawn at a chosen rate.
#pragma once

#include "sim/register_map.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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

// The same faults separated by commas ("bad-check,delay:250"); nothing when any of them is malformed.
std::optional<std::vector<Fault>> ParseFaultList(std::string_view text);

// The fault written as ParseFault reads it, with codes as two upper-case digits; "none" for no fault.
std::string FaultName(const Fault& fault);

// Chooses the fault of each response: with the given chance (in percent) one of the mix, drawn evenly,
// otherwise none. The same seed gives the same sequence.
class CFaultPicker {
public:
    CFaultPicker() = default;
    CFaultPicker(std::vector<Fault> mix, int percent, unsigned seed)
        : m_mix(std::move(mix)), m_nPercent(percent), m_random(seed) {}

    Fault Next();

private:
    std::vector<Fault> m_mix;
    int m_nPercent = 0;
    std::mt19937 m_random;
};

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
