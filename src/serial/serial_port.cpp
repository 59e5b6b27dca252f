// CSerialPort's own logic: its states, the stop handshake with the monitor thread, the hand-over of every
// received byte to the owner (run in full before the monitor reads or writes again), and the end of
// monitoring when the device goes away.
// Every device call goes through the platform layer (serial_platform.h).
#include "serial/serial_port.h"

#include "serial/com_ports.h"
#include "serial/port_line.h"
#include "serial/serial_platform.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace serial_platform;

namespace {

// The most the monitor reads and hands over in one delivery.
constexpr std::size_t kReadBufferBytes = 1024;

// ReportError shows its box directly on the GUI thread, but must hand it over from the monitor thread.
thread_local bool t_onMonitorThread = false;

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void DebugTrace([[maybe_unused]] const char* format, ...) {
#ifndef NDEBUG
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
#endif
}

} // namespace

class CSerialPort::Impl {
public:
    Impl(std::atomic<int>& txFlash, std::atomic<int>& rxFlash);
    ~Impl();

    void SetMessageBoxService(IMessageBoxService* boxes) { m_pBoxes = boxes; }
    bool OpenPort(IPortOwner* pPortOwner, unsigned portnr, unsigned baud, char parity, unsigned databits,
                  unsigned stopbits, std::uint32_t dwCommEvents, unsigned writebuffersize);
    bool StartMonitor();
    void ClosePort() { RequestStop(); }
    void WriteBytes(const std::uint8_t* bytes, std::uint32_t count);
    bool HoldsDevice() const { return m_hComm != nullptr; }
    bool MonitorAlive() const { return m_bMonitorAlive != 0; }
    const OpenFailure& LastOpenFailure() const { return m_openFailure; }
    void WaitForRelease() const;
    void Release() {
        StopMonitor();
        std::lock_guard guard(m_lock);
        ReleaseDevice();
    }

private:
    struct Handover;
    struct Delivery;
    // Drained: the input queue is empty. DrainedFlagSent: the same, and the event-character message went
    // with the last delivery. WriteWaiting: a request was queued, and its purge comes before anything more
    // is read.
    enum class DrainOutcome { Drained, DrainedFlagSent, WriteWaiting, Stopped, DeviceLost };

    struct OwnerCalls;

    void MonitorThread();
    DrainOutcome DrainInput(bool hungUp, int& lostError);
    // Posts the bytes to the owner's thread and returns; false when a stop came first.
    bool DeliverBytes(const std::uint8_t* bytes, std::size_t count, unsigned generation, bool eventFlag);
    // Returns nothing once the last delivery has run on the owner's thread, sleeping meanwhile on the stop
    // and write events alone; the stop, or the failed wait, that came first otherwise.
    std::optional<serial_platform::WaitResult> AwaitDelivery();
    // Writes the queued request, if one is still queued. False when the write met a device that has gone
    // away; `lostError` then says why.
    bool WritePending(int& lostError);
    void ReportError(const char* call, int error);
    // The same report with the words of the line itself in place of the system's.
    void ReportText(const char* call, const std::string& words);
    // Reports what the line has to tell since last asked; called without m_lock.
    void ReportNotices(PortLine* line, const char* call);

    // Posts `call` to the owner's thread, where it runs in turn with the port's other calls (OwnerCalls).
    void PostInTurn(IPortOwner* owner, std::function<void()> call);
    // Runs `work` on the owner's thread and waits until it has run, or until a stop is requested; false
    // when the stop came first (the work is then skipped).
    bool RunOnOwnerThread(std::function<void()> work);
    void RequestStop();
    void ClearStopRequest();
    bool StopRequested();
    void StopMonitor();
    void SetMonitorAlive(bool alive);
    // Called with m_lock held.
    void ReleaseDevice();

