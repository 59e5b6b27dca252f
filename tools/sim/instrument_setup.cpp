/*
 * Parses the text of one bus instrument, checks its values and writes its name back.
 * ParseInstrumentSetup first splits the text, then checks the fields from left to right, so
 * `error` tells of the first bad one. AddressError and FaultError return their complaint as text,
 * and an empty string lets the parser go on.
 */
#include "sim/instrument_setup.h"

#include <array>
#include <cstdlib>

namespace {

// The order matters: the parser and InstrumentName both take index 0 as std and 1 as modbus.
constexpr std::string_view kProtocolNames[] = {"std", "modbus"};

} // namespace

bool ParseDecimal(std::string_view text, int min, int max, int& value) {
    // Nine digits keep the number within a 32-bit int, at most 999999999, so atoi cannot overflow.
    // Signs and blanks are refused, leading zeros are not: "017" is 17.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    // `value` is overwritten even when the range test then fails, so it means nothing after false.
    value = std::atoi(std::string(text).c_str());
    return value >= min && value <= max;
}

std::string AddressError(Protocol protocol, int address) {
    if (protocol == Protocol::Modbus && (address < 1 || address > 247))
        return "a Modbus RTU address is 1 to 247";
    // A Modbus address that gets here has already passed 1 to 247, so this can only refuse a
    // standard one.
    if (address < 0 || address > 255)
        return "a standard protocol address is 0 to 255";
    return {};
}

std::string FaultError(Protocol protocol, const Fault& fault) {
    if (protocol == Protocol::Modbus && fault.kind == FaultKind::ResponseCode)
        return "code:HH is a fault of the standard protocol; use exception:HH with modbus";
    if (protocol == Protocol::Std && fault.kind == FaultKind::Exception)
        return "exception:HH is a fault of Modbus RTU; use code:HH with std";
    return {};
}

std::optional<InstrumentSetup> ParseInstrumentSetup(std::string_view text, std::string& error) {
    // Six fields, then the fault, which may hold colons of its own.
    std::array<std::string_view, 6> fields;
    std::string_view rest = text;
    // For "std:3:4800:E:7:1:delay:250" the loop fills six fields and leaves "delay:250" in `rest`.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto colon = rest.find(':');
        fields[i] = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (colon == std::string_view::npos && i + 1 < fields.size()) {
            error = "PROTOCOL:ADDRESS:BAUD:PARITY:DATABITS:STOPBITS[:FAULT] has six fields before the fault";
            return std::nullopt;
        }
        if (colon == std::string_view::npos)
            break;
        // A colon after the stop bits promises a fault, so "modbus:17:9600:N:8:2:" is an error,
        // not an instrument without one.
        if (i + 1 == fields.size() && rest.empty()) {
            error = "an empty fault";
            return std::nullopt;
        }
    }

    InstrumentSetup setup;
    if (fields[0] != kProtocolNames[0] && fields[0] != kProtocolNames[1]) {
        error = "the protocol is std or modbus";
        return std::nullopt;
    }
    setup.protocol = fields[0] == kProtocolNames[1] ? Protocol::Modbus : Protocol::Std;
    // The range is wide on purpose of the message: 300 is a decimal number and gets the more exact
    // complaint of AddressError.
    if (!ParseDecimal(fields[1], 0, 999999999, setup.address)) {
        error = "the address is a decimal number";
        return std::nullopt;
    }
    error = AddressError(setup.protocol, setup.address);
    if (!error.empty())
        return std::nullopt;
    LineSettings& settings = setup.settings;
    // StoreLineSettings is stricter: 14400 passes here but has no entry in its speed table.
    if (!ParseDecimal(fields[2], 1, 1000000, settings.baud)) {
        error = "the baud rate is a decimal number";
        return std::nullopt;
    }
    if (fields[3] != "N" && fields[3] != "E" && fields[3] != "O") {
        error = "the parity is N, E or O";
        return std::nullopt;
    }
    settings.parity = fields[3][0];
    if (!ParseDecimal(fields[4], 7, 8, settings.dataBits)) {
        error = "the data bits are 7 or 8";
        return std::nullopt;
    }
    if (!ParseDecimal(fields[5], 1, 2, settings.stopBits)) {
        error = "the stop bits are 1 or 2";
        return std::nullopt;
    }
    if (!rest.empty()) {
        const auto fault = ParseFault(rest);
        if (!fault) {
            error = "no such fault: " + std::string(rest);
            return std::nullopt;
        }
        setup.fault = *fault;
        error = FaultError(setup.protocol, setup.fault);
        if (!error.empty())
            return std::nullopt;
    }
    return setup;
}

// Numbers are written afresh, so "modbus:017:9600:N:8:2" and "modbus:17:9600:N:8:2" get the same
// name.
std::string InstrumentName(const InstrumentSetup& setup) {
    const LineSettings& settings = setup.settings;
    return std::string(kProtocolNames[setup.protocol == Protocol::Modbus ? 1 : 0]) + ':' +
           std::to_string(setup.address) + ':' + std::to_string(settings.baud) + ':' + settings.parity + ':' +
           std::to_string(settings.dataBits) + ':' + std::to_string(settings.stopBits);
}
