// CSerialPort over the network: ser2net serves a pseudo-terminal on a loopback port, COM1 names that port
// (tcp://127.0.0.1:P or rfc2217://127.0.0.1:P, after KESTRAVON_NET_KIND), and the test plays the controller
// on the pseudo-terminal's master end. The port's contract (serial_port_contract.h) runs here unchanged,
// once for each kind; what is the network's own follows it.
#include "pty_line_peer.h"

#include "../support/ser2net_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

bool UsesRfc2217() {
    const char* kind = std::getenv("KESTRAVON_NET_KIND");
    return kind != nullptr && std::string(kind) == "rfc2217";
}

// The connected socket of this process whose far end is `port` on the loopback; -1 when there is none.
int SocketTo(unsigned port) {
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr)
        return -1;
    int found = -1;
    for (dirent* entry = ::readdir(fds); entry != nullptr && found < 0; entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (fd > 2 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
            found = fd;
    }
    ::closedir(fds);
    return found;
}

// The controller's end of a line that ser2net serves: the master end of the pseudo-terminal whose slave end
// ser2net holds while a client is connected.
class ServedPty : public PtyLinePeer {
public:
    ServedPty() : PtyLinePeer(Options{0, nullptr, false, true}), server(Name()) {}

    unsigned Port() const { return UsesRfc2217() ? server.Rfc2217Port() : server.RawPort(); }
    std::string Url() const {
        return std::string(UsesRfc2217() ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(Port());
    }

    // What waits unread is in the port's socket: ser2net passes on at once what the line gives it.
    int Unread() override {
        const int socket = SocketTo(Port());
        int waiting = -1;
        if (socket < 0 || ::ioctl(socket, FIONREAD, &waiting) != 0)
            return -1;
        return waiting;
    }
    // The device server goes away, as when it loses power: the port's connection ends.
    void HangUp() override { server.Kill(); }

    Ser2NetProcess server;
};

} // namespace

// COM1 is the device server's port for the pseudo-terminal, opened at 9600 baud, even parity, seven data
// bits. ser2net answers the RFC 2217 requests with the values asked for even where the pseudo-terminal
// cannot keep them (parity, data bits), so these open without a notice on both kinds.
class SerialPortTest : public SerialPortFixture {
protected:
    SerialPortTest()
        : SerialPortFixture(std::make_unique<ServedPty>(), {'E', 7, EIO}),
          served(static_cast<ServedPty&>(line)), com1(1, served.Url()) {}

    void SetUp() override {
        if (!served.server.Running())
            GTEST_SKIP() << "no device server to test against: " << served.server.Problem();
    }

    ServedPty& served;
    PortDevice com1;
};

#include "serial_port_contract.h"

namespace {

// The pseudo-terminal's settings as the device server holds them.
termios ServedSettings(const ServedPty& served) {
    termios t{};
    ::tcgetattr(served.Slave(), &t);
    return t;
}
speed_t ServedSpeed(const ServedPty& served) {
    const termios t = ServedSettings(served);
    return cfgetospeed(&t);
}

} // namespace

// RFC 2217 sets the remote line; a raw TCP port keeps the server's own (9600 baud in its configuration).
// A Linux pseudo-terminal keeps the speed and the stop bits, not the parity nor the character size.
TEST_F(SerialPortTest, LineSettingsReachTheServedLineOnlyOverRfc2217) {
    ASSERT_TRUE(port.OpenPort(&page, 1, 19200, 'N', 8, 2, kPageMask, 512));
    ASSERT_TRUE(port.StartMonitor());
    // ser2net opens the device once the connection is there, and applies the settings as they come.
    const speed_t wanted = UsesRfc2217() ? B19200 : B9600;
    ASSERT_TRUE(WaitUntil([&] { return ServedSpeed(served) == wanted; }));
    EXPECT_EQ((ServedSettings(served).c_cflag & CSTOPB) != 0, UsesRfc2217());
    EXPECT_TRUE(boxes.Seen().empty());

    // Every open sends the settings again.
    ASSERT_TRUE(port.OpenPort(&page, 1, 4800, 'N', 8, 1, kPageMask, 512));
    ASSERT_TRUE(port.StartMonitor());
    const speed_t again = UsesRfc2217() ? B4800 : B9600;
    ASSERT_TRUE(WaitUntil([&] { return ServedSpeed(served) == again; }));
    EXPECT_EQ(ServedSettings(served).c_cflag & CSTOPB, 0u);
    // The line still carries both ways, 0xFF among the bytes (Telnet's IAC, doubled on the connection).
    Write(std::string("\x01\xff\x03", 3));
    EXPECT_EQ(served.Receive(3), std::string("\x01\xff\x03", 3));
    served.Send(std::string("\xff\xff\x10", 3));
    ASSERT_TRUE(WaitUntil([&] { return page.BytesSeen().size() == 3; }));
    EXPECT_EQ(page.BytesSeen(), std::string("\xff\xff\x10", 3));
    EXPECT_TRUE(boxes.Seen().empty());
}