    // The open line, owned here: a device of the system or a device server's port; null when none is
    // held. Cleared by the monitor thread when it stops or loses the device, read by the GUI thread.
    std::atomic<PortLine*> m_hComm{nullptr};
    // 1 from StartMonitor until the monitor thread has released the device (after a loss of the device:
    // and has told the owner and reported it); waited on by WaitForRelease. The wait is a condition
    // variable's, not the atomic's own: on Windows, GCC 12's std::atomic::wait can miss the notification
    // (it has no futex there), and the wait for a monitor that has long ended then never returns.
    std::atomic<int> m_bMonitorAlive{0};
    mutable std::mutex m_aliveLock;
    mutable std::condition_variable m_aliveChanged;

    std::atomic<int>& m_bTxFlash;
    std::atomic<int>& m_bRxFlash;
    std::atomic<IMessageBoxService*> m_pBoxes{nullptr};

    std::uint32_t m_nTxLength = 0;
    // Written and read on the GUI thread only.
    OpenFailure m_openFailure;
    std::thread m_pMonitorThread;
    // Guards the device's configuration and each device call of the reads and writes.
    std::mutex m_lock;
    Event m_hTxEvent;
    Event m_hStopEvent;

    // Written by OpenPort only while no monitor runs, so the monitor reads them without a lock.
    IPortOwner* m_pOwnerWnd = nullptr;
    unsigned m_nPortNumber = 0;
    std::uint32_t m_dwEventMask = 0;
    unsigned m_nTxBufferSize = 0;

    // Guards m_pTxBuffer and m_nTxLength apart from m_lock, so that WriteBytes never waits for a write
    // that is still going out.
    std::mutex m_txLock;
    std::vector<std::uint8_t> m_pTxBuffer;
    // Set by WriteBytes, cleared when the monitor takes the request: until then no more input is read,
    // since the purge before the write is to discard it.
    std::atomic<bool> m_bTxPending{false};
    // Counts the purges and stops asked for (WriteBytes, RequestStop). A delivery hands the owner its bytes
    // only while the count is the one it began with. Shared with the deliveries, which may still be running
    // on the owner's thread when the port object is gone.
    std::shared_ptr<std::atomic<unsigned>> m_pRxGeneration = std::make_shared<std::atomic<unsigned>>(0);

    // The calls into the owner's thread, one at a time whichever monitor made them. Shared with the posted
    // tasks, which may run after the port object is gone.
    std::shared_ptr<OwnerCalls> m_pOwnerCalls;

    // The stop request, the call the monitor is waiting for, so that a stop can end that wait, and the last
    // delivery of received bytes, which a stop abandons.
    std::mutex m_handoverLock;
    bool m_bStopRequested = false;
    std::shared_ptr<Handover> m_pHandover;
    std::shared_ptr<Delivery> m_pDelivery;

    // The delivery whose bytes the owner's thread is handling, if any (set on that thread while it runs).
    static thread_local Delivery* s_pRunningDelivery;
};

thread_local CSerialPort::Impl::Delivery* CSerialPort::Impl::s_pRunningDelivery = nullptr;

// One call on the owner's thread that the monitor waits for (a message without bytes, a report). Shared
// with the posted task, which may run after the monitor has stopped waiting for it, or after the port object
// is gone.
struct CSerialPort::Impl::Handover {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    bool cancelled = false;
};

// One delivery of received bytes to the owner's thread. The monitor does not sleep on it: it goes back to
// its wait on the device and its events, and reads nothing and writes nothing more until the delivery has
// run. The delivery's end sets the write event only when the monitor is waiting for it, or when a request
// was queued while it ran: "the bytes are handled, and here is the next request" is then one wake-up, and
// a delivery that ends before the monitor needs it costs the monitor none. Shared with the posted task,
// which may run after the monitor has stopped or the port object is gone: a stop marks it abandoned, and
// the event is then not touched.
struct CSerialPort::Impl::Delivery {
    Delivery(const Impl* owner, Event& wake) : port(owner), writeEvent(wake) {}

    const Impl* const port;
    Event& writeEvent;
    std::mutex lock;
    bool done = false;
    bool monitorWaits = false;
    bool requestQueued = false;
    bool abandoned = false;

