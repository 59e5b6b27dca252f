// The line a port object holds: a serial device of the system (DeviceLine) or a connection to a serial
// device server (NetworkLine). Both keep the platform layer's contract, so that CSerialPort's monitor
// serves either the same way: the same reads and writes, the same purges, the same wake-ups and the same
// signs of a line that has gone away.
#pragma once

#include "serial/open_failure.h"
#include "serial/serial_platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Every device time-out; a write that cannot go out within it has failed.
inline constexpr unsigned kDeviceTimeoutMs = 1000;

class PortLine {
public:
    virtual ~PortLine() = default; // releases the line; a device gets back the settings found at the open

    // Sets the line up for `line` and the device events of `eventMask`. 0, or the error with the name of the
    // system call that failed in `failedCall`.
    virtual int Configure(const serial_platform::LineSettings& line, std::uint32_t eventMask,
                          const char*& failedCall) = 0;
    // Discards unread input and output that has not gone out yet.
    virtual void Purge() = 0;
    // The purge before each write.
    virtual void PurgeBeforeWrite() = 0;
    virtual int BytesWaiting(unsigned& count) = 0;
    virtual serial_platform::ReadResult ReadBytes(std::uint8_t* buffer, std::size_t capacity,
                                                  std::size_t& got) = 0;
    virtual bool HasGoneAway() = 0;
    virtual bool MeansGone(int error) = 0;
    virtual int WriteAll(const std::uint8_t* data, std::size_t length, unsigned timeoutMilliseconds,
                         std::size_t& written) = 0;
    virtual serial_platform::WaitResult WaitForEvents(const serial_platform::Event& stop, bool watchInput,
                                                      const serial_platform::Event& write) = 0;
    // What the line has to tell the technician since last asked, in the window's language: a setting a
    // device server did not take. Nothing for a device of the system, whose refusals are system errors.
    virtual std::vector<std::string> TakeNotices() { return {}; }
};

// Opens the line that `name` names: a network port when it is one of the URL forms (net_address.h), else a
// device of the system. Nothing on failure, and `failure` says why.
std::unique_ptr<PortLine> OpenPortLine(const std::string& name, OpenFailure& failure);
