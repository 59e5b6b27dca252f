/*
 * Turns the text of a plan into a checked Plan, or into one error with its file, line and column.
 * ReadPlan parses the TOML and gives the table to PlanBuilder, which reads the head of the plan
 * first, because the steps depend on its protocol, default timeout and profile. A step that names
 * a parameter has its values converted from units to the instrument's integers; one that gives an
 * address takes integers as they are. The first fault ends the reading by an exception, which
 * ReadPlan turns into the returned PlanError.
 */
#include "run/plan_reader.h"

#include "core/exchange_record.h"
#include "core/hex_text.h"
#include "core/net_address.h"
#include "core/shared_state.h"
#include "core/shown_value.h"
#include "serial/baud_rates.h"

#include "run/parameter_profile.h"
#include "run/toml_key_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

namespace {

using namespace toml_keys;

// A step reads or writes at most as many values as the command pages have data fields.
constexpr int kMaxStepValues = kDataFields;
// A 16-bit value as a signed or an unsigned number.
constexpr std::int64_t kMinWriteValue = -32768;
constexpr std::int64_t kMaxWriteValue = 65535;
// Longer waits than a day are typing errors.
constexpr std::int64_t kMaxMs = 24LL * 3600 * 1000;
constexpr std::int64_t kMinPeriodMs = 10;
// The standard protocol's response codes that a plan may expect (01, 07 to 0C) and Modbus exceptions.
constexpr std::array<int, 7> kStdErrorCodes = {0x01, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
constexpr int kMaxModbusException = 4;

// A value of the shown kind that no 16-bit value reaches: keeps ranges from being typed absurdly wide.
constexpr int kMaxShownMagnitude = 99999;

// The offered line speeds as a plan's error names them: "2400, 4800, 9600, 19200 or 38400".
std::string BaudRateList() {
    std::string list;
    // Only the last speed gets " or " before it: i + 1 < size holds for those between the first
    // and the last.
    for (std::size_t i = 0; i < kBaudRates.size(); ++i)
        list += (i == 0 ? "" : i + 1 < kBaudRates.size() ? ", " : " or ") + std::to_string(kBaudRates[i]);
    return list;
}

// A signed decimal number of the kind the window shows; false for anything else.
bool ParseShownNumber(std::string_view text, int& value) {
    // A lone "-" is refused by itself, as a sign without digits is no number.
    if (IsInvalidFieldText(text, FieldKind::SignedDecimal) || text == "-")
        return false;
    const bool negative = text.front() == '-';
    long long magnitude = 0;
    // The digits are read without their sign and limited to kMaxShownMagnitude, so the cast to int
    // below cannot overflow: "-120" gives 120, then -120. `value` is written only on success.
    if (!ParseDecimalDigits(text.substr(negative ? 1 : 0), kMaxShownMagnitude, magnitude))
        return false;
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

bool ParseRange(std::string_view text, ValueExpectation& range) {
    // The text is split at the first "..": "-10..20" gives -10 and 20. When this function returns
    // false the range may be partly filled, so a caller must not use it then.
    const auto dots = text.find("..");
    if (dots == std::string_view::npos)
        return false;
    if (!ParseShownNumber(text.substr(0, dots), range.min) ||
        !ParseShownNumber(text.substr(dots + 2), range.max))
        return false;
    range.kind = ValueExpectation::Kind::Range;
    return range.min <= range.max;
}

const char* const kExpectationForms = "a whole number, \"min..max\", \"HHHH\", \"LLLL\" or \"any\"";

// "any", "HHHH" and "LLLL": expectations that are no number, the same in both forms of a step.
std::optional<ValueExpectation::Kind> WordExpectation(std::string_view text) {
    // The words are compared exactly, with their case. An empty result means only that the text is
    // no such word; the callers go on to try it as a number or a range.
    if (text == "any")
        return ValueExpectation::Kind::Any;
    if (text == kShownOverRange)
        return ValueExpectation::Kind::High;
    if (text == kShownUnderRange)
        return ValueExpectation::Kind::Low;
    return std::nullopt;
}

// An error in the profile a plan names, which is reported at the profile's own place.
struct ProfileFault {
    // Holds a whole PlanError, with the profile's file name in it. A Fault has just a place and a
    // message, and ReadPlan would put the plan's file name to it.
    PlanError error;
};

// A value of the parameter that the plan may give, as an example: "0.0", or its range's end nearest to 0.
std::string ExampleInUnits(const Parameter& parameter) {
    // For a range of 100 to 500 at one decimal place, 0 is moved up to 100 and the example reads
    // "10.0", so the error never suggests a value outside the range.
    return Quoted(ScaledText(std::clamp(0, parameter.minRaw, parameter.maxRaw), parameter.decimals));
}

// A value of the parameter in its units ("50.0"), one of its names ("上限报警") or "min..max" in its units,
// as the integers the instrument sends; or why the text is none of these.
std::variant<ValueExpectation, std::string> InUnits(const Parameter& parameter, const std::string& text) {
    // The parameter's minRaw and maxRaw are not applied here: an expectation may lie outside the
    // range that a write is held to.
    ValueExpectation e;
    e.text = text;
    // A text with ".." is taken for a range before names are looked up. At one decimal place
    // "40.0..60.5" splits into "40.0" and "60.5" and becomes 400 to 605.
    if (const auto dots = text.find(".."); dots != std::string::npos) {
        const auto low = ParseScaled(std::string_view(text).substr(0, dots), parameter.decimals);
        const auto high = ParseScaled(std::string_view(text).substr(dots + 2), parameter.decimals);
        for (const auto* end : {&low, &high})
            if (const auto* problem = std::get_if<std::string>(end))
                return *problem;
        e.kind = ValueExpectation::Kind::Range;
        e.min = std::get<int>(low);
        e.max = std::get<int>(high);
        // Compared as integers, which is sound because both ends were scaled by the same decimal
        // places. Equal ends are allowed.
        if (e.min > e.max)
            return "expected \"min..max\" with min not above max, found " + Quoted(text);
        return e;
    }
    e.kind = ValueExpectation::Kind::Exact;
    // Names go before numbers, so an enumerated name that is made of digits stands for its own
    // value and not for the number it looks like.
    if (const auto named = parameter.ValueNamed(text)) {
        e.min = e.max = *named;
        return e;
    }
    const auto value = ParseScaled(text, parameter.decimals);
    if (const auto* problem = std::get_if<std::string>(&value))
        return *problem;
    e.min = e.max = std::get<int>(value);
    return e;
}

// An expectation of a step that names its parameter: in the parameter's units, always in quotes, so that
// no whole number stands for the instrument's integer in one step and for a value in units in the next.
ValueExpectation ReadExpectationInUnits(const toml::node& node, const Parameter& parameter,
                                        const std::string& what) {
    const std::string whose = what + " for " + Quoted(parameter.name);
    // The lines after a Fail rely on its not returning: as_string() gives null for a node of
    // another type.
    if (!node.is_string())
        Fail(node, whose + ": expected a value in its units in quotes, e.g. " + ExampleInUnits(parameter) +
                       ", found " + TypeName(node));
    const std::string& text = node.as_string()->get();
    // The words are looked up before the parameter's names and units, so they mean the same for
    // every parameter.
    if (const auto word = WordExpectation(text))
        return ValueExpectation{*word, 0, 0, text};
    auto read = InUnits(parameter, text);
    if (const auto* problem = std::get_if<std::string>(&read))
        Fail(node, whose + ": " + *problem);
    return std::get<ValueExpectation>(std::move(read));
}

ValueExpectation ReadExpectation(const toml::node& node, const std::string& what) {
    ValueExpectation e;
    if (node.is_integer()) {
        const std::int64_t value = node.as_integer()->get();
        // Checked while still 64 bits wide; a cast to int first could turn a huge number into one
        // that passes.
        if (value < -kMaxShownMagnitude || value > kMaxShownMagnitude)
            Fail(node, what + ": " + std::to_string(value) + " is beyond any value a controller shows");
        e.kind = ValueExpectation::Kind::Exact;
        e.min = e.max = static_cast<int>(value);
        e.text = std::to_string(value);
        return e;
    }
    if (!node.is_string())
        Fail(node, what + ": expected " + kExpectationForms + ", found " + TypeName(node));
    e.text = node.as_string()->get();
    // Word, number and range are tried in this order, so a quoted "500" expects the same as a bare
    // 500. The original text is kept in e.text for the report.
    if (const auto word = WordExpectation(e.text)) {
        e.kind = *word;
    } else if (ParseShownNumber(e.text, e.min)) {
        e.kind = ValueExpectation::Kind::Exact;
        e.max = e.min;
    } else if (!ParseRange(e.text, e)) {
        Fail(node,
             what + ": expected " + kExpectationForms + " (with min not above max), found " + Quoted(e.text));
    }
    return e;
}

ValueExpectation ReadBand(KeyReader& keys, const std::string& where, const Parameter* parameter) {
    const toml::node* node = keys.Find("band");
    if (node == nullptr)
        throw Fault{PositionOf(keys.Table().source()), "missing key band " + where + " (\"min..max\")"};
    // InUnits also takes a single value and would return an Exact expectation for it. A band must
    // be a Range, so a text without ".." is refused before it gets there.
    if (parameter != nullptr) {
        const std::string whose = "band for " + Quoted(parameter->name);
        if (!node->is_string() || node->as_string()->get().find("..") == std::string::npos)
            Fail(*node, whose + ": expected \"min..max\" in its units, e.g. \"" +
                            ScaledText(0, parameter->decimals) + ".." + ScaledText(10, parameter->decimals) +
                            "\"");
        auto read = InUnits(*parameter, node->as_string()->get());
        if (const auto* problem = std::get_if<std::string>(&read))
            Fail(*node, whose + ": " + *problem);
        return std::get<ValueExpectation>(std::move(read));
    }
    ValueExpectation band;
    if (!node->is_string() || !ParseRange(node->as_string()->get(), band))
        Fail(*node, "band: expected \"min..max\" with min not above max, e.g. \"490..510\"");
    band.text = node->as_string()->get();
    return band;
}

// The data address a step reads or writes: four hexadecimal digits, or with a profile a parameter's name.
// `parameter` is then the named parameter, and nullptr for an address.
std::string ReadDataAddress(KeyReader& keys, std::string_view key, const ParameterProfile* profile,
                            const Parameter*& parameter) {
    // The key must be present: `node` is used below without a test for null. The callers pass the
    // key that ReadStep has just found in the table.
    parameter = nullptr;
    const toml::node* node = keys.Find(key);
    const std::string expected = std::string(key) + ": expected the data address as four hexadecimal digits "
                                                    "in quotes, e.g. \"0100\"";
    if (!node->is_string())
        Fail(*node,
             expected + (profile != nullptr ? " or a parameter's name" : "") + ", found " + TypeName(*node));
    const std::string text = node->as_string()->get();
    // Four hexadecimal digits are an address even when a profile is loaded and has a parameter of
    // that name. `parameter` then stays null, and the step's values are the instrument's integers.
    if (text.size() == 4 && !IsInvalidFieldText(text, FieldKind::Hexadecimal))
        return text;
    if (profile != nullptr) {
        // The pointer leads into the profile's own list of parameters, so it is good only as long
        // as the profile is held.
        parameter = profile->Named(text);
        if (parameter == nullptr)
            Fail(*node, std::string(key) + ": the profile has no parameter " + Quoted(text) +
                            "; expected a parameter's name or the data address as four hexadecimal digits, "
                            "e.g. \"0100\"");
        return parameter->AddressText();
    }
    // A text such as "100" is all hexadecimal digits but too short, so it is more likely a
    // mistyped address than a name; the hint about a profile is left out for it.
    const bool hexDigits =
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
    Fail(*node, expected + ", found " + Quoted(text) +
                    (hexDigits ? "" : "; a parameter's name needs a profile named at the top of the plan"));
}

// Builds one plan from one parsed table. It keeps references to the table and the loader, so both
// must live until Build returns. The order within Build matters: each part uses what was read
// before it.
class PlanBuilder {
public:
    PlanBuilder(const toml::table& root, const PlanProfileLoader& loadProfile)
        : m_root(root), m_loadProfile(loadProfile) {}

    Plan Build() {
        KeyReader keys(m_root, "at the top of the plan");
        // A key that is read below must also stand in this list, or a plan that uses it is
        // refused.
        keys.RejectOthers({"name", "protocol", "port", "baud", "parity", "data_bits", "stop_bits", "start",
                           "block_check", "address", "sub_address", "timeout_ms", "profile", "step"},
                          "at the top of the plan");
        Plan plan;
        plan.name = keys.Text("name");
        // The protocol has no default, since the meaning and the defaults of other keys hang on
        // it. A missing key has no place of its own, so the error points at the start of the file.
        if (!keys.Has("protocol"))
            throw Fault{{1, 1}, "missing key protocol (\"standard\" or \"modbus-rtu\")"};
        plan.protocol = keys.Choice("protocol", {kRecordProtocolStd, kRecordProtocolModbus}, 0) == 1
                            ? PlanProtocol::Modbus
                            : PlanProtocol::Std;
        const bool modbus = plan.protocol == PlanProtocol::Modbus;
        plan.port = keys.Text("port", std::string());
        // A network port is checked here, where its place in the file is known; COMn and device paths are
        // checked with the port the command line may give instead.
        if (std::string why; IsNetAddress(plan.port) && !ParseNetAddress(plan.port, &why))
            Fail(*keys.Find("port"),
                 "port: " + why + "; expected " + kNetAddressForms + ", found " + Quoted(plan.port));
        if (const toml::node* baud = keys.Find("baud")) {
            // The wide bounds only make the cast to unsigned harmless; whether the speed is
            // offered is decided by the next test.
            const std::int64_t value = KeyReader::IntegerOf(*baud, "baud", 0, 1000000);
            if (!IsOfferedBaudRate(static_cast<unsigned>(value)))
                Fail(*baud, "baud: expected " + BaudRateList() + ", found " + std::to_string(value));
            plan.baud = static_cast<unsigned>(value);
        }
        // Choice gives the position in its list, which here picks a letter: none is 0 and 'N', odd
        // 1 and 'O', even 2 and 'E'. The list and the letters must keep the same order.
        plan.parity = "NOE"[keys.Choice("parity", {"none", "odd", "even"}, 2)];
        plan.dataBits = static_cast<unsigned>(keys.Integer("data_bits", 7, 8, modbus ? 8 : 7));
        // With Modbus the default is 8, so another value can only come from the key itself, and
        // Find has a node to point at.
        if (modbus && plan.dataBits != 8)
            Fail(*keys.Find("data_bits"), "data_bits: Modbus RTU always has 8 data bits");
        plan.stopBits = static_cast<unsigned>(keys.Integer("stop_bits", 1, 2, 1));
        if (!modbus) {
            plan.att = keys.Choice("start", {"STX", "ATT"}, 0) == 1;
            constexpr std::array<StdRadio, 4> checks = {StdRadio::Add, StdRadio::Add2, StdRadio::Xor,
                                                        StdRadio::Non};
            // The names stand in the same order as `checks`; a new block check has to be put at
            // the same position in both.
            plan.blockCheck = checks[keys.Choice("block_check", {"ADD", "ADD2", "XOR", "NON"}, 0)];
            plan.subAddress = static_cast<int>(keys.Integer("sub_address", 1, 1, 1));
        } else {
            // Refused rather than passed over, so that nobody believes such a setting has an
            // effect in a Modbus plan.
            for (std::string_view key : {"start", "block_check", "sub_address"})
                if (const toml::node* node = keys.Find(key))
                    Fail(*node, std::string(key) + " belongs to the standard protocol only");
        }
        // The window's builders take 0 to 255 (standard) and 1 to 255 (Modbus RTU).
        plan.address = static_cast<int>(keys.Integer("address", modbus ? 1 : 0, 255, 1));
        // Comes after the protocol, speed, parity and bits, because DefaultAnswerTimeoutMs works
        // out the line time from them. The result is the default for each step.
        m_nTimeoutMs = static_cast<int>(keys.Integer("timeout_ms", 1, kMaxMs, DefaultAnswerTimeoutMs(plan)));
        // The profile must be loaded before the first step is read, since steps look up parameter
        // names in it.
        ReadProfile(keys, plan);

        const toml::node* steps = keys.Find("step");
        if (steps == nullptr)
            throw Fault{{1, 1}, "the plan has no steps: expected [[step]] tables"};
        if (!steps->is_array_of_tables())
            Fail(*steps, "step: expected [[step]] tables, found " + std::string(TypeName(*steps)));
        // Positions count from 0, so the node at kMaxPlanSteps is the first one too many, and the
        // error points there instead of at the start of the list.
        if (steps->as_array()->size() > kMaxPlanSteps)
            Fail(*steps->as_array()->get(kMaxPlanSteps), "more than " + std::to_string(kMaxPlanSteps) +
                                                             " steps; a plan has at most " +
                                                             std::to_string(kMaxPlanSteps));
        // The number is one more than the steps read so far, so errors count steps from 1.
        for (const toml::node& step : *steps->as_array())
            plan.steps.push_back(ReadStep(plan, *step.as_table(), static_cast<int>(plan.steps.size()) + 1));
        if (plan.steps.empty())
            Fail(*steps, "the plan has no steps: expected [[step]] tables");
        return plan;
    }

private:
    void ReadProfile(KeyReader& keys, Plan& plan) {
        const toml::node* node = keys.Find("profile");
        if (node == nullptr)
            return;
        // The path is stored as the plan writes it; joining it to a folder is left to the loader.
        plan.profile = keys.Text("profile");
        const std::string& path = plan.profile;
        // A control character would name another file than the one shown (a NUL ends the name early).
        const bool control =
            std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
        // has_root_path is true for an absolute path and, on Windows, for one that begins with a
        // drive; joined to the plan's folder, such a path could set that folder aside.
        if (path.empty() || control ||
            std::filesystem::path(std::u8string(path.begin(), path.end())).has_root_path())
            Fail(*node, "profile: expected the parameter profile's file, relative to the plan's folder, e.g. "
                        "\"simulator-parameters.toml\", found " +
                            Quoted(path));
        // A caller may give no loader: a plan without a profile is read all the same, and only one
        // that names a profile fails here.
        if (!m_loadProfile)
            Fail(*node, "profile: this reader reads no profile files");
        PlanProfileRead read = m_loadProfile(path);
        // The loader answers in one of three ways. A PlanError is a fault within the profile and
        // keeps its own place; a text says why the file could not be read and is reported at the
        // plan's profile key; otherwise it is the profile.
        if (auto* error = std::get_if<PlanError>(&read))
            throw ProfileFault{std::move(*error)};
        if (const auto* why = std::get_if<std::string>(&read))
            Fail(*node, "profile: " + *why);
        // Held by the builder for the rest of the reading, which keeps the Parameter pointers of
        // the steps valid.
        m_profile = std::get<std::shared_ptr<const ParameterProfile>>(std::move(read));
        if (!m_profile->AppliesTo(plan.protocol))
            Fail(*node, "profile: " + Quoted(path) + " is not for " + ProtocolTitle(plan.protocol) +
                            ", the plan's protocol");
    }

    PlanStep ReadStep(const Plan& plan, const toml::table& table, int number) {
        const std::string where = "in step " + std::to_string(number);
        KeyReader keys(table, where);
        PlanStep step;
        step.where = PositionOf(table.source());
        step.name = keys.Text("name", std::string());

        const char* const kinds[] = {"read", "write", "wait_until", "hold", "pause_ms"};
        const char* kind = nullptr;
        // The loop goes on after a match in order to find a second one: with read and hold in one
        // step, kind is "read" when hold is reached, and the error points at hold.
        for (const char* candidate : kinds) {
            if (!keys.Has(candidate))
                continue;
            if (kind != nullptr)
                Fail(*table.get(candidate), std::string("a step does one thing: ") + kind + " and " +
                                                candidate + " cannot stand in the same step");
            kind = candidate;
        }
        if (kind == nullptr)
            throw Fault{step.where,
                        "step " + std::to_string(number) +
                            " does nothing: expected one of read, write, wait_until, hold, pause_ms"};
        const std::string whose = "in a " + std::string(kind) + " step";
        // Read for every kind, before the kind's own keys are checked. A pause step does not
        // accept this key, and its branch below puts the length of the pause into the same field.
        step.timeoutMs = static_cast<int>(keys.Integer("timeout_ms", 1, kMaxMs, m_nTimeoutMs));

        const std::string_view kindName = kind;
        const Parameter* parameter = nullptr;
        if (kindName == "read") {
            keys.RejectOthers({"name", "read", "count", "expect", "expect_error", "timeout_ms"}, whose);
            step.dataAddress = ReadDataAddress(keys, "read", m_profile.get(), parameter);
            // Refused even for a count of 1. Without the key the count falls back to 1, which is
            // what a named parameter needs.
            if (const toml::node* count = keys.Find("count"); count != nullptr && parameter != nullptr)
                Fail(*count, "count: a step that names a parameter reads that one parameter; give the data "
                             "address to read several");
            step.count = static_cast<int>(keys.Integer("count", 1, kMaxStepValues, 1));
            // A read that expects an error gets no value expectations, since a refused request
            // brings no values; `expect` stays empty.
            if (keys.Has("expect_error")) {
                if (const toml::node* expect = keys.Find("expect"))
                    Fail(*expect, "expect and expect_error cannot stand in the same step");
                step.kind = StepKind::ExpectError;
                step.errorCode = ReadErrorCode(plan, keys);
            } else {
                step.kind = StepKind::Read;
                ReadExpectations(keys, step, parameter);
            }
        } else if (kindName == "write") {
            keys.RejectOthers({"name", "write", "values", "expect_error", "timeout_ms"}, whose);
            step.dataAddress = ReadDataAddress(keys, "write", m_profile.get(), parameter);
            // This holds even with expect_error. Only a name is checked against the profile: a
            // write by address carries no parameter and passes here.
            if (parameter != nullptr && !parameter->writable)
                Fail(*keys.Find("write"),
                     "write: " + Quoted(parameter->name) + " is read-only in the profile (writable = false)");
            // Needed beside the kind: with expect_error the kind becomes ExpectError for reads and
            // writes alike, and this flag alone tells which request to send.
            step.write = true;
            if (parameter != nullptr)
                ReadValueInUnits(keys, step, *parameter);
            else
                ReadWriteValues(keys, step);
            step.kind = keys.Has("expect_error") ? StepKind::ExpectError : StepKind::Write;
            if (step.kind == StepKind::ExpectError)
                step.errorCode = ReadErrorCode(plan, keys);
        } else if (kindName == "wait_until" || kindName == "hold") {
            const bool hold = kindName == "hold";
            // The time key depends on the kind: a hold takes duration_ms and a wait_until takes
            // limit_ms. Both end up in limitMs, so the wrong one must be refused here.
            keys.RejectOthers(
                {"name", kind, "band", "period_ms", hold ? "duration_ms" : "limit_ms", "timeout_ms"}, whose);
            step.kind = hold ? StepKind::Hold : StepKind::WaitUntil;
            step.dataAddress = ReadDataAddress(keys, kind, m_profile.get(), parameter);
            step.band = ReadBand(keys, where, parameter);
            step.periodMs = static_cast<int>(keys.Integer("period_ms", kMinPeriodMs, kMaxMs, 1000));
            // No default is given, unlike for period_ms: how long to wait or hold is for the plan
            // to say. Zero is allowed.
            step.limitMs = static_cast<int>(keys.Integer(hold ? "duration_ms" : "limit_ms", 0, kMaxMs));
        } else {
            keys.RejectOthers({"name", "pause_ms"}, whose);
            step.kind = StepKind::Pause;
            step.timeoutMs = static_cast<int>(keys.Integer("pause_ms", 0, kMaxMs));
        }
        // The parameter's name stands in only when the key is absent; a name given as an empty
        // text stays empty.
        if (parameter != nullptr && !keys.Has("name"))
            step.name = parameter->name;
        return step;
    }

    static int ReadErrorCode(const Plan& plan, KeyReader& keys) {
        // The key must be present, as the node is used at once; both callers test for it first.
        const toml::node& node = *keys.Find("expect_error");
        if (plan.protocol == PlanProtocol::Modbus)
            return static_cast<int>(
                KeyReader::IntegerOf(node, "expect_error (a Modbus exception)", 1, kMaxModbusException));
        // TOML integers have one value however they are written, so 0x0A and 10 both pass. The
        // search is done on the 64-bit value, before the cast below.
        if (!node.is_integer() || std::find(kStdErrorCodes.begin(), kStdErrorCodes.end(),
                                            node.as_integer()->get()) == kStdErrorCodes.end())
            Fail(node,
                 "expect_error: expected a response code of the standard protocol: 0x01 or 0x07 to 0x0C");
        return static_cast<int>(node.as_integer()->get());
    }

    static void ReadExpectations(KeyReader& keys, PlanStep& step, const Parameter* parameter) {
        // One choice for single values and lists alike: a named parameter takes quoted values in
        // units, an address takes integers and their text forms.
        const auto read = [parameter](const toml::node& node) {
            return parameter != nullptr ? ReadExpectationInUnits(node, *parameter, "expect")
                                        : ReadExpectation(node, "expect");
        };
        const toml::node* node = keys.Find("expect");
        // Without the key each value gets its own "any", so that `expect` always has as many
        // entries as the step reads values.
        if (node == nullptr) {
            step.expect.assign(static_cast<std::size_t>(step.count),
                               ValueExpectation{ValueExpectation::Kind::Any, 0, 0, "any"});
            return;
        }
        // One expectation outside a list is taken only for a single value; it is not spread over
        // several. A list of one entry is accepted as well.
        if (!node->is_array()) {
            if (step.count != 1)
                Fail(*node, "expect: expected a list of " + std::to_string(step.count) +
                                " expectations, one for each value read");
            step.expect.push_back(read(*node));
            return;
        }
        const toml::array& list = *node->as_array();
        if (static_cast<int>(list.size()) != step.count)
            Fail(*node, "expect: expected " + std::to_string(step.count) +
                            " expectations, one for each value read, found " + std::to_string(list.size()));
        for (const toml::node& entry : list)
            step.expect.push_back(read(entry));
    }

    static void ReadWriteValues(KeyReader& keys, PlanStep& step) {
        const toml::node* node = keys.Find("values");
        if (node == nullptr)
            throw Fault{PositionOf(keys.Table().source()), "missing key values in a write step"};
        const std::string what = "values";
        // A single value and a list of one give the same step. The bounds take in both ways to
        // write 16 bits, so -1 and 65535 are both accepted, though they are the same register
        // FFFF; the number is kept as written.
        if (!node->is_array()) {
            step.values.push_back(
                static_cast<int>(KeyReader::IntegerOf(*node, what, kMinWriteValue, kMaxWriteValue)));
        } else {
            const toml::array& list = *node->as_array();
            if (list.empty() || list.size() > kMaxStepValues)
                Fail(*node, "values: expected 1 to " + std::to_string(kMaxStepValues) + " values, found " +
                                std::to_string(list.size()));
            for (const toml::node& entry : list)
                step.values.push_back(
                    static_cast<int>(KeyReader::IntegerOf(entry, what, kMinWriteValue, kMaxWriteValue)));
        }
        // The count always follows from the values; a write step has no count key.
        step.count = static_cast<int>(step.values.size());
    }

    // A write to a parameter by name: its one value in its units, or one of its names, within its range.
    static void ReadValueInUnits(KeyReader& keys, PlanStep& step, const Parameter& parameter) {
        const toml::node* node = keys.Find("values");
        if (node == nullptr)
            throw Fault{PositionOf(keys.Table().source()), "missing key values in a write step"};
        const toml::node* value = node;
        // A list is accepted if it holds just one value, so that both ways of writing `values`
        // work for a parameter too.
        if (node->is_array()) {
            const toml::array& list = *node->as_array();
            if (list.size() != 1)
                Fail(*node, "values: a step that names a parameter writes that one parameter: expected one "
                            "value, found " +
                                std::to_string(list.size()));
            value = list.get(0);
        }
        const std::string whose = "values for " + Quoted(parameter.name);
        if (!value->is_string())
            Fail(*value, whose + ": expected a value in its units in quotes, e.g. " +
                             ExampleInUnits(parameter) + ", found " + TypeName(*value));
        // Uses the same check as a technician's entry, so names, decimal places and the
        // parameter's range are all applied: at one decimal place "50.0" becomes 500 if the range
        // allows it.
        const auto entry = ParseParameterEntry(parameter, value->as_string()->get());
        if (const auto* problem = std::get_if<std::string>(&entry))
            Fail(*value, whose + ": " + *problem);
        step.values = {std::get<int>(entry)};
        step.count = 1;
    }

    const toml::table& m_root;
    const PlanProfileLoader& m_loadProfile;
    std::shared_ptr<const ParameterProfile> m_profile; // the profile the plan names; null when none
    // The plan's timeout_ms or its computed default; set in Build before any step is read.
    int m_nTimeoutMs = 0;
};

} // namespace

std::string PlanError::Text() const {
    return file + ":" + std::to_string(where.line) + ":" + std::to_string(where.column) + ": " + message;
}

std::variant<Plan, PlanError> ReadPlan(std::string_view text, const std::string& fileName,
                                       const PlanProfileLoader& loadProfile) {
    // Tested before parsing, so the parser never gets a text over the limit. The place given is
    // where the limit is reached.
    if (text.size() > kMaxPlanBytes)
        return PlanError{fileName, PositionAt(text, kMaxPlanBytes),
                         "larger than " + std::to_string(kMaxPlanBytes / (1024 * 1024)) + " MiB (" +
                             std::to_string(kMaxPlanBytes) + " bytes); no plan is that large"};
    try {
        // The table must outlive the builder, which only refers to it; the finished Plan holds its
        // own copies of the texts.
        const toml::table root = toml::parse(text, fileName);
        return PlanBuilder(root, loadProfile).Build();
    } catch (const toml::parse_error& error) {
        return PlanError{fileName, PositionOf(error.source()), std::string(error.description())};
    } catch (const Fault& fault) {
        // A Fault knows only its place in the plan, so the file name is added here. A ProfileFault
        // is passed on unchanged, as it already names the profile.
        return PlanError{fileName, fault.where, fault.message};
    } catch (const ProfileFault& fault) {
        return fault.error;
    }
}
