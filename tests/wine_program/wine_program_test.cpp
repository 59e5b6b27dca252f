// The Windows program on its way to a controller: the main window as the program builds it, the Win32
// serial port on COM1, and at the other end of COM1 the controller simulator, which the script that runs
// this test starts on Linux with the protocol named in KESTRAVON_ROAD_PROTOCOL ("std" or "modbus").
//
// Besides, with KESTRAVON_LAYOUT_OUT set, the test writes where the controls that a technician clicks lie on
// the screen, so that the script can click them in the real program from the zip, which lays out its window
// with the same code and fonts and places it at the same spot.
#include "ui/app_state.h"
#include "ui/parameter_window.h"
#include "ui/tester_dlg.h"
#include "ui/ui_support.h"

#include "../ui/widget_test_support.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Every wait for the controller ends by this deadline, longer than the Linux window tests'.
constexpr int kRoadDeadlineMs = 15000;

enum class Tab { Port = 0, Std = 1, Modbus = 2 };

// The main window shown, every box answered at once and kept, so that a test can say which box came.
struct ProgramWindow : Window {
    ProgramWindow() {
        boxes.okCancelAnswer = MessageResult::Ok;
        dlg->show();
    }

    QTabBar* Tabs() const { return dlg->findChild<QTabBar*>("tabBar1000"); }
    void ShowTab(Tab tab) const { Tabs()->setCurrentIndex(static_cast<int>(tab)); }

    QStringList Texts(QWidget* page, const std::vector<int>& ids) const {
        QStringList texts;
        for (int id : ids)
            texts << Find<QLineEdit>(page, id)->text();
        return texts;
    }
};

// What the window showed when no response was counted: the frame sent, the counters and the boxes.
QString Seen(const ProgramWindow& w, const QString& sendDisplay) {
    return QString("no response counted; send display \"%1\", %2, %3, boxes: %4")
        .arg(sendDisplay.trimmed(), w.Main<QLabel>(1087)->text(), w.Main<QLabel>(1088)->text(),
             w.boxes.Texts().join(" | "));
}

QString Protocol() {
    return qEnvironmentVariable("KESTRAVON_ROAD_PROTOCOL", "std");
}

} // namespace

class WineProgramTest : public QObject {
    Q_OBJECT
private slots:
    void ReadsTheControllersValuesOverCom1();
    void ReadsAndWritesParametersByName();
    void WritesWhereTheTechnicianClicks();
};

