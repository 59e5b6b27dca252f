// One pseudo-terminal as a serial line: the test plays the controller on the master end, the program opens
// the slave end by name. COMn can be pointed at it for the life of the object. The slave end is kept open
// here as well, so that the terminal outlives the program's opens and closes, and so that the test sees
// the line's settings and the program's input queue.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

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
