// The network line on Winsock: a socket whose news (data, the end of the connection) set an event that the
// monitor waits on with WaitForMultipleObjects beside the port's stop and write events.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// Winsock's headers come before <windows.h>, and mstcpip.h (the keep-alive values) after them.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <mstcpip.h>
#include <windows.h>

#include "serial/net_platform.h"

#include <chrono>
#include <mutex>

namespace net_platform {

const int kErrorTimedOut = WSAETIMEDOUT;

using serial_platform::ReadResult;
using serial_platform::WaitResult;

// One connection: its socket, the event its news set, and whether the server has ended it (an FD_CLOSE is
// reported once, so it is remembered).
struct Connection {
    SOCKET socket = INVALID_SOCKET;
    WSAEVENT news = WSA_INVALID_EVENT;
    bool closed = false;
};

namespace {

// A server is taken for gone after about 5 s of silence and probes 2 s apart; Windows sends ten.
constexpr ULONG kKeepAliveIdleMs = 5000;
constexpr ULONG kKeepAliveIntervalMs = 2000;

int LastError() {
    return WSAGetLastError();
}

// Winsock is started once for the program and left running until it ends.
int StartWinsock() {
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        WSADATA data{};
        result = WSAStartup(MAKEWORD(2, 2), &data);
    });
    return result;
}

void TuneConnection(SOCKET socket) {
    const BOOL on = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    tcp_keepalive keepAlive{1, kKeepAliveIdleMs, kKeepAliveIntervalMs};
    DWORD returned = 0;
    ::WSAIoctl(socket, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned, nullptr,
               nullptr);
}

OpenFailure::Cause CauseOfConnectError(int error) {
    return error == WSAECONNREFUSED ? OpenFailure::Cause::Refused : OpenFailure::Cause::Unreachable;
}

// One address: a non-blocking connect, waited for until `deadline`.
SOCKET ConnectOne(const addrinfo& address, std::chrono::steady_clock::time_point deadline, int& error) {
    const SOCKET socket = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (socket == INVALID_SOCKET) {
        error = LastError();
        return INVALID_SOCKET;
    }
    u_long nonBlocking = 1;
    ::ioctlsocket(socket, FIONBIO, &nonBlocking);
    if (::connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0)
        return socket;
    error = LastError();
    if (error == WSAEWOULDBLOCK) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        fd_set done, failed;
        FD_ZERO(&done);
        FD_ZERO(&failed);
        FD_SET(socket, &done);
        FD_SET(socket, &failed);
        timeval limit{static_cast<long>(left > 0 ? left / 1000 : 0),
                      static_cast<long>(left > 0 ? left % 1000 * 1000 : 0)};
        const int ready = ::select(0, nullptr, &done, &failed, &limit);
        if (ready > 0 && FD_ISSET(socket, &done))
            return socket;
        error = WSAETIMEDOUT;
        if (ready > 0) {
            int length = sizeof error;
            if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 ||
                error == 0)
                error = WSAECONNREFUSED;
        } else if (ready < 0) {
            error = LastError();
        }
    }
    ::closesocket(socket);
    return INVALID_SOCKET;
}

} // namespace

SocketHandle Connect(const std::string& host, unsigned port, unsigned timeoutMilliseconds,
                     OpenFailure& failure) {
    if (const int error = StartWinsock(); error != 0) {
        failure.cause = OpenFailure::Cause::Other;
        failure.error = error;
        return kNoSocket;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
        failure.cause = OpenFailure::Cause::HostUnknown;
        failure.error = 0;
        return kNoSocket;
    }
    int error = WSAECONNREFUSED;
    SOCKET socket = INVALID_SOCKET;
    for (const addrinfo* address = found; address != nullptr && socket == INVALID_SOCKET;
         address = address->ai_next)
        socket = ConnectOne(*address, deadline, error);
    ::freeaddrinfo(found);
    if (socket == INVALID_SOCKET) {
        failure.cause = CauseOfConnectError(error);
        failure.error = error;
        return kNoSocket;
    }
    TuneConnection(socket);

    auto* connection = new Connection;
    connection->socket = socket;
    connection->news = ::WSACreateEvent();
    // The event is set for data to read and for the end of the connection; it leaves the socket
    // non-blocking.
    if (connection->news == WSA_INVALID_EVENT ||
        ::WSAEventSelect(socket, connection->news, FD_READ | FD_CLOSE) != 0) {
        failure.cause = OpenFailure::Cause::Other;
        failure.error = LastError();
        Close(connection);
        return kNoSocket;
    }
    return connection;
}

