/*
 * Reads a parameter profile from TOML into checked values, and converts between raw register
 * numbers and the decimal text people see and type. ReadParameterProfile is the way in:
 * BuildProfile walks the top table and ReadParameter handles each [[parameter]] table. Their
 * helpers throw at the first problem, and the entry function turns that into a PlanError with its
 * position. ParseScaled and ScaledText are counterparts and use integers only, so no value is
 * rounded. The last function groups the profile's addresses into blocks for reading.
 */
#include "run/parameter_profile.h"

#include "core/exchange_record.h"
#include "core/hex_text.h"
#include "core/shown_value.h"
#include "run/toml_key_reader.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

using namespace toml_keys;

// Seven significant digits already exceed 16 bits, and the limit keeps the arithmetic in
// ParseScaled far from overflow.
constexpr std::size_t kMaxIntegerDigits = 6;
// Indexed by the number of decimals. Raising kMaxParameterDecimals without adding an entry would
// leave a zero here, and ScaledText divides by it.
constexpr int kPowersOfTen[kMaxParameterDecimals + 1] = {1, 10, 100, 1000};

const char* const kWhereTop = "at the top of the profile";

std::string ProtocolList() {
    return Quoted(kRecordProtocolStd) + " or " + Quoted(kRecordProtocolModbus);
}

// A value that is no string and an unknown string both end in the same message. Fail has to throw,
// since nothing is returned after it.
PlanProtocol ProtocolOf(const toml::node& node) {
    if (node.is_string()) {
        const std::string& text = node.as_string()->get();
        if (text == kRecordProtocolStd)
            return PlanProtocol::Std;
        if (text == kRecordProtocolModbus)
            return PlanProtocol::Modbus;
    }
    Fail(node, "protocol: expected " + ProtocolList() + ", or a list of them");
}

// Accepts a single string or a list and returns at least one protocol, none twice. Callers rely on
// that to tell from the size whether a profile leaves a choice.
std::vector<PlanProtocol> ReadProtocols(KeyReader& keys) {
    const toml::node* node = keys.Find("protocol");
    // A missing key has no position of its own, so the error points at the start of the file.
    if (node == nullptr)
        throw Fault{{1, 1}, "missing key protocol (" + ProtocolList() + ", or a list of both)"};
    std::vector<PlanProtocol> protocols;
    if (!node->is_array()) {
        protocols.push_back(ProtocolOf(*node));
        return protocols;
    }
    for (const toml::node& entry : *node->as_array()) {
        const PlanProtocol protocol = ProtocolOf(entry);
        // With duplicates let through, a list naming one protocol twice would look like a profile
        // for both.
        if (std::find(protocols.begin(), protocols.end(), protocol) != protocols.end())
            Fail(entry, "protocol: each protocol once");
        protocols.push_back(protocol);
    }
    if (protocols.empty())
        Fail(*node, "protocol: expected " + ProtocolList() + ", or a list of them, found an empty list");
    return protocols;
}

// The address is text because TOML allows no leading zeros in a decimal integer, and a bare 100
// would not show that hexadecimal is meant.
int ReadAddress(KeyReader& keys, const std::string& where) {
    const toml::node* node = keys.Find("address");
    if (node == nullptr)
        throw Fault{PositionOf(keys.Table().source()), "missing key address " + where};
    const std::string expected = "address: expected the data address as four hexadecimal digits in quotes, "
                                 "e.g. \"0100\"";
    if (!node->is_string())
        Fail(*node, expected + ", found " + TypeName(*node));
    const std::string& text = node->as_string()->get();
    // Exactly four hexadecimal digits, so the conversion below cannot throw and gives 0 to 65535;
    // "0100" gives 256.
    if (text.size() != 4 || IsInvalidFieldText(text, FieldKind::Hexadecimal))
        Fail(*node, expected + ", found " + Quoted(text));
    return std::stoi(text, nullptr, 16);
}

