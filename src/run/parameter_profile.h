// A controller's parameters by name: where each stands (its data address), how its integer becomes a value
// in units (decimal places), its range, whether it may be written and the names of enumerated values. Read
// from a TOML file with the checks and limits of a test plan; the conversions between an instrument's
// integer and a value in units, and a technician's entry, are here too.
#pragma once

#include "run/plan.h"
#include "run/plan_reader.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// More parameters than any controller has; keeps what a profile from elsewhere makes the tool hold small.
inline constexpr std::size_t kMaxProfileParameters = 1000;
// The most decimal places a value may have.
inline constexpr int kMaxParameterDecimals = 3;
// The integers a value in units may stand for: a signed 16-bit register without 7FFF and 8000, which the
// instrument sends for over and under range (HHHH, LLLL).
inline constexpr int kMinParameterRaw = -32767;
inline constexpr int kMaxParameterRaw = 32766;
// The most enumerated names one parameter may have.
inline constexpr std::size_t kMaxParameterNames = 64;

struct Parameter {
    std::string name;              // as the technician knows it: "设定值"
    std::string englishName;       // may be empty
    int address = 0;               // data address, 0000 to FFFF
    int decimals = 0;              // 0 to 3: the value is the integer / 10^decimals
    std::string unit;              // may be empty
    int minRaw = kMinParameterRaw; // the allowed range, as the integers of its ends
    int maxRaw = kMaxParameterRaw;
    bool writable = false;
    std::string group;                              // may be empty
    std::vector<std::pair<int, std::string>> names; // enumerated values (decimals 0), ascending
    PlanPosition where;                             // the parameter's [[parameter]] header

    // "0100", as the pages take a data address.
    std::string AddressText() const;
    // The range in units, as the profile gives it: "-199.9..999.9".
    std::string RangeText() const;
    // The name of an enumerated value; nothing when it has none.
    std::optional<std::string> NameOf(int raw) const;
    // The enumerated value of that name; nothing when it has none of it.
    std::optional<int> ValueNamed(std::string_view name) const;
};

struct ParameterProfile {
    std::string name;
    std::vector<PlanProtocol> protocols; // one or both, in the profile's order
    std::vector<Parameter> parameters;   // in the profile's order

    bool AppliesTo(PlanProtocol protocol) const;
    // The parameter at the data address; nothing when the profile has none there.
    const Parameter* AtAddress(int address) const;
    // The parameter of that name; nothing when the profile has none of it.
    const Parameter* Named(std::string_view name) const;
};

// `fileName` only names the profile in errors. The file is read with ReadPlanFile and so has the plan's
// limit on its size.
std::variant<ParameterProfile, PlanError> ReadParameterProfile(std::string_view text,
                                                               const std::string& fileName);

// The integer an instrument sends as a value in units: "50.3" for 503 at one decimal place, "-0.5" for -5,
// "HHHH" and "LLLL" for 7FFF and 8000. `raw` is the register taken as a signed number (-32768 to 32767).
std::string ScaledText(int raw, int decimals);
// As ScaledText, with the enumerated value's name after it: "1 (J)".
std::string ShownParameterValue(const Parameter& parameter, int raw);
// As ShownParameterValue, with the unit after a number: "25.0 °C"; HHHH and LLLL stand without it.
std::string ValueWithUnit(const Parameter& parameter, int raw);

// A value in units as typed ("50.3", "-0.5", "50"), turned into the integer it stands for at the given
// decimal places, or why it cannot be: not a number, more decimal places than the parameter has, beyond what
// a register holds.
std::variant<int, std::string> ParseScaled(std::string_view text, int decimals);
// A technician's entry for a parameter: ParseScaled, then within its range. An enumerated parameter also
// takes one of its names. Checked before anything is sent.
std::variant<int, std::string> ParseParameterEntry(const Parameter& parameter, std::string_view text);

// Addresses that stand together, read together: one request of at most `maxValues` consecutive data
// addresses, each of which is a parameter's. Blocks are in ascending address order.
struct ReadBlock {
    int address = 0;
    int count = 0;
};
std::vector<ReadBlock> ParameterReadBlocks(const ParameterProfile& profile, int maxValues);
