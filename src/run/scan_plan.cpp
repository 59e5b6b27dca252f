/*
 * Turns a choice of line settings and addresses into an ordered list of probes, estimates their
 * time, judges the answers and words the finds. A ScanChoice starts from its defaults, is changed
 * by options and is checked by Problem. CScanPlan then takes the sorted settings from ScanLines
 * and pairs them with address ranges as blocks, priced with the waits of ProbeWaitFor. JudgeProbe
 * reduces an exchange to a ProbeOutcome, which the text and CSV functions print. The functions
 * that check input return an empty string when nothing is wrong.
 */
#include "run/scan_plan.h"

#include "core/exchange_record.h"
#include "protocol_modbus/modbus_frame.h"
#include "protocol_std/std_frame.h"
#include "protocols/record_csv.h"
#include "serial/baud_rates.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace {

// The longest answer to a probe, in characters: a standard read response of one value (start, address,
// sub-address, command, code, separator, four digits, terminator, two check characters, end) and a Modbus
// RTU response of one register (address, function, byte count, two data bytes, CRC).
constexpr int kStdLongestAnswerChars = 16;
// 1 + 1 + 1 + 2 + 2 characters, the CRC being two.
constexpr int kModbusLongestAnswerChars = 7;
// A probe's request: a standard read with ADD (start, two address characters, sub-address, command, four
// data address characters, the count as one, terminator, two check characters, end) and a Modbus RTU read of
// one register.
constexpr int kStdProbeRequestChars = 14;
// Address, function, two bytes of register address, two of register count and two of CRC.
constexpr int kModbusProbeRequestChars = 8;
// Modbus RTU separates frames by a silence of 3.5 characters; tenths of a character keep the value
// whole.
constexpr int kModbusSilenceTenths = 35;
// The response codes with which a standard instrument refuses a request.
constexpr int kStdFirstErrorCode = 0x07;
// Both ends of the range count as refusals in JudgeProbe.
constexpr int kStdLastErrorCode = 0x0C;
// Every wait is rounded up to whole milliseconds and given one more, for the timer's own granularity.
constexpr std::int64_t kTimerSlackMs = 1;

// The place of a value in the order of common use; values not listed come after, in the given order.
template <class T, std::size_t N> int Rank(const T (&common)[N], T value) {
    // A value that is not listed gets the array's length, so all such values tie and the stable
    // sort in ScanLines keeps them in the order given. For speeds, 9600 ranks 0, 2400 ranks 4 and
    // 115200 ranks 5.
    const auto* found = std::find(std::begin(common), std::end(common), value);
    return static_cast<int>(found - std::begin(common));
}

int SpeedRank(unsigned baud) {
    static constexpr unsigned kCommon[] = {9600, 19200, 38400, 4800, 2400};
    return Rank(kCommon, baud);
}

int ParityRank(LineProtocol protocol, char parity) {
    static constexpr char kStd[] = {'E', 'N', 'O'};
    static constexpr char kModbus[] = {'N', 'E', 'O'};
    return protocol == LineProtocol::Std ? Rank(kStd, parity) : Rank(kModbus, parity);
}

// Modbus lines are made with 8 data bits only, so there is nothing to rank for them.
int DataBitsRank(LineProtocol protocol, unsigned dataBits) {
    return protocol == LineProtocol::Std ? (dataBits == 7 ? 0 : 1) : 0;
}

// Always two upper-case hexadecimal digits: 10 becomes "0A". The mask keeps the low byte, so a
// larger or negative value cannot lengthen the text.
std::string Digits2(int code) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(code) & 0xFFu);
    return text;
}

