/*
 * Carries out one backup, comparison or restore of an instrument's parameters and turns the
 * outcome into console lines, a report folder and an exit status. Run first checks what needs no
 * instrument: the profile, the protocol and line settings, then the backup file. Only after that
 * does it make the report folder, open the exchange log and start the session. The mode methods
 * share one reading step and leave a status and a summary text; Run adds the final result and
 * writes the report. Readings, comparisons and profile parameters are tied by position, so the
 * same index must mean the same parameter in each.
 */
#include "run/parameter_command.h"

#include "core/exchange_record.h"
#include "report/exchange_log_file.h"
#include "report/new_file.h"
#include "report/report_text.h"
#include "report/report_writers.h"
#include "run/parameter_backup.h"
#include "run/parameter_profile.h"
#include "run/parameter_session.h"
#include "run/plan_file.h"

#include <cstdio>
#include <filesystem>
#include <variant>

namespace {

// kExitDiffers also covers an incomplete or unwritten backup and a dry run with writes pending.
// kExitCannotRun also covers an aborted run and a report that could not be written in full.
enum : int { kExitDone = 0, kExitDiffers = 1, kExitCannotRun = 2 };

const char* ModeName(ParameterMode mode) {
    switch (mode) {
    case ParameterMode::Backup:
        return "backup";
    case ParameterMode::Compare:
        return "compare";
    case ParameterMode::Restore:
        return "restore";
    }
    // The switch covers each enumerator, so only a value outside the enum gets here.
    return "";
}

// "0001 设定值"
std::string Named(const Parameter& parameter) {
    return parameter.AddressText() + " " + parameter.name;
}

// One object serves one Run: the report, the log error and the summary are filled along the way
// and not reset.
class CParameterRun {
public:
    // The plan is copied out of the command because Run may replace its protocol and data bits,
    // while the command stays as given.
    CParameterRun(const ParameterCommand& command, const ScanOutput& output)
        : m_command(command), m_output(output), m_line(command.line) {}

