// Both protocols end to end, each case a row for either: the main window, the real serial port and
// kestravon_sim (libmodbus behind its Modbus RTU side) on a pseudo-terminal. A command goes from the page's
// fields through the builder and the port to the simulator, and its response back through the port page's
// routing and the receiver to the displays, the counters, the data fields and the error boxes.
#include "kind_road.h"
#include "ui/tester_app.h"

#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>

#include <iterator>
#include <utility>
#include <vector>

namespace {

struct ReadWriteCase {
    const char* tag;
    const ProtocolKind& kind;
    int start, blockCheck; // the standard page's radio buttons of the framing; 0: left as they are
    std::vector<Step> steps;
};

// Reads of four values from 0100 in each framing, written out by hand from the frame layout, a write of
// three and a read back; Modbus RTU reads and writes by each function.
const ReadWriteCase kReadWriteCases[] = {
    {"std: STX ADD", kStd, 1023, 1027, ReadWriteSteps(kStd)},
    {"std: STX ADD2", kStd, 1023, 1028, StdSteps("02 30 31 31 52 30 31 30 30 33 03 32 33 0d ")},
    {"std: ATT XOR", kStd, 1024, 1029, StdSteps("40 30 31 31 52 30 31 30 30 33 3a 36 41 0d ")},
    {"std: ATT NON", kStd, 1024, 1030, StdSteps("40 30 31 31 52 30 31 30 30 33 3a 0d ")},
    {"modbus: each function", kModbus, 0, 0, ReadWriteSteps(kModbus)},
};

} // namespace

class RoadTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { PointAllPortsNowhere(); }
    void ReadWriteAndReadBack_data();
    void ReadWriteAndReadBack();
    void FaultyResponseIsReportedOnce_data();
    void FaultyResponseIsReportedOnce();
    void CyclicReadRunsUntilControllerAnswersWithError_data();
    void CyclicReadRunsUntilControllerAnswersWithError();
    void ErrorBoxTakesClickWhileProgramRuns();
    void LineLostWithARequestQueuedIsOneLoss_data();
    void LineLostWithARequestQueuedIsOneLoss();
    void PortReopenedInsideAReceiversBoxDeliversAfterItCloses_data();
    void PortReopenedInsideAReceiversBoxDeliversAfterItCloses();
};

void RoadTest::ReadWriteAndReadBack_data() {
    QTest::addColumn<int>("index"); // in kReadWriteCases
    for (int i = 0; i < static_cast<int>(std::size(kReadWriteCases)); ++i)
        QTest::newRow(kReadWriteCases[i].tag) << i;
}

void RoadTest::ReadWriteAndReadBack() {
    QFETCH(int, index);
    const ReadWriteCase& c = kReadWriteCases[index];
    KindRoad r(c.kind, {});
    QVERIFY2(r.Open(), qPrintable(r.sim.Log()));
    if (c.start != 0) {
        Click(r.w.Find<QRadioButton>(&r.page, c.start));
        Click(r.w.Find<QRadioButton>(&r.page, c.blockCheck));
    }
    r.RunSteps(c.steps);
}