// Needs the decimals already set, since both ends are scaled by them. Without the key the
// parameter keeps its default range.
void ReadRange(KeyReader& keys, Parameter& parameter) {
    const toml::node* node = keys.Find("range");
    if (node == nullptr)
        return;
    const std::string expected =
        "range: expected \"min..max\" in units, with min not above max and at most " +
        std::to_string(parameter.decimals) + " decimal places, e.g. \"0..100\"";
    if (!node->is_string())
        Fail(*node, expected + ", found " + TypeName(*node));
    const std::string& text = node->as_string()->get();
    // Splits at the first pair of dots. With one decimal, "-5.0..10.5" gives "-5.0" and "10.5",
    // stored as -50 and 105. Three dots, as in "1...5", leave ".5" as the upper end, which
    // ParseScaled refuses.
    const auto dots = text.find("..");
    if (dots == std::string::npos)
        Fail(*node, expected + ", found " + Quoted(text));
    const auto low = ParseScaled(std::string_view(text).substr(0, dots), parameter.decimals);
    const auto high = ParseScaled(std::string_view(text).substr(dots + 2), parameter.decimals);
    // The lower end is looked at first, so if both are bad the message is about that one.
    for (const auto* end : {&low, &high})
        if (const auto* problem = std::get_if<std::string>(end))
            Fail(*node, "range " + Quoted(text) + ": " + *problem);
    parameter.minRaw = std::get<int>(low);
    parameter.maxRaw = std::get<int>(high);
    // Equal ends are allowed and leave a single permitted value.
    if (parameter.minRaw > parameter.maxRaw)
        Fail(*node, expected + ", found " + Quoted(text));
}

// Runs after the decimals and the range are known, as it checks against both.
void ReadNames(KeyReader& keys, Parameter& parameter) {
    const toml::node* node = keys.Find("names");
    if (node == nullptr)
        return;
    if (!node->is_table())
        Fail(*node,
             "names: expected a table of values and their names, e.g. { 0 = \"K\", 1 = \"J\" }, found " +
                 std::string(TypeName(*node)));
    // The keys are whole register values, which would not match what is shown if the parameter
    // were scaled.
    if (parameter.decimals != 0)
        Fail(*node, "names: an enumerated parameter has no decimal places");
    const toml::table& table = *node->as_table();
    if (table.size() > kMaxParameterNames)
        Fail(*node, "names: more than " + std::to_string(kMaxParameterNames) + " names");
    for (auto&& [key, name] : table) {
        const auto value = ParseScaled(key.str(), 0);
        if (std::holds_alternative<std::string>(value))
            throw Fault{PositionOf(key.source()),
                        "names: " + Quoted(key.str()) + " is not a whole number; the keys are the values"};
        const int raw = std::get<int>(value);
        // Keeps each named value inside the range, so ParseParameterEntry can accept a name
        // without a range check.
        if (raw < parameter.minRaw || raw > parameter.maxRaw)
            throw Fault{PositionOf(key.source()),
                        "names: " + Quoted(key.str()) + " is outside the range " + parameter.RangeText()};
        if (!name.is_string())
            Fail(name, "names: expected a name in quotes, found " + std::string(TypeName(name)));
        const std::string& text = name.as_string()->get();
        if (text.empty() || CharacterCount(text) > kMaxPlanTextChars)
            Fail(name, "names: expected a name of 1 to " + std::to_string(kMaxPlanTextChars) + " characters");
        // TOML itself refuses the same key twice, but "1" and "01" are different keys with the
        // same value.
        if (parameter.NameOf(raw))
            throw Fault{PositionOf(key.source()),
                        "names: the value " + std::to_string(raw) + " is named twice"};
        parameter.names.emplace_back(raw, text);
    }
    // The table is ordered by key text, with "10" before "2"; sorting the pairs puts them in order
    // of value.
    std::sort(parameter.names.begin(), parameter.names.end());
}

