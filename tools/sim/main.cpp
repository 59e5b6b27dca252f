// kestravon_sim: a stand-in for a KESTRAVON controller on a serial line, for trying and testing the tool
// without hardware. It answers the maker's ASCII protocol itself and Modbus RTU through libmodbus.
//
// How the Modbus RTU side reaches the line: libmodbus opens a device by path and cannot take the master
// of a pseudo-terminal pair, while the tool must be given the other end's path. So libmodbus gets one
// end of a local SOCK_SEQPACKET socket pair instead (modbus_set_socket), and the main loop relays bytes
// between that pair and the pseudo-terminal master: each received byte goes over as its own packet, so
// libmodbus's reads of a few bytes at a time never cut a packet short, and each reply comes back as one
// packet, which keeps its boundaries. The relay is where the faults are put into a reply and where a
// delayed reply waits.

#include "sim/fault.h"
#include "sim/journal.h"
#include "sim/line.h"
#include "sim/record_reader.h"
#include "sim/ramp.h"
#include "sim/register_map.h"
#include "sim/std_responder.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

enum class Protocol { Std, Modbus };

struct Options {
    Protocol protocol = Protocol::Std;
    bool protocolGiven = false;
    std::string replay; // a record whose responses answer its requests
    int address = 1;
    std::string device;
    std::optional<int> baud;
    std::optional<char> parity;
    std::optional<int> dataBits;
    std::optional<int> stopBits;
    Fault fault;
    std::vector<Fault> faultMix; // --faults: one of these drawn for each response
    int faultPercent = 100;
    unsigned seed = 1;
    std::string journal;
    int exitAfterSeconds = 0; // 0: until SIGTERM or SIGINT
    RegisterMap registers = DefaultRegisters();
    std::optional<RampOption> ramp;
};

constexpr const char* kUsage = R"(usage: kestravon_sim [options]
Answers as a KESTRAVON controller on a new pseudo-terminal and prints the line
KESTRAVON_SIM_PORT=<path> with the device the tool should open.

  --protocol std|modbus      the maker's ASCII protocol (default) or Modbus RTU
  --address N                instrument address (default 1)
  --reg AAAA=V               preset register AAAA (hex) to V (decimal, -N, or 0xHHHH); repeatable
  --device PATH              serve this serial device instead of a new pseudo-terminal
  --baud N                   default 9600
  --parity N|E|O             default E for std, N for modbus
  --data-bits 7|8            default 7 for std, 8 for modbus
  --stop-bits 1|2            default 1
  --fault F                  other-address | code:HH | exception:HH | bad-check |
                             truncate:N | delay:MS | extra:N
  --faults F,F,...           instead of --fault: each response gets one of these, drawn at random
  --fault-rate P             the chance in percent that a response gets a fault (default 100)
  --seed N                   seed of the random draws (default 1)
  --journal PATH             write one JSON line per request received: the request, the fault, the
                             response and when it left, the registers a read returned
  --exit-after-seconds N     stop after N seconds (default: run until SIGTERM or SIGINT)
  --replay RECORD            answer each request of a session record (the tool's records
                             folder, or a test plan's exchanges.jsonl) with the response the
                             record holds for it; the protocol is the record's unless given
  --ramp AAAA:BBBB[,S]       register AAAA follows the set point in register BBBB as a controlled
                             value does (rise, overshoot, settling within S seconds, default 20)

Guide: docs/simulator.md in the source of kestravon-tester.
)";

constexpr std::string_view kOptionNames[] = {
    "--protocol",  "--address", "--reg",    "--device",     "--baud", "--parity",  "--data-bits",
    "--stop-bits", "--fault",   "--faults", "--fault-rate", "--seed", "--journal", "--exit-after-seconds",
    "--replay",    "--ramp"};

bool ParseInt(std::string_view text, int min, int max, int& value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    value = std::atoi(std::string(text).c_str());
    return value >= min && value <= max;
}

