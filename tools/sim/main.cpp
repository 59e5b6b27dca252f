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
//
// With --instrument the line is a bus of several instruments (sim/bus.h): each hears the line only while
// the tool's end of it has exactly that instrument's settings.

#include "sim/bus.h"
#include "sim/fault.h"
#include "sim/instrument_setup.h"
#include "sim/journal.h"
#include "sim/line.h"
#include "sim/log.h"
#include "sim/modbus_server.h"
#include "sim/ramp.h"
#include "sim/record_reader.h"
#include "sim/register_map.h"
#include "sim/std_instrument.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// What the command line asks for, filled by ParseOptions; main changes only the protocol
// afterwards, when a replayed record names it. The line settings stay empty unless given, because
// their defaults depend on the protocol, which may come later on the command line or from the
// record; ChosenLineSettings fills them in.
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
    // ParseOptions puts a single --fault in here as well, so the code after it looks only at this
    // list; empty means that no fault was asked for.
    std::vector<Fault> faultMix; // --faults: one of these drawn for each response
    int faultPercent = 100;
    unsigned seed = 1;
    std::string journal;
    int exitAfterSeconds = 0; // 0: until SIGTERM or SIGINT
    RegisterMap registers = DefaultRegisters();
    std::optional<RampOption> ramp;
    std::vector<InstrumentSetup> instruments;       // --instrument: a bus of these instead of one instrument
    std::vector<std::string> oneInstrumentOptions; // those given that set the one instrument
};

// Goes to stdout for --help and to stderr after a bad option. The defaults it names are set in
// Options and ChosenLineSettings and have to be kept in step by hand.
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
  --read-only AAAA,...       refuse writes to these registers (hex): response code 09 in the
                             standard protocol, exception 02 in Modbus RTU
  --ramp AAAA:BBBB[,S]       register AAAA follows the set point in register BBBB as a controlled
                             value does (rise, overshoot, settling within S seconds, default 20)
  --instrument PROTOCOL:ADDRESS:BAUD:PARITY:DATABITS:STOPBITS[:FAULT]
                             repeatable: a bus of these instruments on the one line instead of
                             --protocol, --address, the line settings, --fault(s) and --replay; each
                             answers requests for its address in its protocol, and only while the
                             tool's end of the line has its settings (of which a pseudo-terminal
                             keeps only speed, stop bits and odd parity). For example
                             --instrument modbus:17:9600:N:8:2 --instrument std:3:4800:E:7:1:bad-check

Guide: docs/simulator.md in the source of kestravon-tester.
)";

// Lets ParseOptions refuse an unknown name before it takes the next argument as its value. A new
// option needs an entry here as well as a branch in ParseOptions: without the entry, only its '='
// form would be accepted.
constexpr std::string_view kOptionNames[] = {
    "--protocol",  "--address", "--reg",       "--device",     "--baud", "--parity",  "--data-bits",
    "--stop-bits", "--fault",   "--faults",    "--fault-rate", "--seed", "--journal", "--exit-after-seconds",
    "--replay",    "--ramp",    "--instrument", "--read-only"};

// The options that describe the one instrument, which a bus of --instrument replaces.
constexpr std::string_view kOneInstrumentOptions[] = {"--protocol", "--address",   "--baud",
                                                      "--parity",   "--data-bits", "--stop-bits",
                                                      "--fault",    "--faults",    "--replay"};