// The order of the steps matters: decimals before the range, and both before the names. `number`
// counts from 1 and is used only in messages.
Parameter ReadParameter(const toml::table& table, int number) {
    const std::string where = "in parameter " + std::to_string(number);
    KeyReader keys(table, where);
    // An unknown key is an error, so a misspelt optional key cannot silently leave its default in
    // force.
    keys.RejectOthers(
        {"name", "name_en", "address", "decimals", "unit", "range", "writable", "group", "names"}, where);
    Parameter parameter;
    // Kept so that BuildProfile can point at this table when it clashes with another one.
    parameter.where = PositionOf(table.source());
    parameter.name = keys.Text("name");
    if (parameter.name.empty())
        Fail(*keys.Find("name"), "name: a parameter needs a name");
    parameter.englishName = keys.Text("name_en", std::string());
    parameter.address = ReadAddress(keys, where);
    parameter.decimals = static_cast<int>(keys.Integer("decimals", 0, kMaxParameterDecimals, 0));
    parameter.unit = keys.Text("unit", std::string());
    ReadRange(keys, parameter);
    // Without the key the parameter keeps its default; a string such as "true" is refused, not
    // converted.
    if (const toml::node* writable = keys.Find("writable")) {
        if (!writable->is_boolean())
            Fail(*writable, "writable: expected true or false, found " + std::string(TypeName(*writable)));
        parameter.writable = writable->as_boolean()->get();
    }
    parameter.group = keys.Text("group", std::string());
    ReadNames(keys, parameter);
    return parameter;
}

// Checks the profile as a whole: the parameter count, and that no address or name is used twice.
// It stops at the first fault, so a profile is returned only when complete.
ParameterProfile BuildProfile(const toml::table& root) {
    KeyReader keys(root, kWhereTop);
    keys.RejectOthers({"name", "protocol", "parameter"}, kWhereTop);
    ParameterProfile profile;
    profile.name = keys.Text("name");
    profile.protocols = ReadProtocols(keys);
    const toml::node* list = keys.Find("parameter");
    if (list == nullptr)
        throw Fault{{1, 1}, "the profile has no parameters: expected [[parameter]] tables"};
    // Guarantees that each entry is a table, which the unchecked as_table() in the loop depends
    // on.
    if (!list->is_array_of_tables())
        Fail(*list, "parameter: expected [[parameter]] tables, found " + std::string(TypeName(*list)));
    const toml::array& tables = *list->as_array();
    // Indexes count from 0, so the entry at the limit is the first one too many, and the error
    // points at it.
    if (tables.size() > kMaxProfileParameters)
        Fail(*tables.get(kMaxProfileParameters), "more than " + std::to_string(kMaxProfileParameters) +
                                                     " parameters; a profile has at most " +
                                                     std::to_string(kMaxProfileParameters));
    if (tables.empty())
        Fail(*list, "the profile has no parameters: expected [[parameter]] tables");
    std::set<std::string> names;
    for (const toml::node& table : tables) {
        // The tables accepted so far plus one is this table's number, as each accepted table is
        // appended.
        Parameter parameter =
            ReadParameter(*table.as_table(), static_cast<int>(profile.parameters.size()) + 1);
        // A register holds one value: a second parameter at the same address would overlap the first.
        if (const Parameter* first = profile.AtAddress(parameter.address); first != nullptr)
            throw Fault{parameter.where, "parameter " + Quoted(parameter.name) + " at " +
                                             parameter.AddressText() + " overlaps " + Quoted(first->name) +
                                             " (line " + std::to_string(first->where.line) +
                                             ") at the same address"};
        // Names must be unique because Named returns the first match, which would hide a second
        // parameter.
        if (!names.insert(parameter.name).second)
            throw Fault{parameter.where,
                        "the name " + Quoted(parameter.name) + " stands twice in the profile"};
        profile.parameters.push_back(std::move(parameter));
    }
    return profile;
}

} // namespace

// The reverse of ReadAddress: 256 becomes "0100". The mask keeps the text at four digits.
std::string Parameter::AddressText() const {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(address) & 0xFFFFu);
    return text;
}

// Uses the parameter's decimals: 0 and 1000 with one decimal give "0.0..100.0".
std::string Parameter::RangeText() const {
    return ScaledText(minRaw, decimals) + ".." + ScaledText(maxRaw, decimals);
}