void RoadTest::FaultyResponseIsReportedOnce_data() {
    QTest::addColumn<int>("kind"); // in kKinds
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("box"); // empty: no box
    QTest::addColumn<int>("pending"); // bytes still waiting at the end of the response; -1: all of them
    QTest::addColumn<QString>("value");
    const auto row = [](int kind, const char* tag) -> QTestData& {
        return QTest::newRow(qPrintable(QString("%1: %2").arg(kKinds[kind]->name, tag))) << kind;
    };
    row(0, "other address") << "other-address"
                            << "接收到的仪表地址错误" << 0 << "";
    row(0, "code 07") << "code:07"
                      << "接收到的文本格式错误" << 0 << "";
    row(0, "code 08") << "code:08"
                      << "数据地址、数据项数目错误" << 0 << "";
    row(0, "code 09") << "code:09"
                      << "写入数据错误" << 0 << "";
    row(0, "code 0A") << "code:0A"
                      << "执行指令错误" << 0 << "";
    row(0, "code 0B") << "code:0B"
                      << "写入模式错误" << 0 << "";
    row(0, "code 0C") << "code:0C"
                      << "规格选项错误" << 0 << "";
    row(1, "other address") << "other-address"
                            << "接收到的仪表地址错误" << 0 << "";
    row(1, "exception 01") << "exception:01"
                           << "功能码错误,错误代码:01" << 0 << "";
    row(1, "exception 02") << "exception:02"
                           << "地址错误,，错误代码:02" << 0 << "";
    row(1, "exception 03") << "exception:03"
                           << "数据错误,，错误代码:03" << 0 << "";
    row(1, "exception 04") << "exception:04"
                           << "接收到的错误代码错误" << 0 << "";
    for (int kind = 0; kind < 2; ++kind) {
        // The block check or CRC of a response is never examined.
        row(kind, "bad check") << "bad-check"
                               << "" << 0 << "500";
        // No time-out: the start of a response waits for its end, and nothing is shown meanwhile.
        row(kind, "truncated") << (kind == 0 ? "truncate:5" : "truncate:4") << "" << -1 << "";
        // Later than the device's read time-out, still taken.
        row(kind, "late") << "delay:1500"
                          << "" << 0 << "500";
        // The garbage after the end starts a response of its own that never ends.
        row(kind, "garbage after") << "extra:3"
                                   << "" << 3 << "500";
    }
}

void RoadTest::FaultyResponseIsReportedOnce() {
    QFETCH(int, kind);
    QFETCH(QString, fault);
    QFETCH(QString, box);
    QFETCH(int, pending);
    QFETCH(QString, value);
    KindRoad r(*kKinds[kind], {"--fault", fault});
    QVERIFY2(r.Open(), qPrintable(r.sim.Log()));
    r.Compose(ReadOneValue(r.kind));
    r.Send();
    QTRY_COMPARE_WITH_TIMEOUT(r.sim.Frames("rx"), QStringList{ReadOneValueRequest(r.kind)}, kDeadlineMs);
    r.CheckFaultOutcome(r.w.state.*r.kind.rxText, pending, r.ReceiveDisplay(), r.Data(1), value, box,
                        r.kind.receiverCaption);
}

void RoadTest::CyclicReadRunsUntilControllerAnswersWithError_data() {
    QTest::addColumn<int>("kind");            // in kKinds
    QTest::addColumn<QString>("error");       // the box when 0200 is asked for
    QTest::addColumn<QString>("lastRequest"); // the read of 0200
    // Register 0200 does not exist: the standard controller answers code 08, libmodbus exception 02.
    QTest::newRow("std") << 0 << "数据地址、数据项数目错误"
                         << "02 30 31 31 52 30 32 30 30 30 03 44 42 0d ";
    QTest::newRow("modbus") << 1 << "地址错误,，错误代码:02"
                            << "01 03 02 00 00 01 85 b2 ";
}

