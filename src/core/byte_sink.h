// Where bytes go out: a builder hands the bytes of a finished frame to the serial port, which queues them for
// its monitor thread and returns at once; the tests and the plan runner put their own sinks in its place.
#pragma once

#include <cstdint>

class IByteSink {
public:
    virtual ~IByteSink() = default;
    virtual void WriteBytes(const std::uint8_t* bytes, std::uint32_t count) = 0;
};