bool Contains(const auto& values, auto value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// The whole text must be a number: "96x", " 96" and "+96" are refused, and so are an empty text, a
// negative number and one too large for int.
std::optional<int> WholeNumber(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// Empty items are kept, so "9600," gives "9600" and "", and an empty text gives one empty item.
// The callers then refuse the empty item instead of passing over a stray comma.
std::vector<std::string_view> CommaSeparated(std::string_view text) {
    std::vector<std::string_view> items;
    for (;;) {
        const std::size_t comma = text.find(',');
        items.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos)
            return items;
        text.remove_prefix(comma + 1);
    }
}

// A list of whole numbers, each one of `offered`.
template <class Offered>
std::string NumberList(std::string_view value, const Offered& offered, std::vector<unsigned>& into) {
    // The old list goes before the new one is checked, so after an error it holds just the items
    // ahead of the bad one, and the choice should not be used. Repeated items are dropped, since
    // each entry would otherwise be scanned again.
    into.clear();
    for (std::string_view item : CommaSeparated(value)) {
        const std::optional<int> number = WholeNumber(item);
        if (!number || !Contains(offered, static_cast<unsigned>(*number)))
            return "\"" + std::string(item) + "\" is not one of " + [&] {
                std::string names;
                for (unsigned choice : offered)
                    names += (names.empty() ? "" : ", ") + std::to_string(choice);
                return names;
            }();
        if (!Contains(into, static_cast<unsigned>(*number)))
            into.push_back(static_cast<unsigned>(*number));
    }
    return {};
}

std::string Addresses(std::string_view value, int first, int last, AddressRange& into) {
    const std::size_t dash = value.find('-');
    // Without a dash, substr takes the whole text and the end equals the start: "5" gives 5 to 5,
    // "3-10" gives 3 to 10. "-5" is refused because nothing stands before the dash, and "3-5-7"
    // because "5-7" is not a whole number. On an error the range keeps its former value.
    const std::optional<int> from = WholeNumber(value.substr(0, dash));
    const std::optional<int> to = dash == std::string_view::npos ? from : WholeNumber(value.substr(dash + 1));
    if (!from || !to || *from < first || *to > last || *to < *from)
        return "expected an address or a range A-B within " + std::to_string(first) + "-" +
               std::to_string(last);
    into = {*from, *to};
    return {};
}

} // namespace

// Checks one option by itself and changes only the fields that belong to it. Rules that join
// several options, such as the 8 data bits of Modbus, are left to ScanChoice::Problem, because
// options may come in any order.
std::string ApplyScanOption(ScanChoice& choice, std::string_view name, std::string_view value) {
    if (name == "protocol") {
        if (value != "std" && value != "modbus" && value != "both")
            return "expected std, modbus or both";
        // Each protocol is switched off only by the other's name, so "both" leaves the two on.
        choice.stdProtocol = value != "modbus";
        choice.modbus = value != "std";
        return {};
    }
    if (name == "baud")
        return NumberList(value, kBaudRates, choice.bauds);
    if (name == "data-bits")
        return NumberList(value, kDataBitsChoices, choice.dataBits);
    if (name == "stop-bits")
        return NumberList(value, kStopBitsChoices, choice.stopBits);
    if (name == "parity") {
        choice.parities.clear();
        for (std::string_view item : CommaSeparated(value)) {
            const char letter = item.size() == 1 ? static_cast<char>(std::toupper(item[0])) : '?';
            if (!Contains(kParities, letter))
                return "\"" + std::string(item) + "\" is not one of N, O, E";
            if (!Contains(choice.parities, letter))
                choice.parities.push_back(letter);
        }
        return {};
    }
    if (name == "std-addresses")
        return Addresses(value, kScanStdFirstAddress, kScanStdLastAddress, choice.stdAddresses);
    if (name == "modbus-addresses")
        return Addresses(value, kScanModbusFirstAddress, kScanModbusLastAddress, choice.modbusAddresses);
    if (name == "turnaround") {
        const std::optional<int> ms = WholeNumber(value);
        // WholeNumber has already refused negative values, so only the upper limit is tested.
        if (!ms || *ms > kScanMaxTurnaroundMs)
            return "expected milliseconds from 0 to " + std::to_string(kScanMaxTurnaroundMs);
        choice.turnaroundMs = *ms;
        return {};
    }
    return "no such scan option";
}

// Fills the four lists with everything offered; the other fields stay as a new ScanChoice has
// them.
ScanChoice ScanChoice::Defaults() {
    ScanChoice choice;
    choice.bauds.assign(kBaudRates.begin(), kBaudRates.end());
    choice.parities.assign(kParities.begin(), kParities.end());
    choice.dataBits.assign(kDataBitsChoices.begin(), kDataBitsChoices.end());
    choice.stopBits.assign(kStopBitsChoices.begin(), kStopBitsChoices.end());
    return choice;
}

