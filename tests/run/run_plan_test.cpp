// Whole plans run by kestravon_run against kestravon_sim on a pseudo-terminal, as a technician runs them:
// the exit status, the progress lines and the exchange log of plans that pass, fail, cannot start or lose
// their device.
#include "../support/pty.h"
#include "../support/ser2net_process.h"
#include "../support/sim_process.h"

#include "case_name.h"
#include "program_run.h"
#include "sim/record_reader.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

constexpr int kRunDeadlineMs = 30000;

struct RunOutcome : ProgramRun {
    QString reportFolder; // the folder the run made; empty when none
};

QString StdHeader(const QByteArray& port) {
    return QString("name = \"unit\"\nprotocol = \"standard\"\nport = \"%1\"\n")
        .arg(QString::fromLatin1(port));
}
QString ModbusHeader(const QByteArray& port) {
    return QString("name = \"unit\"\nprotocol = \"modbus-rtu\"\nparity = \"none\"\nport = \"%1\"\n")
        .arg(QString::fromLatin1(port));
}

// Simulators by their arguments, started when first asked for and kept for the whole test program.
CSimProcess& Sim(const QStringList& args) {
    static std::map<QStringList, std::unique_ptr<CSimProcess>> sims;
    auto& sim = sims[args];
    if (!sim)
        sim = std::make_unique<CSimProcess>(args);
    return *sim;
}
CSimProcess& StdSim() {
    return Sim({"--protocol", "std"});
}
CSimProcess& ModbusSim() {
    return Sim({"--protocol", "modbus"});
}

// Runs kestravon_run with `args` as they are; the report folder is looked for in `reports`. `setUp` may
// change the process before it starts.
RunOutcome RunProgram(const QStringList& args, const QString& reports,
                      const std::function<void(QProcess&)>& setUp = {}) {
    RunOutcome outcome;
    static_cast<ProgramRun&>(outcome) = RunKestravonRun(args, kRunDeadlineMs, setUp);
    const QStringList made = QDir(reports).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (made.size() == 1)
        outcome.reportFolder = QDir(reports).filePath(made.front());
    return outcome;
}

// Runs kestravon_run on the plan with a report folder of its own.
RunOutcome RunPlan(const QTemporaryDir& dir, const QString& planText, QStringList args = {},
                   const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    const QString planPath = dir.filePath("plan.toml");
    QFile plan(planPath);
    plan.open(QIODevice::WriteOnly | QIODevice::Truncate);
    plan.write(planText.toUtf8());
    plan.close();
    const QString reports = dir.filePath("reports");
    return RunProgram(QStringList{planPath, "--report", reports, "--serial", "SN-7"} + args, reports,
                      [&environment](QProcess& run) { run.setProcessEnvironment(environment); });
}

