// Scans a serial line for instruments: probes every address of the chosen protocols at each chosen line
// setting, through the window's own frame builders and receivers (the headless tester) and the same serial
// port class, and reports each instrument that answers. An instrument found at one setting is not probed
// again at the later ones: the first setting it answers at (the commoner) is the one to talk to it with, and
// an instrument often answers at settings that differ only in what its frames never use (an ASCII frame
// looks the same at 7 data bits with even parity and at 8 without). It runs on the event loop of the thread
// that starts it and never blocks it: the window keeps drawing and Stop is taken at once.
#pragma once

#include "run/headless_tester.h"
#include "run/plan_runner.h"
#include "run/scan_plan.h"
#include "serial/port_owner.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CSerialPort;

// Where the scan stands: probes done of all, the setting and address being probed, and what the rest may
// take at most.
struct ScanProgress {
    int done = 0;
    int total = 0;
    LineSettings line;
    int address = 0;
    std::int64_t leftMs = 0;
    bool newSetting = false; // the first probe at this setting and protocol
};

struct ScanEnd {
    enum class Kind {
        Complete,   // every probe was made
        Found,      // a quick scan found its instrument
        Stopped,    // the technician (or the program) stopped it
        PortFailed, // the port would not open or failed
        Lost,       // the device went away
    };
    Kind kind = Kind::Complete;
    std::string reason; // PortFailed, Lost and Stopped: why, in the window's language
    std::int64_t ms = 0;
    // The time the probes' requests and answers took on the line: what no scan of these probes can beat.
    double lineMs = 0;
};

struct ScanSinks {
    std::function<void(const ScanProgress&)> progress;
    std::function<void(const ScanFind&)> found; // an instrument, or an answer with a wrong check
    std::function<void(const ScanEnd&)> finished;
};

class CLineScanner : public QObject, public IPortOwner, public IMessageBoxService {
    Q_OBJECT
public:
    explicit CLineScanner(ScanSinks sinks, QObject* parent = nullptr);
    ~CLineScanner() override;

    // Starts a scan of the port and returns at once; the sinks hear of it from the event loop. False, with
    // nothing started, while a scan runs or when the choice has a problem.
    bool Start(const PortChoice& port, const ScanChoice& choice);
    // Ends the scan before its next probe; the probe under way is abandoned. The port is released before
    // `finished` is called.
    void Stop(const std::string& reason = {});
    bool Running() const { return m_bRunning; }
    // The probes of the scan started last, as the port made them: a device server's raw TCP port has no
    // line settings of the tool's to try. Null before the first start.
    const CScanPlan* CurrentPlan() const { return m_pPlan.get(); }
    // The finds so far (instruments and answers with a wrong check), in the order found.
    const std::vector<ScanFind>& Finds() const { return m_finds; }

    // IPortOwner
    void PostToOwnerThread(std::function<void()> task) override;
    void OnPortMessage(PortMessage message, unsigned wParam, unsigned lParam) override;
    // IMessageBoxService: the port's own error boxes.
    MessageResult ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption,
                              MessageIcon icon, MessageButtons buttons) override;

private:
    // Runs `step` later on this thread, unless the scan has ended or another has started by then.
    void Later(int ms, std::function<void()> step);
    void NextProbe();
    bool OpenLine(const LineSettings& line);
    void OnDeadline();
    void EndProbe();
    void Finish(ScanEnd::Kind kind, const std::string& reason = {});
    void ReleasePort();

    class CPortSink : public IByteSink {
    public:
        void WriteBytes(const std::uint8_t* bytes, std::uint32_t count) override;
        CSerialPort* m_pPort = nullptr;
    };

    ScanSinks m_sinks;
    CPortSink m_portSink;
    CHeadlessTester m_tester;
    std::atomic<int> m_bTxFlash{0};
    std::atomic<int> m_bRxFlash{0};
    std::unique_ptr<CSerialPort> m_pPort;
    std::unique_ptr<CScanPlan> m_pPlan;
    PortChoice m_port;
    bool m_bRunning = false;
    // Counts the scans started: what was scheduled for an earlier scan does nothing in a later one.
    unsigned m_nScan = 0;
    bool m_bLost = false;
    // The port has failed or gone: the scan ends from the event loop and starts no probe meanwhile.
    bool m_bEnding = false;
    bool m_bQuickFound = false;
    bool m_bLineOpen = false;
    LineSettings m_openLine;

    // The probe under way.
    std::size_t m_nBlock = 0;
    int m_nInBlock = 0; // probes of the block done
    int m_nDone = 0;
    bool m_bProbing = false;
    int m_nAddress = 0;
    ProbeWait m_wait;
    QElapsedTimer m_probeClock;
    QElapsedTimer m_scanClock;
    QTimer m_deadline;
    std::vector<std::uint8_t> m_received;
    int m_nResponsesBefore = 0;
    std::vector<ScanFind> m_finds;
    double m_fLineMs = 0;
    // Protocol and address of every instrument found.
    std::set<std::pair<LineProtocol, int>> m_found;
};
