/*
 * Carries an instrument's parameters to a TOML text and back, and works out what a restore would
 * write. MakeBackup fills a ParameterBackup from readings and ParameterBackupText writes it out.
 * ReadParameterBackup parses such a text and checks it against the profile; the helpers throw a
 * Fault at the first error, which it returns as a PlanError. CompareWithBackup sets the backup
 * against fresh readings, and PlanRestore turns the differences into steps. Nothing here talks to
 * the instrument, and the raw integer, not the text in units, is what gets compared and restored.
 */
#include "run/parameter_backup.h"

#include "core/exchange_record.h"
#include "core/hex_text.h"
#include "run/toml_key_reader.h"

#include <cstdio>

namespace {

using namespace toml_keys;

const char* const kWhereTop = "at the top of the backup";

// A TOML basic string: quotes, backslashes and control characters escaped; the rest (UTF-8) as it is.
std::string TomlString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, the bytes of a UTF-8 character are negative and would pass for
        // control characters in the test below.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string AddressText(int address) {
    char text[8];
    // Four upper-case digits with leading zeros, the length ReadValue insists on: 26 gives 001A.
    // The mask keeps a larger or negative number from taking more than four.
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(address) & 0xFFFFu);
    return text;
}

// Reads one [[parameter]] table and holds it against the profile. `number` counts from 1 and
// serves the error messages alone.
BackupValue ReadValue(const toml::table& table, int number, const ParameterProfile& profile) {
    const std::string where = "in parameter " + std::to_string(number);
    KeyReader keys(table, where);
    keys.RejectOthers({"name", "address", "raw", "value", "unit"}, where);
    BackupValue value;
    value.where = PositionOf(table.source());
    value.name = keys.Text("name");
    const std::string addressText = keys.Text("address");
    // Tested before std::stoi, which throws on text it cannot convert; ReadParameterBackup does
    // not catch that exception.
    if (addressText.size() != 4 || IsInvalidFieldText(addressText, FieldKind::Hexadecimal))
        Fail(*keys.Find("address"),
             "address: expected four hexadecimal digits, found " + Quoted(addressText));
    value.address = std::stoi(addressText, nullptr, 16);
    value.raw = static_cast<int>(keys.Integer("raw", -32768, 32767));
    value.value = keys.Text("value");
    const Parameter* parameter = profile.AtAddress(value.address);
    if (parameter == nullptr)
        throw Fault{value.where, "the profile has no parameter at " + addressText + " (" +
                                     Quoted(value.name) + "); a backup of another profile?"};
    // The same address under another name points to a different or changed profile, where the raw
    // number could mean something else.
    if (parameter->name != value.name)
        throw Fault{value.where, "the parameter at " + addressText + " is " + Quoted(parameter->name) +
                                     " in the profile, " + Quoted(value.name) + " in the backup"};
    // The text in units is worked out again from raw and must match. If raw 1234 at one decimal
    // place stands as 123.4 and someone edits just one of the two, the backup is refused instead
    // of restoring a number the reader did not expect.
    const std::string scaled = ScaledText(value.raw, parameter->decimals);
    if (scaled != value.value)
        Fail(*keys.Find("value"), "value " + Quoted(value.value) + " is not raw " +
                                      std::to_string(value.raw) + " in units (" + scaled +
                                      "); a backup is restored from raw, so change both");
    return value;
}

