// The receive path, response latency, memory, cyclic timing and the Modbus RTU round trip, measured
// through the program's own windows on Qt's offscreen platform (or the one QT_QPA_PLATFORM names):
//
//   kestravon_bench_ui throughput   bytes per second from the pseudo-terminal to the receiver
//   kestravon_bench_ui linecpu      CPU of the tool while a 38400 baud line streams responses, and how
//                                   often the receive display is painted meanwhile
//   kestravon_bench_ui latency      last response byte written -> value in the data field, and -> the
//                                   field painted with it; RSS
//   kestravon_bench_ui cyclic       200 ms cyclic sending against the simulator, frames as it logs them
//   kestravon_bench_ui modbus       a register read through the tool, through libmodbus's client and
//                                   through mbpoll (where it is installed)
//   kestravon_bench_ui network      the same read through ser2net, by the tool over raw TCP and RFC 2217
//                                   and by a raw-socket client; the time from open to the first request
//   kestravon_bench_ui linepeer PROGRAM ARGUMENT...   another terminal program taking the stream of
//                                   linecpu on a pseudo-terminal ("{port}" among the arguments)
//
// Each prints "RESULT <key> <value>" lines for scripts/bench.sh.
#include "bench_support.h"

#include "../tests/support/controls.h"
#include "../tests/support/paint_counter.h"
#include "../tests/support/pty.h"
#include "../tests/support/ser2net_process.h"

#include "ui/app_state.h"
#include "ui/tester_dlg.h"
#include "ui/ui_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTabBar>
#include <QTimer>

#include <modbus.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <thread>

using namespace bench;

namespace {

constexpr int kDeadlineMs = 10000;
constexpr int kThroughputDeadlineMs = 180000;

// Answers every box at once and only counts them: a receiver's error box must not stall the measurement.
class CountingBoxes : public IMessageBoxService {
public:
    MessageResult ShowMessage(MessageOwner, std::string_view, std::string_view, MessageIcon,
                              MessageButtons buttons) override {
        ++count;
        if (onShow)
            onShow();
        return buttons == MessageButtons::YesNo ? MessageResult::Yes : MessageResult::Ok;
    }
    long count = 0;
    std::function<void()> onShow;
};

// The controller's end of a pseudo-terminal, behind COM1 unless `com` names another (0: none).
class Pty : public PtyPair {
public:
    explicit Pty(int com = 1) : PtyPair(Options{com, nullptr, true}) {}
    // Writes everything unless `stop` is set meanwhile.
    void Write(const std::uint8_t* bytes, std::size_t size, const std::atomic<bool>* stop = nullptr) const {
        std::size_t done = 0;
        while (done < size && (stop == nullptr || !*stop)) {
            pollfd fd{Master(), POLLOUT, 0};
            if (::poll(&fd, 1, 50) <= 0)
                continue;
            const ssize_t n = ::write(Master(), bytes + done, size - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                return;
        }
    }
    // Reads what the tool wrote up to `last`, keeping the GUI thread running meanwhile.
    bool ReadUntil(std::uint8_t last) const {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
        while (Clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            pollfd fd{Master(), POLLIN, 0};
            if (::poll(&fd, 1, 1) <= 0)
                continue;
            std::uint8_t buffer[64];
            const ssize_t n = ::read(Master(), buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i] == last)
                    return true;
        }
        return false;
    }
};

struct Tool {
    CountingBoxes boxes;
    AppState state;
    std::unique_ptr<CTesterDlg> dlg;