    void End() {
        std::lock_guard guard(lock);
        done = true;
        // Set under the lock, so that a stop, which marks it abandoned under the same lock, can let the
        // event go once it has.
        if (!abandoned && (monitorWaits || requestQueued))
            writeEvent.Set();
    }
};

// The port's calls on the owner's thread, used there alone. A box opened inside a handler runs an event loop
// of its own, and a monitor started from that loop (a re-open of the port while the box is up) posts its
// deliveries into it: a call that comes while another is still on the stack waits here, and runs, in the
// order of arrival, once that one has returned.
struct CSerialPort::Impl::OwnerCalls {
    bool running = false;
    std::deque<std::function<void()>> waiting;

    void RunInTurn(std::function<void()> call) {
        if (running) {
            waiting.push_back(std::move(call));
            return;
        }
        running = true;
        call();
        while (!waiting.empty()) {
            std::function<void()> next = std::move(waiting.front());
            waiting.pop_front();
            next();
        }
        running = false;
    }
};

CSerialPort::Impl::Impl(std::atomic<int>& txFlash, std::atomic<int>& rxFlash)
    : m_bTxFlash(txFlash), m_bRxFlash(rxFlash), m_pOwnerCalls(std::make_shared<OwnerCalls>()) {}

CSerialPort::Impl::~Impl() {
    StopMonitor();
    {
        std::lock_guard guard(m_lock);
        ReleaseDevice();
    }
    DebugTrace("Thread ended\n");
}

bool CSerialPort::Impl::OpenPort(IPortOwner* pPortOwner, unsigned portnr, unsigned baud, char parity,
                                 unsigned databits, unsigned stopbits, std::uint32_t dwCommEvents,
                                 unsigned writebuffersize) {
    assert(portnr >= kFirstComPort && portnr <= kLastComPort);
    assert(pPortOwner != NULL);

    if (m_pMonitorThread.joinable()) {
        const bool wasAlive = m_bMonitorAlive != 0;
        StopMonitor();
        if (wasAlive)
            DebugTrace("Thread ended\n");
    }

    m_openFailure = {OpenFailure::Cause::None, 0, {}, {}};
    int eventError = 0;
    if ((!m_hStopEvent.Exists() && (eventError = m_hStopEvent.Create()) != 0) ||
        (!m_hTxEvent.Exists() && (eventError = m_hTxEvent.Create()) != 0)) {
        m_openFailure = {OpenFailure::Cause::Other, eventError, CSerialPort::DeviceName(portnr), {}};
        std::lock_guard guard(m_lock);
        ReleaseDevice();
        return false;
    }
    ClearStopRequest();

    m_pOwnerWnd = pPortOwner;
    m_nPortNumber = portnr;
    m_nTxBufferSize = writebuffersize;
    m_dwEventMask = dwCommEvents;
    {
        // A write queued for the device being closed must not go out on the new one.
        std::lock_guard guard(m_txLock);
        m_hTxEvent.Reset();
        m_bTxPending = false;
        m_pTxBuffer.assign(writebuffersize, 0);
        m_nTxLength = 0;
    }

    const char* failedCall = nullptr;
    int error = 0;
    {
        std::lock_guard guard(m_lock);
        ReleaseDevice();
        if (portnr < kFirstComPort || portnr > kLastComPort || pPortOwner == nullptr) {
            m_openFailure = {OpenFailure::Cause::Absent, 0, {}, {}};
            return false;
        }

        const std::string name = CSerialPort::DeviceName(portnr);
        const std::string settingsText =
            Format("baud=%d parity=%c data=%d stop=%d", static_cast<int>(baud), parity,
                   static_cast<int>(databits), static_cast<int>(stopbits));
        DebugTrace("%s: %s\n", name.c_str(), settingsText.c_str());

        std::unique_ptr<PortLine> line = OpenPortLine(name, m_openFailure);
        if (!line)
            return false;
        error = line->Configure({baud, parity, databits, stopbits}, dwCommEvents, failedCall);
        line->Purge();
        m_hComm = line.release();
    }
    // Shown after the lock is released: the box runs the GUI's event loop, which may call back into the port.
    if (failedCall != nullptr)
        ReportError(failedCall, error);
    ReportNotices(m_hComm, "SetCommState()");
    DebugTrace("Initialisation for communicationport %d completed.\nUse Startmonitor to communicate.\n",
               static_cast<int>(portnr));
    return true;
}

