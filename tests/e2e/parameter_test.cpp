// The parameter window against the simulator in both protocols, as a technician uses it: the example
// profile read by name and unit, values edited in their cells and read back, an entry refused before
// anything is sent, a write the instrument refuses, a backup, a comparison and a restore of the chosen
// differences, with the pages waiting while the window talks. With KESTRAVON_PARAMETER_SCREENSHOT_DIR set,
// the window with its comparison is also saved there as parameter_window.png.
#include "e2e_support.h"

#include "ui/parameter_window.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QTableWidget>
#include <QTemporaryDir>

namespace {

const QString kProfile = QString(KESTRAVON_EXAMPLES_DIR) + "/simulator-parameters.toml";

// Parameters of the example profile, by their index in it.
enum : std::size_t {
    kControlMode = 0, // 0000
    kSetPoint = 1,    // 0001, one decimal, °C
    kAlarmMode = 2,   // 0002, enumerated
    kInputType = 3,   // 0003, enumerated
    kBand = 4,        // 0004, one decimal, %
    kDerivative = 6,  // 0006, which the simulator is told to refuse
    kScaleHigh = 8,   // 0009, read-only
    kMeasured = 9,    // 0100
    kMeasured2 = 10,  // 0101: 7FFF
    kMeasured3 = 11,  // 0102: 8000
    kDeviation = 12,  // 0103: FFFB
};

QString Cell(CParameterWindow& window, std::size_t index, int column) {
    return window.Table()->item(window.RowOf(index), column)->text();
}

// The technician's edit of a value cell: the text the editor commits.
void Edit(CParameterWindow& window, std::size_t index, const QString& entry) {
    window.Table()->item(window.RowOf(index), CParameterWindow::kColumnValue)->setText(entry);
}

QString Status(CParameterWindow& window) {
    return window.findChild<QLabel*>("parameterStatus")->text();
}

class ParameterTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { PointAllPortsNowhere(); }
    void ReadEditBackUpCompareAndRestore_data();
    void ReadEditBackUpCompareAndRestore();
    void TakesTheDeviceALineSettingHoldsOnAClosedPort();
};

void ParameterTest::ReadEditBackUpCompareAndRestore_data() {
    QTest::addColumn<bool>("modbus");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("standard") << false << "响应码 09";
    QTest::newRow("modbus") << true << "异常码 02";
}

