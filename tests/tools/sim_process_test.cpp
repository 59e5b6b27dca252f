// Runs kestravon_sim as its own process on a pseudo-terminal and talks to it the way the tool does.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(5);

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Written here rather than taken from the simulator, so that a wrong CRC there cannot hide.
Bytes WithCrc(Bytes frame) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t byte : frame) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

class CSimProcess {
public:
    explicit CSimProcess(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        args.insert(args.begin(), KESTRAVON_SIM_PATH);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, KESTRAVON_SIM_PATH, &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        m_stdout = out[0];
    }

    ~CSimProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_stdout >= 0)
            close(m_stdout);
    }

    // The first line the simulator prints, or empty when none comes before the deadline.
    std::string FirstLine() {
        const auto deadline = Clock::now() + kDeadline;
        std::string line;
        char c = 0;
        while (true) {
            pollfd in{m_stdout, POLLIN, 0};
            if (poll(&in, 1, MillisecondsLeft(deadline)) <= 0 || read(m_stdout, &c, 1) != 1)
                return {};
            if (c == '\n')
                return line;
            line += c;
        }
    }

    // Sends SIGTERM and gives the exit status, or -1 when the process has not ended by the deadline.
    int Terminate() {
        kill(m_pid, SIGTERM);
        const auto deadline = Clock::now() + kDeadline;
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (MillisecondsLeft(deadline) == 0)
                return -1;
            usleep(10000);
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
};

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
        if (write(m_fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            return {};
        const auto deadline = Clock::now() + kDeadline;
        Bytes answer;
        while (answer.size() < length) {
            pollfd in{m_fd, POLLIN, 0};
            if (poll(&in, 1, MillisecondsLeft(deadline)) <= 0)
                break;
            std::uint8_t buffer[64];
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n > 0)
                answer.insert(answer.end(), buffer, buffer + n);
        }
        return answer;
    }

private:
    int m_fd;
};

std::string PortPath(CSimProcess& sim) {
    const std::string prefix = "KESTRAVON_SIM_PORT=";
    const std::string line = sim.FirstLine();
    return line.starts_with(prefix) ? line.substr(prefix.size()) : std::string();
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
    EXPECT_EQ(sim.Terminate(), 0);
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
    EXPECT_EQ(sim.Terminate(), 0);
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
    EXPECT_EQ(sim.Terminate(), 0);
}

} // namespace
