// Runs a checked plan against a controller on a serial port, through the window's own protocol code (the
// headless tester), step by step: one progress line a step, every exchange in the exchange log, and the
// outcome of each step in the run's report.
#pragma once

#include "core/byte_sink.h"
#include "core/exchange_record.h"
#include "core/ui_services.h"
#include "report/run_report.h"
#include "run/headless_tester.h"
#include "run/plan.h"
#include "serial/port_owner.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CSerialPort;
class QEventLoop;

// The serial port a plan names: COM1 to COM8, or on Linux a device path.
struct PortChoice {
    unsigned number = 0; // the COMn that is opened
    std::string device;  // a device path given instead of COMn; empty otherwise
    std::string shown;   // as the report names it: "COM3 (/dev/ttyUSB0)"
};
// Nothing when the text names no port this platform can open.
std::optional<PortChoice> ChoosePort(const std::string& text);
// Points the chosen COMn at the port's device path, when it has one, for the rest of this program's run.
void BindPortDevice(const PortChoice& port);

// Where the runner's lines go: progress on standard output, the exchange log to its file.
struct RunSinks {
    std::function<void(const std::string&)> progress;   // one line, without its line end
    std::function<void(const ExchangeEvent&)> exchange; // one exchange-log event
};

class CPlanRunner : public QObject, public IPortOwner, public IMessageBoxService {
    Q_OBJECT
public:
    CPlanRunner(const Plan& plan, RunSinks sinks);
    ~CPlanRunner() override;

    // Opens the port and runs every step, filling in the report's result, steps and end time. The report's
    // header (names, times, port) is the caller's. Returns when the plan has ended: passed, failed at a step
    // (the remaining steps still run) or aborted (port would not open, device lost).
    void Run(const PortChoice& port, RunReport& report);
    // Ends the run before its next request (Ctrl+C, an exchange log that cannot be written), as a lost
    // device does: the step under way ends with `reason` as its verdict and the port is closed through the
    // program's own path. The first reason given stands.
    void Stop(const std::string& reason);

    // IPortOwner
    void PostToOwnerThread(std::function<void()> task) override;
    void OnPortMessage(PortMessage message, unsigned wParam, unsigned lParam) override;
    // IMessageBoxService: the port's own error boxes ("Application Error").
    MessageResult ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption,
                              MessageIcon icon, MessageButtons buttons) override;

private:
    // One request and what came back for it.
    struct Exchange {
        std::vector<std::uint8_t> request;
        std::vector<std::uint8_t> response;
        std::string verdict;    // the window's verdict, or the runner's when the response was no proper one
        bool complete = false;  // a whole response was judged by the window's receiver
        bool checkRight = true; // the response's block check or CRC
        std::vector<std::string> values;
        std::int64_t durationMs = 0;
    };

    // One step: its log lines and progress line around the run of its kind.
    StepOutcome RunStep(const PlanStep& step, int number);
    // Each kind of step fills in the outcome's exchange, verdict and whether it passed. `start` is when the
    // step began.
    void RunRead(const PlanStep& step, StepOutcome& outcome);
    void RunWrite(const PlanStep& step, StepOutcome& outcome);
    void RunExpectError(const PlanStep& step, StepOutcome& outcome);
    void RunWaitUntil(const PlanStep& step, std::int64_t start, StepOutcome& outcome);
    void RunHold(const PlanStep& step, std::int64_t start, StepOutcome& outcome);
    void RunPause(const PlanStep& step, StepOutcome& outcome);
    // Reads the step's one value every period: until it is in the band (wait-until) or for as long as it
    // must stay there (hold).
    void ReadInBand(const PlanStep& step, std::int64_t start, bool hold, StepOutcome& outcome);
    // The exchange's request, response, values and verdict become the outcome's; returns the exchange.
    static Exchange TakeExchange(StepOutcome& outcome, Exchange exchange);
    Exchange SendAndReceive(const PlanStep& step);
    // "block check wrong" or "CRC wrong".
    const char* CheckWrongVerdict() const;
    // The error code the response carries (standard response code or Modbus exception); nothing otherwise.
    std::optional<int> ResponseErrorCode(const Exchange& exchange) const;
    // Keeps routing received bytes until `done` holds, the time is up or the device is lost.
    void Wait(int ms, const std::function<bool()>& done = {});
    void Record(ExchangeKind kind, const std::vector<std::uint8_t>& bytes = {},
                std::optional<std::string> verdict = std::nullopt, std::vector<std::string> values = {},
                std::string text = {});
    bool Aborted() const { return m_bLost || !m_strPortError.empty() || !m_strStopReason.empty(); }
    std::string AbortReason() const;

    // Writes the port's bytes through to the device once it is open.
    class CPortSink : public IByteSink {
    public:
        void WriteBytes(const std::uint8_t* bytes, std::uint32_t count) override;
        CSerialPort* m_pPort = nullptr;
    };

    const Plan& m_plan;
    RunSinks m_sinks;
    CPortSink m_portSink;
    CHeadlessTester m_tester;
    std::atomic<int> m_bTxFlash{0};
    std::atomic<int> m_bRxFlash{0};
    std::unique_ptr<CSerialPort> m_pPort;
    std::int64_t m_nStartMs = 0; // steady clock
    QEventLoop* m_pLoop = nullptr;
    bool m_bLost = false;
    std::string m_strPortError;
    std::string m_strStopReason;
    // Bytes received since the last request went out.
    std::vector<std::uint8_t> m_received;
};