    // Sets `stop` only while a session exists. A return before that point leaves it as the caller
    // passed it and writes no report files.
    int Run(std::function<void(const std::string&)>& stop) {
        std::string error;
        const std::optional<std::string> profileBytes = ReadPlanFile(m_command.profile, &error);
        if (!profileBytes)
            return CannotRun(m_command.profileName + ": cannot be read: " + error);
        auto profile = ReadParameterProfile(*profileBytes, m_command.profileName);
        if (const auto* failure = std::get_if<PlanError>(&profile))
            return CannotRun(failure->Text());
        m_profile = std::get<ParameterProfile>(std::move(profile));
        // A profile for one protocol settles the choice. ReadProtocols allows no empty list and no
        // duplicates, so any other size means both protocols and the user has to choose.
        if (!m_command.protocolChosen) {
            if (m_profile.protocols.size() != 1)
                return CannotRun(m_command.profileName +
                                 ": the profile is for both protocols; choose one with "
                                 "--protocol std or --protocol modbus");
            m_line.protocol = m_profile.protocols.front();
            // The default data bits are set only together with a protocol taken from the profile.
            // With a protocol chosen on the command line, the plan's data bits are used as they
            // came.
            if (!m_command.dataBitsChosen)
                m_line.dataBits = m_line.protocol == PlanProtocol::Modbus ? 8 : 7;
        }
        // Can fail only for a protocol chosen on the command line; one taken from the profile is
        // in its list.
        if (!m_profile.AppliesTo(m_line.protocol))
            return CannotRun(m_command.profileName + ": the profile is not for " +
                             ProtocolTitle(m_line.protocol));
        // RTU frames carry full 8-bit bytes, which 7 data bits cannot hold.
        if (m_line.protocol == PlanProtocol::Modbus && m_line.dataBits != 8)
            return CannotRun("--data-bits: Modbus RTU always has 8 data bits");
        // Address 0 is the Modbus broadcast address, which no instrument answers, so nothing could
        // be read from it.
        if (m_line.protocol == PlanProtocol::Modbus && m_line.address < 1)
            return CannotRun("--address: a Modbus RTU address is 1 to 255");
        // The hash is over the same bytes that were parsed, so even a changed comment in the
        // profile gives another value.
        m_strProfileSha256 = Sha256Hex(*profileBytes);

        if (m_command.mode == ParameterMode::Backup) {
            std::error_code failure;
            // symlink_status does not follow a link, so a dangling link also counts as an existing
            // file. Testing here spares the user a full reading that could not be saved.
            if (std::filesystem::exists(std::filesystem::symlink_status(m_command.file, failure)))
                return CannotRun(m_command.fileName + " exists already; a backup is written to a new file");
        } else {
            const std::optional<std::string> backupBytes = ReadPlanFile(m_command.file, &error);
            if (!backupBytes)
                return CannotRun(m_command.fileName + ": cannot be read: " + error);
            auto backup = ReadParameterBackup(*backupBytes, m_command.fileName, m_profile);
            if (const auto* failure = std::get_if<PlanError>(&backup))
                return CannotRun(failure->Text());
            m_backup = std::get<ParameterBackup>(std::move(backup));
            // Another profile version is only noted: an edit that leaves addresses and names alone
            // does not stop the values from being matched.
            if (m_backup.profileSha256 != m_strProfileSha256)
                m_output.out("note: the backup was made with another version of the profile (\"" +
                             m_backup.profileName + "\"); its values are matched by address and name");
        }

        m_report.planName = m_profile.name + " " + ModeName(m_command.mode);
        m_report.planFile = m_command.profileName;
        m_report.planSha256 = m_strProfileSha256;
        m_report.serialNumber = m_command.serialNumber;
        m_report.operatorName = m_command.operatorName;
        m_report.toolVersion = m_command.toolVersion;
        m_report.host = ReportHostName();
        m_report.port = m_command.port.shown;
        m_report.protocol = ProtocolTitle(m_line.protocol);
        m_report.lineSettings = m_line.Line().Text() + "; " + InstrumentText(m_line);
        // This one time stamp names the report folder, starts the report and is stored in the
        // backup, so the three agree.
        m_report.startUtcMs = UtcNowMillis();
        // A starting value only. The session is handed this report, and an Aborted found after it
        // has ended overrides the status of the mode method.
        m_report.result = RunResult::Passed;

        // Made after the checks above, so a command refused by them leaves no folder behind.
        const auto folder = CreateReportFolder(m_command.reportParent, m_report.planName,
                                               m_report.serialNumber, m_report.startUtcMs, &error);
        if (!folder)
            return CannotRun(error);
        const std::filesystem::path exchangesPath = *folder / std::string(kReportExchangesFileName);
        if (!m_exchanges.Create(exchangesPath, &error))
            return CannotRun(error);
        m_output.out(std::string(ModeName(m_command.mode)) + " of \"" + m_profile.name +
                     "\": " + std::to_string(m_profile.parameters.size()) + " parameters, " +
                     m_report.protocol + " on " + m_report.port + ", " + m_report.lineSettings);

        int status = kExitCannotRun;
        {
            // The event callback refers to the session from within its own initialiser, so it must
            // not be called before the constructor has returned.
            CParameterSession session(
                m_profile, m_line,
                {[this](const std::string& line) { m_output.out(line); },
                 [this, &session](const ExchangeEvent& event) { Log(event, session); }});
            // Holds a reference to the local session and must therefore be cleared before this
            // block ends.
            stop = [&session](const std::string& reason) { session.Stop(reason); };
            switch (m_command.mode) {
            case ParameterMode::Backup:
                status = Backup(session);
                break;
            case ParameterMode::Compare:
                status = Compare(session);
                break;
            case ParameterMode::Restore:
                status = Restore(session);
                break;
            }
            // The session is destroyed at the closing brace; a later call through `stop` would
            // reach a dead object.
            stop = nullptr;
        }
        // The session is gone, so no more events can arrive. The log is closed before it is
        // hashed, so that the hash covers the whole file.
        m_exchanges.Close();
        m_report.exchangesSha256 = Sha256HexOfFile(exchangesPath).value_or(std::string());
        // An aborted run exits with 2 whatever the mode method returned. Otherwise the result
        // follows the status: 0 is Passed and anything else Failed, so a dry run with writes
        // pending is reported as Failed.
        if (m_report.result == RunResult::Aborted)
            status = kExitCannotRun;
        else
            m_report.result = status == kExitDone ? RunResult::Passed : RunResult::Failed;
        m_report.endUtcMs = UtcNowMillis();

        // The && stops at the first file that fails, so `error` describes that failure and the
        // JUnit file is not tried after a failed HTML file.
        const bool written =
            WriteNewReportFile(*folder / std::string(kReportHtmlFileName), ReportHtml(m_report), &error) &&
            WriteNewReportFile(
                *folder / std::string(kReportJUnitFileName),
                [this](const ReportOutput& out) { WriteReportJUnit(m_report, out); }, &error);
        std::string summary = std::string(RunResultText(m_report.result)) + ": " + m_strSummary;
        if (m_report.result == RunResult::Aborted)
            summary += "; " + m_report.abortReason;
        m_output.out(summary);
        m_output.out("report: " + PathText(*folder));
        // Overrides the status: even a run that passed exits with 2 if its report is incomplete.
        if (!written) {
            m_output.err("kestravon_run: the report is incomplete: " + error);
            return kExitCannotRun;
        }
        return status;
    }

private:
    // For failures before the session starts: it prints the message and gives the status for Run
    // to return.
    int CannotRun(const std::string& message) {
        m_output.err("kestravon_run: " + message);
        return kExitCannotRun;
    }