// Reports the first problem it meets, or an empty string when the choice can be scanned. It
// repeats the range checks of ApplyScanOption because a choice can also be filled without going
// through options.
std::string ScanChoice::Problem() const {
    if (!stdProtocol && !modbus)
        return "请选择至少一种通信协议";
    // One empty list would leave the nested loops of ScanLines without a single setting.
    if (bauds.empty() || parities.empty() || dataBits.empty() || stopBits.empty())
        return "请为波特率、校验、数据位和停止位各选择至少一项";
    for (unsigned baud : bauds)
        if (!IsOfferedBaudRate(baud))
            return "波特率 " + std::to_string(baud) + " 不可用";
    for (char parity : parities)
        if (!Contains(kParities, parity))
            return std::string("校验 ") + parity + " 不可用";
    for (unsigned bits : dataBits)
        if (!Contains(kDataBitsChoices, bits))
            return "数据位 " + std::to_string(bits) + " 不可用";
    for (unsigned bits : stopBits)
        if (!Contains(kStopBitsChoices, bits))
            return "停止位 " + std::to_string(bits) + " 不可用";
    const auto outside = [](const AddressRange& range, int first, int last) {
        return range.first < first || range.last > last || range.last < range.first;
    };
    // The address range of a protocol that is not chosen is not looked at, so a bad one there does
    // not block the scan.
    if (stdProtocol && outside(stdAddresses, kScanStdFirstAddress, kScanStdLastAddress))
        return "KESTRAVON Standard 的仪表地址为 0～255";
    if (modbus && outside(modbusAddresses, kScanModbusFirstAddress, kScanModbusLastAddress))
        return "MODBUS RTU 的仪表地址为 1～247";
    // Modbus alone without 8 data bits would give no lines at all. With the standard protocol
    // chosen too, the choice passes and ScanLines simply makes no Modbus lines.
    if (modbus && !stdProtocol && !Contains(dataBits, 8u))
        return "MODBUS RTU协议数据位固定为8位";
    if (turnaroundMs < 0 || turnaroundMs > kScanMaxTurnaroundMs)
        return "应答等待时间为 0～" + std::to_string(kScanMaxTurnaroundMs) + " ms";
    return {};
}

// Builds every combination of the chosen values for each protocol, leaves out Modbus with other
// than 8 data bits, and sorts the rest so that likely settings are tried first.
std::vector<LineSettings> ScanLines(const ScanChoice& choice) {
    std::vector<LineSettings> lines;
    for (LineProtocol protocol : {LineProtocol::Std, LineProtocol::Modbus}) {
        if (protocol == LineProtocol::Std ? !choice.stdProtocol : !choice.modbus)
            continue;
        for (unsigned baud : choice.bauds)
            for (char parity : choice.parities)
                for (unsigned dataBits : choice.dataBits)
                    for (unsigned stopBits : choice.stopBits)
                        if (protocol == LineProtocol::Std || dataBits == 8)
                            lines.push_back({"", baud, parity, dataBits, stopBits, protocol});
    }
    // Stop bits matter least for what a controller is set to, then the speed; within a speed, the settings
    // each protocol is most often found at, the two protocols taking turns.
    const auto key = [](const LineSettings& line) {
        // The array compares from left to right, so an earlier entry outweighs all later ones.
        // Data bits and parity are added into one rank: standard 7E gives 0, 7N and 8E give 1, 8O
        // gives 3, while Modbus 8N gives 0 and 8E gives 1. At equal rank the standard line goes
        // first, so 9600 with one stop bit starts with standard 7E, then Modbus 8N, then standard
        // 7N and 8E.
        return std::array<int, 5>{line.stopBits == 1 ? 0 : 1, SpeedRank(line.baud),
                                  DataBitsRank(line.protocol, line.dataBits) +
                                      ParityRank(line.protocol, line.parity),
                                  line.protocol == LineProtocol::Std ? 0 : 1, 0};
    };
    std::stable_sort(lines.begin(), lines.end(),
                     [&](const LineSettings& a, const LineSettings& b) { return key(a) < key(b); });
    // When the settings have no effect on the line, trying more of them would repeat the same
    // probes. The first line of each protocol is kept, which is the most likely one only because
    // the sort has already run.
    if (!choice.lineSettingsApply) {
        std::vector<LineSettings> first;
        for (const LineSettings& line : lines)
            if (std::none_of(first.begin(), first.end(),
                             [&](const LineSettings& taken) { return taken.protocol == line.protocol; }))
                first.push_back(line);
        lines = first;
    }
    return lines;
}

