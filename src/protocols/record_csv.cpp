/*
 * Packs the value texts of a response into a compact numeric row, and writes the rows of a session
 * as CSV text. MakeCsvValueRow checks one response and lets the two extreme integers stand for the
 * range marks; SessionCsv later writes the rows, where ValueText turns those integers back into
 * the marks. CsvField quotes the free text of the two leading lines; the cells of the rows are
 * written without it.
 */
#include "protocols/record_csv.h"

#include "core/exchange_record.h"
#include "core/shown_value.h"
#include "protocol_modbus/modbus_frame.h"
#include "protocol_std/std_frame.h"

namespace {

constexpr const char* kCsvLineEnd = "\r\n";

// A protocol text other than the Modbus one is read as the Std protocol.
int RequestAddress(std::string_view protocol, const std::vector<std::uint8_t>& request) {
    return protocol == kRecordProtocolModbus ? ModbusRequestAddress(request) : StdRequestAddress(request);
}

std::string ValueText(std::int32_t value) {
    if (value == CsvValueRow::kOverRange)
        return ShownValue{ShownValue::Kind::OverRange}.Text();
    if (value == CsvValueRow::kUnderRange)
        return ShownValue{ShownValue::Kind::UnderRange}.Text();
    return std::to_string(value);
}

} // namespace

std::optional<CsvValueRow> MakeCsvValueRow(std::int64_t utcMs, std::string_view protocol,
                                           const std::vector<std::uint8_t>& request,
                                           const std::vector<std::string>& values) {
    CsvValueRow row;
    row.utcMs = utcMs;
    row.modbus = protocol == kRecordProtocolModbus;
    row.address = RequestAddress(protocol, request);
    std::size_t count = values.size();
    // Only empty texts at the end are dropped: "500", "-5", "", "" gives a count of 2, while an
    // empty text before a value still goes through Parse.
    while (count > 0 && values[count - 1].empty())
        --count;
    // row.values has room for kDataFields entries, so a longer list is refused before the loop
    // writes by index.
    if (count > static_cast<std::size_t>(kDataFields))
        return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<ShownValue> shown = ShownValue::Parse(values[i]);
        if (!shown)
            return std::nullopt;
        std::int32_t value = shown->kind == ShownValue::Kind::OverRange    ? CsvValueRow::kOverRange
                             : shown->kind == ShownValue::Kind::UnderRange ? CsvValueRow::kUnderRange
                                                                           : shown->number;
        // The numbers that stand for over and under range are no value of their own.
        if (shown->kind == ShownValue::Kind::Number &&
            (value == CsvValueRow::kOverRange || value == CsvValueRow::kUnderRange))
            return std::nullopt;
        row.values[i] = value;
    }
    row.count = static_cast<std::uint8_t>(count);
    return row;
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    // An inner quote is doubled, so a"b becomes "a""b".
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string SessionCsv(std::string_view toolNameAndVersion, const std::vector<std::string>& lineSettings,
                       const std::vector<CsvValueRow>& rows) {
    std::string csv = "tool," + CsvField(toolNameAndVersion) + kCsvLineEnd + "line settings";
    for (const std::string& settings : lineSettings)
        csv += ',' + CsvField(settings);
    csv += kCsvLineEnd;
    csv += "utc,protocol,address";
    for (int i = 1; i <= kDataFields; ++i)
        csv += ",value" + std::to_string(i);
    csv += kCsvLineEnd;
    for (const CsvValueRow& row : rows) {
        csv += UtcIsoMillis(row.utcMs);
        csv += ',';
        csv += row.modbus ? kRecordProtocolModbus : kRecordProtocolStd;
        csv += ',';
        // An unknown address, -1, leaves the cell empty but keeps its place between the commas.
        if (row.address >= 0)
            csv += std::to_string(row.address);
        // A row gets all kDataFields cells to match the column names; a count of 2 leaves the rest
        // empty.
        for (int i = 0; i < kDataFields; ++i) {
            csv += ',';
            if (i < row.count)
                csv += ValueText(row.values[i]);
        }
        csv += kCsvLineEnd;
    }
    return csv;
}
