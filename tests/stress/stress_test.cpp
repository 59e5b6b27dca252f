// The tool under stress and device faults, on pseudo-terminals: a flood of random bytes while the port is
// opened, closed and re-configured and both pages send; a device that goes away in the middle of a
// response or of cyclic sending; responses that never end or carry thousands of extra bytes; a second copy
// of the tool on the same port. A watchdog fails a run that hangs instead of letting it hang.
#include "ui_test_support.h"

#include "../support/pty.h"
#include "../support/watchdog.h"
#include "core/frame_flow.h"
#include "ui/trend_window.h"

#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <thread>

namespace {

// How far resident memory may grow after the warm-up of the flood. Under AddressSanitizer the allocator's
// red zones, its quarantine of freed blocks and the fake stacks of returned frames count as well, and grow
// with the machine's pace rather than with anything the tool keeps: there the bound is three times as wide,
// and the plain build holds the real one.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kResidentGrowthBoundKb = 150 * 1024;
#else
constexpr long kResidentGrowthBoundKb = 50 * 1024;
#endif


using Bytes = std::vector<std::uint8_t>;

// Thousands of bytes, each shown by a page, take longer than one short exchange.
constexpr int kLongDeadlineMs = 60000;

// Runs the GUI thread's event loop as the program runs it, so that bytes handed over by the port's monitor
// thread are handled as fast as they come, not one per poll of the test.
void RunEventLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <class Predicate> bool RunUntil(Predicate done, int deadlineMs = kDeadlineMs) {
    QDeadlineTimer deadline(deadlineMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        RunEventLoopFor(1);
    }
    return true;
}

// Waits on the line while the event loop runs, until `deadlineMs` has passed.
line_io::Wait LoopRunningFor(int deadlineMs) {
    return [deadline = QDeadlineTimer(deadlineMs)] {
        RunEventLoopFor(1);
        return !deadline.hasExpired();
    };
}

// How long the flood lasts; the CTest run keeps it short, scripts/stress.sh runs two minutes.
int FloodSeconds() {
    const int seconds = qEnvironmentVariableIntValue("KESTRAVON_STRESS_SECONDS");
    return seconds > 0 ? seconds : 15;
}

long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

double CpuSecondsUsed() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The controller's end of a pseudo-terminal behind COM1, which the test can also unplug (closing the
// master end hangs up the tool's end) and flood. The slave end is kept open here as well, so that the
// terminal outlives the tool's opens and closes, and so that the test can see the tool's input queue.
class Line : public PtyPair {
public:
    Line() : PtyPair(Options{1, kNoDevicePath, true}) {}

    // Writes all of `bytes` while the GUI thread keeps reading them; false when they did not all fit
    // before the deadline.
    bool Write(const Bytes& bytes) const {
        return line_io::WriteAll(Master(), bytes.data(), bytes.size(), LoopRunningFor(kLongDeadlineMs));
    }

    // The bytes that reach the controller up to and including `last`, or what came before the deadline.
    Bytes ReadUntil(std::uint8_t last) const {
        Bytes bytes;
        line_io::ReadThrough(Master(), last, bytes, LoopRunningFor(kDeadlineMs));
        return bytes;
    }

    // Reads away what the tool sent while nobody listened, until it has sent nothing for `quietMs`; the
    // number of bytes.
    std::size_t DiscardSentUntilQuiet(int quietMs) const {
        std::size_t discarded = 0;
        QDeadlineTimer quiet(quietMs);
        while (!quiet.hasExpired()) {
            std::uint8_t sink[256];
            const ssize_t got = ::read(Master(), sink, sizeof sink);
            if (got > 0) {
                discarded += static_cast<std::size_t>(got);
                quiet.setRemainingTime(quietMs);
            } else {
                RunEventLoopFor(1);
            }
        }
        return discarded;
    }

    // Bytes that the controller sent and the tool has not read yet.
    int Unread() const { return UnreadBySlave(); }