void WineProgramTest::ReadsTheControllersValuesOverCom1() {
    const bool modbus = Protocol() == "modbus";
    ProgramWindow w;
    CPortPage& portPage = w.dlg->PortPage();

    // The port page as a technician uses it: the protocol, for Modbus RTU the simulator's parity (none),
    // then "打开串口".
    w.ShowTab(Tab::Port);
    Click(w.Find<QRadioButton>(&portPage, modbus ? 1072 : 1071));
    if (modbus) {
        ChooseFromList(w.Find<QComboBox>(&portPage, 1005), 0);
    }
    Click(w.Find<QPushButton>(&portPage, 1008));
    QVERIFY2(w.state.m_bPortOpen, qPrintable(w.boxes.Texts().join(" | ")));
    QCOMPARE(w.Find<QPushButton>(&portPage, 1008)->text(), QString("关闭串口"));

    QString sendDisplay;
    QStringList values;
    QStringList receiveLines;
    if (!modbus) {
        CStdProtocolPage& page = w.dlg->StdPage();
        w.ShowTab(Tab::Std);
        Click(w.Find<QRadioButton>(&page, 1025)); // 读
        Type(w.Find<QLineEdit>(&page, 1017), "1");
        Type(w.Find<QLineEdit>(&page, 1020), "1");
        Type(w.Find<QLineEdit>(&page, 1031), "0100");
        Type(w.Find<QLineEdit>(&page, 1032), "3");
        Click(page.SendButton());
        w.BringViewsUpToDate();
        sendDisplay = w.Find<QPlainTextEdit>(&page, 1086)->toPlainText();
        QTRY_VERIFY2_WITH_TIMEOUT(w.Main<QLabel>(1088)->text() == "接收计数:1",
                                  qPrintable(Seen(w, sendDisplay)), kRoadDeadlineMs);
        w.BringViewsUpToDate();
        receiveLines = w.Find<QPlainTextEdit>(&page, 1012)->toPlainText().split('\n', Qt::SkipEmptyParts);
        values = w.Texts(&page, {1033, 1034, 1035, 1036, 1037});
        QCOMPARE(sendDisplay.trimmed(), QString("02 30 31 31 52 30 31 30 30 33 03 44 44 0d"));
        QCOMPARE(values, QStringList({"500", "HHHH", "LLLL", "-5", ""}));
    } else {
        CModbusPage& page = w.dlg->ModbusPage();
        w.ShowTab(Tab::Modbus);
        Type(w.Find<QLineEdit>(&page, 1018), "1");
        Type(w.Find<QLineEdit>(&page, 1021), "03");
        Type(w.Find<QLineEdit>(&page, 1049), "0100");
        Type(w.Find<QLineEdit>(&page, 1061), "4");
        Click(w.Find<QPushButton>(&page, 1008));
        w.BringViewsUpToDate();
        sendDisplay = w.Find<QPlainTextEdit>(&page, 1089)->toPlainText();
        QTRY_VERIFY2_WITH_TIMEOUT(w.Main<QLabel>(1088)->text() == "接收计数:1",
                                  qPrintable(Seen(w, sendDisplay)), kRoadDeadlineMs);
        w.BringViewsUpToDate();
        receiveLines = w.Find<QPlainTextEdit>(&page, 1017)->toPlainText().split('\n', Qt::SkipEmptyParts);
        values = w.Texts(&page, {1052, 1053, 1054, 1055, 1056});
        // 01 03 0100 0004 and the CRC-16 of these six bytes, low byte first.
        QCOMPARE(sendDisplay.trimmed(), QString("01 03 01 00 00 04 45 F5"));
        QCOMPARE(values, QStringList({"500", "HHHH", "LLLL", "-5", ""}));
    }
    QCOMPARE(w.Main<QLabel>(1087)->text(), QString("发送计数:1"));
    QCOMPARE(receiveLines.size(), 1);
    QVERIFY2(w.boxes.Texts().isEmpty(), qPrintable(w.boxes.Texts().join(" | ")));
    qInfo("sent: %s", qPrintable(sendDisplay.trimmed()));
    qInfo("received: %s", qPrintable(receiveLines.value(0)));
    qInfo("values: %s", qPrintable(values.join(", ")));

    w.ShowTab(Tab::Port);
    Click(w.Find<QPushButton>(&portPage, 1008));
    QVERIFY(!w.state.m_bPortOpen);
    QCOMPARE(w.Find<QPushButton>(&portPage, 1008)->text(), QString("打开串口"));
}

