// One pseudo-terminal as a serial line: the test plays the controller on the master end, the program opens
// the slave end by name. COMn can be pointed at it for the life of the object. The slave end is kept open
// here as well, so that the terminal outlives the program's opens and closes, and so that the test sees
// the line's settings and the program's input queue.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

// Writing and reading one end of a line, for the tests that play the device or the tool on it. The caller
// says how to wait while the line has nothing to give or take: a test without a window only watches a
// deadline; one with a window keeps its event loop running so that the program can answer meanwhile.
namespace line_io {

using Bytes = std::vector<std::uint8_t>;
// Called whenever the line has nothing to give or take for a moment; false gives up.
using Wait = std::function<bool()>;

// How long the line is watched before the caller's wait is asked again.
inline constexpr int kWatchMs = 1;

// Gives up once `deadline` has passed.
inline Wait Until(std::chrono::steady_clock::time_point deadline) {
    return [deadline] { return std::chrono::steady_clock::now() < deadline; };
}

// Writes all of `size` bytes to `fd`; false when the wait gave up or the line failed first.
inline bool WriteAll(int fd, const void* data, std::size_t size, const Wait& wait) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        pollfd ready{fd, POLLOUT, 0};
        const ssize_t n = ::poll(&ready, 1, kWatchMs) == 1 ? ::write(fd, bytes + done, size - done) : 0;
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        else if (!wait())
            return false;
    }
    return true;
}

// Reads from `fd` into `bytes` until `complete(bytes)` holds (true) or the wait gives up (false). One byte
// at a time, so that nothing after the end is taken from the line.
inline bool ReadUntil(int fd, Bytes& bytes, const std::function<bool(const Bytes&)>& complete,
                      const Wait& wait) {
    bytes.clear();
    while (!complete(bytes)) {
        pollfd ready{fd, POLLIN, 0};
        std::uint8_t byte = 0;
        if (::poll(&ready, 1, kWatchMs) == 1 && ::read(fd, &byte, 1) == 1)
            bytes.push_back(byte);
        else if (!wait())
            return false;
    }
    return true;
}
// Up to and including the byte `last`.
inline bool ReadThrough(int fd, std::uint8_t last, Bytes& bytes, const Wait& wait) {
    return ReadUntil(
        fd, bytes, [last](const Bytes& got) { return !got.empty() && got.back() == last; }, wait);
}
// `count` bytes.
inline bool ReadCount(int fd, std::size_t count, Bytes& bytes, const Wait& wait) {
    return ReadUntil(
        fd, bytes, [count](const Bytes& got) { return got.size() >= count; }, wait);
}

} // namespace line_io

class PtyPair {
public:
    struct Options {
        int com = 0;                      // COMn to point at the slave end; 0: none
        const char* afterwards = nullptr; // what COMn names once the object is gone; null: nothing
        bool nonBlockingMaster = false;
        bool raw = false; // both ends raw, as libmodbus expects of a line
    };

    PtyPair() : PtyPair(Options{}) {}
    explicit PtyPair(const Options& options) : m_options(options) {
        char name[128] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
            m_master = m_slave = -1;
            return;
        }
        m_name = name;
        if (options.nonBlockingMaster)
            ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        if (options.raw && (!MakeRaw(m_master) || !MakeRaw(m_slave)))
            Close();
        if (options.com != 0 && IsOpen())
            ::setenv(Variable().c_str(), name, 1);
    }
    ~PtyPair() {
        if (m_options.com != 0) {
            if (m_options.afterwards != nullptr)
                ::setenv(Variable().c_str(), m_options.afterwards, 1);
            else
                ::unsetenv(Variable().c_str());
        }
        Close();
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool IsOpen() const { return m_master >= 0; }
    const std::string& Name() const { return m_name; }
    int Master() const { return m_master; }
    int Slave() const { return m_slave; }

    // Bytes in the slave end's input queue that the program has not read; -1 when it cannot be asked.
    int UnreadBySlave() const {
        int waiting = -1;
        ::ioctl(m_slave, FIONREAD, &waiting);
        return waiting;
    }
    // What pulling a USB adapter does to its port: the program's end hangs up.
    void Unplug() {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    static bool MakeRaw(int fd) {
        termios tio{};
        if (::tcgetattr(fd, &tio) != 0)
            return false;
        ::cfmakeraw(&tio);
        return ::tcsetattr(fd, TCSANOW, &tio) == 0;
    }
    std::string Variable() const { return "KESTRAVON_COM" + std::to_string(m_options.com); }
    void Close() {
        Unplug();
        if (m_slave >= 0)
            ::close(m_slave);
        m_slave = -1;
    }

    Options m_options;
    int m_master = -1;
    int m_slave = -1;
    std::string m_name;
};

// Points COMn at a device, or at a network port, for the life of the object.
class PortDevice {
public:
    PortDevice(unsigned portnr, const std::string& device)
        : m_variable("KESTRAVON_COM" + std::to_string(portnr)) {
        ::setenv(m_variable.c_str(), device.c_str(), 1);
    }
    ~PortDevice() { ::unsetenv(m_variable.c_str()); }

private:
    std::string m_variable;
};