// Options take their value as the next argument or after '='. An error names the option and exits 2.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        if (name == "--help" || name == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (const auto equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        } else if (std::find(std::begin(kOptionNames), std::end(kOptionNames), name) ==
                   std::end(kOptionNames)) {
            error = "unknown option " + name;
            return false;
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            error = name + " needs a value";
            return false;
        }

        int number = 0;
        bool ok = true;
        if (name == "--protocol") {
            ok = value == "std" || value == "modbus";
            options.protocol = value == "modbus" ? Protocol::Modbus : Protocol::Std;
            options.protocolGiven = true;
        } else if (name == "--address") {
            ok = ParseInt(value, 0, 255, options.address);
        } else if (name == "--reg") {
            ok = ApplyRegisterPreset(value, options.registers);
        } else if (name == "--device") {
            ok = !value.empty();
            options.device = value;
        } else if (name == "--baud") {
            ok = ParseInt(value, 1, 1000000, number);
            options.baud = number;
        } else if (name == "--parity") {
            ok = value == "N" || value == "E" || value == "O";
            options.parity = ok ? value[0] : 'N';
        } else if (name == "--data-bits") {
            ok = ParseInt(value, 7, 8, number);
            options.dataBits = number;
        } else if (name == "--stop-bits") {
            ok = ParseInt(value, 1, 2, number);
            options.stopBits = number;
        } else if (name == "--fault") {
            const auto fault = ParseFault(value);
            ok = fault.has_value();
            options.fault = fault.value_or(Fault{});
        } else if (name == "--faults") {
            const auto faults = ParseFaultList(value);
            ok = faults.has_value();
            options.faultMix = faults.value_or(std::vector<Fault>{});
        } else if (name == "--fault-rate") {
            ok = ParseInt(value, 0, 100, options.faultPercent);
        } else if (name == "--seed") {
            ok = ParseInt(value, 0, 999999999, number);
            options.seed = static_cast<unsigned>(number);
        } else if (name == "--journal") {
            ok = !value.empty();
            options.journal = value;
        } else if (name == "--replay") {
            ok = !value.empty();
            options.replay = value;
        } else if (name == "--exit-after-seconds") {
            ok = ParseInt(value, 1, 86400, options.exitAfterSeconds);
        } else if (name == "--ramp") {
            options.ramp = ParseRamp(value);
            ok = options.ramp.has_value();
        } else {
            error = "unknown option " + name;
            return false;
        }
        if (!ok) {
            error = "bad value for " + name + ": " + value;
            return false;
        }
    }

    const bool modbus = options.protocol == Protocol::Modbus;
    if (modbus && (options.address < 1 || options.address > 247)) {
        error = "a Modbus RTU address is 1 to 247";
        return false;
    }
    if (options.fault.kind != FaultKind::None && !options.faultMix.empty()) {
        error = "--fault and --faults exclude each other";
        return false;
    }
    if (!options.replay.empty() && (options.fault.kind != FaultKind::None || !options.faultMix.empty())) {
        error = "--replay gives the recorded responses, faults included; it takes no --fault or --faults";
        return false;
    }
    if (options.ramp) {
        options.registers.try_emplace(options.ramp->valueAddress, 0);
        options.registers.try_emplace(options.ramp->setPointAddress, 0);
    }
    if (options.faultMix.empty() && options.fault.kind != FaultKind::None)
        options.faultMix.push_back(options.fault);
    for (const Fault& fault : options.faultMix) {
        if (modbus && fault.kind == FaultKind::ResponseCode) {
            error = "code:HH is a fault of the standard protocol; use exception:HH with modbus";
            return false;
        }
        if (!modbus && fault.kind == FaultKind::Exception) {
            error = "exception:HH is a fault of Modbus RTU; use code:HH with std";
            return false;
        }
    }
    return true;
}

LineSettings ChosenLineSettings(const Options& options) {
    const bool modbus = options.protocol == Protocol::Modbus;
    LineSettings settings;
    settings.baud = options.baud.value_or(9600);
    settings.parity = options.parity.value_or(modbus ? 'N' : 'E');
    settings.dataBits = options.dataBits.value_or(modbus ? 8 : 7);
    settings.stopBits = options.stopBits.value_or(1);
    return settings;
}

void LogBytes(const char* direction, const std::uint8_t* bytes, std::size_t size) {
    std::string line = direction;
    line += ":";
    char pair[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, " %02x", bytes[i]);
        line += pair;
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

void LogNote(const std::string& note) {
    std::fputs(("  " + note + "\n").c_str(), stderr);
}

// The line is non-blocking; a reader that stops reading gets what fits within a second, then the rest
// is dropped rather than stalling the simulator.
void WriteToLine(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        pollfd out{fd, POLLOUT, 0};
        if (n < 0 && errno == EAGAIN && ::poll(&out, 1, 1000) > 0)
            continue;
        LogNote("tx: " + std::to_string(bytes.size() - done) + " bytes dropped, the line takes no more");
        return;
    }
}

