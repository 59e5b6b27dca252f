// kestravon_run: runs a test plan against a controller without the window, and leaves a report; or scans a
// line for instruments.
//
//   kestravon_run PLAN [--port COM3] [--report DIR] [--serial SN] [--operator NAME]
//   kestravon_run --scan --port COM3 [--protocol std|modbus|both] [--quick] [--csv FILE] [...]
//   kestravon_run --profile P --port COM3 --backup FILE | --compare FILE | --restore FILE [--dry-run] [...]
//
// Exit status of a plan: 0 every step passed, 1 a step failed, 2 the plan could not run (plan error, port
// would not open, device lost, Ctrl+C, an exchange log that could not be written). Of a scan: 0 an
// instrument answered, 1 none did, 2 the scan could not run. Of a backup, compare or restore: 0 every
// parameter backed up, matched, or written and read back, 1 a writable one differs or a write was refused,
// 2 it could not run.

#include "core/exchange_record.h"
#include "core/net_address.h"
#include "report/exchange_log_file.h"
#include "report/report_text.h"
#include "report/report_writers.h"
#include "run/plan_file.h"
#include "run/plan_reader.h"
#include "run/plan_runner.h"
#include "run/port_device.h"
#include "run/parameter_command.h"
#include "run/run_interruption.h"
#include "run/scan_command.h"
#include "serial/serial_port.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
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

// Sorts the command line into one of three jobs, a parameter command, a scan or a plan run, and
// turns the job's outcome into the exit status. main checks the arguments and the port's text
// before a job starts, and a refusal goes through CannotRun to standard error with status 2. One
// CRunInterruption serves all three jobs and reaches the running one through stopRunning, which is
// empty until a job has set it; so each branch also asks Reason() itself just before it starts.
// After the job, Finished() has to follow the last file written. A plan run adds its own order:
// log created, plan run, log closed and hashed, report written.
enum ExitStatus : int { kExitPassed = 0, kExitFailed = 1, kExitCannotRun = 2 };

// Every line the program prints holds texts from the plan, the command line or the line: each is shown
// whole, its control characters as their pictures.
void PrintLine(std::FILE* stream, const std::string& line) {
    // The line end is added after VisibleText, which would show it as a picture like any other
    // control character. For the same reason a line break inside a text cannot split the line that
    // station software reads.
    const std::string shown = VisibleText(line) + "\n";
    std::fwrite(shown.data(), 1, shown.size(), stream);
    // Progress is read as it comes, by a technician or by station software through a pipe.
    std::fflush(stream);
}

// Gives the status back instead of calling exit(), so that main returns and its objects are
// destroyed: ~CRunInterruption restores the default signal handling and, on Windows, releases a
// close event's handler that is still waiting.
int CannotRun(const std::string& message) {
    PrintLine(stderr, "kestravon_run: " + message);
    return kExitCannotRun;
}

// The arguments as the system gives them: UTF-16 on Windows; bytes on Linux, which need not be UTF-8 and
// are taken one byte a character, so that a path comes back byte for byte (Qt's own decoding would make a
// byte that is not UTF-8 into U+FFFD, and so name another file).
#ifdef _WIN32
QStringList CommandLine(int, char**) {
    // Takes nothing from argc and argv, and works only once main has made the QCoreApplication.
    return QCoreApplication::arguments();
}
std::filesystem::path PathOf(const QString& argument) {
    return std::filesystem::path(argument.toStdWString());
}
std::string TextOf(const QString& argument) {
    return argument.toStdString();
}
#else
// Must be undone by PathOf and TextOf below: the UTF-8 bytes C3 A9 become the two characters
// U+00C3 and U+00A9, and toLatin1() makes them C3 A9 again.
QStringList CommandLine(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLatin1(argv[i]);
    return arguments;
}
std::filesystem::path PathOf(const QString& argument) {
    return std::filesystem::path(argument.toLatin1().toStdString());
}
// A plain toStdString() would encode each of those characters once more: C3 A9 would come out as
// C3 83 C2 A9.
std::string TextOf(const QString& argument) {
    return argument.toLatin1().toStdString();
}
#endif

