// The session recorder between the protocol code and the window, driven as the protocol code drives its
// interfaces, with the record folder in a temporary directory.
#include "ui/record_file.h"
#include "ui/paint_pacer.h"
#include "ui/session_recorder.h"

#include "../support/fakes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>

namespace {

struct Rig {
    QTemporaryDir dir;
    FakeStdPage stdPage;
    FakeModbusPage modbusPage;
    FakeByteSink port;
    FakeMessageBoxService boxes;
    FakeMainIndicators mainWindow;
    bool modbus = false;
    CSessionRecorder recorder;

    explicit Rig(const QString& folder = {})
        : recorder(
              stdPage, modbusPage, port, boxes, mainWindow, [this] { return modbus; },
              folder.isEmpty() ? dir.filePath("records") : folder) {}

    // A response as the port page delivers it: each byte handled by its receiver, which counts the
    // response at its last byte and may open a box there.
    void Receive(const std::vector<std::uint8_t>& bytes, const std::string& box = {}) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i + 1 == bytes.size()) {
                recorder.IndicatorTap().SetReceiveCounterText("接收计数:1");
                if (!box.empty())
                    recorder.BoxTap().ShowMessage(MessageOwner::None, box, "错误!", MessageIcon::Error,
                                                  MessageButtons::Ok);
            }
            recorder.OnRxCharHandled(bytes[i]);
        }
    }
    void Send(const std::vector<std::uint8_t>& bytes) {
        recorder.PortTap().WriteBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    QStringList FileLines() const {
        QFile file(recorder.FilePath());
        if (!file.open(QIODevice::ReadOnly))
            return {"(no file)"};
        return QString::fromUtf8(file.readAll()).split('\n');
    }
};

const std::vector<std::uint8_t> kRead = {0x02, 0x30, 0x31, 0x31, 0x52, 0x30, 0x31,
                                         0x30, 0x30, 0x31, 0x03, 0x44, 0x44, 0x0d};
const std::vector<std::uint8_t> kResponse = {0x02, 0x30, 0x31, 0x31, 0x52, 0x30, 0x30, 0x2c, 0x30, 0x31,
                                             0x46, 0x34, 0x30, 0x31, 0x46, 0x34, 0x03, 0x41, 0x0d};

QString Hex(const std::vector<std::uint8_t>& bytes) {
    return QString::fromStdString(HexBytesWithBlanks(bytes.data(), bytes.size()));
}

} // namespace

class SessionRecorderTest : public QObject {
    Q_OBJECT
private slots:
    void EveryExchangeIsALineOfTheFileAsItHappens();
    void BytesThatEndNoResponseAreKeptWithoutVerdict();
    void BusyLineIsWrittenOncePerFrameAndAPortChangeAtOnce();
    void OldestRecordsGoBeyondTheLimits();
    void RecordThatCannotBeWrittenIsToldOnceAndRecordingGoesOn();
    void RecordThatFillsUpIsToldOnceAndHoldsOnlyWholeLines();
    void RecordsThatCannotBeRemovedArePassedOver();
};