ParameterBackup BuildBackup(const toml::table& root, const ParameterProfile& profile) {
    KeyReader keys(root, kWhereTop);
    keys.RejectOthers(
        {"profile", "profile_sha256", "protocol", "address", "line", "utc", "tool_version", "parameter"},
        kWhereTop);
    ParameterBackup backup;
    backup.profileName = keys.Text("profile");
    backup.profileSha256 = keys.Text("profile_sha256");
    // Choice gives the index in this list, so Modbus has to stay second for the comparison with 1
    // to hold.
    backup.protocol = keys.Choice("protocol", {kRecordProtocolStd, kRecordProtocolModbus}, 0) == 1
                          ? PlanProtocol::Modbus
                          : PlanProtocol::Std;
    backup.address = static_cast<int>(keys.Integer("address", 0, 255));
    backup.line = keys.Text("line");
    backup.utc = keys.Text("utc");
    backup.toolVersion = keys.Text("tool_version");
    const toml::node* list = keys.Find("parameter");
    // There is no node to point at when the key is missing, so the error names the start of the
    // text.
    if (list == nullptr)
        throw Fault{{1, 1}, "the backup holds no parameters: expected [[parameter]] tables"};
    // Settles that every element is a table, which the loop below relies on when it dereferences
    // as_table().
    if (!list->is_array_of_tables())
        Fail(*list, "parameter: expected [[parameter]] tables, found " + std::string(TypeName(*list)));
    const toml::array& tables = *list->as_array();
    // Counting from 0, the element at the limit is the first one too many, and the error points at
    // it.
    if (tables.size() > kMaxProfileParameters)
        Fail(*tables.get(kMaxProfileParameters),
             "more than " + std::to_string(kMaxProfileParameters) + " parameters");
    for (const toml::node& table : tables) {
        BackupValue value = ReadValue(*table.as_table(), static_cast<int>(backup.values.size()) + 1, profile);
        // Looked up before the value is added, so it cannot find itself. Two values for one
        // address would leave the second unused, because AtAddress returns the first.
        if (const BackupValue* first = backup.AtAddress(value.address))
            throw Fault{value.where, "a second value for " + AddressText(value.address) +
                                         " (the first at line " + std::to_string(first->where.line) + ")"};
        backup.values.push_back(std::move(value));
    }
    return backup;
}

} // namespace

// A linear search that returns a pointer into `values`; it holds until the vector is changed.
const BackupValue* ParameterBackup::AtAddress(int address) const {
    for (const BackupValue& value : values)
        if (value.address == address)
            return &value;
    return nullptr;
}

std::string ParameterBackupText(const ParameterBackup& backup) {
    std::string text =
        "# Parameter backup written by kestravon_run. Restored from raw; value is raw in units.\n";
    // The keys of the backup itself have to come before the first [[parameter]] header, since in
    // TOML every key after a header belongs to that table.
    text += "profile = " + TomlString(backup.profileName) + "\n";
    text += "profile_sha256 = " + TomlString(backup.profileSha256) + "\n";
    text += "protocol = " +
            TomlString(backup.protocol == PlanProtocol::Modbus ? kRecordProtocolModbus : kRecordProtocolStd) +
            "\n";
    text += "address = " + std::to_string(backup.address) + "\n";
    text += "line = " + TomlString(backup.line) + "\n";
    text += "utc = " + TomlString(backup.utc) + "\n";
    text += "tool_version = " + TomlString(backup.toolVersion) + "\n";
    for (const BackupValue& value : backup.values) {
        text += "\n[[parameter]]\n";
        text += "name = " + TomlString(value.name) + "\n";
        // Quoted, as ReadValue takes the data address as hexadecimal text. The instrument's
        // address above is a plain decimal integer.
        text += "address = \"" + AddressText(value.address) + "\"\n";
        text += "raw = " + std::to_string(value.raw) + "\n";
        text += "value = " + TomlString(value.value) + "\n";
    }
    return text;
}

std::variant<ParameterBackup, PlanError>
ReadParameterBackup(std::string_view text, const std::string& fileName, const ParameterProfile& profile) {
    // Checked before parsing, so an oversized text costs no parse; the position given is where the
    // limit is passed.
    if (text.size() > kMaxPlanBytes)
        return PlanError{fileName, PositionAt(text, kMaxPlanBytes),
                         "larger than " + std::to_string(kMaxPlanBytes / (1024 * 1024)) + " MiB (" +
                             std::to_string(kMaxPlanBytes) + " bytes); no backup is that large"};
    try {
        const toml::table root = toml::parse(text, fileName);
        return BuildBackup(root, profile);
    } catch (const toml::parse_error& error) {
        return PlanError{fileName, PositionOf(error.source()), std::string(error.description())};
    } catch (const Fault& fault) {
        return PlanError{fileName, fault.where, fault.message};
    }
}

