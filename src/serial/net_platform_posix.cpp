// The network line on POSIX sockets, waited on with poll beside the port's eventfds.
#include "serial/net_platform.h"
#include "serial/posix_put_all.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net_platform {

// Opens a TCP connection to a device server and hands it out as a bare file descriptor, which the
// other functions read, write, poll and close. Connect resolves the host, tries its addresses in
// turn against one shared deadline and tunes the socket that connected. The descriptor stays
// non-blocking, so waiting is done in poll and a read or send that cannot proceed returns at once.
// The server's end of the connection shows either as a zero-byte read or as a hang-up event from
// poll.
const int kErrorTimedOut = ETIMEDOUT;

using serial_platform::ReadResult;
using serial_platform::WaitResult;

namespace {

// A server is taken for gone after about 5 s of silence and three unanswered probes 2 s apart; data that it
// does not acknowledge for as long ends the connection too.
constexpr int kKeepAliveIdleS = 5;
constexpr int kKeepAliveIntervalS = 2;
constexpr int kKeepAliveProbes = 3;
// Matches the keep-alive sum, 5 s + 3 x 2 s = 11 s, so change the four values together.
constexpr unsigned kUnacknowledgedMs = 11000;

// poll reports the first three unasked; POLLRDHUP comes only when it is in the requested events.
constexpr short kGoneEvents = POLLHUP | POLLERR | POLLNVAL | POLLRDHUP;

void TuneConnection(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleS, sizeof kKeepAliveIdleS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalS, sizeof kKeepAliveIntervalS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
#endif
#ifdef TCP_USER_TIMEOUT
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnacknowledgedMs, sizeof kUnacknowledgedMs);
#endif
}

// Only a refusal proves that a host answered. Time-outs, routing errors and a failed socket() all
// count as Unreachable, with the exact code kept in the failure's error.
OpenFailure::Cause CauseOfConnectError(int error) {
    return error == ECONNREFUSED ? OpenFailure::Cause::Refused : OpenFailure::Cause::Unreachable;
}

// One address: a non-blocking connect, waited for until `deadline`. The connected socket, or -1 with
// `error` set.
int ConnectOne(const addrinfo& address, std::chrono::steady_clock::time_point deadline, int& error) {
    const int fd =
        ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return fd;
    error = errno;
    if (error == EINPROGRESS) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            // Worked out afresh on each turn, so an interrupted poll does not extend the wait. If
            // earlier addresses used 1200 ms of 3000, this one gets at most 1800.
            if (left <= 0) {
                error = ETIMEDOUT;
                break;
            }
            pollfd done{fd, POLLOUT, 0};
            const int ready = ::poll(&done, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0) {
                error = ready == 0 ? ETIMEDOUT : errno;
                break;
            }
            // Writability says only that the attempt has ended; SO_ERROR tells how, with 0 for
            // connected.
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            if (error == 0)
                return fd;
            break;
        }
    }
    ::close(fd);
    return -1;
}

} // namespace

SocketHandle Connect(const std::string& host, unsigned port, unsigned timeoutMilliseconds,
                     OpenFailure& failure) {
    // The clock starts before the name lookup, so a slow lookup leaves less time for connecting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
        failure.cause = OpenFailure::Cause::HostUnknown;
        // getaddrinfo has its own error numbers, which must not be read as errno values.
        failure.error = 0;
        return kNoSocket;
    }
    int error = ECONNREFUSED;
    int fd = -1;
    // Stops at the first address that connects. Each failure overwrites `error`, so the last one
    // is reported: a refusal followed by a time-out gives Unreachable.
    for (const addrinfo* address = found; address != nullptr && fd < 0; address = address->ai_next)
        fd = ConnectOne(*address, deadline, error);
    ::freeaddrinfo(found);
    if (fd < 0) {
        failure.cause = CauseOfConnectError(error);
        failure.error = error;
        return kNoSocket;
    }
    TuneConnection(fd);
    return fd;
}