QStringList ExchangeLines(const RunOutcome& outcome) {
    QFile file(QDir(outcome.reportFolder).filePath("exchanges.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The progress lines of the steps ("[2/3] ...").
QStringList StepLines(const RunOutcome& outcome) {
    QStringList lines;
    for (const QString& line : outcome.out.split('\n'))
        if (line.startsWith('['))
            lines << line;
    return lines;
}

QString ReadExample(const char* name) {
    QFile file(QString(KESTRAVON_EXAMPLES_DIR) + "/" + name);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

TEST(RunPlan, ExamplesPassAgainstTheSimulatorWithItsDefaults) {
    const std::pair<const char*, CSimProcess*> examples[] = {{"standard.toml", &StdSim()},
                                                             {"modbus.toml", &ModbusSim()}};
    for (const auto& [name, sim] : examples) {
        ASSERT_FALSE(sim->Port().isEmpty());
        QTemporaryDir dir;
        const RunOutcome run = RunPlan(dir, ReadExample(name), {"--port", QString::fromLatin1(sim->Port())});
        EXPECT_EQ(run.exitCode, 0) << name << "\n" << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.out.contains("PASSED")) << run.out.toStdString();
        for (const QString& line : StepLines(run))
            EXPECT_TRUE(line.contains(" PASS ")) << line.toStdString();
        for (const char* file : {"report.html", "junit.xml", "exchanges.jsonl"})
            EXPECT_TRUE(QFile::exists(QDir(run.reportFolder).filePath(file))) << file;

        // Every request in the log has its response, judged, right after it; every step ends with a pass.
        const QStringList log = ExchangeLines(run);
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.front().contains("\"dir\":\"opened\""));
        EXPECT_TRUE(log.back().contains("\"dir\":\"closed\""));
        int requests = 0;
        for (int i = 0; i < log.size(); ++i) {
            if (!log[i].contains("\"dir\":\"sent\""))
                continue;
            ++requests;
            ASSERT_LT(i + 1, log.size());
            EXPECT_TRUE(log[i + 1].contains("\"dir\":\"received\"")) << log[i + 1].toStdString();
            EXPECT_TRUE(log[i + 1].contains("\"verdict\":")) << log[i + 1].toStdString();
        }
        EXPECT_GE(requests, StepLines(run).size() - 1) << name;
        EXPECT_EQ(log.filter(QRegularExpression(R"("text":"step \d+ PASS)")).size(), StepLines(run).size());
    }
}

// The example that reads, writes, waits and expects by parameter name and in units passes in both protocols,
// with the profile beside the plan; steps are named after their parameter and the expectations are shown
// as the plan wrote them.
TEST(RunPlan, StepsByParameterNamePassInBothProtocols) {
    for (const bool modbus : {false, true}) {
        CSimProcess& sim = modbus ? ModbusSim() : StdSim();
        ASSERT_FALSE(sim.Port().isEmpty());
        QTemporaryDir dir;
        ASSERT_TRUE(QFile::copy(QString(KESTRAVON_EXAMPLES_DIR) + "/simulator-parameters.toml",
                                dir.filePath("simulator-parameters.toml")));
        QString plan = ReadExample("named-parameters.toml");
        const QString stdProtocol = "protocol = \"standard\"";
        ASSERT_TRUE(plan.contains(stdProtocol));
        if (modbus)
            plan.replace(stdProtocol, "protocol = \"modbus-rtu\"\nparity = \"none\"");
        const RunOutcome run = RunPlan(dir, plan, {"--port", QString::fromLatin1(sim.Port())});
        EXPECT_EQ(run.exitCode, 0) << modbus << "\n" << run.out.toStdString() << run.err.toStdString();
        const QStringList steps = StepLines(run);
        ASSERT_EQ(steps.size(), 10) << run.out.toStdString();
        for (const QString& line : steps)
            EXPECT_TRUE(line.contains(" PASS ")) << line.toStdString();
        EXPECT_TRUE(steps[0].startsWith("[1/10] read 0100 \"测量值\": sent ")) << steps[0].toStdString();
        EXPECT_TRUE(steps[0].contains("(expected 49.0..51.0) PASS")) << steps[0].toStdString();
        EXPECT_TRUE(steps[2].contains("(expected J) PASS")) << steps[2].toStdString();
        // The set point read back as written in units: 30.0 °C went out as 300 (the simulator starts at 250).
        EXPECT_TRUE(steps[5].contains("values 300 (expected 30.0) PASS")) << steps[5].toStdString();
        QFile html(QDir(run.reportFolder).filePath("report.html"));
        ASSERT_TRUE(html.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QString::fromUtf8(html.readAll()).contains("49.5..50.5 within 3000 ms"));
    }
}

// An error in the profile a plan names is reported at the profile's own file, line and column, and a value
// the profile refuses at its place in the plan; in both cases nothing is opened or sent.
TEST(RunPlan, ProfileAndValueErrorsAreReportedWhereTheyStand) {
    QTemporaryDir dir;
    QFile broken(dir.filePath("broken.toml"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("name = \"b\"\nprotocol = \"standard\"\n[[parameter]]\nname = \"pv\"\naddress = \"100\"\n");
    broken.close();
    const RunOutcome profileError = RunPlan(dir, QString("name = \"unit\"\nprotocol = \"standard\"\n") +
                                                     "profile = \"broken.toml\"\n[[step]]\nread = \"pv\"\n");
    EXPECT_EQ(profileError.exitCode, 2);
    EXPECT_TRUE(profileError.err.startsWith("kestravon_run: " + dir.filePath("broken.toml") +
                                            ":5:11: address: expected the data address"))
        << profileError.err.toStdString();
    EXPECT_TRUE(profileError.reportFolder.isEmpty());

    ASSERT_TRUE(QFile::copy(QString(KESTRAVON_EXAMPLES_DIR) + "/simulator-parameters.toml",
                            dir.filePath("simulator-parameters.toml")));
    const RunOutcome valueError =
        RunPlan(dir, QString("name = \"unit\"\nprotocol = \"standard\"\n") +
                         "profile = \"simulator-parameters.toml\"\n[[step]]\nwrite = \"设定值\"\n"
                         "values = [\"-200.0\"]\n");
    EXPECT_EQ(valueError.exitCode, 2);
    EXPECT_TRUE(valueError.err.contains(
        "plan.toml:6:11: values for \"设定值\": \"-200.0\" is outside the range -199.9..999.9"))
        << valueError.err.toStdString();
    EXPECT_TRUE(valueError.reportFolder.isEmpty());
}

struct FailingStep {
    const char* what;
    bool modbus;
    QStringList simArgs; // empty: the simulator with its defaults
    const char* step;    // the [[step]] that must fail
    const char* verdict; // a part of its progress line
};

class RunPlanFails : public ::testing::TestWithParam<FailingStep> {};

// A plan of three steps whose second fails: the exit status is 1, the failing step says why, and the plan
// goes on to its last step.
TEST_P(RunPlanFails, WithTheVerdictOfTheStepAndRunsOn) {
    const FailingStep& c = GetParam();
    CSimProcess& sim = c.simArgs.isEmpty() ? (c.modbus ? ModbusSim() : StdSim()) : Sim(c.simArgs);
    ASSERT_FALSE(sim.Port().isEmpty());
    const QString header = c.modbus ? ModbusHeader(sim.Port()) : StdHeader(sim.Port());
    const QString pause = "[[step]]\npause_ms = 1\n";
    QTemporaryDir dir;
    const RunOutcome run = RunPlan(dir, header + pause + "[[step]]\n" + c.step + "\n" + pause);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
    const QStringList steps = StepLines(run);
    ASSERT_EQ(steps.size(), 3) << run.out.toStdString();
    EXPECT_TRUE(steps[1].contains(" FAIL ")) << steps[1].toStdString();
    EXPECT_TRUE(steps[1].contains(QString::fromUtf8(c.verdict))) << steps[1].toStdString();
    EXPECT_TRUE(steps[2].contains(" PASS ")) << steps[2].toStdString();
    EXPECT_TRUE(run.out.contains("FAILED: 2 of 3 steps passed")) << run.out.toStdString();
    // The log says the same as the progress line.
    EXPECT_TRUE(ExchangeLines(run).join('\n').contains(QString::fromUtf8(c.verdict).section(':', 0, 0)));
}

const QStringList kStdBadCheck = {"--protocol", "std", "--fault", "bad-check"};
const QStringList kModbusBadCheck = {"--protocol", "modbus", "--fault", "bad-check"};
const QStringList kModbusTruncated = {"--protocol", "modbus", "--fault", "truncate:4"};

INSTANTIATE_TEST_SUITE_P(
    Table, RunPlanFails,
    ::testing::Values(
        FailingStep{"value", false, {}, "read = \"0100\"\nexpect = 499", "value 1 is 500, expected 499"},
        FailingStep{
            "range", true, {}, "read = \"0100\"\nexpect = \"501..600\"", "value 1 is 500, expected 501..600"},
        FailingStep{"HHHH", false, {}, "read = \"0100\"\nexpect = \"HHHH\"", "value 1 is 500, expected HHHH"},
        FailingStep{"LLLL",
                    true,
                    {},
                    "read = \"0100\"\ncount = 2\nexpect = [500, \"LLLL\"]",
                    "value 2 is HHHH, expected LLLL"},
        FailingStep{"another response code",
                    false,
                    {},
                    "read = \"0200\"\nexpect_error = 0x09",
                    "数据地址、数据项数目错误"},
        FailingStep{"no error where one was expected",
                    false,
                    {},
                    "write = \"0001\"\nvalues = 7\nexpect_error = 0x08",
                    "good (no error)"},
        FailingStep{
            "another exception", true, {}, "read = \"0200\"\nexpect_error = 3", "地址错误,，错误代码:02"},
        FailingStep{"an exception where none was expected",
                    true,
                    {},
                    "write = \"0200\"\nvalues = [1, 2]",
                    "地址错误,，错误代码:02"},
        FailingStep{"block check wrong", false, kStdBadCheck, "read = \"0100\"", "block check wrong"},
        FailingStep{"CRC wrong", true, kModbusBadCheck, "read = \"0100\"", "CRC wrong"},
        FailingStep{"CRC wrong on the exception expected", true, kModbusBadCheck,
                    "read = \"0200\"\nexpect_error = 2", "CRC wrong"},
        FailingStep{"broken answer", true, kModbusTruncated, "read = \"0100\"\ntimeout_ms = 200",
                    "incomplete answer within 200 ms"},
        FailingStep{"band not reached",
                    false,
                    {},
                    "wait_until = \"0100\"\nband = \"600..700\"\nperiod_ms = 50\nlimit_ms = 150",
                    "band not reached within 150 ms: 500"},
        FailingStep{"band left",
                    true,
                    {},
                    "hold = \"0100\"\nband = \"0..100\"\nperiod_ms = 50\nduration_ms = 150",
                    "band left after"}),
    [](const ::testing::TestParamInfo<FailingStep>& info) { return CaseName(info.param.what); });

// An instrument that does not answer: the request goes to address 2, the simulator is address 1.
TEST(RunPlan, NoAnswerFailsAfterTheStepsTimeLimit) {
    QTemporaryDir dir;
    const RunOutcome run = RunPlan(dir, StdHeader(StdSim().Port()) +
                                            "address = 2\n[[step]]\nread = \"0100\"\ntimeout_ms = 150\n");
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("-> no answer within 150 ms")) << run.out.toStdString();
}

TEST(RunPlan, PlanErrorSendsNothingAndMakesNoReport) {
    CSimProcess sim({"--protocol", "std"});
    QTemporaryDir dir;
    const RunOutcome run =
        RunPlan(dir, StdHeader(sim.Port()) + "[[step]]\nread = \"0100\"\n[[step]]\nread = \"01000\"\n");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("plan.toml:7:8: read: expected the data address as four hexadecimal digits"))
        << run.err.toStdString();
    EXPECT_TRUE(run.reportFolder.isEmpty());
    // The simulator got no request, not even the first step's: after a plan that sends one, it has one.
    QTemporaryDir next;
    ASSERT_EQ(RunPlan(next, StdHeader(sim.Port()) + "[[step]]\nread = \"0100\"\n").exitCode, 0);
    QDeadlineTimer deadline(kRunDeadlineMs);
    while (sim.Frames("rx").isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(sim.Frames("rx").size(), 1) << sim.Log().toStdString();
}

TEST(RunPlan, PortThatWillNotOpenEndsWithStatus2AndAReport) {
    QTemporaryDir dir;
    const RunOutcome run =
        RunPlan(dir, StdHeader("/nonexistent/kestravon-tty") + "[[step]]\nread = \"0100\"\n");
    EXPECT_EQ(run.exitCode, 2) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("ABORTED: 0 of 1 steps passed; the port would not open: 没有发现此串口"))
        << run.out.toStdString();
    EXPECT_TRUE(QFile::exists(QDir(run.reportFolder).filePath("report.html")));
    EXPECT_TRUE(ExchangeLines(run).join('\n').contains("would not open"));
}

// The simulator ends during the plan's pause: the device is lost, the plan ends with status 2 and the
// report holds the steps that were done.
TEST(RunPlan, DeviceLostMidPlanEndsWithStatus2AndKeepsWhatWasDone) {
    CSimProcess sim({"--protocol", "std", "--exit-after-seconds", "1"});
    QTemporaryDir dir;
    const RunOutcome run =
        RunPlan(dir, StdHeader(sim.Port()) +
                         "[[step]]\nread = \"0100\"\n[[step]]\npause_ms = 3000\n[[step]]\nread = \"0100\"\n");
    EXPECT_EQ(run.exitCode, 2) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("ABORTED: 1 of 3 steps passed; the device was lost"))
        << run.out.toStdString();
    EXPECT_EQ(StepLines(run).size(), 2);
    const QStringList log = ExchangeLines(run);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.back().contains("\"dir\":\"lost\"")) << log.back().toStdString();
    EXPECT_TRUE(QFile::exists(QDir(run.reportFolder).filePath("junit.xml")));
}

// --port COMn opens the device that KESTRAVON_COMn names, as the window does, and overrides the plan's.
TEST(RunPlan, PortGivenAsComNameOpensTheDeviceItNames) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KESTRAVON_COM3", QString::fromLatin1(StdSim().Port()));
    QTemporaryDir dir;
    const RunOutcome run = RunPlan(dir, StdHeader("COM1") + "[[step]]\nread = \"0100\"\nexpect = 500\n",
                                   {"--port", "COM3"}, environment);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("on COM3 (" + QString::fromLatin1(StdSim().Port()) + ")"))
        << run.out.toStdString();
}

