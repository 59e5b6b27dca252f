// The soak: long sessions of cyclic sending at the shortest period through the real main window, the real
// serial port and kestravon_sim on a pseudo-terminal, with faults put into the controller's responses at a
// chosen rate. A technician works through phases: both protocols, line settings from 2400 to 38400 baud,
// every parity, 7 and 8 data bits where the protocol allows them, reads and writes; answers each error
// box and starts cyclic sending again. At the end of every phase what the window counted, showed and
// reported is set against the simulator's journal, request by request (soak_compare.h); resident
// memory, open descriptors and threads are sampled and must stay flat once every phase has run once.
//
// KESTRAVON_SOAK_SECONDS (default 100) is the length of the run, KESTRAVON_SOAK_PHASE_SECONDS the
// length of one phase, KESTRAVON_SOAK_FAULT_PERCENT (default 10) the share of faulty responses,
// KESTRAVON_SOAK_LOG_DIR a folder for the simulator's journals and logs and for both sides of a phase that
// disagreed (a temporary folder otherwise), KESTRAVON_SOAK_SIM another simulator program.
#include "../support/sim_process.h"
#include "soak_compare.h"
#include "ui_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <deque>
#include <dirent.h>
#include <optional>

namespace {

// AddressSanitizer's quarantine holds freed memory on purpose, so resident memory says nothing under it.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kResidentMemoryIsJudged = false;
#else
constexpr bool kResidentMemoryIsJudged = true;
#endif

int EnvInt(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value >= 0 ? value : fallback;
}

// Runs the event loop for `ms`, as the program's own loop runs: it wakes for every posted event at once.
// (QTest::qWait sleeps 10 ms between its rounds, which would hold each received byte back that long.)
void Idle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

template <class Predicate> bool IdleUntil(Predicate done, int deadlineMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > deadlineMs)
            return false;
        Idle(5);
    }
    return true;
}

long long SteadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One phase of the technician's work: the line settings, then one request sent cyclically.
struct PhaseSettings {
    const char* name;
    bool modbus;
    int baud;   // entry of the baud rate list: 2400, 4800, 9600, 19200, 38400
    int parity; // NONE, ODD, EVEN
    bool eightBits;
    bool twoStopBits;
    int startRadio; // standard: STX 1023 or ATT 1024
    int checkRadio; // standard: ADD 1027, ADD2 1028, XOR 1029, NON 1030
    bool read;
    const char* function; // Modbus RTU
    const char* dataAddress;
    const char* count;
    const char* byteCount;
    QStringList values; // typed for a write
    int valueCount;     // values a read returns
};

const char* const kBauds[] = {"2400", "4800", "9600", "19200", "38400"};
const char kParities[] = {'N', 'O', 'E'};

// One cycle of phases; the standard ones form one session with the controller, the Modbus RTU ones
// another, and the cycle repeats until the run's time is up.
const std::vector<PhaseSettings>& Phases() {
    static const std::vector<PhaseSettings> phases = {
        {"std 9600 E 7 1, STX ADD, read 0100 x4",
         false,
         2,
         2,
         false,
         false,
         1023,
         1027,
         true,
         "",
         "0100",
         "3",
         "",
         {},
         4},
        {"std 2400 O 7 2, ATT XOR, read 0000 x10",
         false,
         0,
         1,
         false,
         true,
         1024,
         1029,
         true,
         "",
         "0000",
         "9",
         "",
         {},
         10},
        {"std 38400 N 8 1, STX ADD2, write 0005 x3",
         false,
         4,
         0,
         true,
         false,
         1023,
         1028,
         false,
         "",
         "0005",
         "2",
         "",
         {"-7", "1234", "9999"},
         0},
        {"std 19200 E 8 2, ATT NON, read 0005 x3",
         false,
         3,
         2,
         true,
         true,
         1024,
         1030,
         true,
         "",
         "0005",
         "2",
         "",
         {},
         3},
        {"modbus 19200 N 8 1, 03 read 0100 x4",
         true,
         3,
         0,
         true,
         false,
         0,
         0,
         true,
         "03",
         "0100",
         "4",
         "",
         {},
         4},
        {"modbus 4800 E 8 2, 06 write 0007",
         true,
         1,
         2,
         true,
         true,
         0,
         0,
         false,
         "06",
         "0007",
         "",
         "",
         {"-7"},
         0},
        {"modbus 38400 O 8 1, 10 write 0006 x2",
         true,
         4,
         1,
         true,
         false,
         0,
         0,
         false,
         "10",
         "0006",
         "2",
         "4",
         {"1234", "9999"},
         0},
        {"modbus 2400 N 8 2, 03 read 0000 x10",
         true,
         0,
         0,
         true,
         true,
         0,
         0,
         true,
         "03",
         "0000",
         "10",
         "",
         {},
         10},
    };
    return phases;
}

