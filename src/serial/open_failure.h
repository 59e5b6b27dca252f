// Why a port would not open, and what the port settings page tells the technician about it. Plain data
// and text: no platform type, so that the port's public header can hand it out.
#pragma once

#include <string>

struct OpenFailure {
    enum class Cause {
        None,       // it was opened
        Absent,     // there is no such device
        Permission, // the device is there, but this user may not open it
        Locked,     // another program holds the device's lock
        Busy,       // another program holds the device for itself
        NotSerial,  // the name leads to something that is not a serial port
        Other,      // any other refusal; the error code says what
        // A network port (tcp://HOST:PORT, rfc2217://HOST:PORT):
        BadAddress,  // the name is meant as one but is not one in full; no error code
        HostUnknown, // the host's name is not known; no error code
        Refused,     // the host is there, but nothing serves that port
        Unreachable, // no answer within the time limit, or no way to the host
    };
    Cause cause = Cause::None;
    int error = 0;      // the system's error code
    std::string device; // the name that was opened
    std::string group;  // Permission: the group that owns the device; empty when it cannot be found
};

// "没有发现此串口", and under it, when the device is there but could not be opened, why: the device's name,
// the system's words for the refusal, and what they mean here (the group that owns the device, another
// program that holds it, a device server that cannot be reached). A device that really is absent gets the
// first line alone.
std::string OpenFailureMessage(const OpenFailure& failure);

// The second line of that message; empty when the device is absent.
std::string OpenFailureCause(const OpenFailure& failure);
