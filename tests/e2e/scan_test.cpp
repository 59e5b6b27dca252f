// The instrument scan through the window, as a technician uses it: "搜索仪表..." on a line with several
// simulated instruments, the finds in the table, "使用" on each and a read through its page; Stop, closing
// the window and a pulled cable in the middle of a scan. With KESTRAVON_SCAN_SCREENSHOT_DIR set, the scan
// window with its finds is also saved there as scan_window.png.
#include "e2e_support.h"

#include "../support/scan_bus.h"
#include "ui/scan_window.h"

#include <QDir>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>

#include <set>

namespace {

// The window's controls set as the console's options in `choice` are ("--baud 4800,9600", ...).
void ChooseAsOptions(CScanWindow& scan, const QStringList& choice) {
    const auto option = [&](const char* name) { return choice.at(choice.indexOf(name) + 1); };
    // Parities are given by their first letter ("NONE" is N).
    const auto checkOnly = [&](int row, const QStringList& wanted, bool firstLetter = false) {
        for (QCheckBox* check :
             scan.findChildren<QCheckBox*>(QRegularExpression(QString("^scan%1_").arg(row)))) {
            const QString value = firstLetter ? check->text().left(1) : check->text();
            if (check->isChecked() != wanted.contains(value))
                Click(check);
        }
    };
    checkOnly(0, option("--baud").split(','));
    checkOnly(1, option("--parity").split(','), true);
    checkOnly(2, option("--data-bits").split(','));
    checkOnly(3, option("--stop-bits").split(','));
    const auto range = [&](const char* name, const char* from, const char* to) {
        const QStringList ends = option(name).split('-');
        scan.findChild<QSpinBox*>(to)->setValue(ends.last().toInt());
        scan.findChild<QSpinBox*>(from)->setValue(ends.first().toInt());
    };
    range("--std-addresses", "scanStdFrom", "scanStdTo");
    range("--modbus-addresses", "scanModbusFrom", "scanModbusTo");
    scan.findChild<QSpinBox*>("scanTurnaround")->setValue(option("--turnaround").toInt());
}

// The cells of a row after its "使用": protocol, address, settings, answer and time.
QStringList RowTexts(QTableWidget* table, int row) {
    QStringList texts;
    for (int column = 1; column < table->columnCount(); ++column)
        texts << table->item(row, column)->text();
    return texts;
}

class ScanTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { PointAllPortsNowhere(); }
    void FindsEveryInstrumentAndUseReadsFromIt();
    void StopCloseAndALostDeviceEndTheScanWithThePortReleased();
};

