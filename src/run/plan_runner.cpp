/*
 * Runs the steps of a test plan one after another over a single serial port and reports how each
 * came out. Run opens the port and hands each step to RunStep; the steps that talk to the device
 * go through SendAndReceive, which sends one request and waits in a local event loop while
 * OnPortMessage collects the answer in m_received and feeds it to m_tester. Port messages, Stop
 * and ShowMessage leave their news in members and quit the loop that m_pLoop points to, so that
 * Wait looks at its conditions again. Record passes events to the exchange sink, while the
 * progress sink gets one line a step.
 */
#include "run/plan_runner.h"

#include "core/hex_text.h"
#include "core/net_address.h"
#include "protocol_modbus/modbus_frame.h"
#include "protocol_std/std_frame.h"
#include "serial/com_ports.h"
#include "serial/serial_port.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace {

constexpr unsigned kWriteBufferSize = 512;
// A Modbus RTU frame ends with the silence of 3.5 characters; after a response the runner goes on routing
// the line for at least that long, so that bytes trailing a response are judged before the next request,
// as they are in the window, where the next click comes much later.
constexpr int kMinSettleMs = 20;
// Counted in tenths of a character, so 35 is 3.5 characters.
constexpr int kModbusSilenceTenths = 35;

// Durations, periods and limits use this steady clock, so a change of the system time during a run
// does not stretch or cut them; the UTC times in the report are taken separately.
std::int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    return HexBytesWithBlanks(bytes.data(), bytes.size());
}

// The blank goes in only once something has been joined, so {"1", "2"} gives "1 2" while empty
// texts at the start leave no blank: {"", "5"} gives "5".
std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts)
        joined += (joined.empty() ? "" : " ") + text;
    return joined;
}

} // namespace

// Tries the forms in a fixed order: a COM name in any letter case, a network address and, except
// on Windows, a device path. The text is compared with whole generated names, so a number found
// here lies within kFirstComPort to kLastComPort. Text that fits no form, or a network address
// that does not parse, gives nullopt.
std::optional<PortChoice> ChoosePort(const std::string& text) {
    std::string upper = text;
    // The parameter is unsigned char because std::toupper is undefined for negative values, which
    // a plain char above 127 can have.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (unsigned number = kFirstComPort; number <= kLastComPort; ++number) {
        if (upper != ComPortName(number))
            continue;
        PortChoice port;
        port.number = number;
        port.shown = upper;
#ifndef _WIN32
        port.shown += " (" + CSerialPort::DeviceName(port.number) + ")";
#endif
        return port;
    }
    // A device server's port, whole: it is opened as COM1, named for it for this run alone.
    if (IsNetAddress(text))
        return ParseNetAddress(text) ? std::optional(PortChoice{1, text, text}) : std::nullopt;
#ifndef _WIN32
    // A device path: the same.
    if (text.starts_with('/'))
        return PortChoice{1, text, text};
#endif
    return std::nullopt;
}

// Must run before OpenPort, which is given only the number. For number 1 with the device
// /dev/ttyUSB0 it sets KESTRAVON_COM1 to that path, replacing a value already there, for the whole
// process.
void BindPortDevice(const PortChoice& port) {
    if (IsNetAddress(port.device)) {
        CSerialPort::NameNetworkPort(port.number, port.device);
        return;
    }
#ifndef _WIN32
    // The device is empty when a plain COM name was chosen; a mapping already in the environment
    // then stays as it is.
    if (!port.device.empty())
        ::setenv(("KESTRAVON_COM" + std::to_string(port.number)).c_str(), port.device.c_str(), 1);
#endif
}

// The tester sends through this sink. Run sets the pointer once the port is open and clears it
// before closing; bytes written while it is null are dropped.
void CPlanRunner::CPortSink::WriteBytes(const std::uint8_t* bytes, std::uint32_t count) {
    if (m_pPort != nullptr)
        m_pPort->WriteBytes(bytes, count);
}

// Registering the runner as the message box service brings the port's messages to ShowMessage,
// where they become an abort reason instead of a box that waits for a user.
CPlanRunner::CPlanRunner(const Plan& plan, RunSinks sinks)
    : m_plan(plan), m_sinks(std::move(sinks)), m_tester(m_portSink),
      m_pPort(std::make_unique<CSerialPort>(m_bTxFlash, m_bRxFlash)) {
    m_tester.SetUp(plan);
    m_pPort->SetMessageBoxService(this);
}