    // Runs the event loop until the tool has read and handled every byte sent to it.
    bool WaitUntilAllHandled() const {
        if (!RunUntil([&] { return Unread() == 0; }, kLongDeadlineMs))
            return false;
        // The last byte read may still be on its way to the page.
        RunEventLoopFor(50);
        return true;
    }
};

// A thread that writes random bytes to the line as fast as the terminal takes them, and reads away what
// the tool sends, so that the tool's writes never wait for room.
class Flood {
public:
    explicit Flood(int master, unsigned seed)
        : m_thread([this, master, seed] {
              std::mt19937 random(seed);
              Bytes chunk(4096);
              std::uint8_t sink[4096];
              while (m_running) {
                  pollfd fd{master, POLLIN | POLLOUT, 0};
                  if (::poll(&fd, 1, 20) <= 0)
                      continue;
                  if (fd.revents & POLLIN) {
                      const ssize_t got = ::read(master, sink, sizeof sink);
                      if (got > 0)
                          m_nBytesRead += static_cast<std::uint64_t>(got);
                  }
                  if (fd.revents & POLLOUT) {
                      for (auto& byte : chunk)
                          byte = static_cast<std::uint8_t>(random());
                      const ssize_t put = ::write(master, chunk.data(), chunk.size());
                      if (put > 0)
                          m_nBytesWritten += static_cast<std::uint64_t>(put);
                  }
              }
          }) {}
    ~Flood() { Stop(); }
    void Stop() {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::uint64_t BytesWritten() const { return m_nBytesWritten; }
    std::uint64_t BytesRead() const { return m_nBytesRead; }

private:
    std::atomic<bool> m_running{true};
    std::atomic<std::uint64_t> m_nBytesWritten{0};
    std::atomic<std::uint64_t> m_nBytesRead{0};
    std::thread m_thread;
};

// The receivers keep at most this many characters of a display's earlier text when they append a line.
constexpr auto kDisplayKeptChars = static_cast<qsizetype>(kReceiveDisplayKeptChars);
// The longest line a single response can add: a standard read of ten values is 52 bytes, 3 characters
// each, then the line end.
constexpr qsizetype kLongestResponseLineChars = 52 * 3 + 2;
// The longest line any display can gain: the bytes of a response still pending are kept up to 8,192 (three
// characters each), and a flood with protocol switches and abandoned responses can pile that much up in
// front of the response that finally ends.
constexpr qsizetype kLongestPendingLineChars = 3 * 8192 + 2;

// The display's length as the receivers measure it, with Windows line ends.
qsizetype DisplayChars(const QPlainTextEdit* display) {
    const QString text = display->toPlainText();
    return text.size() + text.count('\n');
}

QString LastLine(const QPlainTextEdit* display) {
    QStringList lines = display->toPlainText().split('\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.isEmpty() ? QString() : lines.last();
}

QString AsDisplayText(const Bytes& bytes) {
    QString text;
    for (std::uint8_t byte : bytes)
        text += QString::asprintf("%02x ", byte);
    return text;
}

// One request of each protocol with its correct answer: a read of one value, 100, from instrument 1.
struct Exchange {
    Bytes request;
    Bytes response;
};
const Exchange kStdRead = {
    {0x02, 0x30, 0x31, 0x31, 0x52, 0x30, 0x31, 0x30, 0x30, 0x30, 0x03, 0x44, 0x41, 0x0D},
    {0x02, 0x30, 0x31, 0x31, 0x52, 0x30, 0x30, 0x2C, 0x30, 0x30, 0x36, 0x34, 0x03, 0x30, 0x30, 0x0D}};
const Exchange kModbusRead = {{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A},
                              {0x01, 0x03, 0x02, 0x00, 0x64, 0xB9, 0xAF}};

// The main window driven as the technician drives it.
struct Tool {
    Window w;

    CPortPage& PortPage() const { return w.dlg->PortPage(); }
    QPushButton* OpenClose() const { return w.Find<QPushButton>(&PortPage(), 1008); }
    QComboBox* Combo(int id) const { return w.Find<QComboBox>(&PortPage(), id); }
    QRadioButton* Protocol(bool modbus) const {
        return w.Find<QRadioButton>(&PortPage(), modbus ? 1072 : 1071);
    }
    QWidget* Page(bool modbus) const {
        return modbus ? static_cast<QWidget*>(&w.dlg->ModbusPage()) : &w.dlg->StdPage();
    }
    QPushButton* Send(bool modbus) const { return w.Find<QPushButton>(Page(modbus), modbus ? 1008 : 1013); }
    QCheckBox* Cyclic(bool modbus) const { return w.Find<QCheckBox>(Page(modbus), modbus ? 1083 : 1068); }
    QLineEdit* Period(bool modbus) const { return w.Find<QLineEdit>(Page(modbus), modbus ? 1082 : 1044); }
    QPlainTextEdit* ReceiveDisplay(bool modbus) const {
        w.BringViewsUpToDate();
        return w.Find<QPlainTextEdit>(Page(modbus), modbus ? 1017 : 1012);
    }
    // The field that shows the value read.
    QLineEdit* FirstValue(bool modbus) const {
        w.BringViewsUpToDate();
        return w.Find<QLineEdit>(Page(modbus), modbus ? 1052 : 1033);
    }
    bool Cycling(bool modbus) const { return modbus ? w.state.m_bModbusCyclic : w.state.m_bStdCyclic; }

    void ComposeRead(bool modbus) const {
        if (modbus) {
            w.Find<QLineEdit>(Page(true), 1018)->setText("1");
            w.Find<QLineEdit>(Page(true), 1021)->setText("03");
            w.Find<QLineEdit>(Page(true), 1049)->setText("0000");
            w.Find<QLineEdit>(Page(true), 1061)->setText("1");
        } else {
            w.Find<QLineEdit>(Page(false), 1017)->setText("1");
            w.Find<QLineEdit>(Page(false), 1020)->setText("1");
            w.Find<QLineEdit>(Page(false), 1031)->setText("0100");
            w.Find<QLineEdit>(Page(false), 1032)->setText("0");
            w.Find<QRadioButton>(Page(false), 1025)->click();
        }
    }
    void StartCyclic(bool modbus) const {
        Period(modbus)->setText("200");
        if (!Cyclic(modbus)->isChecked())
            Cyclic(modbus)->click();
        Send(modbus)->click();
    }
    void StopCyclic(bool modbus) const {
        if (Cyclic(modbus)->isChecked())
            Cyclic(modbus)->click();
    }

    int BoxesCaptioned(const QString& caption) const {
        return static_cast<int>(std::count_if(w.boxes.shown.begin(), w.boxes.shown.end(),
                                              [&](const ShownBox& box) { return box.caption == caption; }));
    }

    // Sends one read on the chosen page and answers it; empty when the value came back without a box,
    // else what went wrong, so that a failing run says where.
    QString ReadAnswerFault(const Line& line, bool modbus) {
        const Exchange& exchange = modbus ? kModbusRead : kStdRead;
        const std::size_t boxesBefore = w.boxes.shown.size();
        const int received = w.state.m_nReceiveCount;
        FirstValue(modbus)->clear();
        Send(modbus)->click();
        const Bytes request = line.ReadUntil(exchange.request.back());
        if (request != exchange.request)
            return "the controller read " + AsDisplayText(request) + "instead of the request";
        if (!line.Write(exchange.response))
            return "the response did not fit on the line";
        if (!RunUntil([&] { return w.state.m_nReceiveCount == received + 1; }))
            return QString::asprintf("%d responses counted instead of 1", w.state.m_nReceiveCount - received);
        if (w.boxes.shown.size() != boxesBefore)
            return "a box opened: " + w.boxes.shown.back().text;
        if (FirstValue(modbus)->text() != "100")
            return "the value shown is \"" + FirstValue(modbus)->text() + "\"";
        if (!LastLine(ReceiveDisplay(modbus)).endsWith(AsDisplayText(exchange.response)))
            return "the receive display ends in \"" + LastLine(ReceiveDisplay(modbus)) + "\"";
        return {};
    }
};

const QString kApplicationError = "Application Error";

} // namespace

class StressTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { PointAllPortsNowhere(); }
    void FloodDuringReconfigurationAndSendingNeitherHangsNorGrows();
    void LostDeviceIsReportedOnceWithoutSpinningAndPortOpensAgain_data();
    void LostDeviceIsReportedOnceWithoutSpinningAndPortOpensAgain();
    void ExtraBytesKeepDisplayBoundedAndNextRequestIsJudgedCleanly_data();
    void ExtraBytesKeepDisplayBoundedAndNextRequestIsJudgedCleanly();
    void EndlessResponseKeepsPendingTextAndDisplayBounded();
    void PendingTextOfResponseBeyondItsLayoutKeepsOnlyNewestBytes_data();
    void PendingTextOfResponseBeyondItsLayoutKeepsOnlyNewestBytes();
    void SecondCopyOnSamePortIsRefusedByTheLock();
};

void StressTest::FloodDuringReconfigurationAndSendingNeitherHangsNorGrows() {
    const int seconds = FloodSeconds();
    Watchdog watchdog("flood", seconds + 120);
    Line line;
    QVERIFY(line.IsOpen());
    Tool tool;
    tool.ComposeRead(false);
    tool.ComposeRead(true);
    QVERIFY(tool.w.OpenPortByButton());

    const unsigned seed = 20240611;
    std::mt19937 random(seed);
    std::map<QString, int> boxesByText;
    qsizetype longestDisplay = 0;
    int actions = 0;

    const long rssBefore = ResidentKilobytes();
    const double cpuBefore = CpuSecondsUsed();
    Flood flood(line.Master(), seed);
    QDeadlineTimer end(std::chrono::seconds{seconds});
    // Memory is measured from the end of a warm-up, in which the displays fill up to their bound. Under
    // AddressSanitizer the resident memory rises by some 100 MB within the first second and then stays
    // there: freed blocks wait in its quarantine (16 MB) instead of being reused, so the allocator takes
    // fresh memory for every size in use; without the quarantine the rise is 20 MB.
    QDeadlineTimer warmUp(std::chrono::seconds{std::min(3, seconds / 3)});
    long rssWarm = -1;
    while (!end.hasExpired()) {
        if (rssWarm < 0 && warmUp.hasExpired())
            rssWarm = ResidentKilobytes();
        // The page whose protocol is chosen sends most; the other one mostly meets a refusal.
        const bool modbusChosen = tool.Protocol(true)->isChecked();
        switch (random() % 16) {
        case 0:
        case 1:
            tool.OpenClose()->click();
            break;
        case 2:
            ChooseFromList(tool.Combo(1004), static_cast<int>(random() % 5));
            break;
        case 3:
            ChooseFromList(tool.Combo(1005), static_cast<int>(random() % 3));
            break;
        case 4:
            ChooseFromList(tool.Combo(1006), static_cast<int>(random() % 2));
            break;
        case 5:
            tool.Protocol(random() % 2 == 0)->click();
            break;
        case 6:
            tool.Send(!modbusChosen)->click();
            break;
        case 7: {
            const bool modbus = random() % 2 == 0;
            if (tool.Cycling(modbus))
                tool.Send(modbus)->click(); // stops it, the box stays checked
            else
                tool.StartCyclic(modbus);
            break;
        }
        default:
            tool.Send(modbusChosen)->click();
            break;
        }
        ++actions;
        RunEventLoopFor(1 + static_cast<int>(random() % 20));
        longestDisplay = std::max({longestDisplay, DisplayChars(tool.ReceiveDisplay(false)),
                                   DisplayChars(tool.ReceiveDisplay(true))});
        // Every wrong response opens a box; only their number is kept, or the record of them would grow.
        if (tool.w.boxes.shown.size() > 1000) {
            for (const ShownBox& box : tool.w.boxes.shown)
                ++boxesByText[box.text.left(40)];
            tool.w.boxes.shown.clear();
        }
    }
    for (const ShownBox& box : tool.w.boxes.shown)
        ++boxesByText[box.text.left(40)];
    tool.w.boxes.shown.clear();
    tool.StopCyclic(false);
    tool.StopCyclic(true);
    flood.Stop();
    const long rssAfter = ResidentKilobytes();
    const double cpuAfter = CpuSecondsUsed();

    int reports = 0;
    for (const auto& [text, count] : boxesByText) {
        qInfo("  box %6d x %s", count, qPrintable(QString(text).replace('\n', ' ')));
        if (text.startsWith("WARNING:"))
            reports += count;
    }
    const auto trendKb = static_cast<long>(tool.w.dlg->TrendWindow().Model().MemoryBytes() / 1024);
    qInfo("flood: %d s, %llu bytes sent to the tool, %llu bytes read from it, %d actions, %d responses, "
          "VmRSS %ld kB, after the warm-up %ld kB, at the end %ld kB (the trend's readings %ld kB), CPU %.1f s, "
          "longest receive display %lld characters",
          seconds, static_cast<unsigned long long>(flood.BytesWritten()),
          static_cast<unsigned long long>(flood.BytesRead()), actions, tool.w.state.m_nReceiveCount,
          rssBefore, rssWarm, rssAfter, trendKb, cpuAfter - cpuBefore, static_cast<long long>(longestDisplay));

    // The flood reached the receivers, and the tool's requests reached the line through it: a request
    // queued while input streams in is written before the monitor reads on.
    QVERIFY(tool.w.state.m_nReceiveCount > 100);
    QVERIFY(flood.BytesRead() > 0);
    // A pseudo-terminal never fails a call: any port report here is a fault of the tool.
    QCOMPARE(reports, 0);
    QVERIFY(rssWarm > 0 && rssAfter > 0);
    // The trend keeps every reading of the session by design (some 50 bytes each), and the flood's pace of
    // responses is set by how fast the tool takes them in: what it keeps is not counted against the bound.
    QVERIFY2(rssAfter - rssWarm - trendKb < kResidentGrowthBoundKb,
             "resident memory grew past its bound after the warm-up");
    QVERIFY(longestDisplay <= kDisplayKeptChars + kLongestPendingLineChars);

    // Afterwards the tool works as before.
    if (!tool.w.state.m_bPortOpen)
        tool.OpenClose()->click();
    QVERIFY(tool.w.state.m_bPortOpen);
    tool.Protocol(false)->click();
    QVERIFY(line.WaitUntilAllHandled());
    // A request of the last moments may have gone out after the flood stopped reading the line: the
    // controller reads it away before it listens for the next one.
    qInfo("after the flood: %zu bytes sent by the tool unread", line.DiscardSentUntilQuiet(300));
    QCOMPARE(tool.ReadAnswerFault(line, false), QString());
}

void StressTest::LostDeviceIsReportedOnceWithoutSpinningAndPortOpensAgain_data() {
    QTest::addColumn<bool>("modbus");
    QTest::addColumn<bool>("cyclic");
    QTest::newRow("standard, in a response") << false << false;
    QTest::newRow("standard, in cyclic sending") << false << true;
    QTest::newRow("modbus, in a response") << true << false;
    QTest::newRow("modbus, in cyclic sending") << true << true;
}

void StressTest::LostDeviceIsReportedOnceWithoutSpinningAndPortOpensAgain() {
    QFETCH(bool, modbus);
    QFETCH(bool, cyclic);
    Watchdog watchdog("device loss", 120);
    const Exchange& exchange = modbus ? kModbusRead : kStdRead;
    auto line = std::make_unique<Line>();
    QVERIFY(line->IsOpen());
    Tool tool;
    tool.Protocol(modbus)->click();
    tool.ComposeRead(modbus);
    QVERIFY(tool.w.OpenPortByButton());

    if (cyclic) {
        tool.StartCyclic(modbus);
        for (int answered = 1; answered <= 2; ++answered) {
            QCOMPARE(line->ReadUntil(exchange.request.back()), exchange.request);
            QVERIFY(line->Write(exchange.response));
            QVERIFY(RunUntil([&] { return tool.w.state.m_nReceiveCount == answered; }));
        }
    } else {
        tool.Send(modbus)->click();
    }
    QCOMPARE(line->ReadUntil(exchange.request.back()), exchange.request);
    // Half a response, then the device goes away.
    const Bytes half(exchange.response.begin(), exchange.response.begin() + exchange.response.size() / 2);
    QVERIFY(line->Write(half));
    QVERIFY(line->WaitUntilAllHandled());
    // While the loss is reported, the window already shows the port closed and nothing sending.
    QStringList shownDuringReport;
    tool.w.boxes.onShow = [&](const ShownBox& box) {
        if (box.caption == kApplicationError)
            shownDuringReport << tool.OpenClose()->text() << (tool.w.state.m_bPortOpen ? "open" : "closed")
                              << (tool.Cycling(false) || tool.Cycling(true) ? "cycling" : "idle");
    };
    line->Unplug();

    QVERIFY(RunUntil([&] { return tool.BoxesCaptioned(kApplicationError) > 0; }));
    QVERIFY(RunUntil([&] { return !tool.w.state.m_Port.HoldsDevice(); }));
    tool.w.boxes.onShow = nullptr;
    QCOMPARE(shownDuringReport, (QStringList{"打开串口", "closed", "idle"}));
    const int sent = tool.w.state.m_nSendCount;
    const double cpuBefore = CpuSecondsUsed();
    RunEventLoopFor(2000); // cyclic ticks would keep coming meanwhile
    const double cpu = CpuSecondsUsed() - cpuBefore;
    qInfo("CPU used in the 2 s after the loss: %.3f s", cpu);
    QVERIFY2(cpu < 0.5, "the tool keeps busy after losing its device");
    QCOMPARE(tool.BoxesCaptioned(kApplicationError), 1);
    QVERIFY(tool.w.boxes.shown.back().text.startsWith("WARNING:  ReadFile() Failed"));

    // The port is shown closed, as after "关闭串口", and announced so; nothing more is sent or counted.
    QVERIFY(!tool.w.state.m_bPortOpen);
    QCOMPARE(tool.OpenClose()->text(), QString("打开串口"));
    QCOMPARE(Announced(tool.OpenClose()), QString("打开串口"));
    QCOMPARE(tool.w.IconOf(tool.w.Find<QLabel>(&tool.PortPage(), 1021)), 139);
    QCOMPARE(tool.w.state.m_nSendCount, sent);
    QCOMPARE(tool.w.IconOf(tool.w.Main<QLabel>(1062)), 155);
    for (bool page : {false, true}) {
        QVERIFY(!tool.Cycling(page));
        QVERIFY(!tool.Cyclic(page)->isChecked());
        QVERIFY(!tool.Page(page)->findChild<QTimer*>("cyclicTimer")->isActive());
        QCOMPARE(Announced(tool.Send(page)), WithoutMnemonic(tool.Send(page)->text()));
    }
    QCOMPARE(tool.Send(modbus)->text(), QString(cyclic ? "发 送" : "发 送(&S)"));
    for (int counter : {1087, 1088})
        QCOMPARE(Announced(tool.w.Main<QLabel>(counter)), tool.w.Main<QLabel>(counter)->text());

    for (bool page : {false, true}) {
        tool.w.boxes.shown.clear();
        tool.Send(page)->click();
        QCOMPARE(tool.w.boxes.Texts(), QStringList{"串口没有打开"});
    }
    tool.w.boxes.shown.clear();

    // The device is back, on a new terminal: "打开串口" opens it again.
    line.reset(); // its end points COM1 nowhere
    line = std::make_unique<Line>();
    QVERIFY(line->IsOpen());
    QVERIFY(tool.w.OpenPortByButton());
    QCOMPARE(Announced(tool.OpenClose()), QString("关闭串口"));
    QCOMPARE(tool.ReadAnswerFault(*line, modbus), QString());
    QVERIFY(tool.w.boxes.shown.empty());
}

void StressTest::ExtraBytesKeepDisplayBoundedAndNextRequestIsJudgedCleanly_data() {
    QTest::addColumn<bool>("modbus");
    QTest::newRow("standard") << false;
    QTest::newRow("modbus") << true;
}

void StressTest::ExtraBytesKeepDisplayBoundedAndNextRequestIsJudgedCleanly() {
    QFETCH(bool, modbus);
    Watchdog watchdog("extra bytes", 120);
    const Exchange& exchange = modbus ? kModbusRead : kStdRead;
    Line line;
    QVERIFY(line.IsOpen());
    Tool tool;
    tool.Protocol(modbus)->click();
    tool.ComposeRead(modbus);
    QVERIFY(tool.w.OpenPortByButton());

    tool.Send(modbus)->click();
    QCOMPARE(line.ReadUntil(exchange.request.back()), exchange.request);
    Bytes answer = exchange.response;
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i)
        answer.push_back(static_cast<std::uint8_t>(random()));
    QVERIFY(line.Write(answer));
    QVERIFY(line.WaitUntilAllHandled());
    // The extra bytes were judged as responses of their own and shown.
    QVERIFY(tool.w.state.m_nReceiveCount > 1000);
    QVERIFY(DisplayChars(tool.ReceiveDisplay(modbus)) > kDisplayKeptChars);
    QVERIFY(DisplayChars(tool.ReceiveDisplay(modbus)) <= kDisplayKeptChars + kLongestResponseLineChars);

