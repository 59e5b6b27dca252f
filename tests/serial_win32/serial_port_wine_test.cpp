// CSerialPort on its Win32 platform layer, run under Wine. The port opens COM1, which the Wine prefix maps
// to a pseudo-terminal; the Linux side of that terminal is played by wine_device.py, which this program
// drives through its standard streams: it writes one "@@" command line and reads one answer line.
#include "core/ui_services.h"
#include "serial/open_failure.h"
#include "serial/serial_platform.h"
#include "serial/serial_port.h"

#include "../support/fake_port_owner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = 10s;
constexpr std::uint32_t kPageMask = EV_RXCHAR | EV_RXFLAG;
// COM1 is the pseudo-terminal; no other COM port exists in the test's Wine prefix.
constexpr unsigned kAbsentPort = 7;

template <class Predicate> bool WaitUntil(Predicate done) {
    const auto deadline = Clock::now() + kDeadline;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::string ToHex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The controller's side of COM1, in the driver process on the Linux side of Wine.
class Peer {
public:
    // A fresh pseudo-terminal behind COM1.
    static void NewTerminal() { ExpectOk(Ask("pty")); }
    // The controller simulator behind COM1, started with these options.
    static void Simulator(const std::string& options) { ExpectOk(Ask("sim " + options)); }

    static void Send(const std::string& bytes) { ExpectOk(Ask("send " + ToHex(bytes))); }
    // What the port wrote, once `count` bytes have come or `milliseconds` have passed.
    static std::string Receive(std::size_t count, int milliseconds = 5000) {
        const std::string answer = Ask("recv " + std::to_string(count) + " " + std::to_string(milliseconds));
        EXPECT_EQ(answer.rfind("data ", 0), 0u) << answer;
        return answer.size() > 5 ? FromHex(answer.substr(5)) : std::string();
    }
    // Bytes in the terminal's input queue that the port has not read.
    static int Unread() {
        const std::string answer = Ask("unread");
        return answer.rfind("unread ", 0) == 0 ? std::stoi(answer.substr(7)) : -1;
    }
    // The terminal's settings as "name=value" words.
    static std::string Settings() { return Ask("settings"); }
    // Closes the controller's end: the line hangs up, as when a USB adapter is pulled out.
    static void HangUp() { ExpectOk(Ask("hangup")); }

private:
    static std::string Ask(const std::string& command) {
        std::printf("@@ %s\n", command.c_str());
        std::fflush(stdout);
        char line[4096] = {};
        if (std::fgets(line, sizeof line, stdin) == nullptr)
            return "no answer";
        std::string answer = line;
        while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
            answer.pop_back();
        return answer;
    }
    static void ExpectOk(const std::string& answer) { ASSERT_EQ(answer, "ok"); }
};

class RecordingBoxes : public IMessageBoxService {
public:
    MessageResult ShowMessage(MessageOwner, std::string_view text, std::string_view caption, MessageIcon,
                              MessageButtons) override {
        std::lock_guard lock(m_mutex);
        m_seen.push_back(std::string(caption) + ": " + std::string(text));
        return MessageResult::Ok;
    }
    std::vector<std::string> Seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    void Forget() {
        std::lock_guard lock(m_mutex);
        m_seen.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_seen;
};

std::uint16_t ModbusCrc(const std::string& bytes) {
    std::uint16_t crc = 0xFFFF;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

std::string WithCrc(const std::string& bytes) {
    const std::uint16_t crc = ModbusCrc(bytes);
    return bytes + static_cast<char>(crc & 0xFF) + static_cast<char>(crc >> 8);
}

class SerialPortWineTest : public testing::Test {
protected:
    void SetUp() override {
        Peer::NewTerminal();
        port.SetMessageBoxService(&boxes);
    }
    void TearDown() override { EXPECT_TRUE(boxes.Seen().empty()) << boxes.Seen().front(); }

    // 8N1: Wine refuses to set 7 bits or parity again on a pseudo-terminal that had them once, and these
    // tests open the same terminal more than once.
    bool Open(unsigned portnr = 1, std::uint32_t mask = kPageMask) {
        return port.OpenPort(&page, portnr, 9600, 'N', 8, 1, mask, 512);
    }
    void Write(const std::string& bytes) {
        port.WriteBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        static_cast<std::uint32_t>(bytes.size()));
    }
    bool MonitorEnded() { return !port.MonitorAlive() && !port.HoldsDevice(); }

    std::atomic<int> txFlash{0};
    std::atomic<int> rxFlash{0};
    RecordingBoxes boxes;
    FakePortPage page;
    // Destroyed first: its monitor may still be handing a byte to the page.
    CSerialPort port{txFlash, rxFlash};
};

TEST_F(SerialPortWineTest, OpenPortConfiguresTheLineAndAnAbsentPortFailsQuietly) {
    const struct {
        unsigned baud;
        char parity;
        unsigned dataBits;
        unsigned stopBits;
        const char* settings; // a pseudo-terminal shows neither the character size nor parity enable
    } cases[] = {
        {9600, 'E', 7, 1, "baud=9600 parodd=0 cstopb=0"},
        {38400, 'O', 8, 2, "baud=38400 parodd=1 cstopb=1"},
        {2400, 'N', 8, 1, "baud=2400 parodd=0 cstopb=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        // Wine cannot set 7 bits or parity again on a pseudo-terminal that had them once: a fresh one each.
        Peer::NewTerminal();
        ASSERT_TRUE(port.OpenPort(&page, 1, c.baud, c.parity, c.dataBits, c.stopBits, kPageMask, 512));
        EXPECT_TRUE(port.HoldsDevice());
        EXPECT_FALSE(port.MonitorAlive());
        // Raw, and no handshaking of either kind.
        EXPECT_EQ(Peer::Settings(),
                  std::string("settings ") + c.settings + " icanon=0 echo=0 ixon=0 ixoff=0 crtscts=0");
    }

    EXPECT_FALSE(Open(kAbsentPort)); // the device held before is released all the same
    EXPECT_FALSE(port.HoldsDevice());
    EXPECT_FALSE(port.HoldsDevice());
}

// Wine lets a second opener have a COM port that is already held, so the refusal of a port in use cannot be
// provoked here: its error codes are mapped and worded from the system's own text instead.
TEST_F(SerialPortWineTest, PortInUseIsReportedAsHeldAndAnAbsentOneAsNotFound) {
    using Cause = OpenFailure::Cause;
    // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND; ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION.
    EXPECT_EQ(serial_platform::CauseOfOpenError(2), Cause::Absent);
    EXPECT_EQ(serial_platform::CauseOfOpenError(3), Cause::Absent);
    EXPECT_EQ(serial_platform::CauseOfOpenError(5), Cause::Busy);
    EXPECT_EQ(serial_platform::CauseOfOpenError(32), Cause::Busy);

    const std::string accessDenied = serial_platform::ErrorText(5);
    ASSERT_FALSE(accessDenied.empty());
    std::string words = accessDenied;
    while (!words.empty() && (words.back() == '\r' || words.back() == '\n' || words.back() == ' '))
        words.pop_back();
    EXPECT_EQ(OpenFailureMessage({Cause::Busy, 5, serial_platform::DeviceName(3), ""}),
              "没有发现此串口\nCOM3: " + words + "（设备已被其他程序占用）");

    EXPECT_FALSE(Open(kAbsentPort));
    EXPECT_EQ(port.LastOpenFailure().cause, Cause::Absent) << "error " << port.LastOpenFailure().error;
    EXPECT_EQ(OpenFailureMessage(port.LastOpenFailure()), "没有发现此串口");
}

TEST_F(SerialPortWineTest, BytesReachTheOwnerInOrderOneAtATimeAfterTheOwnerHasHandledThePrevious) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    page.HoldHandler();
    Peer::Send("ABCDEF");
    ASSERT_TRUE(WaitUntil([&] { return page.Seen().size() == 1; }));
    std::this_thread::sleep_for(100ms); // room for a delivery that does not wait for the handler
    EXPECT_EQ(page.Seen().size(), 1u);
    EXPECT_EQ(page.Posted(), 1);

    page.ReleaseHandler();
    ASSERT_TRUE(WaitUntil([&] {
        const auto seen = page.Seen();
        return page.BytesSeen().size() == 6 && seen.back().message == WM_PORT_RXFLAG;
    }));
    EXPECT_EQ(page.BytesSeen(), "ABCDEF");
    for (const PortMessageSeen& m : page.Seen())
        EXPECT_EQ(m.lParam, 1u);
    EXPECT_EQ(rxFlash, 1);
}

// A request built while a handler has a box open (a cyclic tick) purges: neither the rest of the delivery
// nor what waits in the device's queue reaches the receiver, and bytes after the request do.
TEST_F(SerialPortWineTest, RequestQueuedInsideAHandlerDropsTheRestOfTheDeliveryAndTheUnreadInput) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    // The driver answers one command line at a time: the handler speaks to it only once the test has had
    // its answer.
    std::atomic<bool> sent{false}, peerFree{false};
    page.WhileHandlingByte([&](unsigned byte) {
        if (byte != 'A' || !WaitUntil([&] { return peerFree.load(); }))
            return;
        Peer::Send("DE");
        if (!WaitUntil([&] { return Peer::Unread() >= 2; }))
            return;
        Write("REQ");
        sent = true;
    });
    Peer::Send("ABC");
    peerFree = true;
    ASSERT_TRUE(WaitUntil([&] { return sent.load(); }));
    EXPECT_EQ(Peer::Receive(3), "REQ");
    ASSERT_TRUE(WaitUntil([&] { return txFlash == 1; }));
    EXPECT_EQ(Peer::Unread(), 0);
    Peer::Send("Z");
    ASSERT_TRUE(WaitUntil([&] { return page.BytesSeen().size() >= 2; }));
    EXPECT_EQ(page.BytesSeen(), "AZ");
}

// A close inside a handler, in the middle of a delivery: the rest of it is dropped and the monitor ends.
TEST_F(SerialPortWineTest, StopInsideAHandlerDropsTheRestOfTheDelivery) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    page.WhileHandlingByte([&](unsigned byte) {
        if (byte == 'A')
            port.ClosePort();
    });
    Peer::Send("ABC");
    ASSERT_TRUE(WaitUntil([&] { return MonitorEnded(); }));
    ASSERT_TRUE(WaitUntil([&] { return page.gui.Idle(); }));
    EXPECT_EQ(page.BytesSeen(), "A");
}