// Options take their value as the next argument or after '='. An error names the option and exits 2.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        if (name == "--help" || name == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        // Only the first '=' splits, so "--reg=0010=5" gives the name "--reg" and the value
        // "0010=5". This form skips the table of names; an unknown name is caught by the last
        // branch of the chain below.
        if (const auto equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        } else if (std::find(std::begin(kOptionNames), std::end(kOptionNames), name) ==
                   std::end(kOptionNames)) {
            error = "unknown option " + name;
            return false;
        } else if (i + 1 < argc) {
            // The next argument is the value whatever it looks like, so a negative number needs no
            // quoting, and "--journal --help" names a journal file called "--help".
            value = argv[++i];
        } else {
            error = name + " needs a value";
            return false;
        }

        if (std::find(std::begin(kOneInstrumentOptions), std::end(kOneInstrumentOptions), name) !=
            std::end(kOneInstrumentOptions))
            options.oneInstrumentOptions.push_back(name);
        // Takes the parsed number for options whose field is not a plain int. The branches below
        // may store a value before `ok` is looked at; that does no harm, because a false `ok` ends
        // the parse and main then exits without using the options.
        int number = 0;
        bool ok = true;
        if (name == "--instrument") {
            auto setup = ParseInstrumentSetup(value, error);
            if (!setup) {
                // ParseInstrumentSetup leaves its reason in `error`, which is kept at the end of
                // the message; the other options share the shorter message after the chain.
                error = "bad value for --instrument: " + value + ": " + error;
                return false;
            }
            options.instruments.push_back(*setup);
        } else if (name == "--protocol") {
            ok = value == "std" || value == "modbus";
            options.protocol = value == "modbus" ? Protocol::Modbus : Protocol::Std;
            options.protocolGiven = true;
        } else if (name == "--address") {
            // Only the widest range is checked here. AddressError applies the protocol's own
            // limits after the loop, since --protocol may follow --address.
            ok = ParseDecimal(value, 0, 255, options.address);
        } else if (name == "--reg") {
            ok = ApplyRegisterPreset(value, options.registers);
        } else if (name == "--device") {
            ok = !value.empty();
            options.device = value;
        } else if (name == "--baud") {
            ok = ParseDecimal(value, 1, 1000000, number);
            options.baud = number;
        } else if (name == "--parity") {
            ok = value == "N" || value == "E" || value == "O";
            options.parity = ok ? value[0] : 'N';
        } else if (name == "--data-bits") {
            ok = ParseDecimal(value, 7, 8, number);
            options.dataBits = number;
        } else if (name == "--stop-bits") {
            ok = ParseDecimal(value, 1, 2, number);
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
            ok = ParseDecimal(value, 0, 100, options.faultPercent);
        } else if (name == "--seed") {
            ok = ParseDecimal(value, 0, 999999999, number);
            options.seed = static_cast<unsigned>(number);
        } else if (name == "--journal") {
            ok = !value.empty();
            options.journal = value;
        } else if (name == "--replay") {
            ok = !value.empty();
            options.replay = value;
        } else if (name == "--exit-after-seconds") {
            ok = ParseDecimal(value, 1, 86400, options.exitAfterSeconds);
        } else if (name == "--read-only") {
            // Unlike the other options, the list is not kept in Options but handed over as soon as
            // it is parsed.
            const auto addresses = ParseRegisterList(value);
            ok = addresses.has_value();
            if (ok)
                SetReadOnlyRegisters(*addresses);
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

    // Conflicts between options are checked after the loop so that their order on the command line
    // does not matter. The message names only the first option in the way.
    if (!options.instruments.empty() && !options.oneInstrumentOptions.empty()) {
        error = "--instrument gives each instrument its own settings; it takes no " +
                options.oneInstrumentOptions.front();
        return false;
    }
    // `tio` is thrown away: the call only tells whether termios has a constant for the speed, so
    // that a bad one is reported as an option error before a line is opened.
    for (auto setup = options.instruments.begin(); setup != options.instruments.end(); ++setup) {
        termios tio{};
        if (!StoreLineSettings(setup->settings, tio)) {
            error = "--instrument " + InstrumentName(*setup) + ": no line speed of " +
                    std::to_string(setup->settings.baud) + " baud";
            return false;
        }
        const std::string name = InstrumentName(*setup);
        // Searches only the instruments before this one, so none is compared with itself, and a
        // pair of equals is reported at the later of the two.
        if (std::any_of(options.instruments.begin(), setup,
                        [&name](const InstrumentSetup& other) { return InstrumentName(other) == name; })) {
            error = "--instrument " + name + " is given twice";
            return false;
        }
    }
    if (options.instruments.empty()) {
        error = AddressError(options.protocol, options.address);
        if (!error.empty())
            return false;
    }
    // At this point `faultMix` holds only what --faults gave. This check and the next must stay
    // ahead of the step below that adds the single --fault to the list, or every --fault would be
    // refused as a conflict.
    if (options.fault.kind != FaultKind::None && !options.faultMix.empty()) {
        error = "--fault and --faults exclude each other";
        return false;
    }
    if (!options.replay.empty() && (options.fault.kind != FaultKind::None || !options.faultMix.empty())) {
        error = "--replay gives the recorded responses, faults included; it takes no --fault or --faults";
        return false;
    }
    if (options.ramp) {
        // try_emplace adds a register with 0 only if it is not there yet, so a set point preset
        // with --reg keeps its value, whichever of the two options came first.
        options.registers.try_emplace(options.ramp->valueAddress, 0);
        options.registers.try_emplace(options.ramp->setPointAddress, 0);
    }
    if (options.faultMix.empty() && options.fault.kind != FaultKind::None)
        options.faultMix.push_back(options.fault);
    // Runs once --fault and --faults are in one list and the whole command line is read, so that
    // one loop checks both against the protocol that was chosen.
    for (const Fault& fault : options.faultMix) {
        error = FaultError(options.protocol, fault);
        if (!error.empty())
            return false;
    }
    return true;
}

