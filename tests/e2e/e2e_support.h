// What the end-to-end tests share: the simulator as a child process, and the main window with COM1 opened
// on it through the port page, as a technician does it.
#pragma once

#include "../support/sim_process.h"
#include "ui_test_support.h"

#include <QPlainTextEdit>
#include <QTabBar>

#include <algorithm>

enum class Tab { Port = 0, Std = 1, Modbus = 2 };

// The shown main window with COM1 pointed at a simulator that runs with `simArgs`.
struct Road {
    CSimProcess sim;
    Window w;

    explicit Road(const QStringList& simArgs) : sim(simArgs) {
        if (!sim.Port().isEmpty())
            qputenv(PortVariable(1), sim.Port());
        w.dlg->show();
    }
    ~Road() { qputenv(PortVariable(1), kNoDevicePath); }

    void ShowTab(Tab tab) const {
        w.dlg->findChild<QTabBar*>("tabBar1000")->setCurrentIndex(static_cast<int>(tab));
    }

    // Chooses the protocol on the port page and opens COM1 with its button; true when it shows open.
    // For Modbus RTU the parity is set to none first, as the simulator's line is set up.
    bool OpenCom1(bool modbus) {
        if (sim.Port().isEmpty())
            return false;
        CPortPage& portPage = w.dlg->PortPage();
        ShowTab(Tab::Port);
        Click(w.Find<QRadioButton>(&portPage, modbus ? 1072 : 1071));
        if (modbus)
            ChooseFromList(w.Find<QComboBox>(&portPage, 1005), 0);
        Click(w.Find<QPushButton>(&portPage, 1008));
        return w.state.m_bPortOpen && w.boxes.shown.empty();
    }

    QString SendCounter() const {
        w.BringViewsUpToDate();
        return w.Main<QLabel>(1087)->text();
    }
    QString ReceiveCounter() const {
        w.BringViewsUpToDate();
        return w.Main<QLabel>(1088)->text();
    }
    QStringList DisplayLines(QWidget* page, int id) const {
        return w.Find<QPlainTextEdit>(page, id)->toPlainText().split('\n', Qt::SkipEmptyParts);
    }

    // After one request whose response carried a fault: the simulator's response, but for its last `pending`
    // bytes (all of it when negative), is one display line and one count; those bytes still wait in
    // `pendingText`; the first data field shows `value`; and `box`, if any, was shown once without owner with
    // the receiver's `caption`. Called last in a test: a failed check leaves it at once.
    void CheckFaultOutcome(const std::string& pendingText, int pending, QPlainTextEdit* receiveDisplay,
                           QLineEdit* firstData, const QString& value, const QString& box,
                           const QString& caption) {
        QTRY_COMPARE_WITH_TIMEOUT(sim.Frames("tx").size(), 1, kDeadlineMs);
        const QString sent = sim.Frames("tx").first();
        const qsizetype pendingChars = pending < 0 ? sent.size() : 3 * pending;
        const QString line = sent.left(sent.size() - pendingChars);
        const QString waiting = sent.right(pendingChars);
        const int answered = line.isEmpty() ? 0 : 1;
        QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(pendingText) == waiting &&
                                     w.state.m_nReceiveCount == answered,
                                 kDeadlineMs);

        w.BringViewsUpToDate();
        QCOMPARE(receiveDisplay->toPlainText().split('\n', Qt::SkipEmptyParts),
                 line.isEmpty() ? QStringList{} : QStringList{line});
        QCOMPARE(ReceiveCounter(), QString("接收计数:%1").arg(answered));
        QCOMPARE(SendCounter(), QString("发送计数:1"));
        QCOMPARE(firstData->text(), value);
        if (box.isEmpty()) {
            QCOMPARE(w.boxes.Texts(), QStringList{});
        } else {
            QCOMPARE(w.boxes.Texts(), QStringList{box});
            QCOMPARE(w.boxes.shown[0].caption, caption);
            QCOMPARE(w.boxes.shown[0].icon, MessageIcon::Error);
            QCOMPARE(w.boxes.shown[0].owner, MessageOwner::None);
        }
    }
};
