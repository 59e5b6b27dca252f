// Several instruments on one line. Each hears the line only while the tool's end of it has exactly the
// instrument's settings, as a UART at other settings would receive nothing but garbage, and each answers
// only requests for its own address in its own protocol.
#pragma once

#include "sim/instrument_setup.h"
#include "sim/journal.h"
#include "sim/modbus_server.h"
#include "sim/ramp.h"
#include "sim/register_map.h"
#include "sim/std_instrument.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CBus {
public:
    CBus() = default;
    CBus(const CBus&) = delete;
    CBus& operator=(const CBus&) = delete;

    // Every instrument starts with the same registers and ramp. `path` names the line in libmodbus's
    // contexts.
    bool Start(const std::vector<InstrumentSetup>& setups, const RegisterMap& registers,
               const std::optional<RampOption>& ramp, const std::string& path, CJournal& journal,
               std::string& error);

    // One byte received while the tool's end of the line reads back as `line` (nothing: settings no
    // instrument can have). It reaches the instruments whose settings match (SettingsMatch); a standard
    // instrument's response comes back at once, a Modbus RTU instrument's later from its relay end.
    void Push(std::uint8_t byte, const std::optional<LineSettings>& line, bool holdsFormat, CJournal& journal,
              std::vector<OutgoingResponse>& responses);

    // The relay ends of the Modbus RTU instruments, one per entry of ModbusCount.
    std::size_t ModbusCount() const { return m_modbus.size(); }
    int RelayEnd(std::size_t index) const { return m_modbus[index].server->RelayEnd(); }
    // The reply waiting at the relay end of Modbus RTU instrument `index`, its fault put in.
    std::optional<OutgoingResponse> ReceiveReply(std::size_t index);

private:
    struct StdMember {
        InstrumentSetup setup;
        std::unique_ptr<CStdInstrument> instrument;
    };
    struct ModbusMember {
        InstrumentSetup setup;
        std::unique_ptr<CModbusServer> server;
    };
    std::vector<StdMember> m_std;
    std::vector<ModbusMember> m_modbus;
};