TEST(RunPlan, UsageErrorsEndWithStatus2) {
    QProcess run;
    run.start(KESTRAVON_RUN_PATH, {"--no-such-option", "plan.toml"});
    ASSERT_TRUE(run.waitForFinished(kRunDeadlineMs));
    EXPECT_EQ(run.exitCode(), 2);
    run.start(KESTRAVON_RUN_PATH, {"--version"});
    ASSERT_TRUE(run.waitForFinished(kRunDeadlineMs));
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_TRUE(run.readAllStandardOutput().startsWith("kestravon_run "));
}


void WriteText(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

struct HostilePlan {
    const char* what;
    std::function<QString(const QTemporaryDir&)> make; // the plan's path
    const char* message;                               // a part of the error
};

class RunPlanRefusesHostilePlan : public ::testing::TestWithParam<HostilePlan> {};

// A plan from elsewhere that is no plan, or one beyond what any plan needs: a clear error at once, exit
// status 2, no report and nothing sent; never a wait without end or memory without bound.
TEST_P(RunPlanRefusesHostilePlan, AtOnceWithStatus2) {
    const HostilePlan& c = GetParam();
    QTemporaryDir dir;
    const QString plan = c.make(dir);
    const QString reports = dir.filePath("reports");
    const RunOutcome run = RunProgram({plan, "--report", reports}, reports);
    EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.message))) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_FALSE(QDir(reports).exists());
}