    tool.w.boxes.shown.clear();
    QCOMPARE(tool.ReadAnswerFault(line, modbus), QString());
}

void StressTest::EndlessResponseKeepsPendingTextAndDisplayBounded() {
    Watchdog watchdog("endless response", 120);
    Line line;
    QVERIFY(line.IsOpen());
    Tool tool;
    tool.ComposeRead(false);
    tool.ComposeRead(true);
    QVERIFY(tool.w.OpenPortByButton());

    // A standard response stops after its terminator, and the technician switches to Modbus RTU: the
    // receive position now lies beyond every Modbus layout, so nothing the device sends ends a response.
    tool.Send(false)->click();
    QCOMPARE(line.ReadUntil(kStdRead.request.back()), kStdRead.request);
    QVERIFY(line.Write(Bytes(kStdRead.response.begin(), kStdRead.response.begin() + 13)));
    QVERIFY(line.WaitUntilAllHandled());
    tool.Protocol(true)->click();
    const int received = tool.w.state.m_nReceiveCount;

    std::mt19937 random(11);
    std::size_t longestPending = 0;
    for (int chunk = 0; chunk < 40; ++chunk) {
        Bytes stream(1000);
        for (auto& byte : stream)
            byte = static_cast<std::uint8_t>(random());
        QVERIFY(line.Write(stream));
        longestPending = std::max(longestPending, tool.w.state.m_strModbusRxText.size());
    }
    QVERIFY(line.WaitUntilAllHandled());
    longestPending = std::max(longestPending, tool.w.state.m_strModbusRxText.size());
    qInfo("endless response: 40000 bytes, longest pending text %zu characters", longestPending);
    QCOMPARE(tool.w.state.m_nReceiveCount, received);
    QVERIFY(longestPending <= static_cast<std::size_t>(kDisplayKeptChars));

    // The next request resets the position; its response ends the line, which stays bounded.
    QCOMPARE(tool.ReadAnswerFault(line, true), QString());
    QVERIFY(DisplayChars(tool.ReceiveDisplay(true)) <= 2 * kDisplayKeptChars);
}