// A linear search, since ReadNames also calls this while the names are still unsorted.
std::optional<std::string> Parameter::NameOf(int raw) const {
    for (const auto& [value, name] : names)
        if (value == raw)
            return name;
    return std::nullopt;
}

// Two values may share a name; the names are sorted by value, so the lowest one is returned. The
// match is exact, including case.
std::optional<int> Parameter::ValueNamed(std::string_view name) const {
    for (const auto& [value, text] : names)
        if (text == name)
            return value;
    return std::nullopt;
}

bool ParameterProfile::AppliesTo(PlanProtocol protocol) const {
    return std::find(protocols.begin(), protocols.end(), protocol) != protocols.end();
}

// Returns a pointer into the vector, valid only until parameters are added or removed.
// BuildProfile uses it before its next push_back.
const Parameter* ParameterProfile::AtAddress(int address) const {
    for (const Parameter& parameter : parameters)
        if (parameter.address == address)
            return &parameter;
    return nullptr;
}

const Parameter* ParameterProfile::Named(std::string_view name) const {
    for (const Parameter& parameter : parameters)
        if (parameter.name == name)
            return &parameter;
    return nullptr;
}

// Does not open a file: the name only labels errors. Syntax errors from the TOML library and
// faults found here come back in the same form.
std::variant<ParameterProfile, PlanError> ReadParameterProfile(std::string_view text,
                                                               const std::string& fileName) {
    // Tested before parsing, so oversized text costs no parse; the position given is where the
    // limit is passed.
    if (text.size() > kMaxPlanBytes)
        return PlanError{fileName, PositionAt(text, kMaxPlanBytes),
                         "larger than " + std::to_string(kMaxPlanBytes / (1024 * 1024)) + " MiB (" +
                             std::to_string(kMaxPlanBytes) + " bytes); no profile is that large"};
    try {
        const toml::table root = toml::parse(text, fileName);
        return BuildProfile(root);
    } catch (const toml::parse_error& error) {
        return PlanError{fileName, PositionOf(error.source()), std::string(error.description())};
    } catch (const Fault& fault) {
        return PlanError{fileName, fault.where, fault.message};
    }
}

// Places the decimal point with integer arithmetic. For a shown number of -5 with one decimal, the
// magnitude 5 splits into 0 and 5 and the result is "-0.5". The sign is added separately, because
// the whole part 0 could not carry it.
std::string ScaledText(int raw, int decimals) {
    // The mask reduces a negative raw value to its 16-bit register form: -5 becomes 65531.
    const ShownValue shown = ShownValue::FromRegister(raw & 0xFFFF);
    // A register value that stands for something other than a number keeps its own text, without a
    // decimal point.
    if (shown.kind != ShownValue::Kind::Number || decimals <= 0)
        return shown.Text();
    const int magnitude = shown.number < 0 ? -shown.number : shown.number;
    const int power = kPowersOfTen[std::min(decimals, kMaxParameterDecimals)];
    std::string fraction = std::to_string(magnitude % power);
    // Restores the zeros lost in the remainder: 1005 with two decimals leaves 5, padded to "05",
    // giving "10.05".
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    return (shown.number < 0 ? "-" : "") + std::to_string(magnitude / power) + "." + fraction;
}

std::string ShownParameterValue(const Parameter& parameter, int raw) {
    std::string text = ScaledText(raw, parameter.decimals);
    if (const auto name = parameter.NameOf(raw))
        text += " (" + *name + ")";
    return text;
}

// The unit is left off when the register shows no number, since it would have nothing to measure.
// Raw 250 with one decimal and the unit "V" gives "25.0 V".
std::string ValueWithUnit(const Parameter& parameter, int raw) {
    const bool number = ShownValue::FromRegister(raw & 0xFFFF).kind == ShownValue::Kind::Number;
    return ShownParameterValue(parameter, raw) + (parameter.unit.empty() || !number ? "" : " " + parameter.unit);
}

