// Both protocols over a serial device server, each kind of network port a row: the main window, the real
// serial port's network transport, ser2net on the loopback and kestravon_sim on the pseudo-terminal that
// ser2net serves. COM1 is named for the server's port through "网络..." and has no device of its own, so that
// every byte goes through the server. A read, a write and a read back; then the server goes away in the
// middle of cyclic sending, which is one lost device as an unplugged adapter is; and once it is back, the
// port opens again from the window and reads.
#include "kind_road.h"

#include "../support/ser2net_process.h"
#include "serial/serial_port.h"

#include <QScopeGuard>

class NetworkRoadTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { PointAllPortsNowhere(); }
    void ReadWriteThenServerLostAndBack_data();
    void ReadWriteThenServerLostAndBack();
};

void NetworkRoadTest::ReadWriteThenServerLostAndBack_data() {
    QTest::addColumn<int>("kind"); // in kKinds
    QTest::addColumn<bool>("rfc2217");
    for (int kind = 0; kind < 2; ++kind) {
        QTest::addRow("%s: raw TCP", kKinds[kind]->name) << kind << false;
        QTest::addRow("%s: RFC 2217", kKinds[kind]->name) << kind << true;
    }
}

void NetworkRoadTest::ReadWriteThenServerLostAndBack() {
    QFETCH(int, kind);
    QFETCH(bool, rfc2217);
    KindRoad r(*kKinds[kind], {});
    QVERIFY2(!r.sim.Port().isEmpty(), qPrintable(r.sim.Log()));
    Ser2NetProcess server(r.sim.Port().toStdString());
    if (!server.Running())
        QSKIP(("no device server to test against: " + server.Problem()).c_str());
    // The simulator's pseudo-terminal is reached through the server only.
    qputenv(PortVariable(1), kNoDevicePath);
    const auto unnamed = qScopeGuard([] { CSerialPort::NameNetworkPort(1, {}); });
    const QString url = QString::fromStdString(server.Url(rfc2217));
    QVERIFY(r.w.NameNetworkPort(url));
    QCOMPARE(r.w.Find<QComboBox>(&r.w.dlg->PortPage(), 1003)->toolTip(), url);

    QVERIFY2(r.Open(), qPrintable(r.w.boxes.Texts().join(", ")));
    r.RunSteps(ReadWriteSteps(r.kind));
    if (QTest::currentTestFailed())
        return;

    // Cyclic reads; the server is killed just after a response has been taken in, so that no request is
    // on its way when the connection goes.
    constexpr int kPeriodMs = 200;
    r.Compose(ReadOneValue(r.kind));
    Type(r.Edit(r.kind.period), QString::number(kPeriodMs));
    auto* cyclicBox = r.w.Find<QCheckBox>(&r.page, r.kind.cyclicBox);
    Click(cyclicBox);
    r.Send();
    QVERIFY(r.IsCyclic());
    const int received = r.w.state.m_nReceiveCount;
    QTRY_VERIFY_WITH_TIMEOUT(r.w.state.m_nReceiveCount >= received + 2, kDeadlineMs);
    const int answered = r.w.state.m_nReceiveCount;
    QVERIFY(WaitFor([&] { return r.w.state.m_nReceiveCount > answered; }));
    QCOMPARE(r.Data(1)->text(), QString("500"));
    QVERIFY2(r.w.boxes.shown.empty(), qPrintable(r.w.boxes.Texts().join(", ")));
    server.Kill();

    CPortPage& portPage = r.w.dlg->PortPage();
    auto* openClose = r.w.Find<QPushButton>(&portPage, 1008);
    QTRY_VERIFY_WITH_TIMEOUT(!r.w.boxes.shown.empty(), kDeadlineMs);
    const int sentAtReport = r.w.state.m_nSendCount;
    QTest::qWait(3 * kPeriodMs); // ticks, and a second report, would come now
    QCOMPARE(r.w.boxes.shown.size(), std::size_t{1});
    QCOMPARE(r.w.boxes.shown[0].caption, QString("Application Error"));
    QVERIFY(!r.w.state.m_bPortOpen);
    QVERIFY(!r.w.state.m_Port.HoldsDevice());
    QCOMPARE(openClose->text(), QString("打开串口"));
    QCOMPARE(r.w.IconOf(r.w.Find<QLabel>(&portPage, 1021)), 139);
    QVERIFY(!r.IsCyclic());
    QVERIFY(!cyclicBox->isChecked());
    QCOMPARE(r.w.state.m_nSendCount, sentAtReport);

    // The server is back: "打开串口" opens the port again, and a read is answered.
    QVERIFY(server.Restart());
    r.w.boxes.shown.clear();
    r.ShowTab(Tab::Port);
    Click(openClose);
    QVERIFY2(r.w.state.m_bPortOpen, qPrintable(r.w.boxes.Texts().join(", ")));
    r.ShowTab(r.kind.tab);
    const int before = r.w.state.m_nReceiveCount;
    r.Data(1)->clear();
    r.Send();
    QTRY_COMPARE_WITH_TIMEOUT(r.w.state.m_nReceiveCount, before + 1, kDeadlineMs);
    QCOMPARE(r.sim.Frames("rx").last(), ReadOneValueRequest(r.kind));
    QCOMPARE(r.Data(1)->text(), QString("500"));
    QVERIFY2(r.w.boxes.shown.empty(), qPrintable(r.w.boxes.Texts().join(", ")));
}

QTEST_MAIN(NetworkRoadTest)
#include "network_road_test.moc"