constexpr const char* kStdFaults = "bad-check,other-address,code:07,code:08,code:09,code:0A,code:0B,code:0C,"
                                   "code:01,truncate:4,extra:3,delay:250,delay:500";
constexpr const char* kModbusFaults = "bad-check,other-address,exception:01,exception:02,exception:03,"
                                      "exception:04,truncate:4,extra:3,delay:250,delay:500";

// Reads the journal as it grows.
class CJournalReader {
public:
    explicit CJournalReader(QString path) : m_path(std::move(path)) {}

    // Takes in the lines written since the last call.
    void Read() {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_offset))
            return;
        m_partial += file.readAll();
        m_offset = file.pos();
        qsizetype start = 0;
        for (qsizetype end = m_partial.indexOf('\n'); end >= 0; end = m_partial.indexOf('\n', start)) {
            Parse(m_partial.mid(start, end - start));
            start = end + 1;
        }
        m_partial.remove(0, start);
    }
    // The records with a seq above `after`.
    std::vector<SimRecord> After(long long after) const {
        std::vector<SimRecord> records;
        for (const SimRecord& r : m_records)
            if (r.seq > after)
                records.push_back(r);
        return records;
    }
    void Forget(long long upTo) {
        std::erase_if(m_records, [upTo](const SimRecord& r) { return r.seq <= upTo; });
    }

private:
    void Parse(const QByteArray& line) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (!o.contains("seq"))
            return;
        SimRecord r;
        r.seq = o["seq"].toInteger();
        r.rxMicros = o["rx_us"].toInteger();
        r.request = o["rx"].toString().toStdString();
        r.fault = o["fault"].toString().toStdString();
        if (o["tx"].isString()) {
            r.response = o["tx"].toString().toStdString();
            r.txMicros = o["tx_us"].toInteger();
        }
        for (const QJsonValue& value : o["values"].toArray())
            r.values.push_back(value.toInt());
        m_records.push_back(std::move(r));
    }

    QString m_path;
    qint64 m_offset = 0;
    QByteArray m_partial;
    std::vector<SimRecord> m_records;
};

struct Sample {
    int phase;
    bool phaseEnd;
    long rssKb;
    int fds;
    int threads;
};

Sample TakeSample(int phase, bool phaseEnd) {
    Sample s{phase, phaseEnd, 0, 0, 0};
    QFile status("/proc/self/status");
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                s.rssKb = line.mid(6).trimmed().split(' ').first().toLong();
            else if (line.startsWith("Threads:"))
                s.threads = line.mid(8).trimmed().toInt();
        }
    }
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++s.fds;
        ::closedir(dir);
        --s.fds; // the descriptor of the listing itself
    }
    return s;
}

class CSoak : public QObject {
public:
    CSoak() {
        m_w.boxes.onShow = [this](const ShownBox& box) { OnBox(box); };
        connect(&m_w.dlg->PortPage(), &CPortPage::RxCharHandled, this,
                [this](unsigned byte) { OnRxChar(byte); });
        for (QWidget* page :
             {static_cast<QWidget*>(&m_w.dlg->StdPage()), static_cast<QWidget*>(&m_w.dlg->ModbusPage())})
            if (auto* timer = page->findChild<QTimer*>("cyclicTimer"))
                timer->installEventFilter(this);
    }

    // The whole run; the mismatches found, the first first.
    void Run();

