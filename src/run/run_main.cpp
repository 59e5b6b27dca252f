// kestravon_run: runs a test plan against a controller without the window, and leaves a report.
//
//   kestravon_run PLAN [--port COM3] [--report DIR] [--serial SN] [--operator NAME]
//
// Exit status: 0 every step passed, 1 a step failed, 2 the plan could not run (plan error, port would not
// open, device lost).

#include "core/exchange_record.h"
#include "report/report_writers.h"
#include "run/plan_reader.h"
#include "run/plan_runner.h"
#include "serial/serial_port.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

enum ExitStatus : int { kExitPassed = 0, kExitFailed = 1, kExitCannotRun = 2 };

void PrintLine(std::FILE* stream, const std::string& line) {
    std::fputs((line + "\n").c_str(), stream);
    // Progress is read as it comes, by a technician or by station software through a pipe.
    std::fflush(stream);
}

int CannotRun(const std::string& message) {
    PrintLine(stderr, "kestravon_run: " + message);
    return kExitCannotRun;
}

std::filesystem::path PathOf(const QString& text) {
#ifdef _WIN32
    return std::filesystem::path(text.toStdWString());
#else
    return std::filesystem::path(text.toStdString());
#endif
}

std::string TextOf(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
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
        "Exit status: 0 every step passed, 1 a step failed, 2 the plan could not run.";
#ifndef _WIN32
    description +=
        QString("\n\n") + CSerialPort::kDeviceNameHelp + "; a device path is accepted as the port too.";
#endif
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

    if (!parser.parse(QCoreApplication::arguments()))
        return CannotRun(parser.errorText().toStdString() + " (see --help)");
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

    const QString planArgument = parser.positionalArguments().front();
    const std::string planFile = planArgument.toStdString();
    QFile file(planArgument);
    if (!file.open(QIODevice::ReadOnly))
        return CannotRun(planFile + ": cannot be read: " + file.errorString().toStdString());
    const QByteArray planBytes = file.readAll();
    file.close();

    // The whole plan is checked before the port is opened.
    auto read = ReadPlan(std::string_view(planBytes.constData(), static_cast<std::size_t>(planBytes.size())),
                         planFile);
    if (const auto* error = std::get_if<PlanError>(&read))
        return CannotRun(error->Text());
    const Plan& plan = std::get<Plan>(read);
    if (const auto refused = CheckPlanRequests(plan))
        return CannotRun(PlanError{planFile, refused->where, refused->message}.Text());
    const std::string portText =
        parser.isSet(portOption) ? parser.value(portOption).toStdString() : plan.port;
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

    RunReport report;
    report.planName = plan.name;
    report.planFile = planFile;
    report.planSha256 =
        Sha256Hex(std::string_view(planBytes.constData(), static_cast<std::size_t>(planBytes.size())));
    report.serialNumber = parser.value(serialOption).toStdString();
    report.operatorName = parser.value(operatorOption).toStdString();
    report.toolVersion = KESTRAVON_VERSION;
    report.host = ReportHostName();
    report.port = port->shown;
    report.protocol = ProtocolTitle(plan.protocol);
    report.lineSettings = plan.Line().Text() + "; " + InstrumentText(plan);
    report.startUtcMs = UtcNowMillis();

    const QString reportParent =
        parser.isSet(reportOption) ? parser.value(reportOption) : QFileInfo(planArgument).absolutePath();
    std::string error;
    const auto folder = CreateReportFolder(PathOf(reportParent), report.planName, report.serialNumber,
                                           report.startUtcMs, &error);
    if (!folder)
        return CannotRun("cannot make the report folder: " + error);

    const std::filesystem::path exchangesPath = *folder / std::string(kReportExchangesFileName);
    std::ofstream exchanges(exchangesPath, std::ios::binary);
    if (!exchanges)
        return CannotRun("cannot write " + TextOf(exchangesPath));
    PrintLine(stdout, "plan \"" + plan.name + "\": " + std::to_string(plan.steps.size()) + " steps, " +
                          report.protocol + " on " + report.port + ", " + report.lineSettings);

    {
        CPlanRunner runner(plan, {[](const std::string& line) { PrintLine(stdout, line); },
                                  [&exchanges](const ExchangeEvent& event) {
                                      exchanges << ExchangeJsonLine(event) << '\n';
                                      exchanges.flush();
                                  }});
        runner.Run(*port, report);
    }
    exchanges.close();
    report.exchangesSha256 = Sha256HexOfFile(exchangesPath).value_or(std::string());

    bool written =
        WriteNewReportFile(*folder / std::string(kReportHtmlFileName), ReportHtml(report), &error) &&
        WriteNewReportFile(*folder / std::string(kReportJUnitFileName), ReportJUnit(report), &error);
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
