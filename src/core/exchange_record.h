// One line of an exchange record: what went over the line, or what happened to the port, as one JSON
// object. The window's session record and the test-plan runner's exchange log write the same lines, so a
// record of either is read the same way (and a simulator can replay either).
//
// {"utc":"2026-12-16T16:38:29.123Z","t_ms":1520,"dir":"sent","protocol":"standard",
//  "bytes":"02 30 31 ...","verdict":"good","values":["500","HHHH"],"text":"..."}
// Keys without a value for the line are left out: "bytes" for port events, "verdict" and "values" for
// anything but a completed response, "text" where there is nothing to say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class ExchangeKind {
    Sent,     // a request went out
    Received, // a response (or the bytes of one) came in
    Opened,   // the port was opened; text holds the port and line settings
    Closed,   // the port was closed by the user or the program
    Settings, // the line settings or the protocol changed on an open port
    Lost,     // the device went away
    Note,     // anything else worth keeping (a record that could not be written, a plan step)
};

// The name a line carries in its "dir" key: "sent", "received", "opened", "closed", "settings", "lost",
// "note".
std::string_view ExchangeKindName(ExchangeKind kind);
std::optional<ExchangeKind> ExchangeKindFromName(std::string_view name);

// The protocol names of the record: "standard" and "modbus-rtu".
inline constexpr std::string_view kRecordProtocolStd = "standard";
inline constexpr std::string_view kRecordProtocolModbus = "modbus-rtu";
// The verdict of a response that opened no error box.
inline constexpr std::string_view kRecordVerdictGood = "good";
// Received bytes that end no response (a device that sends without end, noise on the line) are recorded
// in lines of at most this many bytes, so that what waits for a line stays small and every line of a record
// stays far below what a reader of records takes.
inline constexpr std::size_t kMaxRecordedBytesPerLine = 4096;

struct ExchangeEvent {
    ExchangeKind kind = ExchangeKind::Note;
    std::int64_t utcMs = 0;       // milliseconds since 1970-01-01 UTC
    std::int64_t monotonicMs = 0; // milliseconds since the session (or plan run) began
    std::string protocol;         // kRecordProtocolStd or kRecordProtocolModbus; empty for port events
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> verdict; // completed responses only
    std::vector<std::string> values;    // as the window shows them ("500", "HHHH", "-5")
    std::string text;
};

// "2026-12-16T16:38:29.123Z". Times before 1970 are shown as 1970-01-01T00:00:00.000Z.
std::string UtcIsoMillis(std::int64_t utcMs);
// The current wall-clock time in milliseconds since 1970 UTC.
std::int64_t UtcNowMillis();

// Two lower-case digits a byte, separated by blanks: "02 30 31".
std::string HexBytesWithBlanks(const std::uint8_t* bytes, std::size_t count);

// A JSON string literal, quotes included. Control characters are escaped; UTF-8 passes through, and a
// byte that is not part of valid UTF-8 becomes U+FFFD, so that the line stays valid JSON whatever the
// text held.
std::string JsonQuoted(std::string_view text);

// The event as one line of JSON, without the line end.
std::string ExchangeJsonLine(const ExchangeEvent& event);