bool CSerialPort::Impl::StartMonitor() {
    if (!m_hStopEvent.Exists()) // never opened: no events to wait on
        return false;
    if (m_pMonitorThread.joinable()) {
        if (m_bMonitorAlive != 0 && !StopRequested())
            return true;
        // The old monitor has ended, or is ending; a stop left by ClosePort still holds for the new one.
        const bool stopPending = StopRequested();
        StopMonitor();
        if (!stopPending)
            ClearStopRequest();
    }
    // Done here rather than on the new thread, so that every byte arriving after StartMonitor has returned
    // is delivered.
    if (HoldsDevice()) {
        std::lock_guard guard(m_lock);
        m_hComm.load()->Purge();
    }
    SetMonitorAlive(true);
    try {
        m_pMonitorThread = std::thread(&Impl::MonitorThread, this);
    } catch (const std::system_error&) {
        SetMonitorAlive(false);
        return false;
    }
    DebugTrace("Thread started\n");
    return true;
}

void CSerialPort::Impl::WriteBytes(const std::uint8_t* bytes, std::uint32_t count) {
    std::lock_guard guard(m_txLock);
    if (!m_hTxEvent.Exists()) // never opened
        return;
    // Cut to the buffer: the callers send a few dozen bytes into 512, so only a fault sends more.
    const std::size_t length = std::min<std::size_t>(count, m_pTxBuffer.size());
    std::copy_n(bytes, length, m_pTxBuffer.begin());
    m_nTxLength = static_cast<std::uint32_t>(length);
    m_bTxPending = true;
    ++*m_pRxGeneration;
    // Queued by a handler of this port's delivery: the monitor is not woken twice, the end of the delivery
    // wakes it for both.
    if (Delivery* running = s_pRunningDelivery; running != nullptr && running->port == this) {
        std::lock_guard runningGuard(running->lock);
        if (!running->abandoned) {
            running->requestQueued = true;
            return;
        }
    }
    m_hTxEvent.Set();
}

void CSerialPort::Impl::MonitorThread() {
    t_onMonitorThread = true;

    // The device is released before the report, so the pages see at once that no port is open, and the
    // owner is told before the report's box opens: timers go on ticking while it is open, and nothing may
    // go on sending to a device that is gone. The monitor counts as alive until both have been handed
    // over, so that an owner going away waits for it rather than being posted to afterwards.
    const auto endWithoutDevice = [this](const char* call, int error) {
        {
            std::lock_guard guard(m_lock);
            ReleaseDevice();
        }
        IPortOwner* owner = m_pOwnerWnd;
        const unsigned port = m_nPortNumber;
        RunOnOwnerThread([owner, port] { owner->OnPortMessage(WM_PORT_LOST, 0, port); });
        ReportError(call, error);
        SetMonitorAlive(false);
    };

    // A write that finds the device gone is the same loss as a read that does: one report, after the owner
    // has been told. False when monitoring has ended so.
    const auto serveWrite = [&] {
        int lostError = 0;
        const bool written = WritePending(lostError);
        if (!written)
            endWithoutDevice("WriteFile()", lostError);
        return written;
    };

    // Started after a failed open: it serves only stop and write requests.
    PortLine* const line = m_hComm;
    if (line == nullptr)
        ReportError("WaitCommEvent()", kErrorNoDevice);

    for (;;) {
        const bool watchInput = (m_dwEventMask & EV_RXCHAR) != 0;
        WaitResult woke = line != nullptr ? line->WaitForEvents(m_hStopEvent, watchInput, m_hTxEvent)
                                          : WaitForEvents(m_hStopEvent, kNoDevice, watchInput, m_hTxEvent);
        // Neither more input nor a request before the owner has handled what it was last given.
        if (woke.which == WaitResult::Device || woke.which == WaitResult::Write) {
            if (const auto ended = AwaitDelivery())
                woke = *ended;
        }
        switch (woke.which) {
        case WaitResult::Stop: {
            {
                std::lock_guard guard(m_lock);
                ReleaseDevice();
            }
            SetMonitorAlive(false);
            return;
        }
        case WaitResult::Failed:
            endWithoutDevice("WaitCommEvent()", woke.error);
            return;
        case WaitResult::Device: {
            // A device that has gone away stays ready for ever: it ends monitoring rather than being
            // reported again on every wake-up.
            int lostError = 0;
            const DrainOutcome outcome = DrainInput(woke.hungUp, lostError);
            if (outcome == DrainOutcome::DeviceLost) {
                endWithoutDevice("ReadFile()", lostError);
                return;
            }
            if (outcome == DrainOutcome::WriteWaiting) {
                if (!serveWrite())
                    return;
                break;
            }
            if (outcome == DrainOutcome::Drained && (m_dwEventMask & EV_RXFLAG) != 0) {
                IPortOwner* owner = m_pOwnerWnd;
                const unsigned port = m_nPortNumber;
                RunOnOwnerThread([owner, port] { owner->OnPortMessage(WM_PORT_RXFLAG, 0, port); });
            }
            break;
        }
        case WaitResult::Write:
            if (!serveWrite())
                return;
            break;
        }
    }
}