void SessionRecorderTest::EveryExchangeIsALineOfTheFileAsItHappens() {
    Rig rig;
    QSignalSpy recorded(&rig.recorder, &CSessionRecorder::Recorded);
    rig.recorder.OnPortOpened("COM1", "9600,E,7,1 standard");
    QVERIFY(rig.recorder.FilePath().startsWith(rig.dir.filePath("records/")));
    QVERIFY(rig.recorder.FilePath().endsWith("_COM1.jsonl"));

    rig.stdPage.data = {"500", "HHHH"};
    rig.Send(kRead);
    QCOMPARE(rig.port.writes, std::vector<std::vector<std::uint8_t>>{kRead});
    // What the file holds is there as soon as it is written, the response not yet.
    rig.recorder.WriteCollected();
    QCOMPARE(rig.FileLines().size(), 3);
    rig.Receive(kResponse);
    // Error box: the verdict is its text, the box still opens, and no values are taken.
    rig.Send(kRead);
    rig.Receive(kResponse, "接收到的仪表地址错误");
    QCOMPARE(rig.boxes.shown.size(), std::size_t{1});
    QCOMPARE(rig.boxes.shown[0].text, std::string("接收到的仪表地址错误"));
    // A box of a page (a field error) is not a verdict; a write's good response shows no values.
    rig.recorder.BoxTap().ShowMessage(MessageOwner::StdPage, "数据地址错误", "错误提示",
                                      MessageIcon::Information, MessageButtons::Ok);
    rig.stdPage.Select(StdRadio::Write);
    rig.Send(kRead);
    rig.Receive(kResponse);
    rig.recorder.OnLineSettings("19200,E,7,1 standard");
    rig.recorder.OnPortClosed();

    const auto& events = rig.recorder.RecentEvents();
    QCOMPARE(recorded.size(), static_cast<qsizetype>(events.size()));
    QStringList expected;
    for (const ExchangeEvent& event : events)
        expected << QString::fromStdString(ExchangeJsonLine(event));
    expected << QString();
    rig.recorder.WriteCollected();
    QCOMPARE(rig.FileLines(), expected);

    QStringList summary;
    for (const ExchangeEvent& event : events) {
        QStringList values;
        for (const std::string& value : event.values)
            values << QString::fromStdString(value);
        summary << QString("%1 %2 %3 %4 %5")
                       .arg(QString::fromStdString(std::string(ExchangeKindName(event.kind))),
                            QString::fromStdString(event.protocol), Hex(event.bytes),
                            QString::fromStdString(event.verdict.value_or("-")), values.join('|'));
    }
    const QString request = "sent standard " + Hex(kRead) + " - ";
    const QString response = "received standard " + Hex(kResponse);
    QCOMPARE(summary, (QStringList{
                          "opened   - ",
                          request,
                          response + " good 500|HHHH",
                          request,
                          response + " 接收到的仪表地址错误 ",
                          request,
                          response + " good ",
                          "settings   - ",
                          "closed   - ",
                      }));
    QCOMPARE(events[0].text, std::string("COM1 9600,E,7,1 standard"));
    QCOMPARE(events[7].text, std::string("19200,E,7,1 standard"));
    for (std::size_t i = 1; i < events.size(); ++i)
        QVERIFY(events[i].monotonicMs >= events[i - 1].monotonicMs);

    // Only the good read counts for the CSV.
    const std::string csv = rig.recorder.Csv("kestravon_tester 0.1");
    QVERIFY(QString::fromStdString(csv).endsWith(",standard,1,500,HHHH,,,,,,,,\r\n"));
    QCOMPARE(QString::fromStdString(csv).count("\r\n"), 4);
}

// The exchanges of a busy line reach the file together, a frame after the last write; a change of the
// port reaches it at once, with what was collected before it.
void SessionRecorderTest::BusyLineIsWrittenOncePerFrameAndAPortChangeAtOnce() {
    Rig rig;
    rig.recorder.OnPortOpened("COM1", "9600,E,7,1 standard");
    QCOMPARE(rig.FileLines().size(), 2);
    QElapsedTimer sinceOpened;
    sinceOpened.start();
    for (int i = 0; i < 3; ++i) {
        rig.Send(kRead);
        rig.Receive(kResponse);
    }
    if (sinceOpened.elapsed() >= CPaintPacer::kFrameMs)
        QSKIP("the machine stalled for a whole frame, after which the lines are due");
    QCOMPARE(rig.FileLines().size(), 2);
    QTRY_COMPARE(rig.FileLines().size(), 8);

    rig.Send(kRead);
    rig.recorder.OnPortClosed();
    const QStringList lines = rig.FileLines();
    QCOMPARE(lines.size(), 10);
    QVERIFY(lines[8].contains("\"closed\""));
    QCOMPARE(lines[9], QString());
}