void RoadTest::CyclicReadRunsUntilControllerAnswersWithError() {
    QFETCH(int, kind);
    QFETCH(QString, error);
    QFETCH(QString, lastRequest);
    KindRoad r(*kKinds[kind], {});
    QVERIFY2(r.Open(), qPrintable(r.sim.Log()));
    r.Compose(ReadOneValue(r.kind));
    // Longer than the shortest period, so that on a loaded machine each response is in before the next
    // tick: one taken in after the next request was built is a limit of the line, not what is tested here.
    Type(r.Edit(r.kind.period), "400");
    auto* cyclic = r.w.Find<QCheckBox>(&r.page, r.kind.cyclicBox);
    Click(cyclic);
    r.Send();
    QVERIFY(r.IsCyclic());

    // Several periods, each answered with the value.
    QTRY_VERIFY_WITH_TIMEOUT(r.w.state.m_nReceiveCount >= 3, kDeadlineMs);
    QCOMPARE(r.Data(1)->text(), QString("500"));
    QVERIFY(r.w.boxes.shown.empty());
    QVERIFY(r.IsCyclic());

    // The box stays open a while, as it does in front of a technician; the page's ticks go on meanwhile.
    bool stoppedWhileOpen = false;
    r.w.boxes.onShow = [&](const ShownBox&) { stoppedWhileOpen = WaitFor([&] { return !r.IsCyclic(); }); };
    r.Edit(r.kind.dataAddress)->setText("0200");
    QTRY_VERIFY_WITH_TIMEOUT(!r.w.boxes.shown.empty(), kDeadlineMs);
    QVERIFY(stoppedWhileOpen);
    for (const QString& text : r.w.boxes.Texts())
        QCOMPARE(text, error);
    QVERIFY(!cyclic->isChecked());
    QCOMPARE(r.SendButton()->text(), QString("发 送"));
    QVERIFY(!r.page.findChild<QTimer*>("cyclicTimer")->isActive());

    // Every frame sent reached the controller and was answered; the last asked for 0200.
    const int sent = r.w.state.m_nSendCount;
    QTRY_COMPARE_WITH_TIMEOUT(r.sim.Frames("rx").size(), sent, kDeadlineMs);
    QTRY_COMPARE_WITH_TIMEOUT(r.w.state.m_nReceiveCount, sent, kDeadlineMs);
    QCOMPARE(r.sim.Frames("rx").last(), lastRequest);
    QCOMPARE(r.SendCounter(), QString("发送计数:%1").arg(sent));
    QCOMPARE(r.ReceiveCounter(), QString("接收计数:%1").arg(sent));
}

// The program as main() runs it, with its own message boxes: the receiver's box has no owner, and the
// technician must be able to close it with its button while the main window runs. One protocol shows it:
// the box and the event loops it runs in are the same for both.
void RoadTest::ErrorBoxTakesClickWhileProgramRuns() {
    CSimProcess sim({"--fault", "code:0A"});
    QVERIFY2(!sim.Port().isEmpty(), qPrintable(sim.Log()));
    qputenv(PortVariable(1), sim.Port());
    QApplication::setQuitOnLastWindowClosed(false);

    enum class Step { Start, Sent, Clicked, Done } step = Step::Start;
    QPointer<QMessageBox> errorBox;
    auto mainWindow = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dlg = qobject_cast<CTesterDlg*>(top); dlg && dlg->isVisible())
                return dlg;
        return static_cast<CTesterDlg*>(nullptr);
    };
    auto openBox = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
                return box;
        return static_cast<QMessageBox*>(nullptr);
    };
    // Runs inside the program's event loops, the box's own among them, as a technician's hand would.
    QTimer hand;
    QObject::connect(&hand, &QTimer::timeout, [&] {
        CTesterDlg* dlg = mainWindow();
        if (dlg == nullptr)
            return;
        auto find = [](QWidget* page, int id) { return page->findChild<QWidget*>(QString("ctl%1").arg(id)); };
        switch (step) {
        case Step::Start: {
            Click(static_cast<QAbstractButton*>(find(&dlg->PortPage(), 1008)));
            dlg->findChild<QTabBar*>("tabBar1000")->setCurrentIndex(static_cast<int>(Tab::Std));
            QWidget* page = &dlg->StdPage();
            Click(static_cast<QAbstractButton*>(find(page, 1025)));
            for (const auto& [id, text] : {std::pair{1017, "1"}, {1020, "1"}, {1031, "0100"}, {1032, "0"}})
                Type(static_cast<QLineEdit*>(find(page, id)), text);
            // Clicked from a timer of its own: a click runs events, the response's delivery among them, and
            // the box it opens must not be nested inside this timer's handler, which then could not tick.
            step = Step::Sent;
            QTimer::singleShot(0, dlg, [dlg] { Click(dlg->StdPage().SendButton()); });
            break;
        }
        case Step::Sent:
            errorBox = openBox();
            if (errorBox && errorBox->text() == "执行指令错误") {
                Click(errorBox->button(QMessageBox::Ok));
                step = Step::Clicked;
            }
            break;
        case Step::Clicked:
            if (errorBox && errorBox->isVisible())
                Click(errorBox->button(QMessageBox::Ok)); // once more: the first may have been lost
            else
                step = Step::Done;
            if (step == Step::Done)
                dlg->reject();
            break;
        case Step::Done:
            break;
        }
    });
    // Ends the program however far the hand got; closing the main window also closes a box without owner.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&] {
        if (CTesterDlg* dlg = mainWindow())
            dlg->reject();
    });
    hand.start(20);
    deadline.start(kDeadlineMs);
    CTesterApp program;
    program.Run();
    hand.stop();
    deadline.stop();
    qputenv(PortVariable(1), kNoDevicePath);

    QCOMPARE(sim.Frames("rx").size(), 1);
    QCOMPARE(static_cast<int>(step), static_cast<int>(Step::Done));
}

