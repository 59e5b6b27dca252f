// One serial device (COM1 to COM8) and the monitor thread that serves it.
//
// This header is the public face that the rest of the program uses; the serial port's implementation
// (src/serial/) completes the private part and the platform layer.
#pragma once

#include "core/ui_services.h"
#include "serial/port_owner.h"
#include "serial/serial_platform.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CSerialPort : public IByteSink {
public:
    // The monitor thread sets txFlash after each write and rxFlash after each draining of the input.
    CSerialPort(std::atomic<int> &txFlash, std::atomic<int> &rxFlash);
    ~CSerialPort() override;
    CSerialPort(const CSerialPort &) = delete;
    CSerialPort &operator=(const CSerialPort &) = delete;

    // Where ReportError shows its boxes (caption "Application Error", no owner). Boxes met on the monitor
    // thread are shown on the owner's thread, through IPortOwner::PostToOwnerThread.
    void SetMessageBoxService(IMessageBoxService *boxes);

    // Stops a running monitor first, then (re-)opens and configures the device. False when the device
    // cannot be opened (absent, or held by another program or port object); nothing is reported then.
    // A configuration step that fails is reported and the device stays held: still true.
    bool OpenPort(IPortOwner *pPortOwner, unsigned portnr, unsigned baud, char parity, unsigned databits,
                  unsigned stopbits, std::uint32_t dwCommEvents, unsigned writebuffersize);
    // Starts serving the device; while a monitor runs and no stop is pending, it keeps that one.
    bool StartMonitor();
    // Asks the monitor to release the device and end; returns at once.
    void ClosePort();
    // Queues the bytes for the monitor and returns at once; a later call before the monitor has written
    // them replaces them. Bytes beyond the write buffer size given to OpenPort are cut off. With no device
    // the bytes are queued all the same: a monitor without a device reports the write as failed, and the
    // next OpenPort discards them.
    void WriteBytes(const std::uint8_t *bytes, std::uint32_t count) override;

    // True while a device is held (m_hComm not null).
    bool HoldsDevice() const;

    // The open device; serial_platform::kNoDevice when none is held. Cleared by the monitor thread
    // when it stops or loses the device, read by the GUI thread.
    std::atomic<serial_platform::DeviceHandle> m_hComm{serial_platform::kNoDevice};
    // 1 from StartMonitor until the monitor thread has released the device.
    std::atomic<int> m_bMonitorAlive{0};

private:
    struct Handover;
    enum class DrainOutcome { Drained, Stopped, DeviceLost };

    void MonitorThread();
    DrainOutcome DrainInput(bool hungUp, int &lostError);
    void WritePending();
    void ReportError(const char *call, int error);

    // Runs `work` on the owner's thread and waits until it has run, or until a stop is requested; false
    // when the stop came first (the work is then skipped).
    bool RunOnOwnerThread(std::function<void()> work);
    void RequestStop();
    void ClearStopRequest();
    bool StopRequested();
    void StopMonitor();
    void ReleaseDevice();

    std::atomic<int> &m_bTxFlash;
    std::atomic<int> &m_bRxFlash;
    std::atomic<IMessageBoxService *> m_pBoxes{nullptr};

    std::uint32_t m_nTxLength = 0;
    std::thread m_pMonitorThread;
    // Guards the device's configuration and each device call of the reads and writes.
    std::mutex m_lock;
    serial_platform::Event m_hTxEvent;
    serial_platform::Event m_hStopEvent;

    // Written by OpenPort only while no monitor runs, so the monitor reads them without a lock.
    IPortOwner *m_pOwnerWnd = nullptr;
    unsigned m_nPortNumber = 0;
    std::uint32_t m_dwEventMask = 0;
    unsigned m_nTxBufferSize = 0;

    // Guards m_pTxBuffer and m_nTxLength apart from m_lock, so that WriteBytes never waits for a write
    // that is still going out.
    std::mutex m_txLock;
    std::vector<std::uint8_t> m_pTxBuffer;

    // The stop request and the delivery the monitor is waiting for, so that a stop can end that wait.
    std::mutex m_handoverLock;
    bool m_bStopRequested = false;
    std::shared_ptr<Handover> m_pHandover;
};