    Tool() {
        InstallFontSubstitutions();
        dlg = std::make_unique<CTesterDlg>(state, &boxes);
        // KESTRAVON_BENCH_HIDDEN=1 leaves the window undrawn, which tells the cost of painting apart.
        if (qEnvironmentVariableIntValue("KESTRAVON_BENCH_HIDDEN") == 0)
            dlg->show();
        QCoreApplication::processEvents();
    }
    template <class T> T* Find(QWidget* page, int id) const { return FindControl<T>(page, id); }
    // The standard page in front, as a technician watching its responses has it.
    void ShowStdPage() const { dlg->findChild<QTabBar*>()->setCurrentIndex(1); }
    bool Open(bool modbus) {
        if (modbus)
            Find<QRadioButton>(&dlg->PortPage(), 1072)->click();
        Find<QPushButton>(&dlg->PortPage(), 1008)->click();
        return state.m_bPortOpen;
    }
    // A read of one value at data address 0100 of instrument 1, as in the page tests.
    void ComposeStdRead() const {
        QWidget* page = &dlg->StdPage();
        Find<QLineEdit>(page, 1017)->setText("1");
        Find<QLineEdit>(page, 1020)->setText("1");
        Find<QLineEdit>(page, 1031)->setText("0100");
        Find<QLineEdit>(page, 1032)->setText("0");
        Find<QRadioButton>(page, 1025)->click();
    }
    // Function 03, one register from address 0000 of instrument 1.
    void ComposeModbusRead() const {
        QWidget* page = &dlg->ModbusPage();
        Find<QLineEdit>(page, 1018)->setText("1");
        Find<QLineEdit>(page, 1021)->setText("03");
        Find<QLineEdit>(page, 1049)->setText("0000");
        Find<QLineEdit>(page, 1061)->setText("1");
    }
};

// Runs the event loop until `done` holds, sleeping in it rather than spinning; a slow timer makes sure
// that the deadline is seen even when nothing else happens.
template <class Predicate> bool RunUntil(Predicate done, int deadlineMs = kDeadlineMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
    QTimer wake;
    wake.start(50);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A standard read response carrying `value` (four hexadecimal digits) for the request of ComposeStdRead.
std::vector<std::uint8_t> StdResponse(int value) {
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04X", value & 0xFFFF);
    return {0x02,
            0x30,
            0x31,
            0x31,
            0x52,
            0x30,
            0x30,
            0x2C,
            static_cast<std::uint8_t>(digits[0]),
            static_cast<std::uint8_t>(digits[1]),
            static_cast<std::uint8_t>(digits[2]),
            static_cast<std::uint8_t>(digits[3]),
            0x03,
            0x30,
            0x30,
            0x0D};
}

int Throughput() {
    Pty pty;
    Tool tool;
    if (!tool.Open(false))
        return 1;
    // No request is outstanding, so every response ends in an address error: the box service counts the
    // responses as they end, and the receive display is rewritten at each end as it is for any response.
    constexpr int kResponses = 4000;
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < kResponses; ++i) {
        const auto response = StdResponse(100 + i % 2);
        stream.insert(stream.end(), response.begin(), response.end());
    }
    Clock::time_point end{};
    tool.boxes.onShow = [&] {
        if (tool.boxes.count == kResponses)
            end = Clock::now();
    };
    std::atomic<bool> stop{false};
    const auto start = Clock::now();
    std::thread writer([&] { pty.Write(stream.data(), stream.size(), &stop); });
    const bool done = RunUntil([&] { return tool.boxes.count >= kResponses; }, kThroughputDeadlineMs);
    stop = true;
    writer.join();
    if (!done)
        return 1;
    const double seconds = Ms(end - start) / 1000.0;
    Result("rx_bytes_per_s", static_cast<double>(stream.size()) / seconds);
    Result("rx_bytes", static_cast<double>(stream.size()));
    return 0;
}

double CpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The wake-ups (context switches) of the GUI thread, and of the other threads but `skip` (the bench's own
// writer): the port's monitor thread, since `before`.
struct Wakeups {
    double gui = 0;
    double port = 0;
};
Wakeups WakeupsSince(const ProcessCost& before, const std::string& skip = {}) {
    const std::string gui = std::to_string(::getpid());
    ProcessCost guiNow, portNow;
    for (const auto& [tid, now] : ReadProcessCost(::getpid()))
        if (tid != skip)
            (tid == gui ? guiNow : portNow)[tid] = now;
    return {static_cast<double>(CostBetween(before, guiNow).switches),
            static_cast<double>(CostBetween(before, portNow).switches)};
}

// The fastest line the tool offers (38400 baud, 11-bit characters), and how long it streams responses for
// the CPU figures, the tool's and its peers'.
constexpr double kLineBytesPerSecond = 3490;
constexpr int kLineSeconds = 10;

// `response` written again and again at the line's pace from a thread of its own, from construction until
// Stop().
class PacedLine {
public:
    PacedLine(const Pty& pty, std::vector<std::uint8_t> response)
        : m_response(std::move(response)), m_writer([this, &pty] {
              const auto pace = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                  static_cast<double>(m_response.size()) / kLineBytesPerSecond));
              {
                  std::lock_guard guard(m_tidLock);
                  m_writerTid = std::to_string(::gettid());
              }
              auto next = Clock::now();
              while (!m_stop) {
                  pty.Write(m_response.data(), m_response.size(), &m_stop);
                  m_written += static_cast<long>(m_response.size());
                  next += pace;
                  std::this_thread::sleep_until(next);
              }
              m_writerCpu = CpuSeconds(RUSAGE_THREAD);
          }) {}
    ~PacedLine() { Stop(); }
    PacedLine(const PacedLine&) = delete;
    PacedLine& operator=(const PacedLine&) = delete;