// The port holds pointers back to this runner, so it is closed and released before the members go.
// This also covers a lost device, where Run leaves the port unclosed, and repeats the close after
// a normal run.
CPlanRunner::~CPlanRunner() {
    m_pPort->ClosePort();
    m_pPort->WaitForRelease();
}

// The result starts as Passed, drops to Failed at the first failed step and becomes Aborted if the
// run is cut short. A failed step does not stop the steps after it. The start time is taken first
// because Record counts its monotonic times from it.
void CPlanRunner::Run(const PortChoice& port, RunReport& report) {
    m_nStartMs = SteadyMs();
    report.plannedSteps = static_cast<int>(m_plan.steps.size());
    report.result = RunResult::Passed;

    BindPortDevice(port);
    if (!m_pPort->OpenPort(this, port.number, m_plan.Line(), EV_RXCHAR | EV_RXFLAG, kWriteBufferSize)) {
        report.result = RunResult::Aborted;
        report.abortReason = "the port would not open: " + OpenFailureMessage(m_pPort->LastOpenFailure());
        // The message's lines are one line in the report.
        std::replace(report.abortReason.begin(), report.abortReason.end(), '\n', ' ');
        Record(ExchangeKind::Note, {}, std::nullopt, {}, report.abortReason);
        report.endUtcMs = UtcNowMillis();
        return;
    }
    m_pPort->StartMonitor();
    m_portSink.m_pPort = m_pPort.get();
    Record(ExchangeKind::Opened, {}, std::nullopt, {}, port.shown + ", " + m_plan.Line().Text());

    int number = 0;
    for (const PlanStep& step : m_plan.steps) {
        ++number;
        StepOutcome outcome = RunStep(step, number);
        if (!outcome.passed && report.result == RunResult::Passed)
            report.result = RunResult::Failed;
        // Stored before the abort check, so the interrupted step is in the report too: an abort in
        // step 3 of 5 leaves three outcomes beside plannedSteps = 5.
        report.steps.push_back(std::move(outcome));
        if (Aborted()) {
            report.result = RunResult::Aborted;
            report.abortReason = AbortReason();
            break;
        }
    }

    if (m_bLost) {
        Record(ExchangeKind::Lost, {}, std::nullopt, {}, report.abortReason);
    } else {
        // Cleared before the close, so that the tester cannot write to a port that is going away.
        m_portSink.m_pPort = nullptr;
        m_pPort->ClosePort();
        m_pPort->WaitForRelease();
        Record(ExchangeKind::Closed);
    }
    report.endUtcMs = UtcNowMillis();
}

// The first reason given is kept. With no wait in progress there is no loop to quit, and the
// reason alone is left for the next check.
void CPlanRunner::Stop(const std::string& reason) {
    if (m_strStopReason.empty())
        m_strStopReason = reason;
    if (m_pLoop != nullptr)
        m_pLoop->quit();
}

// A port error comes first, then the loss of the device, then the reason given to Stop.
// ShowMessage takes no text after a loss, so a port error found here was reported before it.
std::string CPlanRunner::AbortReason() const {
    if (!m_strPortError.empty())
        return "the port failed: " + m_strPortError;
    if (!m_bLost)
        return m_strStopReason;
    return "the device was lost";
}

// The steady start time is taken before the handler runs and passed to the wait and hold steps, so
// their limits count from the start of the step and include the first exchange.
StepOutcome CPlanRunner::RunStep(const PlanStep& step, int number) {
    StepOutcome outcome;
    outcome.number = number;
    outcome.name = step.name;
    outcome.kind = StepKindName(step.kind);
    outcome.expected = ExpectedText(m_plan, step);
    outcome.startUtcMs = UtcNowMillis();
    const std::int64_t start = SteadyMs();
    std::string what = outcome.kind;
    if (step.kind != StepKind::Pause)
        what += " " + step.dataAddress;
    Record(ExchangeKind::Note, {}, std::nullopt, {},
           "step " + std::to_string(number) + (step.name.empty() ? "" : " \"" + step.name + "\"") + ": " +
               what);

    switch (step.kind) {
    case StepKind::Read:
        RunRead(step, outcome);
        break;
    case StepKind::Write:
        RunWrite(step, outcome);
        break;
    case StepKind::ExpectError:
        RunExpectError(step, outcome);
        break;
    case StepKind::WaitUntil:
        RunWaitUntil(step, start, outcome);
        break;
    case StepKind::Hold:
        RunHold(step, start, outcome);
        break;
    case StepKind::Pause:
        RunPause(step, outcome);
        break;
    }
    outcome.durationMs = SteadyMs() - start;
    Record(ExchangeKind::Note, {}, std::nullopt, {},
           "step " + std::to_string(number) + (outcome.passed ? " PASS: " : " FAIL: ") + outcome.verdict);

    std::string line = "[" + std::to_string(number) + "/" + std::to_string(m_plan.steps.size()) + "] " + what;
    if (!step.name.empty())
        line += " \"" + step.name + "\"";
    if (!outcome.request.empty())
        line += ": sent " + outcome.request;
    line += " -> " + outcome.verdict;
    if (!outcome.values.empty())
        line += ", values " + Joined(outcome.values);
    line += " (expected " + outcome.expected + ") " + (outcome.passed ? "PASS" : "FAIL") + " " +
            std::to_string(outcome.durationMs) + " ms";
    m_sinks.progress(line);
    return outcome;
}

