// A profile's parameters read from and written to an instrument through the plan runner, and so through the
// window's frame builders and receivers, the serial port and the exchange log: reading all (neighbouring
// addresses together, at most ten values a request, as the pages read them) and writing single values (a
// standard write of one value; Modbus 06), each read back. Every exchange becomes a step of the report.
// Runs on the calling thread's event loop, from the console or from a window.
#pragma once

#include "report/run_report.h"
#include "run/parameter_backup.h"
#include "run/parameter_profile.h"
#include "run/plan.h"
#include "run/plan_runner.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The most values one read request carries, as the pages read them.
inline constexpr int kParameterReadMaxValues = kDataFields;

// What became of one write.
struct ParameterWrite {
    std::size_t index = 0; // into the profile's parameters
    int raw = 0;           // the value written
    bool written = false;  // the instrument took the write
    bool readBack = false; // the value read back is the one written
    bool read = false;     // the value could be read back after the write
    int readRaw = 0;       // what was read back, when it could be read
    int errorCode = -1;    // the response code or exception of a refused write; -1 when none
    std::string verdict;   // "good", or why not: the window's verdict, the read back value, an abort
};

class CParameterSession {
public:
    // `line` gives the protocol, line settings and instrument address; its steps are not used.
    CParameterSession(const ParameterProfile& profile, const Plan& line, RunSinks sinks);

    // One reading for each parameter of the profile, in its order. The report gets a read step a request;
    // with a backup, each writable parameter's step expects the backup's value, so that the report shows
    // where the instrument differs.
    std::vector<ParameterReading> ReadAll(const PortChoice& port, RunReport& report,
                                          const ParameterBackup* expected = nullptr);
    // Writes each value in the order given and reads it back: a write step and a read step each.
    std::vector<ParameterWrite> Write(const PortChoice& port, const std::vector<RestoreStep>& writes,
                                      RunReport& report);
    // A technician's entry for one parameter (index into the profile's), checked, written and read back.
    // An entry the parameter cannot take, and any entry for a read-only parameter, is refused with the
    // reason before anything is sent.
    std::variant<ParameterWrite, std::string> WriteEntry(const PortChoice& port, std::size_t index,
                                                         std::string_view entry, RunReport& report);
    // Ends what runs before its next request (Ctrl+C); nothing more is sent after it.
    void Stop(const std::string& reason);
    bool Stopped() const { return !m_strStopReason.empty(); }

private:
    // Runs the steps as one plan on the port, appending its outcomes to the report; returns their outcomes.
    std::vector<StepOutcome> RunSteps(const PortChoice& port, std::vector<PlanStep> steps, RunReport& report);
    PlanStep ReadStep(int address, int count, const ParameterBackup* expected) const;

    const ParameterProfile& m_profile;
    Plan m_line;
    RunSinks m_sinks;
    CPlanRunner* m_pRunner = nullptr;
    std::string m_strStopReason;
};