QString PlanWith(const QTemporaryDir& dir, const QByteArray& text) {
    const QString path = dir.filePath("plan.toml");
    WriteText(path, text);
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunPlanRefusesHostilePlan,
    ::testing::Values(
        HostilePlan{"endless device", [](const QTemporaryDir&) { return QString("/dev/zero"); },
                    "/dev/zero: cannot be read: not a regular file"},
        HostilePlan{"pipe",
                    [](const QTemporaryDir& dir) {
                        const QString path = dir.filePath("plan.fifo");
                        ::mkfifo(QFile::encodeName(path).constData(), 0600);
                        return path;
                    },
                    "plan.fifo: cannot be read: not a regular file"},
        HostilePlan{"folder", [](const QTemporaryDir& dir) { return dir.path(); },
                    "cannot be read: not a regular file"},
        HostilePlan{"sparse 2 GiB file",
                    [](const QTemporaryDir& dir) {
                        const QString path = dir.filePath("plan.toml");
                        QFile file(path);
                        if (file.open(QIODevice::WriteOnly))
                            file.resize(2LL << 30);
                        return path;
                    },
                    "plan.toml:1:1048577: larger than 1 MiB (1048576 bytes); no plan is that large"},
        HostilePlan{"100 KiB name",
                    [](const QTemporaryDir& dir) {
                        return PlanWith(dir, "name = \"" + QByteArray(100 << 10, 'n') +
                                                 "\"\nprotocol = \"standard\"\n[[step]]\npause_ms = 0\n");
                    },
                    "plan.toml:1:8: name: longer than 200 characters"},
        HostilePlan{"3000 steps",
                    [](const QTemporaryDir& dir) {
                        return PlanWith(dir, "name = \"n\"\nprotocol = \"standard\"\n" +
                                                 QByteArray("[[step]]\npause_ms = 0\n").repeated(3000));
                    },
                    "plan.toml:2003:1: more than 1000 steps"}),
    [](const ::testing::TestParamInfo<HostilePlan>& info) { return CaseName(info.param.what); });