    // A line that cannot be written stops the session before its next request: nothing goes out that the
    // log does not hold.
    void Log(const ExchangeEvent& event, CParameterSession& session) {
        // Once an error is held, later events are dropped: the failure is reported once and no
        // line follows the gap in the log.
        if (!m_strLogError.empty() || m_exchanges.Append(ExchangeJsonLine(event), &m_strLogError))
            return;
        m_output.err("kestravon_run: " + m_strLogError + "; the session stops before the next request");
        session.Stop("the exchange log cannot be written: " + m_strLogError);
    }

    // Every parameter read, or the ones that were not, each on a line; false when any was not.
    bool ReadAll(CParameterSession& session, std::vector<ParameterReading>& readings,
                 const ParameterBackup* expected) {
        // The loop below pairs reading i with parameter i, so the session must return one reading
        // for each parameter, in profile order.
        readings = session.ReadAll(m_command.port, m_report, expected);
        // A run that ended early (the port would not open, Ctrl+C) says why once, in its summary.
        if (session.Stopped())
            return false;
        bool all = true;
        for (std::size_t i = 0; i < readings.size(); ++i) {
            if (readings[i].read)
                continue;
            all = false;
            m_output.out("not read: " + Named(m_profile.parameters[i]) + ": " + readings[i].verdict);
        }
        return all;
    }

    // All or nothing: a single unread parameter means no file, so a backup on disk is never a
    // partial one. If the session was aborted, Run turns the returned status into 2.
    int Backup(CParameterSession& session) {
        std::vector<ParameterReading> readings;
        if (!ReadAll(session, readings, nullptr)) {
            m_strSummary = "not every parameter could be read; no backup was written";
            return kExitDiffers;
        }
        const ParameterBackup backup = MakeBackup(m_profile, m_strProfileSha256, m_line, readings,
                                                  m_report.startUtcMs, m_command.toolVersion);
        // Printed before the file is written, so the values are still on the console if writing
        // fails.
        for (std::size_t i = 0; i < readings.size(); ++i) {
            const Parameter& parameter = m_profile.parameters[i];
            m_output.out(Named(parameter) + " = " + ValueWithUnit(parameter, readings[i].raw) + " (raw " +
                         std::to_string(readings[i].raw) + ")");
        }
        std::string error;
        if (!WriteNewReportFile(m_command.file, ParameterBackupText(backup), &error)) {
            m_output.err("kestravon_run: " + error);
            m_strSummary = "the backup could not be written";
            return kExitDiffers;
        }
        m_strSummary =
            std::to_string(backup.values.size()) + " parameters backed up to " + m_command.fileName;
        return kExitDone;
    }

    // The comparison's lines; the number of writable parameters that differ or could not be read.
    int ShowComparison(const std::vector<ParameterComparison>& comparisons) {
        int counted = 0;
        int same = 0;
        for (const ParameterComparison& comparison : comparisons) {
            const Parameter& parameter = m_profile.parameters[comparison.index];
            switch (comparison.kind) {
            case ParameterComparison::Kind::Same:
                ++same;
                break;
            case ParameterComparison::Kind::Differs:
                // A read-only difference is shown but not counted, as a restore could not remove
                // it. With two writable and one read-only difference the count is 2.
                counted += parameter.writable ? 1 : 0;
                m_output.out(
                    std::string(parameter.writable ? "differs: " : "differs (read-only, not counted): ") +
                    Named(parameter) + ": backup " + ValueWithUnit(parameter, comparison.backupRaw) +
                    ", instrument " + ValueWithUnit(parameter, comparison.instrumentRaw));
                break;
            // Not counted as a difference, but missing from the matches: nine equal and one absent
            // give "9 of 10 parameters match" and still exit 0.
            case ParameterComparison::Kind::NotInBackup:
                m_output.out("not in the backup: " + Named(parameter));
                break;
            // No line here, because ReadAll has already named the parameter or, for a stopped run,
            // the summary gives the reason. A read-only parameter counts here too.
            case ParameterComparison::Kind::NotRead:
                ++counted;
                break;
            }
        }
        m_strSummary =
            std::to_string(same) + " of " + std::to_string(comparisons.size()) + " parameters match";
        return counted;
    }