std::string TextOf(const std::filesystem::path& path) {
    return PathText(path);
}

// Why the text names no port this program may open; nothing when it names one.
std::optional<std::string> PortProblem(const std::string& portText) {
    // A text in the form of a network address is judged first, so that a mistake in it is reported
    // with the parser's own reason and not with the general "no such port" below.
    if (std::string why; IsNetAddress(portText) && !ParseNetAddress(portText, &why))
        return "--port " + portText + ": " + why + "; expected " + kNetAddressForms;
    const std::optional<PortChoice> port = ChoosePort(portText);
#ifdef _WIN32
    constexpr const char* kOtherPorts = "";
#else
    constexpr const char* kOtherPorts = " or a device path";
#endif
    if (!port)
        return "no such port: " + portText + "; expected COM1 to COM8, " + kNetAddressForms + kOtherPorts;
#ifndef _WIN32
    // A network address stands in `device` as well, but it is no file whose kind could be looked
    // up.
    if (IsNetAddress(port->device))
        return std::nullopt;
    // A COMn stands for a device file here too, so the file behind it is checked like a path: COM3
    // leaves `device` empty, and the name DeviceName(3) gives is looked up. Otherwise a COMn that
    // leads to the program's own terminal would pass.
    if (const auto refused =
            RefusedPortDevice(port->device.empty() ? CSerialPort::DeviceName(port->number) : port->device))
        return "port " + portText + ": " + *refused;
#endif
    return std::nullopt;
}

} // namespace