// Returns the raw value, or a message saying why there is none. "12.5" with two decimals gives 12,
// then 125, then 1250. A plus sign, spaces and exponents are not accepted.
std::variant<int, std::string> ParseScaled(std::string_view text, int decimals) {
    const std::string notNumber = Quoted(text) + " is not a number";
    std::string_view rest = text;
    const bool negative = !rest.empty() && rest.front() == '-';
    if (negative)
        rest.remove_prefix(1);
    const auto dot = rest.find('.');
    const std::string_view whole = rest.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    const auto allDigits = [](std::string_view digits) {
        return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // allDigits is true for empty text, so the empty cases are tested separately: "", "-", ".5"
    // and "5." are all refused.
    if (whole.empty() || !allDigits(whole) || !allDigits(fraction) ||
        (dot != std::string_view::npos && fraction.empty()))
        return notNumber;
    // Extra places are refused, not rounded, even when they are zeros: "1.50" fails with one
    // decimal.
    if (fraction.size() > static_cast<std::size_t>(decimals))
        return Quoted(text) + " has more than " + std::to_string(decimals) +
               (decimals == 1 ? " decimal place" : " decimal places");
    // Drops leading zeros so that they do not count as digits. For "000" nothing is found, and the
    // minimum keeps the last zero; `whole` is known not to be empty.
    const std::string_view significant =
        whole.substr(std::min(whole.find_first_not_of('0'), whole.size() - 1));
    if (significant.size() > kMaxIntegerDigits)
        return Quoted(text) + " is beyond what a register holds at " + std::to_string(decimals) +
               " decimal places";
    long long value = 0;
    for (const char c : significant)
        value = value * 10 + (c - '0');
    // Appends one digit for each decimal place, with zeros where the text has fewer.
    for (int i = 0; i < decimals; ++i)
        value = value * 10 + (static_cast<std::size_t>(i) < fraction.size() ? fraction[i] - '0' : 0);
    if (negative)
        value = -value;
    // Only the scaled value shows whether it fits: "100" is 1000 with one decimal, but 100000 with
    // three, more than 16 bits hold.
    if (value < kMinParameterRaw || value > kMaxParameterRaw)
        return Quoted(text) + " is beyond what a register holds at " + std::to_string(decimals) +
               " decimal places (" + ScaledText(kMinParameterRaw, decimals) + ".." +
               ScaledText(kMaxParameterRaw, decimals) + ")";
    return static_cast<int>(value);
}

// Names are tried before numbers, so a name that looks like a number stands for its named value.
std::variant<int, std::string> ParseParameterEntry(const Parameter& parameter, std::string_view text) {
    if (const auto named = parameter.ValueNamed(text))
        return *named;
    auto parsed = ParseScaled(text, parameter.decimals);
    // A message from ParseScaled is no int, so it skips the range test and is returned unchanged.
    if (const int* raw = std::get_if<int>(&parsed);
        raw != nullptr && (*raw < parameter.minRaw || *raw > parameter.maxRaw))
        return Quoted(text) + " is outside the range " + parameter.RangeText();
    return parsed;
}

// Joins neighbouring addresses into blocks of at most maxValues. Addresses 0100, 0101, 0102 and
// 0105 with a limit of 2 give two from 0100, one at 0102 and one at 0105. Blocks come in address
// order, not profile order, so values have to be matched back by address.
std::vector<ReadBlock> ParameterReadBlocks(const ParameterProfile& profile, int maxValues) {
    std::vector<int> addresses;
    addresses.reserve(profile.parameters.size());
    for (const Parameter& parameter : profile.parameters)
        addresses.push_back(parameter.address);
    // The profile may list its parameters in any order, and the loop below joins an address only
    // to the block just before it.
    std::sort(addresses.begin(), addresses.end());
    std::vector<ReadBlock> blocks;
    for (const int address : addresses) {
        // A gap starts a new block, so no address outside the profile is included. A limit below 1
        // still gives blocks of one.
        if (!blocks.empty() && blocks.back().address + blocks.back().count == address &&
            blocks.back().count < maxValues)
            ++blocks.back().count;
        else
            blocks.push_back({address, 1});
    }
    return blocks;
}
