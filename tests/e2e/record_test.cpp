// The session record end to end: a session through the main window against the simulator, good and faulty
// responses and a pulled cable, set against the simulator's journal byte for byte and against the boxes
// the window showed; its values exported as CSV and read back; and the record replayed by the simulator,
// which must bring the window to the same verdicts.
#include "e2e_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <map>

namespace {

struct ProtocolRoad {
    const char* name;
    bool modbus;
    QStringList simArgs;
    Tab tab;
    int send;
    QString receiverCaption; // of the receiver's error boxes; the port's loss box has another
    // The fields of a read of four values from 0100, and what each fault of the mix makes the window say.
    std::vector<std::pair<int, QString>> readFields;
    std::map<QString, QString> verdictOfFault;
};

const ProtocolRoad kRoads[] = {
    {"std",
     false,
     {"--faults", "other-address,bad-check,code:08,delay:200"},
     Tab::Std,
     1013,
     "错误!",
     {{1017, "1"}, {1020, "1"}, {1031, "0100"}, {1032, "3"}},
     {{"none", "good"},
      {"bad-check", "good"},
      {"delay:200", "good"},
      {"other-address", "接收到的仪表地址错误"},
      {"code:08", "数据地址、数据项数目错误"}}},
    {"modbus",
     true,
     {"--protocol", "modbus", "--faults", "other-address,bad-check,exception:02,delay:200"},
     Tab::Modbus,
     1008,
     "错误提示",
     {{1018, "1"}, {1021, "03"}, {1049, "0100"}, {1061, "4"}},
     {{"none", "good"},
      {"bad-check", "good"},
      {"delay:200", "good"},
      {"other-address", "接收到的仪表地址错误"},
      {"exception:02", "地址错误,，错误代码:02"}}},
};

constexpr int kRequests = 10;

QList<QJsonObject> JsonLines(const QString& path) {
    QList<QJsonObject> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        lines << (document.isObject() ? document.object() : QJsonObject{{"unreadable", QString(line)}});
    }
    return lines;
}

// A register as the window shows it.
QString Shown(int value) {
    if (value == 0x7FFF)
        return "HHHH";
    if (value == 0x8000)
        return "LLLL";
    return QString::number(value > 0x8000 ? value - 65536 : value);
}

QStringList Strings(const QJsonValue& value) {
    QStringList texts;
    for (const QJsonValue& item : value.toArray())
        texts << item.toString();
    return texts;
}

// RFC 4180, as a spreadsheet reads it: quoted fields may hold commas, quotes and line ends.
QList<QStringList> ParseCsv(const QString& text) {
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row << field;
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            row << field;
            rows << row;
            row.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    return rows;
}

struct Session {
    QString recordPath;
    QList<QJsonObject> record;
    QStringList verdicts; // of the responses, in order
    QStringList boxes;    // the receiver's boxes that the window showed
    QString csv;          // the values exported
    QList<QJsonObject> journal;
};

} // namespace

class RecordTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void SessionRecordMatchesControllerAndReplayGivesSameVerdicts_data();
    void SessionRecordMatchesControllerAndReplayGivesSameVerdicts();

private:
    // Reads from 0100 until `requests` were answered, then pulls the cable (stops the simulator) when
    // `pullCable`. The record file is read once the window is gone.
    static void RunSession(const ProtocolRoad& road, const QStringList& simArgs, const QString& journalPath,
                           bool pullCable, Session& session);

    QTemporaryDir m_dataHome;
};

void RecordTest::initTestCase() {
    PointAllPortsNowhere();
    // The records go to a folder of this test, never to the user's.
    qputenv("XDG_DATA_HOME", m_dataHome.path().toLocal8Bit());
}