    std::vector<std::string> mismatches;

protected:
    // A tick of cyclic sending: when it builds a request, the time is noted before the build, so that it
    // precedes the write that the controller sees.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Timer)
            return false;
        const long long before = SteadyMicros();
        const int sends = m_w.state.m_nSendCount;
        watched->event(event);
        if (m_settings != nullptr && m_w.state.m_nSendCount != sends)
            m_program.builtMicros.push_back(before);
        return true;
    }

private:
    // Every byte the receiver took, with the request then current; after each one the window is looked at
    // for a response it has just completed. The last few hundred bytes are kept for the report of a phase
    // that disagreed.
    void OnRxChar(unsigned byte) {
        if (m_settings != nullptr) {
            char text[3];
            std::snprintf(text, sizeof text, "%02x", byte & 0xFFu);
            m_program.taken.push_back(text);
            m_program.takenUnder.push_back(m_w.state.m_nSendCount - m_nSendBase);
            const std::string& rx = RxText();
            m_trace.push_back(QString("%1 byte %2 idx %3 sends %4 last %5 count %6")
                                  .arg(SteadyMicros())
                                  .arg(text)
                                  .arg(m_w.state.m_nRxIndex)
                                  .arg(m_w.state.m_nSendCount)
                                  .arg(QString::fromStdString(rx.size() >= 3 ? rx.substr(rx.size() - 3) : rx))
                                  .arg(m_w.state.m_nReceiveCount));
            if (m_trace.size() > 400)
                m_trace.pop_front();
        }
        TakeCompletedResponse(m_program.taken.size());
    }

    struct BoxSeen {
        int count;
        QString text;
        QString caption;
    };

    const PhaseSettings& Settings() const { return *m_settings; }
    QWidget* Page() const {
        return Settings().modbus ? static_cast<QWidget*>(&m_w.dlg->ModbusPage()) : &m_w.dlg->StdPage();
    }
    template <class T> T* Control(QWidget* page, int id) const { return m_w.Find<T>(page, id); }
    QPlainTextEdit* ReceiveDisplay() const {
        return Control<QPlainTextEdit>(Page(), Settings().modbus ? 1017 : 1012);
    }
    QPlainTextEdit* SendDisplay() const {
        return Control<QPlainTextEdit>(Page(), Settings().modbus ? 1089 : 1086);
    }
    QCheckBox* CyclicBox() const { return Control<QCheckBox>(Page(), Settings().modbus ? 1083 : 1068); }
    QPushButton* SendButton() const { return Control<QPushButton>(Page(), Settings().modbus ? 1008 : 1013); }
    QLineEdit* DataField(int i) const {
        if (!Settings().modbus)
            return Control<QLineEdit>(Page(), 1033 + i);
        return Control<QLineEdit>(Page(), i == 9 ? 1062 : 1052 + i);
    }
    bool Cyclic() const { return Settings().modbus ? m_w.state.m_bModbusCyclic : m_w.state.m_bStdCyclic; }
    const std::string& RxText() const {
        return Settings().modbus ? m_w.state.m_strModbusRxText : m_w.state.m_strStdRxText;
    }

    void ShowTab(int index) const { m_w.dlg->findChild<QTabBar*>("tabBar1000")->setCurrentIndex(index); }
    static void Pause(int fromMs, int toMs) {
        Idle(static_cast<int>(QRandomGenerator::global()->bounded(fromMs, toMs)));
    }

    void Fail(const std::string& text) {
        if (mismatches.size() < 50)
            qWarning("soak mismatch: %s", text.c_str());
        mismatches.push_back(text);
    }

    void OnBox(const ShownBox& box) {
        m_boxes.push_back({m_w.state.m_nReceiveCount, box.text, box.caption});
        m_bBoxSinceStart = true;
        // The response the box is about is looked at now, before anything else happens while the box is
        // open; the byte that ended it is still in its handler, not yet recorded.
        TakeCompletedResponse(m_program.taken.size() + 1);
        // The technician reads the box; meanwhile the page's next tick finds the error and stops.
        if (m_settings != nullptr && Cyclic())
            IdleUntil([this] { return !Cyclic(); }, 2000);
        Pause(100, 300);
    }

    // `takenEnd`: the bytes taken in the phase, the one that completed the response included.
    void TakeCompletedResponse(std::size_t takenEnd) {
        if (m_settings == nullptr || m_w.state.m_nReceiveCount == m_nLastCount)
            return;
        m_nLastCount = m_w.state.m_nReceiveCount;
        m_w.BringViewsUpToDate();
        ShownResponse shown;
        shown.count = m_nLastCount;
        shown.takenEnd = takenEnd;
        const QStringList lines = ReceiveDisplay()->toPlainText().split('\n', Qt::SkipEmptyParts);
        shown.line = lines.isEmpty() ? std::string() : lines.last().toStdString();
        shown.displayCleared = lines.size() <= m_nDisplayLines;
        m_nDisplayLines = static_cast<int>(lines.size());
        for (int i = 0; i < 10; ++i)
            shown.fields.push_back(DataField(i)->text().toStdString());
        for (auto it = m_boxes.begin(); it != m_boxes.end();) {
            if (it->count == m_nLastCount) {
                shown.boxes.push_back(it->text.toStdString());
                shown.captions.push_back(it->caption.toStdString());
                it = m_boxes.erase(it);
            } else {
                ++it;
            }
        }
        m_program.responses.push_back(std::move(shown));
    }

    void StartSession(int session);
    void ChangeLineSettings();
    void Compose();
    bool StartCyclic();
    void RunPhase(int phase, int phaseMs);
    void Settle();
    void JudgePhase(int phase);
    void DumpPhase(int phase, const std::vector<SimRecord>& records) const;

    Window m_w;
    std::deque<QString> m_trace;
    const PhaseSettings* m_settings = nullptr;
    std::unique_ptr<CSimProcess> m_sim;
    std::unique_ptr<CJournalReader> m_journal;
    QTemporaryDir m_tempDir;
    QString m_logDir;
    int m_nPort = 1; // COM number the port page has chosen
    int m_nFaultPercent = 10;

    // The phase in progress, as the window showed it.
    PhaseProgram m_program;
    std::vector<BoxSeen> m_boxes;
    bool m_bBoxSinceStart = false;
    int m_nLastCount = 0;
    int m_nDisplayLines = 0;
    int m_nSendBase = 0;
    long long m_nLastSeq = 0;
    std::string m_carry;

    // Figures of the whole run.
    std::vector<Sample> m_samples;
    PhaseVerdict m_total;
    int m_nPhases = 0;
    int m_nBoxes = 0;
};

