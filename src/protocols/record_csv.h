// The values of a session as CSV (RFC 4180): comma separated, CRLF line ends, a field quoted when it holds
// a comma, a quote or a line end. Numbers are written without any locale, so the decimal sign is a point
// wherever the file is made.
#pragma once

#include "core/data_fields.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One response whose values the window showed, kept small: a day of reads every 200 ms is 432,000 of them.
struct CsvValueRow {
    static constexpr std::int32_t kOverRange = INT32_MAX;  // shown as "HHHH"
    static constexpr std::int32_t kUnderRange = INT32_MIN; // shown as "LLLL"

    std::int64_t utcMs = 0;
    bool modbus = false;
    int address = -1; // -1: not known
    std::uint8_t count = 0;
    std::array<std::int32_t, kDataFields> values{};
};

// The row of a response from the value texts the window showed ("500", "-5", "HHHH", "LLLL"; trailing
// empty fields are not values) and the request that asked for it (the instrument address is read from
// it). Nothing when a text is none of these.
std::optional<CsvValueRow> MakeCsvValueRow(std::int64_t utcMs, std::string_view protocol,
                                           const std::vector<std::uint8_t>& request,
                                           const std::vector<std::string>& values);

// A field, quoted when it must be.
std::string CsvField(std::string_view text);

// Two lines naming the tool and the line settings of the session, then the column names (utc, protocol,
// address, value1 to value10: one a data field), then one line a row.
std::string SessionCsv(std::string_view toolNameAndVersion, const std::vector<std::string>& lineSettings,
                       const std::vector<CsvValueRow>& rows);
