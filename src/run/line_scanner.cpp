/*
 * Drives a scan as a chain of short steps on the Qt event loop, so that no call waits for an
 * answer. Start builds the plan and queues NextProbe, which opens the line if its settings
 * changed, sends a request and arms the deadline. OnPortMessage collects the answer, and a
 * complete answer or the deadline leads to EndProbe, which judges it and queues NextProbe again.
 * Finish releases the port and then reports the end. The position in the plan is m_nBlock and
 * m_nInBlock, while m_bRunning, m_bEnding and m_bProbing make late steps, bytes and reports
 * harmless.
 */
#include "run/line_scanner.h"

#include "core/net_address.h"
#include "serial/serial_port.h"

#include <algorithm>

namespace {

constexpr unsigned kWriteBufferSize = 512;
// After the device has gone, the port's report of why follows at once; without one the scan ends anyway.
constexpr int kLossReportWaitMs = 500;
constexpr const char* kLostWithoutReport = "串口设备已断开";
// The line is left quiet this long after the last probe before the port is closed, as the plan runner
// leaves it after a response: under Wine, closing a serial port right after its last exchange could leave
// the close waiting for good.
constexpr int kQuietBeforeCloseMs = 20;

// The protocol is left out on purpose of the comparison: two blocks that differ in nothing else
// share the open port, and NextProbe goes from one to the other without reopening it.
bool SameLine(const LineSettings& a, const LineSettings& b) {
    return a.baud == b.baud && a.parity == b.parity && a.dataBits == b.dataBits && a.stopBits == b.stopBits;
}

} // namespace

void CLineScanner::CPortSink::WriteBytes(const std::uint8_t* bytes, std::uint32_t count) {
    // Null from ReleasePort until OpenLine succeeds, and what is written in that time is dropped.
    if (m_pPort != nullptr)
        m_pPort->WriteBytes(bytes, count);
}

CLineScanner::CLineScanner(ScanSinks sinks, QObject* parent)
    : QObject(parent), m_sinks(std::move(sinks)), m_tester(m_portSink),
      m_pPort(std::make_unique<CSerialPort>(m_bTxFlash, m_bRxFlash)) {
    m_pPort->SetMessageBoxService(this);
    m_deadline.setSingleShot(true);
    // Qt's default coarse timer may be off by some 5 percent, which would cut short or stretch the
    // waits for an answer.
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, [this] { OnDeadline(); });
}

CLineScanner::~CLineScanner() {
    // Cleared before the port closes, so that reports arriving during the close are ignored. A
    // scan cut off here does not call `finished`.
    m_bRunning = false;
    ReleasePort();
}

bool CLineScanner::Start(const PortChoice& port, const ScanChoice& choice) {
    if (m_bRunning || !choice.Problem().empty())
        return false;
    m_port = port;
    ScanChoice made = choice;
    const std::optional<NetAddress> network =
        ParseNetAddress(port.device.empty() ? CSerialPort::DeviceName(port.number) : port.device);
    // Over raw TCP the settings cannot be chosen from this side. The caller's choice is const, so
    // the flag is set in a copy and the plan is built from that.
    made.lineSettingsApply = !(network && network->kind == NetAddress::Kind::RawTcp);
    m_pPlan = std::make_unique<CScanPlan>(made);
    m_finds.clear();
    m_found.clear();
    m_fLineMs = 0;
    m_nBlock = 0;
    m_nInBlock = 0;
    m_nDone = 0;
    m_bLost = false;
    m_bEnding = false;
    m_bQuickFound = false;
    m_bLineOpen = false;
    m_bRunning = true;
    ++m_nScan;
    m_scanClock.start();
    BindPortDevice(port);
    // The first probe waits for the event loop, so Start has returned before a sink is called.
    Later(0, [this] { NextProbe(); });
    return true;
}

void CLineScanner::Later(int ms, std::function<void()> step) {
    // The scan number is captured by value. A step queued in scan 1 that comes due after a Stop
    // and a new Start finds m_nScan at 2 and is dropped; m_bRunning alone would let it through,
    // being true again.
    QTimer::singleShot(ms, Qt::PreciseTimer, this, [this, scan = m_nScan, step = std::move(step)] {
        if (m_bRunning && scan == m_nScan)
            step();
    });
}

void CLineScanner::Stop(const std::string& reason) {
    if (m_bRunning)
        Finish(ScanEnd::Kind::Stopped, reason);
}

