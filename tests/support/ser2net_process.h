// ser2net, the serial device server, as a child process that serves one device (a pseudo-terminal's slave
// end) on two loopback ports of its own: one raw TCP, one Telnet with RFC 2217. The tests write its YAML
// configuration; nothing of the system's ser2net setup is read. Linux only, no Qt.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

class Ser2NetProcess {
public:
    // Where the program is looked for; empty when it is not installed (the tests then skip).
    static std::string Program() {
        for (const char* candidate : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"})
            if (::access(candidate, X_OK) == 0)
                return candidate;
        return {};
    }

    // The configuration that serves `device` on `rawPort` and `rfc2217Port` of 127.0.0.1, at 9600 baud
    // with no modem lines (a pseudo-terminal has none); "kickolduser" lets a new connection take the device
    // from one the test has left behind. Without `charDelay`, what comes from the device goes out at once
    // instead of after ser2net's wait of some character times for more (about 3 ms at 9600 baud).
    static std::string Configuration(const std::string& device, unsigned rawPort, unsigned rfc2217Port,
                                     bool charDelay = true) {
        std::ostringstream yaml;
        const auto connection = [&](const char* name, const std::string& accepter) {
            yaml << "connection: &" << name << "\n"
                 << "  accepter: " << accepter << "\n"
                 << "  connector: serialdev," << device << ",9600n81,local\n"
                 << "  options:\n"
                 << "    kickolduser: true\n";
            if (!charDelay)
                yaml << "    chardelay: false\n";
        };
        connection("raw", "tcp,127.0.0.1," + std::to_string(rawPort));
        connection("rfc2217", "telnet(rfc2217),tcp,127.0.0.1," + std::to_string(rfc2217Port));
        return yaml.str();
    }

    // Starts ser2net for `device` on two free loopback ports, and returns once both are listening.
    explicit Ser2NetProcess(const std::string& device, bool charDelay = true)
        : m_device(device), m_charDelay(charDelay) {
        Start();
    }
    ~Ser2NetProcess() {
        Stop();
        if (!m_configPath.empty()) {
            std::remove(m_configPath.c_str());
            std::remove((m_configPath + ".pid").c_str());
        }
    }
    Ser2NetProcess(const Ser2NetProcess&) = delete;
    Ser2NetProcess& operator=(const Ser2NetProcess&) = delete;

    bool Running() const { return m_pid > 0; }
    unsigned RawPort() const { return m_rawPort; }
    unsigned Rfc2217Port() const { return m_rfc2217Port; }
    // The name a client opens: the raw TCP port, or the RFC 2217 one.
    std::string Url(bool rfc2217) const {
        return rfc2217 ? "rfc2217://127.0.0.1:" + std::to_string(m_rfc2217Port)
                       : "tcp://127.0.0.1:" + std::to_string(m_rawPort);
    }
    // Why it is not running, for the test's message.
    const std::string& Problem() const { return m_problem; }

    // Ends the server at once, as a device server that loses power: its connections are gone.
    void Kill() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    void Stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        for (int waited = 0; waited < 500; ++waited) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Kill();
    }
    // Starts it again on the same ports, as a device server that comes back.
    bool Restart() {
        Stop();
        return Start(m_rawPort, m_rfc2217Port);
    }

private:
    // A loopback port that nothing listens on just now.
    static unsigned FreePort() {
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        unsigned port = 0;
        if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        ::close(probe);
        return port;
    }

    // Whether something listens on the loopback port, from the kernel's table, so that no test connection
    // is spent on asking.
    static bool Listening(unsigned port) {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        char wanted[32];
        std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            if (fields >> slot >> local >> remote >> state && local == wanted && state == "0A")
                return true;
        }
        return false;
    }

    bool Start(unsigned rawPort = 0, unsigned rfc2217Port = 0) {
        const std::string program = Program();
        if (program.empty()) {
            m_problem = "ser2net is not installed (Debian package ser2net)";
            return false;
        }
        m_rawPort = rawPort != 0 ? rawPort : FreePort();
        m_rfc2217Port = rfc2217Port != 0 ? rfc2217Port : FreePort();
        if (m_configPath.empty()) {
            // ser2net reads a file as YAML only when its name says so.
            char path[] = "/tmp/kestravon-ser2net-XXXXXX.yaml";
            const int fd = ::mkstemps(path, 5);
            if (fd < 0) {
                m_problem = "no temporary file for the configuration";
                return false;
            }
            ::close(fd);
            m_configPath = path;
        }
        std::ofstream(m_configPath) << Configuration(m_device, m_rawPort, m_rfc2217Port, m_charDelay);

        m_pid = ::fork();
        if (m_pid == 0) {
            // Its own notes (an mDNS it cannot start, say) are not the test's output.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            // -n: stay in the foreground; -u: no UUCP lock files, which the test's pseudo-terminal needs not.
            const std::string pidFile = m_configPath + ".pid";
            ::execl(program.c_str(), program.c_str(), "-n", "-u", "-c", m_configPath.c_str(), "-P",
                    pidFile.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(Listening(m_rawPort) && Listening(m_rfc2217Port))) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid || std::chrono::steady_clock::now() > deadline) {
                Kill();
                m_problem = "ser2net did not start listening on its ports";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::string m_device;
    bool m_charDelay = true;
    std::string m_configPath;
    std::string m_problem;
    unsigned m_rawPort = 0;
    unsigned m_rfc2217Port = 0;
    pid_t m_pid = -1;
};