CSerialPort::Impl::DrainOutcome CSerialPort::Impl::DrainInput(bool hungUp, int& lostError) {
    PortLine* const device = m_hComm;
    std::uint8_t buffer[kReadBufferBytes];
    for (;;) {
        // Taken before the pending write is looked at: a request queued after this point changes the count,
        // and the delivery below then hands over nothing (WriteBytes sets m_bTxPending before counting).
        const unsigned generation = *m_pRxGeneration;
        if (m_bTxPending)
            return DrainOutcome::WriteWaiting;

        unsigned waiting = 0;
        int error = 0;
        {
            std::lock_guard guard(m_lock);
            error = device->BytesWaiting(waiting);
        }
        if (error != 0) {
            lostError = error;
            return DrainOutcome::DeviceLost;
        }
        // After a hang-up the read is made even with an empty queue: its failure says why the device went.
        if (waiting == 0 && !hungUp) {
            m_bRxFlash = 1;
            return DrainOutcome::Drained;
        }

        // No more than the queue holds, so that a Win32 read completes with what is there.
        const std::size_t capacity = std::clamp<std::size_t>(waiting, 1, kReadBufferBytes);
        std::size_t got = 0;
        ReadResult read{};
        {
            std::lock_guard guard(m_lock);
            read = device->ReadBytes(buffer, capacity, got);
        }
        ReportNotices(device, "ReadFile()");
        if (read.outcome == ReadResult::Failed || (read.outcome == ReadResult::Empty && hungUp)) {
            lostError = read.outcome == ReadResult::Failed ? read.error : kErrorDeviceGone;
            return DrainOutcome::DeviceLost;
        }
        if (read.outcome == ReadResult::Empty) {
            m_bRxFlash = 1;
            return DrainOutcome::Drained;
        }

        // Every drain ends in the event-character message when the mask asks for it. When the queue is
        // empty after this read, the message goes with these bytes, which spares the owner's thread a
        // second hand-over for each response.
        bool last = false;
        if ((m_dwEventMask & EV_RXFLAG) != 0 && !hungUp) {
            unsigned more = 0;
            std::lock_guard guard(m_lock);
            last = device->BytesWaiting(more) == 0 && more == 0;
        }
        // The flash is set first, as for any drained queue, so that the owner finds it set when the message
        // comes.
        if (last)
            m_bRxFlash = 1;
        if (!DeliverBytes(buffer, got, generation, last))
            return DrainOutcome::Stopped;
        // The monitor goes back to its wait with the queue empty: on Windows the device wakes it only for
        // input that comes after. So more input queued behind these bytes waits here for the delivery, and
        // a queue found empty goes back to the wait at once.
        if (last)
            return DrainOutcome::DrainedFlagSent;
        if (AwaitDelivery())
            return DrainOutcome::Stopped;
    }
}

