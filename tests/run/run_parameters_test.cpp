// kestravon_run --backup, --compare and --restore with the example profile against kestravon_sim in both
// protocols and against pymodbus as a second Modbus RTU peer, as a technician sets up a second unit from the
// first: back up one unit, compare the second (exactly the changed settings differ, each with both values),
// restore a dry run and then for real (each write read back, the read-only value skipped), compare again.
#include "../support/sim_process.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int kRunDeadlineMs = 30000;

struct Outcome {
    int exitCode = -1;
    QStringList lines; // standard output
    QString err;
};

struct ProtocolCase {
    const char* name;
    QStringList simArgs; // the simulator's protocol
    QStringList runArgs; // the same protocol and line for kestravon_run
    QString program;     // another peer than the simulator; empty for the simulator
};

// The simulator's registers that the test reads, preset in the pymodbus peer, which starts with zeros.
const QStringList kPymodbusRegisters = {"--reg", "0001=250", "--reg", "0003=1",      "--reg", "0008=1000",
                                        "--reg", "0100=500", "--reg", "0101=0x7FFF", "--reg", "0103=0xFFFB"};

std::unique_ptr<CSimProcess> StartPeer(const ProtocolCase& peer, const QStringList& presets) {
    if (peer.program.isEmpty())
        return std::make_unique<CSimProcess>(peer.simArgs + presets);
    return std::make_unique<CSimProcess>(peer.simArgs + presets, QString(), peer.program);
}

