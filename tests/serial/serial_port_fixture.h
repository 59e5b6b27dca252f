// What CSerialPort's tests share on every platform: the controller's end of the line behind COM1 as an
// interface (a pseudo-terminal's master end on Linux; under Wine, the Linux side that the test program asks
// through its standard streams), a box service that records, and a port on a fake owner whose handler a
// small executor thread runs, as the GUI thread does.
#pragma once

#include "core/ui_services.h"
#include "serial/serial_platform.h"
#include "serial/serial_port.h"

#include "../support/fake_port_owner.h"
#include "../support/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

inline constexpr auto kDeadline = std::chrono::seconds(10);
inline constexpr std::uint32_t kPageMask = EV_RXCHAR | EV_RXFLAG;

// Polls `done` until it holds or the deadline passes.
template <class Predicate> bool WaitUntil(Predicate done) {
    const auto deadline = Clock::now() + kDeadline;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The controller's end of the line behind COM1.
class LinePeer {
public:
    virtual ~LinePeer() = default;

    virtual void Send(const std::string& bytes) = 0;
    // What the port wrote, once `count` bytes have come or `milliseconds` have passed.
    virtual std::string Receive(std::size_t count, int milliseconds) = 0;
    std::string Receive(std::size_t count) {
        return Receive(count, static_cast<int>(std::chrono::milliseconds(kDeadline).count()));
    }
    // Bytes in the port's input queue that it has not read; -1 when that cannot be asked.
    virtual int Unread() = 0;
    // Closes the controller's end: the port's end hangs up, as when a USB adapter is pulled out.
    virtual void HangUp() = 0;
};

struct BoxSeen {
    std::string text;
    std::string caption;
    MessageIcon icon;
    MessageOwner owner;
    std::thread::id thread;
};

class RecordingBoxes : public IMessageBoxService {
public:
    MessageResult ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption,
                              MessageIcon icon, MessageButtons) override {
        std::lock_guard lock(m_mutex);
        m_seen.push_back({std::string(text), std::string(caption), icon, owner, std::this_thread::get_id()});
        return MessageResult::Ok;
    }
    std::vector<BoxSeen> Seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    void Forget() {
        std::lock_guard lock(m_mutex);
        m_seen.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<BoxSeen> m_seen;
};

// The report of a failed system call, as the port words it.
inline std::string ExpectedReport(const std::string& call, int error, int port) {
    return "WARNING:  " + call + " Failed with the following error: \n" + serial_platform::ErrorText(error) +
           "\nPort: " + std::to_string(port) + "\n";
}

// What a platform's line is like.
struct LineFacts {
    // The character the tests open COM1 with, at 9600 baud and one stop bit.
    char parity;
    unsigned dataBits;
    // The error a write meets on a line that has hung up.
    int lostLineWriteError;
};

class SerialPortFixture : public testing::Test {
protected:
    SerialPortFixture(std::unique_ptr<LinePeer> peer, LineFacts facts)
        : m_peer(std::move(peer)), line(*m_peer), facts(facts) {
        port.SetMessageBoxService(&boxes);
    }
    ~SerialPortFixture() override { page.ReleaseHandler(); }

    bool Open(unsigned portnr = 1, std::uint32_t mask = kPageMask, unsigned bufferSize = 512) {
        return port.OpenPort(&page, portnr, 9600, facts.parity, facts.dataBits, 1, mask, bufferSize);
    }
    void Write(const std::string& bytes) {
        port.WriteBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        static_cast<std::uint32_t>(bytes.size()));
    }
    bool MonitorEnded() { return !port.MonitorAlive() && !port.HoldsDevice(); }
    // Opens COM1 and holds the handler inside the first byte of `bytes`, as a receiver's open box does.
    bool HoldHandlerInsideFirstByte(const std::string& bytes) {
        if (!Open() || !port.StartMonitor())
            return false;
        page.HoldHandler();
        line.Send(bytes);
        return WaitUntil([&] { return page.Seen().size() == 1; });
    }

    // A deadlock in the port would leave threads that no teardown can end.
    Watchdog watchdog{"serial port test", 60};
    std::unique_ptr<LinePeer> m_peer;
    LinePeer& line;
    const LineFacts facts;
    RecordingBoxes boxes;
    FakePortPage page;
    std::atomic<int> txFlash{0}, rxFlash{0};
    // Destroyed first: its monitor may still be handing a byte to the page.
    CSerialPort port{txFlash, rxFlash};
};