// For the one instrument only; main calls it after a replayed record has had its say on the
// protocol. Each default gives way on its own: "--protocol modbus --baud 19200" gives 19200 baud,
// no parity, 8 data bits and 1 stop bit.
LineSettings ChosenLineSettings(const Options& options) {
    const bool modbus = options.protocol == Protocol::Modbus;
    LineSettings settings;
    settings.baud = options.baud.value_or(9600);
    settings.parity = options.parity.value_or(modbus ? 'N' : 'E');
    settings.dataBits = options.dataBits.value_or(modbus ? 8 : 7);
    settings.stopBits = options.stopBits.value_or(1);
    return settings;
}

// The line is non-blocking; a reader that stops reading gets what fits within a second, then the rest
// is dropped rather than stalling the simulator.
void WriteToLine(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes. If 40 of 100 go out, `done` is 40 and the next
        // turn offers the remaining 60 from there.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Only a full line is worth waiting for. The second counts afresh for each wait, so a
        // reader that keeps taking a little gets everything, while the main loop stands still
        // meanwhile. A timeout, a failed poll or another write error falls through to the note and
        // drops the rest.
        pollfd out{fd, POLLOUT, 0};
        if (n < 0 && errno == EAGAIN && ::poll(&out, 1, 1000) > 0)
            continue;
        LogNote("tx: " + std::to_string(bytes.size() - done) + " bytes dropped, the line takes no more");
        return;
    }
}

// A response waiting for its time to leave. The response bytes and the sending time are put into
// `entry` only when it is sent, and the entry is journalled then.
struct PendingResponse {
    Clock::time_point due;
    Bytes bytes;
    JournalEntry entry;
};

// Only a delay fault holds a response back: "delay:250" gives 250 ms. The other kinds give 0,
// whatever their value holds.
std::chrono::milliseconds DelayOf(const Fault& fault) {
    return std::chrono::milliseconds(fault.kind == FaultKind::Delay ? fault.value : 0);
}

