// Putting all of a buffer out through a non-blocking POSIX descriptor (a serial device or a socket) within a
// time limit: what is taken is counted, a full queue is waited on for room, and the time left bounds the
// wait. Shared by the serial and the network platform layers, which differ only in the call that puts bytes.
#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// `put(data, length)` puts bytes like write(2). 0 when all went out; otherwise the error (ETIMEDOUT when the
// time ran out), with `done` the bytes that did.
template <class Put>
int PutAllWithin(int descriptor, const std::uint8_t* data, std::size_t length, unsigned timeoutMilliseconds,
                 std::size_t& done, Put put) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    done = 0;
    while (done < length) {
        const ssize_t taken = put(data + done, length - done);
        if (taken > 0) {
            done += static_cast<std::size_t>(taken);
            continue;
        }
        if (taken < 0 && errno == EINTR)
            continue;
        if (taken < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return errno;
        // The output queue is full: wait for room, but no longer than the whole may take.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return ETIMEDOUT;
        pollfd room{descriptor, POLLOUT, 0};
        if (::poll(&room, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            return errno;
    }
    return 0;
}
