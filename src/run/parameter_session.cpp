/*
 * Reads and writes a profile's parameters by turning them into plan steps, running those as one
 * plan and matching the outcomes back to parameters by their position. ReadAll and Write build the
 * steps with the help of ReadStep; RunSteps alone starts a runner and adds to the report. The stop
 * reason is shared state: once Stop or an aborted run has set it, later calls on the same session
 * send nothing.
 */
#include "run/parameter_session.h"

#include "core/exchange_record.h"
#include "core/shown_value.h"

#include <optional>

namespace {

// The register a shown value stands for, as a signed number; nothing for a text no value shows.
std::optional<int> RawOfShown(const std::string& shown) {
    const std::optional<ShownValue> value = ShownValue::Parse(shown);
    if (!value)
        return std::nullopt;
    switch (value->kind) {
    case ShownValue::Kind::OverRange:
        return kRegisterOverRange;
    case ShownValue::Kind::UnderRange:
        // The sum gives the signed form of the register: 8000 is 32768 unsigned, and less 65536 it
        // is -32768, which ScaledText takes for LLLL.
        return kRegisterUnderRange - 0x10000;
    case ShownValue::Kind::Number:
        break;
    }
    return value->number;
}

} // namespace

// The profile is held by reference and must outlive the session; the line is copied.
CParameterSession::CParameterSession(const ParameterProfile& profile, const Plan& line, RunSinks sinks)
    : m_profile(profile), m_line(line), m_sinks(std::move(sinks)) {
    // RunSteps copies m_line for each run and puts in its own steps, so none of the caller's may
    // remain here.
    m_line.steps.clear();
}

void CParameterSession::Stop(const std::string& reason) {
    // The first reason is kept and a later one does not replace it, so verdicts name what ended
    // the run first.
    if (m_strStopReason.empty())
        m_strStopReason = reason;
    if (m_pRunner != nullptr)
        m_pRunner->Stop(reason);
}

PlanStep CParameterSession::ReadStep(int address, int count, const ParameterBackup* expected) const {
    PlanStep step;
    step.kind = StepKind::Read;
    const Parameter* first = m_profile.AtAddress(address);
    step.dataAddress = first != nullptr ? first->AddressText() : std::string();
    step.name = first != nullptr ? first->name : std::string();
    if (count > 1)
        step.name += " …";
    step.count = count;
    // Each value starts as "any", so there is one expectation for each value read, whatever the
    // backup holds.
    step.expect.assign(static_cast<std::size_t>(count),
                       ValueExpectation{ValueExpectation::Kind::Any, 0, 0, "any"});
    for (int k = 0; expected != nullptr && k < count; ++k) {
        const Parameter* parameter = m_profile.AtAddress(address + k);
        const BackupValue* saved = expected->AtAddress(address + k);
        // Without a saved value there is nothing to compare, and a read-only parameter cannot be
        // restored, so both keep "any".
        if (parameter == nullptr || saved == nullptr || !parameter->writable)
            continue;
        // The mask turns a signed integer into its register: -5 becomes FFFB.
        const ShownValue shown = ShownValue::FromRegister(saved->raw & 0xFFFF);
        step.expect[static_cast<std::size_t>(k)] =
            shown.kind == ShownValue::Kind::Number
                ? ValueExpectation{ValueExpectation::Kind::Exact, shown.number, shown.number, shown.Text()}
                : ValueExpectation{shown.kind == ShownValue::Kind::OverRange ? ValueExpectation::Kind::High
                                                                             : ValueExpectation::Kind::Low,
                                   0, 0, shown.Text()};
    }
    step.timeoutMs = DefaultAnswerTimeoutMs(m_line);
    return step;
}

std::vector<StepOutcome> CParameterSession::RunSteps(const PortChoice& port, std::vector<PlanStep> steps,
                                                     RunReport& report) {
    // Counted before the early returns, so the report still shows how many steps were planned when
    // a stop keeps them from running.
    report.plannedSteps += static_cast<int>(steps.size());
    if (steps.empty())
        return {};
    if (Stopped()) {
        report.result = RunResult::Aborted;
        report.abortReason = m_strStopReason;
        return {};
    }
    Plan plan = m_line;
    plan.steps = std::move(steps);
    RunReport part;
    {
        CPlanRunner runner(plan, m_sinks);
        // m_pRunner points at a local object and is set only while it runs, so that Stop, called
        // from the event loop, can reach it. It must be null again before the runner goes out of
        // scope.
        m_pRunner = &runner;
        if (Stopped())
            runner.Stop(m_strStopReason);
        runner.Run(port, part);
        m_pRunner = nullptr;
    }
    // The runner's own abort becomes the session's stop reason too, unless one is set already; the
    // next call then returns before it opens a runner.
    if (part.result == RunResult::Aborted) {
        report.result = RunResult::Aborted;
        report.abortReason = part.abortReason;
        if (m_strStopReason.empty())
            m_strStopReason = part.abortReason;
    }
    for (StepOutcome outcome : part.steps) {
        // Numbers run on through the whole report: with three steps already in it, the first
        // outcome added here becomes 4. The returned outcomes keep the runner's own numbers.
        outcome.number = static_cast<int>(report.steps.size()) + 1;
        report.steps.push_back(std::move(outcome));
    }
    return part.steps;
}

