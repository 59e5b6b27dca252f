// kestravon_bench_parameters: named parameters against the simulator (Modbus RTU, 9600,N,8,1). A profile of
// 100 parameters in five blocks of twenty, read whole by the parameter window ("读取全部") and backed up by
// kestravon_run, each against the number of requests times the single-request round trip measured in the
// same run; and a profile of 1,000 parameters: its reading, and the parameter window opened on it. Prints
// "RESULT <key> <value>" lines for scripts/bench.sh.
#include "bench_support.h"

#include "../tests/support/controls.h"
#include "../tests/support/sim_process.h"

#include "run/parameter_profile.h"
#include "run/parameter_session.h"
#include "ui/app_state.h"
#include "ui/parameter_window.h"
#include "ui/tester_dlg.h"
#include "ui/ui_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>

#include <cstdio>
#include <variant>

using namespace bench;

namespace {

// Five blocks of twenty make the 100 parameters. Registers, expected step counts and the checked
// status text all derive from these two constants, so they change together.
constexpr int kBlocks = 5;
constexpr int kBlockLength = 20;
// Every measured section repeats this many times and reports a median.
constexpr int kRounds = 5;

// Every box answered at once; the count says whether any came.
class CountedBoxes : public IMessageBoxService {
public:
    // Ok is returned whatever buttons were asked for. The text goes to stderr, so that stdout
    // carries just the RESULT lines, and is printed with its length because a string_view need not
    // end in a zero byte.
    MessageResult ShowMessage(MessageOwner, std::string_view text, std::string_view, MessageIcon,
                              MessageButtons) override {
        ++shown;
        std::fprintf(stderr, "box: %.*s\n", static_cast<int>(text.size()), text.data());
        return MessageResult::Ok;
    }
    int shown = 0;
};

// Blocks start 0x100 apart, so twenty neighbours are followed by a gap and no two blocks join up:
// block 2, k 19 gives 0x200 + 0x13, "0213".
QString Address(int block, int k) {
    return QString("%1").arg(block * 0x100 + k, 4, 16, QChar('0')).toUpper();
}

// `blocks` runs of `length` neighbouring addresses, one decimal place each.
std::string ProfileText(int blocks, int length) {
    // Names count through all blocks while addresses restart in each: with length 20, block 2 and
    // k 3 give "p43" at 0203 in group "g2".
    std::string text = "name = \"bench\"\nprotocol = [\"modbus-rtu\"]\n";
    for (int block = 0; block < blocks; ++block)
        for (int k = 0; k < length; ++k)
            text +=
                "\n[[parameter]]\nname = \"p" + std::to_string(block * length + k) + "\"\naddress = \"" +
                Address(block, k).toStdString() +
                "\"\ndecimals = 1\nunit = \"°C\"\nrange = \"-199.9..999.9\"\nwritable = true\ngroup = \"g" +
                std::to_string(block) + "\"\n";
    return text;
}

// A short write counts as failure too. The file is closed when `file` goes out of scope, before
// the caller hands the path on.
bool Write(const QString& path, const std::string& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

// Nearest rank, with no averaging: five samples give the third smallest, four give the third as
// well.
double Median(std::vector<double> samples) {
    return Percentile(std::move(samples), 0.5);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InstallFontSubstitutions();
    // Holds the profiles, backups and reports, and is removed with its contents on every return
    // from main.
    QTemporaryDir folder;
    const QString profilePath = folder.filePath("bench-100.toml");
    const std::string profileText = ProfileText(kBlocks, kBlockLength);
    if (!Write(profilePath, profileText))
        return 1;
    // The std::get calls below rely on this check; the session reads this parsed copy, while the
    // window and kestravon_run load the same text from the file.
    const auto profile = ReadParameterProfile(profileText, "bench-100.toml");
    if (!std::holds_alternative<ParameterProfile>(profile))
        return 1;

    // Each register gets a value of its own, block * 100 + k: block 4, k 19 holds 419 at address
    // 0413.
    QStringList simArgs{"--protocol", "modbus"};
    for (int block = 0; block < kBlocks; ++block)
        for (int k = 0; k < kBlockLength; ++k)
            simArgs << "--reg" << QString("%1=%2").arg(Address(block, k)).arg(block * 100 + k);
    CSimProcess sim(simArgs);
    if (sim.Port().isEmpty())
        return 1;
    // Must be set before anything opens COM1: the session and the window reach the simulator
    // through this variable, whereas kestravon_run is given the port by name.
    qputenv("KESTRAVON_COM1", sim.Port());
    // Asked of the program's own grouping rather than taken as kBlocks, since the limit on values
    // per read decides how many requests a profile needs.
    const int requests = static_cast<int>(
        ParameterReadBlocks(std::get<ParameterProfile>(profile), kParameterReadMaxValues).size());

    Plan line;
    line.protocol = PlanProtocol::Modbus;
    line.parity = 'N';
    line.dataBits = 8;
    line.address = 1;
    PortChoice port;
    port.number = 1;
    port.shown = "COM1";

    // The single-request round trip: each read step's own time, over every read of the profile.
    std::vector<double> steps;
    for (int round = 0; round < kRounds; ++round) {
        // The two callbacks do nothing, so no logging adds to the step times.
        CParameterSession session(std::get<ParameterProfile>(profile), line,
                                  {[](const std::string&) {}, [](const ExchangeEvent&) {}});
        RunReport report;
        session.ReadAll(port, report);
        for (const StepOutcome& step : report.steps)
            if (step.passed)
                steps.push_back(static_cast<double>(step.durationMs));
    }
    // Failed steps were left out above, so one failure in any round makes the count fall short.
    // With five requests a round, 25 must have passed.
    if (steps.size() != static_cast<std::size_t>(kRounds * requests)) {
        std::fprintf(stderr, "reads failed: %zu of %d steps passed\n", steps.size(), kRounds * requests);
        return 1;
    }
    const double roundTrip = Median(steps);
    Result("param_requests", requests);
    Result("param_rtt_ms", roundTrip);

    // "读取全部" in the window, the pages set to the simulator's line and address.
    {
        // The dialog uses the state and the boxes, so both are declared first and outlive it. The
        // closing brace destroys all three before the console program opens the same port.
        AppState state;
        CountedBoxes boxes;
        CTesterDlg dlg(state, &boxes);
        CPortPage& portPage = dlg.PortPage();
        FindControl<QRadioButton>(&portPage, 1072)->click();
        auto* parity = FindControl<QComboBox>(&portPage, 1005);
        parity->setCurrentIndex(0);
        // Qt emits activated for a user's choice but not for setCurrentIndex, so it is emitted by
        // hand for whatever listens to it.
        emit parity->activated(0);
        FindControl<QLineEdit>(&dlg.ModbusPage(), 1018)->setText("1");
        dlg.OnShowParameters();
        CParameterWindow* window = dlg.ParameterWindow();
        if (window == nullptr || !window->LoadProfile(profilePath))
            return 1;
        std::vector<double> reads;
        for (int round = 0; round < kRounds; ++round) {
            QElapsedTimer clock;
            clock.start();
            const bool talked = window->OnReadAll();
            // The clock is read as soon as the call returns, before the label is looked up and
            // checked.
            reads.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
            const QString status = window->findChild<QLabel*>("parameterStatus")->text();
            // Both %1 take the same number, so the text must begin "已读取 100 / 100 个参数"; a partial
            // read fails here even if OnReadAll returned true.
            if (!talked || !status.startsWith(QString("已读取 %1 / %1 个参数").arg(kBlocks * kBlockLength))) {
                std::fprintf(stderr, "read all failed: %s\n", status.toLocal8Bit().constData());
                return 1;
            }
        }
        // A box means something went wrong on the way, so the timings are dropped.
        if (boxes.shown > 0)
            return 1;
        Result("param_readall_ms", Median(reads));
        // A ratio of 1 would mean nothing but round trips. With five requests of 20 ms, a read of
        // 110 ms gives 1.1.
        Result("param_readall_ratio", Median(reads) / (requests * roundTrip));
        window->close();
    }

    // A console backup, the program started and ended included.
    {
        std::vector<double> backups;
        for (int round = 0; round < kRounds; ++round) {
            // A new file for each round, so no backup meets an earlier one.
            const QString backup = folder.filePath(QString("unit-%1.toml").arg(round));
            QProcess run;
            QElapsedTimer clock;
            clock.start();
            run.start(KESTRAVON_RUN_PATH,
                      {"--profile", profilePath, "--port", QString::fromLocal8Bit(sim.Port()), "--protocol",
                       "modbus", "--parity", "N", "--backup", backup, "--report",
                       folder.filePath("reports")});
            // False after 60 seconds, and also when the program could not be started.
            if (!run.waitForFinished(60000) || run.exitCode() != 0) {
                std::fprintf(stderr, "backup failed: %s\n", run.readAllStandardError().constData());
                return 1;
            }
            backups.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
        Result("param_backup_ms", Median(backups));
        Result("param_backup_ratio", Median(backups) / (requests * roundTrip));
    }

    // A profile of 1,000 parameters: read from its text, and the window opened on it.
    {
        // Fifty blocks of twenty; the last parameter is p999 at 3113, still within four
        // hexadecimal digits.
        const std::string big = ProfileText(50, 20);
        const QString bigPath = folder.filePath("bench-1000.toml");
        if (!Write(bigPath, big))
            return 1;
        std::vector<double> loads;
        for (int round = 0; round < kRounds; ++round) {
            QElapsedTimer clock;
            clock.start();
            // Parsed from memory, so this figure holds no file access; the window below loads from
            // the file.
            const auto read = ReadParameterProfile(big, "bench-1000.toml");
            loads.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
            if (!std::holds_alternative<ParameterProfile>(read))
                return 1;
        }
        Result("profile1000_load_ms", Median(loads));
        std::vector<double> opens;
        for (int round = 0; round < kRounds; ++round) {
            CountedBoxes boxes;
            QElapsedTimer clock;
            clock.start();
            // A new window each round, its construction included in the time; its destruction
            // falls after the clock is read.
            CParameterWindow window(boxes, {});
            if (!window.LoadProfile(bigPath))
                return 1;
            window.show();
            // Handles the events that show() queued, so that they count in the opening time.
            QApplication::processEvents();
            opens.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
        Result("profile1000_window_ms", Median(opens));
    }
    // Reached only when every section succeeded. A run that fails late has already printed its
    // earlier results, so the exit status must be checked.
    return 0;
}
