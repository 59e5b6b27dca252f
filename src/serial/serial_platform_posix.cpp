// The serial platform layer on POSIX terminals (termios), with Linux eventfds as the monitor's events.
#include "serial/posix_put_all.h"
#include "serial/serial_platform.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace serial_platform {

const int kErrorNoDevice = EBADF;
const int kErrorDeviceGone = EIO;

namespace {

// Closes the descriptor on every path that does not hand it on.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// strerror_r comes in two flavours (XSI returns int, GNU returns the text); either is thread-safe,
// unlike strerror, and the monitor and GUI threads may both be composing a report.
[[maybe_unused]] const char* PickErrorText(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* PickErrorText(const char* text, const char*) {
    return text;
}

bool HasModemLines(int device) {
    int lines = 0;
    return ::ioctl(device, TIOCMGET, &lines) == 0;
}

bool HoldsAllButFraming(int device, const termios& wanted) {
    termios held{};
    if (::tcgetattr(device, &held) != 0)
        return false;
    const tcflag_t framing = CSIZE | PARENB;
    return held.c_iflag == wanted.c_iflag && held.c_oflag == wanted.c_oflag &&
           held.c_lflag == wanted.c_lflag && (held.c_cflag & ~framing) == (wanted.c_cflag & ~framing) &&
           cfgetispeed(&held) == cfgetispeed(&wanted) && cfgetospeed(&held) == cfgetospeed(&wanted);
}

} // namespace

std::string ErrorText(int error) {
    char buffer[256] = {};
    return PickErrorText(strerror_r(error, buffer, sizeof buffer), buffer);
}

std::string DeviceName(unsigned portnr) {
    const std::string variable = "KESTRAVON_COM" + std::to_string(portnr);
    if (const char* named = std::getenv(variable.c_str()); named != nullptr && *named != '\0')
        return named;
    return "/dev/ttyS" + std::to_string(portnr - 1);
}

OpenFailure::Cause CauseOfOpenError(int error) {
    switch (error) {
    // No node, or a node with no port behind it: a ttyS number without a UART answers EIO or ENXIO.
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case EIO:
        return OpenFailure::Cause::Absent;
    case EACCES:
    case EPERM:
        return OpenFailure::Cause::Permission;
    // Another program has the terminal in exclusive mode (TIOCEXCL), which only root gets past.
    case EBUSY:
        return OpenFailure::Cause::Busy;
    default:
        return OpenFailure::Cause::Other;
    }
}

std::string DeviceGroup(const std::string& name) {
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0)
        return {};
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    while (::getgrgid_r(status.st_gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < 1024 * 1024)
        buffer.resize(buffer.size() * 2);
    // A group the system cannot name is still told by its number.
    return found != nullptr ? std::string(found->gr_name) : std::to_string(status.st_gid);
}

DeviceHandle OpenDevice(const std::string& name, OpenFailure& failure) {
    failure = {OpenFailure::Cause::None, 0, name, {}};
    const auto fail = [&](OpenFailure::Cause cause, int error) {
        failure.cause = cause;
        failure.error = error;
        if (cause == OpenFailure::Cause::Permission)
            failure.group = DeviceGroup(name);
        return kNoDevice;
    };

    UniqueFd fd(::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        return fail(CauseOfOpenError(error), error);
    }
    // The lock keeps out a second copy of this tool even when it runs as root, which TIOCEXCL does not
    // stop; TIOCEXCL keeps out programs that do not take the lock. Locking first leaves another holder's
    // exclusive flag alone when we give up.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        return fail(error == EWOULDBLOCK ? OpenFailure::Cause::Locked : OpenFailure::Cause::Other, error);
    }
    if (::ioctl(fd.get(), TIOCEXCL) != 0) {
        const int error = errno;
        return fail(error == ENOTTY ? OpenFailure::Cause::NotSerial : OpenFailure::Cause::Other, error);
    }
    return fd.release();
}

void CloseDevice(DeviceHandle device) {
    if (device == kNoDevice)
        return;
    // The exclusive flag belongs to the terminal, not to our descriptor: a pseudo-terminal kept open by its
    // other users would stay closed to the next non-root open.
    ::ioctl(device, TIOCNXCL);
    ::close(device);
}

// A terminal has no read time-outs to set here: reads never block, and WriteAll keeps its own deadline.
int SetTimeouts(DeviceHandle, unsigned) {
    return 0;
}

// Input becoming readable is the only device event a terminal reports; the mask is kept by the caller.
int SetEventMask(DeviceHandle, std::uint32_t) {
    return 0;
}

int GetLineSettings(DeviceHandle device, NativeLineSettings& settings) {
    return ::tcgetattr(device, &settings) == 0 ? 0 : errno;
}

int SaveLineSettings(DeviceHandle device, NativeLineSettings& settings) {
    return GetLineSettings(device, settings);
}

void RestoreLineSettings(DeviceHandle device, const NativeLineSettings& settings) {
    // A device that has gone away refuses; there is nothing left to put back then.
    ::tcsetattr(device, TCSANOW, &settings);
}

