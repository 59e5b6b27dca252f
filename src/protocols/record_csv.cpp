#include "protocols/record_csv.h"

#include "core/exchange_record.h"
#include "protocol_modbus/modbus_frame.h"
#include "protocol_std/std_frame.h"

#include <charconv>

namespace {

constexpr const char* kCsvLineEnd = "\r\n";

int RequestAddress(std::string_view protocol, const std::vector<std::uint8_t>& request) {
    return protocol == kRecordProtocolModbus ? ModbusRequestAddress(request) : StdRequestAddress(request);
}

std::string ValueText(std::int32_t value) {
    if (value == CsvValueRow::kOverRange)
        return "HHHH";
    if (value == CsvValueRow::kUnderRange)
        return "LLLL";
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
    while (count > 0 && values[count - 1].empty())
        --count;
    if (count > static_cast<std::size_t>(CsvValueRow::kMaxValues))
        return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& text = values[i];
        std::int32_t value = 0;
        if (text == "HHHH") {
            value = CsvValueRow::kOverRange;
        } else if (text == "LLLL") {
            value = CsvValueRow::kUnderRange;
        } else {
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
                value == CsvValueRow::kOverRange || value == CsvValueRow::kUnderRange)
                return std::nullopt;
        }
        row.values[i] = value;
    }
    row.count = static_cast<std::uint8_t>(count);
    return row;
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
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
    for (int i = 1; i <= CsvValueRow::kMaxValues; ++i)
        csv += ",value" + std::to_string(i);
    csv += kCsvLineEnd;
    for (const CsvValueRow& row : rows) {
        csv += UtcIsoMillis(row.utcMs);
        csv += ',';
        csv += row.modbus ? kRecordProtocolModbus : kRecordProtocolStd;
        csv += ',';
        if (row.address >= 0)
            csv += std::to_string(row.address);
        for (int i = 0; i < CsvValueRow::kMaxValues; ++i) {
            csv += ',';
            if (i < row.count)
                csv += ValueText(row.values[i]);
        }
        csv += kCsvLineEnd;
    }
    return csv;
}
