#include "run/port_device.h"

#ifndef _WIN32
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>
#endif

#ifdef _WIN32

std::optional<std::string> RefusedPortDevice(const std::string&) {
    return std::nullopt;
}

#else

namespace {

// The controlling terminal's device number, from /proc/self/stat (Linux); nothing without one.
std::optional<dev_t> ControllingTerminal() {
    std::ifstream stat("/proc/self/stat");
    std::string text;
    std::getline(stat, text);
    // "pid (comm) state ppid pgrp session tty_nr ...": the command name may hold blanks and parentheses.
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(end + 1));
    std::string state;
    long long ppid = 0, pgrp = 0, session = 0, tty = 0;
    if (!(fields >> state >> ppid >> pgrp >> session >> tty) || tty == 0)
        return std::nullopt;
    // The kernel's encoding: minor in bits 0 to 7 and 20 to 31, major in bits 8 to 19.
    const auto number = static_cast<unsigned long long>(tty);
    return makedev(static_cast<unsigned>((number >> 8) & 0xfff),
                   static_cast<unsigned>((number & 0xff) | ((number >> 12) & 0xfff00)));
}

} // namespace

std::optional<std::string> RefusedPortDevice(const std::string& device) {
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0)
        return std::nullopt;
    if (!S_ISCHR(info.st_mode))
        return "not a character device; the port must be a serial device";
    std::vector<dev_t> own;
    struct stat other {};
    if (::stat("/dev/tty", &other) == 0)
        own.push_back(other.st_rdev);
    if (const auto terminal = ControllingTerminal())
        own.push_back(*terminal);
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (::fstat(stream, &other) == 0 && S_ISCHR(other.st_mode))
            own.push_back(other.st_rdev);
    for (const dev_t number : own)
        if (number == info.st_rdev)
            return "this program's own terminal or one of its standard streams, not a serial port";
    return std::nullopt;
}

#endif