void CSoak::StartSession(int session) {
    CPortPage& portPage = m_w.dlg->PortPage();
    auto* openButton = Control<QPushButton>(&portPage, 1008);
    ShowTab(0);
    if (m_w.state.m_bPortOpen)
        Click(openButton);
    if (m_w.state.m_bPortOpen)
        Fail("the port did not close between sessions");
    m_sim.reset();
    PointAllPortsNowhere();

    // A fresh start on the page: both displays and any unfinished response emptied.
    ShowTab(Settings().modbus ? 2 : 1);
    Click(Control<QPushButton>(Page(), Settings().modbus ? 1079 : 1019));
    m_nDisplayLines = 0;
    m_carry.clear();

    const QString journal = QString("%1/session-%2.jsonl").arg(m_logDir).arg(session);
    // The simulator's log goes to a file, so that nothing piles up in this process. A long run may be given
    // a copy of the simulator (KESTRAVON_SOAK_SIM), so that rebuilding the tree meanwhile does not replace
    // it under the run.
    m_sim = std::make_unique<CSimProcess>(
        QStringList{"--protocol", Settings().modbus ? "modbus" : "std", "--baud", kBauds[Settings().baud],
                    "--parity", QString(kParities[Settings().parity]), "--data-bits",
                    Settings().eightBits ? "8" : "7", "--stop-bits", Settings().twoStopBits ? "2" : "1",
                    "--faults", Settings().modbus ? kModbusFaults : kStdFaults, "--fault-rate",
                    QString::number(m_nFaultPercent), "--seed", QString::number(session + 1), "--journal",
                    journal},
        QString("%1/session-%2.log").arg(m_logDir).arg(session),
        qEnvironmentVariable("KESTRAVON_SOAK_SIM", QStringLiteral(KESTRAVON_SIM_PATH)));
    m_journal = std::make_unique<CJournalReader>(journal);
    m_nLastSeq = 0;
    if (m_sim->Port().isEmpty()) {
        Fail("the simulator did not start");
        return;
    }

    ShowTab(0);
    auto* protocol = Control<QRadioButton>(&portPage, Settings().modbus ? 1072 : 1071);
    if (session % 2 == 0) {
        // Settings first on the closed port, then the button.
        qputenv(PortVariable(m_nPort), m_sim->Port());
        Click(protocol);
        ChooseFromList(Control<QComboBox>(&portPage, 1004), Settings().baud);
        ChooseFromList(Control<QComboBox>(&portPage, 1005), Settings().parity);
        ChooseFromList(Control<QComboBox>(&portPage, 1006), Settings().twoStopBits ? 1 : 0);
        Click(openButton);
        if (!Settings().modbus && Settings().eightBits)
            ChooseFromList(Control<QComboBox>(&portPage, 1007), 1);
    } else {
        // Another port number, which opens at once, then the settings on the open port.
        Click(protocol);
        m_nPort = m_nPort % 8 + 1;
        qputenv(PortVariable(m_nPort), m_sim->Port());
        ChooseFromList(Control<QComboBox>(&portPage, 1003), m_nPort - 1);
        ChangeLineSettings();
    }
    if (!m_w.state.m_bPortOpen)
        Fail("the port did not open for the session");
}

