// What an instrument scan tries, in which order, and how long each probe may wait: plain data, so that the
// window's scan and the console's scan go through the same probes.
//
// A probe is a read of one value at data address 0000, which every instrument either answers or refuses
// with an error code; both prove that an instrument is there. The scan goes through line settings (the
// common ones first) and, at each, through the addresses of each protocol that the settings suit.
#pragma once

#include "core/line_settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The addresses each protocol's builder takes for a scan.
inline constexpr int kScanStdFirstAddress = 0;
inline constexpr int kScanStdLastAddress = 255;
inline constexpr int kScanModbusFirstAddress = 1;
inline constexpr int kScanModbusLastAddress = 247;
// A quick scan tries the addresses up to this one first, at every setting, before the others.
inline constexpr int kScanQuickLastAddress = 16;
// The data address of every probe.
inline constexpr const char* kScanProbeDataAddress = "0000";
// The time an instrument may take between the end of a request and the start of its answer, unless the
// technician gives another: controllers commonly answer within 20 ms.
inline constexpr int kScanDefaultTurnaroundMs = 25;
inline constexpr int kScanMaxTurnaroundMs = 1000;

struct AddressRange {
    int first = 0;
    int last = -1; // empty while last < first

    int Count() const { return last < first ? 0 : last - first + 1; }
};

// What the technician chose to try.
struct ScanChoice {
    bool stdProtocol = true;
    bool modbus = true;
    std::vector<unsigned> bauds;    // offered speeds
    std::vector<char> parities;     // 'N', 'E', 'O'
    std::vector<unsigned> dataBits; // 7, 8
    std::vector<unsigned> stopBits; // 1, 2
    AddressRange stdAddresses{kScanStdFirstAddress, kScanStdLastAddress};
    AddressRange modbusAddresses{kScanModbusFirstAddress, kScanModbusLastAddress};
    // Low addresses at every setting first, and an end at the first instrument found.
    bool quick = false;
    int turnaroundMs = kScanDefaultTurnaroundMs;
    // False on a line whose settings are not the tool's to set (a device server's raw TCP port): one setting
    // a protocol is tried, since every other would find the same instruments again.
    bool lineSettingsApply = true;

    // Every speed, parity, data bits and stop bits the tool offers, both protocols, every address.
    static ScanChoice Defaults();
    // Empty when the choice can run; otherwise what is missing or wrong, in the window's language.
    std::string Problem() const;
};

// The console's words for a choice, one option at a time: "protocol" (std, modbus, both), "baud"
// (9600,19200), "parity" (N,E,O), "data-bits" (7,8), "stop-bits" (1,2), "std-addresses" and
// "modbus-addresses" (1-16, or one address), "turnaround" (milliseconds). Empty when taken; otherwise what
// is wrong with the value.
std::string ApplyScanOption(ScanChoice& choice, std::string_view name, std::string_view value);

// One run of probes: one protocol at one line setting, over consecutive addresses.
struct ScanBlock {
    LineSettings line; // with its protocol; no port
    AddressRange addresses;
};

class CScanPlan {
public:
    explicit CScanPlan(const ScanChoice& choice);

    const std::vector<ScanBlock>& Blocks() const { return m_blocks; }
    const ScanChoice& Choice() const { return m_choice; }
    int ProbeCount() const { return m_nProbes; }
    // The probes of the blocks from `block` on, with `doneInBlock` of that block already done, if no
    // instrument answers them: what the scan may still take at most.
    std::int64_t RemainingMs(std::size_t block, int doneInBlock) const;

private:
    ScanChoice m_choice;
    std::vector<ScanBlock> m_blocks;
    std::vector<std::int64_t> m_blockMs; // the time each block's probes may take
    int m_nProbes = 0;
};

// The settings to try in the order a technician would: the settings that most controllers leave the factory
// with first (9600 and 19200 baud; the standard protocol's 7 data bits and even parity, Modbus RTU's 8 data
// bits without or with even parity; one stop bit), each with each protocol it suits. Modbus RTU sends
// eight-bit bytes, so it is tried at 8 data bits only. Where the line's settings do not apply, only the
// first setting of each protocol.
std::vector<LineSettings> ScanLines(const ScanChoice& choice);

// A probe's request and the longest answer to it, in characters on the line.
int ProbeRequestChars(LineProtocol protocol);
int ProbeLongestAnswerChars(LineProtocol protocol);

// How long a probe waits, from the moment its request is handed to the port. An answer that has not begun
// by `firstByteMs` cannot be one (the request's time on the line, the turnaround, one character); one that
// has begun must be whole by `wholeMs` (the request's and the longest answer's time, the turnaround).
struct ProbeWait {
    std::int64_t firstByteMs = 0;
    std::int64_t wholeMs = 0;
    // Quiet time after an answer before the next request: Modbus RTU's 3.5 characters.
    std::int64_t settleMs = 0;
};
ProbeWait ProbeWaitFor(const LineSettings& line, int turnaroundMs);

// What the line gave back to a probe.
enum class ProbeAnswer {
    None,       // nothing, or no whole answer: no instrument at this address and setting
    Good,       // a proper answer with the value
    ErrorCode,  // a proper refusal: the standard protocol's response code or a Modbus exception
    CheckWrong, // a whole answer whose block check or CRC is wrong: something is there, but the wiring or
                // the settings are not right; not an instrument found
};

// The probe's answer from what the protocol code made of it: whether the receiver ended a response, its
// verdict, whether the response's block check or CRC is right, and the bytes. An answer counts as an
// instrument only when its check is right and it carries the probed address: stray bytes and echoes of the
// request never make a find.
struct ProbeOutcome {
    ProbeAnswer answer = ProbeAnswer::None;
    int code = 0; // ErrorCode: the response code or the exception code
};
struct ProbeExchange {
    LineProtocol protocol = LineProtocol::Std;
    int address = 0;
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> response;
    bool complete = false; // the receiver ended a response
    bool checkRight = false;
    std::string verdict; // kRecordVerdictGood or the text of the receiver's error box
};
ProbeOutcome JudgeProbe(const ProbeExchange& exchange);

// An instrument found, or an answer with a wrong check.
struct ScanFind {
    LineSettings line; // with its protocol
    int address = 0;
    ProbeOutcome outcome;
    double ms = 0; // from the request to the end of the answer
};

// "正常应答", "错误码 08" (standard), "异常码 02" (Modbus RTU), "有应答但校验错误".
std::string ProbeAnswerText(LineProtocol protocol, const ProbeOutcome& outcome);

// "good", "error-code", "check-wrong": the answer in the words of the console and the CSV file.
const char* ProbeAnswerName(ProbeAnswer answer);
// "found: Modbus RTU address 17 at 9600,N,8,2 modbus-rtu, good (3.2 ms)": a find as the console prints it
// and the session record notes it.
std::string ScanFindText(const ScanFind& find);
// "3 min 05 s", "41.2 s": a time for the console and the record.
std::string DurationText(std::int64_t ms);
// "3.2": the milliseconds a find took, to a tenth.
std::string FindMsText(double ms);
// The finds as CSV (as the session's values are written): a header, then one line a find with protocol
// ("standard", "modbus-rtu"), address, baud, parity, data bits, stop bits, the answer's name, its code and
// the milliseconds it took.
std::string ScanFindsCsv(const std::vector<ScanFind>& finds);