// Each branch returns its own status, so the plan's code at the end is reached only when no word
// of a parameter command or a scan was given.
int main(int argc, char* argv[]) {
#ifdef _WIN32
    // Verdicts and names may be Chinese: the console is told that the program writes UTF-8.
    SetConsoleOutputCP(CP_UTF8);
#endif
    // Comes before the interruption, whose QTimer needs the application object, and before
    // CommandLine, which asks it for the arguments on Windows.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("kestravon_run");
    QCoreApplication::setApplicationVersion(KESTRAVON_VERSION);

    QCommandLineParser parser;
    QString description =
        "Runs a test plan (a TOML file) against a KESTRAVON controller through the same protocol code as\n"
        "kestravon_tester, and writes report.html, junit.xml and exchanges.jsonl into a new report folder.\n"
        "Exit status: 0 every step passed, 1 a step failed, 2 the plan could not run (also after Ctrl+C,\n"
        "which ends the run with its report; a second Ctrl+C ends the program at once).\n\n"
        "With --scan, finds the instruments on the port instead: every address of the chosen protocols at\n"
        "each chosen line setting (by default every one the tool offers, the common ones first), one line\n"
        "a find. Exit status: 0 an instrument answered, 1 none did, 2 the scan could not run.\n\n"
        "With --profile and --backup, --compare or --restore, reads the parameters a profile names: backs\n"
        "them up to a new file, compares the instrument with a backup, or writes what differs from it and\n"
        "reads each back (--dry-run: only shows the writes). The line is 9600 baud, even parity, 7 data bits\n"
        "(Modbus RTU 8), 1 stop bit, address 1 unless --baud, --parity, --data-bits, --stop-bits and\n"
        "--address say otherwise; --protocol chooses std or modbus when the profile has both. Exit status:\n"
        "0 all backed up, matched, or written and read back, 1 a writable parameter differs or a write was\n"
        "refused, 2 it could not run.";
#ifndef _WIN32
    description += QString("\n\n") + CSerialPort::kDeviceNameHelp +
                   ". A plan's port or --port may also be a device path, if it names a serial device (a\n"
                   "character device) that is not this program's own terminal or standard streams.";
#endif
    description += "\n\nGuides: docs/test-plans.md, docs/finding-controllers.md and docs/parameters.md in the source of\n"
                   "kestravon-tester.";
    parser.setApplicationDescription(description);
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption portOption("port",
                                        QString("The serial port, instead of the plan's: COM1 to COM8, ") +
                                            kNetAddressForms +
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
    const QCommandLineOption scanOption("scan", "Scan the port for instruments instead of running a plan.");
    const QCommandLineOption quickOption(
        "quick", "Scan: low addresses at every setting first, and stop at the first instrument.");
    const QCommandLineOption csvOption("csv", "Scan: write the finds to this new CSV file.", "FILE");
    // The scan's choices, each read by ApplyScanOption under the option's own name.
    const std::vector<QCommandLineOption> scanChoiceOptions = {
        {"protocol", "Scan: std, modbus or both (default both).", "WHICH"},
        {"baud", "Scan: the speeds to try, e.g. 9600,19200 (default all the tool offers).", "LIST"},
        {"parity", "Scan: the parities to try, of N, O, E (default all).", "LIST"},
        {"data-bits", "Scan: the data bits to try, of 7, 8 (default both).", "LIST"},
        {"stop-bits", "Scan: the stop bits to try, of 1, 2 (default both).", "LIST"},
        {"std-addresses", "Scan: the standard addresses, A-B within 0-255 (default all).", "RANGE"},
        {"modbus-addresses", "Scan: the Modbus RTU addresses, A-B within 1-247 (default all).", "RANGE"},
        {"turnaround",
         "Scan: how long an instrument may take to begin its answer, in ms (default " +
             QString::number(kScanDefaultTurnaroundMs) + ").",
         "MS"}};
    parser.addOptions({scanOption, quickOption, csvOption});
    // The vector is kept after this: the parameter branch and the scan branch both walk it and
    // find each value by the option's first name, so a new choice added to it reaches both loops.
    for (const QCommandLineOption& option : scanChoiceOptions)
        parser.addOption(option);
    const QCommandLineOption profileOption("profile", "The parameter profile (a TOML file).", "P");
    const QCommandLineOption backupOption("backup", "Back the profile's parameters up to this new file.",
                                          "FILE");
    const QCommandLineOption compareOption("compare", "Compare the instrument with this backup.", "FILE");
    const QCommandLineOption restoreOption("restore", "Write what differs from this backup, each read back.",
                                           "FILE");
    const QCommandLineOption dryRunOption("dry-run", "Restore: show the writes, send none.");
    const QCommandLineOption addressOption("address", "Backup, compare, restore: the instrument's address.",
                                           "N");
    parser.addOptions(
        {profileOption, backupOption, compareOption, restoreOption, dryRunOption, addressOption});
    parser.addPositionalArgument("PLAN", "The test plan (not with --scan or --profile).");

    // parse() only reports a mistake, where process() would print it and end the program with
    // status 1, which here means that a step failed.
    if (!parser.parse(CommandLine(argc, argv)))
        return CannotRun(TextOf(parser.errorText()) + " (see --help)");
    // addHelpOption() registers --help-all as an option apart from the one it returns, so it is
    // asked for by name.
    if (parser.isSet(helpOption) || parser.isSet("help-all")) {
        // Not through PrintLine, which would show the line breaks of this many-lined text as
        // pictures.
        std::fputs(parser.helpText().toStdString().c_str(), stdout);
        return kExitPassed;
    }
    if (parser.isSet(versionOption)) {
        // The two texts are joined by the compiler, so KESTRAVON_VERSION has to be a string
        // literal.
        PrintLine(stdout, "kestravon_run " KESTRAVON_VERSION);
        return kExitPassed;
    }
    // Ctrl+C from here on ends the run or the scan the ordinary way.
    std::function<void(const std::string&)> stopRunning;
    // Holds stopRunning by reference, so that it sees whatever a job puts there later; stopRunning
    // is declared first and so outlives it. The callback comes once at most: one that finds
    // stopRunning empty is not repeated, but Reason() still tells of the event afterwards.
    CRunInterruption interruption([&stopRunning](const std::string& reason) {
        if (stopRunning)
            stopRunning(reason);
    });

    const std::vector<QCommandLineOption> parameterModes = {backupOption, compareOption, restoreOption};
    const int modesGiven =
        static_cast<int>(std::count_if(parameterModes.begin(), parameterModes.end(),
                                       [&](const QCommandLineOption& o) { return parser.isSet(o); }));
    // Any one of these words leads in here, so that a word given without its partners is refused
    // and not passed over: --dry-run alone arrives with modesGiven 0 and no profile and ends at
    // the second check. --backup with --compare gives 2 and ends there too.
    if (parser.isSet(profileOption) || modesGiven > 0 || parser.isSet(dryRunOption) ||
        parser.isSet(addressOption)) {
        if (parser.isSet(scanOption) || parser.isSet(quickOption) || parser.isSet(csvOption) ||
            !parser.positionalArguments().isEmpty())
            return CannotRun("--profile takes no plan, --scan, --quick or --csv (see --help)");
        if (!parser.isSet(profileOption) || modesGiven != 1)
            return CannotRun("give --profile and one of --backup, --compare or --restore (see --help)");
        if (parser.isSet(dryRunOption) && !parser.isSet(restoreOption))
            return CannotRun("--dry-run goes with --restore");
        if (!parser.isSet(portOption))
            return CannotRun("give the port with --port");
        ParameterCommand command;
        // Exactly one mode is set by now, so the last arm, here and for modeOption, can only mean
        // --restore.
        command.mode = parser.isSet(backupOption)    ? ParameterMode::Backup
                       : parser.isSet(compareOption) ? ParameterMode::Compare
                                                     : ParameterMode::Restore;
        const QCommandLineOption& modeOption = parser.isSet(backupOption)    ? backupOption
                                               : parser.isSet(compareOption) ? compareOption
                                                                             : restoreOption;
        command.dryRun = parser.isSet(dryRunOption);
        // An option given with an empty value, as a script does with a variable that is not set,
        // still counts as set, so the value itself has to be tested.
        for (const QCommandLineOption* option : {&profileOption, &modeOption})
            if (parser.value(*option).isEmpty())
                return CannotRun("--" + option->names().front().toStdString() + ": expected a file");
        // The path is what opens the file, and the text is what messages show: on Windows one is
        // made of UTF-16 and the other is UTF-8, so neither is derived from the other.
        command.profile = PathOf(parser.value(profileOption));
        command.profileName = TextOf(parser.value(profileOption));
        command.file = PathOf(parser.value(modeOption));
        command.fileName = TextOf(parser.value(modeOption));
        // The line: the plan's defaults, each changed by one value of the scan's words for it.
        ScanChoice line;
        // The data bits get no start value here, because they depend on the protocol, which is
        // known only after the loop.
        line.bauds = {command.line.baud};
        line.parities = {command.line.parity};
        line.stopBits = {command.line.stopBits};
        for (const QCommandLineOption& option : scanChoiceOptions) {
            const std::string name = option.names().front().toStdString();
            if (!parser.isSet(option))
                continue;
            // The options left over, the two address ranges and the turnaround, mean something to
            // a scan alone; they are refused by name here and not quietly dropped.
            if (name != "protocol" && name != "baud" && name != "parity" && name != "data-bits" &&
                name != "stop-bits")
                return CannotRun("--" + name + " goes with --scan");
            const std::string value = TextOf(parser.value(option));
            if (const std::string problem = ApplyScanOption(line, name, value); !problem.empty())
                return CannotRun("--" + name + " " + value + ": " + problem);
        }
        // "both" is a proper answer for a scan, but one instrument is spoken to in one protocol.
        // Without --protocol, both flags standing together are no mistake of the user's and pass.
        if (line.stdProtocol && line.modbus && parser.isSet("protocol"))
            return CannotRun("--protocol: choose std or modbus");
        // Without --protocol the profile's one protocol is taken, and the data bits follow it.
        command.protocolChosen = parser.isSet("protocol");
        // The values alone cannot show whether they were typed: 7 data bits look the same given or
        // assumed. These two flags carry that difference to the command.
        command.dataBitsChosen = parser.isSet("data-bits");
        const bool modbus = line.modbus && !line.stdProtocol;
        // With --protocol modbus alone this gives 8 data bits, with --protocol std 7; a value from
        // --data-bits stays as it was given.
        line.dataBits = command.dataBitsChosen ? line.dataBits : std::vector<unsigned>{modbus ? 8u : 7u};
        // The scan's words accept lists, so "--baud 9600,19200" has got this far with two speeds
        // and is refused here. The front() calls below also rely on each list holding one value.
        if (line.bauds.size() != 1 || line.parities.size() != 1 || line.dataBits.size() != 1 ||
            line.stopBits.size() != 1)
            return CannotRun("--baud, --parity, --data-bits and --stop-bits take one value each here");
        // Asked once the data bits are filled in, so that the line is judged as it will be used.
        if (const std::string problem = line.Problem(); !problem.empty())
            return CannotRun(problem);
        command.line.protocol = modbus ? PlanProtocol::Modbus : PlanProtocol::Std;
        command.line.baud = line.bauds.front();
        command.line.parity = line.parities.front();
        command.line.dataBits = line.dataBits.front();
        command.line.stopBits = line.stopBits.front();
        if (parser.isSet(addressOption)) {
            // toInt() gives 0 for a text that is no number or too large for an int, and 0 is
            // within the range; only this flag tells "abc" from "0".
            bool number = false;
            const int address = parser.value(addressOption).toInt(&number);
            if (!number || address < 0 || address > 255)
                return CannotRun("--address: expected 0 to 255 (Modbus RTU 1 to 255)");
            command.line.address = address;
        }
        const std::string portText = TextOf(parser.value(portOption));
        if (const std::optional<std::string> portProblem = PortProblem(portText))
            return CannotRun(*portProblem);
        // PortProblem returns nothing only after ChoosePort has named a port for the same text, so
        // the result is used without a test. The check has to stay ahead of this line, and
        // likewise in the scan and the plan run.
        command.port = *ChoosePort(portText);
        if (parser.isSet(reportOption)) {
            if (parser.value(reportOption).isEmpty())
                return CannotRun("--report: expected a folder, found an empty text (see --help)");
            command.reportParent = PathOf(parser.value(reportOption));
        } else {
            std::error_code failure;
            // Made absolute first, because a bare file name has an empty parent: "backup.toml"
            // given in /work becomes /work/backup.toml, and the report goes to /work. With the
            // error code passed in, a failure does not throw.
            command.reportParent = std::filesystem::absolute(command.file, failure).parent_path();
        }
        command.serialNumber = TextOf(parser.value(serialOption));
        command.operatorName = TextOf(parser.value(operatorOption));
        command.toolVersion = KESTRAVON_VERSION;
        // stopRunning is still empty here, so an interruption during the checks above has stopped
        // nothing; without this question the command would start in spite of it.
        if (const std::string reason = interruption.Reason(); !reason.empty())
            return CannotRun(reason);
        const int status = RunParameterCommand(command, stopRunning,
                                               {[](const std::string& line) { PrintLine(stdout, line); },
                                                [](const std::string& line) { PrintLine(stderr, line); }});
        // On Windows the handler of a closing console waits for this, 4500 ms at most, before it
        // lets the process end; so it comes after the command has returned. Elsewhere it does
        // nothing.
        interruption.Finished();
        return status;
    }

    // Covers the scan's words except --scan itself, for the refusal after the scan's branch: a
    // plan given with --quick would otherwise run as if the word were not there.
    const bool scanOptionGiven = parser.isSet(quickOption) || parser.isSet(csvOption) ||
                                 std::any_of(scanChoiceOptions.begin(), scanChoiceOptions.end(),
                                             [&](const QCommandLineOption& option) { return parser.isSet(option); });
    if (parser.isSet(scanOption)) {
        if (!parser.positionalArguments().isEmpty() || parser.isSet(reportOption) || parser.isSet(serialOption) ||
            parser.isSet(operatorOption))
            return CannotRun("--scan takes no plan, --report, --serial or --operator (see --help)");
        if (!parser.isSet(portOption))
            return CannotRun("--scan: give the port with --port");
        ScanCommand command;
        // Starts from everything the tool offers, and each option given changes its own part.
        // Unlike in the parameter branch, a list of several values stays a list.
        command.choice = ScanChoice::Defaults();
        command.choice.quick = parser.isSet(quickOption);
        for (const QCommandLineOption& option : scanChoiceOptions) {
            if (!parser.isSet(option))
                continue;
            const std::string name = option.names().front().toStdString();
            const std::string value = TextOf(parser.value(option));
            if (const std::string problem = ApplyScanOption(command.choice, name, value); !problem.empty())
                return CannotRun("--" + name + " " + value + ": " + problem);
        }
        // Asked after the loop, since ApplyScanOption sees one option at a time and this takes the
        // choice as a whole.
        if (const std::string problem = command.choice.Problem(); !problem.empty())
            return CannotRun("the scan cannot run: " + problem);
        if (parser.isSet(csvOption)) {
            if (parser.value(csvOption).isEmpty())
                return CannotRun("--csv: expected a file, found an empty text (see --help)");
            command.csv = PathOf(parser.value(csvOption));
        }
        const std::string portText = TextOf(parser.value(portOption));
        const std::optional<std::string> portProblem = PortProblem(portText);
        if (portProblem)
            return CannotRun(*portProblem);
        command.port = *ChoosePort(portText);
        if (const std::string reason = interruption.Reason(); !reason.empty())
            return CannotRun(reason);
        const int status = RunScanCommand(command, stopRunning,
                                          {[](const std::string& line) { PrintLine(stdout, line); },
                                           [](const std::string& line) { PrintLine(stderr, line); }});
        interruption.Finished();
        return status;
    }
    if (scanOptionGiven)
        return CannotRun("--quick, --csv and the scan's choices go with --scan (see --help)");
    // A path with a blank in it and no quotes arrives as two arguments, and is refused here before
    // a wrong file is read.
    if (parser.positionalArguments().size() != 1)
        return CannotRun("expected one test plan (see --help)");

    if (parser.isSet(reportOption) && parser.value(reportOption).isEmpty())
        return CannotRun("--report: expected a folder, found an empty text (see --help)");
    // Points at the runner only while it can be stopped. The runner lives in an inner block
    // further down, and the pointer is cleared before that block ends, so a late stop finds null
    // and not a destroyed object.
    CPlanRunner* running = nullptr;
    stopRunning = [&running](const std::string& reason) {
        if (running != nullptr)
            running->Stop(reason);
    };

    const QString planArgument = parser.positionalArguments().front();
    const std::filesystem::path planPath = PathOf(planArgument);
    const std::string planFile = TextOf(planArgument);
    std::string readError;
    // Read once: the same bytes are parsed and later hashed for the report, so the hash is that of
    // the plan that ran, even if the file is changed meanwhile.
    const std::optional<std::string> planBytes = ReadPlanFile(planPath, &readError);
    if (!planBytes)
        return CannotRun(planFile + ": cannot be read: " + readError);

    // The whole plan, with the profile it may name, is checked before the port is opened.
    auto read = ReadPlan(*planBytes, planFile, ProfilesBeside(planPath, planFile));
    if (const auto* error = std::get_if<PlanError>(&read))
        return CannotRun(error->Text());
    // A reference into `read`, and the runner keeps a reference to this plan in turn; `read` must
    // therefore live and stay unchanged until the runner is gone.
    const Plan& plan = std::get<Plan>(read);
    // A plan can be well formed and still hold a request that is refused. The finding is put into
    // a PlanError so that it prints in the same form as a reading error.
    if (const auto refused = CheckPlanRequests(plan))
        return CannotRun(PlanError{planFile, refused->where, refused->message}.Text());
    const std::string portText = parser.isSet(portOption) ? TextOf(parser.value(portOption)) : plan.port;
    if (portText.empty())
        return CannotRun(planFile + ": the plan names no port; give one with --port");
    if (const std::optional<std::string> portProblem = PortProblem(portText))
        return CannotRun(*portProblem);
    const std::optional<PortChoice> port = ChoosePort(portText);
    // The last point at which an interruption leaves nothing on the disk. From the folder on, it
    // goes through the runner instead and ends in a report.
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
    // Taken before the folder is made, because CreateReportFolder is given this same time.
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
    // Created before the port is opened, so a log that cannot be made ends the program before a
    // byte is sent.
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
                                      // Append fills logError when it fails. From then on the
                                      // first test returns at once: nothing more is appended, the
                                      // message appears once, and events recorded while the run is
                                      // ending do not call Stop again.
                                      if (!logError.empty() || exchanges.Append(ExchangeJsonLine(event), &logError))
                                          return;
                                      PrintLine(stderr, "kestravon_run: " + logError +
                                                            "; the run stops before the next request");
                                      // The sink belongs to the runner from its construction on,
                                      // before `running` is set, hence the test.
                                      if (running != nullptr)
                                          running->Stop("the exchange log cannot be written: " + logError);
                                  }});
        running = &runner;
        // Catches an interruption that came while the folder and the log were made. Poll would
        // tell of it only once the event loop turns, when a request might already be out. If Poll
        // then calls Stop too, nothing changes, as the first reason stands.
        if (const std::string reason = interruption.Reason(); !reason.empty())
            runner.Stop(reason);
        runner.Run(*port, report);
        running = nullptr;
    }
    // Closed before it is hashed, so that the hash covers the whole file, and hashed before the
    // report is written, so that the report can hold it. A log that cannot be read back leaves the
    // hash empty.
    exchanges.Close();
    report.exchangesSha256 = Sha256HexOfFile(exchangesPath).value_or(std::string());

    // The second file is not tried when the first fails, so `error` keeps the reason of the write
    // that failed.
    bool written =
        WriteNewReportFile(*folder / std::string(kReportHtmlFileName), ReportHtml(report), &error) &&
        WriteNewReportFile(
            *folder / std::string(kReportJUnitFileName),
            [&report](const ReportOutput& out) { WriteReportJUnit(report, out); }, &error);
    // Both writes are over, which is all that a closing console has to wait for; the summary below
    // is not worth holding it up.
    interruption.Finished();
    // Counts against the planned steps, not those reached: a run of 6 steps aborted after 2 had
    // passed says "2 of 6 steps passed", followed by the reason.
    std::string summary = std::string(RunResultText(report.result)) + ": " +
                          std::to_string(PassedSteps(report)) + " of " + std::to_string(report.plannedSteps) +
                          " steps passed";
    if (report.result == RunResult::Aborted)
        summary += "; " + report.abortReason;
    PrintLine(stdout, summary);
    PrintLine(stdout, "report: " + TextOf(*folder));
    // Outweighs the result of the steps: status 0 or 1 is returned only when both report files
    // were written, even if every step passed.
    if (!written) {
        PrintLine(stderr, "kestravon_run: the report is incomplete: " + error);
        return kExitCannotRun;
    }
    // Whatever is neither passed nor failed, an aborted run among them, counts as a run that could
    // not be done.
    return report.result == RunResult::Passed   ? kExitPassed
           : report.result == RunResult::Failed ? kExitFailed
                                                : kExitCannotRun;
}