// Everything read in one go is handed over in one delivery, and the receivers keep what they rely on:
// 1. Each byte is handled on the owner's thread, in the order of arrival, one OnPortMessage at a time: the
//    delivery is one task that calls the handler for each byte in turn.
// 2. No byte reaches a receiver while a box opened inside its handler is open: the next byte's call comes
//    only after the handler has returned, and the monitor reads nothing more, and writes nothing, until the
//    whole delivery has run (AwaitDelivery). A monitor started while the box is up (the port re-opened from
//    the window) has its deliveries wait in OwnerCalls until the handler has returned.
// 3. A purge before a write discards every byte not yet handled: a request queued while the delivery runs
//    (a cyclic tick while a handler's box is open, say) changes the generation, and the delivery stops
//    before the next byte; the monitor then serves the write, and its purge, before it reads again.
// 4. A stop drops what a delivery carries: RequestStop changes the generation as well, and ends the
//    monitor's wait for the delivery.
// The event-character message, when it goes with the delivery, follows its last byte; a delivery cut short
// by a purge or a stop drops it with the bytes.
bool CSerialPort::Impl::DeliverBytes(const std::uint8_t* bytes, std::size_t count, unsigned generation,
                                     bool eventFlag) {
    IPortOwner* owner = m_pOwnerWnd;
    if (owner == nullptr)
        return false;
    const unsigned port = m_nPortNumber;
    auto delivery = std::make_shared<Delivery>(this, m_hTxEvent);
    {
        std::lock_guard guard(m_handoverLock);
        if (m_bStopRequested)
            return false;
        m_pDelivery = delivery;
    }
    PostInTurn(owner, [delivery, current = m_pRxGeneration, owner, port, generation, eventFlag,
                       batch = std::vector<std::uint8_t>(bytes, bytes + count)] {
        Delivery* const outer = s_pRunningDelivery;
        s_pRunningDelivery = delivery.get();
        for (const std::uint8_t byte : batch) {
            if (*current != generation)
                break;
            owner->OnPortMessage(WM_PORT_RXCHAR, byte, port);
        }
        if (eventFlag && *current == generation)
            owner->OnPortMessage(WM_PORT_RXFLAG, 0, port);
        s_pRunningDelivery = outer;
        delivery->End();
    });
    return true;
}

void CSerialPort::Impl::PostInTurn(IPortOwner* owner, std::function<void()> call) {
    owner->PostToOwnerThread(
        [calls = m_pOwnerCalls, call = std::move(call)]() mutable { calls->RunInTurn(std::move(call)); });
}

std::optional<WaitResult> CSerialPort::Impl::AwaitDelivery() {
    std::shared_ptr<Delivery> delivery;
    {
        std::lock_guard guard(m_handoverLock);
        delivery = m_pDelivery;
    }
    if (!delivery)
        return std::nullopt;
    for (;;) {
        {
            // Cleared before the delivery is asked, so that an end after the question sets it again. A
            // request queued meanwhile is not lost with it: it stays in m_bTxPending, which is looked at
            // once the delivery has run.
            std::lock_guard guard(m_txLock);
            m_hTxEvent.Reset();
        }
        {
            std::lock_guard guard(delivery->lock);
            if (delivery->done)
                break;
            delivery->monitorWaits = true;
        }
        const WaitResult woke = WaitForEvents(m_hStopEvent, kNoDevice, false, m_hTxEvent);
        if (woke.which == WaitResult::Stop || woke.which == WaitResult::Failed)
            return woke;
    }
    std::lock_guard guard(m_handoverLock);
    if (m_pDelivery == delivery)
        m_pDelivery.reset();
    return std::nullopt;
}

