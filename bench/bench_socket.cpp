// The floor of a Modbus RTU read through a serial device server: a client that is nothing but a TCP
// socket. It connects, writes the request that the Modbus RTU page builds for one register from address
// 0000 of instrument 1, reads the whole response, and does it again, with nothing between the socket and
// the clock.
//
//   kestravon_bench_socket PORT ROUNDS     (the server on 127.0.0.1:PORT, raw TCP)
//
// Prints "KESTRAVON_BENCH_OPEN_US=<steady clock in microseconds when the connection was begun>" first, so
// that the caller can set it against the simulator's journal, then "RESULT socket_p50_ms <median round
// trip>". Exit status 1 when the server did not answer in full.
#include "bench_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

using namespace bench;

namespace {

constexpr std::uint8_t kRequest[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
// Address, function, byte count, one register, CRC.
constexpr std::size_t kResponseSize = 7;
constexpr int kDeadlineMs = 10000;

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadCount(int fd, std::size_t count) {
    std::uint8_t buffer[64];
    std::size_t got = 0;
    while (got < count) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, kDeadlineMs) != 1)
            return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return got == count;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestravon_bench_socket PORT ROUNDS\n");
        return 2;
    }
    const int rounds = std::atoi(argv[2]);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    const auto open = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("kestravon_bench_socket: connect");
        return 1;
    }
    std::printf("KESTRAVON_BENCH_OPEN_US=%.0f\n", Micros(open));
    std::fflush(stdout);
    std::vector<double> trips;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        if (!WriteAll(fd, kRequest, sizeof kRequest) || !ReadCount(fd, kResponseSize)) {
            std::fprintf(stderr, "kestravon_bench_socket: no whole response to request %d\n", i + 1);
            return 1;
        }
        trips.push_back(Ms(Clock::now() - start));
    }
    ::close(fd);
    Result("socket_p50_ms", Percentile(trips, 0.5));
    return 0;
}