void Close(SocketHandle connection) {
    if (connection == kNoSocket)
        return;
    if (connection->socket != INVALID_SOCKET)
        ::closesocket(connection->socket);
    if (connection->news != WSA_INVALID_EVENT)
        ::WSACloseEvent(connection->news);
    delete connection;
}

int BytesWaiting(SocketHandle connection, unsigned& count) {
    u_long waiting = 0;
    if (::ioctlsocket(connection->socket, FIONREAD, &waiting) != 0)
        return LastError();
    count = static_cast<unsigned>(waiting);
    return 0;
}

ReadResult Receive(SocketHandle connection, std::uint8_t* buffer, std::size_t capacity, std::size_t& got) {
    got = 0;
    const int read =
        ::recv(connection->socket, reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0);
    if (read > 0) {
        got = static_cast<std::size_t>(read);
        return {ReadResult::Read, 0};
    }
    if (read == 0) {
        connection->closed = true;
        return {ReadResult::Failed, serial_platform::kErrorDeviceGone};
    }
    const int error = LastError();
    if (error == WSAEWOULDBLOCK)
        return {ReadResult::Empty, 0};
    return {ReadResult::Failed, error};
}

int SendAll(SocketHandle connection, const std::uint8_t* data, std::size_t length,
            unsigned timeoutMilliseconds, std::size_t& sent) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    sent = 0;
    while (sent < length) {
        const int put = ::send(connection->socket, reinterpret_cast<const char*>(data + sent),
                               static_cast<int>(length - sent), 0);
        if (put > 0) {
            sent += static_cast<std::size_t>(put);
            continue;
        }
        const int error = LastError();
        if (error != WSAEWOULDBLOCK)
            return error;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return WSAETIMEDOUT;
        fd_set room;
        FD_ZERO(&room);
        FD_SET(connection->socket, &room);
        timeval limit{static_cast<long>(left / 1000), static_cast<long>(left % 1000 * 1000)};
        if (::select(0, nullptr, &room, nullptr, &limit) < 0)
            return LastError();
    }
    return 0;
}

bool WaitReadable(SocketHandle connection, unsigned milliseconds) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(connection->socket, &ready);
    timeval limit{static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000 * 1000)};
    return ::select(0, &ready, nullptr, nullptr, &limit) > 0;
}

bool HasGoneAway(SocketHandle connection) {
    if (connection->closed)
        return true;
    // A look at the input without taking it: an orderly end reads as nothing at all.
    char byte = 0;
    const int peeked = ::recv(connection->socket, &byte, 1, MSG_PEEK);
    if (peeked == 0)
        connection->closed = true;
    return peeked == 0 || (peeked < 0 && LastError() != WSAEWOULDBLOCK);
}

bool MeansGone(SocketHandle connection, int error) {
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENOTCONN ||
           error == WSAESHUTDOWN || error == WSAENETRESET || HasGoneAway(connection);
}

WaitResult WaitForEvents(const serial_platform::Event& stop, SocketHandle connection, bool watchInput,
                         const serial_platform::Event& write) {
    const HANDLE stopEvent = static_cast<HANDLE>(stop.Native());
    const HANDLE writeEvent = static_cast<HANDLE>(write.Native());
    for (;;) {
        if (connection->closed)
            return {WaitResult::Device, true, 0};
        // Data that came before the event was last reset is looked at first: FD_READ is announced once
        // until the next read.
        if (watchInput) {
            unsigned waiting = 0;
            if (const int error = BytesWaiting(connection, waiting); error != 0)
                return {WaitResult::Failed, false, error};
            if (waiting > 0)
                return {WaitResult::Device, false, 0};
        }
        // Lowest index wins when several are set: stop, then the connection, then the write request.
        HANDLE handles[3] = {stopEvent, connection->news, writeEvent};
        const DWORD woke = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0)
            return {WaitResult::Stop, false, 0};
        if (woke == WAIT_OBJECT_0 + 2)
            return {WaitResult::Write, false, 0};
        if (woke != WAIT_OBJECT_0 + 1)
            return {WaitResult::Failed, false, static_cast<int>(GetLastError())};
        WSANETWORKEVENTS news{};
        if (::WSAEnumNetworkEvents(connection->socket, connection->news, &news) != 0)
            return {WaitResult::Failed, false, LastError()};
        if ((news.lNetworkEvents & FD_CLOSE) != 0) {
            connection->closed = true;
            return {WaitResult::Device, true, 0};
        }
        // FD_READ while input is not watched: the event has been reset, and comes again after the next
        // read (the purge before a write).
        if ((news.lNetworkEvents & FD_READ) != 0 && watchInput)
            return {WaitResult::Device, false, 0};
    }
}

} // namespace net_platform
