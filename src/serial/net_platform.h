// The operating system's side of a network line: a TCP connection to a serial device server, read, written
// and waited on as the platform layer does a serial device (serial_platform.h), with the same results and
// the same events. Each operating system implements it in its own file (net_platform_posix.cpp with POSIX
// sockets, net_platform_win32.cpp with Winsock and a socket event).
//
// Functions returning int return 0 on success and the system's error code otherwise.
#pragma once

#include "serial/open_failure.h"
#include "serial/serial_platform.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace net_platform {

#ifdef _WIN32
// The Win32 layer's record of a connection: its socket and the event that the socket's news set.
struct Connection;
using SocketHandle = Connection*;
inline constexpr SocketHandle kNoSocket = nullptr;
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

// The system's error for a connection that did not come about within its time limit.
extern const int kErrorTimedOut;

// Connects to `host` (a name or an address) on `port`, giving up after `timeoutMilliseconds`. The socket
// sends each write at once (no Nagle delay) and has TCP keep-alive on, so that a server that has gone
// silent ends the connection. Returns kNoSocket on failure, and says why in `failure` (the cause and the
// system's error; its device is left to the caller). Blocks for up to the time-out: the caller runs it off
// the GUI thread.
SocketHandle Connect(const std::string& host, unsigned port, unsigned timeoutMilliseconds,
                     OpenFailure& failure);

void Close(SocketHandle socket);

int BytesWaiting(SocketHandle socket, unsigned& count);
// Reads what is there, up to `capacity` bytes, without waiting; an orderly end of the connection is a
// failure with serial_platform::kErrorDeviceGone.
serial_platform::ReadResult Receive(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                                    std::size_t& got);
// Sends all `length` bytes, or fails with a time-out error when they cannot all go within
// `timeoutMilliseconds`.
int SendAll(SocketHandle socket, const std::uint8_t* data, std::size_t length, unsigned timeoutMilliseconds,
            std::size_t& sent);
// Waits up to `milliseconds` for something to read (or the end of the connection); false when none came.
bool WaitReadable(SocketHandle socket, unsigned milliseconds);

// Whether the server has ended the connection or the connection has failed, without waiting.
bool HasGoneAway(SocketHandle socket);
// Whether `error`, met by a read or a send, means that the connection is gone.
bool MeansGone(SocketHandle socket, int error);

// serial_platform::WaitForEvents for a connection: stop, then the connection, then the write event. With
// `watchInput` false the connection wakes the wait only when it has ended.
serial_platform::WaitResult WaitForEvents(const serial_platform::Event& stop, SocketHandle socket,
                                          bool watchInput, const serial_platform::Event& write);

} // namespace net_platform