void CSoak::ChangeLineSettings() {
    CPortPage& portPage = m_w.dlg->PortPage();
    ShowTab(0);
    ChooseFromList(Control<QComboBox>(&portPage, 1004), Settings().baud);
    ChooseFromList(Control<QComboBox>(&portPage, 1005), Settings().parity);
    ChooseFromList(Control<QComboBox>(&portPage, 1006), Settings().twoStopBits ? 1 : 0);
    if (!Settings().modbus)
        ChooseFromList(Control<QComboBox>(&portPage, 1007), Settings().eightBits ? 1 : 0);
}

void CSoak::Compose() {
    QWidget* page = Page();
    ShowTab(Settings().modbus ? 2 : 1);
    if (Settings().modbus) {
        Type(Control<QLineEdit>(page, 1018), "1");
        Type(Control<QLineEdit>(page, 1021), Settings().function);
        Type(Control<QLineEdit>(page, 1049), Settings().dataAddress);
        if (*Settings().count)
            Type(Control<QLineEdit>(page, 1061), Settings().count);
        if (*Settings().byteCount)
            Type(Control<QLineEdit>(page, 1050), Settings().byteCount);
        for (int i = 0; i < Settings().values.size(); ++i)
            Type(DataField(i), Settings().values[i]);
        Type(Control<QLineEdit>(page, 1082), "200");
    } else {
        Click(Control<QRadioButton>(page, Settings().startRadio));
        Click(Control<QRadioButton>(page, Settings().checkRadio));
        Click(Control<QRadioButton>(page, Settings().read ? 1025 : 1026));
        Type(Control<QLineEdit>(page, 1017), "1");
        Type(Control<QLineEdit>(page, 1020), "1");
        Type(Control<QLineEdit>(page, 1031), Settings().dataAddress);
        Type(Control<QLineEdit>(page, 1032), Settings().count);
        for (int i = 0; i < Settings().values.size(); ++i)
            Type(DataField(i), Settings().values[i]);
        Type(Control<QLineEdit>(page, 1044), "200");
    }
}

// Checks the box if need be and clicks Send. A click that the window did not take leaves the box
// unchecked, and Send then sends one request at once: that request is noted like any other, and the
// technician tries once more.
bool CSoak::StartCyclic() {
    for (int attempt = 0; attempt < 2 && !Cyclic(); ++attempt) {
        if (attempt > 0)
            Pause(200, 400);
        if (!CyclicBox()->isChecked())
            Click(CyclicBox());
        const long long before = SteadyMicros();
        const int sends = m_w.state.m_nSendCount;
        Click(SendButton());
        if (m_w.state.m_nSendCount != sends)
            m_program.builtMicros.push_back(before);
        if (!Cyclic())
            qWarning("soak: cyclic sending did not start (check box %s, Send \"%s\", %s)",
                     CyclicBox()->isChecked() ? "checked" : "unchecked", qPrintable(SendButton()->text()),
                     SendButton()->isEnabled() ? "enabled" : "disabled");
    }
    m_bBoxSinceStart = false;
    return Cyclic();
}

