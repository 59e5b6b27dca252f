// A backup of an instrument's parameters: a TOML file that names the profile (and its SHA-256), the
// protocol, instrument address, line settings, UTC time and tool version, and per parameter its raw integer
// and its value in units. Read back like a plan, with file, line and column on an error and nothing sent.
// Comparing a backup with what an instrument holds, and planning the writes of a restore, are here too.
#pragma once

#include "run/parameter_profile.h"
#include "run/plan.h"
#include "run/plan_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct BackupValue {
    std::string name;
    int address = 0;
    int raw = 0;       // the register as a signed number, -32768 to 32767
    std::string value; // in units, as ScaledText shows raw at the parameter's decimal places
    PlanPosition where;
};

struct ParameterBackup {
    std::string profileName;
    std::string profileSha256;
    PlanProtocol protocol = PlanProtocol::Std;
    int address = 1;  // the instrument's
    std::string line; // "9600 baud, even parity, 7 data bits, 1 stop bit"
    std::string utc;  // when it was read: "2026-12-18T02:10:00.123Z"
    std::string toolVersion;
    std::vector<BackupValue> values; // in the profile's order

    // The value at a data address; nothing when the backup has none there.
    const BackupValue* AtAddress(int address) const;
};

// The backup's text, a TOML file.
std::string ParameterBackupText(const ParameterBackup& backup);
// `fileName` only names the backup in errors; the file is read with ReadPlanFile. Every value must stand at
// a parameter of the profile under the same name, and its value text must be its raw integer in units.
std::variant<ParameterBackup, PlanError>
ReadParameterBackup(std::string_view text, const std::string& fileName, const ParameterProfile& profile);

// What an instrument answered for one parameter.
struct ParameterReading {
    bool read = false;
    int raw = 0;         // when read: the register as a signed number
    std::string verdict; // "good", or why it could not be read
};

// The backup of what was read: `readings` is one a parameter of the profile, each of them read. `line` gives
// the protocol, instrument address and line settings; `utcMs` when the reading began.
ParameterBackup MakeBackup(const ParameterProfile& profile, const std::string& profileSha256, const Plan& line,
                           const std::vector<ParameterReading>& readings, std::int64_t utcMs,
                           const std::string& toolVersion);

// One parameter of the profile against its backup value.
struct ParameterComparison {
    enum class Kind {
        Same,
        Differs,
        NotInBackup, // the backup has no value for it
        NotRead,     // the instrument gave no value for it
    };
    Kind kind = Kind::Same;
    std::size_t index = 0; // into the profile's parameters
    int backupRaw = 0;
    int instrumentRaw = 0;
    std::string verdict; // NotRead: why
};
// Every parameter of the profile, in its order. `readings` is one a parameter of the profile.
std::vector<ParameterComparison> CompareWithBackup(const ParameterProfile& profile,
                                                   const ParameterBackup& backup,
                                                   const std::vector<ParameterReading>& readings);

// What a restore does with a parameter that differs.
struct RestoreStep {
    enum class Kind {
        Write,
        SkipReadOnly,
        Refuse, // refused before anything is sent: the backup's value is outside the parameter's range
    };
    Kind kind = Kind::Write;
    std::size_t index = 0;
    int raw = 0;        // the backup's value, written for Write
    std::string reason; // Refuse: why
};
// The writes and skips of a restore, in the profile's order: one for each parameter that differs.
std::vector<RestoreStep> PlanRestore(const ParameterProfile& profile,
                                     const std::vector<ParameterComparison>& comparisons);
