#include "soak_compare.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>

namespace {

// A response written this close before the next request reaches the controller may still be on its way
// into the tool when that request is built (the hand-over takes some microseconds per byte): it is
// judged as one that crossed the request.
constexpr long long kCrossingMarginMicros = 20000;

constexpr const char* kStdCaption = "错误!";
constexpr const char* kModbusCaption = "错误提示";
constexpr const char* kAddressText = "接收到的仪表地址错误";

const std::map<std::string, std::string> kStdCodeTexts = {
    {"07", "接收到的文本格式错误"}, {"08", "数据地址、数据项数目错误"},
    {"09", "写入数据错误"},         {"0A", "执行指令错误"},
    {"0B", "写入模式错误"},         {"0C", "规格选项错误"},
};
const std::map<std::string, std::string> kModbusExceptionTexts = {
    {"01", "功能码错误,错误代码:01"},
    {"02", "地址错误,，错误代码:02"},
    {"03", "数据错误,，错误代码:03"},
};
constexpr const char* kModbusOtherExceptionText = "接收到的错误代码错误";

// Every text each receiver can show, for responses whose verdict is not foretold.
const std::set<std::string> kStdTexts = {"指令格式错误",         kAddressText,
                                         "接收到的子地址错误",   "接收到的指令类型错误",
                                         "接收到的文本格式错误", "数据地址、数据项数目错误",
                                         "写入数据错误",         "执行指令错误",
                                         "写入模式错误",         "规格选项错误"};
const std::set<std::string> kModbusTexts = {kAddressText,
                                            "接收到的功能码错误",
                                            "接收到的数据地址错误",
                                            "接收到的数据量错误",
                                            "接收到的数据字节错误",
                                            "接收到的数据错误",
                                            "功能码错误,错误代码:01",
                                            "地址错误,，错误代码:02",
                                            "数据错误,，错误代码:03",
                                            kModbusOtherExceptionText};

std::vector<std::string> Tokens(const std::string& text) {
    std::vector<std::string> tokens;
    std::istringstream in(text);
    for (std::string token; in >> token;)
        tokens.push_back(token);
    return tokens;
}

std::string Joined(const std::vector<std::string>& tokens, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to && i < tokens.size(); ++i)
        text += (i == from ? "" : " ") + tokens[i];
    return text;
}

std::string Compact(const std::string& text) {
    std::string compact;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            compact += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return compact;
}

std::string FaultKind(const std::string& fault) {
    return fault.substr(0, fault.find(':'));
}
std::string FaultValue(const std::string& fault) {
    const auto colon = fault.find(':');
    return colon == std::string::npos ? std::string() : fault.substr(colon + 1);
}

// What a response with this fault must do when nothing else is on the line.
struct Expectation {
    bool completes = true;
    int garbage = 0;         // bytes after the response that start a response of their own
    std::string box;         // empty: none
    bool zeroValues = false; // a read answered with a code that has no text: every value shows 0
};

Expectation Expect(bool modbus, bool read, const std::string& fault) {
    Expectation e;
    const std::string kind = FaultKind(fault);
    const std::string value = FaultValue(fault);
    if (kind == "other-address") {
        e.box = kAddressText;
    } else if (kind == "code") {
        const auto text = kStdCodeTexts.find(value);
        if (text != kStdCodeTexts.end())
            e.box = text->second;
        else
            e.zeroValues = read;
    } else if (kind == "exception") {
        const auto text = kModbusExceptionTexts.find(value);
        e.box = text != kModbusExceptionTexts.end() ? text->second : kModbusOtherExceptionText;
    } else if (kind == "truncate") {
        // Cut short, it never reaches its end byte: no time-out ends it.
        e.completes = false;
    } else if (kind == "extra") {
        e.garbage = std::atoi(value.c_str());
    }
    // bad-check: neither receiver verifies a response's check; delay: on time unless it crossed.
    (void)modbus;
    return e;
}

std::string Seq(const SimRecord& record) {
    return "request seq " + std::to_string(record.seq);
}

} // namespace

