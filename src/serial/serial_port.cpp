// Placeholder until the monitor thread and the platform layer are written: holds no device.
#include "serial/serial_port.h"

CSerialPort::CSerialPort(std::atomic<int>&, std::atomic<int>&) {}
CSerialPort::~CSerialPort() = default;
void CSerialPort::SetMessageBoxService(IMessageBoxService*) {}
bool CSerialPort::OpenPort(IPortOwner*, unsigned, unsigned, char, unsigned, unsigned, std::uint32_t, unsigned) {
    return false;
}
bool CSerialPort::StartMonitor() { return false; }
void CSerialPort::ClosePort() {}
void CSerialPort::WriteBytes(const std::uint8_t*, std::uint32_t) {}
bool CSerialPort::HoldsDevice() const { return false; }
