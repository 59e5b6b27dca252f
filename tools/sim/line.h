// The simulator's end of the serial line: the master side of a new pseudo-terminal pair, or a device.
#pragma once

#include "sim/line_settings.h"

#include <optional>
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

// Raw mode with the given settings; false for a baud rate that termios has no constant for.
bool StoreLineSettings(const LineSettings& settings, termios& tio);

// The settings of the line as they are on `fd` now; nothing when tcgetattr fails or they are none that
// StoreLineSettings gives (another speed, 5 or 6 data bits, mark or space parity). On a line that does not
// hold parity enable and character size, the parity is 'O' when the odd-parity flag is set, else 'N'.
std::optional<LineSettings> ReadLineSettings(int fd, bool holdsFormat);

struct SimLine {
    CUniqueFd fd; // read and written by the simulator
    // On a pseudo-terminal, the simulator keeps the tool's end open as well: otherwise every read of the
    // master fails with EIO while the tool has it closed, and the settings would be lost between opens.
    CUniqueFd peer;
    std::string peerPath; // the device that the tool opens; empty for a device given by path
    // Whether the tool's end keeps the parity enable and character size it is given; a Linux
    // pseudo-terminal does not (see SettingsMatch).
    bool holdsFormat = true;
    // The end whose settings are the tool's: the pseudo-terminal's other end, or the device itself.
    int SettingsFd() const { return peer.Get() >= 0 ? peer.Get() : fd.Get(); }
};

// A new pseudo-terminal pair with the settings on the tool's end.
bool OpenPtyLine(const LineSettings& settings, SimLine& line, std::string& error);

// A serial device given by path, for a controller stand-in behind a real cable or a socat link.
bool OpenDeviceLine(const std::string& path, const LineSettings& settings, SimLine& line, std::string& error);