void ScanTest::FindsEveryInstrumentAndUseReadsFromIt() {
    Road road(ScanBusArguments());
    QVERIFY(road.OpenCom1(false));

    Click(road.w.dlg->findChild<QPushButton*>("buttonScan"));
    CScanWindow* scan = road.w.dlg->ScanWindow();
    QVERIFY(scan != nullptr && scan->isVisible());
    QCOMPARE(scan->PortNumber(), 1u);
    ChooseAsOptions(*scan, ScanBusChoice());
    Click(scan->findChild<QPushButton*>("scanStart"));

    // The port page's port was closed for the scan, and the technician told so.
    QVERIFY2(scan->Running(), qPrintable(road.w.boxes.Texts().join('|') + " / " +
                                         scan->findChild<QLabel*>("scanStatus")->text()));
    QVERIFY(!road.w.state.m_bPortOpen);
    QVERIFY(scan->findChild<QLabel*>("scanStatus")->text().contains("已关闭"));
    QTRY_VERIFY_WITH_TIMEOUT(!scan->Running(), 60000);
    QCOMPARE(road.w.boxes.Texts(), QStringList{});

    QTableWidget* table = scan->Table();
    std::set<QStringList> rows;
    for (int row = 0; row < table->rowCount(); ++row)
        rows.insert(RowTexts(table, row));
    const std::set<QStringList> expected = {
        {"MODBUS RTU", "247", "9600", "NONE", "8", "1", "正常应答"},
        {"MODBUS RTU", "245", "19200", "NONE", "8", "2", "正常应答"},
        {"KESTRAVON Standard", "3", "4800", "ODD", "7", "1", "正常应答"},
        {"MODBUS RTU", "246", "9600", "ODD", "8", "1", "有应答但校验错误"},
    };
    // The times taken differ from run to run; every other cell is compared.
    std::set<QStringList> withoutTimes;
    for (QStringList row : rows) {
        row.removeLast();
        withoutTimes.insert(row);
    }
    QCOMPARE(withoutTimes, expected);
    QVERIFY(scan->findChild<QLabel*>("scanStatus")->text().contains("找到 3 台仪表"));
    // The probes entered neither the pages' displays nor the counters; the session record notes the scan,
    // each find and its end.
    QCOMPARE(road.w.state.m_nSendCount, 0);
    QCOMPARE(road.w.state.m_nReceiveCount, 0);
    QStringList notes;
    for (const ExchangeEvent& event : road.w.dlg->Recorder().RecentEvents())
        if (event.kind == ExchangeKind::Note)
            notes << QString::fromStdString(event.text);
    QCOMPARE(notes.size(), 1 + 4 + 1);
    QVERIFY(notes.first().startsWith("instrument scan of COM1: 108 probes"));
    QVERIFY2(std::any_of(notes.begin(), notes.end(),
                         [](const QString& note) {
                             return note.startsWith(
                                 "found: Modbus RTU address 245 at 19200,N,8,2 modbus-rtu, good");
                         }),
             qPrintable(notes.join('\n')));
    QVERIFY(notes.last().startsWith("instrument scan ended: 3 found"));
    if (const QByteArray dir = qgetenv("KESTRAVON_SCAN_SCREENSHOT_DIR"); !dir.isEmpty()) {
        const QString path = QDir(QString::fromLocal8Bit(dir)).filePath("scan_window.png");
        QVERIFY(scan->grab().save(path));
    }

    // "使用" on each instrument: the port opens with its settings, its page shows with its address, and a
    // read there gets a value without a box. The answer with a wrong check has no "使用".
    int used = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        QPushButton* use = scan->UseButton(row);
        const QStringList cells = RowTexts(table, row);
        const bool checkWrong = cells[6] == "有应答但校验错误";
        QCOMPARE(use == nullptr, checkWrong);
        if (use == nullptr)
            continue;
        ++used;
        const bool modbus = cells[0] == "MODBUS RTU";
        const QString address = cells[1];
        Click(use);
        QVERIFY2(road.w.state.m_bPortOpen, qPrintable(road.w.boxes.Texts().join('|')));
        const LineSettings line = road.w.dlg->PortPage().Line();
        QCOMPARE(QString::number(line.baud), cells[2]);
        QCOMPARE(QString(ParityName(line.parity)), cells[3]);
        QCOMPARE(QString::number(line.dataBits), cells[4]);
        QCOMPARE(QString::number(line.stopBits), cells[5]);
        QWidget* page = modbus ? static_cast<QWidget*>(&road.w.dlg->ModbusPage()) : &road.w.dlg->StdPage();
        QVERIFY(page->isVisible());
        QCOMPARE(road.w.Find<QLineEdit>(page, modbus ? 1018 : 1017)->text(), address);
        // The read of the first value at 0000, as the probe read it.
        const std::vector<std::pair<int, QString>> read =
            modbus ? std::vector<std::pair<int, QString>>{{1021, "03"}, {1049, "0000"}, {1061, "1"}}
                   : std::vector<std::pair<int, QString>>{{1020, "1"}, {1031, "0000"}, {1032, "0"}};
        if (!modbus)
            Click(road.w.Find<QRadioButton>(page, 1025)); // "读"
        for (const auto& [id, text] : read)
            Type(road.w.Find<QLineEdit>(page, id), text);
        const int before = road.w.state.m_nReceiveCount;
        Click(road.w.Find<QPushButton>(page, modbus ? 1008 : 1013));
        QTRY_VERIFY2_WITH_TIMEOUT(road.w.state.m_nReceiveCount == before + 1,
                                  qPrintable(cells[0] + " " + address +
                                             " boxes: " + road.w.boxes.Texts().join('|') + "\n" +
                                             road.sim.Log().right(700)),
                                  kDeadlineMs);
        QCOMPARE(road.w.boxes.Texts(), QStringList{});
        road.w.BringViewsUpToDate();
        const QLineEdit* first = road.w.Find<QLineEdit>(page, modbus ? 1052 : 1033);
        QCOMPARE(first->text(), QString("100"));
    }
    QCOMPARE(used, 3);
}

void ScanTest::StopCloseAndALostDeviceEndTheScanWithThePortReleased() {
    Road road(ScanBusArguments());
    Click(road.w.dlg->findChild<QPushButton*>("buttonScan"));
    CScanWindow* scan = road.w.dlg->ScanWindow();
    QVERIFY(scan != nullptr);

    // Stop: ended at once, and the port is free for the port page.
    Click(scan->findChild<QPushButton*>("scanStart"));
    QTRY_VERIFY_WITH_TIMEOUT(scan->findChild<QProgressBar*>("scanProgress")->value() > 3, kDeadlineMs);
    Click(scan->findChild<QPushButton*>("scanStop"));
    QVERIFY(!scan->Running());
    QVERIFY(scan->findChild<QLabel*>("scanStatus")->text().startsWith("搜索已停止"));
    QVERIFY(road.w.OpenPortByButton());
    QVERIFY(road.w.dlg->PortPage().ClosePortFor());

    // Closing the window mid-scan ends it the same way.
    Click(scan->findChild<QPushButton*>("scanStart"));
    QTRY_VERIFY_WITH_TIMEOUT(scan->findChild<QProgressBar*>("scanProgress")->value() > 3, kDeadlineMs);
    scan->close();
    QVERIFY(!scan->Running());
    QVERIFY(road.w.OpenPortByButton());
    QVERIFY(road.w.dlg->PortPage().ClosePortFor());
    QCOMPARE(road.w.boxes.Texts(), QStringList{});

    // The cable pulled mid-scan: told once, in a box of the scan's own.
    road.w.dlg->OnShowScan();
    Click(scan->findChild<QPushButton*>("scanStart"));
    QTRY_VERIFY_WITH_TIMEOUT(scan->findChild<QProgressBar*>("scanProgress")->value() > 3, kDeadlineMs);
    road.sim.Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!scan->Running(), kDeadlineMs);
    QTest::qWait(200);
    QCOMPARE(road.w.boxes.shown.size(), std::size_t{1});
    QCOMPARE(road.w.boxes.shown[0].caption, QString("搜索仪表"));
    QCOMPARE(road.w.boxes.shown[0].icon, MessageIcon::Error);
    QVERIFY(scan->findChild<QLabel*>("scanStatus")->text().startsWith("搜索中断"));
}

} // namespace

QTEST_MAIN(ScanTest)
#include "scan_test.moc"
