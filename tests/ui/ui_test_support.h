// What the window tests on Linux share: the widget helpers of every platform (widget_test_support.h) and a
// controller on a pseudo-terminal behind COM1.
#pragma once

#include "widget_test_support.h"

#include "../support/pty.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <cstdint>
#include <poll.h>
#include <vector>

// A device path that cannot exist: the tests never touch the machine's own serial ports.
inline constexpr const char* kNoDevicePath = "/nonexistent/kestravon-test-tty";

inline QByteArray PortVariable(int com) {
    return "KESTRAVON_COM" + QByteArray::number(com);
}

// Points COM1 to COM8 at no device (each test's initTestCase); a PtyController then gives one of them a
// device.
inline void PointAllPortsNowhere() {
    for (int com = 1; com <= 8; ++com)
        qputenv(PortVariable(com), kNoDevicePath);
}

// Waits on a line while the GUI thread keeps running, until `deadlineMs` has passed.
inline line_io::Wait RunningEventsFor(int deadlineMs) {
    return [deadline = QDeadlineTimer(deadlineMs)] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return !deadline.hasExpired();
    };
}

// The controller's end of a pseudo-terminal; COMn opens the other end for as long as this object lives.
class PtyController : public PtyPair {
public:
    explicit PtyController(int com = 1) : PtyPair(Options{com, kNoDevicePath}) {}

    void Write(const std::vector<std::uint8_t>& bytes) const {
        line_io::WriteAll(Master(), bytes.data(), bytes.size(), RunningEventsFor(kDeadlineMs));
    }

    // The bytes that reach the controller up to and including `last`, while the GUI thread keeps running;
    // empty when nothing complete came before the deadline.
    std::vector<std::uint8_t> ReadUntil(std::uint8_t last, int deadlineMs = kDeadlineMs) const {
        line_io::Bytes bytes;
        return line_io::ReadThrough(Master(), last, bytes, RunningEventsFor(deadlineMs)) ? bytes
                                                                                         : line_io::Bytes{};
    }

    // Whether any byte reaches the controller within `ms` while the GUI thread keeps running.
    bool ReceivesWithin(int ms) const {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            pollfd fd{Master(), POLLIN, 0};
            if (::poll(&fd, 1, 5) > 0)
                return true;
        }
        return false;
    }
};