// Overwrites what an earlier exchange left in the outcome, so a step that reads repeatedly reports
// its last exchange only.
CPlanRunner::Exchange CPlanRunner::TakeExchange(StepOutcome& outcome, Exchange exchange) {
    outcome.request = Hex(exchange.request);
    outcome.response = Hex(exchange.response);
    outcome.values = exchange.values;
    outcome.verdict = exchange.verdict;
    return exchange;
}

// Needs a good exchange first, then compares values by position and stops at the first mismatch,
// numbered from 1: a second value of 7 against 5 gives "value 2 is 7, expected 5". An expected
// entry without a value is matched against empty text; values beyond the expected ones are not
// compared.
void CPlanRunner::RunRead(const PlanStep& step, StepOutcome& outcome) {
    const Exchange last = TakeExchange(outcome, SendAndReceive(step));
    outcome.passed = last.verdict == kRecordVerdictGood;
    for (std::size_t i = 0; outcome.passed && i < step.expect.size(); ++i) {
        const std::string shown = i < last.values.size() ? last.values[i] : std::string();
        if (!step.expect[i].Matches(shown)) {
            outcome.passed = false;
            outcome.verdict =
                "value " + std::to_string(i + 1) + " is " + shown + ", expected " + step.expect[i].text;
        }
    }
}

void CPlanRunner::RunWrite(const PlanStep& step, StepOutcome& outcome) {
    const Exchange last = TakeExchange(outcome, SendAndReceive(step));
    outcome.passed = last.verdict == kRecordVerdictGood;
    // The code is taken only from a complete response whose check is right; -1 then means that no
    // code was found in it.
    if (last.complete && last.checkRight)
        outcome.errorCode = ResponseErrorCode(last).value_or(-1);
}

// The pass rests on the error code, not on the verdict, since the answer wanted here is one that a
// read would count as a failure. A timeout or abort keeps the verdict from SendAndReceive.
void CPlanRunner::RunExpectError(const PlanStep& step, StepOutcome& outcome) {
    const Exchange last = TakeExchange(outcome, SendAndReceive(step));
    const std::optional<int> code = ResponseErrorCode(last);
    outcome.passed = last.complete && last.checkRight && code == step.errorCode;
    if (last.complete && !last.checkRight)
        outcome.verdict = CheckWrongVerdict();
    else if (last.complete && !code)
        outcome.verdict = last.verdict + " (no error)";
}

void CPlanRunner::RunWaitUntil(const PlanStep& step, std::int64_t start, StepOutcome& outcome) {
    ReadInBand(step, start, false, outcome);
}

void CPlanRunner::RunHold(const PlanStep& step, std::int64_t start, StepOutcome& outcome) {
    ReadInBand(step, start, true, outcome);
}