// Without EV_RXCHAR in the mask nobody drains the input, so only the purge before the write can empty it.
TEST_F(SerialPortWineTest, UnreadInputIsDiscardedBeforeARequestGoesOut) {
    ASSERT_TRUE(Open(1, EV_RXFLAG));
    ASSERT_TRUE(port.StartMonitor());
    Peer::Send("old");
    ASSERT_TRUE(WaitUntil([&] { return Peer::Unread() == 3; }));
    Write("REQ");
    EXPECT_EQ(Peer::Receive(3), "REQ");
    ASSERT_TRUE(WaitUntil([&] { return txFlash == 1; }));
    EXPECT_EQ(Peer::Unread(), 0);
    EXPECT_TRUE(page.Seen().empty());
}

TEST_F(SerialPortWineTest, OnlyTheLastOfTwoQuickWritesGoesOut) {
    ASSERT_TRUE(Open());
    Write("first");
    Write("second");
    ASSERT_TRUE(port.StartMonitor());
    EXPECT_EQ(Peer::Receive(6), "second");
    Write("end");
    EXPECT_EQ(Peer::Receive(3), "end");
    EXPECT_EQ(Peer::Receive(1, 300), ""); // and nothing else
}

// The GUI thread asks for the stop (OpenPort) while the byte's delivery waits in its own queue: without
// the delivery being dropped, each thread would wait for the other for ever.
TEST_F(SerialPortWineTest, StopEndsAWaitingDeliveryAndTheByteIsDropped) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    std::atomic<int> reopened{-1};
    page.gui.Post([&] {
        if (!WaitUntil([&] { return page.Posted() == 1; }))
            return;
        reopened = Open() ? 1 : 0;
    });
    Peer::Send("x");
    ASSERT_TRUE(WaitUntil([&] { return reopened != -1; }));
    EXPECT_EQ(reopened, 1);
    EXPECT_FALSE(port.MonitorAlive());
    ASSERT_TRUE(WaitUntil([&] { return page.gui.Idle(); }));
    EXPECT_TRUE(page.Seen().empty());
}