std::vector<ParameterReading> CParameterSession::ReadAll(const PortChoice& port, RunReport& report,
                                                         const ParameterBackup* expected) {
    const std::vector<ReadBlock> blocks = ParameterReadBlocks(m_profile, kParameterReadMaxValues);
    std::vector<PlanStep> steps;
    for (const ReadBlock& block : blocks)
        steps.push_back(ReadStep(block.address, block.count, expected));
    const std::vector<StepOutcome> outcomes = RunSteps(port, std::move(steps), report);

    std::vector<ParameterReading> readings(m_profile.parameters.size());
    // Set beforehand for each parameter, because those whose block never ran are not touched by
    // the loop below.
    for (std::size_t i = 0; i < readings.size(); ++i)
        readings[i].verdict = Stopped() ? m_strStopReason : "not read";
    // Outcome b belongs to block b. An aborted run may give fewer outcomes than blocks, hence both
    // bounds.
    for (std::size_t b = 0; b < blocks.size() && b < outcomes.size(); ++b) {
        const StepOutcome& outcome = outcomes[b];
        for (int k = 0; k < blocks[b].count; ++k) {
            const int address = blocks[b].address + k;
            // The search does not end at a match, so parameters that share an address each get the
            // value.
            for (std::size_t i = 0; i < m_profile.parameters.size(); ++i) {
                if (m_profile.parameters[i].address != address)
                    continue;
                ParameterReading& reading = readings[i];
                // An answer with fewer values than were asked for leaves the remaining parameters
                // unread rather than reading past the list.
                const std::optional<int> raw = static_cast<std::size_t>(k) < outcome.values.size()
                                                   ? RawOfShown(outcome.values[static_cast<std::size_t>(k)])
                                                   : std::nullopt;
                reading.read = raw.has_value();
                // The 0 only fills the field; `read` tells it from a real 0.
                reading.raw = raw.value_or(0);
                // A value that could be read is good here even when it differs from the backup and
                // the step itself failed; the verdict tells about the reading, not the comparison.
                reading.verdict = raw                       ? std::string(kRecordVerdictGood)
                                  : outcome.verdict.empty() ? std::string("no value")
                                                            : outcome.verdict;
            }
        }
    }
    return readings;
}

std::vector<ParameterWrite>
CParameterSession::Write(const PortChoice& port, const std::vector<RestoreStep>& writes, RunReport& report) {
    // Each write adds exactly two steps, the write and its read back, so result i finds its
    // outcomes at 2i and 2i + 1. A further step in the loop would break that pairing.
    std::vector<PlanStep> steps;
    std::vector<ParameterWrite> results;
    for (const RestoreStep& restore : writes) {
        // Skipped entries give no result, so the results may be fewer than `writes`; match them by
        // their index field, not by position.
        if (restore.kind != RestoreStep::Kind::Write)
            continue;
        const Parameter& parameter = m_profile.parameters.at(restore.index);
        PlanStep write;
        write.kind = StepKind::Write;
        write.write = true;
        write.name = parameter.name + " = " + ScaledText(restore.raw, parameter.decimals);
        write.dataAddress = parameter.AddressText();
        write.values = {restore.raw};
        write.count = 1;
        write.timeoutMs = DefaultAnswerTimeoutMs(m_line);
        steps.push_back(std::move(write));
        PlanStep readBack = ReadStep(parameter.address, 1, nullptr);
        const ShownValue expected = ShownValue::FromRegister(restore.raw & 0xFFFF);
        readBack.expect = {ValueExpectation{ValueExpectation::Kind::Exact, expected.number, expected.number,
                                            expected.Text()}};
        steps.push_back(std::move(readBack));
        ParameterWrite result;
        result.index = restore.index;
        result.raw = restore.raw;
        result.verdict = "not sent";
        results.push_back(std::move(result));
    }
    const std::vector<StepOutcome> outcomes = RunSteps(port, std::move(steps), report);
    for (std::size_t i = 0; i < results.size(); ++i) {
        ParameterWrite& result = results[i];
        // After a stop the outcomes may end early: with three outcomes, result 1 has its write but
        // no read back, and result 2 was not sent.
        if (2 * i >= outcomes.size()) {
            if (Stopped())
                result.verdict = m_strStopReason;
            continue;
        }
        const StepOutcome& write = outcomes[2 * i];
        result.written = write.passed;
        result.errorCode = write.errorCode;
        result.verdict = write.verdict;
        if (!result.written || 2 * i + 1 >= outcomes.size())
            continue;
        const StepOutcome& readBack = outcomes[2 * i + 1];
        const std::optional<int> raw =
            readBack.values.empty() ? std::nullopt : RawOfShown(readBack.values.front());
        result.read = raw.has_value();
        result.readRaw = raw.value_or(0);
        // An empty optional equals no integer, so a failed read back leaves this false.
        result.readBack = raw == result.raw;
        if (!raw)
            result.verdict = "read back failed: " + readBack.verdict;
        else if (!result.readBack)
            result.verdict = "read back " + std::to_string(*raw) + ", written " + std::to_string(result.raw);
    }
    return results;
}

std::variant<ParameterWrite, std::string> CParameterSession::WriteEntry(const PortChoice& port,
                                                                        std::size_t index,
                                                                        std::string_view entry,
                                                                        RunReport& report) {
    const Parameter& parameter = m_profile.parameters.at(index);
    // Tested before the entry is parsed, so a read-only parameter gives this reason whatever was
    // typed.
    if (!parameter.writable)
        return parameter.name + " is read-only";
    const std::variant<int, std::string> raw = ParseParameterEntry(parameter, entry);
    if (const auto* problem = std::get_if<std::string>(&raw))
        return *problem;
    RestoreStep write;
    write.index = index;
    write.raw = std::get<int>(raw);
    std::vector<ParameterWrite> results = Write(port, {write}, report);
    // Relies on the step's kind, left at its default above, being Write: for another kind Write
    // returns no result and front() would have nothing to give.
    return results.front();
}
