// Runs kestravon_sim as its own process on a pseudo-terminal and talks to it the way the tool does.
#include "../support/modbus_crc.h"
#include "../support/pty.h"
#include "../support/sim_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = line_io::Bytes;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(5);

// The tool's end of the line, raw like the tool sets it.
class CPort {
public:
    explicit CPort(const std::string& path) : m_fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        termios tio{};
        if (m_fd >= 0 && tcgetattr(m_fd, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(m_fd, TCSANOW, &tio);
        }
    }
    ~CPort() {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool IsOpen() const { return m_fd >= 0; }

    // Raw at `speed` with the character size, parity and stop bits of `flags` (CS8 | CSTOPB, CS7 | PARENB).
    // A Linux pseudo-terminal keeps no character size nor parity enable, and the C library may call the
    // change failed for that, so only what the terminal keeps is checked: speed, stop bits, odd parity.
    bool SetLine(speed_t speed, tcflag_t flags) {
        constexpr tcflag_t kKept = PARODD | CSTOPB;
        termios tio{};
        if (tcgetattr(m_fd, &tio) != 0)
            return false;
        cfmakeraw(&tio);
        tio.c_cflag = (tio.c_cflag & ~(CSIZE | PARENB | PARODD | CSTOPB)) | flags;
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        tcsetattr(m_fd, TCSANOW, &tio);
        return tcgetattr(m_fd, &tio) == 0 && cfgetospeed(&tio) == speed &&
               (tio.c_cflag & kKept) == (flags & kKept);
    }

    // Writes the request and collects the answer until `length` bytes or the deadline.
    Bytes Exchange(
        const Bytes& request, std::size_t length,
        std::chrono::milliseconds within = std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline)) {
        const auto deadline = Clock::now() + within;
        Bytes answer;
        if (line_io::WriteAll(m_fd, request.data(), request.size(), line_io::Until(deadline)))
            line_io::ReadCount(m_fd, length, answer, line_io::Until(deadline));
        return answer;
    }

private:
    int m_fd;
};

std::string PortPath(const CSimProcess& sim) {
    return sim.Port().toStdString();
}

TEST(SimProcess, ModbusReadAndExceptionComeFromLibmodbus) {
    CSimProcess sim({"--protocol", "modbus", "--exit-after-seconds", "60"});
    const std::string path = PortPath(sim);
    ASSERT_FALSE(path.empty());
    {
        CPort port(path);
        ASSERT_TRUE(port.IsOpen()) << path;
        EXPECT_EQ(port.Exchange(WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}), 7),
                  WithCrc({0x01, 0x03, 0x02, 0x00, 0x64}));
        // 1000 lies beyond the last default register.
        EXPECT_EQ(port.Exchange(WithCrc({0x01, 0x03, 0x10, 0x00, 0x00, 0x01}), 5),
                  WithCrc({0x01, 0x83, 0x02}));
    }
    EXPECT_EQ(sim.Stop(), 0);
}

// The ramp on the Modbus RTU side, where libmodbus answers from its own register table: after the set point
// is written, the value register follows it.
TEST(SimProcess, ModbusValueFollowsAWrittenSetPoint) {
    CSimProcess sim({"--protocol", "modbus", "--ramp", "0100:0104,1", "--reg", "0100=200", "--reg",
                     "0104=200", "--exit-after-seconds", "60"});
    const std::string path = PortPath(sim);
    ASSERT_FALSE(path.empty());
    CPort port(path);
    ASSERT_TRUE(port.IsOpen()) << path;
    const Bytes readValue = WithCrc({0x01, 0x03, 0x01, 0x00, 0x00, 0x01});
    EXPECT_EQ(port.Exchange(readValue, 7), WithCrc({0x01, 0x03, 0x02, 0x00, 0xC8})); // 200
    const Bytes writeSetPoint = WithCrc({0x01, 0x06, 0x01, 0x04, 0x02, 0xBC});       // 700
    EXPECT_EQ(port.Exchange(writeSetPoint, 8), writeSetPoint);
    // Settled within a second; half a second more leaves it within one of 700.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const Bytes reply = port.Exchange(readValue, 7);
    ASSERT_EQ(reply.size(), 7u);
    EXPECT_NEAR(reply[3] << 8 | reply[4], 700, 2);
    EXPECT_EQ(sim.Stop(), 0);
}