// The main loop: waits in poll, takes bytes from the line, collects replies from the relays and
// sends what is due. At most one of `modbus`, `bus` and `replay` is set; with none, the standard
// instrument made here answers. Returns 0 on a stop signal or at the time limit, 1 when poll fails
// or the line has gone. Responses still pending then are neither sent nor journalled.
int RunUntilStopped(const Options& options, const SimLine& line, int signalFd, CModbusServer* modbus,
                    CBus* bus, CJournal& journal, const ReplayRecord* replay) {
    std::optional<CReplayResponder> replayer;
    if (replay != nullptr)
        replayer.emplace(*replay);
    // Made in every mode, but it gets bytes only when there is no bus, no replay and no Modbus
    // server.
    CStdInstrument instrument(options.address, options.registers, options.ramp, {});
    CFaultPicker faults(options.faultMix, options.faultPercent, options.seed);
    // Refers to the one picker, so each call goes on in the same sequence of draws. A bus is not
    // given it, since its instruments carry their own faults.
    const auto drawFault = [&faults] { return faults.Next(); };
    // Responses leave in the order of their requests: one held back by a delay holds back those after it,
    // as a controller that answers one request at a time does.
    std::deque<PendingResponse> pending;
    const auto queue = [&pending](Clock::time_point now, OutgoingResponse&& response) {
        // The delay counts from the pass of the loop that took the response up, not from when the
        // one before it leaves.
        pending.push_back(
            {now + DelayOf(response.fault), std::move(response.bytes), std::move(response.entry)});
    };
    std::vector<OutgoingResponse> busResponses;
    const std::optional<Clock::time_point> exitAt =
        options.exitAfterSeconds > 0
            ? std::optional(Clock::now() + std::chrono::seconds(options.exitAfterSeconds))
            : std::nullopt;

    // The line, the signals, then the relay end of each Modbus RTU instrument.
    std::vector<pollfd> fds = {{line.fd.Get(), POLLIN, 0}, {signalFd, POLLIN, 0}};
    // The order here is relied on when replies are collected: the relay end of bus instrument i is
    // entry 2 + i, and a single Modbus server is entry 2.
    if (modbus != nullptr)
        fds.push_back({modbus->RelayEnd(), POLLIN, 0});
    for (std::size_t i = 0; bus != nullptr && i < bus->ModbusCount(); ++i)
        fds.push_back({bus->RelayEnd(i), POLLIN, 0});
    constexpr std::size_t kFirstRelay = 2;

    for (;;) {
        // The next moment with something to do: the time limit or the first pending response,
        // whichever is earlier. Later responses need no look, as they cannot leave before the
        // first. With neither, the timeout stays -1 and poll waits for input alone.
        std::optional<Clock::time_point> wakeAt = exitAt;
        if (!pending.empty() && (!wakeAt || pending.front().due < *wakeAt))
            wakeAt = pending.front().due;
        int timeoutMs = -1;
        if (wakeAt) {
            // Rounded up, because 0.4 ms cut to 0 would make poll return at once, over and over,
            // until the time came. The floor of 0 matters as well: a response already overdue
            // gives a negative number, which poll would take as no timeout at all.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - Clock::now()).count();
            timeoutMs = static_cast<int>(std::max<long long>(0, left));
        }

        if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) {
            std::perror("poll");
            return 1;
        }
        // Looked at before the line, so a stop request wins over bytes that arrived with it. The
        // signal is not read from the descriptor, as the first one ends the loop.
        if (fds[1].revents & POLLIN)
            return 0;
        const auto now = Clock::now();
        if (exitAt && now >= *exitAt)
            return 0;

        // Input is looked at before the hang-up flags, so bytes still waiting on the line are read
        // before the loop gives it up.
        if (fds[0].revents & POLLIN) {
            std::uint8_t buffer[256];
            const ssize_t n = ::read(line.fd.Get(), buffer, sizeof buffer);
            // Read once for the bytes of one read: they arrived together.
            const std::optional<LineSettings> lineSettings =
                bus != nullptr ? ReadLineSettings(line.SettingsFd(), line.holdsFormat) : std::nullopt;
            // `n` is signed, so a failed read, which gives -1, runs no turn of this loop. Bytes
            // beyond the 256 of the buffer stay in the line, and the next poll reports them at
            // once.
            for (ssize_t i = 0; i < n; ++i) {
                if (bus != nullptr) {
                    // One byte may bring responses from several instruments; they are queued in
                    // the order the bus gave them, and the vector is emptied for the next byte.
                    bus->Push(buffer[i], lineSettings, line.holdsFormat, journal, busResponses);
                    for (OutgoingResponse& response : busResponses)
                        queue(now, std::move(response));
                    busResponses.clear();
                    continue;
                }
                if (replayer) {
                    // An answer comes only with the byte that completes a request; until then
                    // there is nothing to log or queue.
                    auto answer = replayer->Push(buffer[i]);
                    if (!answer)
                        continue;
                    LogBytes("rx", answer->request.data(), answer->request.size());
                    JournalEntry entry;
                    entry.seq = journal.NextSeq();
                    entry.rxMicros = SteadyMicros();
                    entry.request = std::move(answer->request);
                    entry.note = "replayed";
                    // A request without a recorded response is journalled here, because the
                    // sending loop below, which journals the others, never sees it. A recorded
                    // response is due at once, since replay takes no delay fault.
                    if (answer->response.empty())
                        journal.Record(entry);
                    else
                        pending.push_back({now, std::move(answer->response), std::move(entry)});
                    continue;
                }
                if (modbus != nullptr) {
                    // The reply comes back later through the relay's own entry in `fds`.
                    // MSG_NOSIGNAL turns a closed other end into an error return; without it,
                    // SIGPIPE would end the simulator.
                    send(modbus->RelayEnd(), &buffer[i], 1, MSG_NOSIGNAL);
                    continue;
                }
                // The standard instrument answers within the call, so its response is queued in
                // the same pass that read the last byte of the request.
                if (auto response = instrument.Push(buffer[i], drawFault, journal))
                    queue(now, std::move(*response));
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            std::fputs("kestravon_sim: the line has gone\n", stderr);
            return 1;
        }

        // The flags date from the poll at the top of this pass, so a reply to bytes relayed just
        // above is normally collected in the next one.
        for (std::size_t i = kFirstRelay; i < fds.size(); ++i) {
            if ((fds[i].revents & POLLIN) == 0)
                continue;
            // Entries from 2 on exist only for a Modbus server or a bus, so when `modbus` is null
            // here, `bus` is not.
            auto reply =
                modbus != nullptr ? modbus->ReceiveReply(drawFault) : bus->ReceiveReply(i - kFirstRelay);
            if (reply)
                queue(now, std::move(*reply));
        }

        // Only the front is tested, which keeps the order. If the first is due at 500 ms and the
        // second at 100 ms, both leave at 500 ms, one after the other. The clock is read again
        // because time has passed since `now`, so a response that came due meanwhile need not wait
        // for another pass.
        while (!pending.empty() && pending.front().due <= Clock::now()) {
            PendingResponse& response = pending.front();
            LogBytes("tx", response.bytes.data(), response.bytes.size());
            // Taken before the write, so the journal holds when sending began, even if the line
            // was full and the write had to wait.
            response.entry.txMicros = SteadyMicros();
            WriteToLine(line.fd.Get(), response.bytes);
            // The bytes move into the entry only after they are logged and written. The pop comes
            // last because `response` refers to the front of the queue.
            response.entry.response = std::move(response.bytes);
            journal.Record(response.entry);
            pending.pop_front();
        }
    }
}