struct RefusedPort {
    const char* what;
    std::function<QString(const QTemporaryDir&)> make; // the port's path
    bool standardInput;                                // the port is the program's standard input, too
    const char* message;                               // a part of the error
};

class RunPlanRefusesPort : public ::testing::TestWithParam<RefusedPort> {};

// A plan may name a device path only if it is a serial device that is not the program's own terminal or
// standard streams: anything else is refused before anything is opened.
TEST_P(RunPlanRefusesPort, BeforeAnythingIsOpened) {
    const RefusedPort& c = GetParam();
    QTemporaryDir dir;
    const QString reports = dir.filePath("reports");
    const QString plan =
        PlanWith(dir, "name = \"unit\"\nprotocol = \"standard\"\n[[step]]\nread = \"0100\"\n");
    const QString port = c.make(dir);
    const RunOutcome run = RunProgram({plan, "--report", reports, "--port", port}, reports, [&](QProcess& process) {
        if (c.standardInput)
            process.setStandardInputFile(port);
    });
    EXPECT_EQ(run.exitCode, 2) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains("kestravon_run: port " + port + ": " + QString::fromUtf8(c.message)))
        << run.err.toStdString();
    EXPECT_FALSE(QDir(reports).exists());
}

PtyPair& SparePty() {
    static PtyPair pty;
    return pty;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunPlanRefusesPort,
    ::testing::Values(
        RefusedPort{"controlling terminal", [](const QTemporaryDir&) { return QString("/dev/tty"); }, false,
                    "this program's own terminal or one of its standard streams"},
        RefusedPort{"standard input",
                    [](const QTemporaryDir&) { return QString::fromStdString(SparePty().Name()); }, true,
                    "this program's own terminal or one of its standard streams"},
        RefusedPort{"regular file", [](const QTemporaryDir& dir) { return dir.filePath("plan.toml"); }, false,
                    "not a character device"},
        RefusedPort{"pipe",
                    [](const QTemporaryDir& dir) {
                        const QString path = dir.filePath("port.fifo");
                        ::mkfifo(QFile::encodeName(path).constData(), 0600);
                        return path;
                    },
                    false, "not a character device"}),
    [](const ::testing::TestParamInfo<RefusedPort>& info) { return CaseName(info.param.what); });

// Names with control characters reach the console as their pictures, whole: a plan can neither set the
// terminal's title, clear the screen, print a verdict line of its own, nor cut a line short with a NUL.
TEST(RunPlan, ControlCharactersFromThePlanAreShownAsPictures) {
    QTemporaryDir dir;
    const RunOutcome run = RunPlan(
        dir, "name = \"KT\\u001b]0;owned\\u0007\\u001b[2J\"\nprotocol = \"standard\"\nport = \"" +
                 QString::fromLatin1(StdSim().Port()) +
                 "\"\n[[step]]\nname = \"x\\nPASSED: 2 of 2 steps passed\"\nread = \"0100\"\n"
                 "[[step]]\nname = \"a\\u0000tail\"\npause_ms = 1\n");
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    for (const QChar raw : {QChar(0x1b), QChar(0x07), QChar(0x00)})
        EXPECT_FALSE(run.out.contains(raw)) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("plan \"KT\u241b]0;owned\u2407\u241b[2J\"")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("\"x\u240aPASSED: 2 of 2 steps passed\"")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("\"a\u2400tail\"")) << run.out.toStdString();
    EXPECT_EQ(run.out.split('\n').filter(QRegularExpression("^PASSED")).size(), 1) << run.out.toStdString();

    // An unknown key is quoted in the error as its pictures too.
    QTemporaryDir other;
    const RunOutcome unknown =
        RunPlan(other, "name = \"n\"\nprotocol = \"standard\"\n\"k\\u001b[31m\" = 1\n[[step]]\npause_ms = 0\n");
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_FALSE(unknown.err.contains(QChar(0x1b))) << unknown.err.toStdString();
    EXPECT_TRUE(unknown.err.contains("unknown key \"k\u241b[31m\"")) << unknown.err.toStdString();
}

// Waits until the running program has printed `text` on standard output, collecting it in `out`.
bool WaitForOutput(QProcess& run, QByteArray& out, const QByteArray& text) {
    QDeadlineTimer deadline(kRunDeadlineMs);
    if (!run.waitForStarted(kRunDeadlineMs))
        return false;
    while (!out.contains(text) && !deadline.hasExpired() && run.state() == QProcess::Running) {
        run.waitForReadyRead(100);
        out += run.readAllStandardOutput();
    }
    return out.contains(text);
}

struct Interruption {
    const char* what;
    int signal;
    const char* reason;
};

class RunPlanInterrupted : public ::testing::TestWithParam<Interruption> {};

