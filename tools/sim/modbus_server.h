// libmodbus's side of a local socket pair: one Modbus RTU instrument, answering one request at a time from
// its register mapping in a thread of its own. The main loop relays the line's bytes to the relay end and
// takes the replies from there.
#pragma once

#include "sim/journal.h"
#include "sim/line.h"
#include "sim/ramp.h"
#include "sim/register_map.h"

#include <modbus/modbus.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class CModbusServer {
public:
    CModbusServer() = default;
    CModbusServer(const CModbusServer&) = delete;
    CModbusServer& operator=(const CModbusServer&) = delete;
    ~CModbusServer();

    // `path` only names libmodbus's context. `name` is empty for the only instrument on the line; on a bus
    // it goes into the journal entries and notes of this instrument.
    bool Start(int address, const RegisterMap& registers, const std::optional<RampOption>& ramp,
               const LineSettings& settings, const std::string& path, std::string name, CJournal& journal,
               std::string& error);

    int RelayEnd() const { return m_relayEnd.Get(); }

    // The reply waiting at the relay end with the journal entry of its request, the fault from `drawFault`
    // put into it; nothing when no reply could be taken.
    std::optional<OutgoingResponse> ReceiveReply(const std::function<Fault()>& drawFault);

private:
    modbus_t* NewContext();
    void Serve();
    // The journal entry of the oldest request still waiting for its reply; libmodbus answers them in
    // order, one reply each.
    JournalEntry TakeAnsweredRequest();

    CUniqueFd m_serverEnd;
    CUniqueFd m_relayEnd;
    int m_nAddress = 1;
    LineSettings m_settings;
    std::string m_strPath;
    std::string m_strName;
    modbus_t* m_ctx = nullptr;
    modbus_mapping_t* m_mapping = nullptr;
    std::atomic<bool> m_bStopping{false};
    CJournal* m_pJournal = nullptr;
    std::optional<CRampedRegister> m_ramp;
    std::mutex m_requestsLock;
    std::deque<JournalEntry> m_requests;
    std::thread m_thread;
};