void StressTest::PendingTextOfResponseBeyondItsLayoutKeepsOnlyNewestBytes_data() {
    QTest::addColumn<bool>("modbus");
    QTest::addColumn<int>("position");
    QTest::newRow("standard") << false << 20;
    QTest::newRow("modbus") << true << 13;
}

void StressTest::PendingTextOfResponseBeyondItsLayoutKeepsOnlyNewestBytes() {
    QFETCH(bool, modbus);
    QFETCH(int, position);
    Tool tool;
    tool.Protocol(modbus)->click();
    tool.w.state.m_nRxIndex = position; // past the end byte: the receiver ignores what follows
    for (unsigned i = 0; i < 100000; ++i)
        tool.PortPage().OnPortRxChar(i & 0xFF, 1);
    const std::string& pending = modbus ? tool.w.state.m_strModbusRxText : tool.w.state.m_strStdRxText;
    QCOMPARE(tool.w.state.m_nRxIndex, position + 100000);
    QVERIFY(pending.size() <= static_cast<std::size_t>(kDisplayKeptChars));
    QCOMPARE(pending.size() % 3, std::size_t{0});
    QVERIFY(pending.ends_with("9d 9e 9f ")); // 99999 is 0x1869f
    QCOMPARE(tool.w.state.m_nReceiveCount, 0);
}