void ParameterTest::ReadEditBackUpCompareAndRestore() {
    QFETCH(bool, modbus);
    QFETCH(QString, refusal);
    Road road({"--protocol", modbus ? "modbus" : "std", "--read-only", "0006"});
    QVERIFY(road.OpenCom1(modbus));
    ScriptedBoxes& boxes = road.w.boxes;
    // The instrument the window talks to is the page's.
    if (modbus) {
        Type(road.w.Find<QLineEdit>(&road.w.dlg->ModbusPage(), 1018), "1");
    } else {
        Type(road.w.Find<QLineEdit>(&road.w.dlg->StdPage(), 1017), "1");
        Type(road.w.Find<QLineEdit>(&road.w.dlg->StdPage(), 1020), "1");
    }

    Click(road.w.dlg->findChild<QPushButton*>("buttonParameters"));
    CParameterWindow* window = road.w.dlg->ParameterWindow();
    QVERIFY(window != nullptr && window->isVisible());
    QVERIFY(window->LoadProfile(kProfile));

    // While the window talks, the pages wait: every request of the window goes out with them disabled.
    QWidget* pages = road.w.dlg->findChild<QWidget*>("ctl1000");
    int sentWhilePagesOpen = 0;
    int sent = 0;
    connect(&road.w.dlg->Recorder(), &CSessionRecorder::Recorded, window, [&](const ExchangeEvent& event) {
        if (event.kind == ExchangeKind::Sent && window->Talking()) {
            ++sent;
            sentWhilePagesOpen += pages->isEnabled() ? 1 : 0;
        }
    });

    // Read all: four requests (0000-0006, 0008-0009, 0100-0104, 0109), values in units, HHHH and LLLL as
    // the pages show them and marked with the rest outside their range; the port page's port afterwards as
    // it was.
    Click(window->findChild<QPushButton*>("parameterReadAll"));
    QCOMPARE(boxes.Texts().join(" | "), QString());
    QCOMPARE(sent, 4);
    QCOMPARE(sentWhilePagesOpen, 0);
    QVERIFY(road.w.state.m_bPortOpen);
    QVERIFY(pages->isEnabled());
    QCOMPARE(Cell(*window, kSetPoint, CParameterWindow::kColumnValue), QString("25.0"));
    QCOMPARE(Cell(*window, kInputType, CParameterWindow::kColumnValue), QString("1 (J)"));
    QCOMPARE(Cell(*window, kMeasured, CParameterWindow::kColumnValue), QString("50.0"));
    QCOMPARE(Cell(*window, kMeasured2, CParameterWindow::kColumnValue), QString("HHHH"));
    QCOMPARE(Cell(*window, kMeasured3, CParameterWindow::kColumnValue), QString("LLLL"));
    QCOMPARE(Cell(*window, kDeviation, CParameterWindow::kColumnValue), QString("-0.5"));
    QCOMPARE(Cell(*window, kMeasured2, CParameterWindow::kColumnNote), QString("超出范围"));
    QCOMPARE(Cell(*window, kMeasured, CParameterWindow::kColumnNote), QString("只读"));
    QCOMPARE(Status(*window), QString("已读取 15 / 15 个参数，2 个超出范围"));

    QTemporaryDir folder;
    const QString backupPath = folder.filePath("unit1.toml");
    QVERIFY(window->Backup(backupPath));
    QCOMPARE(boxes.Texts().join(" | "), QString());
    // The backup names a read-only value other than the instrument's, so that the restore must skip it.
    QFile backupFile(backupPath);
    QVERIFY(backupFile.open(QIODevice::ReadOnly));
    QString backupText = QString::fromUtf8(backupFile.readAll());
    backupFile.close();
    QVERIFY(backupText.contains("profile_sha256 = \""));
    QVERIFY(backupText.contains("raw = 9999\nvalue = \"9999\""));
    backupText.replace("raw = 9999\nvalue = \"9999\"", "raw = 5000\nvalue = \"5000\"");
    QVERIFY(backupFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    backupFile.write(backupText.toUtf8());
    backupFile.close();

    // Three changes, each written and read back; an enumerated value by its name.
    const auto written = [&](std::size_t index) {
        return Cell(*window, index, CParameterWindow::kColumnNote).startsWith("已写入并读回");
    };
    Edit(*window, kSetPoint, "30.0");
    QTRY_VERIFY_WITH_TIMEOUT(written(kSetPoint), kDeadlineMs);
    Edit(*window, kBand, "12.5");
    QTRY_VERIFY_WITH_TIMEOUT(written(kBand), kDeadlineMs);
    Edit(*window, kAlarmMode, "上限报警");
    QTRY_VERIFY_WITH_TIMEOUT(written(kAlarmMode), kDeadlineMs);
    QCOMPARE(Cell(*window, kSetPoint, CParameterWindow::kColumnValue), QString("30.0"));
    QCOMPARE(Cell(*window, kAlarmMode, CParameterWindow::kColumnValue), QString("1 (上限报警)"));
    QCOMPARE(boxes.Texts().join(" | "), QString());
    QCOMPARE(sentWhilePagesOpen, 0);

    // Entries the parameter cannot take are refused before anything is sent, the cell as it was.
    const int sentBefore = sent;
    for (const auto& [entry, problem] :
         std::vector<std::pair<QString, QString>>{{"30.05", "“30.05”的小数多于 1 位"},
                                                  {"1000.0", "“1000.0”超出范围 -199.9..999.9"},
                                                  {"abc", "“abc”不是数字"}}) {
        boxes.shown.clear();
        Edit(*window, kSetPoint, entry);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts(), QStringList{problem}, kDeadlineMs);
        QCOMPARE(Cell(*window, kSetPoint, CParameterWindow::kColumnValue), QString("30.0"));
    }
    QCOMPARE(sent, sentBefore);
    boxes.shown.clear();

    // A write the instrument refuses: the cell says so with the code, the value stays the instrument's.
    Edit(*window, kDerivative, "10");
    QTRY_VERIFY_WITH_TIMEOUT(Cell(*window, kDerivative, CParameterWindow::kColumnNote).startsWith("仪表拒绝"),
                             kDeadlineMs);
    QVERIFY2(Cell(*window, kDerivative, CParameterWindow::kColumnNote).contains(refusal),
             qPrintable(Cell(*window, kDerivative, CParameterWindow::kColumnNote)));
    QCOMPARE(Cell(*window, kDerivative, CParameterWindow::kColumnValue), QString("45"));
    QCOMPARE(boxes.Texts().join(" | "), QString());

    // Compare: exactly the three changes and the read-only value differ, each with both values.
    QVERIFY(window->Compare(backupPath));
    QCOMPARE(boxes.Texts().join(" | "), QString());
    std::vector<std::size_t> differing;
    for (std::size_t i = 0; i < window->Profile()->parameters.size(); ++i)
        if (Cell(*window, i, CParameterWindow::kColumnNote).startsWith("不同"))
            differing.push_back(i);
    QCOMPARE(differing, (std::vector<std::size_t>{kSetPoint, kAlarmMode, kBand, kScaleHigh}));
    QCOMPARE(Cell(*window, kSetPoint, CParameterWindow::kColumnBackup), QString("25.0"));
    QCOMPARE(Cell(*window, kSetPoint, CParameterWindow::kColumnValue), QString("30.0"));
    QCOMPARE(Cell(*window, kScaleHigh, CParameterWindow::kColumnBackup), QString("5000"));
    QCOMPARE(Cell(*window, kScaleHigh, CParameterWindow::kColumnNote), QString("不同（只读，不恢复）"));
    // Only those on request.
    Click(window->findChild<QCheckBox*>("parameterOnlyDifferences"));
    int shown = 0;
    for (int row = 0; row < window->Table()->rowCount(); ++row)
        shown += window->Table()->isRowHidden(row) ? 0 : 1;
    QCOMPARE(shown, 4);
    if (const QByteArray dir = qgetenv("KESTRAVON_PARAMETER_SCREENSHOT_DIR"); !dir.isEmpty())
        QVERIFY(window->grab().save(
            QDir(QString::fromLocal8Bit(dir))
                .filePath(QString("parameter_window_%1.png").arg(modbus ? "modbus" : "standard"))));

    // Restore two of the three: the list asked once, both written and read back, the third untouched, the
    // read-only one skipped.
    window->Table()
        ->item(window->RowOf(kBand), CParameterWindow::kColumnBackup)
        ->setCheckState(Qt::Unchecked);
    boxes.okCancelAnswer = MessageResult::Ok;
    Click(window->findChild<QPushButton*>("parameterRestore"));
    QCOMPARE(boxes.shown.size(), std::size_t{1});
    QCOMPARE(boxes.shown[0].buttons, MessageButtons::OkCancel);
    const QString asked = boxes.shown[0].text;
    QVERIFY2(asked.contains("将写入 2 个参数") && asked.contains("设定值（0001）：30.0 °C → 25.0 °C") &&
                 asked.contains("跳过（只读）") && asked.contains("量程上限") && !asked.contains("比例带"),
             qPrintable(asked));
    QVERIFY(written(kSetPoint) && written(kAlarmMode));
    QCOMPARE(Cell(*window, kSetPoint, CParameterWindow::kColumnValue), QString("25.0"));
    QCOMPARE(Cell(*window, kAlarmMode, CParameterWindow::kColumnValue), QString("0 (无报警)"));
    QVERIFY2(Status(*window).startsWith("恢复：2 个写入并读回"), qPrintable(Status(*window)));

    // Read again: the instrument holds the restored values and the one left alone.
    boxes.shown.clear();
    Click(window->findChild<QCheckBox*>("parameterOnlyDifferences"));
    Click(window->findChild<QPushButton*>("parameterReadAll"));
    QCOMPARE(boxes.Texts().join(" | "), QString());
    QCOMPARE(Cell(*window, kSetPoint, CParameterWindow::kColumnValue), QString("25.0"));
    QCOMPARE(Cell(*window, kBand, CParameterWindow::kColumnValue), QString("12.5"));
    QCOMPARE(Cell(*window, kControlMode, CParameterWindow::kColumnValue), QString("100"));
    QCOMPARE(sentWhilePagesOpen, 0);
    QVERIFY(road.w.state.m_bPortOpen);

    // With cyclic sending on, the window waits for the technician to stop it.
    road.ShowTab(modbus ? Tab::Modbus : Tab::Std);
    QWidget* page = modbus ? static_cast<QWidget*>(&road.w.dlg->ModbusPage()) : &road.w.dlg->StdPage();
    Click(road.w.Find<QCheckBox>(page, modbus ? 1083 : 1068));
    Click(road.w.Find<QPushButton>(page, modbus ? 1008 : 1013));
    QVERIFY(modbus ? road.w.state.m_bModbusCyclic : road.w.state.m_bStdCyclic);
    const int sentBeforeCyclic = sent;
    Click(window->findChild<QPushButton*>("parameterReadAll"));
    QCOMPARE(boxes.Texts(), QStringList{"请先关闭循环发送"});
    QCOMPARE(sent, sentBeforeCyclic);
}

