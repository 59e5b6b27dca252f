/*
 * Feeds received bytes to the frame assembler and, once a request is whole, has the responder
 * answer it over registers this object owns. The responder keeps a reference to those registers,
 * so they must be constructed first. A request without a response is journalled here or, on a bus,
 * dropped; otherwise the filled entry travels back with the response, unrecorded.
 */
#include "sim/std_instrument.h"

#include "sim/log.h"

CStdInstrument::CStdInstrument(int address, const RegisterMap& registers,
                               const std::optional<RampOption>& ramp, std::string name)
    : m_strName(std::move(name)), m_registers(registers), m_responder(address, m_registers, Fault{}),
      m_ramp(ramp, m_registers) {}

std::optional<OutgoingResponse>
CStdInstrument::Push(std::uint8_t byte, const std::function<Fault()>& drawFault, CJournal& journal) {
    const auto request = m_assembler.Push(byte);
    if (!request)
        return std::nullopt;
    const long long rxMicros = SteadyMicros();
    const bool onBus = !m_strName.empty();
    const Fault fault = drawFault();
    m_responder.SetFault(fault);
    m_ramp.Advance(m_registers);
    auto response = m_responder.Respond(*request);
    // Runs again because the request may have just written a register.
    m_ramp.Advance(m_registers);
    if (onBus && !response)
        return std::nullopt;

    LogBytes("rx", request->data(), request->size());
    JournalEntry entry;
    entry.seq = journal.NextSeq();
    entry.instrument = m_strName;
    entry.rxMicros = rxMicros;
    entry.request = *request;
    entry.note = m_responder.LastNote();
    entry.values = m_responder.LastValues();
    if (!entry.note.empty())
        LogNote(entry.note);
    if (!response) {
        journal.Record(entry);
        return std::nullopt;
    }
    entry.fault = FaultName(fault);
    return OutgoingResponse{std::move(*response), std::move(entry), fault};
}