int BuildLineSettings(NativeLineSettings& settings, const LineSettings& line) {
    if (!IsOffered(line))
        return EINVAL;

    ::cfmakeraw(&settings);
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    settings.c_cflag |= (line.dataBits == 7 ? CS7 : CS8) | CLOCAL | CREAD;
    if (line.parity != 'N')
        settings.c_cflag |= line.parity == 'O' ? (PARENB | PARODD) : PARENB;
    if (line.stopBits == 2)
        settings.c_cflag |= CSTOPB;
    // cfsetspeed (glibc, the BSDs) takes the speed in bits per second and sets both directions to its code.
    if (::cfsetspeed(&settings, line.baud) != 0)
        return errno;
    return 0;
}

int ApplyLineSettings(DeviceHandle device, const NativeLineSettings& settings) {
    if (::tcsetattr(device, TCSANOW, &settings) != 0) {
        const int error = errno;
        // The C library reads the settings back and calls it a failure when the character size or parity
        // did not stick. A pseudo-terminal never keeps them, having no line to frame characters on; it is
        // recognised by its lack of modem lines, and taken as configured when it holds everything else.
        if (error != EINVAL || HasModemLines(device) || !HoldsAllButFraming(device, settings))
            return error;
    }
    int rts = TIOCM_RTS;
    // A device without modem lines, such as a pseudo-terminal, refuses the request; it has no RTS to hold.
    if (::ioctl(device, TIOCMBIS, &rts) != 0 && errno != ENOTTY && errno != EINVAL)
        return errno;
    return 0;
}

void Purge(DeviceHandle device) {
    ::tcflush(device, TCIOFLUSH);
}

// A write here returns once the bytes are queued, not once they are on the line: flushing the output as well
// would cut off the tail of the previous frame, which at 2400 baud can take longer than a cyclic period.
void PurgeBeforeWrite(DeviceHandle device) {
    ::tcflush(device, TCIFLUSH);
}

int BytesWaiting(DeviceHandle device, unsigned& count) {
    int waiting = 0;
    if (::ioctl(device, FIONREAD, &waiting) != 0)
        return errno;
    count = waiting > 0 ? static_cast<unsigned>(waiting) : 0;
    return 0;
}

ReadResult ReadBytes(DeviceHandle device, std::uint8_t* buffer, std::size_t capacity, std::size_t& got) {
    got = 0;
    for (;;) {
        const ssize_t read = ::read(device, buffer, capacity);
        if (read > 0) {
            got = static_cast<std::size_t>(read);
            return {ReadResult::Read, 0};
        }
        // A terminal in raw mode that is not hung up never reports end of file to a non-blocking read.
        if (read == 0)
            return {ReadResult::Failed, kErrorDeviceGone};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {ReadResult::Empty, 0};
        return {ReadResult::Failed, errno};
    }
}

bool HasGoneAway(DeviceHandle device) {
    pollfd state{device, 0, 0};
    return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool MeansDeviceGone(DeviceHandle device, int error) {
    // A terminal that has hung up answers EIO; a USB adapter that has been pulled out, ENXIO or ENODEV.
    return error == EIO || error == ENXIO || error == ENODEV || HasGoneAway(device);
}

int WriteAll(DeviceHandle device, const std::uint8_t* data, std::size_t length, unsigned timeoutMilliseconds,
             std::size_t& written) {
    return PutAllWithin(
        device, data, length, timeoutMilliseconds, written,
        [device](const std::uint8_t* from, std::size_t count) { return ::write(device, from, count); });
}

Event::~Event() {
    if (m_fd >= 0)
        ::close(m_fd);
}

int Event::Create() {
    m_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return m_fd >= 0 ? 0 : errno;
}

bool Event::Exists() const {
    return m_fd >= 0;
}

void Event::Set() {
    const std::uint64_t one = 1;
    // Fails only when the counter is about to overflow, and then the event is set anyway.
    [[maybe_unused]] const ssize_t put = ::write(m_fd, &one, sizeof one);
}

void Event::Reset() {
    std::uint64_t count = 0;
    // Reading the counter zeroes it; an event that is not set gives EAGAIN, which is just as good.
    [[maybe_unused]] const ssize_t got = ::read(m_fd, &count, sizeof count);
}

WaitResult WaitForEvents(const Event& stop, DeviceHandle device, bool watchInput, const Event& write) {
    // Hang-up and error are reported even with no events asked for, so a lost device still wakes us.
    pollfd fds[3] = {{stop.Native(), POLLIN, 0},
                     {device, static_cast<short>(watchInput ? POLLIN : 0), 0},
                     {write.Native(), POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return {WaitResult::Failed, false, errno};
        }
        if (fds[0].revents != 0)
            return {WaitResult::Stop, false, 0};
        if (fds[1].revents != 0)
            return {WaitResult::Device, (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0, 0};
        if (fds[2].revents != 0)
            return {WaitResult::Write, false, 0};
    }
}

} // namespace serial_platform
