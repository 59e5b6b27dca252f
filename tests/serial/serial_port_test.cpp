// CSerialPort on real pseudo-terminals: the port opens the slave end by name (through KESTRAVON_COMn),
// the test plays the controller on the master end, and a small executor thread plays the GUI thread. What
// the port promises on every platform is in serial_port_contract.h; what is Linux's own is here.
#include "pty_line_peer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The controller's end of a line behind COM`n`.
class Pty : public PtyLinePeer {
public:
    explicit Pty(int com) : PtyLinePeer(Options{com}) {
        if (!IsOpen())
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
    }

    int Unread() override { return UnreadBySlave(); }
    void HangUp() override { Unplug(); }
};

} // namespace

// COM1 opened at 9600 baud, even parity and seven data bits; COM2 a second line, COM5 a device not there.
class SerialPortTest : public SerialPortFixture {
protected:
    SerialPortTest()
        : SerialPortFixture(std::make_unique<Pty>(1), {'E', 7, EIO}), pty1(static_cast<Pty&>(line)) {}

    Pty& pty1;
    Pty pty2{2};
    PortDevice com5{5, "/dev/kestravon-no-such-device"};
};

#include "serial_port_contract.h"

namespace {

struct LineCase {
    unsigned baud;
    char parity;
    unsigned dataBits;
    unsigned stopBits;
    speed_t speed;
};
constexpr LineCase kLineCases[] = {
    {9600, 'E', 7, 1, B9600}, {2400, 'N', 8, 2, B2400},   {38400, 'O', 8, 1, B38400},
    {4800, 'O', 7, 2, B4800}, {19200, 'N', 7, 1, B19200},
};

TEST(LineSettings, EachSettingReachesItsTermiosField) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(testing::Message() << c.baud << c.parity << c.dataBits << c.stopBits);
        termios t{};
        t.c_iflag = IXON | IXOFF | ICRNL;
        t.c_cflag = CRTSCTS | PARENB | PARODD | CSTOPB | CS5;
        t.c_lflag = ICANON | ECHO | ISIG;
        ASSERT_EQ(serial_platform::BuildLineSettings(t, {c.baud, c.parity, c.dataBits, c.stopBits}), 0);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.dataBits == 7 ? CS7 : CS8);
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity != 'N');
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parity == 'O');
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stopBits == 2);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    }
}

TEST(LineSettings, ValuesTheProgramDoesNotOfferAreRefused) {
    const serial_platform::LineSettings refused[] = {
        {1234, 'E', 7, 1}, {9600, 'X', 7, 1}, {9600, 'e', 7, 1}, {9600, 'E', 6, 1}, {9600, 'E', 7, 3}};
    for (const auto& line : refused) {
        termios t{};
        EXPECT_EQ(serial_platform::BuildLineSettings(t, line), EINVAL) << line.baud << line.parity;
    }
}

// A pseudo-terminal keeps its own character size and parity, so those are checked above on a plain termios.
TEST_F(SerialPortTest, OpenPortConfiguresTheDeviceRawWithTheGivenSettings) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(testing::Message() << c.baud << c.parity << c.dataBits << c.stopBits);
        // Re-opening without StartMonitor in between: each open replaces the device, and no thread starts.
        ASSERT_TRUE(port.OpenPort(&page, 1, c.baud, c.parity, c.dataBits, c.stopBits, kPageMask, 512));
        EXPECT_TRUE(port.HoldsDevice());
        EXPECT_FALSE(port.MonitorAlive());
        termios t{};
        ASSERT_EQ(tcgetattr(pty1.Slave(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parity == 'O');
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stopBits == 2);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    }
    EXPECT_TRUE(boxes.Seen().empty());
}

TEST_F(SerialPortTest, ConfigurationFailureIsReportedOnTheCallingThreadAndKeepsTheDevice) {
    EXPECT_TRUE(port.OpenPort(&page, 1, 1234, 'E', 7, 1, kPageMask, 512));
    EXPECT_TRUE(port.HoldsDevice());
    const std::vector<BoxSeen> seen = boxes.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, ExpectedReport("BuildCommDCB()", EINVAL, 1));
    EXPECT_EQ(seen[0].caption, "Application Error");
    EXPECT_EQ(seen[0].icon, MessageIcon::Error);
    EXPECT_EQ(seen[0].owner, MessageOwner::None);
    EXPECT_EQ(seen[0].thread, std::this_thread::get_id());
}