TEST_F(SerialPortWineTest, ReopenAfterClosePortAndWhileMonitoredServesTheNewDevice) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    port.ClosePort();
    ASSERT_TRUE(WaitUntil([&] { return MonitorEnded(); }));

    Peer::NewTerminal();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    ASSERT_TRUE(Open()); // stops the monitor first: only one ever runs
    EXPECT_FALSE(port.MonitorAlive());
    EXPECT_TRUE(port.HoldsDevice());
    ASSERT_TRUE(port.StartMonitor());
    Peer::Send("z");
    ASSERT_TRUE(WaitUntil([&] { return page.BytesSeen() == "z"; }));
    Write("ack");
    EXPECT_EQ(Peer::Receive(3), "ack");
}

// libmodbus answers on the Linux side: the request goes out whole and the response comes back byte by byte.
// The line hangs up while a delivery waits for its handler (a receiver's box is open), and a request is
// queued meanwhile: the write meets the device gone, and that is the one loss, reported once after the
// owner has been told.
TEST_F(SerialPortWineTest, RequestQueuedBeforeTheHangUpIsSeenEndsInOneLoss) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    page.HoldHandler();
    Peer::Send("A");
    ASSERT_TRUE(WaitUntil([&] { return page.Seen().size() == 1; }));
    Peer::HangUp();
    Write("REQ");
    page.ReleaseHandler();
    ASSERT_TRUE(WaitUntil([&] { return MonitorEnded(); }));
    std::this_thread::sleep_for(200ms); // a monitor that went on would report again
    const std::vector<std::string> seen = boxes.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rfind("Application Error: WARNING:  WriteFile() Failed", 0), 0u) << seen[0];
    EXPECT_EQ(page.CountOf(WM_PORT_LOST), 1);
    boxes.Forget();
}

TEST_F(SerialPortWineTest, ModbusReadIsAnsweredByTheLibmodbusSimulator) {
    Peer::Simulator("--protocol modbus --reg 0000=1234");
    ASSERT_TRUE(port.OpenPort(&page, 1, 9600, 'N', 8, 1, kPageMask, 512));
    ASSERT_TRUE(port.StartMonitor());
    Write(WithCrc(std::string("\x01\x03\x00\x00\x00\x02", 6)));
    const std::string expected = WithCrc(std::string("\x01\x03\x04\x04\xd2\x00\xfa", 7)); // 1234 and 250
    ASSERT_TRUE(WaitUntil([&] { return page.BytesSeen().size() >= expected.size(); }))
        << ToHex(page.BytesSeen());
    EXPECT_EQ(ToHex(page.BytesSeen()), ToHex(expected));
}

} // namespace