// Expects a choice that Problem has passed, as nothing is checked here. The order of the blocks is
// the order of the scan.
CScanPlan::CScanPlan(const ScanChoice& choice) : m_choice(choice) {
    const std::vector<LineSettings> lines = ScanLines(choice);
    const auto addresses = [&](const LineSettings& line) {
        return line.protocol == LineProtocol::Std ? choice.stdAddresses : choice.modbusAddresses;
    };
    if (choice.quick) {
        // First the low addresses at every setting, then the rest.
        for (const LineSettings& line : lines) {
            // A copy, so cutting it leaves the choice as it was. A range that starts above the
            // quick limit becomes empty here and gets no block in this pass.
            AddressRange low = addresses(line);
            low.last = std::min(low.last, kScanQuickLastAddress);
            if (low.Count() > 0)
                m_blocks.push_back({line, low});
        }
        for (const LineSettings& line : lines) {
            AddressRange high = addresses(line);
            // Starts one past the end of the low pass, so no address is probed twice or left out
            // at a setting. A range that ends within the low pass gives no second block.
            high.first = std::max(high.first, kScanQuickLastAddress + 1);
            if (high.Count() > 0)
                m_blocks.push_back({line, high});
        }
    } else {
        for (const LineSettings& line : lines)
            m_blocks.push_back({line, addresses(line)});
    }
    // m_blockMs runs parallel to m_blocks, and RemainingMs indexes both with the same number. Each
    // address is priced at the wait for a first byte, as though it stayed silent.
    for (const ScanBlock& block : m_blocks) {
        m_nProbes += block.addresses.Count();
        m_blockMs.push_back(block.addresses.Count() *
                            ProbeWaitFor(block.line, choice.turnaroundMs).firstByteMs);
    }
}

// Adds up the blocks from the given one on, then takes off the probes already done in it: with 10
// addresses at 20 ms and 4 done, that block counts 200 - 80 = 120 ms. (0, 0) gives the whole plan,
// and a block past the end gives 0.
std::int64_t CScanPlan::RemainingMs(std::size_t block, int doneInBlock) const {
    std::int64_t ms = 0;
    for (std::size_t i = block; i < m_blocks.size(); ++i)
        ms += m_blockMs[i];
    if (block < m_blocks.size())
        ms -= doneInBlock * ProbeWaitFor(m_blocks[block].line, m_choice.turnaroundMs).firstByteMs;
    return std::max<std::int64_t>(0, ms);
}

int ProbeRequestChars(LineProtocol protocol) {
    return protocol == LineProtocol::Std ? kStdProbeRequestChars : kModbusProbeRequestChars;
}

int ProbeLongestAnswerChars(LineProtocol protocol) {
    return protocol == LineProtocol::Std ? kStdLongestAnswerChars : kModbusLongestAnswerChars;
}

ProbeWait ProbeWaitFor(const LineSettings& line, int turnaroundMs) {
    const bool std = line.protocol == LineProtocol::Std;
    const int request = ProbeRequestChars(line.protocol);
    const int answer = ProbeLongestAnswerChars(line.protocol);
    ProbeWait wait;
    wait.firstByteMs = line.CharacterTenthsMsRoundedUp(10LL * (request + 1)) + turnaroundMs + kTimerSlackMs;
    wait.wholeMs = line.CharacterTenthsMsRoundedUp(10LL * (request + answer)) + turnaroundMs + kTimerSlackMs;
    wait.settleMs = std ? 0 : line.CharacterTenthsMsRoundedUp(kModbusSilenceTenths) + kTimerSlackMs;
    return wait;
}