TEST_F(SerialPortTest, OpenPortOnAnAbsentDeviceFailsQuietlyAndHoldsNothing) {
    ASSERT_TRUE(Open(1));
    EXPECT_EQ(port.LastOpenFailure().cause, OpenFailure::Cause::None);
    EXPECT_FALSE(Open(5)); // the device held before is released all the same
    EXPECT_FALSE(port.HoldsDevice());
    EXPECT_TRUE(boxes.Seen().empty());
    EXPECT_EQ(port.LastOpenFailure().cause, OpenFailure::Cause::Absent);
    EXPECT_EQ(port.LastOpenFailure().error, ENOENT);
    EXPECT_EQ(port.LastOpenFailure().device, "/dev/kestravon-no-such-device");

    CSerialPort other(txFlash, rxFlash);
    EXPECT_TRUE(other.OpenPort(&page, 1, 9600, 'E', 7, 1, kPageMask, 512));
}

TEST_F(SerialPortTest, DeviceHeldByOnePortObjectCannotBeOpenedByAnother) {
    ASSERT_TRUE(Open());
    CSerialPort other(txFlash, rxFlash);
    other.SetMessageBoxService(&boxes);
    EXPECT_FALSE(other.OpenPort(&page, 1, 9600, 'E', 7, 1, kPageMask, 512));
    EXPECT_FALSE(other.HoldsDevice());
    EXPECT_TRUE(boxes.Seen().empty());
    // Root gets past the terminal's exclusive mode; the lock is what refuses the second holder.
    EXPECT_EQ(other.LastOpenFailure().cause, OpenFailure::Cause::Locked);
    EXPECT_EQ(other.LastOpenFailure().error, EWOULDBLOCK);
    EXPECT_EQ(other.LastOpenFailure().device, pty1.Name());

    port.ClosePort(); // a device not monitored is released by the next open, here of another port
    ASSERT_TRUE(Open(2));
    EXPECT_TRUE(other.OpenPort(&page, 1, 9600, 'E', 7, 1, kPageMask, 512));
}

// The monitor reads nothing more while a handler is busy: what comes meanwhile waits on the device, and
// arrives in order once the handler has returned.
TEST_F(SerialPortTest, BytesThatComeWhileTheHandlerIsBusyStayOnTheDeviceUntilItReturns) {
    ASSERT_TRUE(HoldHandlerInsideFirstByte("A"));
    pty1.Send("BC");
    ASSERT_TRUE(WaitUntil([&] { return pty1.UnreadBySlave() == 2; }));
    std::this_thread::sleep_for(50ms); // room for a monitor that reads on
    EXPECT_EQ(pty1.UnreadBySlave(), 2);
    EXPECT_EQ(page.BytesSeen(), "A");

    page.ReleaseHandler();
    ASSERT_TRUE(WaitUntil([&] { return page.BytesSeen().size() == 3; }));
    EXPECT_EQ(page.BytesSeen(), "ABC");
}

// A box opened inside a handler runs the owner's event loop, and a re-open of the port from there starts a
// new monitor: its delivery waits until the handler has returned, and then comes whole and in order.
TEST_F(SerialPortTest, DeliveryOfAMonitorStartedInsideAHandlerWaitsUntilTheHandlerHasReturned) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    std::string seenInside = "handler not run";
    page.WhileHandlingByte([&](unsigned byte) {
        if (byte != 'A')
            return;
        if (!Open() || !port.StartMonitor())
            return;
        pty1.Send("XY");
        // The box's event loop, until the new monitor has read the bytes, and a little longer.
        page.gui.RunNestedUntil([&] { return pty1.UnreadBySlave() == 0; });
        const auto until = Clock::now() + 50ms;
        page.gui.RunNestedUntil([&] { return Clock::now() > until; });
        seenInside = page.BytesSeen();
    });
    pty1.Send("A");
    ASSERT_TRUE(WaitUntil([&] { return page.BytesSeen().size() >= 3; }));
    ASSERT_TRUE(WaitUntil([&] { return page.gui.Idle(); }));
    EXPECT_EQ(seenInside, "A");
    EXPECT_EQ(page.BytesSeen(), "AXY");
}

TEST_F(SerialPortTest, ALongBurstArrivesWholeAndInOrderInFewDeliveries) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    page.HoldHandler(); // the burst is all queued before the first delivery ends
    std::string burst;
    for (int i = 0; i < 600; ++i)
        burst += static_cast<char>(i % 251);
    pty1.Send(burst);
    ASSERT_TRUE(WaitUntil([&] { return !page.Seen().empty(); }));
    page.ReleaseHandler();
    ASSERT_TRUE(WaitUntil([&] { return page.BytesSeen().size() == burst.size(); }));
    EXPECT_EQ(page.BytesSeen(), burst);
    EXPECT_LE(page.Posted(), 4); // deliveries and the RXFLAG messages after each drained queue
}