void CLineScanner::NextProbe() {
    if (!m_bRunning || m_bEnding)
        return;
    if (m_bQuickFound)
        return Later(kQuietBeforeCloseMs, [this] { Finish(ScanEnd::Kind::Found); });
    const std::vector<ScanBlock>& blocks = m_pPlan->Blocks();
    // Finds the next probe still worth making. With addresses 1 to 3 and 2 found at an earlier
    // setting, the probe after 1 is 3. A skipped address still counts in m_nDone, so the progress
    // keeps pace with the plan's total. The block's end is tested first, which keeps the address
    // lookup below inside the block.
    for (;;) {
        if (m_nBlock < blocks.size() && m_nInBlock >= blocks[m_nBlock].addresses.Count()) {
            ++m_nBlock;
            m_nInBlock = 0;
            continue;
        }
        if (m_nBlock >= blocks.size())
            break;
        const ScanBlock& block = blocks[m_nBlock];
        // The key holds the protocol too: an address found under one protocol is still probed
        // under the other.
        if (!m_found.contains({block.line.protocol, block.addresses.first + m_nInBlock}))
            break;
        ++m_nInBlock;
        ++m_nDone;
    }
    if (m_nBlock >= blocks.size())
        return Later(kQuietBeforeCloseMs, [this] { Finish(ScanEnd::Kind::Complete); });

    const ScanBlock& block = blocks[m_nBlock];
    // If the port also showed an error box while opening, the Finish queued by ShowMessage is
    // dropped, because this one has cleared m_bRunning by then.
    if ((!m_bLineOpen || !SameLine(block.line, m_openLine)) && !OpenLine(block.line))
        return Finish(ScanEnd::Kind::PortFailed, OpenFailureMessage(m_pPort->LastOpenFailure()));

    m_nAddress = block.addresses.first + m_nInBlock;
    m_wait = ProbeWaitFor(block.line, m_pPlan->Choice().turnaroundMs);
    if (m_sinks.progress) {
        ScanProgress progress;
        progress.done = m_nDone;
        progress.total = m_pPlan->ProbeCount();
        progress.line = block.line;
        progress.address = m_nAddress;
        progress.leftMs = m_pPlan->RemainingMs(m_nBlock, m_nInBlock);
        progress.newSetting = m_nInBlock == 0;
        m_sinks.progress(progress);
    }

    Plan probe;
    probe.protocol = block.line.protocol == LineProtocol::Std ? PlanProtocol::Std : PlanProtocol::Modbus;
    probe.address = m_nAddress;
    m_tester.SetUp(probe);
    PlanStep read;
    read.dataAddress = kScanProbeDataAddress;
    m_received.clear();
    m_nResponsesBefore = m_tester.CompletedResponses();
    // Set before the request goes out, since OnPortMessage drops bytes while it is false. The
    // clock starts here as well, so the time of sending counts towards the wait for the whole
    // answer.
    m_bProbing = true;
    m_probeClock.start();
    if (m_tester.SendRequest(read)) {
        // Every address of the plan is one the builder takes; a refusal would be a fault of the plan.
        m_bProbing = false;
        return Finish(ScanEnd::Kind::PortFailed, "探测请求无法生成");
    }
    m_deadline.start(static_cast<int>(m_wait.firstByteMs));
}

bool CLineScanner::OpenLine(const LineSettings& line) {
    // Detached before the port is reopened and attached again after success, so a failed open
    // leaves the sink without a port.
    m_portSink.m_pPort = nullptr;
    m_bLineOpen = false;
    if (!m_pPort->OpenPort(this, m_port.number, line, EV_RXCHAR | EV_RXFLAG, kWriteBufferSize))
        return false;
    m_pPort->StartMonitor();
    m_portSink.m_pPort = m_pPort.get();
    m_openLine = line;
    m_bLineOpen = true;
    return true;
}

void CLineScanner::OnPortMessage(PortMessage message, unsigned wParam, unsigned /*lParam*/) {
    if (!m_bRunning)
        return;
    if (message == WM_PORT_LOST) {
        m_bLost = true;
        m_bEnding = true;
        m_bLineOpen = false;
        m_bProbing = false;
        m_deadline.stop();
        // A fallback: if the port's report comes first, ShowMessage queues a Finish with its text,
        // and this step then finds the scan over and does nothing.
        Later(kLossReportWaitMs, [this] { Finish(ScanEnd::Kind::Lost, kLostWithoutReport); });
        return;
    }
    // Bytes between probes (the rest of a late answer) are dropped: the next request starts afresh.
    if (message != WM_PORT_RXCHAR || !m_bProbing)
        return;
    // Taken before the byte is stored, so the deadline is moved once, not by every byte. It is
    // counted from the request: with wholeMs at 300 and the first byte after 80 ms, 220 ms remain.
    // If the time is already up, the 0 ends the probe at the next turn of the event loop.
    const bool first = m_received.empty();
    m_received.push_back(static_cast<std::uint8_t>(wParam));
    m_tester.ReceiveByte(wParam);
    if (m_tester.CompletedResponses() != m_nResponsesBefore)
        return EndProbe();
    // An answer has begun: it may take the time of the longest answer.
    if (first)
        m_deadline.start(
            static_cast<int>(std::max<std::int64_t>(0, m_wait.wholeMs - m_probeClock.elapsed())));
}

