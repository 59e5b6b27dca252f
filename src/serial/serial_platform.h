// The operating system's side of CSerialPort: opening and configuring a device, reading and writing
// it, and the events that the monitor thread sleeps on. CSerialPort keeps its own state, stop handshake,
// hand-over and device-loss logic in serial_port.cpp; each operating system implements this header in its
// own file (serial_platform_posix.cpp, serial_platform_win32.cpp).
//
// Functions returning int return 0 on success and the system's error code otherwise.
#pragma once

#include "serial/baud_rates.h"
#include "serial/open_failure.h"

#include <cstddef>
#include <cstdint>
#include <string>

#ifndef _WIN32
#include <termios.h>
#endif

namespace serial_platform {

#ifdef _WIN32
// The Win32 layer's record of an open device: its handle and the overlapped records in use on it.
struct Device;
using DeviceHandle = Device*;
inline constexpr DeviceHandle kNoDevice = nullptr;
#else
using DeviceHandle = int;
inline constexpr DeviceHandle kNoDevice = -1;
#endif

// Reported when an operation is asked of a monitor that holds no device.
extern const int kErrorNoDevice;
// Reported when the device has gone away without a more precise error of its own.
extern const int kErrorDeviceGone;

#ifdef _WIN32
// Room for the Win32 DCB, whose layout serial_platform_win32.cpp alone knows: <windows.h> stays out of the
// headers that the rest of the program includes.
struct NativeLineSettings {
    alignas(8) unsigned char storage[32];
};
#else
using NativeLineSettings = termios;
#endif

struct LineSettings {
    unsigned baud;
    char parity; // 'N', 'O' or 'E'
    unsigned dataBits;
    unsigned stopBits;
};

// Whether the program offers these settings: a listed speed, parity N, O or E, 7 or 8 data bits, 1 or 2 stop
// bits.
constexpr bool IsOffered(const LineSettings& line) {
    return IsOfferedBaudRate(line.baud) && (line.parity == 'N' || line.parity == 'O' || line.parity == 'E') &&
           (line.dataBits == 7 || line.dataBits == 8) && (line.stopBits == 1 || line.stopBits == 2);
}

// The system's text for an error code.
std::string ErrorText(int error);

// The device behind "COMn".
std::string DeviceName(unsigned portnr);

// Opens the device for reading and writing, not shared with any other program or port object.
// Returns kNoDevice on failure, and says why in `failure`.
DeviceHandle OpenDevice(const std::string& name, OpenFailure& failure);

// What the system's refusal to open a device by name means.
OpenFailure::Cause CauseOfOpenError(int error);

// The name of the group that owns the device; empty when there is none to name.
std::string DeviceGroup(const std::string& name);

void CloseDevice(DeviceHandle device);

int SetTimeouts(DeviceHandle device, unsigned milliseconds);
int SetEventMask(DeviceHandle device, std::uint32_t mask);
int GetLineSettings(DeviceHandle device, NativeLineSettings& settings);
// The settings exactly as the device holds them, and putting them back when the device is released.
int SaveLineSettings(DeviceHandle device, NativeLineSettings& settings);
void RestoreLineSettings(DeviceHandle device, const NativeLineSettings& settings);
// Changes `settings` to the given line settings, raw and without flow control; fails with the system's
// invalid-argument error for a value outside the ones the program offers.
int BuildLineSettings(NativeLineSettings& settings, const LineSettings& line);
// Applies the settings and raises RTS where the device has the line.
int ApplyLineSettings(DeviceHandle device, const NativeLineSettings& settings);

// Discards unread input and output that has not gone out yet.
void Purge(DeviceHandle device);
// The purge before each write: whatever is left of an earlier response must not reach the next one.
void PurgeBeforeWrite(DeviceHandle device);

int BytesWaiting(DeviceHandle device, unsigned& count);

struct ReadResult {
    enum Outcome { Read, Empty, Failed } outcome;
    int error;
};
// Reads what is queued, up to `capacity` bytes, without waiting for more; `got` counts what was read.
ReadResult ReadBytes(DeviceHandle device, std::uint8_t* buffer, std::size_t capacity, std::size_t& got);

// Whether the device says, without waiting, that it has gone away: a line that has hung up, an adapter
// that has been pulled out.
bool HasGoneAway(DeviceHandle device);
// Whether `error`, met by a read or write on the device, means that the device has gone away rather than
// that this one call failed.
bool MeansDeviceGone(DeviceHandle device, int error);

// Writes all `length` bytes, or fails with a time-out error when they cannot all be written within
// `timeoutMilliseconds`. `written` counts what went out either way.
int WriteAll(DeviceHandle device, const std::uint8_t* data, std::size_t length, unsigned timeoutMilliseconds,
             std::size_t& written);

// A manual-reset event: stays set until reset.
class Event {
public:
    Event() = default;
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    int Create();
    bool Exists() const;
    void Set();
    void Reset();

#ifdef _WIN32
    // For WaitForEvents only: the event's HANDLE.
    void* Native() const {
        return m_handle;
    }

private:
    void* m_handle = nullptr;
#else
    // For WaitForEvents only.
    int Native() const {
        return m_fd;
    }

private:
    int m_fd = -1;
#endif
};

struct WaitResult {
    enum Which { Stop, Device, Write, Failed } which;
    bool hungUp; // Device: the device reports that it has gone away
    int error;   // Failed
};

// Sleeps until the stop event, the device or the write event is ready; when several are, the stop event
// wins over the device and the device over the write event. With `watchInput` false the device wakes the
// wait only when it has gone away; kNoDevice never wakes it.
WaitResult WaitForEvents(const Event& stop, DeviceHandle device, bool watchInput, const Event& write);

} // namespace serial_platform
