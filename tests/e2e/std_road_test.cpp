// The standard protocol end to end: the main window, the real serial port and kestravon_sim on a
// pseudo-terminal. A command goes from the page's fields through the builder and the port to the
// simulator, and its response back through the port page's routing and the receiver to the displays,
// the counters, the data fields and the error boxes.
#include "e2e_support.h"
#include "ui/tester_app.h"

#include <QMessageBox>
#include <QPointer>

namespace {

struct StdRoad : Road {
    using Road::Road;
    CStdProtocolPage& page = w.dlg->StdPage();

    QLineEdit* Edit(int id) const { return w.Find<QLineEdit>(&page, id); }
    QLineEdit* Data(int i) const { return Edit(1033 + i); }
    QString SendDisplay() const { return w.Find<QPlainTextEdit>(&page, 1086)->toPlainText(); }
    QStringList ReceiveLines() const { return DisplayLines(&page, 1012); }
    QStringList DataTexts() const {
        QStringList texts;
        for (int i = 0; i < 10; ++i)
            texts << Data(i)->text();
        return texts;
    }

    bool Open() {
        if (!OpenCom1(false))
            return false;
        ShowTab(Tab::Std);
        return true;
    }
    // Fills the page for a command to instrument 1 as a technician types it.
    void Compose(bool read, const QString& dataAddress, const QString& count,
                 const QStringList& values = {}) const {
        Click(w.Find<QRadioButton>(&page, read ? 1025 : 1026));
        Type(Edit(1017), "1");
        Type(Edit(1020), "1");
        Type(Edit(1031), dataAddress);
        Type(Edit(1032), count);
        for (int i = 0; i < values.size(); ++i)
            Type(Data(i), values[i]);
    }
    void Send() const { Click(page.SendButton()); }
};

// Ten data field texts: `shown` first, the rest empty.
QStringList Fields(QStringList shown) {
    while (shown.size() < 10)
        shown << QString();
    return shown;
}

} // namespace

class StdRoadTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { PointAllPortsNowhere(); }
    void ReadWriteAndReadBackInEachFraming_data();
    void ReadWriteAndReadBackInEachFraming();
    void FaultyResponseIsReportedOnce_data();
    void FaultyResponseIsReportedOnce();
    void CyclicReadRunsUntilControllerAnswersWithError();
    void ErrorBoxTakesClickWhileProgramRuns();
};

void StdRoadTest::ReadWriteAndReadBackInEachFraming_data() {
    QTest::addColumn<int>("start");      // radio button of the start character
    QTest::addColumn<int>("blockCheck"); // radio button of the block check
    QTest::addColumn<QString>("firstRequest");
    // Reads of four values from 0100, written out by hand from the frame layout.
    QTest::newRow("STX ADD") << 1023 << 1027 << "02 30 31 31 52 30 31 30 30 33 03 44 44 0d ";
    QTest::newRow("STX ADD2") << 1023 << 1028 << "02 30 31 31 52 30 31 30 30 33 03 32 33 0d ";
    QTest::newRow("ATT XOR") << 1024 << 1029 << "40 30 31 31 52 30 31 30 30 33 3a 36 41 0d ";
    QTest::newRow("ATT NON") << 1024 << 1030 << "40 30 31 31 52 30 31 30 30 33 3a 0d ";
}