void RoadTest::LineLostWithARequestQueuedIsOneLoss_data() {
    QTest::addColumn<int>("kind"); // in kKinds
    QTest::addColumn<bool>("cyclic");
    for (int kind = 0; kind < 2; ++kind) {
        QTest::addRow("%s: send", kKinds[kind]->name) << kind << false;
        QTest::addRow("%s: cyclic sending", kKinds[kind]->name) << kind << true;
    }
}

// Another instrument answers, and while the receiver's box is open the line hangs up and the technician
// sends again (once, or cyclically): the request is counted and queued, since the tool still holds the
// device. Once the box is closed, the loss is reported once, with the port already shown closed and cyclic
// sending stopped; a tick while that report is open sends nothing.
void RoadTest::LineLostWithARequestQueuedIsOneLoss() {
    QFETCH(int, kind);
    QFETCH(bool, cyclic);
    KindRoad r(*kKinds[kind], {"--fault", "other-address"});
    QVERIFY2(r.Open(), qPrintable(r.sim.Log()));
    r.Compose(ReadOneValue(r.kind));
    Type(r.Edit(r.kind.period), "200");
    auto* cyclicBox = r.w.Find<QCheckBox>(&r.page, r.kind.cyclicBox);

    int sentWhileBoxOpen = 0;
    bool shownOpenAtReport = true;
    bool cyclicAtReport = true;
    int sentAtReport = -1;
    int sentAfterReportTicks = -1;
    r.w.boxes.onShow = [&](const ShownBox& box) {
        if (box.caption == r.kind.receiverCaption) {
            const int sentBefore = r.w.state.m_nSendCount;
            r.sim.Stop();
            if (cyclic) {
                // The receiver's error stops the first tick; the technician starts again, and ticks go on.
                Click(cyclicBox);
                r.Send();
                WaitFor([&] { return !r.IsCyclic(); });
                Click(cyclicBox);
                r.Send();
                WaitFor([&] { return r.w.state.m_nSendCount >= sentBefore + 2; });
            } else {
                r.Send();
            }
            sentWhileBoxOpen = r.w.state.m_nSendCount - sentBefore;
            return;
        }
        CPortPage& portPage = r.w.dlg->PortPage();
        shownOpenAtReport = r.w.state.m_bPortOpen ||
                            r.w.Find<QPushButton>(&portPage, 1008)->text() != QString("打开串口") ||
                            r.w.IconOf(r.w.Find<QLabel>(&portPage, 1021)) != 139;
        cyclicAtReport = r.IsCyclic();
        sentAtReport = r.w.state.m_nSendCount;
        QTest::qWait(3 * 200); // ticks that would come while the report is open
        sentAfterReportTicks = r.w.state.m_nSendCount;
    };
    r.Send();
    QTRY_VERIFY_WITH_TIMEOUT(r.w.boxes.shown.size() >= 2, kDeadlineMs);
    QTest::qWait(300); // a second report would come now
    QCOMPARE(r.w.boxes.shown.size(), std::size_t{2});
    QCOMPARE(r.w.boxes.shown[0].text, QString("接收到的仪表地址错误"));
    QCOMPARE(r.w.boxes.shown[1].caption, QString("Application Error"));
    QVERIFY(sentWhileBoxOpen >= (cyclic ? 2 : 1));
    QVERIFY(!shownOpenAtReport);
    QVERIFY(!cyclicAtReport);
    QCOMPARE(sentAfterReportTicks, sentAtReport);
    QVERIFY(!cyclicBox->isChecked());
    QVERIFY(!r.w.state.m_Port.HoldsDevice());
}

