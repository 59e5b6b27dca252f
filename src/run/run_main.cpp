// kestravon_run: runs a test plan against a controller without the window, and leaves a report.
//
//   kestravon_run PLAN [--port COM3] [--report DIR] [--serial SN] [--operator NAME]
//
// Exit status: 0 every step passed, 1 a step failed, 2 the plan could not run (plan error, port would not
// open, device lost, Ctrl+C, an exchange log that could not be written).

#include "core/exchange_record.h"
#include "report/exchange_log_file.h"
#include "report/report_text.h"
#include "report/report_writers.h"
#include "run/plan_file.h"
#include "run/plan_reader.h"
#include "run/plan_runner.h"
#include "run/port_device.h"
#include "run/run_interruption.h"
#include "serial/serial_port.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

enum ExitStatus : int { kExitPassed = 0, kExitFailed = 1, kExitCannotRun = 2 };

// Every line the program prints holds texts from the plan, the command line or the line: each is shown
// whole, its control characters as their pictures.
void PrintLine(std::FILE* stream, const std::string& line) {
    const std::string shown = VisibleText(line) + "\n";
    std::fwrite(shown.data(), 1, shown.size(), stream);
    // Progress is read as it comes, by a technician or by station software through a pipe.
    std::fflush(stream);
}

int CannotRun(const std::string& message) {
    PrintLine(stderr, "kestravon_run: " + message);
    return kExitCannotRun;
}

// The arguments as the system gives them: UTF-16 on Windows; bytes on Linux, which need not be UTF-8 and
// are taken one byte a character, so that a path comes back byte for byte (Qt's own decoding would make a
// byte that is not UTF-8 into U+FFFD, and so name another file).
#ifdef _WIN32
QStringList CommandLine(int, char**) {
    return QCoreApplication::arguments();
}
std::filesystem::path PathOf(const QString& argument) {
    return std::filesystem::path(argument.toStdWString());
}
std::string TextOf(const QString& argument) {
    return argument.toStdString();
}
#else
QStringList CommandLine(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLatin1(argv[i]);
    return arguments;
}
std::filesystem::path PathOf(const QString& argument) {
    return std::filesystem::path(argument.toLatin1().toStdString());
}
std::string TextOf(const QString& argument) {
    return argument.toLatin1().toStdString();
}
#endif

std::string TextOf(const std::filesystem::path& path) {
    return PathText(path);
}

} // namespace