// Serves both band steps: a wait passes at the first value in the band, a hold fails at the first
// value outside it. An exchange that goes wrong ends either one at once, without another try.
void CPlanRunner::ReadInBand(const PlanStep& step, std::int64_t start, bool hold, StepOutcome& outcome) {
    PlanStep read = step;
    // Only the first value is compared with the band, so no more are requested.
    read.count = 1;
    for (;;) {
        const std::int64_t readStart = SteadyMs();
        const Exchange last = TakeExchange(outcome, SendAndReceive(read));
        const std::int64_t elapsed = SteadyMs() - start;
        if (last.verdict != kRecordVerdictGood || Aborted()) {
            outcome.passed = false;
            return;
        }
        const std::string value = last.values.empty() ? std::string() : last.values.front();
        const bool inBand = step.band.Matches(value);
        if (hold && !inBand) {
            outcome.passed = false;
            outcome.verdict = "band left after " + std::to_string(elapsed) + " ms: " + value;
            return;
        }
        if (!hold && inBand) {
            outcome.passed = true;
            return;
        }
        // A hold ends with the first read that starts once its time has passed; a wait fails when the next
        // read would start after its limit.
        if (hold && readStart - start >= step.limitMs) {
            // With a limit of 1000 ms and reads starting at 0, 400, 800 and 1200 ms, the read at
            // 800 does not end the hold; the one at 1200 does, if its value is still in the band.
            outcome.passed = true;
            return;
        }
        // With a limit of 1000 ms and a period of 300 ms, a read that ends outside the band at 700
        // ms is followed by another, as 700 + 300 is not above 1000; one that ends at 701 ms fails
        // the step.
        if (!hold && elapsed + step.periodMs > step.limitMs) {
            outcome.passed = false;
            outcome.verdict = "band not reached within " + std::to_string(step.limitMs) + " ms: " + value;
            return;
        }
        // The period runs from the start of one read to the start of the next: with a period of
        // 500 ms and 120 ms already spent, 380 ms are left. An exchange longer than the period
        // gives 0, not a negative time.
        Wait(static_cast<int>(std::max<std::int64_t>(0, readStart + step.periodMs - SteadyMs())));
        if (Aborted()) {
            outcome.passed = false;
            outcome.verdict = AbortReason();
            return;
        }
    }
}

// For a pause, timeoutMs is its length; only an abort ends it sooner.
void CPlanRunner::RunPause(const PlanStep& step, StepOutcome& outcome) {
    Wait(step.timeoutMs);
    outcome.passed = !Aborted();
    outcome.verdict = Aborted() ? AbortReason() : std::string(kRecordVerdictGood);
}

// Makes one exchange: clears out earlier bytes, sends, waits for the tester to count a completed
// response, judges it, then lets the line settle. A return before the Sent record means that
// nothing was logged as sent.
CPlanRunner::Exchange CPlanRunner::SendAndReceive(const PlanStep& step) {
    Exchange exchange;
    // Bytes already handed over are judged before the request, as the window would have done long before.
    QCoreApplication::processEvents();
    // The events just processed may have brought a loss or an error, so this is checked before
    // sending.
    if (Aborted()) {
        exchange.verdict = AbortReason();
        return exchange;
    }
    if (!m_received.empty())
        Record(ExchangeKind::Received, m_received, std::nullopt, {}, "bytes outside a response");
    m_received.clear();
    // Taken after the pending bytes are routed and before the request goes out, so a late response
    // to an earlier request is not counted as the answer to this one.
    const int before = m_tester.CompletedResponses();
    const std::int64_t start = SteadyMs();
    if (auto refusal = m_tester.SendRequest(step)) {
        exchange.verdict = *refusal; // the plan check has already refused such a request
        return exchange;
    }
    exchange.request = m_tester.LastRequest();
    Record(ExchangeKind::Sent, exchange.request);

    Wait(step.timeoutMs, [&] { return m_tester.CompletedResponses() != before; });
    exchange.durationMs = SteadyMs() - start;
    exchange.response = m_received;
    exchange.complete = m_tester.CompletedResponses() != before;
    if (!exchange.complete) {
        // An abort also ends the wait early, so it is tested before the two timeout texts, which
        // would otherwise blame the device.
        exchange.verdict = Aborted() ? AbortReason()
                           : m_received.empty()
                               ? "no answer within " + std::to_string(step.timeoutMs) + " ms"
                               : "incomplete answer within " + std::to_string(step.timeoutMs) + " ms";
        Record(ExchangeKind::Received, exchange.response, exchange.verdict);
        return exchange;
    }
    exchange.verdict = m_tester.LastVerdict();
    exchange.checkRight = m_tester.ResponseCheckRight(exchange.response);
    // A wrong check replaces only a good verdict; a more specific complaint from the tester stays.
    if (!exchange.checkRight && exchange.verdict == kRecordVerdictGood)
        exchange.verdict = CheckWrongVerdict();
    // The kind alone does not tell whether a step writes, so step.write is tested as well; values
    // are taken only for reads.
    const bool read = !step.write && step.kind != StepKind::Write;
    if (exchange.verdict == kRecordVerdictGood && read)
        exchange.values = m_tester.ShownValues(step.count);
    Record(ExchangeKind::Received, exchange.response, exchange.verdict, exchange.values);

    // Whatever trails the response is routed (and judged, as the window judges it) before the next request.
    m_received.clear();
    // The longer time wins. At 9600 baud with 11 bits a character, 3.5 characters take about 4 ms,
    // so 20 ms apply; at 1200 baud they take about 32 ms, which then apply.
    Wait(std::max(kMinSettleMs, static_cast<int>(m_plan.Line().CharacterTenthsMs(kModbusSilenceTenths))));
    if (!m_received.empty())
        Record(ExchangeKind::Received, m_received, std::nullopt, {}, "bytes after the response");
    return exchange;
}