void CSoak::RunPhase(int phase, int phaseMs) {
    m_program = PhaseProgram{};
    m_program.takenRecorded = true;
    m_program.pendingBefore = m_carry;
    m_program.errorCarriedIn = m_w.state.m_nRxError != 0;
    m_nSendBase = m_w.state.m_nSendCount;
    m_nLastCount = m_w.state.m_nReceiveCount;
    const int countBase = m_nLastCount;
    if (!StartCyclic())
        Fail("cyclic sending did not start in phase " + std::string(Settings().name));

    QElapsedTimer phaseTimer;
    phaseTimer.start();
    QElapsedTimer sampleTimer;
    sampleTimer.start();
    while (phaseTimer.elapsed() < phaseMs) {
        Idle(20);
        if (!Cyclic()) {
            m_program.stops.push_back({m_w.state.m_nSendCount - m_nSendBase, m_bBoxSinceStart});
            Pause(200, 600);
            if (!StartCyclic())
                Fail("cyclic sending did not start again in phase " + std::string(Settings().name));
        }
        if (sampleTimer.elapsed() >= 5000) {
            m_samples.push_back(TakeSample(phase, false));
            sampleTimer.restart();
        }
    }
    // The technician stops it either way: Send again, or the check box.
    if (Cyclic()) {
        Click(phase % 2 == 0 ? SendButton() : static_cast<QAbstractButton*>(CyclicBox()));
        if (Cyclic())
            Fail("cyclic sending did not stop in phase " + std::string(Settings().name));
    } else {
        m_program.stops.push_back({m_w.state.m_nSendCount - m_nSendBase, m_bBoxSinceStart});
    }
    Settle();

    m_program.sends = m_w.state.m_nSendCount - m_nSendBase;
    m_program.requestShown = SendDisplay()->toPlainText().toStdString();
    m_program.pendingAfter = RxText();
    m_carry = m_program.pendingAfter;
    if (m_w.state.m_nReceiveCount - countBase != static_cast<int>(m_program.responses.size()))
        Fail("the receive count grew by " + std::to_string(m_w.state.m_nReceiveCount - countBase) +
             " while " + std::to_string(m_program.responses.size()) + " responses were completed");
    for (const BoxSeen& box : m_boxes)
        m_program.strayBoxes.push_back(box.text.toStdString());
    m_boxes.clear();
    m_w.BringViewsUpToDate();
    if (m_w.Main<QLabel>(1087)->text() != QString("发送计数:%1").arg(m_w.state.m_nSendCount) ||
        m_w.Main<QLabel>(1088)->text() != QString("接收计数:%1").arg(m_w.state.m_nReceiveCount))
        Fail("the counters show " + m_w.Main<QLabel>(1087)->text().toStdString() + " and " +
             m_w.Main<QLabel>(1088)->text().toStdString() + ", the counts are " +
             std::to_string(m_w.state.m_nSendCount) + " and " + std::to_string(m_w.state.m_nReceiveCount));
}

// Waits until the controller has answered every request of the phase and the receiver has taken in
// every byte it sent (the longest delay is 500 ms); a byte still on its way would otherwise be cut off by
// the next phase's re-open.
void CSoak::Settle() {
    const int sends = m_w.state.m_nSendCount - m_nSendBase;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        Idle(50);
        m_journal->Read();
        const std::vector<SimRecord> records = m_journal->After(m_nLastSeq);
        std::size_t sent = 0;
        for (const SimRecord& r : records)
            if (r.response)
                sent += (r.response->size() + 1) / 3;
        if (static_cast<int>(records.size()) >= sends && m_program.taken.size() >= sent) {
            Idle(100);
            return;
        }
    }
}

