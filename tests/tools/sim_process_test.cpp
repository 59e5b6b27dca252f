// Runs kestravon_sim as its own process on a pseudo-terminal and talks to it the way the tool does.
#include "../support/modbus_crc.h"
#include "../support/pty.h"
#include "../support/sim_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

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

    // Writes the request and collects the answer until `length` bytes or the deadline.
    Bytes Exchange(const Bytes& request, std::size_t length) {
        const auto deadline = Clock::now() + kDeadline;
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