// A line setting chosen while the port is closed opens the device without monitoring it (and locks it); the
// window's talk must not find it taken.
void ParameterTest::TakesTheDeviceALineSettingHoldsOnAClosedPort() {
    Road road({"--protocol", "modbus"});
    CPortPage& portPage = road.w.dlg->PortPage();
    road.ShowTab(Tab::Port);
    Click(road.w.Find<QRadioButton>(&portPage, 1072));
    ChooseFromList(road.w.Find<QComboBox>(&portPage, 1005), 0);
    QVERIFY(!road.w.state.m_bPortOpen);
    QVERIFY(road.w.state.m_Port.HoldsDevice());
    Type(road.w.Find<QLineEdit>(&road.w.dlg->ModbusPage(), 1018), "1");

    Click(road.w.dlg->findChild<QPushButton*>("buttonParameters"));
    CParameterWindow* window = road.w.dlg->ParameterWindow();
    QVERIFY(window->LoadProfile(kProfile));
    Click(window->findChild<QPushButton*>("parameterReadAll"));
    QCOMPARE(road.w.boxes.Texts().join(" | "), QString());
    QCOMPARE(Status(*window), QString("已读取 15 / 15 个参数，2 个超出范围"));
    QVERIFY(!road.w.state.m_bPortOpen);
}

} // namespace

QTEST_MAIN(ParameterTest)
#include "parameter_test.moc"