void CSoak::JudgePhase(int phase) {
    std::vector<SimRecord> records = m_journal->After(m_nLastSeq);
    PhaseRequest request{Settings().modbus, Settings().read, Settings().valueCount};
    const PhaseVerdict v = ComparePhase(request, records, m_program);
    for (const std::string& text : v.mismatches)
        Fail(std::string(Settings().name) + ": " + text);
    if (!v.mismatches.empty())
        DumpPhase(phase, records);
    for (const SimRecord& r : records)
        m_nLastSeq = std::max(m_nLastSeq, r.seq);
    m_journal->Forget(m_nLastSeq);

    int boxes = 0;
    for (const ShownResponse& shown : m_program.responses)
        boxes += static_cast<int>(shown.boxes.size());
    m_nBoxes += boxes;
    m_total.exchanges += v.exchanges;
    m_total.faults += v.faults;
    for (const auto& [kind, count] : v.faultKinds)
        m_total.faultKinds[kind] += count;
    m_total.crossed += v.crossed;
    m_total.replacedWrites += v.replacedWrites;
    m_total.purges += v.purges;
    m_total.takenLate += v.takenLate;
    m_total.boxStops += v.boxStops;
    m_total.silentStops += v.silentStops;
    m_total.droppedCarries += v.droppedCarries;
    const Sample s = TakeSample(phase, true);
    m_samples.push_back(s);
    qInfo("phase %d (%s): %d requests, %d responses completed, %d faults, %d boxes, %d crossed (%d taken in "
          "late), "
          "%d replaced, %d purged, stops %d by box and %d silent, %zu mismatches; RSS %.1f MB, %d fds, %d "
          "threads",
          phase + 1, Settings().name, v.exchanges, static_cast<int>(m_program.responses.size()), v.faults,
          boxes, v.crossed, v.takenLate, v.replacedWrites, v.purges, v.boxStops, v.silentStops,
          v.mismatches.size(), s.rssKb / 1024.0, s.fds, s.threads);
}

// Both sides of a phase that disagreed, side by side in time, into the log folder.
void CSoak::DumpPhase(int phase, const std::vector<SimRecord>& records) const {
    QFile file(QString("%1/phase-%2-mismatch.txt").arg(m_logDir).arg(phase + 1));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    QTextStream out(&file);
    out << "phase " << phase + 1 << ": " << Settings().name
        << "\ncarried in: " << m_program.pendingBefore.c_str() << "\ncontroller:\n";
    for (const SimRecord& r : records)
        out << "  seq " << r.seq << " rx " << r.rxMicros << " tx " << r.txMicros << " " << r.fault.c_str()
            << ": " << r.response.value_or("(none)").c_str() << "\n";
    out << "tool (" << m_program.sends << " sent):\n";
    for (const ShownResponse& shown : m_program.responses) {
        out << "  " << shown.count << (shown.displayCleared ? " (display emptied before)" : "") << ": "
            << shown.line.c_str();
        for (const std::string& box : shown.boxes)
            out << " [box " << box.c_str() << "]";
        out << "\n";
    }
    for (const CyclicStop& stop : m_program.stops)
        out << "  stop after " << stop.sendsBefore << (stop.afterBox ? " with a box" : " without a box")
            << "\n";
    out << "still pending: " << m_program.pendingAfter.c_str() << "\n";
    for (const QString& line : m_trace)
        out << line << "\n";
}