void StdRoadTest::ReadWriteAndReadBackInEachFraming() {
    QFETCH(int, start);
    QFETCH(int, blockCheck);
    QFETCH(QString, firstRequest);
    StdRoad r(QStringList{});
    QVERIFY2(r.Open(), qPrintable(r.sim.Log()));
    StdRoad::Click(r.w.Find<QRadioButton>(&r.page, start));
    StdRoad::Click(r.w.Find<QRadioButton>(&r.page, blockCheck));

    struct Step {
        bool read;
        QString dataAddress;
        QString count;
        QStringList values; // typed for a write
        QStringList shown;  // the data fields afterwards
    };
    // The simulator's registers 0101 to 0103 hold 7FFF, 8000 and FFFB; a write leaves its fields as typed.
    const Step steps[] = {
        {true, "0100", "3", {}, {"500", "HHHH", "LLLL", "-5"}},
        {false, "0005", "2", {"-7", "1234", "9999"}, {"-7", "1234", "9999"}},
        {true, "0005", "2", {}, {"-7", "1234", "9999"}},
    };
    int n = 0;
    for (const Step& step : steps) {
        ++n;
        const QByteArray where = "step " + QByteArray::number(n);
        r.Compose(step.read, step.dataAddress, step.count, step.values);
        r.Send();
        QTRY_COMPARE_WITH_TIMEOUT(r.sim.Frames("rx").size(), n, kDeadlineMs);
        const QString received = r.sim.Frames("rx").last();
        if (n == 1)
            QCOMPARE(received, firstRequest);
        QVERIFY2(received == r.SendDisplay().toLower(), where);
        QTRY_COMPARE_WITH_TIMEOUT(r.w.state.m_nReceiveCount, n, kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(r.sim.Frames("tx").size(), n, kDeadlineMs);
        QCOMPARE(r.ReceiveLines(), r.sim.Frames("tx"));
        QCOMPARE(r.SendCounter(), QString("发送计数:%1").arg(n));
        QCOMPARE(r.ReceiveCounter(), QString("接收计数:%1").arg(n));
        QVERIFY2(r.w.boxes.shown.empty(), qPrintable(r.w.boxes.Texts().join(", ")));
        QCOMPARE(r.DataTexts(), Fields(step.shown));
    }
}

void StdRoadTest::FaultyResponseIsReportedOnce_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("box"); // empty: no box
    QTest::addColumn<int>("pending"); // bytes still waiting at the end of the response; -1: all of them
    QTest::addColumn<QString>("value");
    QTest::newRow("other address") << "other-address"
                                   << "接收到的仪表地址错误" << 0 << "";
    QTest::newRow("code 07") << "code:07"
                             << "接收到的文本格式错误" << 0 << "";
    QTest::newRow("code 08") << "code:08"
                             << "数据地址、数据项数目错误" << 0 << "";
    QTest::newRow("code 09") << "code:09"
                             << "写入数据错误" << 0 << "";
    QTest::newRow("code 0A") << "code:0A"
                             << "执行指令错误" << 0 << "";
    QTest::newRow("code 0B") << "code:0B"
                             << "写入模式错误" << 0 << "";
    QTest::newRow("code 0C") << "code:0C"
                             << "规格选项错误" << 0 << "";
    // The block check of a response is never examined.
    QTest::newRow("bad check") << "bad-check"
                               << "" << 0 << "500";
    // No time-out: the start of a response waits for its end, and nothing is shown meanwhile.
    QTest::newRow("truncated") << "truncate:5"
                               << "" << -1 << "";
    // Later than the device's read time-out, still taken.
    QTest::newRow("late") << "delay:1500"
                          << "" << 0 << "500";
    // The garbage after the end byte starts a response of its own that never ends.
    QTest::newRow("garbage after") << "extra:3"
                                   << "" << 3 << "500";
}

void StdRoadTest::FaultyResponseIsReportedOnce() {
    QFETCH(QString, fault);
    QFETCH(QString, box);
    QFETCH(int, pending);
    QFETCH(QString, value);
    StdRoad r({"--fault", fault});
    QVERIFY2(r.Open(), qPrintable(r.sim.Log()));
    r.Compose(true, "0100", "0");
    r.Send();
    QTRY_COMPARE_WITH_TIMEOUT(r.sim.Frames("rx"), QStringList{"02 30 31 31 52 30 31 30 30 30 03 44 41 0d "},
                              kDeadlineMs);
    r.CheckFaultOutcome(r.w.state.m_strStdRxText, pending, r.w.Find<QPlainTextEdit>(&r.page, 1012), r.Data(0),
                        value, box, "错误!");
}