// The order of the tests matters: the response must be known not to be empty before its first byte
// is read, and its check must be right before its address or code means anything. Whatever fits no
// case returns the outcome as it was created.
ProbeOutcome JudgeProbe(const ProbeExchange& exchange) {
    ProbeOutcome outcome;
    const std::vector<std::uint8_t>& response = exchange.response;
    if (!exchange.complete || response.empty())
        return outcome;
    // Judged before the address, since a damaged answer may have a damaged address too. It still
    // shows that something spoke at this setting.
    if (!exchange.checkRight) {
        outcome.answer = ProbeAnswer::CheckWrong;
        return outcome;
    }
    const bool modbus = exchange.protocol == LineProtocol::Modbus;
    // An intact answer from another address is not a find for the address probed.
    if ((modbus ? static_cast<int>(response.front()) : StdResponseAddress(response)) != exchange.address)
        return outcome;
    if (exchange.verdict == kRecordVerdictGood) {
        outcome.answer = ProbeAnswer::Good;
        return outcome;
    }
    const std::optional<int> code =
        modbus ? ModbusExceptionCode(exchange.request, response) : StdResponseCode(response);
    // Any Modbus exception code counts, but a standard code must be from 07 to 0C: 08 is reported
    // as an error code, 0D is not.
    if (code && (modbus || (*code >= kStdFirstErrorCode && *code <= kStdLastErrorCode))) {
        outcome.answer = ProbeAnswer::ErrorCode;
        outcome.code = *code;
    }
    return outcome;
}

std::string ProbeAnswerText(LineProtocol protocol, const ProbeOutcome& outcome) {
    switch (outcome.answer) {
    case ProbeAnswer::Good:
        return "正常应答";
    case ProbeAnswer::ErrorCode:
        return (protocol == LineProtocol::Std ? "错误码 " : "异常码 ") + Digits2(outcome.code);
    case ProbeAnswer::CheckWrong:
        return "有应答但校验错误";
    case ProbeAnswer::None:
        break;
    }
    return "无应答";
}

// These words go into the CSV as well as the console line, so changing one changes the file for
// whatever reads it.
const char* ProbeAnswerName(ProbeAnswer answer) {
    switch (answer) {
    case ProbeAnswer::Good:
        return "good";
    case ProbeAnswer::ErrorCode:
        return "error-code";
    case ProbeAnswer::CheckWrong:
        return "check-wrong";
    case ProbeAnswer::None:
        break;
    }
    return "none";
}

std::string ScanFindText(const ScanFind& find) {
    std::string text =
        find.outcome.answer == ProbeAnswer::CheckWrong ? "answer with a wrong check: " : "found: ";
    text += std::string(LineProtocolTitle(find.line.protocol)) + " address " + std::to_string(find.address) +
            " at " + find.line.RecordText() + ", " + ProbeAnswerName(find.outcome.answer);
    if (find.outcome.answer == ProbeAnswer::ErrorCode)
        text += " " + Digits2(find.outcome.code);
    return text + " (" + FindMsText(find.ms) + " ms)";
}

std::string FindMsText(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

// Below a minute the text has tenths of a second, from there on whole seconds, cut and not
// rounded: 1500 gives "1.5 s" and 125900 gives "2 min 05 s".
std::string DurationText(std::int64_t ms) {
    char text[32];
    if (ms < 60'000)
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    else
        std::snprintf(text, sizeof text, "%lld min %02lld s", static_cast<long long>(ms / 60'000),
                      static_cast<long long>(ms / 1000 % 60));
    return text;
}

// Every row has the nine columns of the heading. Nothing is quoted, as the fields are numbers, a
// parity letter and fixed words.
std::string ScanFindsCsv(const std::vector<ScanFind>& finds) {
    constexpr const char* kLineEnd = "\r\n";
    std::string csv = "protocol,address,baud,parity,data_bits,stop_bits,answer,code,ms";
    csv += kLineEnd;
    for (const ScanFind& find : finds) {
        csv += find.line.protocol == LineProtocol::Std ? kRecordProtocolStd : kRecordProtocolModbus;
        csv += ',' + std::to_string(find.address) + ',' + std::to_string(find.line.baud) + ',';
        csv += find.line.parity;
        csv += ',' + std::to_string(find.line.dataBits) + ',' + std::to_string(find.line.stopBits) + ',';
        csv += ProbeAnswerName(find.outcome.answer);
        csv += ',';
        // The code stays empty for other answers but its commas remain, so ms keeps its column. It
        // is hexadecimal without a prefix.
        if (find.outcome.answer == ProbeAnswer::ErrorCode)
            csv += Digits2(find.outcome.code);
        csv += ',' + FindMsText(find.ms) + kLineEnd;
    }
    return csv;
}