bool CSerialPort::Impl::WritePending(int& lostError) {
    std::vector<std::uint8_t> frame;
    {
        // Reset and copy together: a WriteBytes in between is then neither lost nor written twice. The
        // event also tells the end of a delivery, with no request queued: nothing is written then.
        std::lock_guard guard(m_txLock);
        m_hTxEvent.Reset();
        if (!m_bTxPending)
            return true;
        m_bTxPending = false;
        frame.assign(m_pTxBuffer.begin(), m_pTxBuffer.begin() + m_nTxLength);
    }
    // The send indicator flashes for every request served, written or not.
    struct FlashAtEnd {
        std::atomic<int>& flash;
        ~FlashAtEnd() { flash = 1; }
    } flashAtEnd{m_bTxFlash};

    PortLine* const device = m_hComm;
    if (device == nullptr) {
        ReportError("WriteFile()", kErrorNoDevice);
        return true;
    }
    std::size_t written = 0;
    int error = 0;
    {
        std::lock_guard guard(m_lock);
        // A request queued while a delivery was waiting may find the line hung up meanwhile: that is looked
        // for first, and a write error on a device that has gone is its loss, not a failed write.
        if (device->HasGoneAway()) {
            lostError = kErrorDeviceGone;
            return false;
        }
        device->PurgeBeforeWrite();
        error = device->WriteAll(frame.data(), frame.size(), kDeviceTimeoutMs, written);
        if (error != 0 && device->MeansGone(error)) {
            lostError = error;
            return false;
        }
    }
    if (error != 0)
        ReportError("WriteFile()", error);
    if (written != frame.size()) {
        const auto* text = reinterpret_cast<const char*>(frame.data());
        DebugTrace("WARNING: WriteFile() error.. Bytes Sent: %d; Message Length: %d\n",
                   static_cast<int>(written), static_cast<int>(strnlen(text, frame.size())));
    }
    return true;
}

void CSerialPort::Impl::ReportError(const char* call, int error) {
    ReportText(call, ErrorText(error));
}

void CSerialPort::Impl::ReportNotices(PortLine* line, const char* call) {
    if (line == nullptr)
        return;
    std::vector<std::string> notices;
    {
        std::lock_guard guard(m_lock);
        notices = line->TakeNotices();
    }
    for (const std::string& notice : notices)
        ReportText(call, notice);
}

void CSerialPort::Impl::ReportText(const char* call, const std::string& words) {
    const std::string text = Format("WARNING:  %s Failed with the following error: \n%s\nPort: %d\n", call,
                                    words.c_str(), static_cast<int>(m_nPortNumber));
    DebugTrace("%s", text.c_str());
    IMessageBoxService* boxes = m_pBoxes;
    if (boxes == nullptr)
        return;
    const auto show = [boxes, text] {
        boxes->ShowMessage(MessageOwner::None, text, "Application Error", MessageIcon::Error);
    };
    if (t_onMonitorThread)
        RunOnOwnerThread(show);
    else
        show();
}

bool CSerialPort::Impl::RunOnOwnerThread(std::function<void()> work) {
    IPortOwner* owner = m_pOwnerWnd;
    if (owner == nullptr)
        return false;
    auto handover = std::make_shared<Handover>();
    {
        std::lock_guard guard(m_handoverLock);
        if (m_bStopRequested)
            return false;
        m_pHandover = handover;
    }

    // Whether it was cancelled is asked when its turn comes: a stop while it waited drops it.
    PostInTurn(owner, [handover, work = std::move(work)] {
        {
            std::lock_guard guard(handover->lock);
            if (handover->cancelled)
                return;
        }
        work();
        std::lock_guard guard(handover->lock);
        handover->done = true;
        handover->changed.notify_all();
    });

    bool handled = false;
    {
        std::unique_lock wait(handover->lock);
        handover->changed.wait(wait, [&] { return handover->done || handover->cancelled; });
        handled = handover->done;
    }
    std::lock_guard guard(m_handoverLock);
    m_pHandover.reset();
    return handled;
}