void StdRoadTest::CyclicReadRunsUntilControllerAnswersWithError() {
    StdRoad r(QStringList{});
    QVERIFY2(r.Open(), qPrintable(r.sim.Log()));
    r.Compose(true, "0100", "0");
    StdRoad::Type(r.Edit(1044), "200");
    auto* cyclic = r.w.Find<QCheckBox>(&r.page, 1068);
    StdRoad::Click(cyclic);
    r.Send();
    QVERIFY(r.w.state.m_bStdCyclic);

    // Several periods, each answered with the value.
    QTRY_VERIFY_WITH_TIMEOUT(r.w.state.m_nReceiveCount >= 3, kDeadlineMs);
    QCOMPARE(r.Data(0)->text(), QString("500"));
    QVERIFY(r.w.boxes.shown.empty());
    QVERIFY(r.w.state.m_bStdCyclic);

    // The box stays open a while, as it does in front of a technician; the page's ticks go on meanwhile.
    bool stoppedWhileOpen = false;
    r.w.boxes.onShow = [&](const ShownBox&) {
        stoppedWhileOpen = WaitFor([&] { return !r.w.state.m_bStdCyclic; });
    };
    // Register 0200 does not exist: the controller answers code 08.
    r.Edit(1031)->setText("0200");
    QTRY_VERIFY_WITH_TIMEOUT(!r.w.boxes.shown.empty(), kDeadlineMs);
    QVERIFY(stoppedWhileOpen);
    for (const QString& text : r.w.boxes.Texts())
        QCOMPARE(text, QString("数据地址、数据项数目错误"));
    QVERIFY(!cyclic->isChecked());
    QCOMPARE(r.page.SendButton()->text(), QString("发 送"));
    QVERIFY(!r.page.findChild<QTimer*>("cyclicTimer")->isActive());

    // Every frame sent reached the controller and was answered; the last asked for 0200.
    const int sent = r.w.state.m_nSendCount;
    QTRY_COMPARE_WITH_TIMEOUT(r.sim.Frames("rx").size(), sent, kDeadlineMs);
    QTRY_COMPARE_WITH_TIMEOUT(r.w.state.m_nReceiveCount, sent, kDeadlineMs);
    QCOMPARE(r.sim.Frames("rx").last(), QString("02 30 31 31 52 30 32 30 30 30 03 44 42 0d "));
    QCOMPARE(r.SendCounter(), QString("发送计数:%1").arg(sent));
    QCOMPARE(r.ReceiveCounter(), QString("接收计数:%1").arg(sent));
}

// The program as main() runs it, with its own message boxes: the receiver's box has no owner, and the
// technician must be able to close it with its button while the main window runs.
void StdRoadTest::ErrorBoxTakesClickWhileProgramRuns() {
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
            Road::Click(static_cast<QAbstractButton*>(find(&dlg->PortPage(), 1008)));
            dlg->findChild<QTabBar*>("tabBar1000")->setCurrentIndex(static_cast<int>(Tab::Std));
            QWidget* page = &dlg->StdPage();
            Road::Click(static_cast<QAbstractButton*>(find(page, 1025)));
            for (const auto& [id, text] : {std::pair{1017, "1"}, {1020, "1"}, {1031, "0100"}, {1032, "0"}})
                Road::Type(static_cast<QLineEdit*>(find(page, id)), text);
            Road::Click(dlg->StdPage().SendButton());
            step = Step::Sent;
            break;
        }
        case Step::Sent:
            errorBox = openBox();
            if (errorBox && errorBox->text() == "执行指令错误") {
                Road::Click(errorBox->button(QMessageBox::Ok));
                step = Step::Clicked;
            }
            break;
        case Step::Clicked:
            if (errorBox && errorBox->isVisible())
                Road::Click(errorBox->button(QMessageBox::Ok)); // once more: the first may have been lost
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

QTEST_MAIN(StdRoadTest)
#include "std_road_test.moc"