// libmodbus's side of the socket pair: answers one request at a time from the register mapping.
class CModbusServer {
public:
    bool Start(const Options& options, const LineSettings& settings, const std::string& path,
               CJournal& journal, std::string& error) {
        m_pJournal = &journal;
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            error = std::string("socketpair: ") + std::strerror(errno);
            return false;
        }
        m_serverEnd = CUniqueFd(pair[0]);
        m_relayEnd = CUniqueFd(pair[1]);
        m_nAddress = options.address;
        m_settings = settings;
        m_strPath = path;

        const int registerCount = options.registers.empty() ? 1 : options.registers.rbegin()->first + 1;
        m_mapping = modbus_mapping_new_start_address(0, 0, 0, 0, 0, registerCount, 0, 0);
        m_ctx = NewContext();
        if (m_ctx == nullptr || m_mapping == nullptr) {
            error = std::string("libmodbus: ") + modbus_strerror(errno);
            return false;
        }
        for (const auto& [address, value] : options.registers)
            m_mapping->tab_registers[address] = value;
        m_ramp.emplace(options.ramp, m_mapping->tab_registers);
        m_thread = std::thread(&CModbusServer::Serve, this);
        return true;
    }

    int RelayEnd() const { return m_relayEnd.Get(); }

    // The journal entry of the oldest request still waiting for its reply; libmodbus answers them in
    // order, one reply each.
    JournalEntry TakeAnsweredRequest() {
        std::lock_guard guard(m_requestsLock);
        if (m_requests.empty()) {
            JournalEntry entry;
            entry.seq = m_pJournal->NextSeq();
            entry.note = "a reply without a request";
            return entry;
        }
        JournalEntry entry = std::move(m_requests.front());
        m_requests.pop_front();
        return entry;
    }

    ~CModbusServer() {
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

private:
    modbus_t* NewContext() {
        // The path only names the context; it is never opened, since the socket is set directly.
        modbus_t* ctx = modbus_new_rtu(m_strPath.c_str(), m_settings.baud, m_settings.parity,
                                       m_settings.dataBits, m_settings.stopBits);
        if (ctx != nullptr &&
            (modbus_set_slave(ctx, m_nAddress) != 0 || modbus_set_socket(ctx, m_serverEnd.Get()) != 0)) {
            modbus_free(ctx);
            return nullptr;
        }
        return ctx;
    }

    void Serve() {
        std::uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
        for (;;) {
            const int rc = modbus_receive(m_ctx, request);
            if (rc > 0) {
                LogBytes("rx", request, static_cast<std::size_t>(rc));
                JournalEntry entry;
                entry.seq = m_pJournal->NextSeq();
                entry.rxMicros = SteadyMicros();
                entry.request.assign(request, request + rc);
                {
                    std::lock_guard guard(m_requestsLock);
                    m_requests.push_back(entry);
                }
                // Before the reply for a read, after it for a write of the set point.
                m_ramp->Advance(m_mapping->tab_registers);
                const int replied = modbus_reply(m_ctx, request, rc, m_mapping);
                m_ramp->Advance(m_mapping->tab_registers);
                if (replied < 0) {
                    entry.note = std::string("no answer: ") + modbus_strerror(errno);
                    LogNote(entry.note);
                    {
                        std::lock_guard guard(m_requestsLock);
                        m_requests.pop_back();
                    }
                    m_pJournal->Record(entry);
                }
            } else if (rc == 0) {
                LogNote("rx: a request for another address, no answer");
                // After a request to another controller libmodbus takes the next message for that
                // controller's reply and skips it. No other controller shares this line, so the next
                // message is the tool's next request: a fresh context forgets the skip.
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

    CUniqueFd m_serverEnd;
    CUniqueFd m_relayEnd;
    int m_nAddress = 1;
    LineSettings m_settings;
    std::string m_strPath;
    modbus_t* m_ctx = nullptr;
    modbus_mapping_t* m_mapping = nullptr;
    std::atomic<bool> m_bStopping{false};
    CJournal* m_pJournal = nullptr;
    std::optional<CRampedRegister> m_ramp;
    std::mutex m_requestsLock;
    std::deque<JournalEntry> m_requests;
    std::thread m_thread;
};

struct PendingResponse {
    Clock::time_point due;
    Bytes bytes;
    JournalEntry entry;
};

std::chrono::milliseconds DelayOf(const Fault& fault) {
    return std::chrono::milliseconds(fault.kind == FaultKind::Delay ? fault.value : 0);
}

// The values of a function 03 reply as libmodbus built it: byte count, then one pair per register.
std::vector<std::uint16_t> ModbusReadValues(const Bytes& reply) {
    std::vector<std::uint16_t> values;
    if (reply.size() < 5 || reply[1] != 0x03 || reply.size() < 5u + reply[2])
        return values;
    for (std::size_t i = 0; i + 1 < reply[2]; i += 2)
        values.push_back(static_cast<std::uint16_t>(reply[3 + i] << 8 | reply[4 + i]));
    return values;
}

int RunUntilStopped(const Options& options, const SimLine& line, int signalFd, CModbusServer* modbus,
                    CJournal& journal, const ReplayRecord* replay) {
    std::optional<CReplayResponder> replayer;
    if (replay != nullptr)
        replayer.emplace(*replay);
    CStdFrameAssembler assembler;
    RegisterMap registers = options.registers;
    CStdResponder responder(options.address, registers, Fault{});
    CRampedRegister ramp(options.ramp, registers);
    CFaultPicker faults(options.faultMix, options.faultPercent, options.seed);
    // Responses leave in the order of their requests: one held back by a delay holds back those after it,
    // as a controller that answers one request at a time does.
    std::deque<PendingResponse> pending;
    const std::optional<Clock::time_point> exitAt =
        options.exitAfterSeconds > 0
            ? std::optional(Clock::now() + std::chrono::seconds(options.exitAfterSeconds))
            : std::nullopt;

    for (;;) {
        std::optional<Clock::time_point> wakeAt = exitAt;
        if (!pending.empty() && (!wakeAt || pending.front().due < *wakeAt))
            wakeAt = pending.front().due;
        int timeoutMs = -1;
        if (wakeAt) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - Clock::now()).count();
            timeoutMs = static_cast<int>(std::max<long long>(0, left));
        }

        pollfd fds[3] = {{line.fd.Get(), POLLIN, 0}, {signalFd, POLLIN, 0}, {-1, POLLIN, 0}};
        if (modbus != nullptr)
            fds[2].fd = modbus->RelayEnd();
        if (::poll(fds, 3, timeoutMs) < 0 && errno != EINTR) {
            std::perror("poll");
            return 1;
        }
        if (fds[1].revents & POLLIN)
            return 0;
        const auto now = Clock::now();
        if (exitAt && now >= *exitAt)
            return 0;

        if (fds[0].revents & POLLIN) {
            std::uint8_t buffer[256];
            const ssize_t n = ::read(line.fd.Get(), buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i) {
                if (replayer) {
                    auto answer = replayer->Push(buffer[i]);
                    if (!answer)
                        continue;
                    LogBytes("rx", answer->request.data(), answer->request.size());
                    JournalEntry entry;
                    entry.seq = journal.NextSeq();
                    entry.rxMicros = SteadyMicros();
                    entry.request = std::move(answer->request);
                    entry.note = "replayed";
                    if (answer->response.empty())
                        journal.Record(entry);
                    else
                        pending.push_back({now, std::move(answer->response), std::move(entry)});
                    continue;
                }
                if (modbus != nullptr) {
                    send(modbus->RelayEnd(), &buffer[i], 1, MSG_NOSIGNAL);
                    continue;
                }
                const auto request = assembler.Push(buffer[i]);
                if (!request)
                    continue;
                LogBytes("rx", request->data(), request->size());
                JournalEntry entry;
                entry.seq = journal.NextSeq();
                entry.rxMicros = SteadyMicros();
                entry.request = *request;
                const Fault fault = faults.Next();
                responder.SetFault(fault);
                ramp.Advance(registers);
                auto response = responder.Respond(*request);
                ramp.Advance(registers);
                entry.note = responder.LastNote();
                entry.values = responder.LastValues();
                if (!responder.LastNote().empty())
                    LogNote(responder.LastNote());
                if (response) {
                    entry.fault = FaultName(fault);
                    pending.push_back({now + DelayOf(fault), std::move(*response), std::move(entry)});
                } else {
                    journal.Record(entry);
                }
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            std::fputs("kestravon_sim: the line has gone\n", stderr);
            return 1;
        }

        if (fds[2].revents & POLLIN) {
            Bytes reply(MODBUS_RTU_MAX_ADU_LENGTH);
            const ssize_t n = recv(modbus->RelayEnd(), reply.data(), reply.size(), 0);
            if (n > 0) {
                reply.resize(static_cast<std::size_t>(n));
                JournalEntry entry = modbus->TakeAnsweredRequest();
                entry.values = ModbusReadValues(reply);
                const Fault fault = faults.Next();
                entry.fault = FaultName(fault);
                ApplyModbusFault(fault, reply);
                pending.push_back({now + DelayOf(fault), std::move(reply), std::move(entry)});
            }
        }

        while (!pending.empty() && pending.front().due <= Clock::now()) {
            PendingResponse& response = pending.front();
            LogBytes("tx", response.bytes.data(), response.bytes.size());
            response.entry.txMicros = SteadyMicros();
            WriteToLine(line.fd.Get(), response.bytes);
            response.entry.response = std::move(response.bytes);
            journal.Record(response.entry);
            pending.pop_front();
        }
    }
}

const char* FaultText(const Options& options) {
    if (options.faultMix.size() > 1 || options.faultPercent < 100)
        return "mix";
    const Fault fault = options.faultMix.empty() ? Fault{} : options.faultMix.front();
    switch (fault.kind) {
    case FaultKind::None:
        return "none";
    case FaultKind::OtherAddress:
        return "other address";
    case FaultKind::ResponseCode:
        return "response code";
    case FaultKind::Exception:
        return "exception";
    case FaultKind::BadCheck:
        return "bad check";
    case FaultKind::Truncate:
        return "truncate";
    case FaultKind::Delay:
        return "delay";
    case FaultKind::Extra:
        return "extra bytes";
    }
    return "";
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "kestravon_sim: %s\n\n%s", error.c_str(), kUsage);
        return 2;
    }
    std::optional<ReplayRecord> replay;
    if (!options.replay.empty()) {
        replay = ReadReplayRecordFile(options.replay, error);
        if (!replay) {
            std::fprintf(stderr, "kestravon_sim: record %s: %s\n", options.replay.c_str(), error.c_str());
            return 2;
        }
        if (!options.protocolGiven)
            options.protocol = replay->protocol == "modbus-rtu" ? Protocol::Modbus : Protocol::Std;
    }
    const LineSettings settings = ChosenLineSettings(options);

    // Blocked before any thread starts, so that every thread inherits the mask and the signals arrive
    // only through the signal descriptor that the main loop polls.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const CUniqueFd signalFd(signalfd(-1, &stopSignals, SFD_CLOEXEC));
    if (signalFd.Get() < 0) {
        std::perror("kestravon_sim: signalfd");
        return 1;
    }

    SimLine line;
    const bool opened = options.device.empty() ? OpenPtyLine(settings, line, error)
                                               : OpenDeviceLine(options.device, settings, line, error);
    if (!opened) {
        std::fprintf(stderr, "kestravon_sim: %s\n", error.c_str());
        return 1;
    }

    CJournal journal;
    if (!options.journal.empty() && !journal.Open(options.journal, error)) {
        std::fprintf(stderr, "kestravon_sim: %s\n", error.c_str());
        return 1;
    }

    std::optional<CModbusServer> modbus;
    if (options.protocol == Protocol::Modbus && !replay) {
        modbus.emplace();
        if (!modbus->Start(options, settings, options.device.empty() ? line.peerPath : options.device,
                           journal, error)) {
            std::fprintf(stderr, "kestravon_sim: %s\n", error.c_str());
            return 1;
        }
    }

    if (options.device.empty())
        std::printf("KESTRAVON_SIM_PORT=%s\n", line.peerPath.c_str());
    else
        std::printf("KESTRAVON_SIM_DEVICE=%s\n", options.device.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "kestravon_sim: %s%s at address %d, %d %c %d %d, fault %s\n",
                 options.protocol == Protocol::Modbus ? "Modbus RTU" : "standard protocol",
                 replay ? " replaying a record" : "", options.address, settings.baud, settings.parity,
                 settings.dataBits, settings.stopBits, FaultText(options));

    return RunUntilStopped(options, line, signalFd.Get(), modbus ? &*modbus : nullptr, journal,
                           replay ? &*replay : nullptr);
}