// The parameter window over COM1: the profile named in KESTRAVON_PROFILE read whole, and the set point
// written in its cell and read back. Left out when no profile is named.
void WineProgramTest::ReadsAndWritesParametersByName() {
    const QString profile = qEnvironmentVariable("KESTRAVON_PROFILE");
    if (profile.isEmpty())
        QSKIP("KESTRAVON_PROFILE names no profile");
    const bool modbus = Protocol() == "modbus";
    ProgramWindow w;
    CPortPage& portPage = w.dlg->PortPage();
    w.ShowTab(Tab::Port);
    Click(w.Find<QRadioButton>(&portPage, modbus ? 1072 : 1071));
    if (modbus)
        ChooseFromList(w.Find<QComboBox>(&portPage, 1005), 0);
    if (modbus) {
        Type(w.Find<QLineEdit>(&w.dlg->ModbusPage(), 1018), "1");
    } else {
        Type(w.Find<QLineEdit>(&w.dlg->StdPage(), 1017), "1");
        Type(w.Find<QLineEdit>(&w.dlg->StdPage(), 1020), "1");
    }

    Click(w.dlg->findChild<QPushButton*>("buttonParameters"));
    CParameterWindow* window = w.dlg->ParameterWindow();
    QVERIFY(window != nullptr);
    QVERIFY2(window->LoadProfile(profile), qPrintable(w.boxes.Texts().join(" | ")));
    Click(window->findChild<QPushButton*>("parameterReadAll"));
    const QString status = window->findChild<QLabel*>("parameterStatus")->text();
    QVERIFY2(status.startsWith("已读取 15 / 15 个参数"),
             qPrintable(status + " | " + w.boxes.Texts().join(" | ")));
    const auto cell = [&](std::size_t index, int column) {
        return window->Table()->item(window->RowOf(index), column)->text();
    };
    // The set point, 0001 at one decimal place.
    QCOMPARE(cell(1, CParameterWindow::kColumnValue), QString("25.0"));
    window->Table()->item(window->RowOf(1), CParameterWindow::kColumnValue)->setText("30.0");
    QTRY_VERIFY2_WITH_TIMEOUT(cell(1, CParameterWindow::kColumnNote).startsWith("已写入并读回"),
                              qPrintable(cell(1, CParameterWindow::kColumnNote)), kRoadDeadlineMs);
    QCOMPARE(cell(1, CParameterWindow::kColumnValue), QString("30.0"));
    QVERIFY2(w.boxes.Texts().isEmpty(), qPrintable(w.boxes.Texts().join(" | ")));
    qInfo("parameters: %s; set point written and read back: %s", qPrintable(status),
          qPrintable(cell(1, CParameterWindow::kColumnNote)));
    window->close();
}

void WineProgramTest::WritesWhereTheTechnicianClicks() {
    const QString out = qEnvironmentVariable("KESTRAVON_LAYOUT_OUT");
    if (out.isEmpty())
        QSKIP("KESTRAVON_LAYOUT_OUT is not set");
    ProgramWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(w.dlg.get()));
    QFile file(out);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Text));
    auto write = [&](const QString& name, QWidget* widget, QPoint local) {
        const QPoint screen = widget->mapToGlobal(local);
        file.write(QString("%1 %2 %3\n").arg(name).arg(screen.x()).arg(screen.y()).toUtf8());
    };
    auto center = [&](const QString& name, QWidget* widget) { write(name, widget, widget->rect().center()); };
    auto mark = [&](const QString& name, QWidget* widget) {
        write(name, widget, QPoint(std::min(8, widget->width() / 2), widget->height() / 2));
    };
    const QTabBar* tabs = w.Tabs();
    for (int i = 0; i < tabs->count(); ++i)
        write(QString("tab%1").arg(i), w.Tabs(), tabs->tabRect(i).center());
    // Each page is measured while it is shown, as it is when the technician clicks into it.
    auto show = [&](Tab tab) {
        w.ShowTab(tab);
        QCoreApplication::processEvents();
    };
    show(Tab::Port);
    CPortPage& port = w.dlg->PortPage();
    mark("port_protocol_std", w.Find<QRadioButton>(&port, 1071));
    mark("port_protocol_modbus", w.Find<QRadioButton>(&port, 1072));
    center("port_parity", w.Find<QComboBox>(&port, 1005));
    center("port_open", w.Find<QPushButton>(&port, 1008));
    show(Tab::Std);
    CStdProtocolPage& std = w.dlg->StdPage();
    mark("std_read", w.Find<QRadioButton>(&std, 1025));
    for (int id : {1017, 1020, 1031, 1032})
        center(QString("std_%1").arg(id), w.Find<QLineEdit>(&std, id));
    center("std_send", std.SendButton());
    show(Tab::Modbus);
    CModbusPage& mb = w.dlg->ModbusPage();
    for (int id : {1018, 1021, 1049, 1061})
        center(QString("modbus_%1").arg(id), w.Find<QLineEdit>(&mb, id));
    center("modbus_send", w.Find<QPushButton>(&mb, 1008));
    const QRect frame = w.dlg->frameGeometry();
    file.write(QString("window %1 %2 %3 %4\n")
                   .arg(frame.x())
                   .arg(frame.y())
                   .arg(frame.width())
                   .arg(frame.height())
                   .toUtf8());
}

QTEST_MAIN(WineProgramTest)
#include "wine_program_test.moc"