    void Stop() {
        m_stop = true;
        if (m_writer.joinable())
            m_writer.join();
    }
    long Written() const { return m_written; }
    long Responses() const { return m_written / static_cast<long>(m_response.size()); }
    // The writing thread's own CPU time; known once stopped.
    double WriterCpu() const { return m_writerCpu; }
    // The writing thread's id, as /proc names it.
    std::string WriterTid() const {
        std::lock_guard guard(m_tidLock);
        return m_writerTid;
    }

private:
    std::vector<std::uint8_t> m_response;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_written{0};
    double m_writerCpu = 0;
    mutable std::mutex m_tidLock;
    std::string m_writerTid;
    std::thread m_writer;
};

// CPU seconds of all threads of a process from /proc, for another process than this one.
double ProcessCpuSeconds(pid_t pid) {
    return static_cast<double>(CostBetween({}, ReadProcessCost(pid)).ticks) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The X server that the windows are drawn on, when KESTRAVON_BENCH_X_PID names it: its CPU counts with
// theirs, since it does their drawing.
pid_t XServer() {
    return static_cast<pid_t>(qEnvironmentVariableIntValue("KESTRAVON_BENCH_X_PID"));
}

// Responses written at the line's pace for a fixed time; the process's CPU time less the writer's own is
// the tool's cost (and the X server's over the same seconds, when it draws on one).
int LineRateCpu() {
    Pty pty;
    Tool tool;
    if (!tool.Open(false))
        return 1;
    tool.ShowStdPage();
    PaintCounter displayPaints(tool.Find<QPlainTextEdit>(&tool.dlg->StdPage(), 1012)->viewport());
    QCoreApplication::processEvents();
    const auto response = StdResponse(100);
    const double xBefore = XServer() > 0 ? ProcessCpuSeconds(XServer()) : 0;
    const ProcessCost threadsBefore = ReadProcessCost(::getpid());
    const double guiCpuBefore = CpuSeconds(RUSAGE_THREAD);
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    PacedLine line(pty, response);
    RunUntil([&] { return Clock::now() - start > std::chrono::seconds(kLineSeconds); },
             kLineSeconds * 1000 + 5000);
    line.Stop();
    const double elapsed = Ms(Clock::now() - start) / 1000.0;
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore - line.WriterCpu();
    const double guiCpu = CpuSeconds(RUSAGE_THREAD) - guiCpuBefore;
    const Wakeups wakeups = WakeupsSince(threadsBefore, line.WriterTid());
    const double xCpu = XServer() > 0 ? ProcessCpuSeconds(XServer()) - xBefore : 0;
    const long paints = displayPaints.count;
    // Every response ends in a box (no request is outstanding): all were judged.
    if (tool.boxes.count < line.Responses() - 2)
        return 1;
    Result("line_cpu_percent", 100.0 * cpu / elapsed);
    if (XServer() > 0)
        Result("line_xserver_cpu_percent", 100.0 * xCpu / elapsed);
    Result("line_bytes_per_s", static_cast<double>(line.Written()) / elapsed);
    Result("line_responses_per_s", static_cast<double>(line.Responses()) / elapsed);
    Result("line_display_paints_per_s", static_cast<double>(paints) / elapsed);
    // Per response: the CPU of the GUI thread and of the port's thread, and how often each was woken.
    const double responses = static_cast<double>(line.Responses());
    Result("line_gui_us_per_response", 1e6 * guiCpu / responses);
    Result("line_port_us_per_response", 1e6 * (cpu - guiCpu) / responses);
    Result("line_gui_wakeups_per_response", wakeups.gui / responses);
    Result("line_port_wakeups_per_response", wakeups.port / responses);
    return 0;
}

// Another serial terminal program taking the stream of LineRateCpu on a pseudo-terminal of its own: the
// program of `command` (a full path, then its arguments, "{port}" standing for the terminal's name) is
// started with the peer shim preloaded (bench/peer_shim.c: a pseudo-terminal has no modem lines and no
// udev entry, which terminal programs ask for), is given time to open the line (it sets the line up: the
// terminal leaves canonical mode) and to show its window, then the stream runs for the same seconds as
// the tool's; its CPU over them, and the X server's. Whatever it left unread at the end must be less than
// a moment of the line, or it did not take the stream and the run fails.
int LinePeer(std::vector<std::string> command) {
    constexpr int kOpenSeconds = 20;
    constexpr int kSettleSeconds = 2;
    Pty pty(0);
    for (std::string& argument : command)
        if (argument == "{port}")
            argument = pty.Name();
    Child peer(command, {"LD_PRELOAD=" KESTRAVON_PEER_SHIM_PATH});
    const auto opened = [&] {
        termios line{};
        return ::tcgetattr(pty.Slave(), &line) == 0 && (line.c_lflag & ICANON) == 0;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(kOpenSeconds);
    while (!opened() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!opened()) {
        std::fprintf(stderr, "%s did not open %s\n", command[0].c_str(), pty.Name().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));

    const double peerBefore = ProcessCpuSeconds(peer.Pid());
    const double xBefore = XServer() > 0 ? ProcessCpuSeconds(XServer()) : 0;
    const auto start = Clock::now();
    PacedLine line(pty, StdResponse(100));
    std::this_thread::sleep_for(std::chrono::seconds(kLineSeconds));
    line.Stop();
    const double elapsed = Ms(Clock::now() - start) / 1000.0;
    const double peerCpu = ProcessCpuSeconds(peer.Pid()) - peerBefore;
    const double xCpu = XServer() > 0 ? ProcessCpuSeconds(XServer()) - xBefore : 0;
    const int unread = pty.UnreadBySlave();
    if (unread < 0 || unread > kLineBytesPerSecond / 10 ||
        line.Written() < kLineBytesPerSecond * kLineSeconds / 2) {
        std::fprintf(stderr, "%s did not take the stream: %ld bytes written, %d left unread\n",
                     command[0].c_str(), line.Written(), unread);
        return 1;
    }
    Result("line_cpu_percent", 100.0 * peerCpu / elapsed);
    if (XServer() > 0)
        Result("line_xserver_cpu_percent", 100.0 * xCpu / elapsed);
    Result("line_bytes_per_s", static_cast<double>(line.Written()) / elapsed);
    return 0;
}

int Latency() {
    Pty pty;
    Tool tool;
    tool.ComposeStdRead();
    tool.ShowStdPage();
    if (!tool.Open(false))
        return 1;
    QCoreApplication::processEvents();
    Result("rss_after_start_kb", static_cast<double>(StatusKb(::getpid(), "VmRSS")));

    auto* field = tool.Find<QLineEdit>(&tool.dlg->StdPage(), 1033);
    auto* send = tool.dlg->StdPage().SendButton();
    Clock::time_point shown{};
    bool changed = false;
    QObject::connect(field, &QLineEdit::textChanged, [&] {
        shown = Clock::now();
        changed = true;
    });
    // The first paint of the field after its value changed: the value on the screen. A window that is
    // never drawn has none.
    const bool drawn = qEnvironmentVariableIntValue("KESTRAVON_BENCH_HIDDEN") == 0;
    Clock::time_point painted{};
    PaintCounter fieldPaints(field);
    fieldPaints.onPaint = [&] {
        if (changed && painted == Clock::time_point{})
            painted = Clock::now();
    };

    constexpr int kMeasured = 1000;
    constexpr int kTotal = 10000;
    std::vector<double> first, last, onScreen;
    for (int i = 0; i < kTotal; ++i) {
        send->click();
        if (!pty.ReadUntil(0x0D))
            return 1;
        // The value alternates, so that every response changes the field.
        const auto response = StdResponse(100 + i % 2);
        // All but the last byte first, handed over as they would be at line speed; then the last one.
        pty.Write(response.data(), response.size() - 1);
        const std::size_t before = (response.size() - 1) * 3;
        if (!RunUntil([&] { return tool.state.m_strStdRxText.size() >= before; }))
            return 1;
        changed = false;
        painted = {};
        const auto written = Clock::now();
        pty.Write(&response.back(), 1);
        if (!RunUntil([&] { return changed; }))
            return 1;
        const double ms = Ms(shown - written);
        if (i < kMeasured)
            first.push_back(ms);
        else if (i >= kTotal - kMeasured)
            last.push_back(ms);
        // Waiting for the picture paces the run at the screen's frames: done for the first responses only.
        if (drawn && i < kMeasured) {
            if (!RunUntil([&] { return painted != Clock::time_point{}; }))
                return 1;
            onScreen.push_back(Ms(painted - written));
        }
    }
    if (tool.state.m_nReceiveCount != kTotal || tool.boxes.count != 0)
        return 1;
    Result("latency_p50_ms", Percentile(first, 0.5));
    Result("latency_p99_ms", Percentile(first, 0.99));
    Result("latency_last_p50_ms", Percentile(last, 0.5));
    Result("latency_last_p99_ms", Percentile(last, 0.99));
    if (drawn) {
        Result("latency_shown_p50_ms", Percentile(onScreen, 0.5));
        Result("latency_shown_p99_ms", Percentile(onScreen, 0.99));
    }
    Result("rss_after_10000_kb", static_cast<double>(StatusKb(::getpid(), "VmRSS")));
    return 0;
}

// The simulator on a new pseudo-terminal; its log goes to `logFd`, its journal to `journal` if named.
std::unique_ptr<Child> StartSimulator(const char* protocol, int logFd, std::string& port,
                                      const std::string& journal = {}) {
    std::vector<std::string> args{KESTRAVON_SIM_PATH, "--protocol", protocol, "--exit-after-seconds", "600"};
    if (!journal.empty())
        args.insert(args.end(), {"--journal", journal});
    auto sim = std::make_unique<Child>(args, std::vector<std::string>{}, logFd);
    port = sim->ReadValue("KESTRAVON_SIM_PORT");
    return port.empty() ? nullptr : std::move(sim);
}

int Cyclic() {
    constexpr int kPeriodMs = 200;
    constexpr int kIntervals = 100;
    int log[2];
    if (::pipe2(log, O_CLOEXEC) != 0)
        return 1;
    std::string port;
    auto sim = StartSimulator("std", log[1], port);
    ::close(log[1]);
    if (!sim)
        return 1;
    qputenv("KESTRAVON_COM1", port.c_str());

    // Each request the simulator logs ("rx: ...") is stamped as its line arrives.
    std::mutex lock;
    std::vector<Clock::time_point> frames;
    std::thread reader([&] {
        FILE* in = ::fdopen(log[0], "r");
        char line[512];
        while (std::fgets(line, sizeof line, in) != nullptr) {
            const auto now = Clock::now();
            if (std::strncmp(line, "rx:", 3) == 0) {
                std::lock_guard guard(lock);
                frames.push_back(now);
            }
        }
        std::fclose(in);
    });

    int status = 0;
    {
        Tool tool;
        tool.ComposeStdRead();
        if (!tool.Open(false)) {
            status = 1;
        } else {
            QWidget* page = &tool.dlg->StdPage();
            tool.Find<QLineEdit>(page, 1044)->setText(QString::number(kPeriodMs));
            tool.Find<QCheckBox>(page, 1068)->click();
            tool.dlg->StdPage().SendButton()->click();
            const auto deadline = Clock::now() + std::chrono::milliseconds(kPeriodMs * (kIntervals + 10));
            RunUntil(
                [&] {
                    std::lock_guard guard(lock);
                    return frames.size() > kIntervals || Clock::now() > deadline;
                },
                kPeriodMs * (kIntervals + 20));
            tool.dlg->StdPage().SendButton()->click(); // stops cyclic sending
            if (tool.boxes.count != 0) {
                std::fprintf(stderr, "%ld boxes shown\n", tool.boxes.count);
                status = 1;
            }
        }
    }
    sim->Stop();
    reader.join();
    if (status != 0 || frames.size() < kIntervals + 1) {
        std::fprintf(stderr, "%zu frames logged by the simulator\n", frames.size());
        return 1;
    }

    std::vector<double> deviations;
    double largest = 0;
    for (int i = 1; i <= kIntervals; ++i) {
        const double interval = Ms(frames[i] - frames[i - 1]);
        deviations.push_back(interval - kPeriodMs);
        largest = std::max(largest, std::abs(interval - kPeriodMs));
    }
    Result("cyclic_median_interval_ms", kPeriodMs + Percentile(deviations, 0.5));
    Result("cyclic_largest_deviation_ms", largest);
    Result("cyclic_drift_ms", Ms(frames[kIntervals] - frames[0]) - kIntervals * kPeriodMs);
    return 0;
}

// The request's arrival and the response's departure of each journal line, in order.
std::vector<std::pair<double, double>> JournalStamps(const std::string& path) {
    std::vector<std::pair<double, double>> stamps;
    FILE* in = std::fopen(path.c_str(), "r");
    if (in == nullptr)
        return stamps;
    char line[1024];
    const auto number = [](const char* text, const char* key) {
        const char* at = std::strstr(text, key);
        return at != nullptr ? std::strtod(at + std::strlen(key), nullptr) : 0.0;
    };
    while (std::fgets(line, sizeof line, in) != nullptr)
        stamps.emplace_back(number(line, "\"rx_us\":"), number(line, "\"tx_us\":"));
    std::fclose(in);
    return stamps;
}

// The start and the end of each round trip.
using Rounds = std::vector<std::pair<Clock::time_point, Clock::time_point>>;

// Where a round trip's time goes, as medians: from the start to the request received by the simulator
// (the way out: for the tool the GUI thread's hand-over to the port's thread and its write), the
// simulator's own answer, and from the response sent to its end taken in (the way back: for the tool the
// port's thread woken by the device, its read and the hand-over to the GUI thread).
void ResultLegs(const char* prefix, const Rounds& rounds, const std::string& journal) {
    const auto stamps = JournalStamps(journal);
    if (stamps.size() < rounds.size())
        return;
    std::vector<double> out, sim, back;
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        out.push_back((stamps[i].first - Micros(rounds[i].first)) / 1000.0);
        sim.push_back((stamps[i].second - stamps[i].first) / 1000.0);
        back.push_back((Micros(rounds[i].second) - stamps[i].second) / 1000.0);
    }
    const std::string key = std::string("modbus_") + prefix;
    Result((key + "_out_p50_ms").c_str(), Percentile(out, 0.5));
    Result((key + "_sim_p50_ms").c_str(), Percentile(sim, 0.5));
    Result((key + "_back_p50_ms").c_str(), Percentile(back, 0.5));
}

// The length of each round trip, in milliseconds.
std::vector<double> Durations(const Rounds& rounds) {
    std::vector<double> ms;
    for (const auto& [start, end] : rounds)
        ms.push_back(Ms(end - start));
    return ms;
}

// The whole tool on what COM1 names: Send on the Modbus RTU page `count` times, each until the response
// stands in the receive display; `opened` is the moment before the port was opened. False when it did not
// open, a response did not come or a box was shown.
bool ReadThroughTool(int count, Rounds& rounds, Clock::time_point& opened, Wakeups* wakeups = nullptr) {
    Tool tool;
    tool.ComposeModbusRead();
    tool.dlg->findChild<QTabBar*>()->setCurrentIndex(2);
    opened = Clock::now();
    if (!tool.Open(true))
        return false;
    const ProcessCost threadsBefore = ReadProcessCost(::getpid());
    auto* send = tool.Find<QPushButton>(&tool.dlg->ModbusPage(), 1008);
    for (int i = 0; i < count; ++i) {
        const int before = tool.state.m_nReceiveCount;
        const auto start = Clock::now();
        send->click();
        if (!RunUntil([&] { return tool.state.m_nReceiveCount > before; }))
            return false;
        rounds.emplace_back(start, Clock::now());
    }
    if (wakeups != nullptr) {
        *wakeups = WakeupsSince(threadsBefore);
        wakeups->gui /= count;
        wakeups->port /= count;
    }
    return tool.boxes.count == 0;
}

// The spans in which a program preloaded with the peer shim was awake between its sleeps, as its
// KESTRAVON_PEER_SLEEP_LOG has them; the time before its first sleep is left out.
Rounds AwakeSpans(const std::string& path) {
    Rounds spans;
    FILE* in = std::fopen(path.c_str(), "r");
    if (in == nullptr)
        return spans;
    double woke = 0, sleeps = 0;
    const auto at = [](double micros) {
        return Clock::time_point(
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(micros)));
    };
    while (std::fscanf(in, "%lf %lf", &woke, &sleeps) == 2)
        if (woke > 0)
            spans.emplace_back(at(woke), at(sleeps));
    std::fclose(in);
    return spans;
}