    // The result of ReadAll can be ignored: ShowComparison counts each NotRead comparison, which
    // keeps the status from being 0.
    int Compare(CParameterSession& session) {
        std::vector<ParameterReading> readings;
        ReadAll(session, readings, &m_backup);
        const int counted = ShowComparison(CompareWithBackup(m_profile, m_backup, readings));
        return counted == 0 ? kExitDone : kExitDiffers;
    }

    // Reads the present values, compares them, prints each planned step and only then writes, so
    // the whole plan is on the console before the first change.
    int Restore(CParameterSession& session) {
        std::vector<ParameterReading> readings;
        ReadAll(session, readings, nullptr);
        const std::vector<ParameterComparison> comparisons = CompareWithBackup(m_profile, m_backup, readings);
        int failures = 0;
        // An unread parameter makes the restore fail in the end, but does not by itself stop the
        // others from being written.
        for (const ParameterComparison& comparison : comparisons)
            failures += comparison.kind == ParameterComparison::Kind::NotRead ? 1 : 0;
        const std::vector<RestoreStep> steps = PlanRestore(m_profile, comparisons);
        int writes = 0;
        for (const RestoreStep& step : steps) {
            const Parameter& parameter = m_profile.parameters[step.index];
            // Indexed by parameter, which needs one comparison for each parameter in profile
            // order.
            const auto& comparison = comparisons[step.index];
            const std::string change = Named(parameter) + ": " +
                                       ValueWithUnit(parameter, comparison.instrumentRaw) + " -> " +
                                       ValueWithUnit(parameter, step.raw);
            switch (step.kind) {
            case RestoreStep::Kind::Write:
                ++writes;
                m_output.out("to write: " + change);
                break;
            // Not a failure: a restore can exit 0 while a read-only value still differs.
            case RestoreStep::Kind::SkipReadOnly:
                m_output.out("skipped (read-only): " + change);
                break;
            case RestoreStep::Kind::Refuse:
                ++failures;
                m_output.out("refused: " + Named(parameter) + ": " + step.reason);
                break;
            }
        }
        // Writing starts only past this point, so a dry run and a session already stopped send no
        // write.
        if (m_command.dryRun || writes == 0 || session.Stopped()) {
            m_strSummary = std::to_string(writes) + (writes == 1 ? " write" : " writes") +
                           (m_command.dryRun ? " planned (dry run: nothing written)" : " needed");
            // Exit 0 needs nothing failed and nothing left to write. A dry run with two writes
            // pending exits 1, as a comparison that finds differences does.
            return failures == 0 && (writes == 0) ? kExitDone : kExitDiffers;
        }
        int verified = 0;
        for (const ParameterWrite& result : session.Write(m_command.port, steps, m_report)) {
            const Parameter& parameter = m_profile.parameters[result.index];
            // Both are required: a write that was accepted but not confirmed by reading back is a
            // failure.
            if (result.written && result.readBack) {
                ++verified;
                m_output.out("written and read back: " + Named(parameter) + " = " +
                             ValueWithUnit(parameter, result.raw));
                continue;
            }
            ++failures;
            std::string line = (result.written ? "not verified: " : "refused by the instrument: ") +
                               Named(parameter) + " = " + ValueWithUnit(parameter, result.raw) + ": " +
                               result.verdict;
            // A negative code means there is none to show. Code 2 becomes "(exception 02)" on
            // Modbus and "(response code 02)" otherwise.
            if (result.errorCode >= 0) {
                char code[8];
                std::snprintf(code, sizeof code, "%02X", static_cast<unsigned>(result.errorCode) & 0xFFu);
                line += std::string(" (") +
                        (m_line.protocol == PlanProtocol::Modbus ? "exception " : "response code ") + code +
                        ")";
            }
            m_output.out(line);
        }
        // `writes` is the planned number, so a write without a result still shows as missing, as
        // in "3 of 5".
        m_strSummary =
            std::to_string(verified) + " of " + std::to_string(writes) + " writes made and read back";
        return failures == 0 ? kExitDone : kExitDiffers;
    }

    // This and the output are references: the caller must keep both alive until Run returns.
    const ParameterCommand& m_command;
    const ScanOutput& m_output;
    Plan m_line; // the command's, with the protocol and data bits the profile decides
    ParameterProfile m_profile;
    // Filled for compare and restore only; a backup run leaves it empty.
    ParameterBackup m_backup;
    std::string m_strProfileSha256;
    RunReport m_report;
    CExchangeLogFile m_exchanges;
    // Also the flag that the log is broken: Log writes nothing more once it holds text.
    std::string m_strLogError;
    std::string m_strSummary;
};

} // namespace

int RunParameterCommand(const ParameterCommand& command, std::function<void(const std::string&)>& stop,
                        const ScanOutput& output) {
    return CParameterRun(command, output).Run(stop);
}
