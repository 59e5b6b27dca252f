// The controller's end of a line as a pseudo-terminal's master end: what the Linux serial port tests send
// and receive on, whether the port opens the slave end itself or reaches it through a device server.
#pragma once

#include "serial_port_fixture.h"

#include "../support/pty.h"

#include <chrono>
#include <string>

class PtyLinePeer : public PtyPair, public LinePeer {
public:
    explicit PtyLinePeer(const Options& options) : PtyPair(options) {}

    void Send(const std::string& bytes) override {
        ASSERT_TRUE(line_io::WriteAll(Master(), bytes.data(), bytes.size(),
                                      line_io::Until(Clock::now() + kDeadline)));
    }
    using LinePeer::Receive;
    std::string Receive(std::size_t count, int milliseconds) override {
        line_io::Bytes got;
        line_io::ReadCount(Master(), count, got,
                           line_io::Until(Clock::now() + std::chrono::milliseconds(milliseconds)));
        return std::string(got.begin(), got.end());
    }
};
