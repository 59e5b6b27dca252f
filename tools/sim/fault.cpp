/*
 * Turns fault texts into values and back, draws the fault for a response and alters finished
 * response bytes. One table serves both ParseFault and FaultName, so the spellings read and
 * written stay the same. ApplyModbusFault makes the changes that involve the CRC, then hands the
 * bytes to ApplyLengthFault, so cutting or lengthening comes last.
 */
#include "sim/fault.h"

#include <charconv>
#include <cstdio>
#include <string>

namespace {

struct FaultEntry {
    std::string_view name;
    FaultKind kind;
    int base; // 0: the fault takes no value
    int min;
    int max;
};

// Both limits are inclusive. FaultName prints base 16 as two digits and any other nonzero base as
// decimal.
constexpr FaultEntry kFaultNames[] = {
    {"other-address", FaultKind::OtherAddress, 0, 0, 0},
    {"bad-check", FaultKind::BadCheck, 0, 0, 0},
    {"code", FaultKind::ResponseCode, 16, 0x01, 0xFF},
    {"exception", FaultKind::Exception, 16, 0x01, 0xFF},
    {"truncate", FaultKind::Truncate, 10, 0, 1000},
    {"delay", FaultKind::Delay, 10, 0, 60000},
    {"extra", FaultKind::Extra, 10, 1, 1000},
};

// The low byte goes first: a CRC of 0x1234 is appended as 34 12.
void AppendCrc(Bytes& frame) {
    const std::uint16_t crc = ModbusCrc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

} // namespace

std::optional<Fault> ParseFault(std::string_view text) {
    const auto colon = text.find(':');
    // Without a colon the count is npos, and the name is the whole text.
    const std::string_view name = text.substr(0, colon);
    for (const FaultEntry& entry : kFaultNames) {
        if (entry.name != name)
            continue;
        // A fault without a value refuses even a bare colon, as in "bad-check:".
        if (entry.base == 0)
            return colon == std::string_view::npos ? std::optional(Fault{entry.kind, 0}) : std::nullopt;
        if (colon == std::string_view::npos)
            return std::nullopt;
        const std::string_view valueText = text.substr(colon + 1);
        // Codes are written as two digits, as they appear in a frame.
        if (entry.base == 16 && valueText.size() != 2)
            return std::nullopt;
        int value = 0;
        const auto [end, ec] =
            std::from_chars(valueText.data(), valueText.data() + valueText.size(), value, entry.base);
        // from_chars takes a minus sign, so without the test for it "delay:-0" would pass as 0. It
        // also stops at the first foreign character, which is why "12x" is caught by comparing
        // `end`.
        if (valueText.empty() || valueText[0] == '-' || ec != std::errc() ||
            end != valueText.data() + valueText.size() || value < entry.min || value > entry.max)
            return std::nullopt;
        return Fault{entry.kind, value};
    }
    return std::nullopt;
}

// An empty piece counts as malformed, so "" and "bad-check," give nothing and a returned list
// holds at least one fault.
std::optional<std::vector<Fault>> ParseFaultList(std::string_view text) {
    std::vector<Fault> faults;
    for (;;) {
        const auto comma = text.find(',');
        const auto fault = ParseFault(text.substr(0, comma));
        if (!fault)
            return std::nullopt;
        faults.push_back(*fault);
        if (comma == std::string_view::npos)
            return faults;
        text.remove_prefix(comma + 1);
    }
}

std::string FaultName(const Fault& fault) {
    for (const FaultEntry& entry : kFaultNames) {
        if (entry.kind != fault.kind)
            continue;
        std::string name(entry.name);
        if (entry.base == 0)
            return name;
        char value[16];
        std::snprintf(value, sizeof value, entry.base == 16 ? ":%02X" : ":%d", fault.value);
        return name + value;
    }
    return "none";
}

Fault CFaultPicker::Next() {
    if (m_mix.empty() || m_nPercent <= 0)
        return {};
    // The draw is 0 to 99: at 25 percent, 0 to 24 go on to pick a fault and 25 to 99 return none.
    // At 100 no number is drawn here.
    if (m_nPercent < 100 && std::uniform_int_distribution<int>(0, 99)(m_random) >= m_nPercent)
        return {};
    // A fault listed twice in the mix is drawn twice as often.
    return m_mix[std::uniform_int_distribution<std::size_t>(0, m_mix.size() - 1)(m_random)];
}

// A response no longer than the truncate value stays whole; truncate:0 leaves it empty.
void ApplyLengthFault(const Fault& fault, Bytes& response) {
    if (fault.kind == FaultKind::Truncate && response.size() > static_cast<std::size_t>(fault.value))
        response.resize(static_cast<std::size_t>(fault.value));
    else if (fault.kind == FaultKind::Extra)
        response.insert(response.end(), static_cast<std::size_t>(fault.value), kGarbageByte);
}

std::uint16_t ModbusCrc16(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // Bits leave at the low end, matching the reflected polynomial. The casts bring the result
        // back from int, to which the shift promotes it.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

void ApplyModbusFault(const Fault& fault, Bytes& response) {
    // The shortest reply libmodbus sends is an exception: address, function, code and two CRC bytes.
    if (response.size() >= 5) {
        switch (fault.kind) {
        case FaultKind::OtherAddress:
            // The old CRC goes first, so that the new one covers the changed address: the frame
            // stays well formed and differs only in its sender.
            response.resize(response.size() - 2);
            ++response[0];
            AppendCrc(response);
            break;
        case FaultKind::Exception:
            // With exception:02, a reply starting 11 03 becomes 11 83 02 and a new CRC. The list
            // is built from the old bytes before it replaces them.
            response = {response[0], static_cast<std::uint8_t>(response[1] | 0x80),
                        static_cast<std::uint8_t>(fault.value)};
            AppendCrc(response);
            break;
        case FaultKind::BadCheck:
            response.back() ^= 0xFF;
            break;
        default:
            break;
        }
    }
    ApplyLengthFault(fault, response);
}