void CSerialPort::Impl::RequestStop() {
    std::lock_guard guard(m_handoverLock);
    m_bStopRequested = true;
    ++*m_pRxGeneration;
    if (m_hStopEvent.Exists())
        m_hStopEvent.Set();
    // The thread asking for the stop may be the very one that would run this call (OpenPort on the GUI
    // thread): the call is dropped rather than waited for.
    if (m_pHandover) {
        std::lock_guard handoverGuard(m_pHandover->lock);
        m_pHandover->cancelled = true;
        m_pHandover->changed.notify_all();
    }
    // A delivery still to run no longer wakes this port's monitor, which may be gone by then.
    if (m_pDelivery) {
        std::lock_guard deliveryGuard(m_pDelivery->lock);
        m_pDelivery->abandoned = true;
    }
    m_pDelivery.reset();
}

void CSerialPort::Impl::ClearStopRequest() {
    std::lock_guard guard(m_handoverLock);
    m_bStopRequested = false;
    m_hStopEvent.Reset();
}

bool CSerialPort::Impl::StopRequested() {
    std::lock_guard guard(m_handoverLock);
    return m_bStopRequested;
}

void CSerialPort::Impl::StopMonitor() {
    if (!m_pMonitorThread.joinable())
        return;
    RequestStop();
    m_pMonitorThread.join();
    SetMonitorAlive(false);
}

void CSerialPort::Impl::SetMonitorAlive(bool alive) {
    {
        std::lock_guard guard(m_aliveLock);
        m_bMonitorAlive = alive ? 1 : 0;
    }
    if (!alive)
        m_aliveChanged.notify_all();
}

void CSerialPort::Impl::WaitForRelease() const {
    std::unique_lock wait(m_aliveLock);
    m_aliveChanged.wait(wait, [this] { return m_bMonitorAlive == 0; });
}

void CSerialPort::Impl::ReleaseDevice() {
    delete m_hComm.exchange(nullptr);
}

CSerialPort::CSerialPort(std::atomic<int>& txFlash, std::atomic<int>& rxFlash)
    : m_pImpl(std::make_unique<Impl>(txFlash, rxFlash)) {}

CSerialPort::~CSerialPort() = default;

void CSerialPort::SetMessageBoxService(IMessageBoxService* boxes) {
    m_pImpl->SetMessageBoxService(boxes);
}

bool CSerialPort::OpenPort(IPortOwner* pPortOwner, unsigned portnr, unsigned baud, char parity,
                           unsigned databits, unsigned stopbits, std::uint32_t dwCommEvents,
                           unsigned writebuffersize) {
    return m_pImpl->OpenPort(pPortOwner, portnr, baud, parity, databits, stopbits, dwCommEvents,
                             writebuffersize);
}

bool CSerialPort::StartMonitor() {
    return m_pImpl->StartMonitor();
}

void CSerialPort::ClosePort() {
    m_pImpl->ClosePort();
}

void CSerialPort::WriteBytes(const std::uint8_t* bytes, std::uint32_t count) {
    m_pImpl->WriteBytes(bytes, count);
}

bool CSerialPort::HoldsDevice() const {
    return m_pImpl->HoldsDevice();
}

const OpenFailure& CSerialPort::LastOpenFailure() const {
    return m_pImpl->LastOpenFailure();
}

bool CSerialPort::MonitorAlive() const {
    return m_pImpl->MonitorAlive();
}

void CSerialPort::WaitForRelease() const {
    m_pImpl->WaitForRelease();
}

void CSerialPort::ReleaseDevice() {
    m_pImpl->Release();
}

namespace {

// The network ports named for COM ports in this run, by NameNetworkPort.
std::mutex g_namedPortsLock;
std::map<unsigned, std::string> g_namedPorts;

} // namespace

std::string CSerialPort::DeviceName(unsigned portnr) {
    {
        std::lock_guard guard(g_namedPortsLock);
        if (const auto named = g_namedPorts.find(portnr); named != g_namedPorts.end())
            return named->second;
    }
    return serial_platform::DeviceName(portnr);
}

void CSerialPort::NameNetworkPort(unsigned portnr, const std::string& url) {
    std::lock_guard guard(g_namedPortsLock);
    if (url.empty())
        g_namedPorts.erase(portnr);
    else
        g_namedPorts[portnr] = url;
}