TEST_F(SerialPortTest, IdlePseudoTerminalIsNotTakenForALostDevice) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(port.HoldsDevice());
    EXPECT_TRUE(port.MonitorAlive());
    EXPECT_TRUE(boxes.Seen().empty());
    EXPECT_TRUE(page.Seen().empty());
}

TEST_F(SerialPortTest, WriteLongerThanTheBufferIsCutToTheBuffer) {
    ASSERT_TRUE(Open(1, kPageMask, 8));
    ASSERT_TRUE(port.StartMonitor());
    Write("0123456789");
    EXPECT_EQ(pty1.Receive(8), "01234567");
    Write("end");
    EXPECT_EQ(pty1.Receive(3), "end");
}

TEST_F(SerialPortTest, OpenPortWhileMonitoredStopsTheMonitorBeforeReopening) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    ASSERT_TRUE(Open()); // the same device: the old monitor must have let go of it
    EXPECT_FALSE(port.MonitorAlive());
    EXPECT_TRUE(port.HoldsDevice());

    pty1.Send("a");
    ASSERT_TRUE(WaitUntil([&] { return pty1.UnreadBySlave() == 1; }));
    std::this_thread::sleep_for(50ms); // nobody may read it until the port is monitored again
    EXPECT_TRUE(page.Seen().empty());
    ASSERT_TRUE(port.StartMonitor()); // starting discards what came before
    pty1.Send("b");
    ASSERT_TRUE(WaitUntil([&] { return page.BytesSeen() == "b"; }));
}

TEST_F(SerialPortTest, ClosePortThenOpenPortHonoursTheStopBeforeReopening) {
    const struct {
        unsigned portnr;
        Pty& pty;
    } cases[] = {{1, pty1}, {2, pty2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.portnr);
        ASSERT_TRUE(Open(1));
        ASSERT_TRUE(port.StartMonitor());
        port.ClosePort();
        ASSERT_TRUE(Open(c.portnr));
        EXPECT_FALSE(port.MonitorAlive());
        ASSERT_TRUE(port.StartMonitor());
        c.pty.Send("z");
        ASSERT_TRUE(WaitUntil([&] { return !page.BytesSeen().empty(); }));
        const PortMessageSeen first = page.Seen().front();
        EXPECT_EQ(first.wParam, unsigned('z'));
        EXPECT_EQ(first.lParam, c.portnr);
        if (c.portnr != 1) {
            CSerialPort other(txFlash, rxFlash);
            EXPECT_TRUE(other.OpenPort(&page, 1, 9600, 'E', 7, 1, kPageMask, 512));
        }
        port.ClosePort();
        ASSERT_TRUE(WaitUntil([&] { return MonitorEnded(); }));
        ASSERT_TRUE(WaitUntil([&] { return page.gui.Idle(); }));
        page.Forget();
    }
}

TEST_F(SerialPortTest, StopDoesNotWaitForAnOwnerStillHandlingAByte) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    page.HoldHandler();
    pty1.Send("x");
    ASSERT_TRUE(WaitUntil([&] { return page.Seen().size() == 1; }));
    port.ClosePort();
    ASSERT_TRUE(WaitUntil([&] { return MonitorEnded(); }));
    EXPECT_TRUE(Open());
}

// Another program opening the line after us finds it as it was before we opened it.
TEST_F(SerialPortTest, LineSettingsFoundAtOpenAreBackOnceTheDeviceIsReleased) {
    termios before{};
    ASSERT_EQ(tcgetattr(pty1.Slave(), &before), 0);
    before.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(cfsetospeed(&before, B4800), 0);
    ASSERT_EQ(tcsetattr(pty1.Slave(), TCSANOW, &before), 0);
    ASSERT_EQ(tcgetattr(pty1.Slave(), &before), 0);

    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    termios held{};
    ASSERT_EQ(tcgetattr(pty1.Slave(), &held), 0);
    ASSERT_EQ(held.c_lflag & (ICANON | ECHO), 0u);

    port.ClosePort();
    port.WaitForRelease();
    EXPECT_FALSE(port.MonitorAlive());
    EXPECT_FALSE(port.HoldsDevice());
    termios after{};
    ASSERT_EQ(tcgetattr(pty1.Slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(cfgetospeed(&after), B4800);
}

TEST_F(SerialPortTest, LostDeviceIsReportedOnceAndEndsTheMonitorUntilReopened) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    pty1.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return !boxes.Seen().empty(); }));
    ASSERT_TRUE(WaitUntil([&] { return MonitorEnded(); }));
    std::this_thread::sleep_for(100ms); // a monitor that went on would report again
    const std::vector<BoxSeen> seen = boxes.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, ExpectedReport("ReadFile()", EIO, 1));
    EXPECT_EQ(seen[0].caption, "Application Error");
    EXPECT_EQ(seen[0].thread, page.gui.Id());
    // The owner is told once, so that it can show the port closed.
    std::vector<PortMessageSeen> lost;
    for (const PortMessageSeen& m : page.Seen())
        if (m.message == WM_PORT_LOST)
            lost.push_back(m);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].lParam, 1u);

    Pty back{1};
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    back.Send("k");
    ASSERT_TRUE(WaitUntil([&] { return page.BytesSeen() == "k"; }));
}

