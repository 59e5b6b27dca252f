#include "sim/modbus_server.h"

#include "sim/log.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace {

// The values of a function 03 reply as libmodbus built it: byte count, then one pair per register.
std::vector<std::uint16_t> ModbusReadValues(const Bytes& reply) {
    std::vector<std::uint16_t> values;
    if (reply.size() < 5 || reply[1] != 0x03 || reply.size() < 5u + reply[2])
        return values;
    for (std::size_t i = 0; i + 1 < reply[2]; i += 2)
        values.push_back(static_cast<std::uint16_t>(reply[3 + i] << 8 | reply[4 + i]));
    return values;
}

} // namespace

bool CModbusServer::Start(int address, const RegisterMap& registers, const std::optional<RampOption>& ramp,
                          const LineSettings& settings, const std::string& path, std::string name,
                          CJournal& journal, std::string& error) {
    m_pJournal = &journal;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        error = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    m_serverEnd = CUniqueFd(pair[0]);
    m_relayEnd = CUniqueFd(pair[1]);
    m_nAddress = address;
    m_settings = settings;
    m_strPath = path;
    m_strName = std::move(name);

    const int registerCount = registers.empty() ? 1 : registers.rbegin()->first + 1;
    m_mapping = modbus_mapping_new_start_address(0, 0, 0, 0, 0, registerCount, 0, 0);
    m_ctx = NewContext();
    if (m_ctx == nullptr || m_mapping == nullptr) {
        error = std::string("libmodbus: ") + modbus_strerror(errno);
        return false;
    }
    for (const auto& [registerAddress, value] : registers)
        m_mapping->tab_registers[registerAddress] = value;
    m_ramp.emplace(ramp, m_mapping->tab_registers);
    m_thread = std::thread(&CModbusServer::Serve, this);
    return true;
}

std::optional<OutgoingResponse> CModbusServer::ReceiveReply(const std::function<Fault()>& drawFault) {
    Bytes reply(MODBUS_RTU_MAX_ADU_LENGTH);
    const ssize_t n = recv(m_relayEnd.Get(), reply.data(), reply.size(), 0);
    if (n <= 0)
        return std::nullopt;
    reply.resize(static_cast<std::size_t>(n));
    JournalEntry entry = TakeAnsweredRequest();
    entry.values = ModbusReadValues(reply);
    const Fault fault = drawFault();
    entry.fault = FaultName(fault);
    ApplyModbusFault(fault, reply);
    return OutgoingResponse{std::move(reply), std::move(entry), fault};
}

JournalEntry CModbusServer::TakeAnsweredRequest() {
    std::lock_guard guard(m_requestsLock);
    if (m_requests.empty()) {
        JournalEntry entry;
        entry.seq = m_pJournal->NextSeq();
        entry.instrument = m_strName;
        entry.note = "a reply without a request";
        return entry;
    }
    JournalEntry entry = std::move(m_requests.front());
    m_requests.pop_front();
    return entry;
}

CModbusServer::~CModbusServer() {
    m_bStopping = true;
    if (m_relayEnd.Get() >= 0)
        shutdown(m_relayEnd.Get(), SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    if (m_mapping != nullptr)
        modbus_mapping_free(m_mapping);
    // Not modbus_close: it would close the socket, which m_serverEnd owns.
    if (m_ctx != nullptr)
        modbus_free(m_ctx);
}

modbus_t* CModbusServer::NewContext() {
    // The path only names the context; it is never opened, since the socket is set directly.
    modbus_t* ctx = modbus_new_rtu(m_strPath.c_str(), m_settings.baud, m_settings.parity, m_settings.dataBits,
                                   m_settings.stopBits);
    // A frame ends with a silence, as a controller's receiver ends it after 3.5 characters: bytes that are no
    // request of ours (the other protocol's frames on a shared line, noise) are given up after a short quiet
    // time rather than libmodbus's half second, so that the next request is heard whole. The quiet time is
    // longer than 3.5 characters to allow for the relay's own delays.
    constexpr std::uint32_t kFrameSilenceUs = 20000;
    if (ctx != nullptr &&
        (modbus_set_slave(ctx, m_nAddress) != 0 || modbus_set_socket(ctx, m_serverEnd.Get()) != 0 ||
         modbus_set_byte_timeout(ctx, 0, kFrameSilenceUs) != 0)) {
        modbus_free(ctx);
        return nullptr;
    }
    return ctx;
}

namespace {

// A write (06 or 10) that reaches a read-only register, which the instrument refuses with exception 02.
bool WritesReadOnly(const std::uint8_t* request, int length) {
    if (length < 6 || (request[1] != 0x06 && request[1] != 0x10))
        return false;
    const unsigned first = (request[2] << 8) | request[3];
    const unsigned count = request[1] == 0x06 ? 1 : (request[4] << 8) | request[5];
    for (unsigned k = 0; k < count && first + k <= 0xFFFF; ++k)
        if (IsReadOnlyRegister(static_cast<std::uint16_t>(first + k)))
            return true;
    return false;
}

} // namespace

void CModbusServer::Serve() {
    std::uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        const int rc = modbus_receive(m_ctx, request);
        if (rc > 0) {
            LogBytes("rx", request, static_cast<std::size_t>(rc));
            JournalEntry entry;
            entry.seq = m_pJournal->NextSeq();
            entry.instrument = m_strName;
            entry.rxMicros = SteadyMicros();
            entry.request.assign(request, request + rc);
            {
                std::lock_guard guard(m_requestsLock);
                m_requests.push_back(entry);
            }
            // Before the reply for a read, after it for a write of the set point.
            m_ramp->Advance(m_mapping->tab_registers);
            const int replied = WritesReadOnly(request, rc)
                                    ? modbus_reply_exception(m_ctx, request, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS)
                                    : modbus_reply(m_ctx, request, rc, m_mapping);
            m_ramp->Advance(m_mapping->tab_registers);
            // A broadcast (address 0) gets no reply: its entry must not wait for the next request's.
            if (replied <= 0) {
                entry.note = replied == 0 ? std::string("no answer: a broadcast")
                                          : std::string("no answer: ") + modbus_strerror(errno);
                LogNote(entry.note);
                {
                    std::lock_guard guard(m_requestsLock);
                    m_requests.pop_back();
                }
                m_pJournal->Record(entry);
            }
        } else if (rc == 0) {
            // On a bus the request is another instrument's business.
            if (m_strName.empty())
                LogNote("rx: a request for another address, no answer");
            // After a request to another controller libmodbus takes the next message for that
            // controller's reply and skips it. Another instrument's reply goes to the tool only, never
            // through this server, so the next message is the tool's next request: a fresh context forgets
            // the skip.
            if (modbus_t* fresh = NewContext()) {
                modbus_free(m_ctx);
                m_ctx = fresh;
            }
        } else {
            if (m_bStopping || errno == ECONNRESET)
                return;
            LogNote(std::string("rx rejected: ") + modbus_strerror(errno));
        }
    }
}