// The server goes away while the port is idle: one loss, told to the owner once, and the port holds nothing;
// once the server is back, the port opens again and carries data.
TEST_F(SerialPortTest, ServerGoneIsOneLossAndTheServerBackOpensAgain) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    served.server.Kill();
    ASSERT_TRUE(WaitUntil([&] { return MonitorEnded() && !boxes.Seen().empty(); }));
    std::this_thread::sleep_for(100ms); // a monitor that went on would report again
    const std::vector<BoxSeen> seen = boxes.Seen();
    ASSERT_EQ(seen.size(), 1u);
    // The connection ends in an orderly way, or is reset when the server dies with data unread: either way
    // the system's words say which.
    EXPECT_TRUE(seen[0].text == ExpectedReport("ReadFile()", EIO, 1) ||
                seen[0].text == ExpectedReport("ReadFile()", ECONNRESET, 1))
        << seen[0].text;
    EXPECT_EQ(seen[0].caption, "Application Error");
    EXPECT_EQ(page.CountOf(WM_PORT_LOST), 1);
    boxes.Forget();

    // With nothing listening, the open is refused, and says so in the window's words.
    EXPECT_FALSE(Open());
    EXPECT_EQ(port.LastOpenFailure().cause, OpenFailure::Cause::Refused);
    EXPECT_EQ(port.LastOpenFailure().error, ECONNREFUSED);
    EXPECT_EQ(OpenFailureMessage(port.LastOpenFailure()), "没有发现此串口\n" + served.Url() + ": " +
                                                              std::strerror(ECONNREFUSED) +
                                                              "（设备服务器拒绝连接）");

    ASSERT_TRUE(served.server.Restart());
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    Write("ping");
    EXPECT_EQ(served.Receive(4), "ping");
    served.Send("pong");
    ASSERT_TRUE(WaitUntil([&] { return page.BytesSeen() == "pong"; }));
    EXPECT_TRUE(boxes.Seen().empty());
}

// Names that are meant as network ports but are not whole ones never reach the network, nor the file system.
TEST_F(SerialPortTest, IncompleteNetworkNameIsAnOpenFailureOfItsOwn) {
    PortDevice com3(3, "tcp://127.0.0.1");
    EXPECT_FALSE(Open(3));
    EXPECT_EQ(port.LastOpenFailure().cause, OpenFailure::Cause::BadAddress);
    EXPECT_EQ(OpenFailureMessage(port.LastOpenFailure()),
              "没有发现此串口\ntcp://127.0.0.1: 网络端口的地址不完整或有误（应为 tcp://主机:端口 或 "
              "rfc2217://主机:端口）");
    PortDevice com4(4, "tcp://kestravon-no-such-host.invalid:4001");
    EXPECT_FALSE(Open(4));
    EXPECT_EQ(port.LastOpenFailure().cause, OpenFailure::Cause::HostUnknown);
    EXPECT_TRUE(boxes.Seen().empty());
}

namespace {

// An RFC 2217 server of the test's own that takes the option and answers the settings with 9600 baud,
// 8 data bits, no parity and 1 stop bit whatever was asked: a device server whose port cannot do what the
// technician chose.
class FixedLineServer {
public:
    FixedLineServer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 1);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~FixedLineServer() {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    unsigned Port() const { return m_port; }

private:
    void Serve() {
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            return;
        const std::uint8_t agree[] = {255, 253, 44};
        ::send(client, agree, sizeof agree, MSG_NOSIGNAL);
        // The stop-size request is the last of the four settings.
        std::string seen;
        const std::string stopSize("\xff\xfa\x2c\x04", 4);
        char buffer[256];
        while (!m_stop && seen.find(stopSize) == std::string::npos) {
            pollfd ready{client, POLLIN, 0};
            if (::poll(&ready, 1, 20) == 1) {
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                seen.append(buffer, static_cast<std::size_t>(got));
            }
        }
        const std::uint8_t answers[] = {255, 250, 44,  101, 0,   0,   0x25, 0x80, 255, 240, 255,
                                        250, 44,  102, 8,   255, 240, 255,  250,  44,  103, 1,
                                        255, 240, 255, 250, 44,  104, 1,    255,  240};
        ::send(client, answers, sizeof answers, MSG_NOSIGNAL);
        while (!m_stop)
            std::this_thread::sleep_for(10ms);
        ::close(client);
    }

    int m_listener = -1;
    unsigned m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

// A setting the server does not take is shown, once, in the port's report, and the port stays usable.
TEST(NetworkLine, SettingTheServerChangesIsReportedOnce) {
    FixedLineServer server;
    PortDevice com6(6, "rfc2217://127.0.0.1:" + std::to_string(server.Port()));
    RecordingBoxes boxes;
    FakePortPage page;
    std::atomic<int> txFlash{0}, rxFlash{0};
    {
        CSerialPort port(txFlash, rxFlash);
        port.SetMessageBoxService(&boxes);
        ASSERT_TRUE(port.OpenPort(&page, 6, 19200, 'N', 8, 1, kPageMask, 512));
        EXPECT_TRUE(port.HoldsDevice());
        const std::vector<BoxSeen> seen = boxes.Seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, "WARNING:  SetCommState() Failed with the following error: \n"
                                "设备服务器没有采用所设的波特率 19200，而是 9600\nPort: 6\n");
        EXPECT_EQ(seen[0].caption, "Application Error");
        ASSERT_TRUE(port.StartMonitor());
        std::this_thread::sleep_for(100ms); // a monitor that reported again would do so now
        EXPECT_EQ(boxes.Seen().size(), 1u);
    }
    page.ReleaseHandler();
}