// A write that cannot go out on a device that is still there (the controller reads nothing, so the line's
// queue fills) is a failed write: reported as such, and the port keeps the device and goes on serving it.
TEST_F(SerialPortTest, WriteThatTimesOutOnADeviceStillThereIsAFailedWriteNotALoss) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    const std::string block(512, 'w');
    for (int i = 0; i < 1000 && boxes.Seen().empty(); ++i) {
        txFlash = 0;
        Write(block);
        ASSERT_TRUE(WaitUntil([&] { return txFlash == 1; }));
    }
    const std::vector<BoxSeen> seen = boxes.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, ExpectedReport("WriteFile()", ETIMEDOUT, 1));
    EXPECT_TRUE(port.HoldsDevice());
    EXPECT_TRUE(port.MonitorAlive());

    // Once the controller reads again, the next request goes out.
    char drained[4096];
    for (pollfd ready{pty1.Master(), POLLIN, 0}; ::poll(&ready, 1, 50) == 1;)
        ASSERT_GT(::read(pty1.Master(), drained, sizeof drained), 0);
    Write("end");
    EXPECT_EQ(pty1.Receive(3), "end");
}

TEST(SerialPlatform, ErrorsOfADeviceThatHasGoneAwayMeanItsLoss) {
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    EXPECT_FALSE(serial_platform::HasGoneAway(pty.Slave()));
    for (const int error : {EIO, ENXIO, ENODEV})
        EXPECT_TRUE(serial_platform::MeansDeviceGone(pty.Slave(), error)) << std::strerror(error);
    for (const int error : {ETIMEDOUT, EAGAIN, EINVAL})
        EXPECT_FALSE(serial_platform::MeansDeviceGone(pty.Slave(), error)) << std::strerror(error);
    pty.Unplug();
    EXPECT_TRUE(serial_platform::HasGoneAway(pty.Slave()));
    EXPECT_TRUE(serial_platform::MeansDeviceGone(pty.Slave(), ETIMEDOUT));
}

// The terminal's exclusive mode keeps other programs out while the port holds the device and is given back
// with it; read from the terminal itself, so that no second user is needed to see it.
TEST_F(SerialPortTest, TerminalIsExclusiveWhileHeldAndSharedOnceReleased) {
    const auto exclusive = [&] {
        int on = -1;
        return ::ioctl(pty1.Slave(), TIOCGEXCL, &on) == 0 ? on : -1;
    };
    ASSERT_EQ(exclusive(), 0);
    ASSERT_TRUE(Open());
    EXPECT_EQ(exclusive(), 1);
    ASSERT_TRUE(port.StartMonitor());
    ASSERT_TRUE(Open()); // a re-open keeps it
    EXPECT_EQ(exclusive(), 1);
    ASSERT_TRUE(port.StartMonitor());
    port.ClosePort();
    port.WaitForRelease();
    EXPECT_EQ(exclusive(), 0);
}

TEST_F(SerialPortTest, MonitorWithoutDeviceReportsItsWaitAndEachWriteAndStillStops) {
    ASSERT_FALSE(Open(5));
    ASSERT_TRUE(port.StartMonitor());
    ASSERT_TRUE(WaitUntil([&] { return boxes.Seen().size() == 1; }));
    Write("abc");
    ASSERT_TRUE(WaitUntil([&] { return boxes.Seen().size() == 2; }));
    const std::vector<BoxSeen> seen = boxes.Seen();
    EXPECT_EQ(seen[0].text, ExpectedReport("WaitCommEvent()", EBADF, 5));
    EXPECT_EQ(seen[1].text, ExpectedReport("WriteFile()", EBADF, 5));
    ASSERT_TRUE(WaitUntil([&] { return txFlash == 1; }));
    port.ClosePort();
    ASSERT_TRUE(WaitUntil([&] { return !port.MonitorAlive(); }));
}

} // namespace
