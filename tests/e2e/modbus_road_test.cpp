// Modbus RTU end to end: the main window, the real serial port and kestravon_sim (libmodbus behind it) on
// a pseudo-terminal. A request goes from the page's fields through the builder, with its CRC, and the port
// to the simulator; its response comes back through the port page's routing and the receiver to the
// displays, the counters, the data fields and the error boxes.
#include "e2e_support.h"

namespace {

struct ModbusRoad : Road {
    using Road::Road;
    CModbusPage& page = w.dlg->ModbusPage();

    QLineEdit* Edit(int id) const { return w.Find<QLineEdit>(&page, id); }
    // Data field k, 1 to 10.
    QLineEdit* Data(int k) const { return Edit(k == 10 ? 1062 : 1051 + k); }
    QPushButton* SendButton() const { return w.Find<QPushButton>(&page, 1008); }
    QString SendDisplay() const { return w.Find<QPlainTextEdit>(&page, 1089)->toPlainText(); }
    QStringList ReceiveLines() const { return DisplayLines(&page, 1017); }
    QStringList DataTexts() const {
        QStringList texts;
        for (int k = 1; k <= 10; ++k)
            texts << Data(k)->text();
        return texts;
    }

    bool Open() {
        if (!OpenCom1(true))
            return false;
        ShowTab(Tab::Modbus);
        return true;
    }
    // Fills the page for a request to instrument 1 as a technician types it; the function code first,
    // since it decides which fields are open.
    void Compose(const QString& function, const QString& dataAddress, const QString& count = {},
                 const QString& byteCount = {}, const QStringList& values = {}) const {
        Type(Edit(1018), "1");
        Type(Edit(1021), function);
        Type(Edit(1049), dataAddress);
        if (!count.isEmpty())
            Type(Edit(1061), count);
        if (!byteCount.isEmpty())
            Type(Edit(1050), byteCount);
        for (int i = 0; i < values.size(); ++i)
            Type(Data(i + 1), values[i]);
    }
    void Send() const { Click(SendButton()); }
};

QStringList Fields(QStringList shown) {
    while (shown.size() < 10)
        shown << QString();
    return shown;
}

// The CRC-16 field shows the CRC as a number, high byte first: the reverse of its order on the line.
QString CrcFieldOf(const QString& request) {
    const QStringList bytes = request.split(' ', Qt::SkipEmptyParts);
    return (bytes.at(bytes.size() - 1) + bytes.at(bytes.size() - 2)).toUpper();
}

} // namespace

class ModbusRoadTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { PointAllPortsNowhere(); }
    void ReadWriteBothWaysAndReadBack();
    void FaultyResponseIsReportedOnce_data();
    void FaultyResponseIsReportedOnce();
    void CyclicReadRunsUntilControllerAnswersWithException();
};

void ModbusRoadTest::ReadWriteBothWaysAndReadBack() {
    ModbusRoad r({"--protocol", "modbus"});
    QVERIFY2(r.Open(), qPrintable(r.sim.Log()));

    struct Step {
        QString function, dataAddress, count, byteCount;
        QStringList values; // typed for a write
        QString request;    // the bytes the controller gets, CRC worked out apart from the tool
        QStringList shown;  // data fields 1 to 10 afterwards
    };
    // The simulator's registers 0101 to 0103 hold 7FFF, 8000 and FFFB; a write leaves its fields as typed.
    const Step steps[] = {
        {"03", "0100", "4", "", {}, "01 03 01 00 00 04 45 f5 ", {"500", "HHHH", "LLLL", "-5"}},
        {"06", "0005", "", "", {"-7"}, "01 06 00 05 ff f9 18 79 ", {"-7"}},
        {"10",
         "0006",
         "2",
         "4",
         {"1234", "9999"},
         "01 10 00 06 00 02 04 04 d2 27 0f 89 78 ",
         {"1234", "9999"}},
        {"03", "0005", "3", "", {}, "01 03 00 05 00 03 15 ca ", {"-7", "1234", "9999"}},
    };
    int n = 0;
    for (const Step& step : steps) {
        ++n;
        const QByteArray where = "step " + QByteArray::number(n);
        r.Compose(step.function, step.dataAddress, step.count, step.byteCount, step.values);
        r.Send();
        QTRY_COMPARE_WITH_TIMEOUT(r.sim.Frames("rx").size(), n, kDeadlineMs);
        QCOMPARE(r.sim.Frames("rx").last(), step.request);
        QVERIFY2(r.SendDisplay().toLower() == step.request, where);
        QCOMPARE(r.Edit(1063)->text(), CrcFieldOf(step.request));
        QTRY_COMPARE_WITH_TIMEOUT(r.w.state.m_nReceiveCount, n, kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(r.sim.Frames("tx").size(), n, kDeadlineMs);
        QCOMPARE(r.ReceiveLines(), r.sim.Frames("tx"));
        QCOMPARE(r.SendCounter(), QString("发送计数:%1").arg(n));
        QCOMPARE(r.ReceiveCounter(), QString("接收计数:%1").arg(n));
        QVERIFY2(r.w.boxes.shown.empty(), qPrintable(r.w.boxes.Texts().join(", ")));
        QCOMPARE(r.DataTexts(), Fields(step.shown));
    }
}

void ModbusRoadTest::FaultyResponseIsReportedOnce_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("box"); // empty: no box
    QTest::addColumn<int>("pending"); // bytes still waiting at the end of the response; -1: all of them
    QTest::addColumn<QString>("value");
    QTest::newRow("other address") << "other-address"
                                   << "接收到的仪表地址错误" << 0 << "";
    QTest::newRow("exception 01") << "exception:01"
                                  << "功能码错误,错误代码:01" << 0 << "";
    QTest::newRow("exception 02") << "exception:02"
                                  << "地址错误,，错误代码:02" << 0 << "";
    QTest::newRow("exception 03") << "exception:03"
                                  << "数据错误,，错误代码:03" << 0 << "";
    QTest::newRow("exception 04") << "exception:04"
                                  << "接收到的错误代码错误" << 0 << "";
    // The CRC of a response is never verified.
    QTest::newRow("bad CRC") << "bad-check"
                             << "" << 0 << "500";
    // No inter-character time-out: a response cut short waits for its end, and nothing is shown.
    QTest::newRow("truncated") << "truncate:4"
                               << "" << -1 << "";
    // Later than the device's read time-out, still taken.
    QTest::newRow("late") << "delay:1500"
                          << "" << 0 << "500";
    // The garbage after the CRC starts a response of its own that never ends.
    QTest::newRow("garbage after") << "extra:3"
                                   << "" << 3 << "500";
}