// Ctrl+C or SIGTERM in a step's pause ends the run the ordinary way: the step is recorded as interrupted,
// the port is closed through the program's own path, the report is written whole, exit status 2; the next
// run opens the port.
TEST_P(RunPlanInterrupted, EndsWithItsReportAndFreesThePort) {
    const Interruption& c = GetParam();
    CSimProcess sim({"--protocol", "std"});
    ASSERT_FALSE(sim.Port().isEmpty());
    QTemporaryDir dir;
    const QString plan = PlanWith(dir, StdHeader(sim.Port()).toUtf8() +
                                           "[[step]]\nread = \"0100\"\n[[step]]\npause_ms = 60000\n"
                                           "[[step]]\nread = \"0100\"\n");
    const QString reports = dir.filePath("reports");
    QProcess run;
    run.start(KESTRAVON_RUN_PATH, {plan, "--report", reports});
    QByteArray out;
    ASSERT_TRUE(WaitForOutput(run, out, "[1/3]")) << out.toStdString();
    ::kill(static_cast<pid_t>(run.processId()), c.signal);
    ASSERT_TRUE(run.waitForFinished(kRunDeadlineMs));
    out += run.readAllStandardOutput();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 2) << out.toStdString();
    const QString text = QString::fromUtf8(out);
    EXPECT_TRUE(text.contains(QString("[2/3] pause -> ") + c.reason)) << text.toStdString();
    EXPECT_TRUE(text.contains(QString("ABORTED: 1 of 3 steps passed; ") + c.reason)) << text.toStdString();

    RunOutcome outcome;
    const QStringList made = QDir(reports).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(made.size(), 1);
    outcome.reportFolder = QDir(reports).filePath(made.front());
    const QStringList log = ExchangeLines(outcome);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.back().contains("\"dir\":\"closed\"")) << log.back().toStdString();
    QFile junit(QDir(outcome.reportFolder).filePath("junit.xml"));
    ASSERT_TRUE(junit.open(QIODevice::ReadOnly));
    const QByteArray xml = junit.readAll();
    EXPECT_TRUE(xml.contains("<error message=\"" + QByteArray(c.reason) + "\"")) << xml.toStdString();
    EXPECT_TRUE(xml.endsWith("</testsuites>\n"));
    EXPECT_TRUE(QFile::exists(QDir(outcome.reportFolder).filePath("report.html")));

    QTemporaryDir next;
    const RunOutcome again = RunPlan(next, StdHeader(sim.Port()) + "[[step]]\nread = \"0100\"\n");
    EXPECT_EQ(again.exitCode, 0) << again.out.toStdString() << again.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, RunPlanInterrupted,
                         ::testing::Values(Interruption{"Ctrl+C", SIGINT, "interrupted (Ctrl+C)"},
                                           Interruption{"SIGTERM", SIGTERM, "interrupted (SIGTERM)"}),
                         [](const ::testing::TestParamInfo<Interruption>& info) {
                             return CaseName(info.param.what);
                         });

// The bytes of the "bytes" key of a log line: two digits and a blank each.
int LoggedByteCount(const QString& line) {
    const QRegularExpressionMatch bytes = QRegularExpression("\"bytes\":\"([0-9a-f ]*)\"").match(line);
    return bytes.hasMatch() ? static_cast<int>((bytes.captured(1).size() + 1) / 3) : 0;
}

// A disk that fills up during the run (the file size limit of the process): the exchange log stops at its
// last whole line, the run stops before the next request, so that every request sent but the one whose line
// did not fit is in the log, and says why; no half-written report file is left.
TEST(RunPlan, FullDiskStopsTheRunBeforeTheNextRequest) {
    CSimProcess sim({"--protocol", "std"});
    ASSERT_FALSE(sim.Port().isEmpty());
    QTemporaryDir dir;
    constexpr int kSteps = 40;
    const QString plan = PlanWith(dir, StdHeader(sim.Port()).toUtf8() +
                                           QByteArray("[[step]]\nread = \"0100\"\n").repeated(kSteps));
    const QString reports = dir.filePath("reports");
    const RunOutcome run = RunProgram({plan, "--report", reports}, reports, [](QProcess& process) {
        process.setChildProcessModifier([] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 3000;
            setrlimit(RLIMIT_FSIZE, &limit);
        });
    });
    EXPECT_EQ(run.exitCode, 2) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(
        QRegularExpression("exchanges.jsonl: File too large; the run stops before the next request")))
        << run.err.toStdString();
    ASSERT_FALSE(run.reportFolder.isEmpty());
    QFile file(QDir(run.reportFolder).filePath("exchanges.jsonl"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    EXPECT_TRUE(log.endsWith("}\n"));
    int sent = 0;
    for (const QByteArray& line : log.split('\n')) {
        if (line.isEmpty())
            continue;
        EXPECT_TRUE(line.startsWith('{') && line.endsWith('}')) << line.toStdString();
        sent += line.contains("\"dir\":\"sent\"") ? 1 : 0;
    }
    EXPECT_LT(sent, kSteps);
    // The simulator has taken in what the program sent once it has ended.
    QStringList received;
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        received = sim.Frames("rx");
        QThread::msleep(50);
    }
    EXPECT_GE(received.size(), sent);
    EXPECT_LE(received.size(), sent + 1) << log.toStdString();
    for (const QString& name : QDir(run.reportFolder).entryList(QDir::Files)) {
        EXPECT_FALSE(name.endsWith(".part")) << name.toStdString();
        QFile report(QDir(run.reportFolder).filePath(name));
        ASSERT_TRUE(report.open(QIODevice::ReadOnly));
        const QByteArray bytes = report.readAll();
        if (name == "report.html") {
            EXPECT_TRUE(bytes.endsWith("</html>\n"));
        } else if (name == "junit.xml") {
            EXPECT_TRUE(bytes.endsWith("</testsuites>\n"));
        }
    }
}

