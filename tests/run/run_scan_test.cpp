// kestravon_run --scan against a simulated line with several instruments, as a station script runs it: the
// finds, the lines it prints, the CSV file and the exit status.
#include "../support/scan_bus.h"
#include "../support/ser2net_process.h"
#include "../support/sim_process.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

constexpr int kScanDeadlineMs = 120000;

ProgramRun RunScan(const QStringList& args) {
    return RunKestravonRun(QStringList{"--scan"} + args, kScanDeadlineMs);
}

// The CSV's lines after its header, each without its time.
std::set<QString> CsvFinds(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QStringList lines = QString::fromUtf8(file.readAll()).split("\r\n", Qt::SkipEmptyParts);
    std::set<QString> finds;
    for (int i = 1; i < lines.size(); ++i)
        finds.insert(lines[i].left(lines[i].lastIndexOf(',') + 1));
    return finds;
}

TEST(RunScan, FindsEveryInstrumentOnTheLineWithItsSettingsAndNothingElse) {
    CSimProcess sim(ScanBusArguments());
    ASSERT_FALSE(sim.Port().isEmpty());
    QTemporaryDir dir;
    const QString csv = dir.filePath("finds.csv");
    const ProgramRun run =
        RunScan(QStringList{"--port", QString::fromLatin1(sim.Port()), "--csv", csv} + ScanBusChoice());
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(CsvFinds(csv), ScanBusFinds()) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("found: Modbus RTU address 245 at 19200,N,8,2 modbus-rtu, good"))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("answer with a wrong check: Modbus RTU address 246"))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("scan complete: 3 instruments found")) << run.out.toStdString();

    // The same line at settings none of them has: nothing found, exit 1.
    const ProgramRun none = RunScan({"--port", QString::fromLatin1(sim.Port()), "--baud", "2400",
                                     "--std-addresses", "2-4", "--modbus-addresses", "245-247"});
    EXPECT_EQ(none.exitCode, 1) << none.out.toStdString() << none.err.toStdString();
    EXPECT_TRUE(none.out.contains("scan complete: 0 instruments found")) << none.out.toStdString();

    // A quick scan ends at the first instrument: the Modbus RTU one at the common 9600,N,8,1.
    const ProgramRun quick =
        RunScan(QStringList{"--port", QString::fromLatin1(sim.Port()), "--quick"} + ScanBusChoice());
    EXPECT_EQ(quick.exitCode, 0) << quick.out.toStdString();
    EXPECT_TRUE(quick.out.contains("quick scan ended at its first instrument: 1 instrument found"))
        << quick.out.toStdString();
}

TEST(RunScan, AScanThatCannotRunSaysWhyAndSendsNothing) {
    QTemporaryDir dir;
    QFile existing(dir.filePath("taken.csv"));
    existing.open(QIODevice::WriteOnly);
    existing.close();
    struct Case {
        QStringList args;
        const char* says;
    };
    const Case cases[] = {
        {{"--port", "COM9"}, "no such port: COM9"},
        {{}, "--scan: give the port with --port"},
        {{"--port", "COM1", "--baud", "115200"}, "--baud 115200: \"115200\" is not one of"},
        {{"--port", "COM1", "--protocol", "modbus", "--data-bits", "7"}, "MODBUS RTU协议数据位固定为8位"},
        {{"--port", "COM1", "--report", "x"}, "--scan takes no plan"},
        {{"--port", "/", "--csv", existing.fileName()}, "port /: "},
    };
    for (const Case& c : cases) {
        const ProgramRun run = RunScan(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.says;
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << c.says << ": " << run.err.toStdString();
        EXPECT_FALSE(run.out.contains("scanning")) << c.says;
    }
    // The CSV file must be new: a scan is not run for a file it could not write.
    CSimProcess sim(ScanBusArguments());
    const ProgramRun taken =
        RunScan({"--port", QString::fromLatin1(sim.Port()), "--csv", existing.fileName()});
    EXPECT_EQ(taken.exitCode, 2);
    EXPECT_TRUE(taken.err.contains("exists already")) << taken.err.toStdString();
    EXPECT_FALSE(taken.out.contains("scanning")) << taken.out.toStdString();
}

// Through a device server's raw TCP port the line's settings are the server's own (ser2net serves the
// line at 9600,N,8,1): one setting a protocol is tried, and only the instrument at those settings answers.
TEST(RunScan, ARawTcpPortIsScannedAtTheServersSettingsOnly) {
    if (Ser2NetProcess::Program().empty())
        GTEST_SKIP() << "ser2net is not installed (Debian package ser2net): no device server to test against";
    CSimProcess sim(ScanBusArguments());
    ASSERT_FALSE(sim.Port().isEmpty());
    Ser2NetProcess server(sim.Port().toStdString());
    ASSERT_TRUE(server.Running()) << server.Problem();
    QTemporaryDir dir;
    const QString csv = dir.filePath("finds.csv");
    const ProgramRun run =
        RunScan(QStringList{"--port", QString("tcp://127.0.0.1:%1").arg(server.RawPort()), "--csv", csv} +
                ScanBusChoice());
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("probes at 2 settings")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("a raw TCP port")) << run.out.toStdString();
    EXPECT_EQ(CsvFinds(csv), std::set<QString>{"modbus-rtu,247,9600,N,8,1,good,,"}) << run.out.toStdString();
}

} // namespace