// mbpoll polling the same register as ReadThroughTool (function 03, one register at 0000 of instrument 1,
// 9600,N,8,1) on `port` until `count` reads are done. It has no round trip of its own to give: it reads,
// prints the value and sleeps for its poll period (10 ms, its least), again and again. Its round trip is the
// time it is awake between two sleeps: the request set up and written, the response waited for, taken in
// and printed. The peer shim stamps its sleeps (into `sleepLog`); each span must hold exactly the request
// and the response that the simulator's journal has for it, else nothing is returned. Not the time of
// "mbpoll -1" run again and again, which is mostly the program starting.
Rounds ReadThroughMbpoll(const std::string& mbpoll, const std::string& port, int count,
                         const std::string& sleepLog, const std::string& journal) {
    {
        // RTU, instrument 1, holding registers (function 03) counted from 0, one at 0000, 9600 baud without
        // parity (its default is even), a read every 10 ms, a second's timeout.
        Child poller(
            {mbpoll, "-mrtu", "-a1", "-t4", "-0", "-r0", "-c1", "-b9600", "-Pnone", "-l10", "-o1", port},
            {"LD_PRELOAD=" KESTRAVON_PEER_SHIM_PATH, "KESTRAVON_PEER_SLEEP_LOG=" + sleepLog});
        // Its output, some 50 bytes a read, fits in the pipe unread.
        const auto deadline = Clock::now() + std::chrono::milliseconds(count * 50 + kDeadlineMs);
        while (AwakeSpans(sleepLog).size() <= static_cast<std::size_t>(count)) {
            if (Clock::now() > deadline) {
                std::fprintf(stderr, "mbpoll did only %zu reads\n", AwakeSpans(sleepLog).size());
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    Rounds spans = AwakeSpans(sleepLog);
    const auto stamps = JournalStamps(journal); // the simulator writes each line out at once
    const auto reads = static_cast<std::size_t>(count);
    if (spans.size() < reads || stamps.size() < reads) {
        std::fprintf(stderr, "mbpoll: %zu reads for %zu requests\n", spans.size(), stamps.size());
        return {};
    }
    spans.resize(reads);
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (!(Micros(spans[i].first) < stamps[i].first && stamps[i].second < Micros(spans[i].second))) {
            std::fprintf(stderr, "mbpoll: read %zu is not the simulator's request %zu\n", i, i);
            return {};
        }
    }
    return spans;
}

int Modbus() {
    constexpr int kRounds = 500;
    std::string toolPort, clientPort;
    char folder[] = "/tmp/kestravon-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 1;
    const std::string toolJournal = std::string(folder) + "/tool.jsonl";
    const std::string clientJournal = std::string(folder) + "/client.jsonl";
    auto toolSim = StartSimulator("modbus", -1, toolPort, toolJournal);
    auto clientSim = StartSimulator("modbus", -1, clientPort, clientJournal);
    if (!toolSim || !clientSim)
        return 1;
    Rounds toolRounds, clientRounds;

    // Through the whole tool.
    qputenv("KESTRAVON_COM1", toolPort.c_str());
    Clock::time_point opened;
    Wakeups wakeups;
    if (!ReadThroughTool(kRounds, toolRounds, opened, &wakeups))
        return 1;
    const std::vector<double> viaTool = Durations(toolRounds);
    Result("modbus_tool_gui_wakeups_per_exchange", wakeups.gui);
    Result("modbus_tool_port_wakeups_per_exchange", wakeups.port);

    // libmodbus's own client against a second simulator of the same kind.
    std::vector<double> viaLibmodbus;
    modbus_t* ctx = modbus_new_rtu(clientPort.c_str(), 9600, 'N', 8, 1);
    if (ctx == nullptr || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0)
        return 1;
    for (int i = 0; i < kRounds; ++i) {
        std::uint16_t value = 0;
        const auto start = Clock::now();
        if (modbus_read_registers(ctx, 0, 1, &value) != 1) {
            std::fprintf(stderr, "libmodbus: %s\n", modbus_strerror(errno));
            return 1;
        }
        const auto end = Clock::now();
        viaLibmodbus.push_back(Ms(end - start));
        clientRounds.emplace_back(start, end);
    }
    modbus_close(ctx);
    modbus_free(ctx);
    toolSim->Stop();
    clientSim->Stop();

    // mbpoll, where it is installed, against a third simulator.
    Rounds mbpollRounds;
    const std::string mbpollJournal = std::string(folder) + "/mbpoll.jsonl";
    const std::string mbpollSleeps = std::string(folder) + "/mbpoll-sleeps.txt";
    const std::string mbpoll = QStandardPaths::findExecutable("mbpoll").toStdString();
    if (mbpoll.empty()) {
        std::fprintf(stderr, "mbpoll is not installed\n");
    } else {
        std::string mbpollPort;
        auto mbpollSim = StartSimulator("modbus", -1, mbpollPort, mbpollJournal);
        if (mbpollSim)
            mbpollRounds = ReadThroughMbpoll(mbpoll, mbpollPort, kRounds, mbpollSleeps, mbpollJournal);
    }

    ResultLegs("tool", toolRounds, toolJournal);
    ResultLegs("libmodbus", clientRounds, clientJournal);
    if (!mbpollRounds.empty())
        ResultLegs("mbpoll", mbpollRounds, mbpollJournal);
    for (const std::string& file : {toolJournal, clientJournal, mbpollJournal, mbpollSleeps})
        std::remove(file.c_str());
    ::rmdir(folder);

    Result("modbus_tool_p50_ms", Percentile(viaTool, 0.5));
    Result("modbus_libmodbus_p50_ms", Percentile(viaLibmodbus, 0.5));
    Result("modbus_ratio", Percentile(viaTool, 0.5) / Percentile(viaLibmodbus, 0.5));
    if (!mbpollRounds.empty())
        Result("modbus_mbpoll_p50_ms", Percentile(Durations(mbpollRounds), 0.5));
    return 0;
}

// The Modbus RTU read of Modbus() through a serial device server: ser2net on the loopback serves the
// simulator's pseudo-terminal, and the tool reads through it over raw TCP and over RFC 2217, then the
// minimal raw-socket client (kestravon_bench_socket) over raw TCP, the floor of that path. Each begins with
// its open: from the open to the first request received by the simulator (its journal's stamp) is the time
// to connect.
int Network() {
    constexpr int kRounds = 500;
    char folder[] = "/tmp/kestravon-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 1;
    const std::string journal = std::string(folder) + "/network.jsonl";
    std::string port;
    auto sim = StartSimulator("modbus", -1, port, journal);
    if (!sim)
        return 1;
    // Without ser2net's wait for more characters from the device, which would be most of the round trip
    // and hide what the tool adds to it.
    Ser2NetProcess server(port, false);
    if (!server.Running()) {
        std::fprintf(stderr, "%s\n", server.Problem().c_str());
        return 1;
    }
    // ser2net gives the device to the next connection a moment after the last one has gone.
    const auto letServerRelease = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };

    struct Client {
        const char* key;
        double openUs = 0;
        std::vector<double> trips;
    };
    Client clients[] = {{"network_tcp", 0, {}}, {"network_rfc2217", 0, {}}, {"network_socket", 0, {}}};
    for (const bool rfc2217 : {false, true}) {
        Client& client = clients[rfc2217 ? 1 : 0];
        qputenv("KESTRAVON_COM1", server.Url(rfc2217).c_str());
        Rounds rounds;
        Clock::time_point opened;
        if (!ReadThroughTool(kRounds, rounds, opened))
            return 1;
        client.openUs = Micros(opened);
        client.trips = Durations(rounds);
        letServerRelease();
    }
    {
        Child socketClient(
            {KESTRAVON_BENCH_SOCKET_PATH, std::to_string(server.RawPort()), std::to_string(kRounds)});
        clients[2].openUs = std::atof(socketClient.ReadValue("KESTRAVON_BENCH_OPEN_US").c_str());
        const std::string result = socketClient.ReadValue("RESULT socket_p50_ms");
        if (clients[2].openUs == 0 || result.empty())
            return 1;
        clients[2].trips.push_back(std::atof(result.c_str()));
    }
    sim->Stop();
    const auto stamps = JournalStamps(journal);
    std::remove(journal.c_str());
    ::rmdir(folder);
    if (stamps.size() != 3 * kRounds)
        return 1;

    for (std::size_t k = 0; k < std::size(clients); ++k) {
        const std::string key = clients[k].key;
        Result((key + "_p50_ms").c_str(), Percentile(clients[k].trips, 0.5));
        Result((key + "_connect_ms").c_str(), (stamps[k * kRounds].first - clients[k].openUs) / 1000.0);
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    // Offscreen unless a platform is named: QT_QPA_PLATFORM=xcb with a display measures an X server's window.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const std::string mode = argc > 1 ? argv[1] : "";
    int status = 2;
    if (mode == "throughput")
        status = Throughput();
    else if (mode == "latency")
        status = Latency();
    else if (mode == "linecpu")
        status = LineRateCpu();
    else if (mode == "cyclic")
        status = Cyclic();
    else if (mode == "modbus")
        status = Modbus();
    else if (mode == "network")
        status = Network();
    else if (mode == "linepeer" && argc > 2)
        status = LinePeer(std::vector<std::string>(argv + 2, argv + argc));
    else
        std::fprintf(stderr, "usage: kestravon_bench_ui throughput|linecpu|latency|cyclic|modbus|network\n"
                             "       kestravon_bench_ui linepeer PROGRAM [ARGUMENT|{port}]...\n");
    if (status == 1)
        std::fprintf(stderr, "kestravon_bench_ui %s: the run did not complete\n", mode.c_str());
    return status;
}