void Close(SocketHandle socket) {
    // Accepts the result of a failed Connect and does nothing with it.
    if (socket != kNoSocket)
        ::close(socket);
}

int BytesWaiting(SocketHandle socket, unsigned& count) {
    int waiting = 0;
    if (::ioctl(socket, FIONREAD, &waiting) != 0)
        return errno;
    count = waiting > 0 ? static_cast<unsigned>(waiting) : 0;
    return 0;
}

ReadResult Receive(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity, std::size_t& got) {
    got = 0;
    for (;;) {
        const ssize_t read = ::recv(socket, buffer, capacity, MSG_DONTWAIT);
        if (read > 0) {
            got = static_cast<std::size_t>(read);
            return {ReadResult::Read, 0};
        }
        // Zero means an orderly end only if `capacity` is above zero: a read into an empty buffer
        // also returns 0.
        if (read == 0)
            return {ReadResult::Failed, serial_platform::kErrorDeviceGone};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {ReadResult::Empty, 0};
        return {ReadResult::Failed, errno};
    }
}

int SendAll(SocketHandle socket, const std::uint8_t* data, std::size_t length, unsigned timeoutMilliseconds,
            std::size_t& sent) {
    // MSG_NOSIGNAL: a connection the server has closed answers EPIPE rather than ending the program.
    return PutAllWithin(socket, data, length, timeoutMilliseconds, sent,
                        [socket](const std::uint8_t* from, std::size_t count) {
                            // A single attempt that may take fewer than `count` bytes.
                            return ::send(socket, from, count, MSG_DONTWAIT | MSG_NOSIGNAL);
                        });
}

bool WaitReadable(SocketHandle socket, unsigned milliseconds) {
    pollfd ready{socket, POLLIN | POLLRDHUP, 0};
    // A hang-up or error also counts as ready, so the Receive that follows may report a failure
    // instead of bytes.
    return ::poll(&ready, 1, static_cast<int>(milliseconds)) > 0;
}

bool HasGoneAway(SocketHandle socket) {
    // POLLIN is left out so that waiting data is not mistaken for an end. True does not mean the
    // input is drained: bytes sent before the close may still be unread.
    pollfd state{socket, POLLRDHUP, 0};
    return ::poll(&state, 1, 0) > 0 && (state.revents & kGoneEvents) != 0;
}

bool MeansGone(SocketHandle socket, int error) {
    // An error outside this list, such as a send's time-out, counts only if the socket itself
    // shows an end.
    return error == ECONNRESET || error == EPIPE || error == ENOTCONN || error == ECONNABORTED ||
           error == ENETRESET || HasGoneAway(socket);
}

WaitResult WaitForEvents(const serial_platform::Event& stop, SocketHandle socket, bool watchInput,
                         const serial_platform::Event& write) {
    // The server's end of the connection is not a hang-up to poll but a read-side hang-up (POLLRDHUP),
    // asked for even when input is not watched.
    pollfd fds[3] = {{stop.Native(), POLLIN, 0},
                     {socket, static_cast<short>(watchInput ? POLLIN | POLLRDHUP : POLLRDHUP), 0},
                     {write.Native(), POLLIN, 0}};
    for (;;) {
        // There is no time limit, so on a quiet line only the stop or write event ends the wait.
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return {WaitResult::Failed, false, errno};
        }
        // The order of these checks sets the priority when several are ready: a stop is never held
        // up by steady input, while a write request yields to it.
        if (fds[0].revents != 0)
            return {WaitResult::Stop, false, 0};
        // Data and the end can arrive together; the flag is then true although bytes remain to be
        // read.
        if (fds[1].revents != 0)
            return {WaitResult::Device, (fds[1].revents & kGoneEvents) != 0, 0};
        if (fds[2].revents != 0)
            return {WaitResult::Write, false, 0};
    }
}

} // namespace net_platform
