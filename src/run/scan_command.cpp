/*
 * Runs one scan from the console, from the check of the CSV path to the exit status. The sinks
 * print what the scanner reports, and the finished sink keeps the end and quits the event loop in
 * which the function waits. After the loop the finds are read back from the scanner for the count
 * and the CSV, so the scanner must outlive the loop.
 */
#include "run/scan_command.h"

#include "report/new_file.h"
#include "report/report_writers.h"
#include "run/line_scanner.h"

#include <QEventLoop>

#include <cstdio>

namespace {

const char* EndText(ScanEnd::Kind kind) {
    switch (kind) {
    case ScanEnd::Kind::Complete:
        return "scan complete";
    case ScanEnd::Kind::Found:
        return "quick scan ended at its first instrument";
    case ScanEnd::Kind::Stopped:
        return "scan stopped";
    case ScanEnd::Kind::PortFailed:
        return "scan failed";
    case ScanEnd::Kind::Lost:
        return "scan ended: the device was lost";
    }
    return "";
}

} // namespace

int RunScanCommand(const ScanCommand& command, std::function<void(const std::string&)>& stop,
                   const ScanOutput& output) {
    QEventLoop loop;
    ScanEnd end;
    ScanSinks sinks;
    sinks.progress = [&](const ScanProgress& progress) {
        // A line is printed only when the scan moves to a new setting, not for each probe.
        if (!progress.newSetting)
            return;
        output.out("[" + std::to_string(progress.done + 1) + "/" + std::to_string(progress.total) + "] " +
                   progress.line.RecordText() + " from address " + std::to_string(progress.address) +
                   ", at most " + DurationText(progress.leftMs) + " left");
    };
    sinks.found = [&](const ScanFind& find) { output.out(ScanFindText(find)); };
    sinks.finished = [&](const ScanEnd& finished) {
        end = finished;
        loop.quit();
    };
    if (command.csv) {
        std::error_code failure;
        // symlink_status looks at the link itself, so a dangling link counts as existing too.
        // Checking first saves a long scan whose result could not be written.
        if (std::filesystem::exists(std::filesystem::symlink_status(*command.csv, failure))) {
            output.err("kestravon_run: --csv: " + PathText(*command.csv) +
                       " exists already; the scan writes a new file");
            return 2;
        }
    }
    CLineScanner scanner(sinks);
    if (!scanner.Start(command.port, command.choice)) {
        output.err("kestravon_run: the scan cannot run: " + command.choice.Problem());
        return 2;
    }
    const CScanPlan& plan = *scanner.CurrentPlan();
    output.out("scanning " + command.port.shown + ": " + std::to_string(plan.ProbeCount()) + " probes at " +
               std::to_string(plan.Blocks().size()) + " settings" + (command.choice.quick ? " (quick)" : "") +
               ", at most " + DurationText(plan.RemainingMs(0, 0)));
    if (!plan.Choice().lineSettingsApply)
        output.out(
            "a raw TCP port: the device server's own line settings apply, one setting a protocol is tried");
    // The callable refers to the local scanner, so it is cleared right after the loop; left set,
    // it would reach a destroyed object.
    stop = [&scanner](const std::string& reason) { scanner.Stop(reason); };
    loop.exec();
    stop = nullptr;

    int instruments = 0;
    // An answer with a wrong check is a find but not an instrument, so a scan with nothing else
    // returns 1.
    for (const ScanFind& find : scanner.Finds())
        instruments += find.outcome.answer != ProbeAnswer::CheckWrong ? 1 : 0;
    std::string summary = std::string(EndText(end.kind)) + ": " + std::to_string(instruments) +
                          (instruments == 1 ? " instrument" : " instruments") + " found in " +
                          DurationText(end.ms);
    summary += " (the probes' time on the line " + DurationText(static_cast<std::int64_t>(end.lineMs)) + ")";
    if (!end.reason.empty())
        summary += "; " + end.reason;
    output.out(summary);

    // A stopped or failed scan still writes its finds, and a failed write returns 2 even when
    // instruments were found.
    if (command.csv) {
        std::string error;
        if (!WriteNewReportFile(*command.csv, ScanFindsCsv(scanner.Finds()), &error)) {
            output.err("kestravon_run: " + error);
            return 2;
        }
    }
    const bool ran = end.kind == ScanEnd::Kind::Complete || end.kind == ScanEnd::Kind::Found;
    if (!ran)
        return 2;
    return instruments > 0 ? 0 : 1;
}