int main(int argc, char* argv[]) {
#ifdef _WIN32
    // Verdicts and names may be Chinese: the console is told that the program writes UTF-8.
    SetConsoleOutputCP(CP_UTF8);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("kestravon_run");
    QCoreApplication::setApplicationVersion(KESTRAVON_VERSION);

    QCommandLineParser parser;
    QString description =
        "Runs a test plan (a TOML file) against a KESTRAVON controller through the same protocol code as\n"
        "kestravon_tester, and writes report.html, junit.xml and exchanges.jsonl into a new report folder.\n"
        "Exit status: 0 every step passed, 1 a step failed, 2 the plan could not run (also after Ctrl+C,\n"
        "which ends the run with its report; a second Ctrl+C ends the program at once).";
#ifndef _WIN32
    description += QString("\n\n") + CSerialPort::kDeviceNameHelp +
                   ". A plan's port or --port may also be a device path, if it names a serial device (a\n"
                   "character device) that is not this program's own terminal or standard streams.";
#endif
    description += "\n\nGuide: docs/test-plans.md in the source of kestravon-tester.";
    parser.setApplicationDescription(description);
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption portOption("port",
                                        "The serial port, instead of the plan's: COM1 to COM8"
#ifndef _WIN32
                                        " or a device path"
#endif
                                        ".",
                                        "PORT");
    const QCommandLineOption reportOption(
        "report", "The folder in which the report's own new folder is made (default: the plan's folder).",
        "DIR");
    const QCommandLineOption serialOption("serial", "The serial number of the device under test.", "SN");
    const QCommandLineOption operatorOption("operator", "The name of who runs the test.", "NAME");
    parser.addOptions({portOption, reportOption, serialOption, operatorOption});
    parser.addPositionalArgument("PLAN", "The test plan.");

    if (!parser.parse(CommandLine(argc, argv)))
        return CannotRun(TextOf(parser.errorText()) + " (see --help)");
    if (parser.isSet(helpOption) || parser.isSet("help-all")) {
        std::fputs(parser.helpText().toStdString().c_str(), stdout);
        return kExitPassed;
    }
    if (parser.isSet(versionOption)) {
        PrintLine(stdout, "kestravon_run " KESTRAVON_VERSION);
        return kExitPassed;
    }
    if (parser.positionalArguments().size() != 1)
        return CannotRun("expected one test plan (see --help)");

    if (parser.isSet(reportOption) && parser.value(reportOption).isEmpty())
        return CannotRun("--report: expected a folder, found an empty text (see --help)");
    // Ctrl+C from here on ends the run the ordinary way.
    CPlanRunner* running = nullptr;
    CRunInterruption interruption([&running](const std::string& reason) {
        if (running != nullptr)
            running->Stop(reason);
    });

    const QString planArgument = parser.positionalArguments().front();
    const std::filesystem::path planPath = PathOf(planArgument);
    const std::string planFile = TextOf(planArgument);
    std::string readError;
    const std::optional<std::string> planBytes = ReadPlanFile(planPath, &readError);
    if (!planBytes)
        return CannotRun(planFile + ": cannot be read: " + readError);

    // The whole plan is checked before the port is opened.
    auto read = ReadPlan(*planBytes, planFile);
    if (const auto* error = std::get_if<PlanError>(&read))
        return CannotRun(error->Text());
    const Plan& plan = std::get<Plan>(read);
    if (const auto refused = CheckPlanRequests(plan))
        return CannotRun(PlanError{planFile, refused->where, refused->message}.Text());
    const std::string portText = parser.isSet(portOption) ? TextOf(parser.value(portOption)) : plan.port;
    if (portText.empty())
        return CannotRun(planFile + ": the plan names no port; give one with --port");
    const std::optional<PortChoice> port = ChoosePort(portText);
    if (!port)
        return CannotRun("no such port: " + portText +
                         "; expected COM1 to COM8"
#ifndef _WIN32
                         " or a device path"
#endif
        );
#ifndef _WIN32
    if (const auto refused =
            RefusedPortDevice(port->device.empty() ? CSerialPort::DeviceName(port->number) : port->device))
        return CannotRun("port " + portText + ": " + *refused);
#endif
    if (const std::string reason = interruption.Reason(); !reason.empty())
        return CannotRun(reason);

    RunReport report;
    report.planName = plan.name;
    report.planFile = planFile;
    report.planSha256 = Sha256Hex(*planBytes);
    report.serialNumber = TextOf(parser.value(serialOption));
    report.operatorName = TextOf(parser.value(operatorOption));
    report.toolVersion = KESTRAVON_VERSION;
    report.host = ReportHostName();
    report.port = port->shown;
    report.protocol = ProtocolTitle(plan.protocol);
    report.lineSettings = plan.Line().Text() + "; " + InstrumentText(plan);
    report.startUtcMs = UtcNowMillis();

    std::filesystem::path reportParent;
    if (parser.isSet(reportOption)) {
        reportParent = PathOf(parser.value(reportOption));
    } else {
        std::error_code failure;
        reportParent = std::filesystem::absolute(planPath, failure).parent_path();
    }
    std::string error;
    const auto folder =
        CreateReportFolder(reportParent, report.planName, report.serialNumber, report.startUtcMs, &error);
    if (!folder)
        return CannotRun(error);

    const std::filesystem::path exchangesPath = *folder / std::string(kReportExchangesFileName);
    CExchangeLogFile exchanges;
    if (!exchanges.Create(exchangesPath, &error))
        return CannotRun(error);
    PrintLine(stdout, "plan \"" + plan.name + "\": " + std::to_string(plan.steps.size()) + " steps, " +
                          report.protocol + " on " + report.port + ", " + report.lineSettings);

    {
        // A line that cannot be written stops the run before its next request: nothing goes out that the
        // log does not hold. The log keeps its whole lines and takes no more.
        std::string logError;
        CPlanRunner runner(plan, {[](const std::string& line) { PrintLine(stdout, line); },
                                  [&](const ExchangeEvent& event) {
                                      if (!logError.empty() || exchanges.Append(ExchangeJsonLine(event), &logError))
                                          return;
                                      PrintLine(stderr, "kestravon_run: " + logError +
                                                            "; the run stops before the next request");
                                      if (running != nullptr)
                                          running->Stop("the exchange log cannot be written: " + logError);
                                  }});
        running = &runner;
        if (const std::string reason = interruption.Reason(); !reason.empty())
            runner.Stop(reason);
        runner.Run(*port, report);
        running = nullptr;
    }
    exchanges.Close();
    report.exchangesSha256 = Sha256HexOfFile(exchangesPath).value_or(std::string());

    bool written =
        WriteNewReportFile(*folder / std::string(kReportHtmlFileName), ReportHtml(report), &error) &&
        WriteNewReportFile(
            *folder / std::string(kReportJUnitFileName),
            [&report](const ReportOutput& out) { WriteReportJUnit(report, out); }, &error);
    interruption.Finished();
    std::string summary = std::string(RunResultText(report.result)) + ": " +
                          std::to_string(PassedSteps(report)) + " of " + std::to_string(report.plannedSteps) +
                          " steps passed";
    if (report.result == RunResult::Aborted)
        summary += "; " + report.abortReason;
    PrintLine(stdout, summary);
    PrintLine(stdout, "report: " + TextOf(*folder));
    if (!written) {
        PrintLine(stderr, "kestravon_run: the report is incomplete: " + error);
        return kExitCannotRun;
    }
    return report.result == RunResult::Passed   ? kExitPassed
           : report.result == RunResult::Failed ? kExitFailed
                                                : kExitCannotRun;
}