void CSoak::Run() {
    const int totalSeconds = EnvInt("KESTRAVON_SOAK_SECONDS", 100);
    const int phaseSeconds = EnvInt("KESTRAVON_SOAK_PHASE_SECONDS", std::clamp(totalSeconds / 16, 5, 60));
    m_nFaultPercent = EnvInt("KESTRAVON_SOAK_FAULT_PERCENT", 10);
    m_logDir = qEnvironmentVariable("KESTRAVON_SOAK_LOG_DIR");
    if (m_logDir.isEmpty())
        m_logDir = m_tempDir.path();
    QDir().mkpath(m_logDir);
    PointAllPortsNowhere();
    m_w.dlg->show();
    m_samples.push_back(TakeSample(-1, true));

    const auto& phases = Phases();
    const int cycle = static_cast<int>(phases.size());
    QElapsedTimer run;
    run.start();
    int session = -1;
    for (int phase = 0; run.elapsed() < totalSeconds * 1000LL || phase < cycle; ++phase) {
        const PhaseSettings* previous = m_settings;
        m_settings = &phases[static_cast<std::size_t>(phase % cycle)];
        if (previous == nullptr || previous->modbus != m_settings->modbus)
            StartSession(++session);
        else
            ChangeLineSettings();
        if (!mismatches.empty() && phase == 0)
            return;
        Compose();
        RunPhase(phase, phaseSeconds * 1000);
        JudgePhase(phase);
        m_nPhases = phase + 1;
    }
    ShowTab(0);
    Click(Control<QPushButton>(&m_w.dlg->PortPage(), 1008));
    m_settings = nullptr;
    m_sim.reset();

    // Flat once every phase has run once: the end of the first cycle is the reference.
    const Sample* reference = nullptr;
    for (const Sample& s : m_samples)
        if (s.phaseEnd && s.phase == cycle - 1)
            reference = &s;
    long maxRss = 0;
    for (const Sample& s : m_samples)
        maxRss = std::max(maxRss, s.rssKb);
    const long rssToleranceKb = EnvInt("KESTRAVON_SOAK_RSS_TOLERANCE_MB", 8) * 1024L;
    if (reference != nullptr) {
        for (const Sample& s : m_samples) {
            if (s.phase <= reference->phase)
                continue;
            if (kResidentMemoryIsJudged && s.rssKb > reference->rssKb + rssToleranceKb) {
                Fail("resident memory " + std::to_string(s.rssKb) + " kB in phase " +
                     std::to_string(s.phase + 1) + ", " + std::to_string(reference->rssKb) +
                     " kB after the first cycle");
                break;
            }
            if (s.phaseEnd && (s.fds > reference->fds || s.threads > reference->threads)) {
                Fail("after phase " + std::to_string(s.phase + 1) + ": " + std::to_string(s.fds) +
                     " fds and " + std::to_string(s.threads) + " threads, after the first cycle " +
                     std::to_string(reference->fds) + " and " + std::to_string(reference->threads));
                break;
            }
        }
    }

    std::string kinds;
    for (const auto& [kind, count] : m_total.faultKinds)
        kinds += (kinds.empty() ? "" : ", ") + kind + " " + std::to_string(count);
    const Sample& first = m_samples.front();
    const Sample& last = m_samples.back();
    qInfo(
        "soak: %d phases in %lld s; %d exchanges, %d faulty responses (%s), %d boxes; %d responses crossed "
        "the "
        "next request (%d sent on time but taken in late); %d requests replaced by the next before the port "
        "wrote them; %d responses cut by the purge before a write; cyclic sending stopped %d times by a box "
        "and %d times by an error pending without one; "
        "%d unfinished responses dropped with the full display; mismatches: %zu",
        m_nPhases, run.elapsed() / 1000, m_total.exchanges, m_total.faults, kinds.c_str(), m_nBoxes,
        m_total.crossed, m_total.takenLate, m_total.replacedWrites, m_total.purges, m_total.boxStops,
        m_total.silentStops, m_total.droppedCarries, mismatches.size());
    qInfo("soak: RSS %.1f MB at start, %.1f MB after the first cycle, %.1f MB at the end, %.1f MB at most; "
          "fds %d / %d / %d, threads %d / %d / %d (start / after the first cycle / end)",
          first.rssKb / 1024.0, reference ? reference->rssKb / 1024.0 : 0.0, last.rssKb / 1024.0,
          maxRss / 1024.0, first.fds, reference ? reference->fds : 0, last.fds, first.threads,
          reference ? reference->threads : 0, last.threads);
}

} // namespace

class SoakTest : public QObject {
    Q_OBJECT
private slots:
    void CyclicSessionsAgreeWithController();
};

void SoakTest::CyclicSessionsAgreeWithController() {
    CSoak soak;
    soak.Run();
    QVERIFY2(soak.mismatches.empty(), soak.mismatches.empty() ? "" : soak.mismatches.front().c_str());
}

QTEST_MAIN(SoakTest)
#include "soak_test.moc"
