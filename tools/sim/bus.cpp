/*
 * Builds the instruments of one simulated line and passes each received byte on to those whose
 * settings match. Standard instruments take the byte by a direct call and may hand back a response
 * at once. Modbus RTU ones get it through the socket of their relay end, and their replies are
 * collected later with ReceiveReply.
 */
#include "sim/bus.h"

#include <sys/socket.h>

bool CBus::Start(const std::vector<InstrumentSetup>& setups, const RegisterMap& registers,
                 const std::optional<RampOption>& ramp, const std::string& path, CJournal& journal,
                 std::string& error) {
    for (const InstrumentSetup& setup : setups) {
        if (setup.protocol == Protocol::Std) {
            m_std.push_back({setup, std::make_unique<CStdInstrument>(setup.address, registers, ramp,
                                                                    InstrumentName(setup))});
            continue;
        }
        m_modbus.push_back({setup, std::make_unique<CModbusServer>()});
        // The server is stored before it starts, so after a failure the lists still hold it and
        // the instruments before it.
        if (!m_modbus.back().server->Start(setup.address, registers, ramp, setup.settings, path,
                                           InstrumentName(setup), journal, error))
            return false;
    }
    return true;
}

void CBus::Push(std::uint8_t byte, const std::optional<LineSettings>& line, bool holdsFormat,
                CJournal& journal, std::vector<OutgoingResponse>& responses) {
    if (!line)
        return;
    for (StdMember& member : m_std) {
        if (!SettingsMatch(member.setup.settings, *line, holdsFormat))
            continue;
        const Fault fault = member.setup.fault;
        if (auto response = member.instrument->Push(
                byte, [fault] { return fault; }, journal))
            responses.push_back(std::move(*response));
    }
    for (ModbusMember& member : m_modbus) {
        // MSG_NOSIGNAL turns a closed far end into an error return; without it a SIGPIPE could end
        // the process.
        if (SettingsMatch(member.setup.settings, *line, holdsFormat))
            send(member.server->RelayEnd(), &byte, 1, MSG_NOSIGNAL);
    }
}

// The index must be below ModbusCount; nothing here checks it.
std::optional<OutgoingResponse> CBus::ReceiveReply(std::size_t index) {
    const Fault fault = m_modbus[index].setup.fault;
    return m_modbus[index].server->ReceiveReply([fault] { return fault; });
}