// A device that sends without end during a pause: its bytes go into the log in bounded lines, all of them,
// and the simulator's replay reader takes the log.
TEST(RunPlan, BytesOutsideAnyRequestAreLoggedInLinesTheReplayReaderTakes) {
    PtyPair line(PtyPair::Options{0, nullptr, true, true});
    ASSERT_TRUE(line.IsOpen());
    QTemporaryDir dir;
    const QString plan = PlanWith(dir, StdHeader(QByteArray::fromStdString(line.Name())).toUtf8() +
                                           "[[step]]\nread = \"0100\"\ntimeout_ms = 100\n"
                                           "[[step]]\npause_ms = 3000\n"
                                           "[[step]]\nread = \"0100\"\ntimeout_ms = 100\n");
    const QString reports = dir.filePath("reports");
    QProcess run;
    run.start(KESTRAVON_RUN_PATH, {plan, "--report", reports});
    QByteArray out;
    ASSERT_TRUE(WaitForOutput(run, out, "[1/3]")) << out.toStdString();
    constexpr int kStray = 30000;
    const std::vector<std::uint8_t> noise(kStray, 'x');
    EXPECT_TRUE(line_io::WriteAll(line.Master(), noise.data(), noise.size(),
                                  line_io::Until(std::chrono::steady_clock::now() + std::chrono::seconds(10))));
    // The requests the program sends are taken off the line meanwhile, as a device would.
    std::vector<std::uint8_t> requests;
    line_io::ReadUntil(line.Master(), requests, [](const line_io::Bytes&) { return false; },
                       line_io::Until(std::chrono::steady_clock::now() + std::chrono::milliseconds(200)));
    ASSERT_TRUE(run.waitForFinished(kRunDeadlineMs));
    EXPECT_EQ(run.exitCode(), 1);

    RunOutcome outcome;
    const QStringList made = QDir(reports).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(made.size(), 1);
    outcome.reportFolder = QDir(reports).filePath(made.front());
    QFile file(QDir(outcome.reportFolder).filePath("exchanges.jsonl"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    int stray = 0;
    for (const QString& text : ExchangeLines(outcome)) {
        if (text.contains("\"dir\":\"received\""))
            stray += LoggedByteCount(text);
        EXPECT_LE(LoggedByteCount(text), 4096);
    }
    EXPECT_EQ(stray, kStray);
    std::string error;
    EXPECT_TRUE(ReadReplayRecord(log.toStdString(), error)) << error;
}

// Runs kestravon_run with arguments given as bytes, as a Linux shell hands them over; standard output and
// error go to files in `dir`. Its exit status, or -1.
int RunWithByteArguments(const std::vector<std::string>& args, const std::string& dir, std::string* err) {
    const std::string errPath = dir + "/stderr.txt";
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open((dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int error = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(error, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(KESTRAVON_RUN_PATH)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(KESTRAVON_RUN_PATH, argv.data());
        ::_exit(127);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunDeadlineMs);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        QThread::msleep(20);
    }
    std::ifstream in(errPath);
    err->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The report folders made in `parent`.
std::vector<std::filesystem::path> Subfolders(const std::filesystem::path& parent) {
    std::vector<std::filesystem::path> folders;
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator(parent, failure))
        if (entry.is_directory())
            folders.push_back(entry.path());
    return folders;
}

// Linux folder names are bytes: a plan in a folder whose name is not UTF-8 is read, and its report goes
// into that folder, or into the --report folder of such a name, not into another.
TEST(RunPlan, FoldersWhoseNamesAreNotUtf8AreUsedAsTheyAre) {
    QTemporaryDir dir;
    const std::filesystem::path base(dir.path().toStdString());
    const std::filesystem::path plans = base / std::string("Pr\xfc" "fplan");
    ASSERT_TRUE(std::filesystem::create_directory(plans));
    const std::filesystem::path plan = plans / "plan.toml";
    std::ofstream(plan) << StdHeader(StdSim().Port()).toStdString() << "[[step]]\nread = \"0100\"\n";

    std::string err;
    EXPECT_EQ(RunWithByteArguments({plan.native()}, base.native(), &err), 0) << err;
    EXPECT_EQ(Subfolders(plans).size(), 1u);

    const std::filesystem::path reports = base / std::string("Ber\xe4" "ichte");
    EXPECT_EQ(RunWithByteArguments({plan.native(), "--report", reports.native()}, base.native(), &err), 0) << err;
    EXPECT_EQ(Subfolders(reports).size(), 1u);
    // Nothing was made under another name.
    EXPECT_EQ(Subfolders(base).size(), 2u);
    // Qt, which removes the scratch folder, cannot name them.
    std::filesystem::remove_all(plans);
    std::filesystem::remove_all(reports);
}

// An empty --report (a station script's unset variable) is a usage error, not the current folder; a report
// folder that cannot be made says so once.
TEST(RunPlan, ReportFolderErrors) {
    QTemporaryDir dir;
    const QString plan = PlanWith(dir, StdHeader(StdSim().Port()).toUtf8() + "[[step]]\nread = \"0100\"\n");
    const RunOutcome empty = RunProgram({plan, "--report", ""}, dir.path(),
                                        [&](QProcess& process) { process.setWorkingDirectory(dir.path()); });
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_TRUE(empty.err.contains("--report: expected a folder, found an empty text")) << empty.err.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"plan.toml"});

    const RunOutcome blocked = RunProgram({plan, "--report", plan + "/reports"}, dir.path());
    EXPECT_EQ(blocked.exitCode, 2);
    EXPECT_EQ(blocked.err.count("cannot make the report folder"), 1) << blocked.err.toStdString();
}

// ser2net serving the simulator's pseudo-terminal on the loopback: the plans reach the controller through a
// device server, over raw TCP and over RFC 2217.
class RunPlanOverNetwork : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (Ser2NetProcess::Program().empty())
            GTEST_SKIP()
                << "ser2net is not installed (Debian package ser2net): no device server to test against";
    }
    static QString Url(const Ser2NetProcess& server) {
        return QString::fromStdString(server.Url(GetParam()));
    }
};