class RunParameters : public ::testing::TestWithParam<ProtocolCase> {
protected:
    Outcome Run(CSimProcess& sim, const QStringList& args) {
        const ProgramRun run = RunKestravonRun(
            QStringList{"--profile", QString(KESTRAVON_EXAMPLES_DIR) + "/simulator-parameters.toml", "--port",
                        QString::fromLatin1(sim.Port()), "--report", m_dir.filePath("reports")} +
                GetParam().runArgs + args,
            kRunDeadlineMs);
        Outcome outcome;
        outcome.exitCode = run.exitCode;
        outcome.lines = run.out.split('\n', Qt::SkipEmptyParts);
        outcome.err = run.err;
        return outcome;
    }
    static QStringList Starting(const Outcome& outcome, const QString& prefix) {
        QStringList found;
        for (const QString& line : outcome.lines)
            if (line.startsWith(prefix))
                found << line;
        return found;
    }
    QString Path(const char* name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

TEST_P(RunParameters, BackUpOneUnitCompareAndRestoreTheNext) {
    const std::unique_ptr<CSimProcess> firstPeer = StartPeer(GetParam(), {});
    CSimProcess& first = *firstPeer;
    ASSERT_FALSE(first.Port().isEmpty());
    const Outcome backup = Run(first, {"--backup", Path("unit1.toml")});
    ASSERT_EQ(backup.exitCode, 0) << backup.lines.join('\n').toStdString() << backup.err.toStdString();
    EXPECT_TRUE(backup.lines.contains("0001 设定值 = 25.0 °C (raw 250)"))
        << backup.lines.join('\n').toStdString();
    EXPECT_TRUE(backup.lines.contains("0103 偏差 = -0.5 °C (raw -5)"));
    EXPECT_TRUE(backup.lines.contains("0101 测量值 2 = HHHH (raw 32767)"));
    // Neighbouring addresses read together: 0000-0006, 0008-0009, 0100-0104 and 0109.
    EXPECT_EQ(Starting(backup, "[").size(), 4);
    QFile file(Path("unit1.toml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains("profile = \"KESTRAVON 演示控制器\"\n"));
    EXPECT_TRUE(text.contains("name = \"设定值\"\naddress = \"0001\"\nraw = 250\nvalue = \"25.0\"\n"));
    EXPECT_EQ(text.count("[[parameter]]"), 15);
    // A backup never replaces a file.
    EXPECT_EQ(Run(first, {"--backup", Path("unit1.toml")}).exitCode, 2);
    EXPECT_EQ(Run(first, {"--compare", Path("unit1.toml")}).exitCode, 0);

    // The next unit: three settings and a measured value differ.
    const std::unique_ptr<CSimProcess> secondPeer = StartPeer(
        GetParam(), {"--reg", "0001=300", "--reg", "0003=2", "--reg", "0008=-50", "--reg", "0100=480"});
    CSimProcess& second = *secondPeer;
    ASSERT_FALSE(second.Port().isEmpty());
    const Outcome compare = Run(second, {"--compare", Path("unit1.toml")});
    EXPECT_EQ(compare.exitCode, 1);
    EXPECT_EQ(Starting(compare, "differs: "),
              QStringList({"differs: 0001 设定值: backup 25.0 °C, instrument 30.0 °C",
                           "differs: 0003 输入类型: backup 1 (J), instrument 2 (E)",
                           "differs: 0008 上限报警值: backup 100.0 °C, instrument -5.0 °C"}))
        << compare.lines.join('\n').toStdString();
    EXPECT_EQ(Starting(compare, "differs (read-only, not counted): 0100 测量值").size(), 1);

    const Outcome dryRun = Run(second, {"--restore", Path("unit1.toml"), "--dry-run"});
    EXPECT_EQ(dryRun.exitCode, 1);
    EXPECT_EQ(Starting(dryRun, "to write: ").size(), 3);
    EXPECT_EQ(Run(second, {"--compare", Path("unit1.toml")}).exitCode, 1) << "the dry run wrote";

    const Outcome restore = Run(second, {"--restore", Path("unit1.toml")});
    EXPECT_EQ(restore.exitCode, 0) << restore.lines.join('\n').toStdString();
    EXPECT_EQ(Starting(restore, "written and read back: "),
              QStringList({"written and read back: 0001 设定值 = 25.0 °C",
                           "written and read back: 0003 输入类型 = 1 (J)",
                           "written and read back: 0008 上限报警值 = 100.0 °C"}));
    EXPECT_EQ(Starting(restore, "skipped (read-only): 0100 测量值").size(), 1);
    const Outcome after = Run(second, {"--compare", Path("unit1.toml")});
    EXPECT_EQ(after.exitCode, 0);
    EXPECT_TRUE(Starting(after, "differs: ").isEmpty());
    // A report folder for each run that reached the line: backup, 2 compares, dry run, restore, compare.
    EXPECT_EQ(QDir(Path("reports")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 7);
}

TEST_P(RunParameters, RefusesBeforeSendingAValueOutsideItsRange) {
    const std::unique_ptr<CSimProcess> peer = StartPeer(GetParam(), {"--reg", "0000=50"});
    CSimProcess& sim = *peer;
    ASSERT_FALSE(sim.Port().isEmpty());
    ASSERT_EQ(Run(sim, {"--backup", Path("unit.toml")}).exitCode, 0);
    QFile file(Path("unit.toml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    // 控制方式 takes 0..200.
    text.replace("address = \"0000\"\nraw = 50\nvalue = \"50\"",
                 "address = \"0000\"\nraw = 300\nvalue = \"300\"");
    QFile edited(Path("edited.toml"));
    ASSERT_TRUE(edited.open(QIODevice::WriteOnly));
    edited.write(text.toUtf8());
    edited.close();
    const Outcome restore = Run(sim, {"--restore", Path("edited.toml")});
    EXPECT_EQ(restore.exitCode, 1);
    EXPECT_EQ(Starting(restore, "refused: "),
              QStringList({"refused: 0000 控制方式: the backup's value 300 is outside the range 0..200"}));
    EXPECT_TRUE(Starting(restore, "[1/1] write").isEmpty()) << restore.lines.join('\n').toStdString();

    // A backup whose value text is not its raw value is refused with its place, before the port opens.
    text.replace("value = \"300\"", "value = \"30\"");
    edited.open(QIODevice::WriteOnly | QIODevice::Truncate);
    edited.write(text.toUtf8());
    edited.close();
    const Outcome wrong = Run(sim, {"--compare", Path("edited.toml")});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_TRUE(wrong.err.contains("edited.toml:")) << wrong.err.toStdString();
    EXPECT_TRUE(wrong.err.contains("value \"30\" is not raw 300 in units")) << wrong.err.toStdString();
    EXPECT_TRUE(wrong.lines.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, RunParameters,
    ::testing::Values(ProtocolCase{"standard", {"--protocol", "std"}, {"--protocol", "std"}, {}},
                      ProtocolCase{
                          "modbus", {"--protocol", "modbus"}, {"--protocol", "modbus", "--parity", "N"}, {}},
                      ProtocolCase{"pymodbus",
                                   QStringList{KESTRAVON_PYMODBUS_PEER} + kPymodbusRegisters,
                                   {"--protocol", "modbus", "--parity", "N"},
                                   "/usr/bin/python3"}),
    [](const ::testing::TestParamInfo<ProtocolCase>& info) { return info.param.name; });

// A parameter the instrument does not have (the standard simulator answers code 08 for an address it does
// not map): no backup is written; a profile that is wrong is refused with its place before the port opens.
TEST(RunParametersUnread, NoBackupWithoutEveryValueAndNothingSentForABadProfile) {
    QTemporaryDir dir;
    CSimProcess sim({"--protocol", "std"});
    ASSERT_FALSE(sim.Port().isEmpty());
    const auto write = [&dir](const char* name, const QByteArray& text) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(text);
        return dir.filePath(name);
    };
    const QString profile = write("p.toml", "name = \"p\"\nprotocol = \"standard\"\n"
                                            "[[parameter]]\nname = \"sp\"\naddress = \"0001\"\n"
                                            "[[parameter]]\nname = \"none\"\naddress = \"0200\"\n");
    const auto run = [&](const QString& profilePath, const QString& port) {
        QProcess process;
        process.start(KESTRAVON_RUN_PATH, {"--profile", profilePath, "--port", port, "--backup",
                                           dir.filePath("b.toml"), "--report", dir.filePath("r")});
        process.waitForFinished(kRunDeadlineMs);
        return std::make_pair(process.exitCode(), QString::fromUtf8(process.readAllStandardOutput() +
                                                                    process.readAllStandardError()));
    };
    const auto [status, text] = run(profile, QString::fromLatin1(sim.Port()));
    EXPECT_EQ(status, 1) << text.toStdString();
    EXPECT_TRUE(text.contains("not read: 0200 none: ")) << text.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("b.toml")));

    // The port named does not exist: had it been opened first, its failure would be the message.
    QDir(dir.filePath("r")).removeRecursively();
    const auto [badStatus, badText] =
        run(write("bad.toml", "name = \"p\"\nprotocol = \"standard\"\n[[parameter]]\nname = \"sp\"\n"
                              "address = \"0001\"\nunits = \"C\"\n"),
            dir.filePath("no-such-device"));
    EXPECT_EQ(badStatus, 2);
    EXPECT_TRUE(badText.contains("bad.toml:6:1: unknown key \"units\" in parameter 1"))
        << badText.toStdString();
    EXPECT_FALSE(badText.contains("would not open")) << badText.toStdString();
    EXPECT_FALSE(QDir(dir.filePath("r")).exists()) << "a report folder was made";
}

TEST(RunParametersCommandLine, RefusesWhatCannotRun) {
    const QString profile = QString(KESTRAVON_EXAMPLES_DIR) + "/simulator-parameters.toml";
    const QStringList cases[] = {
        {"--profile", profile, "--port", "COM1"},                                    // no mode
        {"--profile", profile, "--port", "COM1", "--backup", "a", "--compare", "b"}, // two modes
        {"--profile", profile, "--port", "COM1", "--compare", "b", "--dry-run"},     // dry run of a compare
        {"--backup", "a", "--port", "COM1"},                                         // no profile
        {"--profile", profile, "--port", "COM1", "--backup", "a", "--baud", "9600,19200"}, // two speeds
        {"--profile", profile, "--port", "COM1", "--backup", "a", "--quick"},              // a scan's option
    };
    for (const QStringList& args : cases) {
        QProcess run;
        run.start(KESTRAVON_RUN_PATH, args);
        ASSERT_TRUE(run.waitForFinished(kRunDeadlineMs));
        EXPECT_EQ(run.exitCode(), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(run.readAllStandardOutput().isEmpty()) << args.join(' ').toStdString();
    }
}

} // namespace