void SessionRecorderTest::BytesThatEndNoResponseAreKeptWithoutVerdict() {
    Rig rig;
    rig.modbus = true;
    rig.recorder.OnPortOpened("COM2", "9600,N,8,1 modbus-rtu");
    rig.Send({0x01, 0x03, 0x01, 0x00, 0x00, 0x01, 0x85, 0xf6});
    rig.recorder.OnRxCharHandled(0x01);
    rig.recorder.OnRxCharHandled(0x03);
    // The next request ends the wait for them; so does a loss.
    rig.Send({0x01, 0x03, 0x01, 0x00, 0x00, 0x01, 0x85, 0xf6});
    rig.recorder.OnRxCharHandled(0xa5);
    rig.recorder.OnPortLost();
    const auto& events = rig.recorder.RecentEvents();
    QCOMPARE(events.size(), std::size_t{6});
    QCOMPARE(events[2].kind, ExchangeKind::Received);
    QCOMPARE(Hex(events[2].bytes), QString("01 03"));
    QVERIFY(!events[2].verdict);
    QCOMPARE(events[2].protocol, std::string(kRecordProtocolModbus));
    QCOMPARE(Hex(events[4].bytes), QString("a5"));
    QCOMPARE(events[5].kind, ExchangeKind::Lost);
    rig.recorder.WriteCollected();
    QCOMPARE(rig.FileLines().size(), 7);

    // A device that never stops sending: its bytes go to the record in lines of a bounded length.
    rig.recorder.OnPortOpened("COM2", "9600,N,8,1 modbus-rtu");
    for (int i = 0; i < 10000; ++i)
        rig.recorder.OnRxCharHandled(0xa5);
    QCOMPARE(events.size(), std::size_t{9});
    QCOMPARE(events[7].bytes.size(), std::size_t{4096});
    QCOMPARE(events[8].bytes.size(), std::size_t{4096});
    rig.recorder.OnPortClosed();
    QCOMPARE(events[9].bytes.size(), std::size_t{10000 - 2 * 4096});
}

void SessionRecorderTest::OldestRecordsGoBeyondTheLimits() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("records");
    QVERIFY(QDir().mkpath(folder));
    const auto make = [&](const QString& name, qint64 size = 10) {
        QFile file(QDir(folder).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size));
    };
    // 100 sessions, the oldest of them large; files of other names are no records and stay.
    for (int i = 0; i < CRecordFile::kMaxSessions; ++i)
        make(QString("20260101-0000%1-000_COM1.jsonl").arg(i, 2, 10, QChar('0')), i == 1 ? 150 << 20 : 10);
    make("notes.jsonl");
    make("20250101-000000-000_COM1.jsonl.bak");

    CRecordFile record(folder);
    QVERIFY(record.Start(1797439109123, "COM/1"));
    QCOMPARE(QFileInfo(record.Path()).fileName(), QString("20261216-163829-123_COM1.jsonl"));
    QStringList left = QDir(folder).entryList(QDir::Files, QDir::Name);
    QCOMPARE(left.size(), CRecordFile::kMaxSessions + 2);
    QVERIFY(!left.contains("20260101-000000-000_COM1.jsonl"));
    QVERIFY(left.contains("20260101-000001-000_COM1.jsonl"));
    QVERIFY(left.contains("notes.jsonl"));

    // Too many bytes, with room for more sessions: the oldest go until the rest fits.
    for (int i = 50; i < 60; ++i)
        QVERIFY(QFile::remove(QDir(folder).filePath(QString("20260101-0000%1-000_COM1.jsonl").arg(i))));
    make("20260101-000100-000_COM1.jsonl", 60 << 20);
    CRecordFile next(folder);
    QVERIFY(next.Start(1797439109123, "COM1"));
    QVERIFY(next.Path().endsWith("20261216-163829-123_COM1-2.jsonl"));
    left = QDir(folder).entryList(QDir::Files, QDir::Name);
    QVERIFY(!left.contains("20260101-000001-000_COM1.jsonl"));
    QVERIFY(left.contains("20260101-000002-000_COM1.jsonl"));
    QCOMPARE(left.size(), CRecordFile::kMaxSessions - 10 + 1 + 2);
}