const char* CPlanRunner::CheckWrongVerdict() const {
    return m_plan.protocol == PlanProtocol::Std ? "block check wrong" : "CRC wrong";
}

// Does not look at completeness or the check itself; callers use the code only when both are
// right.
std::optional<int> CPlanRunner::ResponseErrorCode(const Exchange& exchange) const {
    return m_plan.protocol == PlanProtocol::Modbus ? ModbusExceptionCode(exchange.request, exchange.response)
                                                   : StdResponseCode(exchange.response);
}

// Returns when `done` holds, the run is aborted or the time is up. Each port message quits the
// loop, so exec can return many times in one wait; the conditions are tested again each time, and
// an active timer means that time is left. The precise timer avoids the few percent by which a
// coarse one may be off.
void CPlanRunner::Wait(int ms, const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(ms);
    m_pLoop = &loop;
    while (!(done && done()) && !Aborted() && timer.isActive())
        loop.exec();
    // The loop is local, so the pointer is cleared before it dies; otherwise a later Stop or port
    // message would call quit on a destroyed object.
    m_pLoop = nullptr;
}

// Only Sent and Received events name the protocol. The monotonic time counts from the start of
// Run.
void CPlanRunner::Record(ExchangeKind kind, const std::vector<std::uint8_t>& bytes,
                         std::optional<std::string> verdict, std::vector<std::string> values,
                         std::string text) {
    ExchangeEvent event;
    event.kind = kind;
    event.utcMs = UtcNowMillis();
    event.monotonicMs = SteadyMs() - m_nStartMs;
    if (kind == ExchangeKind::Sent || kind == ExchangeKind::Received)
        event.protocol = m_plan.protocol == PlanProtocol::Std ? kRecordProtocolStd : kRecordProtocolModbus;
    event.bytes = bytes;
    event.verdict = std::move(verdict);
    event.values = std::move(values);
    event.text = std::move(text);
    m_sinks.exchange(event);
}

// Always queued, even when called from the runner's own thread, so a task runs only when that
// thread processes events, during a run in Wait or in the processEvents call of SendAndReceive. It
// therefore cannot break into a step between two statements.
void CPlanRunner::PostToOwnerThread(std::function<void()> task) {
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

// Each byte goes both to m_received, for the log and the check, and to the tester, which decides
// when a response is complete. Quitting the loop makes Wait test its condition after each message.
void CPlanRunner::OnPortMessage(PortMessage message, unsigned wParam, unsigned /*lParam*/) {
    if (message == WM_PORT_RXCHAR) {
        m_received.push_back(static_cast<std::uint8_t>(wParam));
        m_tester.ReceiveByte(wParam);
        // Bytes that make no response (a device that sends without end) go into the log in bounded lines.
        if (m_received.size() >= kMaxRecordedBytesPerLine) {
            Record(ExchangeKind::Received, m_received, std::nullopt, {}, "bytes outside a response");
            m_received.clear();
        }
    } else if (message == WM_PORT_LOST) {
        m_bLost = true;
    }
    if (m_pLoop != nullptr)
        m_pLoop->quit();
}

// Shows nothing and answers at once with Yes or Ok, so the port code never waits for a user. The
// first text is kept as the port error, with its line breaks turned into blanks; later ones are
// ignored.
MessageResult CPlanRunner::ShowMessage(MessageOwner, std::string_view text, std::string_view, MessageIcon,
                                       MessageButtons buttons) {
    // A loss of the device is reported after WM_PORT_LOST; the loss already says it.
    if (!m_bLost && m_strPortError.empty()) {
        m_strPortError = text;
        std::replace(m_strPortError.begin(), m_strPortError.end(), '\n', ' ');
    }
    if (m_pLoop != nullptr)
        m_pLoop->quit();
    return buttons == MessageButtons::YesNo ? MessageResult::Yes : MessageResult::Ok;
}