void RecordTest::RunSession(const ProtocolRoad& road, const QStringList& simArgs, const QString& journalPath,
                            bool pullCable, Session& session) {
    QString& recordPath = session.recordPath;
    {
        Road r(simArgs + QStringList{"--journal", journalPath});
        QVERIFY2(r.OpenCom1(road.modbus), qPrintable(r.sim.Log()));
        r.ShowTab(road.tab);
        QWidget* page = road.modbus ? static_cast<QWidget*>(&r.w.dlg->ModbusPage()) : &r.w.dlg->StdPage();
        if (!road.modbus)
            Click(r.w.Find<QRadioButton>(page, 1025));
        for (const auto& [id, text] : road.readFields)
            Type(r.w.Find<QLineEdit>(page, id), text);
        for (int n = 1; n <= kRequests; ++n) {
            Click(r.w.Find<QPushButton>(page, road.send));
            QTRY_COMPARE_WITH_TIMEOUT(r.w.state.m_nReceiveCount, n, kDeadlineMs);
        }
        if (pullCable) {
            r.sim.Stop();
            QTRY_VERIFY_WITH_TIMEOUT(!r.w.state.m_bPortOpen, kDeadlineMs);
        } else {
            r.ShowTab(Tab::Port);
            Click(r.w.Find<QPushButton>(&r.w.dlg->PortPage(), 1008));
            QVERIFY(!r.w.state.m_bPortOpen);
        }
        for (const ShownBox& box : r.w.boxes.shown)
            if (box.owner == MessageOwner::None && box.caption == road.receiverCaption)
                session.boxes << box.text;

        // The record window shows the file and exports the values.
        Click(r.w.dlg->findChild<QPushButton*>("buttonRecord"));
        CRecordWindow* window = r.w.dlg->RecordWindow();
        QVERIFY(window != nullptr && window->isVisible() && window->isWindow());
        // Beside the main window, which stays usable.
        QVERIFY(!window->isModal() && QApplication::activeModalWidget() == nullptr);
        recordPath = r.w.dlg->Recorder().FilePath();
        QCOMPARE(window->findChild<QLabel*>("recordFilePath")->text(), recordPath);
        const QString csvPath = QFileInfo(journalPath).dir().filePath(QString(road.name) + ".csv");
        QVERIFY(window->ExportCsv(csvPath));
        QFile csv(csvPath);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        session.csv = QString::fromUtf8(csv.readAll());
    }
    QVERIFY(recordPath.startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
    session.record = JsonLines(recordPath);
    session.journal = JsonLines(journalPath);
    for (const QJsonObject& line : session.record)
        if (line.contains("verdict"))
            session.verdicts << line["verdict"].toString();
}

void RecordTest::SessionRecordMatchesControllerAndReplayGivesSameVerdicts_data() {
    QTest::addColumn<int>("road"); // in kRoads
    QTest::newRow("std") << 0;
    QTest::newRow("modbus") << 1;
}

void RecordTest::SessionRecordMatchesControllerAndReplayGivesSameVerdicts() {
    QFETCH(int, road);
    const ProtocolRoad& p = kRoads[road];
    QTemporaryDir dir;
    Session field;
    RunSession(p, p.simArgs + QStringList{"--fault-rate", "60", "--seed", "7"}, dir.filePath("journal.jsonl"),
               true, field);
    if (QTest::currentTestFailed())
        return;

    // Opened, then each request and its response, then the loss.
    const QList<QJsonObject>& record = field.record;
    QCOMPARE(field.journal.size(), kRequests);
    QCOMPARE(record.size(), 2 + 2 * kRequests);
    QCOMPARE(record.first()["dir"].toString(), QString("opened"));
    QVERIFY2(record.first()["text"].toString().startsWith("COM1 9600,"),
             qPrintable(record.first()["text"].toString()));
    QCOMPARE(record.last()["dir"].toString(), QString("lost"));
    const QString protocol = p.modbus ? "modbus-rtu" : "standard";
    QSet<QString> faults;
    for (int i = 0; i < kRequests; ++i) {
        const QJsonObject& sent = record[1 + 2 * i];
        const QJsonObject& received = record[2 + 2 * i];
        const QJsonObject& controller = field.journal[i];
        const QByteArray where = "exchange " + QByteArray::number(i + 1);
        QCOMPARE(sent["dir"].toString(), QString("sent"));
        QCOMPARE(received["dir"].toString(), QString("received"));
        QCOMPARE(sent["protocol"].toString(), protocol);
        QVERIFY2(sent["bytes"].toString() == controller["rx"].toString(), where);
        QVERIFY2(received["bytes"].toString() == controller["tx"].toString(), where);
        const QString fault = controller["fault"].toString();
        faults << fault;
        QVERIFY2(received["verdict"].toString() == p.verdictOfFault.at(fault), where + " " + fault.toUtf8());
        QStringList values;
        if (received["verdict"].toString() == "good")
            for (const QJsonValue& value : controller["values"].toArray())
                values << Shown(value.toInt());
        QVERIFY2(Strings(received["values"]) == values, where);
        QVERIFY(received["t_ms"].toInteger() >= sent["t_ms"].toInteger());
        QVERIFY(QDateTime::fromString(received["utc"].toString(), Qt::ISODateWithMs).isValid());
    }
    // The seed draws each kind of response at least once.
    QCOMPARE(faults.size(), static_cast<qsizetype>(p.verdictOfFault.size()));
    QStringList boxVerdicts = field.verdicts;
    boxVerdicts.removeAll("good");
    QCOMPARE(boxVerdicts, field.boxes);

    // The CSV: the header names the line, then one row a good response, with its values.
    const QList<QStringList> csv = ParseCsv(field.csv);
    QCOMPARE(csv.size(), 3 + static_cast<int>(field.verdicts.count("good")));
    QCOMPARE(csv[0][0], QString("tool"));
    QVERIFY(csv[0][1].startsWith("kestravon_tester"));
    QCOMPARE(csv[1], (QStringList{"line settings", record.first()["text"].toString()}));
    QCOMPARE(csv[2].size(), 13);
    int row = 3;
    for (const QJsonObject& line : record) {
        if (line["verdict"].toString() != "good")
            continue;
        QStringList expected = {line["utc"].toString(), protocol, "1"};
        expected << Strings(line["values"]);
        while (expected.size() < 13)
            expected << QString();
        QCOMPARE(csv[row++], expected);
    }

    // The record replayed: the same requests get the same verdicts, and the same boxes.
    Session desk;
    RunSession(p, {"--replay", field.recordPath}, dir.filePath("replay-journal.jsonl"), false, desk);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(desk.record.last()["dir"].toString(), QString("closed"));
    QCOMPARE(desk.verdicts, field.verdicts);
    QCOMPARE(desk.boxes, field.boxes);
}

QTEST_MAIN(RecordTest)
#include "record_test.moc"