void SessionRecorderTest::RecordThatCannotBeWrittenIsToldOnceAndRecordingGoesOn() {
    QTemporaryDir dir;
    // A file where the folder should be: no user can make the folder, whoever runs the test.
    QFile blocker(dir.filePath("records"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Rig rig(dir.filePath("records/inner"));
    QSignalSpy failed(&rig.recorder, &CSessionRecorder::WriteFailedOnce);
    rig.recorder.OnPortOpened("COM1", "9600,E,7,1 standard");
    rig.stdPage.data = {"7"};
    rig.Send(kRead);
    rig.Receive(kResponse);
    rig.recorder.OnPortClosed();
    rig.recorder.OnPortOpened("COM1", "9600,E,7,1 standard");
    QCOMPARE(failed.size(), 1);
    QVERIFY(rig.recorder.WriteFailed());
    QCOMPARE(rig.recorder.RecentEvents().size(), std::size_t{5});
    QVERIFY(QString::fromStdString(rig.recorder.Csv("t")).endsWith(",standard,1,7,,,,,,,,,\r\n"));
    QCOMPARE(rig.port.writes.size(), std::size_t{1});
}

// A full disk, as the process's file size limit: the write that does not fit fails with EFBIG.
void SessionRecorderTest::RecordThatFillsUpIsToldOnceAndHoldsOnlyWholeLines() {
    Rig rig;
    QSignalSpy failed(&rig.recorder, &CSessionRecorder::WriteFailedOnce);
    rig.recorder.OnPortOpened("COM1", "9600,E,7,1 standard");
    const qint64 opened = QFileInfo(rig.recorder.FilePath()).size();
    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old;
    limit.rlim_cur = static_cast<rlim_t>(opened + 150);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    for (int i = 0; i < 3; ++i) {
        rig.Send(kRead);
        rig.Receive(kResponse);
    }
    rig.recorder.WriteCollected();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(failed.size(), 1);
    // The window's status names the file and says that the disk is full, never "Unknown error".
    QCOMPARE(failed.at(0).at(0).toString(), rig.recorder.FilePath());
    QCOMPARE(failed.at(0).at(1).toString(), QString(CRecordFile::kDiskFullText));
    QCOMPARE(rig.recorder.RecentEvents().size(), std::size_t{7});
    // The file holds the lines that fitted, each whole, and nothing after the first that did not.
    const QStringList lines = rig.FileLines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[1], QString::fromStdString(ExchangeJsonLine(rig.recorder.RecentEvents()[1])));
    QCOMPARE(lines[2], QString());
}

// An old record that cannot be removed (here: a mount point, which not even root removes; on Windows a
// record held open by another program) is passed over, and the records after it go instead, so that the
// limits hold.
void SessionRecorderTest::RecordsThatCannotBeRemovedArePassedOver() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("records");
    QVERIFY(QDir().mkpath(folder));
    const auto name = [](int i) { return QString("20260101-000%1-000_COM1.jsonl").arg(i, 3, 10, QChar('0')); };
    for (int i = 0; i < CRecordFile::kMaxSessions + 2; ++i) {
        QFile file(QDir(folder).filePath(name(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QByteArray held = QFile::encodeName(QDir(folder).filePath(name(0)));
    QFile source(dir.filePath("source"));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.close();
    if (::mount(QFile::encodeName(source.fileName()).constData(), held.constData(), nullptr, MS_BIND, nullptr) !=
        0)
        QSKIP("a record that cannot be removed needs a bind mount, which this user may not make");

    CRecordFile record(folder);
    const bool started = record.Start(1797439109123, "COM1");
    const QStringList left = QDir(folder).entryList(QDir::Files, QDir::Name);
    ::umount2(held.constData(), MNT_DETACH);
    QVERIFY2(started, qPrintable(record.Error()));
    QVERIFY2(left.contains(name(0)), qPrintable(left.join(' ')));
    // The oldest that could go went: with the new record there are as many as the limit allows.
    QCOMPARE(left.size(), CRecordFile::kMaxSessions);
    QVERIFY(!left.contains(name(1)));
    QVERIFY(!left.contains(name(2)));
    QVERIFY(!left.contains(name(3)));
    QVERIFY(left.contains(name(4)));
}

QTEST_MAIN(SessionRecorderTest)
#include "session_recorder_test.moc"