void CLineScanner::OnDeadline() {
    if (m_bRunning && m_bProbing)
        EndProbe();
}

void CLineScanner::EndProbe() {
    m_deadline.stop();
    m_bProbing = false;
    const ScanBlock& block = m_pPlan->Blocks()[m_nBlock];
    ProbeExchange exchange;
    exchange.protocol = block.line.protocol;
    exchange.address = m_nAddress;
    exchange.request = m_tester.LastRequest();
    exchange.response = m_received;
    exchange.complete = m_tester.CompletedResponses() != m_nResponsesBefore;
    exchange.checkRight = exchange.complete && m_tester.ResponseCheckRight(m_received);
    exchange.verdict = m_tester.LastVerdict();
    const ProbeOutcome outcome = JudgeProbe(exchange);
    // Bits per character over baud, in milliseconds, times the characters both ways: 10 bits at
    // 9600 baud and 25 characters make about 26 ms.
    m_fLineMs += static_cast<double>(block.line.BitsPerCharacter()) * 1000.0 / block.line.baud *
                 static_cast<double>(exchange.request.size() + exchange.response.size());
    ++m_nInBlock;
    ++m_nDone;
    std::int64_t settleMs = 0;
    if (outcome.answer != ProbeAnswer::None) {
        ScanFind find{block.line, m_nAddress, outcome,
                      static_cast<double>(m_probeClock.nsecsElapsed()) / 1e6};
        // An answer with a wrong check is kept and reported but not put in m_found, so the address
        // is tried again at later settings. It does not end a quick scan either.
        m_finds.push_back(find);
        if (outcome.answer != ProbeAnswer::CheckWrong)
            m_found.insert({block.line.protocol, m_nAddress});
        if (m_sinks.found)
            m_sinks.found(find);
        m_bQuickFound = m_pPlan->Choice().quick && outcome.answer != ProbeAnswer::CheckWrong;
    }
    if (exchange.complete)
        settleMs = m_wait.settleMs;
    // Queued even with no settling time, so that a Stop or a port report can come between two
    // probes.
    Later(static_cast<int>(settleMs), [this] { NextProbe(); });
}

void CLineScanner::Finish(ScanEnd::Kind kind, const std::string& reason) {
    // Cleared first, so that messages during the close are ignored and the `finished` sink, called
    // last, can start another scan.
    m_bRunning = false;
    m_bProbing = false;
    m_deadline.stop();
    ReleasePort();
    ScanEnd end;
    end.kind = kind;
    end.reason = reason;
    end.ms = m_scanClock.isValid() ? m_scanClock.elapsed() : 0;
    end.lineMs = m_fLineMs;
    if (m_sinks.finished)
        m_sinks.finished(end);
}

void CLineScanner::ReleasePort() {
    m_portSink.m_pPort = nullptr;
    m_bLineOpen = false;
    m_pPort->ClosePort();
    m_pPort->WaitForRelease();
}

void CLineScanner::PostToOwnerThread(std::function<void()> task) {
    // Queued even when called on the owner's own thread: the task runs from the event loop, not
    // inside the caller.
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

// Shows no box. During a scan the text becomes the reason of its end, on one line, and the port
// gets its answer at once, so it is not held up waiting for a person.
MessageResult CLineScanner::ShowMessage(MessageOwner, std::string_view text, std::string_view, MessageIcon,
                                        MessageButtons buttons) {
    if (m_bRunning) {
        std::string reason(text);
        std::replace(reason.begin(), reason.end(), '\n', ' ');
        // Ended from the event loop, not from within the port's own report; nothing else goes on meanwhile.
        const ScanEnd::Kind kind = m_bLost ? ScanEnd::Kind::Lost : ScanEnd::Kind::PortFailed;
        m_bEnding = true;
        m_bProbing = false;
        m_deadline.stop();
        Later(0, [this, kind, reason] { Finish(kind, reason); });
    }
    return buttons == MessageButtons::YesNo ? MessageResult::Yes : MessageResult::Ok;
}
