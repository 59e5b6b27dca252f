/*
 * Supplies the default register contents, the set of read-only addresses and the parsers for
 * address lists and presets. The read-only set is shared by the whole process and replaced as a
 * whole, without a lock. The Modbus server's thread looks addresses up in it for each write
 * request, so it has to be set before such a thread starts.
 */
#include "sim/register_map.h"

#include <charconv>
#include <utility>

RegisterMap DefaultRegisters() {
    RegisterMap registers;
    const std::uint16_t low[10] = {100, 250, 0, 1, 2, 30, 45, 0, 1000, 9999};
    // Read as signed values, 0xFFFB is -5, while 0x7FFF and 0x8000 are the two readings the tool
    // shows as HHHH and LLLL.
    const std::uint16_t high[10] = {500, 0x7FFF, 0x8000, 0xFFFB, 1200, 0, 1, 25, 600, 32766};
    for (std::uint16_t i = 0; i < 10; ++i) {
        registers[i] = low[i];
        registers[0x0100 + i] = high[i];
    }
    return registers;
}

namespace {

std::set<std::uint16_t>& ReadOnly() {
    // Built on first use, so it is ready even for a caller that runs during static initialization.
    static std::set<std::uint16_t> addresses;
    return addresses;
}

} // namespace

void SetReadOnlyRegisters(std::set<std::uint16_t> addresses) {
    ReadOnly() = std::move(addresses);
}

bool IsReadOnlyRegister(std::uint16_t address) {
    return ReadOnly().contains(address);
}

std::optional<std::set<std::uint16_t>> ParseRegisterList(std::string_view text) {
    std::set<std::uint16_t> addresses;
    while (true) {
        const std::string_view item = text.substr(0, text.find(','));
        // An empty item covers empty text, a doubled comma and a trailing one. Four digits at most
        // keep the address within 16 bits.
        if (item.empty() || item.size() > 4)
            return std::nullopt;
        unsigned address = 0;
        for (const char c : item) {
            const int digit = HexDigit(static_cast<std::uint8_t>(c));
            if (digit < 0)
                return std::nullopt;
            address = address * 16 + static_cast<unsigned>(digit);
        }
        addresses.insert(static_cast<std::uint16_t>(address));
        // The item is the whole rest only when no comma is left; otherwise a comma follows it, and
        // removing one character more stays in range.
        if (item.size() == text.size())
            return addresses;
        text.remove_prefix(item.size() + 1);
    }
}

int HexDigit(std::uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

namespace {

// from_chars accepts a partial number; a preset must be a whole one.
bool ParseWhole(std::string_view text, int base, long& value) {
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

bool ApplyRegisterPreset(std::string_view text, RegisterMap& registers) {
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || equals > 4)
        return false;
    long address = 0;
    // ParseWhole accepts a minus sign, so the sign needs its own check here and for the values
    // below.
    if (!ParseWhole(text.substr(0, equals), 16, address) || address < 0)
        return false;

    std::string_view valueText = text.substr(equals + 1);
    long value = 0;
    if (valueText.starts_with("0x") || valueText.starts_with("0X")) {
        if (!ParseWhole(valueText.substr(2), 16, value) || value < 0 || value > 0xFFFF)
            return false;
    } else if (valueText.starts_with('-')) {
        // The lower bound refuses "-0" and a second minus sign, as in "--5".
        if (!ParseWhole(valueText.substr(1), 10, value) || value < 1 || value > 0x8000)
            return false;
        // Two's complement in 16 bits: -5 is stored as 0x10000 - 5 = 0xFFFB, and -32768 as 0x8000.
        value = 0x10000 - value;
    } else if (!ParseWhole(valueText, 10, value) || value < 0 || value > 0xFFFF) {
        return false;
    }
    // Reached only after all checks, so a refused preset leaves the map as it was.
    registers[static_cast<std::uint16_t>(address)] = static_cast<std::uint16_t>(value);
    return true;
}
