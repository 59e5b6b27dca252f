// One serial device (COM1 to COM8) and the monitor thread that serves it.
//
// This header is the public face that the rest of the program uses. The platform's types, the locks, the
// events and the monitor thread are the private implementation's (serial_port.cpp), so that nothing which
// includes this header sees termios, Win32 handles or thread headers.
#pragma once

#include "core/byte_sink.h"
#include "core/line_settings.h"
#include "core/ui_services.h"
#include "serial/open_failure.h"
#include "serial/port_owner.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CSerialPort : public IByteSink {
public:
    // The monitor thread sets txFlash after each write and rxFlash after each draining of the input.
    CSerialPort(std::atomic<int>& txFlash, std::atomic<int>& rxFlash);
    ~CSerialPort() override;
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Where ReportError shows its boxes (caption "Application Error", no owner). Boxes met on the monitor
    // thread are shown on the owner's thread, through IPortOwner::PostToOwnerThread.
    void SetMessageBoxService(IMessageBoxService* boxes);

    // Stops a running monitor first, then (re-)opens and configures the device. False when the device
    // cannot be opened (absent, or held by another program or port object); nothing is reported then.
    // A configuration step that fails is reported and the device stays held: still true. The line's
    // settings found at the open are put back when the device is released.
    bool OpenPort(IPortOwner* pPortOwner, unsigned portnr, unsigned baud, char parity, unsigned databits,
                  unsigned stopbits, std::uint32_t dwCommEvents, unsigned writebuffersize);
    // The same with the line's settings as one value; `portnr` names the device that is opened.
    bool OpenPort(IPortOwner* pPortOwner, unsigned portnr, const LineSettings& line, std::uint32_t dwCommEvents,
                  unsigned writebuffersize) {
        return OpenPort(pPortOwner, portnr, line.baud, line.parity, line.dataBits, line.stopBits, dwCommEvents,
                        writebuffersize);
    }
    // Starts serving the device; while a monitor runs and no stop is pending, it keeps that one.
    bool StartMonitor();
    // Asks the monitor to release the device and end; returns at once.
    void ClosePort();
    // Queues the bytes for the monitor and returns at once; a later call before the monitor has written
    // them replaces them. Bytes beyond the write buffer size given to OpenPort are cut off. With no device
    // the bytes are queued all the same: a monitor without a device reports the write as failed, and the
    // next OpenPort discards them.
    void WriteBytes(const std::uint8_t* bytes, std::uint32_t count) override;

    // True while a device is held (m_hComm not null). Cleared by the monitor thread when it stops or loses
    // the device.
    bool HoldsDevice() const;
    // Why the last OpenPort returned false (cause None after one that succeeded).
    const OpenFailure& LastOpenFailure() const;
    // True from StartMonitor until the monitor thread has released the device (m_bMonitorAlive); after a
    // loss of the device, until it has also told the owner and reported the loss.
    bool MonitorAlive() const;
    // Returns once no monitor is alive. Called after ClosePort, it waits for the monitor to release the
    // device; the stop request has already ended any wait of the monitor for a delivery, so this never
    // waits for the calling thread itself.
    void WaitForRelease() const;
    // Stops monitoring and lets go of the device at once, also one held without a monitor (a line setting
    // chosen on a closed port), so that another user of the line can open it.
    void ReleaseDevice();

    // The device that COMn opens: the network port named for it in this run (NameNetworkPort), else
    // \\.\COMn on Windows; on Linux the device or network port named by KESTRAVON_COMn, else /dev/ttyS{n-1}.
    static std::string DeviceName(unsigned portnr);
    // Has COMn open a device server's port (tcp://HOST:PORT or rfc2217://HOST:PORT) for the rest of this run;
    // an empty name gives COMn its own device back. Nothing of it is kept after the run.
    static void NameNetworkPort(unsigned portnr, const std::string& url);
#ifndef _WIN32
    // The same, in the words of the programs' --help.
    static constexpr const char* kDeviceNameHelp =
        "COMn opens /dev/ttyS{n-1} unless the environment variable KESTRAVON_COMn names another\n"
        "device, or the unencrypted network port of a serial device server: tcp://HOST:PORT (raw TCP)\n"
        "or rfc2217://HOST:PORT (RFC 2217, which also sets the remote line)";
#endif

private:
    class Impl;
    std::unique_ptr<Impl> m_pImpl;
};
