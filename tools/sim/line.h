// The simulator's end of the serial line: the master side of a new pseudo-terminal pair, or a device.
#pragma once

#include <string>
#include <utility>

struct termios;

class CUniqueFd {
public:
    CUniqueFd() = default;
    explicit CUniqueFd(int fd) : m_fd(fd) {}
    CUniqueFd(CUniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    CUniqueFd& operator=(CUniqueFd&& other) noexcept;
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;
    ~CUniqueFd();

    int Get() const { return m_fd; }

private:
    int m_fd = -1;
};

struct LineSettings {
    int baud = 9600;
    char parity = 'E'; // 'N', 'E' or 'O'
    int dataBits = 7;
    int stopBits = 1;
};

// Raw mode with the given settings; false for a baud rate that termios has no constant for.
bool StoreLineSettings(const LineSettings& settings, termios& tio);

struct SimLine {
    CUniqueFd fd; // read and written by the simulator
    // On a pseudo-terminal, the simulator keeps the tool's end open as well: otherwise every read of the
    // master fails with EIO while the tool has it closed, and the settings would be lost between opens.
    CUniqueFd peer;
    std::string peerPath; // the device that the tool opens; empty for a device given by path
};

// A new pseudo-terminal pair with the settings on the tool's end.
bool OpenPtyLine(const LineSettings& settings, SimLine& line, std::string& error);

// A serial device given by path, for a controller stand-in behind a real cable or a socat link.
bool OpenDeviceLine(const std::string& path, const LineSettings& settings, SimLine& line, std::string& error);
