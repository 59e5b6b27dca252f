// One instrument of a simulated bus as --instrument gives it: its protocol, address, line settings and
// the fault put into its responses.
#pragma once

#include "sim/fault.h"
#include "sim/line_settings.h"

#include <optional>
#include <string>
#include <string_view>

enum class Protocol { Std, Modbus };

struct InstrumentSetup {
    Protocol protocol = Protocol::Std;
    int address = 1;
    LineSettings settings;
    Fault fault;
};

// A decimal number of at most nine digits within [min, max]; false for any other text.
bool ParseDecimal(std::string_view text, int min, int max, int& value);

// Why the address cannot be one of the protocol's (a Modbus RTU address is 1 to 247, a standard one 0 to
// 255); empty when it can.
std::string AddressError(Protocol protocol, int address);

// Why the fault belongs to the other protocol (code:HH to the standard one, exception:HH to Modbus RTU);
// empty when the protocol can have it.
std::string FaultError(Protocol protocol, const Fault& fault);

// "PROTOCOL:ADDRESS:BAUD:PARITY:DATABITS:STOPBITS[:FAULT]", for example "modbus:17:9600:N:8:2" or
// "std:3:4800:E:7:1:delay:250": PROTOCOL std or modbus, PARITY N, E or O, DATABITS 7 or 8, STOPBITS 1 or 2,
// FAULT as --fault takes it. Nothing, and `error` says why, for any other text.
std::optional<InstrumentSetup> ParseInstrumentSetup(std::string_view text, std::string& error);

// The instrument without its fault, as ParseInstrumentSetup reads it ("modbus:17:9600:N:8:2"): two
// instruments with the same name could not be told apart on one line.
std::string InstrumentName(const InstrumentSetup& setup);