// Gives one entry for each parameter of the profile, so the result can be walked alongside it.
// Backup values are found by address, readings by position.
std::vector<ParameterComparison> CompareWithBackup(const ParameterProfile& profile,
                                                   const ParameterBackup& backup,
                                                   const std::vector<ParameterReading>& readings) {
    std::vector<ParameterComparison> comparisons;
    for (std::size_t i = 0; i < profile.parameters.size(); ++i) {
        ParameterComparison comparison;
        comparison.index = i;
        const BackupValue* saved = backup.AtAddress(profile.parameters[i].address);
        // A list of readings shorter than the profile is accepted: the parameters past its end
        // count as not read.
        const ParameterReading* reading = i < readings.size() ? &readings[i] : nullptr;
        // Comes before the look at the reading, so a parameter that is neither saved nor read is
        // reported as NotInBackup.
        if (saved == nullptr) {
            comparison.kind = ParameterComparison::Kind::NotInBackup;
        } else if (reading == nullptr || !reading->read) {
            comparison.kind = ParameterComparison::Kind::NotRead;
            comparison.backupRaw = saved->raw;
            comparison.verdict = reading == nullptr ? "not read" : reading->verdict;
        } else {
            comparison.backupRaw = saved->raw;
            comparison.instrumentRaw = reading->raw;
            comparison.kind = saved->raw == reading->raw ? ParameterComparison::Kind::Same
                                                         : ParameterComparison::Kind::Differs;
        }
        comparisons.push_back(std::move(comparison));
    }
    return comparisons;
}

std::vector<RestoreStep> PlanRestore(const ParameterProfile& profile,
                                     const std::vector<ParameterComparison>& comparisons) {
    std::vector<RestoreStep> steps;
    for (const ParameterComparison& comparison : comparisons) {
        // A parameter that was not read gets no step: without knowing what the instrument holds,
        // nothing is planned for it.
        if (comparison.kind != ParameterComparison::Kind::Differs)
            continue;
        // at() throws if the comparisons were made with a longer profile than this one; both calls
        // need the same profile.
        const Parameter& parameter = profile.parameters.at(comparison.index);
        RestoreStep step;
        step.index = comparison.index;
        step.raw = comparison.backupRaw;
        // Asked before the range, so a read-only parameter is skipped even if its saved value lies
        // outside. Both limits are allowed values: with a range of 0 to 1000, 1000 stays a Write
        // and 1200 is refused.
        if (!parameter.writable) {
            step.kind = RestoreStep::Kind::SkipReadOnly;
        } else if (step.raw < parameter.minRaw || step.raw > parameter.maxRaw) {
            // Over and under range (HHHH, LLLL) are outside every range: they are what an instrument
            // reports, never a setting.
            step.kind = RestoreStep::Kind::Refuse;
            step.reason = "the backup's value " + ScaledText(step.raw, parameter.decimals) +
                          " is outside the range " + parameter.RangeText();
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// The `read` flag is not looked at, so the caller has to make sure that every reading succeeded
// before calling.
ParameterBackup MakeBackup(const ParameterProfile& profile, const std::string& profileSha256, const Plan& line,
                           const std::vector<ParameterReading>& readings, std::int64_t utcMs,
                           const std::string& toolVersion) {
    ParameterBackup backup;
    backup.profileName = profile.name;
    backup.profileSha256 = profileSha256;
    backup.protocol = line.protocol;
    backup.address = line.address;
    backup.line = line.Line().Text();
    backup.utc = UtcIsoMillis(utcMs);
    backup.toolVersion = toolVersion;
    // Readings and parameters are paired by position, and the shorter list sets the end.
    for (std::size_t i = 0; i < readings.size() && i < profile.parameters.size(); ++i) {
        const Parameter& parameter = profile.parameters[i];
        // The fields follow the order of BackupValue's declaration. `where` is the parameter's
        // place in the profile here, while ReadValue sets it to the place in the backup; the
        // written text leaves it out.
        backup.values.push_back({parameter.name, parameter.address, readings[i].raw,
                                 ScaledText(readings[i].raw, parameter.decimals), parameter.where});
    }
    return backup;
}
