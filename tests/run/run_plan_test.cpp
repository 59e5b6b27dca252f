// Whole plans run by kestravon_run against kestravon_sim on a pseudo-terminal, as a technician runs them:
// the exit status, the progress lines and the exchange log of plans that pass, fail, cannot start or lose
// their device.
#include "../support/sim_process.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <map>
#include <memory>

namespace {

constexpr int kRunDeadlineMs = 30000;

struct RunOutcome {
    int exitCode = -1;
    QString out;
    QString err;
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

// Runs kestravon_run on the plan with a report folder of its own.
RunOutcome RunPlan(const QTemporaryDir& dir, const QString& planText, QStringList args = {},
                   const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    const QString planPath = dir.filePath("plan.toml");
    QFile plan(planPath);
    plan.open(QIODevice::WriteOnly | QIODevice::Truncate);
    plan.write(planText.toUtf8());
    plan.close();
    const QString reports = dir.filePath("reports");

    QProcess run;
    run.setProcessEnvironment(environment);
    run.start(KESTRAVON_RUN_PATH, QStringList{planPath, "--report", reports, "--serial", "SN-7"} + args);
    RunOutcome outcome;
    if (!run.waitForFinished(kRunDeadlineMs)) {
        run.kill();
        run.waitForFinished();
        return outcome;
    }
    outcome.exitCode = run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
    outcome.out = QString::fromUtf8(run.readAllStandardOutput());
    outcome.err = QString::fromUtf8(run.readAllStandardError());
    const QStringList made = QDir(reports).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (made.size() == 1)
        outcome.reportFolder = QDir(reports).filePath(made.front());
    return outcome;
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
