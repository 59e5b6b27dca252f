/*
 * Opens a serial line, either a new pseudo-terminal or an existing device, and translates between
 * LineSettings and termios. Both ways of opening set the line through Apply and StoreLineSettings;
 * ReadLineSettings goes the opposite way and reports what a terminal is set to now. Because a
 * pseudo-terminal may not keep data bits and parity, OpenPtyLine tries that out and stores the
 * answer in holdsFormat, the value ReadLineSettings needs to interpret the parity flags.
 */
#include "sim/line.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

CUniqueFd& CUniqueFd::operator=(CUniqueFd&& other) noexcept {
    // Without this test a self-move would close the descriptor and keep its number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        // The source is left at -1, so its destructor closes nothing and one object owns the
        // descriptor.
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

CUniqueFd::~CUniqueFd() {
    if (m_fd >= 0)
        ::close(m_fd);
}

namespace {

// Used in both directions; a rate missing here can be neither set nor read back.
constexpr struct {
    int baud;
    speed_t speed;
} kSpeeds[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
               {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

} // namespace

bool StoreLineSettings(const LineSettings& settings, termios& tio) {
    speed_t speed = 0;
    bool known = false;
    for (const auto& entry : kSpeeds) {
        if (entry.baud == settings.baud) {
            speed = entry.speed;
            known = true;
        }
    }
    if (!known)
        return false;

    // This must come before the format flags, as it sets eight bits and no parity itself.
    cfmakeraw(&tio);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    // The size is a field of several bits: CS7 set over an old CS8 would still read as CS8, so the
    // field is cleared first.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | (settings.dataBits == 7 ? CS7 : CS8);
    if (settings.parity != 'N')
        tio.c_cflag |= PARENB | (settings.parity == 'O' ? PARODD : 0);
    if (settings.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    // Reads wait for nothing: the simulator polls before it reads.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return true;
}

std::optional<LineSettings> ReadLineSettings(int fd, bool holdsFormat) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return std::nullopt;
    const speed_t speed = cfgetospeed(&tio);
    const auto known = std::find_if(std::begin(kSpeeds), std::end(kSpeeds),
                                    [speed](const auto& entry) { return entry.speed == speed; });
    const tcflag_t size = tio.c_cflag & CSIZE;
    // Five or six data bits, mark or space parity and unlisted speeds have no LineSettings form,
    // so they give nothing.
    if (known == std::end(kSpeeds) || (size != CS7 && size != CS8) || (tio.c_cflag & CMSPAR) != 0)
        return std::nullopt;
    LineSettings settings;
    settings.baud = known->baud;
    // Where PARENB is not kept, PARODD is the one sign of parity left: odd still reads as 'O', but
    // even cannot be told from none and reads as 'N'.
    if (!holdsFormat)
        settings.parity = (tio.c_cflag & PARODD) != 0 ? 'O' : 'N';
    else
        settings.parity = (tio.c_cflag & PARENB) == 0 ? 'N' : (tio.c_cflag & PARODD) != 0 ? 'O' : 'E';
    settings.dataBits = size == CS7 ? 7 : 8;
    settings.stopBits = (tio.c_cflag & CSTOPB) != 0 ? 2 : 1;
    return settings;
}

namespace {

bool Fail(std::string& error, const char* what) {
    error = std::string(what) + ": " + std::strerror(errno);
    return false;
}

bool Apply(int fd, const LineSettings& settings, std::string& error) {
    // Starting from the current state keeps the termios fields that StoreLineSettings does not
    // touch.
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return Fail(error, "tcgetattr");
    if (!StoreLineSettings(settings, tio)) {
        error = "no termios speed for " + std::to_string(settings.baud) + " baud";
        return false;
    }
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        return Fail(error, "tcsetattr");
    return true;
}

bool MakeNonBlocking(int fd, std::string& error) {
    // F_SETFL replaces the flags as a whole, so the present ones are read and kept.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return Fail(error, "fcntl");
    return true;
}

// Seven data bits with even parity on a pair of its own, read back: a pseudo-terminal that keeps them
// keeps any format. Not tried on the line itself, where the C library may take the changed read-back for
// a failure of the next change.
bool PtyHoldsFormat() {
    int master = -1;
    int peer = -1;
    // When the trial cannot be made, the answer is true and ReadLineSettings takes the flags at
    // face value.
    if (openpty(&master, &peer, nullptr, nullptr, nullptr) != 0)
        return true;
    const CUniqueFd masterFd(master);
    const CUniqueFd peerFd(peer);
    LineSettings probe;
    probe.dataBits = 7;
    probe.parity = 'E';
    termios tio{};
    if (tcgetattr(peer, &tio) != 0 || !StoreLineSettings(probe, tio))
        return true;
    // The result is not consulted, because the read-back below decides: if the seven bits or the
    // parity were dropped, it differs from the probe.
    tcsetattr(peer, TCSANOW, &tio);
    return ReadLineSettings(peer, true) == std::optional(probe);
}

} // namespace

bool OpenPtyLine(const LineSettings& settings, SimLine& line, std::string& error) {
    int master = -1;
    int peer = -1;
    if (openpty(&master, &peer, nullptr, nullptr, nullptr) != 0)
        return Fail(error, "openpty");
    // Both descriptors get an owner before the next step can fail. Holding the peer open also
    // keeps reads of the master from failing with EIO when the tool closes its end.
    line.fd = CUniqueFd(master);
    line.peer = CUniqueFd(peer);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(peer, F_SETFD, FD_CLOEXEC);
    const char* name = ttyname(peer);
    if (name == nullptr)
        return Fail(error, "ttyname");
    line.peerPath = name;
    line.holdsFormat = PtyHoldsFormat();
    // The settings go on the peer, the end the tool opens, while the master is made non-blocking.
    return Apply(peer, settings, error) && MakeNonBlocking(master, error);
}

bool OpenDeviceLine(const std::string& path, const LineSettings& settings, SimLine& line,
                    std::string& error) {
    // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps open
    // from waiting for a carrier and stays set for later reads.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Fail(error, path.c_str());
    line.fd = CUniqueFd(fd);
    line.peerPath.clear();
    return Apply(fd, settings, error);
}