std::string ShownValue(int value) {
    if (value == 0x7FFF)
        return "HHHH";
    if (value == 0x8000)
        return "LLLL";
    if (value > 0x8000)
        return "-" + std::to_string(65536 - value);
    return std::to_string(value);
}

PhaseVerdict ComparePhase(const PhaseRequest& request, std::vector<SimRecord> records,
                          const PhaseProgram& program) {
    PhaseVerdict v;
    std::sort(records.begin(), records.end(),
              [](const SimRecord& a, const SimRecord& b) { return a.seq < b.seq; });
    v.exchanges = static_cast<int>(records.size());
    std::vector<std::pair<long long, std::string>> mismatches;
    const auto mismatch = [&](long long seq, const std::string& text) { mismatches.emplace_back(seq, text); };

    // Requests: every one the tool counted reached the controller, as the tool showed it, or was replaced
    // by the next one before the port's thread had written it (the port writes only the last request it
    // was given). The controller's record i took the last request built before it arrived.
    const std::size_t n = records.size();
    std::vector<int> requestOf(n);
    for (std::size_t i = 0; i < n; ++i)
        requestOf[i] = static_cast<int>(i) + 1;
    const bool builtKnown = static_cast<int>(program.builtMicros.size()) == program.sends;
    if (builtKnown) {
        // The controller stamps a request when it reads it; on a loaded machine it may read two at once,
        // the earlier long after it was written. A request stamped with no build since the one before is
        // then the next one built.
        int previous = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const auto built =
                std::lower_bound(program.builtMicros.begin(), program.builtMicros.end(), records[i].rxMicros);
            requestOf[i] = std::min(
                std::max(static_cast<int>(built - program.builtMicros.begin()), previous + 1), program.sends);
            previous = requestOf[i];
        }
        if (static_cast<int>(n) > program.sends)
            mismatch(records[static_cast<std::size_t>(program.sends)].seq,
                     Seq(records[static_cast<std::size_t>(program.sends)]) + ": the controller received " +
                         std::to_string(n) + " requests, the tool built " + std::to_string(program.sends));
        const int lastWritten = n ? requestOf[n - 1] : 0;
        v.replacedWrites = std::max(0, std::min(lastWritten, program.sends) - static_cast<int>(n));
        if (program.sends > lastWritten)
            mismatch(n ? records.back().seq + 1 : 0,
                     "the tool counted " + std::to_string(program.sends) +
                         " requests, the controller received " + std::to_string(n) + "; the last " +
                         std::to_string(program.sends - lastWritten) + " never reached it");
    } else if (program.sends != static_cast<int>(n)) {
        mismatch(n ? records.back().seq + 1 : 0, "the tool counted " + std::to_string(program.sends) +
                                                     " requests, the controller received " +
                                                     std::to_string(n));
    }
    for (const SimRecord& r : records) {
        if (Compact(r.request) != Compact(program.requestShown)) {
            mismatch(r.seq, Seq(r) + ": the controller received " + r.request + ", the tool shows it sent " +
                                program.requestShown);
            break;
        }
    }
    for (const SimRecord& r : records) {
        if (r.fault != "none") {
            ++v.faults;
            ++v.faultKinds[FaultKind(r.fault)];
        }
        if (!r.response)
            mismatch(r.seq, Seq(r) + ": the controller did not answer it");
    }

    // The bytes the controller sent, in the order they left (its responses leave in the order of their
    // requests), after those still pending in the tool from the phase before.
    std::vector<std::string> stream;
    std::vector<int> owner; // index of the record each byte belongs to; -1 for the carried bytes
    std::vector<std::size_t> begin(n, 0), end(n, 0);
    for (const std::string& token : Tokens(program.pendingBefore)) {
        stream.push_back(token);
        owner.push_back(-1);
    }
    for (std::size_t i = 0; i < n; ++i) {
        begin[i] = stream.size();
        if (records[i].response)
            for (const std::string& token : Tokens(*records[i].response)) {
                stream.push_back(token);
                owner.push_back(static_cast<int>(i));
            }
        end[i] = stream.size();
    }
    // What the receiver got: the carried bytes, then every byte the controller sent, in order, except
    // those the port's purge before a write discarded. Each byte is traced to its place among the bytes
    // sent (`origin`). The purge empties the device's input queue when the port writes the next request:
    // it takes the rest of whatever was waiting, never a byte sent after that request reached the
    // controller. Anything else missing, added or changed is a mismatch.
    const std::size_t carried = n ? begin[0] : stream.size();
    std::vector<std::string> received(stream.begin(), stream.begin() + static_cast<long>(carried));
    std::vector<std::size_t> origin(carried);
    for (std::size_t p = 0; p < carried; ++p)
        origin[p] = p;
    std::vector<bool> purged(n, false);
    if (program.takenRecorded) {
        std::size_t q = carried;
        for (std::size_t t = 0; t < program.taken.size(); ++t) {
            if (q < stream.size() && stream[q] == program.taken[t]) {
                received.push_back(stream[q]);
                origin.push_back(q++);
                continue;
            }
            // A purge: the bytes from q on were discarded up to the response of a request written after
            // they had left the controller.
            std::size_t k = q < stream.size() ? static_cast<std::size_t>(owner[q]) + 1 : n;
            const auto resumesAt = [&](std::size_t record) {
                const std::size_t length =
                    std::min<std::size_t>({4, end[record] - begin[record], program.taken.size() - t});
                return length > 0 && std::equal(program.taken.begin() + static_cast<long>(t),
                                                program.taken.begin() + static_cast<long>(t + length),
                                                stream.begin() + static_cast<long>(begin[record]));
            };
            while (k < n && !resumesAt(k))
                ++k;
            if (q < stream.size() && k < n &&
                records[static_cast<std::size_t>(owner[q])].txMicros < records[k].rxMicros) {
                ++v.purges;
                for (std::size_t j = static_cast<std::size_t>(owner[q]); j <= k; ++j)
                    purged[j] = true;
                q = begin[k];
                --t;
                continue;
            }
            const long long seq = q < stream.size() ? records[static_cast<std::size_t>(owner[q])].seq
                                                    : (n ? records.back().seq : 0);
            mismatch(seq, "request seq " + std::to_string(seq) + ": byte " + std::to_string(t + 1) +
                              " the receiver took in the phase is " + program.taken[t] +
                              ", the controller sent " +
                              (q < stream.size() ? stream[q] : std::string("nothing more")));
            break;
        }
        if (q < stream.size() && received.size() == carried + program.taken.size())
            mismatch(records[static_cast<std::size_t>(owner[q])].seq,
                     Seq(records[static_cast<std::size_t>(owner[q])]) +
                         ": the receiver never took its bytes from " + Joined(stream, q, q + 8));
    } else {
        for (std::size_t p = carried; p < stream.size(); ++p) {
            received.push_back(stream[p]);
            origin.push_back(p);
        }
    }

    // Which responses were judged against a request other than their own. A response is judged on its
    // own when the tool built no further request until it had taken in all its bytes, and nothing of the
    // response before it came in after its request was built. Otherwise it crossed the next request: it
    // left the controller late, or the tool's GUI thread took its bytes in more slowly than the period
    // (each byte is handed over on its own); the builder's reset then cuts it. Without a record of the
    // bytes taken, a response counts as late when it left after the next request reached the controller.
    std::vector<bool> late(n, false), crossed(n, false);
    if (program.takenRecorded && program.takenUnder.size() == program.taken.size()) {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t p = begin[i]; p < end[i] && p - carried < program.takenUnder.size(); ++p)
                late[i] = late[i] || program.takenUnder[p - carried] != requestOf[i];
    } else {
        for (std::size_t i = 0; i + 1 < n; ++i)
            late[i] =
                records[i].response && records[i].txMicros >= records[i + 1].rxMicros - kCrossingMarginMicros;
    }
    for (std::size_t i = 0; i < n; ++i)
        crossed[i] = late[i] || (i > 0 && late[i - 1]) || purged[i];

    const auto seqAt = [&](std::size_t pos) -> long long {
        if (n == 0)
            return 0;
        if (pos < owner.size() && owner[pos] >= 0)
            return records[static_cast<std::size_t>(owner[pos])].seq;
        return pos < owner.size() ? records.front().seq : records.back().seq;
    };

    // Responses: each line the tool completed is the next run of the bytes received. A builder that
    // empties the full display also drops the pending bytes, so after such an emptying the line may start
    // further on: where the receiver's record says the response ended, or else at the first place the
    // line's bytes follow (which, among identical responses, may be the wrong one). Line ends are then
    // placed among the bytes sent.
    std::vector<std::size_t> lineEnd(program.responses.size(), 0);
    std::size_t pos = 0;
    bool aligned = true;
    for (std::size_t k = 0; k < program.responses.size() && aligned; ++k) {
        const ShownResponse& shown = program.responses[k];
        const std::vector<std::string> line = Tokens(shown.line);
        const auto matchesAt = [&](std::size_t at) {
            return at + line.size() <= received.size() &&
                   std::equal(line.begin(), line.end(), received.begin() + static_cast<long>(at));
        };
        std::size_t at = pos;
        if (program.takenRecorded && shown.takenEnd > 0) {
            // Where the receiver ended it; bytes skipped before it must have gone with an emptied display.
            const std::size_t endAt = carried + shown.takenEnd;
            at = endAt >= line.size() + pos ? endAt - line.size() : received.size();
            if (at != pos && !shown.displayCleared)
                at = received.size();
            else if (at != pos && at < received.size())
                ++v.droppedCarries;
        } else if (!matchesAt(at) && shown.displayCleared) {
            while (at < received.size() && !matchesAt(at))
                ++at;
            if (at < received.size())
                ++v.droppedCarries;
        }
        if (line.empty() || !matchesAt(at)) {
            const long long seq = seqAt(pos < origin.size() ? origin[pos] : stream.size());
            mismatch(seq, "request seq " + std::to_string(seq) + ": the tool completed response " +
                              std::to_string(program.responses[k].count) + " as \"" +
                              program.responses[k].line + "\", the controller sent from there \"" +
                              Joined(received, pos, pos + line.size() + 4) + "\"");
            aligned = false;
            break;
        }
        pos = at + line.size();
        lineEnd[k] = origin[pos - 1] + 1;
    }
    if (aligned) {
        const std::vector<std::string> pending = Tokens(program.pendingAfter);
        const std::size_t rest = received.size() - pos;
        const bool suffix =
            pending.size() <= rest &&
            std::equal(pending.begin(), pending.end(), received.end() - static_cast<long>(pending.size()));
        const long long seq = seqAt(pos < origin.size() ? origin[pos] : stream.size());
        if (!suffix)
            mismatch(seq, "request seq " + std::to_string(seq) + ": the tool still holds \"" +
                              program.pendingAfter +
                              "\" unfinished, the controller sent after the last complete response \"" +
                              Joined(received, pos, received.size()) + "\"");
        else if (pending.size() < rest)
            ++v.droppedCarries;
    }

    // Verdicts: each response judged on its own gets exactly the box its fault calls for, and a read
    // without one shows the registers read.
    const bool modbus = request.modbus;
    const std::set<std::string>& knownTexts = modbus ? kModbusTexts : kStdTexts;
    const std::string caption = modbus ? kModbusCaption : kStdCaption;
    if (aligned) {
        for (std::size_t k = 0; k < program.responses.size(); ++k) {
            const std::size_t last = lineEnd[k] - 1;
            if (owner[last] < 0)
                mismatch(seqAt(last), "request seq " + std::to_string(seqAt(last)) +
                                          ": a response ended among bytes carried from the phase before");
            for (std::size_t b = 0; b < program.responses[k].boxes.size(); ++b) {
                if (!knownTexts.count(program.responses[k].boxes[b]) ||
                    program.responses[k].captions[b] != caption)
                    mismatch(seqAt(last), "request seq " + std::to_string(seqAt(last)) + ": box \"" +
                                              program.responses[k].boxes[b] + "\" captioned \"" +
                                              program.responses[k].captions[b] +
                                              "\" is none of the receiver's");
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            const SimRecord& r = records[i];
            if (!r.response)
                continue;
            if (crossed[i]) {
                ++v.crossed;
                v.takenLate += late[i] && FaultKind(r.fault) != "delay";
                continue;
            }
            const Expectation e = Expect(modbus, request.read, r.fault);
            std::vector<std::size_t> ending;
            for (std::size_t k = 0; k < program.responses.size(); ++k)
                if (lineEnd[k] > begin[i] && lineEnd[k] <= end[i])
                    ending.push_back(k);
            const std::string where = Seq(r) + ": fault " + r.fault + ", response " + *r.response;
            if (!e.completes) {
                if (!ending.empty())
                    mismatch(r.seq, where + ": cut short, yet the tool completed a response within it");
                continue;
            }
            if (ending.size() != 1 || lineEnd[ending[0]] != end[i] - static_cast<std::size_t>(e.garbage)) {
                mismatch(r.seq, where + ": the tool completed " + std::to_string(ending.size()) +
                                    " responses within it instead of one ending at its end byte");
                continue;
            }
            const ShownResponse& shown = program.responses[ending[0]];
            const std::vector<std::string> expectedBoxes =
                e.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{e.box};
            if (shown.boxes != expectedBoxes) {
                std::string got;
                for (const std::string& text : shown.boxes)
                    got += "\"" + text + "\" ";
                mismatch(r.seq, where + ": expected " +
                                    (e.box.empty() ? "no box" : "the box \"" + e.box + "\"") +
                                    ", the tool showed " + (got.empty() ? "none" : got));
                continue;
            }
            if (!request.read || !e.box.empty())
                continue;
            std::vector<std::string> expected(shown.fields.size());
            for (int j = 0; j < request.valueCount && j < static_cast<int>(expected.size()); ++j) {
                const int value = e.zeroValues || j >= static_cast<int>(r.values.size()) ? 0 : r.values[j];
                expected[static_cast<std::size_t>(j)] = ShownValue(value);
            }
            if (!e.zeroValues && static_cast<int>(r.values.size()) != request.valueCount)
                mismatch(r.seq, where + ": the controller read " + std::to_string(r.values.size()) +
                                    " registers, the request asks for " + std::to_string(request.valueCount));
            else if (shown.fields != expected) {
                std::string got, want;
                for (std::size_t j = 0; j < expected.size(); ++j) {
                    got += "[" + shown.fields[j] + "]";
                    want += "[" + expected[j] + "]";
                }
                mismatch(r.seq,
                         where + ": the data fields show " + got + ", the registers read give " + want);
            }
        }
    }

    // Cyclic sending stops on a box, or on an error still pending in an unfinished response: garbage
    // after a response, or bytes out of step after a crossing. Anything else is a stop without cause.
    for (const CyclicStop& stop : program.stops) {
        if (stop.afterBox) {
            ++v.boxStops;
            continue;
        }
        ++v.silentStops;
        // Before the phase's first request only an error carried in can stop it (m_nRxError is shared by
        // both receivers and outlives emptying the displays and switching the protocol);
        // after it, the response to the last request written before the stop.
        std::size_t last = n;
        for (std::size_t k = 0; k < n; ++k)
            if (requestOf[k] <= stop.sendsBefore)
                last = k;
        const bool explained =
            last < n ? FaultKind(records[last].fault) == "extra" || crossed[last] ||
                           requestOf[last] < stop.sendsBefore
                     : stop.sendsBefore == 0 && (!program.pendingBefore.empty() || program.errorCarriedIn);
        if (!explained) {
            const long long seq = last < n ? records[last].seq : 0;
            mismatch(seq, "request seq " + std::to_string(seq) +
                              ": cyclic sending stopped after it with no box and no error pending");
        }
    }
    for (const std::string& box : program.strayBoxes)
        mismatch(records.empty() ? 0 : records.front().seq, "a box outside any response: \"" + box + "\"");

    std::stable_sort(mismatches.begin(), mismatches.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& m : mismatches)
        v.mismatches.push_back(std::move(m.second));
    return v;
}