// For the start-up message only. A single fault with a rate below 100 also reads "mix", because
// some responses go without it; a list of one fault at the full rate reads as that fault.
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

// Exits with 2 for bad options or an unreadable record, 1 when something fails to start or the
// line is lost, and 0 after a requested stop. The steps build on each other: the record may decide
// the protocol, the protocol the line settings, and the open line gives the path that the Modbus
// server and the bus are started with.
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
        // A --protocol given on the command line wins over the record. A record that says anything
        // but "modbus-rtu" counts as the standard protocol.
        if (!options.protocolGiven)
            options.protocol = replay->protocol == "modbus-rtu" ? Protocol::Modbus : Protocol::Std;
    }
    // A bus's line starts at the settings of its first instrument.
    const LineSettings settings =
        options.instruments.empty() ? ChosenLineSettings(options) : options.instruments.front().settings;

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

    // Declared before the Modbus server and the bus, which are handed it at their start, so that
    // it is destroyed after them.
    CJournal journal;
    if (!options.journal.empty() && !journal.Open(options.journal, error)) {
        std::fprintf(stderr, "kestravon_sim: %s\n", error.c_str());
        return 1;
    }

    const std::string& path = options.device.empty() ? line.peerPath : options.device;
    std::optional<CModbusServer> modbus;
    std::optional<CBus> bus;
    // Stays true for a replay and for the single standard instrument, which have nothing to start:
    // RunUntilStopped answers for both itself. A replayed Modbus record needs no server either, as
    // its responses come ready made.
    bool started = true;
    if (!options.instruments.empty()) {
        bus.emplace();
        started = bus->Start(options.instruments, options.registers, options.ramp, path, journal, error);
    } else if (options.protocol == Protocol::Modbus && !replay) {
        modbus.emplace();
        started = modbus->Start(options.address, options.registers, options.ramp, settings, path, {}, journal,
                                error);
    }
    if (!started) {
        std::fprintf(stderr, "kestravon_sim: %s\n", error.c_str());
        return 1;
    }

    // Printed only once everything has started, so a script that waits for this line can open the
    // port straight away. The other messages go to stderr, which leaves stdout easy to parse.
    if (options.device.empty())
        std::printf("KESTRAVON_SIM_PORT=%s\n", line.peerPath.c_str());
    else
        std::printf("KESTRAVON_SIM_DEVICE=%s\n", options.device.c_str());
    // Into a pipe, stdout is buffered, and nothing more is printed there while the loop runs;
    // without the flush, a waiting script would not see the path until the simulator ended.
    std::fflush(stdout);
    if (bus) {
        std::string list;
        for (const InstrumentSetup& setup : options.instruments)
            list += (list.empty() ? "" : ", ") + InstrumentName(setup) +
                    (setup.fault.kind == FaultKind::None ? "" : " fault " + FaultName(setup.fault));
        std::fprintf(stderr, "kestravon_sim: instruments on the line: %s%s\n", list.c_str(),
                     line.holdsFormat ? ""
                                      : " (this pseudo-terminal keeps no parity enable nor data bits: only "
                                        "the speed, the stop bits and odd parity are compared)");
    } else {
        std::fprintf(stderr, "kestravon_sim: %s%s at address %d, %d %c %d %d, fault %s\n",
                     options.protocol == Protocol::Modbus ? "Modbus RTU" : "standard protocol",
                     replay ? " replaying a record" : "", options.address, settings.baud, settings.parity,
                     settings.dataBits, settings.stopBits, FaultText(options));
    }

    // The pointers lead into this function's own optionals, which outlive the call; a null one
    // tells the loop that the mode is not in use.
    return RunUntilStopped(options, line, signalFd.Get(), modbus ? &*modbus : nullptr, bus ? &*bus : nullptr,
                           journal, replay ? &*replay : nullptr);
}
