// One instrument that answers the maker's ASCII protocol: the received bytes cut into requests, answered
// over its own registers, journalled.
#pragma once

#include "sim/journal.h"
#include "sim/ramp.h"
#include "sim/register_map.h"
#include "sim/std_responder.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class CStdInstrument {
public:
    // `name` is empty for the only instrument on the line: then every request is logged and journalled.
    // On a bus it is the instrument's name, which goes into its journal entries, and a request it does not
    // answer is left to the others: neither logged nor journalled.
    CStdInstrument(int address, const RegisterMap& registers, const std::optional<RampOption>& ramp,
                   std::string name);
    CStdInstrument(const CStdInstrument&) = delete;
    CStdInstrument& operator=(const CStdInstrument&) = delete;

    // One received byte; the response once it completes a request that gets one. `drawFault` gives the
    // fault of that response; a request without a response is journalled at once.
    std::optional<OutgoingResponse> Push(std::uint8_t byte, const std::function<Fault()>& drawFault,
                                         CJournal& journal);

private:
    std::string m_strName;
    RegisterMap m_registers;
    CStdFrameAssembler m_assembler;
    CStdResponder m_responder;
    CRampedRegister m_ramp;
};
