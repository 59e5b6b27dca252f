// One protocol's road end to end, for the tests that run both: what tells the standard and the Modbus RTU
// pages apart, a command as a technician types it, and the steps of a read, a write and a read back with
// what the controller gets and what the page shows.
#pragma once

#include "e2e_support.h"

#include <QCheckBox>

#include <string>
#include <vector>

// What tells the two protocols apart on their road.
struct ProtocolKind {
    const char* name;
    bool modbus;
    Tab tab;
    QStringList simArgs;
    QWidget& (*page)(CTesterDlg& dlg);
    int receiveDisplay, sendDisplay, period, cyclicBox, send;
    int dataAddress; // the data address field
    int crcField;    // the CRC-16 field; 0: none
    bool SharedState::*cyclic;
    std::string SharedState::*rxText;
    QString receiverCaption; // the caption of the receiver's error boxes
};

inline const ProtocolKind kStd = {
    .name = "std",
    .modbus = false,
    .tab = Tab::Std,
    .simArgs = {},
    .page = [](CTesterDlg& dlg) -> QWidget& { return dlg.StdPage(); },
    .receiveDisplay = 1012,
    .sendDisplay = 1086,
    .period = 1044,
    .cyclicBox = 1068,
    .send = 1013,
    .dataAddress = 1031,
    .crcField = 0,
    .cyclic = &SharedState::m_bStdCyclic,
    .rxText = &SharedState::m_strStdRxText,
    .receiverCaption = "错误!",
};
inline const ProtocolKind kModbus = {
    .name = "modbus",
    .modbus = true,
    .tab = Tab::Modbus,
    .simArgs = {"--protocol", "modbus"},
    .page = [](CTesterDlg& dlg) -> QWidget& { return dlg.ModbusPage(); },
    .receiveDisplay = 1017,
    .sendDisplay = 1089,
    .period = 1082,
    .cyclicBox = 1083,
    .send = 1008,
    .dataAddress = 1049,
    .crcField = 1063,
    .cyclic = &SharedState::m_bModbusCyclic,
    .rxText = &SharedState::m_strModbusRxText,
    .receiverCaption = "错误提示",
};
inline const ProtocolKind* const kKinds[] = {&kStd, &kModbus};

// A command to instrument 1 as a technician types it.
struct Command {
    QString function; // standard: "R" reads, "W" writes; Modbus RTU: the function code
    QString dataAddress;
    QString count;           // left alone when empty
    QString byteCount = {};  // Modbus RTU only; left alone when empty
    QStringList values = {}; // typed for a write
};
// A read of one value from data address 0100.
inline Command ReadOneValue(const ProtocolKind& kind) {
    return kind.modbus ? Command{"03", "0100", "1"} : Command{"R", "0100", "0"};
}

// The read of ReadOneValue as the controller gets it.
inline QString ReadOneValueRequest(const ProtocolKind& kind) {
    return kind.modbus ? "01 03 01 00 00 01 85 f6 " : "02 30 31 31 52 30 31 30 30 30 03 44 41 0d ";
}

// Ten data field texts: `shown` first, the rest empty.
inline QStringList Fields(QStringList shown) {
    while (shown.size() < 10)
        shown << QString();
    return shown;
}

// The CRC-16 field shows the CRC as a number, high byte first: the reverse of its order on the line.
inline QString CrcFieldOf(const QString& request) {
    const QStringList bytes = request.split(' ', Qt::SkipEmptyParts);
    return (bytes.at(bytes.size() - 1) + bytes.at(bytes.size() - 2)).toUpper();
}

struct Step {
    Command command;
    QString request;   // the bytes the controller gets, worked out apart from the tool; empty: not checked
    QStringList shown; // data fields 1 to 10 afterwards
};

struct KindRoad : Road {
    const ProtocolKind& kind;
    QWidget& page = kind.page(*w.dlg);

    KindRoad(const ProtocolKind& k, const QStringList& simArgs) : Road(k.simArgs + simArgs), kind(k) {}

    QLineEdit* Edit(int id) const { return w.Find<QLineEdit>(&page, id); }
    // Data field k, 1 to 10.
    QLineEdit* Data(int k) const {
        w.BringViewsUpToDate();
        if (kind.modbus)
            return Edit(k == 10 ? 1062 : 1051 + k);
        return Edit(1032 + k);
    }
    QPushButton* SendButton() const { return w.Find<QPushButton>(&page, kind.send); }
    QPlainTextEdit* ReceiveDisplay() const {
        w.BringViewsUpToDate();
        return w.Find<QPlainTextEdit>(&page, kind.receiveDisplay);
    }
    QString SendDisplay() const {
        w.BringViewsUpToDate();
        return w.Find<QPlainTextEdit>(&page, kind.sendDisplay)->toPlainText();
    }
    QStringList ReceiveLines() const {
        w.BringViewsUpToDate();
        return DisplayLines(&page, kind.receiveDisplay);
    }
    QStringList DataTexts() const {
        QStringList texts;
        for (int k = 1; k <= 10; ++k)
            texts << Data(k)->text();
        return texts;
    }
    bool IsCyclic() const { return w.state.*kind.cyclic; }

