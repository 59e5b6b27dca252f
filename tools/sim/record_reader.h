// The simulator's reader of a session record (one JSON object a line, as the tool and its plan runner write
// them), for --replay: which request was answered with which bytes. It is written apart from the tool's
// writer on purpose, and it takes files from elsewhere: anything it cannot read is an error naming the
// line, never more.
#pragma once

#include "sim/register_map.h"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// A request of the record and everything received after it until the next request: the response, with
// any bytes that followed it. Empty when the request went unanswered.
struct ReplayExchange {
    Bytes request;
    Bytes response;
};

struct ReplayRecord {
    std::string protocol; // of the first request: "standard" or "modbus-rtu"
    std::vector<ReplayExchange> exchanges;
};

// Longer lines are not read: no line of a record comes near it.
inline constexpr std::size_t kMaxRecordLineBytes = 64 * 1024;

// Takes a record line by line.
class CReplayRecordReader {
public:
    // One line without its line end; false with `error` saying "line N: ..." when it cannot be taken.
    bool TakeLine(std::string_view line, std::string& error);
    // The record's exchanges, or nothing with `error` saying why.
    std::optional<ReplayRecord> Finish(std::string& error);

private:
    ReplayRecord m_record;
    std::size_t m_nLine = 0;
    // The record's exchange that received bytes belong to; none before the first request.
    bool m_bInExchange = false;
};

// The record's exchanges, or nothing with `error` saying "line N: ..." for the first line it cannot take.
std::optional<ReplayRecord> ReadReplayRecord(std::string_view text, std::string& error);
// The same from a file: only a regular file (never a device, a pipe or a folder), read line by line, never
// holding more than a line's limit of a line.
std::optional<ReplayRecord> ReadReplayRecordFile(const std::string& path, std::string& error);

// Answers the bytes of the line with the record's responses: when the bytes received so far end with a
// request of the record, that request gets the response recorded for it. A request recorded more than
// once gets its responses in the record's order, and the last of them once they are used up.
class CReplayResponder {
public:
    explicit CReplayResponder(const ReplayRecord& record);

    struct Answer {
        Bytes request;
        Bytes response; // empty: the record holds no answer to it
    };
    std::optional<Answer> Push(std::uint8_t byte);

private:
    struct Responses {
        std::vector<Bytes> inOrder;
        std::size_t next = 0;
    };
    // Longer than any request of either protocol; older bytes are noise.
    static constexpr std::size_t kMaxPending = 512;

    std::map<Bytes, Responses> m_responses;
    std::set<std::size_t, std::greater<>> m_requestLengths; // longest first
    Bytes m_pending;
};