void ModbusRoadTest::FaultyResponseIsReportedOnce() {
    QFETCH(QString, fault);
    QFETCH(QString, box);
    QFETCH(int, pending);
    QFETCH(QString, value);
    ModbusRoad r({"--protocol", "modbus", "--fault", fault});
    QVERIFY2(r.Open(), qPrintable(r.sim.Log()));
    r.Compose("03", "0100", "1");
    r.Send();
    QTRY_COMPARE_WITH_TIMEOUT(r.sim.Frames("rx"), QStringList{"01 03 01 00 00 01 85 f6 "}, kDeadlineMs);
    r.CheckFaultOutcome(r.w.state.m_strModbusRxText, pending, r.w.Find<QPlainTextEdit>(&r.page, 1017),
                        r.Data(1), value, box, "错误提示");
}

void ModbusRoadTest::CyclicReadRunsUntilControllerAnswersWithException() {
    ModbusRoad r({"--protocol", "modbus"});
    QVERIFY2(r.Open(), qPrintable(r.sim.Log()));
    r.Compose("03", "0100", "1");
    ModbusRoad::Type(r.Edit(1082), "200");
    auto* cyclic = r.w.Find<QCheckBox>(&r.page, 1083);
    ModbusRoad::Click(cyclic);
    r.Send();
    QVERIFY(r.w.state.m_bModbusCyclic);

    // Several periods, each answered with the value.
    QTRY_VERIFY_WITH_TIMEOUT(r.w.state.m_nReceiveCount >= 3, kDeadlineMs);
    QCOMPARE(r.Data(1)->text(), QString("500"));
    QVERIFY(r.w.boxes.shown.empty());
    QVERIFY(r.w.state.m_bModbusCyclic);

    // The box stays open a while, as it does in front of a technician; the page's ticks go on meanwhile.
    bool stoppedWhileOpen = false;
    r.w.boxes.onShow = [&](const ShownBox&) {
        stoppedWhileOpen = WaitFor([&] { return !r.w.state.m_bModbusCyclic; });
    };
    // Beyond the controller's registers: libmodbus answers exception 02.
    r.Edit(1049)->setText("0200");
    QTRY_VERIFY_WITH_TIMEOUT(!r.w.boxes.shown.empty(), kDeadlineMs);
    QVERIFY(stoppedWhileOpen);
    for (const QString& text : r.w.boxes.Texts())
        QCOMPARE(text, QString("地址错误,，错误代码:02"));
    QVERIFY(!cyclic->isChecked());
    QCOMPARE(r.SendButton()->text(), QString("发 送"));
    QVERIFY(!r.page.findChild<QTimer*>("cyclicTimer")->isActive());

    // Every request sent reached the controller and was answered; the last asked for 0200.
    const int sent = r.w.state.m_nSendCount;
    QTRY_COMPARE_WITH_TIMEOUT(r.sim.Frames("rx").size(), sent, kDeadlineMs);
    QTRY_COMPARE_WITH_TIMEOUT(r.w.state.m_nReceiveCount, sent, kDeadlineMs);
    QCOMPARE(r.sim.Frames("rx").last(), QString("01 03 02 00 00 01 85 b2 "));
    QCOMPARE(r.SendCounter(), QString("发送计数:%1").arg(sent));
    QCOMPARE(r.ReceiveCounter(), QString("接收计数:%1").arg(sent));
}

QTEST_MAIN(ModbusRoadTest)
#include "modbus_road_test.moc"