TEST_P(RunPlanOverNetwork, ExamplesPassThroughTheDeviceServer) {
    for (const bool modbus : {false, true}) {
        CSimProcess sim({"--protocol", modbus ? "modbus" : "std"});
        ASSERT_FALSE(sim.Port().isEmpty());
        Ser2NetProcess server(sim.Port().toStdString());
        ASSERT_TRUE(server.Running()) << server.Problem();
        QTemporaryDir dir;
        const RunOutcome run =
            RunPlan(dir, ReadExample(modbus ? "modbus.toml" : "standard.toml"), {"--port", Url(server)});
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.out.contains("PASSED")) << run.out.toStdString();
        EXPECT_FALSE(StepLines(run).isEmpty());
        for (const QString& line : StepLines(run))
            EXPECT_TRUE(line.contains(" PASS ")) << line.toStdString();
    }
}

// The device server goes away during the plan's pause: the device is lost, exactly as when an adapter is
// pulled, and the report holds what was done.
TEST_P(RunPlanOverNetwork, ServerGoneMidPlanEndsWithStatus2AndAReport) {
    CSimProcess sim({"--protocol", "std"});
    ASSERT_FALSE(sim.Port().isEmpty());
    Ser2NetProcess server(sim.Port().toStdString());
    ASSERT_TRUE(server.Running()) << server.Problem();
    std::thread killer([&server] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        server.Kill();
    });
    QTemporaryDir dir;
    const RunOutcome run =
        RunPlan(dir, StdHeader(Url(server).toLatin1()) +
                         "[[step]]\nread = \"0100\"\n[[step]]\npause_ms = 4000\n[[step]]\nread = \"0100\"\n");
    killer.join();
    EXPECT_EQ(run.exitCode, 2) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("ABORTED: 1 of 3 steps passed; the device was lost"))
        << run.out.toStdString();
    EXPECT_TRUE(QFile::exists(QDir(run.reportFolder).filePath("report.html")));
}

INSTANTIATE_TEST_SUITE_P(Kind, RunPlanOverNetwork, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Rfc2217" : "RawTcp");
                         });

// A network port that is not whole is refused before anything is opened, with its place named: the option,
// or the plan's file, line and column.
TEST(RunPlan, IncompleteNetworkPortIsRefusedWhereItIsNamed) {
    QTemporaryDir dir;
    const QString reports = dir.filePath("reports");
    const QString plan =
        PlanWith(dir, "name = \"unit\"\nprotocol = \"standard\"\n[[step]]\nread = \"0100\"\n");
    RunOutcome run = RunProgram({plan, "--report", reports, "--port", "tcp://127.0.0.1:70000"}, reports);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(
        run.err.contains("kestravon_run: --port tcp://127.0.0.1:70000: the port is not a number from 1 "
                         "to 65535; expected tcp://HOST:PORT or rfc2217://HOST:PORT"))
        << run.err.toStdString();
    const QString badPlan = PlanWith(
        dir,
        "name = \"unit\"\nprotocol = \"standard\"\nport = \"rfc2217://bench\"\n[[step]]\nread = \"0100\"\n");
    run = RunProgram({badPlan, "--report", reports}, reports);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("plan.toml:3:8: port: no port after the host (HOST:PORT); expected "
                                 "tcp://HOST:PORT or rfc2217://HOST:PORT, found \"rfc2217://bench\""))
        << run.err.toStdString();
    EXPECT_FALSE(QDir(reports).exists());
}

// Nothing listens on the port: the plan cannot open its port, says why in the window's words, and reports.
TEST(RunPlan, RefusedNetworkPortEndsWithStatus2AndSaysWhy) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    const QString url = QString("tcp://127.0.0.1:%1").arg(ntohs(address.sin_port));
    ::close(probe); // bound, never listening: refused
    QTemporaryDir dir;
    const RunOutcome run = RunPlan(dir, StdHeader(url.toLatin1()) + "[[step]]\nread = \"0100\"\n");
    EXPECT_EQ(run.exitCode, 2) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("the port would not open: 没有发现此串口 " + url + ": "))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("（设备服务器拒绝连接）")) << run.out.toStdString();
    EXPECT_TRUE(QFile::exists(QDir(run.reportFolder).filePath("report.html")));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