void StressTest::SecondCopyOnSamePortIsRefusedByTheLock() {
    Watchdog watchdog("second copy", 120);
    Line line;
    QVERIFY(line.IsOpen());
    Tool first;
    first.ComposeRead(false);
    QVERIFY(first.w.OpenPortByButton());

    Tool second;
    second.ComposeRead(false);
    QVERIFY(!second.w.OpenPortByButton());
    // Not "not found" alone: the device is there, and another program holds it.
    const QString device = QString::fromStdString(line.Name());
    const QStringList held = {
        "没有发现此串口\n" + device + ": Resource temporarily unavailable（设备已被其他程序锁定）",
        "没有发现此串口\n" + device + ": Device or resource busy（设备已被其他程序占用）"};
    QCOMPARE(second.w.boxes.shown.size(), std::size_t{1});
    QVERIFY2(held.contains(second.w.boxes.shown[0].text), qPrintable(second.w.boxes.shown[0].text));
    QCOMPARE(second.w.boxes.shown[0].caption, QString("错误!"));
    QVERIFY(!second.w.state.m_Port.HoldsDevice());

    // Which of the two guards refuses: the terminal's exclusive mode does not stop root, the lock does.
    const int other = ::open(line.Name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int openError = errno;
    if (other >= 0) {
        QVERIFY(::flock(other, LOCK_EX | LOCK_NB) != 0);
        QCOMPARE(errno, EWOULDBLOCK);
        ::close(other);
        qInfo("second copy: open() of the held terminal succeeds (euid %u), flock() refuses it",
              static_cast<unsigned>(::geteuid()));
    } else {
        QCOMPARE(openError, EBUSY);
        qInfo("second copy: the terminal's exclusive mode refuses open() (euid %u)",
              static_cast<unsigned>(::geteuid()));
    }

    // The first copy is unharmed, and once it lets go the second gets the port.
    QCOMPARE(first.ReadAnswerFault(line, false), QString());
    first.OpenClose()->click();
    QVERIFY(RunUntil([&] { return !first.w.state.m_Port.HoldsDevice(); }));
    second.w.boxes.shown.clear();
    QVERIFY(second.w.OpenPortByButton());
    QCOMPARE(second.ReadAnswerFault(line, false), QString());
}

QTEST_MAIN(StressTest)
#include "stress_test.moc"
