// CSerialPort on its Win32 platform layer, run under Wine. The port opens COM1, which the Wine prefix maps
// to a pseudo-terminal; the Linux side of that terminal is played by wine_device.py, which this program
// drives through its standard streams: it writes one "@@line" command line and reads one answer line. What
// the port promises on every platform is in serial_port_contract.h; what is Windows' own is here.
#include "serial/open_failure.h"

#include "../serial/serial_port_fixture.h"
#include "../support/modbus_crc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <windows.h>

namespace {

// COM1 is the pseudo-terminal; no other COM port exists in the test's Wine prefix.
constexpr unsigned kAbsentPort = 7;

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
class WinePeer : public LinePeer {
public:
    // A fresh pseudo-terminal behind COM1.
    static void NewTerminal() { ExpectOk(Ask("pty")); }
    // The controller simulator behind COM1, started with these options.
    static void Simulator(const std::string& options) { ExpectOk(Ask("sim " + options)); }
    // The terminal's settings as "name=value" words.
    static std::string Settings() { return Ask("settings"); }

    void Send(const std::string& bytes) override { ExpectOk(Ask("send " + ToHex(bytes))); }
    using LinePeer::Receive;
    std::string Receive(std::size_t count, int milliseconds) override {
        const std::string answer = Ask("recv " + std::to_string(count) + " " + std::to_string(milliseconds));
        EXPECT_EQ(answer.rfind("data ", 0), 0u) << answer;
        return answer.size() > 5 ? FromHex(answer.substr(5)) : std::string();
    }
    int Unread() override {
        const std::string answer = Ask("unread");
        return answer.rfind("unread ", 0) == 0 ? std::stoi(answer.substr(7)) : -1;
    }
    void HangUp() override { ExpectOk(Ask("hangup")); }

private:
    static std::string Ask(const std::string& command) {
        std::printf("@@line %s\n", command.c_str());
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

} // namespace

// 8N1: Wine refuses to set 7 bits or parity again on a pseudo-terminal that had them once, and these tests
// open the same terminal more than once. A write on a line that has hung up is reported as the device's
// loss, ERROR_DEVICE_NOT_CONNECTED.
class SerialPortTest : public SerialPortFixture {
protected:
    SerialPortTest()
        : SerialPortFixture(std::make_unique<WinePeer>(), {'N', 8, ERROR_DEVICE_NOT_CONNECTED}) {}

    void SetUp() override { WinePeer::NewTerminal(); }
    void TearDown() override {
        for (const BoxSeen& box : boxes.Seen())
            ADD_FAILURE() << "box: " << box.caption << ": " << box.text;
    }
};

#include "../serial/serial_port_contract.h"

namespace {

TEST_F(SerialPortTest, OpenPortConfiguresTheLineAndAnAbsentPortFailsQuietly) {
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
        WinePeer::NewTerminal();
        ASSERT_TRUE(port.OpenPort(&page, 1, c.baud, c.parity, c.dataBits, c.stopBits, kPageMask, 512));
        EXPECT_TRUE(port.HoldsDevice());
        EXPECT_FALSE(port.MonitorAlive());
        // Raw, and no handshaking of either kind.
        EXPECT_EQ(WinePeer::Settings(),
                  std::string("settings ") + c.settings + " icanon=0 echo=0 ixon=0 ixoff=0 crtscts=0");
    }

    EXPECT_FALSE(Open(kAbsentPort)); // the device held before is released all the same
    EXPECT_FALSE(port.HoldsDevice());
    EXPECT_FALSE(port.HoldsDevice());
}

// Wine lets a second opener have a COM port that is already held, so the refusal of a port in use cannot be
// provoked here: its error codes are mapped and worded from the system's own text instead.
TEST_F(SerialPortTest, PortInUseIsReportedAsHeldAndAnAbsentOneAsNotFound) {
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

TEST_F(SerialPortTest, ReopenAfterClosePortAndWhileMonitoredServesTheNewDevice) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    port.ClosePort();
    ASSERT_TRUE(WaitUntil([&] { return MonitorEnded(); }));

    WinePeer::NewTerminal();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    ASSERT_TRUE(Open()); // stops the monitor first: only one ever runs
    EXPECT_FALSE(port.MonitorAlive());
    EXPECT_TRUE(port.HoldsDevice());
    ASSERT_TRUE(port.StartMonitor());
    line.Send("z");
    ASSERT_TRUE(WaitUntil([&] { return page.BytesSeen() == "z"; }));
    Write("ack");
    EXPECT_EQ(line.Receive(3), "ack");
}

// libmodbus answers on the Linux side: the request goes out whole and the response comes back byte by byte.
TEST_F(SerialPortTest, ModbusReadIsAnsweredByTheLibmodbusSimulator) {
    WinePeer::Simulator("--protocol modbus --reg 0000=1234");
    ASSERT_TRUE(port.OpenPort(&page, 1, 9600, 'N', 8, 1, kPageMask, 512));
    ASSERT_TRUE(port.StartMonitor());
    Write(WithCrc(std::string("\x01\x03\x00\x00\x00\x02", 6)));
    const std::string expected = WithCrc(std::string("\x01\x03\x04\x04\xd2\x00\xfa", 7)); // 1234 and 250
    ASSERT_TRUE(WaitUntil([&] { return page.BytesSeen().size() >= expected.size(); }))
        << ToHex(page.BytesSeen());
    EXPECT_EQ(ToHex(page.BytesSeen()), ToHex(expected));
}

} // namespace
