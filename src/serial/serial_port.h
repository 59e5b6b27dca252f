// One serial device (COM1 to COM8) and the monitor thread that serves it.
//
// This header is the public face that the rest of the program uses; the serial port's implementation
// (src/serial/) completes the private part and the platform layer.
#pragma once

#include "core/ui_services.h"
#include "serial/port_owner.h"

#include <atomic>
#include <cstdint>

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

    bool OpenPort(IPortOwner* pPortOwner, unsigned portnr, unsigned baud, char parity, unsigned databits,
                  unsigned stopbits, std::uint32_t dwCommEvents, unsigned writebuffersize);
    bool StartMonitor();
    void ClosePort();
    void WriteBytes(const std::uint8_t* bytes, std::uint32_t count) override;

    // True while a device is held (m_hComm not null).
    bool HoldsDevice() const;
};