    bool Open() {
        if (!OpenCom1(kind.modbus))
            return false;
        ShowTab(kind.tab);
        return true;
    }
    // The standard page's read or write first; the Modbus RTU function code first, since it decides which
    // fields are open.
    void Compose(const Command& command) const {
        if (kind.modbus) {
            Type(Edit(1018), "1");
            Type(Edit(1021), command.function);
            Type(Edit(1049), command.dataAddress);
            if (!command.count.isEmpty())
                Type(Edit(1061), command.count);
            if (!command.byteCount.isEmpty())
                Type(Edit(1050), command.byteCount);
        } else {
            Click(w.Find<QRadioButton>(&page, command.function == "R" ? 1025 : 1026));
            Type(Edit(1017), "1");
            Type(Edit(1020), "1");
            Type(Edit(1031), command.dataAddress);
            Type(Edit(1032), command.count);
        }
        for (int i = 0; i < command.values.size(); ++i)
            Type(Data(i + 1), command.values[i]);
    }
    void Send() const { Click(SendButton()); }

    // Each step composed, sent and answered in turn on a port just opened: the simulator got the bytes the
    // send display shows (and the step's request, where it has one), the receive display shows what the
    // simulator answered, the counters count them, no box came and the data fields show the step's values.
    // A failed check leaves at once; the caller sees it in QTest::currentTestFailed().
    void RunSteps(const std::vector<Step>& steps) {
        int n = 0;
        for (const Step& step : steps) {
            ++n;
            const QByteArray where = "step " + QByteArray::number(n);
            Compose(step.command);
            Send();
            QTRY_COMPARE_WITH_TIMEOUT(sim.Frames("rx").size(), n, kDeadlineMs);
            const QString received = sim.Frames("rx").last();
            if (!step.request.isEmpty())
                QCOMPARE(received, step.request);
            QVERIFY2(received == SendDisplay().toLower(), where);
            if (kind.crcField != 0)
                QCOMPARE(Edit(kind.crcField)->text(), CrcFieldOf(received));
            QTRY_COMPARE_WITH_TIMEOUT(w.state.m_nReceiveCount, n, kDeadlineMs);
            QTRY_COMPARE_WITH_TIMEOUT(sim.Frames("tx").size(), n, kDeadlineMs);
            QCOMPARE(ReceiveLines(), sim.Frames("tx"));
            QCOMPARE(SendCounter(), QString("发送计数:%1").arg(n));
            QCOMPARE(ReceiveCounter(), QString("接收计数:%1").arg(n));
            QVERIFY2(w.boxes.shown.empty(), qPrintable(w.boxes.Texts().join(", ")));
            QCOMPARE(DataTexts(), Fields(step.shown));
        }
    }
};

// The simulator's registers 0101 to 0103 hold 7FFF, 8000 and FFFB; a write leaves its fields as typed.
inline std::vector<Step> StdSteps(const QString& firstRequest) {
    return {
        {{"R", "0100", "3"}, firstRequest, {"500", "HHHH", "LLLL", "-5"}},
        {{"W", "0005", "2", {}, {"-7", "1234", "9999"}}, {}, {"-7", "1234", "9999"}},
        {{"R", "0005", "2"}, {}, {"-7", "1234", "9999"}},
    };
}

// The read, write and read back of each kind with the page's framing as it opens (standard: STX, ADD);
// Modbus RTU reads and writes by each function, the write of -7 carrying the byte FF.
inline std::vector<Step> ReadWriteSteps(const ProtocolKind& kind) {
    if (!kind.modbus)
        return StdSteps("02 30 31 31 52 30 31 30 30 33 03 44 44 0d ");
    return {
        {{"03", "0100", "4"}, "01 03 01 00 00 04 45 f5 ", {"500", "HHHH", "LLLL", "-5"}},
        {{"06", "0005", "", "", {"-7"}}, "01 06 00 05 ff f9 18 79 ", {"-7"}},
        {{"10", "0006", "2", "4", {"1234", "9999"}},
         "01 10 00 06 00 02 04 04 d2 27 0f 89 78 ",
         {"1234", "9999"}},
        {{"03", "0005", "3"}, "01 03 00 05 00 03 15 ca ", {"-7", "1234", "9999"}},
    };
}