// A broadcast write gets no reply, and its journal entry must not take the reply of the next request.
TEST(SimProcess, ModbusBroadcastLeavesTheNextReplyToItsOwnRequest) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString journal = folder.filePath("journal.jsonl");
    CSimProcess sim({"--protocol", "modbus", "--journal", journal, "--exit-after-seconds", "60"});
    const std::string path = PortPath(sim);
    ASSERT_FALSE(path.empty());
    CPort port(path);
    ASSERT_TRUE(port.IsOpen()) << path;
    EXPECT_TRUE(
        port.Exchange(WithCrc({0x00, 0x06, 0x00, 0x01, 0x00, 0x07}), 1, std::chrono::milliseconds(300))
            .empty());
    EXPECT_EQ(port.Exchange(WithCrc({0x01, 0x03, 0x00, 0x01, 0x00, 0x01}), 7),
              WithCrc({0x01, 0x03, 0x02, 0x00, 0x07}));
    EXPECT_EQ(sim.Stop(), 0);

    QFile file(journal);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains(R"("rx":"00 06 00 01 00 07)")) << lines[0].data();
    EXPECT_TRUE(lines[0].contains(R"("tx":null)")) << lines[0].data();
    EXPECT_TRUE(lines[1].contains(R"("rx":"01 03 00 01 00 01)")) << lines[1].data();
    EXPECT_TRUE(lines[1].contains(R"("tx":"01 03 02 00 07)")) << lines[1].data();
}

TEST(SimProcess, StandardReadOfAPresetRegisterAfterADelay) {
    CSimProcess sim({"--reg", "0100=0x7FFF", "--fault", "delay:50", "--exit-after-seconds", "60"});
    const std::string path = PortPath(sim);
    ASSERT_FALSE(path.empty());
    CPort port(path);
    ASSERT_TRUE(port.IsOpen()) << path;
    // A read of 0100 without a check: start, "01", '1', 'R', "0100", '0', terminator, CR.
    const Bytes request = {0x02, 0x30, 0x31, 0x31, 0x52, 0x30, 0x31, 0x30, 0x30, 0x30, 0x03, 0x0D};
    const Bytes expected = {0x02, 0x30, 0x31, 0x31, 0x52, 0x30, 0x30,
                            0x2C, 0x37, 0x46, 0x46, 0x46, 0x03, 0x0D};
    EXPECT_EQ(port.Exchange(request, expected.size()), expected);
    EXPECT_EQ(sim.Stop(), 0);
}

// Three instruments on one line: each answers its own address, and only while the test's end of the line
// has exactly that instrument's settings.
TEST(SimProcess, BusInstrumentsAnswerOnlyAtTheirOwnSettings) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString journal = folder.filePath("journal.jsonl");
    CSimProcess sim({"--instrument", "modbus:17:9600:N:8:2", "--instrument", "std:3:4800:E:7:1",
                     "--instrument", "modbus:200:19200:E:8:1:bad-check", "--journal", journal,
                     "--exit-after-seconds", "60"});
    const std::string path = PortPath(sim);
    ASSERT_FALSE(path.empty());
    CPort port(path);
    ASSERT_TRUE(port.IsOpen()) << path;
    constexpr std::chrono::milliseconds kSilence(300);
    const Bytes read17 = WithCrc({0x11, 0x03, 0x00, 0x00, 0x00, 0x01});
    const Bytes read200 = WithCrc({0xC8, 0x03, 0x00, 0x00, 0x00, 0x01});
    // A standard read of 0100 from address 03, without a check; 0100 holds 500.
    const Bytes readStd = {0x02, 0x30, 0x33, 0x31, 0x52, 0x30, 0x31, 0x30, 0x30, 0x30, 0x03, 0x0D};
    const Bytes answerStd = {0x02, 0x30, 0x33, 0x31, 0x52, 0x30, 0x30,
                             0x2C, 0x30, 0x31, 0x46, 0x34, 0x03, 0x0D};

    ASSERT_TRUE(port.SetLine(B9600, CS8));
    EXPECT_TRUE(port.Exchange(read17, 1, kSilence).empty()) << "one stop bit";
    ASSERT_TRUE(port.SetLine(B9600, CS8 | CSTOPB));
    EXPECT_TRUE(port.Exchange(WithCrc({0x12, 0x03, 0x00, 0x00, 0x00, 0x01}), 1, kSilence).empty())
        << "address 18";
    EXPECT_EQ(port.Exchange(read17, 7), WithCrc({0x11, 0x03, 0x02, 0x00, 0x64}));

    ASSERT_TRUE(port.SetLine(B9600, CS8 | PARENB));
    EXPECT_TRUE(port.Exchange(read200, 1, kSilence).empty()) << "9600 baud";
    ASSERT_TRUE(port.SetLine(B19200, CS8 | PARENB));
    Bytes badCheck = WithCrc({0xC8, 0x03, 0x02, 0x00, 0x64});
    badCheck.back() ^= 0xFF;
    EXPECT_EQ(port.Exchange(read200, 7), badCheck);

    ASSERT_TRUE(port.SetLine(B4800, CS7 | PARENB | PARODD));
    EXPECT_TRUE(port.Exchange(readStd, 1, kSilence).empty()) << "odd parity";
    ASSERT_TRUE(port.SetLine(B4800, CS7 | PARENB));
    EXPECT_EQ(port.Exchange(readStd, answerStd.size()), answerStd);
    EXPECT_EQ(sim.Stop(), 0);

    // The answered requests only, each with the instrument that answered it.
    QFile file(journal);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(R"({"seq":1,"instrument":"modbus:17:9600:N:8:2","rx_us":)"))
        << lines[0].data();
    EXPECT_TRUE(lines[1].contains(R"("instrument":"modbus:200:19200:E:8:1")")) << lines[1].data();
    EXPECT_TRUE(lines[1].contains(R"("fault":"bad-check")")) << lines[1].data();
    EXPECT_TRUE(lines[2].contains(R"("instrument":"std:3:4800:E:7:1")")) << lines[2].data();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