void RoadTest::PortReopenedInsideAReceiversBoxDeliversAfterItCloses_data() {
    QTest::addColumn<int>("kind"); // in kKinds
    QTest::addColumn<QString>("reopen");
    for (int kind = 0; kind < 2; ++kind)
        for (const char* reopen : {"same stop bits", "protocol already checked", "port number"})
            QTest::addRow("%s: %s", kKinds[kind]->name, reopen) << kind << QString(reopen);
}

// The receiver's box has no owner and leaves the window usable: the technician re-opens the port from the
// port page while it is open, corrects the request and sends it. The controller's answer reaches the
// receiver only once the box has closed, and is judged whole: the values, and no second box.
void RoadTest::PortReopenedInsideAReceiversBoxDeliversAfterItCloses() {
    QFETCH(int, kind);
    QFETCH(QString, reopen);
    KindRoad r(*kKinds[kind], {});
    QVERIFY2(r.Open(), qPrintable(r.sim.Log()));
    // Register 0200 does not exist: the controller answers with an error, and the receiver shows its box.
    Command missing = ReadOneValue(r.kind);
    missing.dataAddress = "0200";
    r.Compose(missing);

    // COM2 names the same line, so that choosing it re-opens the port.
    qputenv(PortVariable(2), r.sim.Port());
    const auto pointCom2Nowhere = qScopeGuard([] { qputenv(PortVariable(2), kNoDevicePath); });
    CPortPage& portPage = r.w.dlg->PortPage();
    bool boxOpen = false;
    int handledWhileOpen = 0;
    QObject::connect(&portPage, &CPortPage::RxCharHandled, [&] { handledWhileOpen += boxOpen ? 1 : 0; });
    r.w.boxes.onShow = [&](const ShownBox&) {
        if (std::exchange(boxOpen, true))
            return; // a second box: the test fails on it below
        if (reopen == "same stop bits")
            ChooseFromList(r.w.Find<QComboBox>(&portPage, 1006), 0);
        else if (reopen == "protocol already checked")
            r.w.Find<QRadioButton>(&portPage, r.kind.modbus ? 1072 : 1071)->click();
        else
            ChooseFromList(r.w.Find<QComboBox>(&portPage, 1003), 1);
        r.Edit(r.kind.dataAddress)->setText("0100");
        r.Send();
    };
    // Closed a while after the controller has answered the second request, time enough for its answer to
    // be read and, were it not held back, handed to the receiver.
    QDeadlineTimer answered(QDeadlineTimer::Forever);
    r.w.boxes.closeWhen = [&] {
        if (r.w.boxes.shown.size() > 1)
            return true;
        if (r.sim.Frames("tx").size() < 2)
            return false;
        if (answered.isForever())
            answered.setRemainingTime(200);
        if (!answered.hasExpired())
            return false;
        boxOpen = false;
        return true;
    };
    r.Send();
    QTRY_VERIFY_WITH_TIMEOUT(r.w.state.m_nReceiveCount == 2, kDeadlineMs);
    QVERIFY2(!boxOpen, "the box was closed by its deadline: the controller never answered inside it");
    QCOMPARE(handledWhileOpen, 0);
    QCOMPARE(r.w.boxes.shown.size(), std::size_t{1});
    QCOMPARE(r.Data(1)->text(), QString("500"));
    QCOMPARE(r.ReceiveLines(), r.sim.Frames("tx"));
    QCOMPARE(r.SendCounter(), QString("发送计数:2"));
}

QTEST_MAIN(RoadTest)
#include "road_test.moc"
